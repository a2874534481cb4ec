// Layer III alias reduction and hybrid filterbank (ISO/IEC 11172-3 2.4.3.4.10): the fast IMDCTs
// against the direct formulas, the windows of the four block types, overlap-add, frequency
// inversion, and which lines the alias butterflies touch for long, short and mixed blocks; on
// every code path, and the fast paths' outputs equal to the plain path's bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "Layer3StageRecords.h"
#include "TestMath.h"

namespace {

// out[i] = sum_k in[k] cos(pi / (2n) (2i + 1 + n/2)(2k + 1)), n = 36 or 12 outputs.
void DirectImdct(const float* in, int outputs, double* out) {
    // Each transform takes half as many inputs as it gives outputs: 18 for the 36-point long form,
    // 6 for each 12-point short one.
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
    // Computed for every type because the long sine also forms the rising half of type 1 and the
    // falling half of type 3.
    const double longWindow = std::sin(kPi / 36.0 * (i + 0.5));
    switch (type) {
        case 1:
            // Start window: long rise over 0..17, flat 1 over 18..23, short fall over 24..29 (i =
            // 24 gives sin(pi/12 * 6.5)), and zero over 30..35.
            return i < 18 ? longWindow : i < 24 ? 1.0 : i < 30 ? std::sin(kPi / 12.0 * (i - 18 + 0.5)) : 0.0;
        case 2:
            return std::sin(kPi / 12.0 * (i + 0.5));
        case 3:
            // Stop window mirrors the start one: zero over 0..5, short rise over 6..11, flat over
            // 12..17, long fall over 18..35.
            return i < 6 ? 0.0 : i < 12 ? std::sin(kPi / 12.0 * (i - 6 + 0.5)) : i < 18 ? 1.0 : longWindow;
        default:
            // Type 0 and any value not listed above take the plain long window.
            return longWindow;
    }
}

// The 36 windowed values of one subband: one long transform, or three short ones at 6 + 6w.
void DirectSubband(const float* x, uint32_t type, double* raw) {
    // Every type but 2, including the mixed subbands that the caller passes as type 0, uses one
    // 36-point transform.
    if (type != 2) {
        DirectImdct(x, 36, raw);
        for (int i = 0; i < 36; ++i) raw[i] *= Window(type, i);
        return;
    }
    // Cleared first because the three short windows at offsets 6, 12 and 18 cover only raw[6..29]
    // and overlap by half; the += sums those halves, so raw[12..17] is the tail of window 0 plus
    // the head of window 1.
    std::fill(raw, raw + 36, 0.0);
    for (int w = 0; w < 3; ++w) {
        const float y[6] = {x[w], x[3 + w], x[6 + w], x[9 + w], x[12 + w], x[15 + w]};
        double block[12];
        DirectImdct(y, 12, block);
        for (int i = 0; i < 12; ++i) raw[6 + 6 * w + i] += block[i] * Window(2, i);
    }
}

void RandomSpectrum(std::mt19937& rng, float* lines, size_t n, float scale = 1000.0f) {
    // Draws are uniform in [-scale, scale]; the generator is taken by reference so successive
    // calls continue one stream and each test repeats exactly from its seed.
    std::uniform_real_distribution<float> dist(-scale, scale);
    for (size_t i = 0; i < n; ++i) lines[i] = dist(rng);
}

// A granule as the fast forms meet it: random lines up to `active`, +0 above; below it runs of
// zeros of both signs, one of them a whole silent subband.
void SparseSpectrum(std::mt19937& rng, float* lines, uint32_t active) {
    RandomSpectrum(rng, lines, 576);
    std::uniform_int_distribution<uint32_t> pick(0, 575);
    for (int run = 0; run < 6; ++run) {
        const uint32_t start = pick(rng), length = 1 + pick(rng) % 24;
        // Odd runs write -0.0f, which equals +0 but has other bits, so the bit-for-bit memcmp
        // checks see any path that treats the two zeros differently.
        for (uint32_t i = start; i < std::min(576u, start + length); ++i)
            lines[i] = (run & 1) ? -0.0f : 0.0f;
    }
    // A multiple of 18 from 0 to 558, so exactly one whole subband goes silent.
    const uint32_t silent = 18 * (pick(rng) % 32);
    std::fill(lines + silent, lines + silent + 18, 0.0f);
    // Everything from line `active` up is +0: active = 576 clears nothing and active = 0 clears
    // the whole granule.
    std::fill(lines + active, lines + 576, 0.0f);
}

// The frequency inversion of 2.4.3.4.10.2: odd time slots of odd subbands change sign.
double Inverted(double value, uint32_t slot, uint32_t sb) {
    // Only when both are odd: slot 3 of subband 5 flips, slot 3 of subband 4 and slot 2 of subband
    // 5 do not.
    return (slot & sb & 1) ? -value : value;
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
                // The scale alternates between 1 and 30000 so the bound is checked at small and
                // large magnitudes.
                RandomSpectrum(rng, in, 18, trial % 2 ? 1.0f : 30000.0f);
            }
            float fast[36];
            double direct[36];
            if (outputs == 36)
                layer3::Imdct36(in, fast);
            else
                layer3::Imdct12(in, fast);
            DirectImdct(in, outputs, direct);
            double magnitude = 0.0, error = 0.0;
            for (int i = 0; i < outputs; ++i) {
                magnitude = std::max(magnitude, std::fabs(direct[i]));
                error = std::max(error, std::fabs(direct[i] - fast[i]));
            }
            // Dividing by the largest reference output lets one relative bound cover both scales.
            worst = std::max(worst, error / magnitude);
        }
        EXPECT_LT(worst, 1e-5) << outputs << "-point IMDCT: largest error relative to the output's magnitude";
    }
}

