// Layer III requantization (ISO/IEC 11172-3 2.4.3.4.7: xr = sign |is|^(4/3)
// 2^((global_gain - 210)/4) 2^(-2 subblock_gain) 2^(-(1 + scalefac_scale)/2 (sf + preflag pretab)))
// and short-block reordering (2.4.3.4.8), for long, short and mixed blocks. Expected values are
// worked out here in double precision from the formula and the band tables; requantization on
// every code path, and the fast paths' output equal to the plain path's bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Layer3StageRecords.h"
#include "layer3/BandTables.h"

namespace {

// ISO/IEC 11172-3 Table 3-B.6.
const uint32_t kPretabRef[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

struct StreamCase {
    const char* name;
    int version;
    int rateIndex;
    int set;               // band-table set
    uint32_t mixedSplit;   // first line of a mixed block's short part
};
const StreamCase kStreams[] = {
    {"MPEG-1 44.1 kHz", 0, 0, 0, 36},
    {"MPEG-1 32 kHz", 0, 2, 2, 36},
    {"MPEG-2 24 kHz", 1, 1, 4, 36},
    {"MPEG-2.5 8 kHz", 2, 2, 8, 72},
};

double Formula(uint32_t q, float sign, uint32_t globalGain, uint32_t subblockGain, uint32_t scalefacScale,
               uint32_t scalefactorSum) {
    return sign * std::pow(double(q), 4.0 / 3.0) * std::pow(2.0, (double(globalGain) - 210.0) / 4.0) *
           std::pow(2.0, -2.0 * subblockGain) *
           std::pow(2.0, -(1.0 + scalefacScale) / 2.0 * scalefactorSum);
}

// Sets line i as the Huffman stage writes it: the signed power of magnitude q (q^(4/3) as the
// power table rounds it to float, with the sign; +0 for a zero).
void SetLine(layer3::ChannelLines& lines, uint32_t i, uint32_t q, float sign) {
    const float power = float(std::pow(double(q), 4.0 / 3.0));
    lines.quantPower[i] = q == 0 ? 0.0f : sign < 0 ? -power : power;
}

// The magnitude of line i.
uint32_t MagnitudeAt(const layer3::ChannelLines& lines, uint32_t i) {
    return layer3::MagnitudeOf(lines.quantPower[i]);
}

// The sign of line i's signed power: -1, 0 or 1.
float SignOf(const layer3::ChannelLines& lines, uint32_t i) {
    return lines.quantPower[i] < 0 ? -1.0f : lines.quantPower[i] > 0 ? 1.0f : 0.0f;
}

// Fills channel ch with magnitudes 0..22 (every fifth line zero) and alternating signs.
void FillSpectrum(StageRecords& d, uint32_t ch) {
    for (uint32_t i = 0; i < 576; ++i) {
        SetLine(d.lines[ch], i, i % 5 == 0 ? 0 : (i * 7) % 23, (i & 1) ? -1.0f : 1.0f);
        d.lines[ch].xr[i] = 12345.0f;  // must be overwritten
    }
    d.lines[ch].codedLines = 576;
}

void ExpectClose(double expected, float got, const std::string& what) {
    EXPECT_NEAR(expected, got, std::fabs(expected) * 2e-7) << what;
}

// The long-block band and the short-block (band, window) of each line in bitstream order,
// worked out from the boundaries; mixed blocks start their short part at short band 3.
struct LineMap {
    bool isShort[576];
    uint32_t band[576];
    uint32_t window[576];
};
LineMap MapLines(int set, bool shortBlock, bool mixed) {
    LineMap map{};
    const uint16_t* lb = LongBoundaries(set);
    const uint16_t* sbnd = ShortBoundaries(set);
    const uint32_t longEnd = !shortBlock ? 576 : mixed ? 3u * sbnd[3] : 0;
    for (uint32_t i = 0; i < longEnd; ++i) {
        uint32_t b = 0;
        while (lb[b + 1] <= i) ++b;
        map.band[i] = b;
    }
    uint32_t i = longEnd;
    for (uint32_t b = mixed ? 3 : 0; shortBlock && b < 13; ++b)
        for (uint32_t w = 0; w < 3; ++w)
            for (uint32_t j = sbnd[b]; j < sbnd[b + 1]; ++j, ++i) {
                map.isShort[i] = true;
                map.band[i] = b;
                map.window[i] = w;
            }
    return map;
}

struct GainCase {
    uint32_t globalGain, scalefacScale, preflag;
};
const GainCase kGains[] = {{210, 0, 0}, {170, 1, 0}, {231, 0, 1}, {140, 1, 1}};

TEST(Layer3Requantize, LongBlocksFollowTheFormulaWithPretabAndScalefacScale) {
    for (CodePath path : SupportedPaths()) {
        SCOPED_TRACE(CodePathName(path));
        for (const StreamCase& s : kStreams) {
            for (const GainCase& g : kGains) {
                Layer3Stages d(Layer3Fields(s.version, s.rateIndex, 3));
                d->SetCodePath(path);
                ASSERT_EQ(s.set, d->BandSet()) << s.name;
                GranuleInfo& gi = d->side.granules[1][0];
                gi.global_gain = g.globalGain;
                gi.scalefac_scale = g.scalefacScale;
                gi.preflag = g.preflag;
                for (uint32_t b = 0; b < 21; ++b) gi.scalefac_l[b] = (b * 5 + 1) % 16;
                FillSpectrum(*d, 0);
                d->Requantize(0, 1);
                const LineMap map = MapLines(s.set, false, false);
                for (uint32_t i = 0; i < 576; ++i) {
                    const uint32_t b = map.band[i];
                    const double expected =
                        Formula(MagnitudeAt(d->lines[0], i), SignOf(d->lines[0], i), g.globalGain, 0,
                                g.scalefacScale, gi.scalefac_l[b] + g.preflag * kPretabRef[b]);
                    ExpectClose(expected, d->lines[0].xr[i],
                                std::string(s.name) + " gain " + std::to_string(g.globalGain) +
                                    " scale " + std::to_string(g.scalefacScale) + " preflag " +
                                    std::to_string(g.preflag) + " line " + std::to_string(i));
                }
            }
        }
    }
}

TEST(Layer3Requantize, UnitGainGivesMagnitudeToTheFourThirds) {
    for (CodePath path : SupportedPaths()) {
        SCOPED_TRACE(CodePathName(path));
        Layer3Stages d(Layer3Fields(0, 0, 3));
        d->SetCodePath(path);
        d->side.granules[0][0].global_gain = 210;
        FillSpectrum(*d, 0);
        SetLine(d->lines[0], 3, 1, -1.0f);
        SetLine(d->lines[0], 4, 8, 1.0f);
        d->Requantize(0, 0);
        EXPECT_EQ(-1.0f, d->lines[0].xr[3]);
        EXPECT_EQ(16.0f, d->lines[0].xr[4]);
        EXPECT_EQ(0.0f, d->lines[0].xr[5]) << "a zero line must be written as 0";
    }
}

TEST(Layer3Requantize, ShortAndMixedBlocksUseSubblockGainsAndShortScalefactors) {
    for (CodePath path : SupportedPaths()) {
        SCOPED_TRACE(CodePathName(path));
        for (const StreamCase& s : kStreams) {
            for (uint32_t mixed = 0; mixed < 2; ++mixed) {
                Layer3Stages d(Layer3Fields(s.version, s.rateIndex, 3));
                d->SetCodePath(path);
                GranuleInfo& gi = d->side.granules[0][0];
                gi.global_gain = 180;
                gi.window_switching_flag = 1;
                gi.block_type = 2;
                gi.mixed_block_flag = mixed;
                gi.scalefac_scale = 1;
                gi.preflag = 1;  // no pretab for short blocks, nor for long bands 0-7 of mixed ones
                gi.subblock_gain[0] = 0, gi.subblock_gain[1] = 3, gi.subblock_gain[2] = 7;
                for (uint32_t b = 0; b < 21; ++b) gi.scalefac_l[b] = (b * 3 + 2) % 16;
                for (uint32_t b = 0; b < 12; ++b)
                    for (uint32_t w = 0; w < 3; ++w) gi.scalefac_s[b][w] = (b * 7 + w * 5) % 16;
                FillSpectrum(*d, 0);
                d->Requantize(0, 0);
                const LineMap map = MapLines(s.set, true, mixed);
                if (mixed) {
                    ASSERT_TRUE(map.isShort[s.mixedSplit] && !map.isShort[s.mixedSplit - 1]);
                }
                for (uint32_t i = 0; i < 576; ++i) {
                    const uint32_t b = map.band[i], w = map.window[i];
                    const double expected =
                        map.isShort[i]
                            ? Formula(MagnitudeAt(d->lines[0], i), SignOf(d->lines[0], i), 180, gi.subblock_gain[w], 1,
                                      gi.scalefac_s[b][w])
                            : Formula(MagnitudeAt(d->lines[0], i), SignOf(d->lines[0], i), 180, 0, 1,
                                      gi.scalefac_l[b] + kPretabRef[b]);
                    ExpectClose(expected, d->lines[0].xr[i],
                                std::string(s.name) + (mixed ? " mixed" : " short") + " line " +
                                    std::to_string(i) + (map.isShort[i] ? " short band " : " long band ") +
                                    std::to_string(b) + " window " + std::to_string(w));
                }
            }
        }
    }
}

TEST(Layer3Requantize, DamagedValuesStayInsideTheTables) {
    // MPEG-2 5-bit scalefactors with scalefac_scale and pretab reach exponent 68, and gains
    // beyond 8 bits come only from damaged data. (Magnitudes never reach past the power table:
    // the Huffman stage's largest, an escape of 13 bits, is 8206.)
    for (CodePath path : SupportedPaths()) {
        SCOPED_TRACE(CodePathName(path));
        Layer3Stages d(Layer3Fields(1, 0, 3));
        d->SetCodePath(path);
        GranuleInfo& gi = d->side.granules[0][0];
        gi.global_gain = 255;
        gi.scalefac_scale = 1;
        gi.preflag = 1;
        for (uint32_t& v : gi.scalefac_l) v = 31;
        FillSpectrum(*d, 0);
        d->Requantize(0, 0);
        for (uint32_t i = 0; i < 576; ++i)
            ASSERT_TRUE(std::isfinite(d->lines[0].xr[i])) << "line " << i;
        // Band 17 (pretab 3): exponent (31 + 3) x 2 = 68 is held at 63.
        const uint32_t line = LongBoundaries(3)[17] + 1;
        EXPECT_NEAR(Formula(MagnitudeAt(d->lines[0], line), SignOf(d->lines[0], line), 255, 0, 0, 63),
                    d->lines[0].xr[line], std::fabs(d->lines[0].xr[line]) * 2e-7);
    }
}

// Random side information for one granule: gains, scalefactors (5-bit ones too), block kind.
void RandomGranule(std::mt19937& rng, GranuleInfo& gi, uint32_t blockKind) {
    std::uniform_int_distribution<uint32_t> byte(0, 255);
    gi.global_gain = byte(rng);
    gi.scalefac_scale = byte(rng) & 1;
    gi.preflag = byte(rng) & 1;
    gi.window_switching_flag = blockKind != 0;
    gi.block_type = blockKind != 0 ? 2 : 0;
    gi.mixed_block_flag = blockKind == 2;
    for (uint32_t w = 0; w < 3; ++w) gi.subblock_gain[w] = byte(rng) & 7;
    for (uint32_t& v : gi.scalefac_l) v = byte(rng) & 31;
    for (auto& band : gi.scalefac_s)
        for (uint32_t& v : band) v = byte(rng) & 31;
}

// Random Huffman output up to line `active`, zero above: count1 and escape magnitudes, and a
// few beyond the largest escape.
void RandomLines(std::mt19937& rng, StageRecords& d, uint32_t ch, uint32_t active) {
    std::uniform_int_distribution<uint32_t> pick(0, 99);
    for (uint32_t i = 0; i < 576; ++i) {
        const uint32_t kind = i < active ? pick(rng) : 100;
        const uint32_t q = kind < 30    ? 0
                           : kind < 70  ? 1
                           : kind < 95  ? pick(rng)
                           : kind < 98  ? 8000 + pick(rng) * 5
                           : kind < 100 ? 9000
                                        : 0;
        SetLine(d.lines[ch], i, q, (pick(rng) & 1) ? -1.0f : 1.0f);
    }
    if (active > 0) SetLine(d.lines[ch], active - 1, 2, 1.0f);
    d.lines[ch].codedLines = active;
}

TEST(Layer3Requantize, FastPathsEqualThePlainPathBitForBit) {
    const uint32_t kActive[] = {576, 575, 574, 573, 572, 450, 73, 72, 37, 36, 35, 2, 1, 0};
    std::mt19937 rng(23);
    for (CodePath path : SupportedPaths()) {
        if (path == CodePath::Plain) continue;
        for (const StreamCase& s : kStreams)
            for (uint32_t blockKind = 0; blockKind < 3; ++blockKind)  // long, short, mixed
                for (uint32_t active : kActive) {
                    Layer3Stages plain(Layer3Fields(s.version, s.rateIndex, 3));
                    Layer3Stages fast(Layer3Fields(s.version, s.rateIndex, 3));
                    plain->SetCodePath(CodePath::Plain);
                    fast->SetCodePath(path);
                    RandomGranule(rng, plain->side.granules[0][1], blockKind);
                    RandomLines(rng, *plain, 1, active);
                    fast->side = plain->side;
                    fast->lines[1] = plain->lines[1];
                    plain->Requantize(1, 0);
                    fast->Requantize(1, 0);
                    ASSERT_EQ(0, std::memcmp(plain->lines[1].xr, fast->lines[1].xr,
                                             sizeof plain->lines[1].xr))
                        << CodePathName(path) << " " << s.name << " block kind " << blockKind
                        << ", nonzero to line " << active;
                }
    }
}

TEST(Layer3Reorder, ShortLineKOfWindowWLandsAt3kPlusW) {
    for (const StreamCase& s : kStreams) {
        for (uint32_t mixed = 0; mixed < 2; ++mixed) {
            Layer3Stages d(Layer3Fields(s.version, s.rateIndex, 3));
            GranuleInfo& gi = d->side.granules[0][1];
            gi.window_switching_flag = 1;
            gi.block_type = 2;
            gi.mixed_block_flag = mixed;
            for (uint32_t i = 0; i < 576; ++i) d->lines[1].xr[i] = float(i) + 0.5f;
            d->ReorderShort(1, 0);
            const LineMap map = MapLines(s.set, true, mixed);
            const uint16_t* sbnd = ShortBoundaries(s.set);
            for (uint32_t i = 0; i < 576; ++i) {
                // Line i in bitstream order is line k = band start + offset within its window.
                uint32_t expectedAt = i;
                if (map.isShort[i]) {
                    const uint32_t b = map.band[i], w = map.window[i];
                    const uint32_t n = sbnd[b + 1] - sbnd[b];
                    const uint32_t j = (i - 3 * sbnd[b]) - w * n;
                    expectedAt = 3 * (sbnd[b] + j) + w;
                }
                EXPECT_EQ(float(i) + 0.5f, d->lines[1].xr[expectedAt])
                    << s.name << (mixed ? " mixed" : " short") << ": value of bitstream line " << i
                    << " expected at " << expectedAt;
            }
        }
    }
}

TEST(Layer3Reorder, LongBlocksStayAsTheyAre) {
    for (uint32_t blockType : {0u, 1u, 3u}) {
        Layer3Stages d(Layer3Fields(0, 1, 0));
        GranuleInfo& gi = d->side.granules[1][0];
        gi.window_switching_flag = blockType != 0;
        gi.block_type = blockType;
        for (uint32_t i = 0; i < 576; ++i) d->lines[0].xr[i] = float(i) * 0.25f - 7.0f;
        d->ReorderShort(0, 1);
        for (uint32_t i = 0; i < 576; ++i)
            ASSERT_EQ(float(i) * 0.25f - 7.0f, d->lines[0].xr[i])
                << "block type " << blockType << " line " << i;
    }
}

}  // namespace
