// Layer III scalefactors: MPEG-1 (ISO/IEC 11172-3 2.4.1.7, 2.4.2.7: slen1/slen2, scfsi reuse,
// short and mixed blocks) and MPEG-2/2.5 (ISO/IEC 13818-3 2.4.3.2: slen partitions,
// nr_of_sfb_block, preflag, the intensity right channel and its illegal positions). Each test
// writes the scalefactor fields as main data and reads them with ReadScalefactors.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FrameBuilder.h"
#include "Layer3StageRecords.h"

namespace {

constexpr uint32_t kUntouched = 99;

// The stages' records laid out by a frame header with the mode extension, the written bits as
// their main data. Scalefactors and limits start as 99.
struct ScalefactorData {
    ScalefactorData(const FrameFields& fields, int modeExtension, const BitWriter& bits)
        : stages(fields, modeExtension) {
        stages->SetMainData(bits.Bytes());
        for (auto& granule : stages->side.granules)
            for (GranuleInfo& g : granule) {
                for (uint32_t& v : g.scalefac_l) v = kUntouched;
                for (auto& band : g.scalefac_s)
                    for (uint32_t& v : band) v = kUntouched;
                for (uint32_t& v : g.isLimit) v = kUntouched;
                g.preflag = kUntouched;
            }
    }
    Layer3Stages stages;
};

const FrameFields kMpeg1{0, 3, 9, 0, false, 0, 1};  // 44.1 kHz joint stereo
const FrameFields kMpeg2{1, 3, 9, 0, false, 0, 1};  // 22.05 kHz joint stereo

// A value that fits slen bits and differs from band to band (0 for slen 0).
uint32_t ValueFor(uint32_t index, uint32_t slen) { return (index * 5 + 3) & ((1u << slen) - 1); }

TEST(Layer3Scalefactors, Mpeg1LongScfsiReusesGranule0Groups) {
    // scalefac_compress 15: slen1 4 (bands 0-10), slen2 3 (bands 11-20).
    const uint32_t slen[21] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    const uint32_t groupOf[21] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3};
    const uint32_t patterns[][4] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}, {1, 1, 1, 1}};
    for (const auto& scfsi : patterns) {
        BitWriter bits;
        uint32_t granule1Bits = 0;
        for (uint32_t b = 0; b < 21; ++b) bits.Put(ValueFor(b, slen[b]), slen[b]);
        for (uint32_t b = 0; b < 21; ++b)
            if (!scfsi[groupOf[b]]) {
                bits.Put(ValueFor(b + 40, slen[b]), slen[b]);
                granule1Bits += slen[b];
            }
        ScalefactorData data(kMpeg1, 0, bits);
        StageRecords& d = *data.stages;
        BitCursor in = d.MainDataAt(0);
        for (uint32_t gr = 0; gr < 2; ++gr) d.side.granules[gr][1].scalefac_compress = 15;
        for (uint32_t k = 0; k < 4; ++k) d.side.scfsi[1][k] = scfsi[k];
        const std::string what = "scfsi " + std::to_string(scfsi[0]) + std::to_string(scfsi[1]) +
                                 std::to_string(scfsi[2]) + std::to_string(scfsi[3]);

        d.ReadScalefactors(in, 1, 0);  // granule 0 reads every band, whatever scfsi says
        ASSERT_EQ(74u, in.Position()) << what;
        d.ReadScalefactors(in, 1, 1);
        EXPECT_EQ(74u + granule1Bits, in.Position()) << what;
        for (uint32_t b = 0; b < 21; ++b) {
            EXPECT_EQ(ValueFor(b, slen[b]), d.side.granules[0][1].scalefac_l[b]) << what << " band " << b;
            const uint32_t want = scfsi[groupOf[b]] ? ValueFor(b, slen[b]) : ValueFor(b + 40, slen[b]);
            EXPECT_EQ(want, d.side.granules[1][1].scalefac_l[b]) << what << ", granule 1 band " << b;
        }
        EXPECT_EQ(0u, d.side.granules[1][1].scalefac_l[21]) << what;
    }
}

