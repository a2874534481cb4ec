// The Layer II decoder on frames written bit by bit: allocation tables, joint stereo,
// scalefactor selection and requantization, the PCM against the standard's formulas.
#include <gtest/gtest.h>

#include "Layer12Frames.h"

namespace {

using namespace layer12_test;

TEST(Layer2Decoder, ChoosesTheAllocationTableByRateAndBitratePerChannel) {
    // Allocation code 3 in chosen subbands: what it means tells the class rows apart (9 levels
    // in the low-rate rows, 15 in row A, 7 in rows B and C and in the first four subbands of the
    // lower sampling frequencies' table, 65535 in row D); the allocation field widths and the
    // sblimit of each table decide where every later field of the frame lies.
    struct Case {
        const char* name;
        int version, rateIndex, bitrateIndex, mode;
        std::vector<uint32_t> nbal;
        std::vector<std::pair<int, uint32_t>> coded;  // subband, levels of code 3 there
    };
    const Case cases[] = {
        {"MPEG-1 48 kHz mono 32 kbit/s: Table 3-B.2c", 0, 1, 1, 3, kTableC,
         {{0, 9}, {2, 9}, {7, 9}}},
        {"MPEG-1 32 kHz mono 48 kbit/s: Table 3-B.2d", 0, 2, 2, 3, kTableD, {{0, 9}, {11, 9}}},
        {"MPEG-1 44.1 kHz stereo 128 kbit/s (64 per channel): Table 3-B.2a", 0, 0, 8, 0, kTableA,
         {{0, 15}, {3, 7}, {11, 7}, {26, 65535}}},
        {"MPEG-1 44.1 kHz stereo 224 kbit/s: Table 3-B.2b", 0, 0, 11, 0, kTableB,
         {{2, 15}, {10, 7}, {22, 7}, {29, 65535}}},
        {"MPEG-1 48 kHz stereo 192 kbit/s: Table 3-B.2a", 0, 1, 10, 0, kTableA,
         {{1, 15}, {23, 65535}}},
        {"MPEG-1 32 kHz mono 192 kbit/s: Table 3-B.2b", 0, 2, 10, 3, kTableB,
         {{0, 15}, {29, 65535}}},
        {"MPEG-2 24 kHz stereo 128 kbit/s: 13818-3 Table B.1", 1, 1, 12, 0, kTableLsf,
         {{0, 7}, {3, 7}, {4, 9}, {10, 9}, {11, 9}, {29, 9}}},
        {"MPEG-2.5 8 kHz mono 32 kbit/s: 13818-3 Table B.1", 2, 2, 4, 3, kTableLsf,
         {{1, 7}, {5, 9}, {20, 9}}},
        // Not a combination 2.4.2.3 allows for stereo: Table 3-B.2c's fields, rows A to D.
        {"MPEG-1 44.1 kHz stereo 56 kbit/s", 0, 0, 3, 0, kTableC,
         {{0, 15}, {2, 15}, {3, 7}, {7, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer2Frame frame(c.version, c.rateIndex, c.bitrateIndex, c.mode, c.nbal);
        for (int ch = 0; ch < frame.Channels(); ++ch)
            for (const auto& coded : c.coded) {
                frame.Code(ch, coded.first, 3, coded.second);
                const uint32_t index = 3 + uint32_t(3 * ch + coded.first % 4);
                frame.Scalefactors(ch, coded.first, 2, {index}, {index, index, index});
            }
        const std::vector<uint8_t> bytes = frame.Bytes();
        const Outcome out = DecodeFirstFrame(1, bytes);
        EXPECT_EQ(out.result, 1152 * frame.Channels());
        ExpectPcm(out.pcm, frame.ExpectedPcm());  // also: 2 x samples bytes written, no more
        EXPECT_EQ(out.position, bytes.size()) << "the reader should stand at the next header";
    }
}

TEST(Layer2Decoder, JointStereoSharesAllocationAndCodesFromTheBound) {
    // Every coded subband carries 3-level codes; the channels have their own scalefactors (1.0
    // and 0.5), also where they share the codes. A bound above sblimit (Tables 3-B.2c, 3-B.2d)
    // is limited to sblimit: no subband is shared then.
    struct Case {
        const char* name;
        int rateIndex, bitrateIndex, modeExtension;
        std::vector<uint32_t> nbal;
        int bound;
    };
    const Case cases[] = {
        {"Table 3-B.2b, bound 4", 0, 11, 0, kTableB, 4},
        {"Table 3-B.2b, bound 8", 0, 11, 1, kTableB, 8},
        {"Table 3-B.2b, bound 16", 0, 11, 3, kTableB, 16},
        {"Table 3-B.2c, bound 8 = sblimit", 1, 4, 1, kTableC, 8},
        {"Table 3-B.2c, bound 12 > sblimit 8", 1, 4, 2, kTableC, 8},
        {"Table 3-B.2c, bound 16 > sblimit 8", 1, 4, 3, kTableC, 8},
        {"Table 3-B.2d, bound 12 = sblimit", 2, 4, 2, kTableD, 12},
        {"Table 3-B.2d, bound 16 > sblimit 12", 2, 4, 3, kTableD, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer2Frame frame(0, c.rateIndex, c.bitrateIndex, 1, c.nbal, 9);
        frame.modeExtension = c.modeExtension;
        ASSERT_EQ(frame.Bound(), c.bound);
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 0; sb < frame.SbLimit(); ++sb) {
                frame.Code(ch, sb, 1, 3);
                const uint32_t index = ch == 0 ? 3 : 6;
                frame.Scalefactors(ch, sb, 2, {index}, {index, index, index});
            }
        const Outcome out = DecodeFirstFrame(1, frame.Bytes());
        EXPECT_EQ(out.result, 2304);
        ExpectPcm(out.pcm, frame.ExpectedPcm());
    }
}

TEST(Layer2Decoder, ScalefactorSelectionSharesIndicesAmongTheThreeParts) {
    // Mono, 48 kHz, 192 kbit/s (Table 3-B.2a): subband 0 with 15 levels under the case's scfsi,
    // subband 5 behind it with 3 levels and one scalefactor, to show the bit position holds.
    struct Case {
        uint32_t scfsi;
        std::vector<uint32_t> sent;
        std::array<uint32_t, 3> parts;
    };
    const Case cases[] = {
        {0, {3, 6, 9}, {3, 6, 9}},
        {1, {3, 9}, {3, 3, 9}},
        {2, {6}, {6, 6, 6}},
        {3, {3, 9}, {3, 9, 9}},
        {2, {63}, {63, 63, 63}},  // index 63: multiplier -1.0, and the frame plays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("scfsi " + std::to_string(c.scfsi) + ", first index " +
                     std::to_string(c.sent[0]));
        Layer2Frame frame(0, 1, 10, 3, kTableA);
        frame.Code(0, 0, 3, 15);
        frame.Scalefactors(0, 0, c.scfsi, c.sent, c.parts);
        frame.Code(0, 5, 1, 3);
        frame.Scalefactors(0, 5, 2, {4}, {4, 4, 4});
        const Outcome out = DecodeFirstFrame(1, frame.Bytes());
        EXPECT_EQ(out.result, 1152);
        ExpectPcm(out.pcm, frame.ExpectedPcm());
    }
}

TEST(Layer2Decoder, RequantizesGroupedAndSingleCodewords) {
    // Mono, 48 kHz, 32 kbit/s (Table 3-B.2c, the low-rate row): subband 0 holds the case's
    // codewords in granule 5 and scramble elsewhere, subband 1 5-level codes behind it.
    // Scalefactor index 3 (1.0), so the values go to the synthesis as they are.
    struct Case {
        const char* name;
        uint32_t code, levels;
        std::array<uint32_t, 3> codewords;  // one for a grouped class
        std::array<double, 3> values;
    };
    const double t = 2.0 / 3;
    const Case cases[] = {
        {"3 levels, 26", 1, 3, {26}, {t, t, t}},
        {"3 levels, 5", 1, 3, {5}, {t, 0, -t}},
        {"5 levels, 124", 2, 5, {124}, {0.8, 0.8, 0.8}},
        {"5 levels, 7", 2, 5, {7}, {0, -0.4, -0.8}},
        {"9 levels, 728", 3, 9, {728}, {8.0 / 9, 8.0 / 9, 8.0 / 9}},
        {"9 levels, 0", 3, 9, {0}, {-8.0 / 9, -8.0 / 9, -8.0 / 9}},
        {"15 levels, 0 7 14", 4, 15, {0, 7, 14}, {-14.0 / 15, 0, 14.0 / 15}},
        {"32767 levels", 15, 32767, {0, 16383, 32766}, {-32766.0 / 32767, 0, 32766.0 / 32767}},
        // Codewords beyond the n^3 values of a grouped class: silence in that granule.
        {"3 levels, 27", 1, 3, {27}, {0, 0, 0}},
        {"3 levels, 31", 1, 3, {31}, {0, 0, 0}},
        {"5 levels, 125", 2, 5, {125}, {0, 0, 0}},
        {"5 levels, 127", 2, 5, {127}, {0, 0, 0}},
        {"9 levels, 729", 3, 9, {729}, {0, 0, 0}},
        {"9 levels, 1023", 3, 9, {1023}, {0, 0, 0}},
    };
    constexpr int kGranule = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer2Frame frame(0, 1, 1, 3, kTableC, 21);
        frame.Code(0, 0, c.code, c.levels);
        frame.Code(0, 1, 2, 5);
        const auto scramble = frame.codeword;
        frame.codeword = [&c, scramble](int granule, int ch, int sb, int slot, uint32_t levels) {
            if (granule == kGranule && sb == 0) return c.codewords[size_t(slot)];
            return scramble(granule, ch, sb, slot, levels);
        };
        // The expected PCM from the case's values, not from the test's own formula.
        std::vector<Slots> slots(1, Slots(36));
        for (int granule = 0; granule < 12; ++granule)
            for (int s = 0; s < 3; ++s) {
                auto& slot = slots[0][size_t(3 * granule + s)];
                slot.fill(0.0f);
                for (int sb = 0; sb < 2; ++sb) {
                    const uint32_t levels = frame.band[0][sb].levels;
                    const uint32_t word =
                        frame.codeword(granule, 0, sb, Grouped(levels) ? 0 : s, levels);
                    slot[size_t(sb)] = float(Layer2Value(levels, word, s));
                }
                if (granule == kGranule) slot[0] = float(c.values[size_t(s)]);
            }
        const Outcome out = DecodeFirstFrame(1, frame.Bytes());
        EXPECT_EQ(out.result, 1152);
        ExpectPcm(out.pcm, Synthesized(slots));
    }
}

}  // namespace
