// Layer III alias reduction and hybrid filterbank (ISO/IEC 11172-3 2.4.3.4.10): the fast IMDCTs
// against the direct formulas, the windows of the four block types, overlap-add, and which lines
// the alias butterflies touch for long, short and mixed blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "Layer3TestDecoder.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// out[i] = sum_k in[k] cos(pi / (2n) (2i + 1 + n/2)(2k + 1)), n = 36 or 12 outputs.
void DirectImdct(const float* in, int outputs, double* out) {
    const int inputs = outputs / 2;
    for (int i = 0; i < outputs; ++i) {
        double sum = 0.0;
        for (int k = 0; k < inputs; ++k)
            sum += in[k] * std::cos(kPi / (2.0 * outputs) * (2 * i + 1 + outputs / 2) * (2 * k + 1));
        out[i] = sum;
    }
}

// The windows of 2.4.3.4.10.2; type 2 is the 12-point short window.
double Window(uint32_t type, int i) {
    const double longWindow = std::sin(kPi / 36.0 * (i + 0.5));
    switch (type) {
        case 1:
            return i < 18 ? longWindow : i < 24 ? 1.0 : i < 30 ? std::sin(kPi / 12.0 * (i - 18 + 0.5)) : 0.0;
        case 2:
            return std::sin(kPi / 12.0 * (i + 0.5));
        case 3:
            return i < 6 ? 0.0 : i < 12 ? std::sin(kPi / 12.0 * (i - 6 + 0.5)) : i < 18 ? 1.0 : longWindow;
        default:
            return longWindow;
    }
}

// The 36 windowed values of one subband: one long transform, or three short ones at 6 + 6w.
void DirectSubband(const float* x, uint32_t type, double* raw) {
    if (type != 2) {
        DirectImdct(x, 36, raw);
        for (int i = 0; i < 36; ++i) raw[i] *= Window(type, i);
        return;
    }
    std::fill(raw, raw + 36, 0.0);
    for (int w = 0; w < 3; ++w) {
        const float y[6] = {x[w], x[3 + w], x[6 + w], x[9 + w], x[12 + w], x[15 + w]};
        double block[12];
        DirectImdct(y, 12, block);
        for (int i = 0; i < 12; ++i) raw[6 + 6 * w + i] += block[i] * Window(2, i);
    }
}

void RandomSpectrum(std::mt19937& rng, float* lines, size_t n, float scale = 1000.0f) {
    std::uniform_real_distribution<float> dist(-scale, scale);
    for (size_t i = 0; i < n; ++i) lines[i] = dist(rng);
}

TEST(Layer3Imdct, FastTransformsEqualTheDirectFormulas) {
    std::mt19937 rng(20240611);
    for (int outputs : {36, 12}) {
        double worst = 0.0;
        for (int trial = 0; trial < 2000; ++trial) {
            float in[18];
            // Some trials with one nonzero input, to reach every basis function on its own.
            if (trial < outputs / 2) {
                std::fill(in, in + 18, 0.0f);
                in[trial] = 1.0f;
            } else {
                RandomSpectrum(rng, in, 18, trial % 2 ? 1.0f : 30000.0f);
            }
            float fast[36];
            double direct[36];
            if (outputs == 36)
                Layer3Decoder::Imdct36(in, fast);
            else
                Layer3Decoder::Imdct12(in, fast);
            DirectImdct(in, outputs, direct);
            double magnitude = 0.0, error = 0.0;
            for (int i = 0; i < outputs; ++i) {
                magnitude = std::max(magnitude, std::fabs(direct[i]));
                error = std::max(error, std::fabs(direct[i] - fast[i]));
            }
            worst = std::max(worst, error / magnitude);
        }
        EXPECT_LT(worst, 1e-5) << outputs << "-point IMDCT: largest error relative to the output's magnitude";
    }
}

struct BlockCase {
    const char* name;
    uint32_t windowSwitching, blockType, mixed;
};
const BlockCase kBlocks[] = {
    {"normal", 0, 0, 0}, {"start", 1, 1, 0}, {"short", 1, 2, 0}, {"stop", 1, 3, 0}, {"mixed", 1, 2, 1},
    // Streams set the mixed flag on start and stop blocks too (l3-si_block): subbands 0 and 1
    // then take the normal window.
    {"start with mixed flag", 1, 1, 1}, {"stop with mixed flag", 1, 3, 1}};

TEST(Layer3Hybrid, WindowedTransformPlusOverlapForEveryBlockType) {
    std::mt19937 rng(7);
    for (const BlockCase& c : kBlocks) {
        Layer3TestDecoder d(Layer3Fields(0, 0, 0));
        GranuleInfo& gi = d->sideInfo.granules[1][1];
        gi.window_switching_flag = c.windowSwitching;
        gi.block_type = c.blockType;
        gi.mixed_block_flag = c.mixed;
        d->switchLine[1][1] = 36;
        RandomSpectrum(rng, d->hybridIn[1], 576);
        RandomSpectrum(rng, d->overlap[1], 576);
        float input[576], previous[576];
        std::memcpy(input, d->hybridIn[1], sizeof input);
        std::memcpy(previous, d->overlap[1], sizeof previous);
        d->HybridSynthesis(1, 1);
        for (uint32_t sb = 0; sb < 32; ++sb) {
            const uint32_t type = c.mixed && sb < 2 ? 0 : c.blockType;
            double raw[36];
            DirectSubband(input + 18 * sb, type, raw);
            for (uint32_t t = 0; t < 18; ++t) {
                const std::string where = std::string(c.name) + " subband " + std::to_string(sb) +
                                          " slot " + std::to_string(t);
                EXPECT_NEAR(raw[t] + previous[18 * sb + t], d->subbandOut[1][t][sb], 0.05) << where;
                EXPECT_NEAR(raw[18 + t], d->overlap[1][18 * sb + t], 0.05) << where << " (kept overlap)";
            }
        }
    }
}

