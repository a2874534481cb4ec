// Layer III stereo processing: mid/side (ISO/IEC 11172-3 2.4.3.4.9.2), MPEG-1 intensity stereo
// (2.4.3.4.9.3: is_ratio = tan(is_pos pi / 12), position 7 off) and MPEG-2/2.5 intensity stereo
// (ISO/IEC 13818-3 2.4.3.2: factors io^((is_pos + 1)/2) or io^(is_pos/2), the illegal position
// per scalefactor partition), with the highest nonzero line of the right channel deciding where
// intensity coding starts: per long band, per short band and window, and for mixed blocks. On
// every code path, and the fast paths' output equal to the plain path's bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "Layer3StageRecords.h"
#include "layer3/BandTables.h"
#include "TestMath.h"

namespace {

// Mid/side reconstruction scales by 1/sqrt(2). For example, l = 3 and r = 1 give a left output of
// 4 x 0.7071 = 2.828 and a right output of 2 x 0.7071 = 1.414.
constexpr double kInvSqrt2 = 0.70710678118654752;

// What a line of the output must be: intensity with factors (left, right) applied to the left
// channel, or mid/side / copy of the two inputs.
struct Expect {
    // When true, both outputs come from the left input alone, times the two factors, and the right
    // input is ignored. When false, the line is either mid/side or a plain copy, depending on the
    // caller's ms flag.
    bool intensity;
    double left, right;
};

// The left channel gets random values on all 576 lines. The right channel gets random values up to
// and including rightLastNonzero and exact zeros above it, so that index sets where intensity
// coding may start. The caller passes in the rng, so successive cases in one test draw different
// lines from its fixed seed.
void FillChannels(StageRecords& d, uint32_t rightLastNonzero, std::mt19937& rng) {
    std::uniform_real_distribution<float> dist(-100.0f, 100.0f);
    for (uint32_t i = 0; i < 576; ++i) {
        d.lines[0].xr[i] = dist(rng);
        d.lines[1].xr[i] = i <= rightLastNonzero ? dist(rng) : 0.0f;
    }
}

// Runs the stage on granule gr, which works in place, and checks every line against the lines
// it was given.
void StereoAndCheck(StageRecords& d, uint32_t gr, bool ms,
                    const std::function<Expect(uint32_t)>& expect, const std::string& what) {
    // The stage overwrites both channels in place, so the original inputs are saved first and each
    // expected output is computed from them.
    float input[2][576];
    for (uint32_t ch = 0; ch < 2; ++ch) std::memcpy(input[ch], d.lines[ch].xr, sizeof input[ch]);
    d.ProcessStereo(gr);
    for (uint32_t i = 0; i < 576; ++i) {
        const double l = input[0][i], r = input[1][i];
        const Expect e = expect(i);
        // The defaults are the copy case, used when the line is neither intensity-coded nor
        // mid/side.
        double outL = l, outR = r;
        // Intensity is checked before mid/side: on an intensity-coded line, the right input plays
        // no part even when mid/side is on.
        if (e.intensity)
            outL = e.left * l, outR = e.right * l;
        else if (ms)
            outL = (l + r) * kInvSqrt2, outR = (l - r) * kInvSqrt2;
        const std::string where = what + " line " + std::to_string(i) +
                                  (e.intensity ? " (intensity)" : ms ? " (mid/side)" : " (copy)");
        // The tolerance has an absolute part of 1e-4, so tiny outputs are not held to a relative
        // bound, and a relative part of 1e-6 for large ones. ASSERT stops the case at the first
        // wrong line.
        ASSERT_NEAR(outL, d.lines[0].xr[i], 1e-4 + std::fabs(outL) * 1e-6) << where << " left";
        ASSERT_NEAR(outR, d.lines[1].xr[i], 1e-4 + std::fabs(outR) * 1e-6) << where << " right";
    }
}

// Position 7 means intensity is off for the band. Otherwise ratio = tan(isPos pi / 12). For
// example, isPos 3 gives ratio 1, so both factors are 0.5. isPos 0 gives ratio 0, so the left
// factor is 0 and the right is 1, putting the whole band into the right channel.
Expect Mpeg1(uint32_t isPos) {
    if (isPos == 7) return {false, 0, 0};
    const double ratio = std::tan(isPos * kPi / 12.0);
    return {true, ratio / (1.0 + ratio), 1.0 / (1.0 + ratio)};
}

// A position equal to the band's limit turns intensity off. io is 2^-0.25 for intensity scale 0
// and 2^-0.5 for scale 1. Odd positions scale the left output and even ones scale the right. For
// example, isPos 3 with scale 1 gives io^2 = 0.5 on the left and 1 on the right.
Expect Mpeg2(uint32_t isPos, uint32_t limit, uint32_t intensityScale) {
    if (isPos == limit) return {false, 0, 0};
    const double io = intensityScale ? std::pow(2.0, -0.5) : std::pow(2.0, -0.25);
    if (isPos == 0) return {true, 1.0, 1.0};
    if (isPos & 1) return {true, std::pow(io, (isPos + 1) / 2.0), 1.0};
    return {true, 1.0, std::pow(io, isPos / 2.0)};
}

// This scans upward until the next boundary lies beyond the line. It ends only if line is below
// the table's last boundary.
uint32_t LongBandOf(int set, uint32_t line) {
    const uint16_t* b = LongBoundaries(set);
    uint32_t band = 0;
    while (b[band + 1] <= line) ++band;
    return band;
}

// The header's channel mode is 0 for stereo, 1 for joint stereo, 2 for dual channel and 3 for
// mono. Only joint stereo with the mid/side bit (extension 2) does mid/side. Extension bits under
// stereo or dual channel must leave the lines copied.
TEST(Layer3Stereo, MidSideCopyAndMono) {
    for (CodePath path : SupportedPaths()) {
        SCOPED_TRACE(CodePathName(path));
        std::mt19937 rng(1);
        struct Case {
            int mode, modeExtension;
            bool ms;
        };
        for (const Case c : {Case{1, 2, true}, Case{1, 0, false}, Case{0, 2, false}, Case{2, 3, false}}) {
            Layer3Stages d(Layer3Fields(0, 0, c.mode), c.modeExtension);
            d->SetCodePath(path);
            FillChannels(*d, 575, rng);
            StereoAndCheck(*d, 0, c.ms, [](uint32_t) { return Expect{false, 0, 0}; },
                       "mode " + std::to_string(c.mode) + " extension " + std::to_string(c.modeExtension));
        }
        // This is a mono frame whose extension field has both bits set. Channel 1 is filled with
        // 42 so that any write by the stage to it shows up.
        Layer3Stages mono(Layer3Fields(1, 0, 3), 3);
        mono->SetCodePath(path);
        FillChannels(*mono, 575, rng);
        for (float& v : mono->lines[1].xr) v = 42.0f;
        float monoLines[576];
        std::memcpy(monoLines, mono->lines[0].xr, sizeof monoLines);
        mono->ProcessStereo(0);
        for (uint32_t i = 0; i < 576; ++i) {
            ASSERT_EQ(monoLines[i], mono->lines[0].xr[i]) << "mono line " << i;
            ASSERT_EQ(42.0f, mono->lines[1].xr[i]) << "mono must not touch channel 1, line " << i;
        }
    }
}

TEST(Layer3Stereo, Mpeg1IntensityLongBlocks) {
    // Positions per band; 7 switches a band off. The right channel's last nonzero line sits in
    // band `last`; coding starts at the band after it. Band 21 has no transmitted position: it
    // keeps the 0 the scalefactor stage stores, which puts the band into the right channel.
    for (CodePath path : SupportedPaths()) {
        SCOPED_TRACE(CodePathName(path));
        std::mt19937 rng(2);
        struct Case {
            uint32_t modeExtension, last, band20Pos;
        };
        // Each case is the mode extension, the band holding the right channel's last nonzero line,
        // and band 20's position. last 21 keeps the right channel nonzero into the final band, so
        // no band is intensity-coded. last 0 codes from band 1 on.
        for (const Case c : {Case{1, 9, 3}, Case{3, 9, 7}, Case{3, 0, 6}, Case{1, 20, 2}, Case{3, 21, 0}}) {
            Layer3Stages d(Layer3Fields(0, 1, 1), int(c.modeExtension));
            d->SetCodePath(path);
            const int set = d->BandSet();
            GranuleInfo& right = d->side.granules[1][1];
            // (b x 5) mod 8 gives 7 at bands 3, 11 and 19, so some switched-off bands fall after
            // the start band.
            for (uint32_t b = 0; b < 20; ++b) right.scalefac_l[b] = (b * 5) % 8;  // includes 7s
            right.scalefac_l[20] = c.band20Pos;
            right.scalefac_l[21] = 0;
            // The right channel is nonzero up to two lines before the end of band last. The band's
            // final line is then set to -0.0 below, so a negative zero must not move the start
            // band. This needs band last to hold at least two lines.
            FillChannels(*d, LongBoundaries(set)[c.last + 1] - 2, rng);
            // A negative zero is zero.
            d->lines[1].xr[LongBoundaries(set)[c.last + 1] - 1] = -0.0f;
            // Bit 1 of the mode extension is mid/side and bit 0 is intensity. Bands that are not
            // intensity-coded get mid/side only when bit 1 is set.
            const bool ms = c.modeExtension & 2;
            StereoAndCheck(*d, 1, ms,
                       [&](uint32_t i) {
                           const uint32_t b = LongBandOf(set, i);
                           if (b <= c.last) return Expect{false, 0, 0};
                           return Mpeg1(right.scalefac_l[b]);
                       },
                       "MPEG-1 long, last nonzero band " + std::to_string(c.last) + ", band 20 position " +
                           std::to_string(c.band20Pos));
        }
    }
}

TEST(Layer3Stereo, Mpeg1IntensityShortBlocksPerWindow) {
    // Window 0: last nonzero in band 4; window 1: none; window 2: in band 11. Band 12 keeps
    // position 0.
    for (CodePath path : SupportedPaths()) {
        SCOPED_TRACE(CodePathName(path));
        std::mt19937 rng(3);
        Layer3Stages d(Layer3Fields(0, 0, 1), 1);
        d->SetCodePath(path);
        const int set = d->BandSet();
        const uint16_t* sb = ShortBoundaries(set);
        for (uint32_t ch = 0; ch < 2; ++ch) {
            d->side.granules[0][ch].window_switching_flag = 1;
            d->side.granules[0][ch].block_type = 2;
        }
        GranuleInfo& right = d->side.granules[0][1];
        for (uint32_t b = 0; b < 12; ++b)
            for (uint32_t w = 0; w < 3; ++w)
                right.scalefac_s[b][w] = (b * 3 + w) % 8;  // [11][2] = 3
        // A value of -1 marks a window whose right channel is silent in every band, so intensity
        // coding starts at band 0.
        const int lastBand[3] = {4, -1, 11};
        FillChannels(*d, 575, rng);
        // The lines are in interleaved short order, with frequency k of window w at 3k + w. k runs
        // to 192 because 3 x 192 = 576. Right lines from the end of each window's last band are
        // zeroed.
        for (uint32_t k = 0; k < 192; ++k)
            for (uint32_t w = 0; w < 3; ++w)
                if (lastBand[w] < 0 || k >= sb[lastBand[w] + 1]) d->lines[1].xr[3 * k + w] = 0.0f;
        StereoAndCheck(*d, 0, false,
                   [&](uint32_t i) {
                       const uint32_t k = i / 3, w = i % 3;
                       uint32_t b = 0;
                       while (sb[b + 1] <= k) ++b;
                       if (int(b) <= lastBand[w]) return Expect{false, 0, 0};
                       // Band 12's position is never set, so it stays 0 from the zero-initialised
                       // side information. That gives a left factor of 0 and a right factor of 1.
                       return Mpeg1(right.scalefac_s[b][w]);
                   },
                   "MPEG-1 short");
    }
}

TEST(Layer3Stereo, Mpeg2IntensityFactorsAndIllegalPositions) {
    // Band 21 takes band 20's position and illegal position, also when band 20 itself holds the
    // right channel's last nonzero line.
    for (CodePath path : SupportedPaths()) {
        SCOPED_TRACE(CodePathName(path));
        std::mt19937 rng(4);
        struct Case {
            uint32_t intensityScale, last;
        };
        for (const Case c : {Case{0, 2}, Case{1, 2}, Case{1, 20}}) {
            const uint32_t intensityScale = c.intensityScale, last = c.last;
            // Mode extension 3 turns on both intensity and mid/side. Bands before the start band
            // get mid/side, which is why StereoAndCheck is given ms true below.
            Layer3Stages d(Layer3Fields(1, 0, 1), 3);
            d->SetCodePath(path);
            const int set = d->BandSet();
            GranuleInfo& right = d->side.granules[0][1];
            // Only the parity of scalefac_compress differs between the cases: 300 pairs with
            // intensity scale 0 and 301 with scale 1.
            right.scalefac_compress = 300 + intensityScale;
            for (uint32_t b = 0; b < 21; ++b) {
                right.isLimit[b] = b < 11 ? 15 : 7;
                // Some positions equal the limit, for example band 5 (15) and band 13 (39 mod 8 =
                // 7). Band 16 gives position 0.
                right.scalefac_l[b] = (b * 3) % (b < 11 ? 16 : 8);  // hits both limits and 0
            }
            right.scalefac_l[21] = 0;
            // The right channel is nonzero through the final line of band last, so intensity
            // coding starts exactly at band last + 1.
            FillChannels(*d, LongBoundaries(set)[last + 1] - 1, rng);
            StereoAndCheck(*d, 0, true,
                       [&](uint32_t i) {
                           const uint32_t b = LongBandOf(set, i);
                           if (b <= last) return Expect{false, 0, 0};
                           // Band 21 takes both its position and its limit from band 20.
                           const uint32_t own = b == 21 ? 20 : b;
                           return Mpeg2(right.scalefac_l[own], right.isLimit[own], intensityScale);
                       },
                       "MPEG-2 intensity scale " + std::to_string(intensityScale) + ", last nonzero band " +
                           std::to_string(last));
        }
    }
}

TEST(Layer3Stereo, MixedBlocksCodeTheLongPartOnlyWhenTheShortPartIsSilent) {
    for (CodePath path : SupportedPaths()) {
        SCOPED_TRACE(CodePathName(path));
        std::mt19937 rng(5);
        for (int version : {0, 1}) {
            for (bool shortPartSilent : {false, true}) {
                Layer3Stages d(Layer3Fields(version, 0, 1), 1);
                d->SetCodePath(path);
                const int set = d->BandSet();
                const uint16_t* sb = ShortBoundaries(set);
                for (uint32_t ch = 0; ch < 2; ++ch) {
                    GranuleInfo& gi = d->side.granules[0][ch];
                    gi.window_switching_flag = 1, gi.block_type = 2, gi.mixed_block_flag = 1;
                }
                GranuleInfo& right = d->side.granules[0][1];
                // An odd scalefac_compress gives the MPEG-2 run intensity scale 1, which matches
                // the expected factors below.
                right.scalefac_compress = 1;
                for (uint32_t b = 0; b < 8; ++b)
                    right.scalefac_l[b] = b + 1;  // position 7 at band 6
                for (uint32_t b = 3; b < 12; ++b)
                    for (uint32_t w = 0; w < 3; ++w) right.scalefac_s[b][w] = (b + w) % 7;
                // MPEG-2: the long part's limit is that of partition 0, kept in isLimit[0].
                right.isLimit[0] = right.isLimit[1] = right.isLimit[2] = 5;
                for (uint32_t b = 3; b < 12; ++b) right.isLimit[b] = 3;
                const uint32_t longLast = 10;  // in long band 2 (MPEG-1) or 1 (MPEG-2)
                FillChannels(*d, longLast, rng);
                // Short part: window 1 has its last nonzero line in band 5 unless silent.
                if (!shortPartSilent) d->lines[1].xr[3 * (sb[5] + 1) + 1] = 3.0f;
                const uint32_t longBandLast = LongBandOf(set, longLast);
                StereoAndCheck(*d, 0, false,
                           [&](uint32_t i) {
                               // The first 36 lines form the long part of a mixed block at these
                               // rates.
                               if (i < 36) {
                                   const uint32_t b = LongBandOf(set, i);
                                   // The long part is intensity-coded only if the right channel's
                                   // whole short part is silent, and then only past the long band
                                   // of its last nonzero line.
                                   if (!shortPartSilent || b <= longBandLast) return Expect{false, 0, 0};
                                   return version == 0 ? Mpeg1(right.scalefac_l[b])
                                                       : Mpeg2(right.scalefac_l[b], 5, 1);
                               }
                               const uint32_t k = i / 3, w = i % 3;
                               uint32_t b = 0;
                               while (sb[b + 1] <= k) ++b;
                               // The short part starts at short band 3, so a last value of 2 lets
                               // every short band of that window be coded.
                               const int last = (!shortPartSilent && w == 1) ? 5 : 2;
                               if (int(b) <= last) return Expect{false, 0, 0};
                               // In MPEG-2, band 12 takes band 11's position and limit. In MPEG-1,
                               // it uses its own position, which was left at 0.
                               const uint32_t own = b == 12 ? 11 : b;
                               return version == 0 ? Mpeg1(right.scalefac_s[b][w])
                                                   : Mpeg2(right.scalefac_s[own][w], 3, 1);
                           },
                           std::string(version ? "MPEG-2" : "MPEG-1") + " mixed, short part " +
                               (shortPartSilent ? "silent" : "not silent"));
            }
        }
    }
}

TEST(Layer3Stereo, FastPathsEqualThePlainPathBitForBit) {
    // Every mode extension of joint stereo, plain stereo and mono; long, short and mixed blocks;
    // random intensity positions (damaged ones included) and limits; the right channel silent
    // from a random line on, with zeros of both signs below it.
    std::mt19937 rng(29);
    std::uniform_int_distribution<uint32_t> pick(0, 575);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    for (CodePath path : SupportedPaths()) {
        if (path == CodePath::Plain) continue;
        for (int version : {0, 1})
            for (int mode : {1, 0, 3})
                for (int modeExtension = 0; modeExtension < 4; ++modeExtension)
                    for (uint32_t blockKind = 0; blockKind < 3; ++blockKind)  // long, short, mixed
                        for (int trial = 0; trial < 4; ++trial) {
                            Layer3Stages plain(Layer3Fields(version, 0, mode), modeExtension);
                            Layer3Stages fast(Layer3Fields(version, 0, mode), modeExtension);
                            plain->SetCodePath(CodePath::Plain);
                            fast->SetCodePath(path);
                            for (uint32_t ch = 0; ch < 2; ++ch) {
                                GranuleInfo& gi = plain->side.granules[1][ch];
                                gi.window_switching_flag = blockKind != 0;
                                gi.block_type = blockKind != 0 ? 2 : 0;
                                gi.mixed_block_flag = blockKind == 2;
                                // scalefac_compress is drawn from 0 to 575, so both parities, and
                                // with them both MPEG-2 intensity scales, occur.
                                gi.scalefac_compress = pick(rng);
                                // Trial 0 draws positions up to 31, beyond any legal position and
                                // limit. Later trials stay below 8.
                                for (uint32_t& v : gi.scalefac_l) v = pick(rng) % (trial ? 8 : 32);
                                for (auto& band : gi.scalefac_s)
                                    for (uint32_t& v : band) v = pick(rng) % (trial ? 8 : 32);
                                for (uint32_t& v : gi.isLimit) v = pick(rng) % 8;
                            }
                            // In trial 3, the whole right channel is silent, so intensity coding
                            // covers every band.
                            const uint32_t rightEnd = trial == 3 ? 0 : pick(rng);
                            for (uint32_t i = 0; i < 576; ++i) {
                                // One draw per line sets the zeros. Kinds 0 and 1 put +0 and -0 on
                                // the left, and kinds 2 and 3 put -0 and +0 on the right.
                                const uint32_t kind = pick(rng) % 8;
                                plain->lines[0].xr[i] = kind == 0   ? 0.0f
                                                         : kind == 1 ? -0.0f
                                                                     : value(rng);
                                plain->lines[1].xr[i] = i >= rightEnd ? 0.0f
                                                         : kind == 2   ? -0.0f
                                                         : kind == 3   ? 0.0f
                                                                       : value(rng);
                            }
                            // Both paths start from identical side information and lines, so any
                            // byte difference comes from the kernels alone.
                            fast->side = plain->side;
                            fast->lines[0] = plain->lines[0];
                            fast->lines[1] = plain->lines[1];
                            plain->ProcessStereo(1);
                            fast->ProcessStereo(1);
                            // In mono, only channel 0 is compared, since the mono test shows the
                            // stage leaves channel 1 alone.
                            const uint32_t compared = mode == 3 ? 1 : 2;  // one channel in mono
                            for (uint32_t ch = 0; ch < compared; ++ch)
                                ASSERT_EQ(0, std::memcmp(plain->lines[ch].xr, fast->lines[ch].xr,
                                                         sizeof plain->lines[ch].xr))
                                << CodePathName(path) << " MPEG-" << (version ? 2 : 1) << " mode "
                                << mode << " extension " << modeExtension << " block kind "
                                << blockKind << " trial " << trial;
                        }
    }
}

}  // namespace