// The three side-info fields a granule's window choice depends on, as stored in GranuleInfo.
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
    for (CodePath path : SupportedPaths()) {
        for (const BlockCase& c : kBlocks) {
            Layer3Stages d(Layer3Fields(0, 0, 0));
            d->SetCodePath(path);
            GranuleInfo& gi = d->side.granules[1][1];
            gi.window_switching_flag = c.windowSwitching;
            gi.block_type = c.blockType;
            gi.mixed_block_flag = c.mixed;
            RandomSpectrum(rng, d->lines[1].xr, 576);
            // Random overlap makes the check cover the add of the previous granule's tail, not
            // only the transform.
            RandomSpectrum(rng, &d->overlap[1][0][0], 576);
            float input[576], previous[18][32];
            std::memcpy(input, d->lines[1].xr, sizeof input);
            // Copied before the call because the call replaces the overlap, as the kept-overlap
            // check below reads the new values.
            std::memcpy(previous, d->overlap[1], sizeof previous);
            d->HybridSynthesis(1, 1);
            for (uint32_t sb = 0; sb < 32; ++sb) {
                // With the mixed flag, subbands 0 and 1 take the normal long window whatever the
                // block type; all others use the granule's type.
                const uint32_t type = c.mixed && sb < 2 ? 0 : c.blockType;
                double raw[36];
                DirectSubband(input + 18 * sb, type, raw);
                for (uint32_t t = 0; t < 18; ++t) {
                    const std::string where = std::string(CodePathName(path)) + " " + c.name +
                                              " subband " + std::to_string(sb) + " slot " +
                                              std::to_string(t);
                    // Slot t of the output is the first half of the windowed transform plus the
                    // old overlap at slot t, then sign-inverted; the second half raw[18..35]
                    // becomes the new overlap without inversion. 0.05 is absolute, against inputs
                    // up to 1000.
                    EXPECT_NEAR(Inverted(raw[t] + previous[t][sb], t, sb), d->lines[1].subbandOut[t][sb],
                                0.05)
                        << where;
                    EXPECT_NEAR(raw[18 + t], d->overlap[1][t][sb], 0.05)
                        << where << " (kept overlap)";
                }
            }
        }
    }
}

TEST(Layer3Hybrid, ShortBlocksLeaveTheOuterSixValuesZero) {
    // raw[0..5] and raw[30..35] of a short block are zero: with no overlap the first six slots of
    // every subband are exactly 0, and the last six values kept for the next granule too.
    std::mt19937 rng(11);
    for (CodePath path : SupportedPaths()) {
        // The checks for exact zeros rely on a fresh Layer3Stages starting with zero overlap,
        // since none is written here.
        Layer3Stages d(Layer3Fields(0, 1, 0));
        d->SetCodePath(path);
        GranuleInfo& gi = d->side.granules[0][0];
        gi.window_switching_flag = 1;
        gi.block_type = 2;
        RandomSpectrum(rng, d->lines[0].xr, 576);
        d->HybridSynthesis(0, 0);
        for (uint32_t sb = 0; sb < 32; ++sb)
            for (uint32_t t = 0; t < 6; ++t) {
                // Exact equality: the zero window values must give exact zeros, and an inverted
                // zero (-0) still compares equal to 0.0f.
                EXPECT_EQ(0.0f, d->lines[0].subbandOut[t][sb])
                    << CodePathName(path) << " subband " << sb << " slot " << t;
                // Overlap slot 12 + t holds raw[18 + 12 + t], the last six values of the short
                // block.
                EXPECT_EQ(0.0f, d->overlap[0][12 + t][sb])
                    << CodePathName(path) << " subband " << sb << " raw " << 30 + t;
            }
        EXPECT_NE(0.0f, d->lines[0].subbandOut[6][0])
            << CodePathName(path) << ": the first short window starts at slot 6";
    }
}

