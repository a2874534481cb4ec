// Layer III requantization and short-block reordering (ISO/IEC 11172-3 2.4.3.4.7, 2.4.3.4.8;
// ISO/IEC 13818-3 2.4.3.4). Mixed blocks are split where their long part ends (BlockSplit.h):
// the long part uses the long scalefactors and pretab, the short part (short bands 3 to 12) the
// short scalefactors and the subblock gains; only the short part is reordered.
#include <algorithm>
#include <cstring>

#include "layer3/BandTables.h"
#include "layer3/BlockSplit.h"
#include "layer3/Layer3Decoder.h"

namespace {

// ISO/IEC 11172-3 Table 3-B.6, long scalefactor bands 0..21.
constexpr uint32_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// Exponent index into the 64-entry half-step table; damaged side information (5-bit MPEG-2
// scalefactors with scalefac_scale and pretab reach 68) is held at the table's last entry.
inline uint32_t HalfStepIndex(uint32_t exponent) { return std::min<uint32_t>(exponent, 63); }

inline uint32_t Magnitude(uint32_t q) { return std::min<uint32_t>(q, 8299); }

}  // namespace

void Layer3Decoder::Requantize(uint32_t ch, uint32_t gr) {
    const GranuleInfo& gi = sideInfo.granules[gr][ch];
    const int set = layer3::ClampedSet(BandSet());
    const double gain = gainTable[gi.global_gain & 255];
    const uint32_t m = (gi.scalefac_scale & 1) + 1;
    const uint32_t preflag = gi.preflag & 1;
    const layer3::BlockSplit split = layer3::SplitOf(gi, set);

    float* out = xr[ch];
    const uint32_t* q = quantAbs[ch];
    const float* sign = quantSign[ch];
    const uint8_t* nonzero = quantNonzero[ch];

    // Long part: lines below split.longEnd (all 576 lines for long blocks, none for short).
    double bandFactor[22];
    for (uint32_t b = 0; b < 22; ++b)
        bandFactor[b] = gain * halfStepTable[HalfStepIndex((kPretab[b] * preflag +
                                                            std::min<uint32_t>(gi.scalefac_l[b], 63)) *
                                                           m)];
    for (uint32_t i = 0; i < split.longEnd; ++i) {
        if (!nonzero[i]) {
            out[i] = 0.0f;
            continue;
        }
        out[i] = float(bandFactor[lineToLongBand[set][i]] * pow43[Magnitude(q[i])] * sign[i]);
    }
    if (!split.isShort) return;

    // Short part, in bitstream order: band, window, line.
    const uint16_t* bounds = ShortBoundaries(set);
    uint32_t i = split.longEnd;
    for (uint32_t b = split.firstShortBand; b < 13; ++b) {
        const uint32_t width = uint32_t(bounds[b + 1] - bounds[b]);
        for (uint32_t w = 0; w < 3; ++w) {
            const double factor =
                gain * subblockTable[gi.subblock_gain[w] & 7] *
                halfStepTable[HalfStepIndex(std::min<uint32_t>(gi.scalefac_s[b][w], 63) * m)];
            for (uint32_t j = 0; j < width; ++j, ++i) {
                if (!nonzero[i]) {
                    out[i] = 0.0f;
                    continue;
                }
                out[i] = float(factor * pow43[Magnitude(q[i])] * sign[i]);
            }
        }
    }
}

void Layer3Decoder::ReorderShort(uint32_t ch, uint32_t gr) {
    const GranuleInfo& gi = sideInfo.granules[gr][ch];
    const int set = layer3::ClampedSet(BandSet());
    const layer3::BlockSplit split = layer3::SplitOf(gi, set);
    if (!split.isShort) {
        std::memcpy(xrOrdered[ch], xr[ch], sizeof xrOrdered[ch]);
        return;
    }
    // The long part of a mixed block stays where it is.
    std::memcpy(xrOrdered[ch], xr[ch], split.longEnd * sizeof(float));
    const uint16_t* bounds = ShortBoundaries(set);
    for (uint32_t b = split.firstShortBand; b < 13; ++b) {
        const uint32_t s = bounds[b];
        const uint32_t n = uint32_t(bounds[b + 1] - s);
        for (uint32_t w = 0; w < 3; ++w)
            for (uint32_t j = 0; j < n; ++j) xrOrdered[ch][3 * (s + j) + w] = xr[ch][3 * s + w * n + j];
    }
}
