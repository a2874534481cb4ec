// Layer III stereo processing: mid/side and intensity stereo (ISO/IEC 11172-3 2.4.3.4.9,
// ISO/IEC 13818-3 2.4.3.2 for the MPEG-2/2.5 intensity positions).
//
// Intensity stereo covers, per window for short blocks, the scalefactor bands above the one
// holding the right channel's highest nonzero line. The right channel's scalefactors are the
// intensity positions. The topmost band (long 21, short 12) has no transmitted scalefactor:
// MPEG-1 uses the value the scalefactor stage leaves there (0); MPEG-2/2.5 uses the position
// and the illegal position of the band below (long 20, short 11).
// Mixed blocks: each window's short part (short bands 3-12) on its own, and the long part's
// bands only when the right channel's short part is zero in all three windows.
//
// The fast form does the per-line arithmetic four lines at a time (GCC's vector extension), each
// lane the plain form's operations: the intensity lines are chosen per lane from the products
// the plain form forms.
#include <cmath>
#include <cstring>

#include "layer3/BandTables.h"
#include "layer3/BlockSplit.h"
#include "layer3/Layer3Stages.h"
#include "layer3/Layer3Tables.h"
#include "platform/Vectors.h"

namespace layer3 {

// The lines of both channels of a granule after the intensity decisions, in place: coded[i]
// lines take the intensity factors leftGain[i] and rightGain[i] on the left line, the others
// mid/side (midSide) or stay as they are.
struct StereoJob {
    float* left;
    float* right;
    const uint8_t* coded;
    const float* leftGain;
    const float* rightGain;
    bool anyCoded;
    bool midSide;
};

}  // namespace layer3

namespace {

using layer3::StereoJob;

constexpr float kInvSqrt2 = 0.70710677f;

// The outcome for one band (and window): whether its lines are intensity coded and with which
// left/right factors applied to the left channel's value.
struct BandDecision {
    bool coded;
    float left;
    float right;
};

class IntensityRules {
public:
    IntensityRules(bool mpeg1, const GranuleInfo& right, const float* ratioTable)
        : mpeg1_(mpeg1), right_(right), ratioTable_(ratioTable) {}

    // isPos: the right channel's scalefactor of the band; limit: the MPEG-2/2.5 position that
    // switches the band off (2^slen - 1 of its scalefactor partition).
    BandDecision Decide(uint32_t isPos, uint32_t limit) const {
        BandDecision d{false, 0.0f, 0.0f};
        if (mpeg1_) {
            // ISO/IEC 11172-3 2.4.3.4.9.3: is_ratio = tan(is_pos pi / 12); 7 is the illegal
            // position. Positions beyond 7 come only from damaged streams: they use the tangent
            // like 0 to 6, except 9, where 1 + tan(135 deg) = 0 has no finite factor.
            if (isPos == 7 || isPos > 15) return d;
            const float ratio = ratioTable_[isPos];
            if (ratio + 1.0f == 0.0f) return d;
            const float f = 1.0f / (ratio + 1.0f);
            d.coded = true;
            d.left = f * ratio;
            d.right = f;
            return d;
        }
        // ISO/IEC 13818-3 2.4.3.2: k = io^((is_pos + 1) / 2) or io^(is_pos / 2), io = 2^(-1/4)
        // for intensity_scale 0 and 2^(-1/2) for 1.
        if (isPos == limit) return d;
        d.coded = true;
        d.left = 1.0f;
        d.right = 1.0f;
        if (isPos == 0) return d;
        const double divisor = (right_.scalefac_compress & 1) ? 4.0 : 8.0;
        if (isPos & 1)
            d.left = float(std::pow(2.0, -(double(isPos) + 1.0) / divisor));
        else
            d.right = float(std::pow(2.0, -double(isPos) / divisor));
        return d;
    }

    // The long band b, for a long block or the long part of a mixed block.
    BandDecision LongBand(uint32_t b, bool mixed) const {
        if (mpeg1_) return Decide(right_.scalefac_l[b], 0);
        const uint32_t own = b < 21 ? b : 20;  // band 21 takes band 20's position and limit
        // A mixed block's long bands all belong to its first scalefactor partition.
        return Decide(right_.scalefac_l[own], right_.isLimit[mixed ? 0 : own]);
    }