TEST(Layer3Hybrid, ZeroGranuleAfterANonzeroOneGivesExactlyTheOverlap) {
    std::mt19937 rng(3);
    for (CodePath path : SupportedPaths()) {
        Layer3Stages d(Layer3Fields(0, 0, 0));
        d->SetCodePath(path);
        RandomSpectrum(rng, d->lines[0].xr, 576);
        d->HybridSynthesis(0, 0);
        float kept[18][32];
        std::memcpy(kept, d->overlap[0], sizeof kept);
        // Guards the test: with all-zero kept overlap the checks below would pass without testing
        // the carry.
        ASSERT_TRUE(std::any_of(&kept[0][0], &kept[0][0] + 576, [](float v) { return v != 0.0f; }));
        for (uint32_t granule = 1; granule < 3; ++granule) {
            std::fill(d->lines[0].xr, d->lines[0].xr + 576, 0.0f);
            // granule & 1 gives 1 then 0, so the two zero granules alternate the second argument.
            d->HybridSynthesis(0, granule & 1);
            for (uint32_t sb = 0; sb < 32; ++sb)
                for (uint32_t t = 0; t < 18; ++t)
                    ASSERT_EQ(granule == 1 ? Inverted(kept[t][sb], t, sb) : 0.0,
                              d->lines[0].subbandOut[t][sb])
                        << CodePathName(path) << ": zero granule " << granule
                        << " after a nonzero one, subband " << sb << " slot " << t;
        }
    }
}

TEST(Layer3Hybrid, FastPathsEqualThePlainPathBitForBit) {
    // Granule after granule, so that the overlap carries; highest nonzero lines from none to all,
    // inside subbands and on their edges.
    const uint32_t kActive[] = {576, 450, 0, 19, 18, 17, 1, 300, 575, 144, 0, 576};
    std::mt19937 rng(13);
    for (CodePath path : SupportedPaths()) {
        if (path == CodePath::Plain) continue;
        for (const BlockCase& c : kBlocks) {
            Layer3Stages plain(Layer3Fields(0, 0, 0)), fast(Layer3Fields(0, 0, 0));
            plain->SetCodePath(CodePath::Plain);
            fast->SetCodePath(path);
            for (Layer3Stages* d : {&plain, &fast}) {
                GranuleInfo& gi = (*d)->side.granules[0][1];
                gi.window_switching_flag = c.windowSwitching;
                gi.block_type = c.blockType;
                gi.mixed_block_flag = c.mixed;
            }
            // Overlap drawn sparse with lines from 400 up zero, so the upper subbands start with
            // no carried tail.
            SparseSpectrum(rng, &plain->overlap[1][0][0], 400);
            std::memcpy(fast->overlap[1], plain->overlap[1], sizeof plain->overlap[1]);
            for (uint32_t granule = 0; granule < std::size(kActive); ++granule) {
                SparseSpectrum(rng, plain->lines[1].xr, kActive[granule]);
                std::memcpy(fast->lines[1].xr, plain->lines[1].xr, sizeof plain->lines[1].xr);
                plain->HybridSynthesis(1, 0);
                fast->HybridSynthesis(1, 0);
                const std::string where = std::string(CodePathName(path)) + " " + c.name +
                                          ", granule " + std::to_string(granule) +
                                          " active to line " + std::to_string(kActive[granule]);
                // memcmp compares bits, so any rounding difference or a -0 against +0 fails.
                ASSERT_EQ(0, std::memcmp(plain->lines[1].subbandOut, fast->lines[1].subbandOut,
                                         sizeof plain->lines[1].subbandOut))
                    << where << ": subband samples differ";
                ASSERT_EQ(
                    0, std::memcmp(plain->overlap[1], fast->overlap[1], sizeof plain->overlap[1]))
                    << where << ": kept overlap differs";
            }
        }
    }
}

// cs_i and ca_i of ISO/IEC 11172-3 Table 3-B.9.
const double kC[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};