TEST(Layer3Scalefactors, Mpeg1ShortAndMixedBlocks) {
    // scalefac_compress 10: slen1 2, slen2 3. scfsi is set and must not matter.
    for (uint32_t mixed = 0; mixed < 2; ++mixed) {
        BitWriter bits;
        uint32_t expectedBits = 0;
        if (mixed)
            for (uint32_t b = 0; b < 8; ++b) bits.Put(ValueFor(b, 2), 2), expectedBits += 2;
        for (uint32_t b = mixed ? 3 : 0; b < 12; ++b)
            for (uint32_t w = 0; w < 3; ++w) {
                const uint32_t slen = b < 6 ? 2 : 3;
                bits.Put(ValueFor(3 * b + w, slen), slen);
                expectedBits += slen;
            }
        ScalefactorData data(kMpeg1, 0, bits);
        StageRecords& d = *data.stages;
        BitCursor in = d.MainDataAt(0);
        GranuleInfo& g = d.side.granules[1][0];
        g.scalefac_compress = 10;
        g.window_switching_flag = 1;
        g.block_type = 2;
        g.mixed_block_flag = mixed;
        for (uint32_t k = 0; k < 4; ++k) d.side.scfsi[0][k] = 1;
        d.ReadScalefactors(in, 0, 1);
        const std::string what = mixed ? "mixed" : "short";
        EXPECT_EQ(expectedBits, in.Position()) << what;
        EXPECT_EQ(mixed ? 8u * 2 + 9 * 2 + 18 * 3 : 18u * 2 + 18 * 3, expectedBits);
        for (uint32_t b = 0; b < 8; ++b)
            EXPECT_EQ(mixed ? ValueFor(b, 2) : kUntouched, g.scalefac_l[b]) << what << " long band " << b;
        for (uint32_t b = 0; b < 13; ++b)
            for (uint32_t w = 0; w < 3; ++w) {
                const uint32_t want = b == 12 ? 0
                                      : mixed && b < 3 ? kUntouched
                                                       : ValueFor(3 * b + w, b < 6 ? 2 : 3);
                EXPECT_EQ(want, g.scalefac_s[b][w]) << what << " short band " << b << " window " << w;
            }
    }
}

// MPEG-2/2.5: the slen of each partition and the partition sizes (nr_of_sfb_block) follow from
// scalefac_compress, the channel and the intensity bit of the mode extension.
struct LsfCase {
    const char* name;
    uint32_t channel;
    int modeExtension;
    uint32_t scalefacCompress;
    uint32_t blockKind;  // 0 long, 1 short, 2 mixed
    uint32_t slen[4];
    uint32_t counts[4];  // scalefactors per partition
    uint32_t preflag;
};

void PrintTo(const LsfCase& c, std::ostream* os) { *os << c.name; }

const LsfCase kLsfCases[] = {
    // Not the intensity right channel: scalefac_compress as is.
    {"Long0", 0, 0, 279, 0, {3, 2, 1, 3}, {6, 5, 5, 5}, 0},
    {"Long1", 0, 0, 457, 0, {2, 4, 1, 0}, {6, 5, 7, 3}, 0},
    {"Long2Preflag", 0, 0, 511, 0, {3, 2, 0, 0}, {11, 10, 0, 0}, 1},
    {"Long499NoPreflag", 0, 0, 499, 0, {4, 4, 3, 0}, {6, 5, 7, 3}, 0},
    {"Long500PreflagNoBits", 0, 0, 500, 0, {0, 0, 0, 0}, {11, 10, 0, 0}, 1},
    {"Short0", 0, 0, 279, 1, {3, 2, 1, 3}, {9, 9, 9, 9}, 0},
    {"Short2", 1, 0, 505, 1, {1, 2, 0, 0}, {18, 18, 0, 0}, 1},
    {"Mixed0", 0, 0, 279, 2, {3, 2, 1, 3}, {6, 9, 9, 9}, 0},
    {"Mixed1", 0, 0, 457, 2, {2, 4, 1, 0}, {6, 9, 12, 6}, 0},
    {"Mixed2", 1, 2, 511, 2, {3, 2, 0, 0}, {15, 18, 0, 0}, 1},
    // The left channel with intensity stereo: as above, and the limits are kept.
    {"LeftIntensityLong0", 0, 1, 279, 0, {3, 2, 1, 3}, {6, 5, 5, 5}, 0},
    // The intensity right channel: scalefac_compress / 2, no preflag.
    {"RightIntensity9Is4", 1, 1, 9, 0, {0, 0, 4, 0}, {7, 7, 7, 0}, 0},
    {"RightIntensityLong4", 1, 3, 474, 0, {3, 2, 1, 0}, {6, 6, 6, 3}, 0},
    {"RightIntensityLong5", 1, 1, 501, 0, {2, 0, 0, 0}, {8, 8, 5, 0}, 0},
    {"RightIntensityShort3", 1, 1, 2 * 100, 1, {2, 4, 4, 0}, {12, 12, 12, 0}, 0},
    {"RightIntensityShort4", 1, 3, 474, 1, {3, 2, 1, 0}, {12, 9, 9, 6}, 0},
    {"RightIntensityMixed3", 1, 1, 2 * 100, 2, {2, 4, 4, 0}, {6, 15, 12, 0}, 0},
    {"RightIntensityMixed5", 1, 3, 2 * 250, 2, {2, 0, 0, 0}, {6, 18, 9, 0}, 0},
    // Mode extension 2 (mid/side only): the right channel is read as the left.
    {"RightMidSideOnly", 1, 2, 279, 0, {3, 2, 1, 3}, {6, 5, 5, 5}, 0},
};