    BandDecision ShortBand(uint32_t b, uint32_t w) const {
        if (mpeg1_) return Decide(right_.scalefac_s[b][w], 0);
        const uint32_t own = b < 12 ? b : 11;  // band 12 takes band 11's position and limit
        return Decide(right_.scalefac_s[own][w], right_.isLimit[own]);
    }

private:
    bool mpeg1_;
    const GranuleInfo& right_;
    const float* ratioTable_;
};

void StereoLinesPlain(const StereoJob& job) {
    float* l = job.left;
    float* r = job.right;
    for (uint32_t i = 0; i < 576; ++i) {
        const float left = l[i], right = r[i];
        if (job.coded[i]) {
            l[i] = job.leftGain[i] * left;
            r[i] = job.rightGain[i] * left;
        } else if (job.midSide) {
            l[i] = (left + right) * kInvSqrt2;
            r[i] = (left - right) * kInvSqrt2;
        }
    }
}

#if defined(__SSE2__)
// Four lines at a time, each lane the plain form's operations; a lane flagged as intensity coded
// takes the intensity products, chosen bit for bit by a mask. The four flag bytes are read as one
// word, spread to the lanes and tested each against its own byte.
template <bool kMidSide>
void StereoLinesSse2(const StereoJob& job) {
    float* const l = job.left;
    float* const r = job.right;
    const uint8_t* const coded = job.coded;
    const float* const leftGain = job.leftGain;
    const float* const rightGain = job.rightGain;
    const bool anyCoded = job.anyCoded;
    const Floats4 scale = {kInvSqrt2, kInvSqrt2, kInvSqrt2, kInvSqrt2};
    const Ints4 byteOfLane = {0xFF, 0xFF00, 0xFF0000, int32_t(0xFF000000u)};
    for (uint32_t i = 0; i < 576; i += 4) {
        Floats4 left, right;
        LoadVector(left, l + i);
        LoadVector(right, r + i);
        Floats4 a = left, b = right;
        if (kMidSide) {
            a = (left + right) * scale;
            b = (left - right) * scale;
        }
        int32_t flags = 0;
        if (anyCoded) std::memcpy(&flags, coded + i, sizeof flags);
        if (flags != 0) {
            const Ints4 intensity = ((Ints4{} + flags) & byteOfLane) != 0;  // all ones or zero
            Floats4 leftFactor, rightFactor;
            LoadVector(leftFactor, leftGain + i);
            LoadVector(rightFactor, rightGain + i);
            const Ints4 ia = Ints4(leftFactor * left), ib = Ints4(rightFactor * left);
            a = Floats4((Ints4(a) & ~intensity) | (ia & intensity));
            b = Floats4((Ints4(b) & ~intensity) | (ib & intensity));
        }
        StoreVector(l + i, a);
        StoreVector(r + i, b);
    }
}
#endif

}  // namespace

namespace layer3 {

StereoKernel StereoKernelFor(CodePath path) {
#if defined(__SSE2__)
    if (path != CodePath::Plain) return [](const StereoJob& job) {
        (job.midSide ? StereoLinesSse2<true> : StereoLinesSse2<false>)(job);
    };
#endif
    (void)path;
    return StereoLinesPlain;
}

void ProcessStereo(const Kernels& kernels, const FrameLayout& frame, const GranuleInfo& left,
                   const GranuleInfo& right, float* l, float* r) {
    if (frame.channels != 2) return;
    const bool ms = frame.jointStereo && (frame.modeExtension & 2);
    const bool is = frame.jointStereo && (frame.modeExtension & 1);
    if (!ms && !is) return;  // both channels as coded
    const Layer3Tables& tables = Layer3Tables::Get();

    // The intensity factors of the lines flagged as intensity coded (only those are set).
    uint8_t coded[576] = {};
    float leftGain[576];
    float rightGain[576];
    if (is) {
        const int set = ClampedSet(frame.set);
        const BlockSplit split = SplitOf(left, set);
        const IntensityRules rules(frame.mpeg1, right, tables.isRatioTable);
        auto mark = [&](uint32_t line, const BandDecision& d) {
            if (!d.coded) return;
            coded[line] = 1;
            leftGain[line] = d.left;
            rightGain[line] = d.right;
        };

        bool shortPartSilent = true;
        if (split.isShort) {
            const uint16_t* bounds = ShortBoundaries(set);
            const uint32_t firstLine = bounds[split.firstShortBand];
            for (uint32_t w = 0; w < 3; ++w) {
                // The band after the one holding the window's highest nonzero line.
                uint32_t startBand = split.firstShortBand;
                for (uint32_t k = 192; k-- > firstLine;) {
                    if (r[3 * k + w] != 0.0f) {
                        startBand = tables.lineToShortBand[set][k] + 1u;
                        shortPartSilent = false;
                        break;
                    }
                }
                for (uint32_t b = startBand; b < 13; ++b) {
                    const BandDecision d = rules.ShortBand(b, w);
                    for (uint32_t k = bounds[b]; k < bounds[b + 1]; ++k)
                        mark(tables.shortInterleave[w][k], d);
                }
            }
        }
        if (!split.isShort || (split.isMixed && shortPartSilent)) {
            const uint16_t* bounds = LongBoundaries(set);
            const uint32_t end = split.longEnd;  // 576, or the end of a mixed block's long part
            uint32_t startBand = 0;
            for (uint32_t i = end; i-- > 0;) {
                if (r[i] != 0.0f) {
                    startBand = tables.lineToLongBand[set][i] + 1u;
                    break;
                }
            }
            for (uint32_t b = startBand; b < 22 && bounds[b] < end; ++b) {
                const BandDecision d = rules.LongBand(b, split.isMixed);
                for (uint32_t i = bounds[b]; i < bounds[b + 1]; ++i) mark(i, d);
            }
        }
    }

    kernels.stereo(StereoJob{l, r, coded, leftGain, rightGain, is, ms});
}

}  // namespace layer3