TEST(Layer3Hybrid, ShortBlocksLeaveTheOuterSixValuesZero) {
    // raw[0..5] and raw[30..35] of a short block are zero: with no overlap the first six slots of
    // every subband are exactly 0, and the last six values kept for the next granule too.
    std::mt19937 rng(11);
    Layer3TestDecoder d(Layer3Fields(0, 1, 0));
    GranuleInfo& gi = d->sideInfo.granules[0][0];
    gi.window_switching_flag = 1;
    gi.block_type = 2;
    RandomSpectrum(rng, d->hybridIn[0], 576);
    d->HybridSynthesis(0, 0);
    for (uint32_t sb = 0; sb < 32; ++sb)
        for (uint32_t t = 0; t < 6; ++t) {
            EXPECT_EQ(0.0f, d->subbandOut[0][t][sb]) << "subband " << sb << " slot " << t;
            EXPECT_EQ(0.0f, d->overlap[0][18 * sb + 12 + t]) << "subband " << sb << " raw " << 30 + t;
        }
    EXPECT_NE(0.0f, d->subbandOut[0][6][0]) << "the first short window starts at slot 6";
}

TEST(Layer3Hybrid, ZeroGranuleAfterANonzeroOneGivesExactlyTheOverlap) {
    std::mt19937 rng(3);
    Layer3TestDecoder d(Layer3Fields(0, 0, 0));
    RandomSpectrum(rng, d->hybridIn[0], 576);
    d->HybridSynthesis(0, 0);
    float kept[576];
    std::memcpy(kept, d->overlap[0], sizeof kept);
    ASSERT_TRUE(std::any_of(kept, kept + 576, [](float v) { return v != 0.0f; }));
    for (uint32_t granule = 1; granule < 3; ++granule) {
        std::fill(d->hybridIn[0], d->hybridIn[0] + 576, 0.0f);
        d->HybridSynthesis(0, granule & 1);
        for (uint32_t sb = 0; sb < 32; ++sb)
            for (uint32_t t = 0; t < 18; ++t)
                ASSERT_EQ(granule == 1 ? kept[18 * sb + t] : 0.0f, d->subbandOut[0][t][sb])
                    << "zero granule " << granule << " after a nonzero one, subband " << sb << " slot " << t;
    }
}

// cs_i and ca_i of ISO/IEC 11172-3 Table 3-B.9.
const double kC[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};

struct AliasCase {
    const char* name;
    int version, rateIndex;
    uint32_t blockType, mixed;
    uint32_t boundaries;  // butterflies at subband boundaries 1..boundaries
};
const AliasCase kAliasCases[] = {
    {"long MPEG-1", 0, 0, 0, 0, 31},      {"stop MPEG-2", 1, 0, 3, 0, 31},
    {"short", 0, 0, 2, 0, 0},             {"mixed MPEG-1", 0, 1, 2, 1, 1},
    {"mixed MPEG-2", 1, 2, 2, 1, 1},      {"mixed MPEG-2.5 8 kHz", 2, 2, 2, 1, 3},
    {"stop with mixed flag", 0, 0, 3, 1, 31},
};

TEST(Layer3Alias, ButterfliesAtTheSubbandBoundariesOfTheLongPart) {
    std::mt19937 rng(5);
    for (const AliasCase& c : kAliasCases) {
        Layer3TestDecoder d(Layer3Fields(c.version, c.rateIndex, 0));
        GranuleInfo& gi = d->sideInfo.granules[0][1];
        gi.window_switching_flag = c.blockType != 0;
        gi.block_type = c.blockType;
        gi.mixed_block_flag = c.mixed;
        d->switchLine[0][1] = c.version == 2 ? 72 : 36;
        RandomSpectrum(rng, d->stereoOut[1], 576);
        d->ReduceAliases(1, 0);
        const float* in = d->stereoOut[1];
        double expected[576];
        for (uint32_t i = 0; i < 576; ++i) expected[i] = in[i];
        for (uint32_t j = 1; j <= c.boundaries; ++j)
            for (uint32_t i = 0; i < 8; ++i) {
                const double cs = 1.0 / std::sqrt(1.0 + kC[i] * kC[i]), ca = kC[i] * cs;
                const double a = in[18 * j - 1 - i], b = in[18 * j + i];
                expected[18 * j - 1 - i] = a * cs - b * ca;
                expected[18 * j + i] = b * cs + a * ca;
            }
        for (uint32_t i = 0; i < 576; ++i) {
            const bool touched = expected[i] != double(in[i]);
            if (touched)
                EXPECT_NEAR(expected[i], d->hybridIn[1][i], 1e-3) << c.name << " line " << i;
            else
                EXPECT_EQ(in[i], d->hybridIn[1][i]) << c.name << " line " << i << " must stay as it is";
        }
    }
}

}  // namespace