class Layer3LsfScalefactors : public testing::TestWithParam<LsfCase> {};

TEST_P(Layer3LsfScalefactors, ReadsThePartitions) {
    const LsfCase& c = GetParam();
    // Reading order: long bands (all 21 of a long block, 0 to 5 of a mixed one), then single
    // short scalefactors band by band (from band 3 in a mixed block), windows 0 to 2.
    BitWriter bits;
    uint32_t total = 0, index = 0;
    std::vector<uint32_t> slenOf;
    for (uint32_t p = 0; p < 4; ++p)
        for (uint32_t n = 0; n < c.counts[p]; ++n, ++index) {
            bits.Put(ValueFor(index, c.slen[p]), c.slen[p]);
            slenOf.push_back(c.slen[p]);
            total += c.slen[p];
        }
    ASSERT_EQ(c.blockKind == 0 ? 21u : c.blockKind == 1 ? 36u : 33u, index) << "the case's counts";

    ScalefactorData data(kMpeg2, c.modeExtension, bits);
    StageRecords& d = *data.stages;
        BitCursor in = d.MainDataAt(0);
    GranuleInfo& g = d.side.granules[0][c.channel];
    g.scalefac_compress = c.scalefacCompress;
    g.window_switching_flag = c.blockKind == 0 ? 0 : 1;
    g.block_type = c.blockKind == 0 ? 0 : 2;
    g.mixed_block_flag = c.blockKind == 2 ? 1 : 0;
    d.ReadScalefactors(in, c.channel, 0);

    EXPECT_EQ(total, in.Position()) << "bits read";
    EXPECT_EQ(c.preflag, g.preflag);
    const bool intensity = (c.modeExtension & 1) != 0;
    const uint32_t longCount = c.blockKind == 0 ? 21 : c.blockKind == 2 ? 6 : 0;
    uint32_t expectedLong[23], expectedShort[13][3], expectedLimit[21];
    for (uint32_t b = 0; b < 23; ++b) expectedLong[b] = b < 21 ? kUntouched : 0;
    if (c.blockKind != 0) expectedLong[21] = expectedLong[22] = kUntouched;
    for (uint32_t b = 0; b < 13; ++b)
        for (uint32_t w = 0; w < 3; ++w) expectedShort[b][w] = b == 12 && c.blockKind != 0 ? 0 : kUntouched;
    for (uint32_t& v : expectedLimit) v = kUntouched;
    for (uint32_t k = 0; k < index; ++k) {
        const uint32_t limit = (1u << slenOf[k]) - 1;
        if (k < longCount) {
            expectedLong[k] = ValueFor(k, slenOf[k]);
            if (intensity) expectedLimit[k] = limit;
        } else {
            const uint32_t s = k - longCount + (c.blockKind == 2 ? 9 : 0);
            expectedShort[s / 3][s % 3] = ValueFor(k, slenOf[k]);
            if (intensity) expectedLimit[s / 3] = limit;
        }
    }
    for (uint32_t b = 0; b < 23; ++b) EXPECT_EQ(expectedLong[b], g.scalefac_l[b]) << "long band " << b;
    for (uint32_t b = 0; b < 13; ++b)
        for (uint32_t w = 0; w < 3; ++w)
            EXPECT_EQ(expectedShort[b][w], g.scalefac_s[b][w]) << "short band " << b << " window " << w;
    for (uint32_t b = 0; b < 21; ++b) EXPECT_EQ(expectedLimit[b], g.isLimit[b]) << "isLimit of band " << b;
    if (c.blockKind == 2 && intensity) {
        // Entries 0-2 give the long part's limit (all six long bands are in partition 0).
        EXPECT_EQ((1u << c.slen[0]) - 1, g.isLimit[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Layer3, Layer3LsfScalefactors, testing::ValuesIn(kLsfCases),
                         [](const testing::TestParamInfo<LsfCase>& c) {
                             return std::string(c.param.name);
                         });

}  // namespace