// version and rateIndex go to Layer3Fields; the other two fields set the granule's block type and
// mixed flag.
struct AliasCase {
    const char* name;
    int version, rateIndex;
    uint32_t blockType, mixed;
    uint32_t boundaries;  // butterflies at subband boundaries 1..boundaries
};
// Long and stop blocks get all 31 inner boundaries, pure short blocks none, and the mixed cases
// one, or three for the 8 kHz case, as the boundaries field states.
const AliasCase kAliasCases[] = {
    {"long MPEG-1", 0, 0, 0, 0, 31},      {"stop MPEG-2", 1, 0, 3, 0, 31},
    {"short", 0, 0, 2, 0, 0},             {"mixed MPEG-1", 0, 1, 2, 1, 1},
    {"mixed MPEG-2", 1, 2, 2, 1, 1},      {"mixed MPEG-2.5 8 kHz", 2, 2, 2, 1, 3},
    {"stop with mixed flag", 0, 0, 3, 1, 31},
};

TEST(Layer3Alias, ButterfliesAtTheSubbandBoundariesOfTheLongPart) {
    std::mt19937 rng(5);
    for (CodePath path : SupportedPaths()) {
        for (const AliasCase& c : kAliasCases) {
            Layer3Stages d(Layer3Fields(c.version, c.rateIndex, 0));
            d->SetCodePath(path);
            GranuleInfo& gi = d->side.granules[0][1];
            gi.window_switching_flag = c.blockType != 0;
            gi.block_type = c.blockType;
            gi.mixed_block_flag = c.mixed;
            RandomSpectrum(rng, d->lines[1].xr, 576);
            float in[576];
            std::memcpy(in, d->lines[1].xr, sizeof in);
            d->ReduceAliases(1, 0);
            double expected[576];
            for (uint32_t i = 0; i < 576; ++i) expected[i] = in[i];
            for (uint32_t j = 1; j <= c.boundaries; ++j)
                for (uint32_t i = 0; i < 8; ++i) {
                    // cs = 1/sqrt(1 + c^2) and ca = c * cs; for c = -0.6 that is about 0.857 and
                    // -0.514.
                    const double cs = 1.0 / std::sqrt(1.0 + kC[i] * kC[i]), ca = kC[i] * cs;
                    const double a = in[18 * j - 1 - i], b = in[18 * j + i];
                    expected[18 * j - 1 - i] = a * cs - b * ca;
                    expected[18 * j + i] = b * cs + a * ca;
                }
            const std::string where = std::string(CodePathName(path)) + " " + c.name + " line ";
            for (uint32_t i = 0; i < 576; ++i) {
                // A line counts as touched only when a butterfly changed its value, so every other
                // line is checked for exact equality.
                const bool touched = expected[i] != double(in[i]);
                if (touched)
                    EXPECT_NEAR(expected[i], d->lines[1].xr[i], 1e-3) << where << i;
                else
                    EXPECT_EQ(in[i], d->lines[1].xr[i]) << where << i << " must stay as it is";
            }
        }
    }
}

TEST(Layer3Alias, FastPathsEqualThePlainPathBitForBit) {
    const uint32_t kActive[] = {576, 0, 1, 9, 10, 17, 18, 26, 27, 35, 36, 333, 575};
    std::mt19937 rng(17);
    for (CodePath path : SupportedPaths()) {
        if (path == CodePath::Plain) continue;
        for (const AliasCase& c : kAliasCases) {
            for (uint32_t active : kActive) {
                Layer3Stages plain(Layer3Fields(c.version, c.rateIndex, 0));
                Layer3Stages fast(Layer3Fields(c.version, c.rateIndex, 0));
                plain->SetCodePath(CodePath::Plain);
                fast->SetCodePath(path);
                for (Layer3Stages* d : {&plain, &fast}) {
                    GranuleInfo& gi = (*d)->side.granules[1][0];
                    gi.window_switching_flag = c.blockType != 0;
                    gi.block_type = c.blockType;
                    gi.mixed_block_flag = c.mixed;
                }
                // The same sparse granule goes to both paths, so any bit difference below comes
                // from the code path alone.
                SparseSpectrum(rng, plain->lines[0].xr, active);
                std::memcpy(fast->lines[0].xr, plain->lines[0].xr, sizeof plain->lines[0].xr);
                plain->ReduceAliases(0, 1);
                fast->ReduceAliases(0, 1);
                ASSERT_EQ(0, std::memcmp(plain->lines[0].xr, fast->lines[0].xr,
                                         sizeof plain->lines[0].xr))
                    << CodePathName(path) << " " << c.name << ", active to line " << active;
            }
        }
    }
}

}  // namespace
