// Layer III requantization and short-block reordering (ISO/IEC 11172-3 2.4.3.4.7, 2.4.3.4.8;
// ISO/IEC 13818-3 2.4.3.4). Mixed blocks are split where their long part ends (BlockSplit.h):
// the long part uses the long scalefactors and pretab, the short part (short bands 3 to 12) the
// short scalefactors and the subblock gains; only the short part is reordered.
//
// The fast forms compute the same per-line expression, in double as the plain form does, run by
// run of lines that share a scale factor and only up to the last nonzero line; the AVX2 form
// four lines at a time.
#include <algorithm>
#include <cstring>

#include "layer3/BandTables.h"
#include "layer3/BlockSplit.h"
#include "layer3/Layer3Decoder.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// ISO/IEC 11172-3 Table 3-B.6, long scalefactor bands 0..21.
constexpr uint32_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// Exponent index into the 64-entry half-step table; damaged side information (5-bit MPEG-2
// scalefactors with scalefac_scale and pretab reach 68) is held at the table's last entry.
inline uint32_t HalfStepIndex(uint32_t exponent) { return std::min<uint32_t>(exponent, 63); }

inline uint32_t Magnitude(uint32_t q) { return std::min<uint32_t>(q, 8299); }

// The inputs of the fast forms for one granule and channel: the Huffman stage's output, the power
// table, and the scale factor of every line.
struct QuantLines {
    const uint32_t* q;
    const float* sign;
    const uint8_t* nonzero;
    const float* pow43;
    const double* factor;
};

#if defined(__SSE2__)
// factor[i] = value for the lines [begin, end) of a band or a band's window. Every band boundary
// is even, so the lines go in pairs.
inline void FillFactor(double* factor, uint32_t begin, uint32_t end, double value) {
    const __m128d pair = _mm_set1_pd(value);
    for (uint32_t i = begin; i < end; i += 2) _mm_storeu_pd(factor + i, pair);
}

// Four lines from line i: float(factor * |q|^(4/3) * sign), in double as the plain form
// computes it (the flags are applied by ScaleLines).
inline __m128 FourLinesSse2(const QuantLines& in, uint32_t i) {
    const float* pow43 = in.pow43;
    const uint32_t* q = in.q + i;
    const __m128 power = _mm_setr_ps(pow43[Magnitude(q[0])], pow43[Magnitude(q[1])],
                                     pow43[Magnitude(q[2])], pow43[Magnitude(q[3])]);
    const __m128 sign = _mm_loadu_ps(in.sign + i);
    const __m128d low = _mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(in.factor + i), _mm_cvtps_pd(power)),
                                   _mm_cvtps_pd(sign));
    const __m128d high =
        _mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(in.factor + i + 2), _mm_cvtps_pd(_mm_movehl_ps(power, power))),
                   _mm_cvtps_pd(_mm_movehl_ps(sign, sign)));
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

// The same with the powers gathered and the four products in one vector.
[[gnu::target("avx2")]] inline __m128 FourLinesAvx2(const QuantLines& in, uint32_t i) {
    const __m128i index = _mm_min_epu32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in.q + i)),
                                        _mm_set1_epi32(8299));
    const __m256d power = _mm256_cvtps_pd(_mm_i32gather_ps(in.pow43, index, 4));
    const __m256d sign = _mm256_cvtps_pd(_mm_loadu_ps(in.sign + i));
    return _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(in.factor + i), power), sign));
}

// Lines [0, end), end a multiple of 4, four at a time; +0 where the line is zero.
template <__m128 (*FourLines)(const QuantLines&, uint32_t)>
[[gnu::always_inline]] inline void ScaleLines(QuantLines in, uint32_t end, float* out) {
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t i = 0; i < end; i += 4) {
        int32_t flags;
        std::memcpy(&flags, in.nonzero + i, sizeof flags);
        if (flags == 0) {
            _mm_storeu_ps(out + i, _mm_setzero_ps());
            continue;
        }
        __m128i lanes = _mm_cvtsi32_si128(flags);
        lanes = _mm_unpacklo_epi8(lanes, lanes);
        lanes = _mm_unpacklo_epi16(lanes, lanes);
        const __m128i silent = _mm_cmpeq_epi32(lanes, zero);
        _mm_storeu_ps(out + i, _mm_andnot_ps(_mm_castsi128_ps(silent), FourLines(in, i)));
    }
}

void ScaleLinesSse2(const QuantLines& in, uint32_t end, float* out) {
    ScaleLines<FourLinesSse2>(in, end, out);
}

[[gnu::target("avx2")]] void ScaleLinesAvx2(const QuantLines& in, uint32_t end, float* out) {
    ScaleLines<FourLinesAvx2>(in, end, out);
}
#endif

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
    // Short part: band b, window w.
    auto shortFactor = [&](uint32_t b, uint32_t w) {
        return gain * subblockTable[gi.subblock_gain[w] & 7] *
               halfStepTable[HalfStepIndex(std::min<uint32_t>(gi.scalefac_s[b][w], 63) * m)];
    };
    const uint16_t* bounds = ShortBoundaries(set);

#if defined(__SSE2__)
    if (codePath != CodePath::Plain) {
        // Lines from the last nonzero one on are +0; the vectors run to the next multiple of 4.
        const uint32_t end = (layer3::ActiveBytes(nonzero, 576) + 3) & ~3u;
        double lineFactor[576];
        const uint32_t longEnd = std::min(split.longEnd, end);
        const uint16_t* longBounds = LongBoundaries(set);
        for (uint32_t b = 0; b < 22 && longBounds[b] < longEnd; ++b)
            FillFactor(lineFactor, longBounds[b], std::min<uint32_t>(longBounds[b + 1], longEnd),
                       bandFactor[b]);
        uint32_t i = split.longEnd;
        for (uint32_t b = split.firstShortBand; split.isShort && b < 13 && i < end; ++b) {
            const uint32_t width = uint32_t(bounds[b + 1] - bounds[b]);
            for (uint32_t w = 0; w < 3; ++w, i += width)
                FillFactor(lineFactor, std::min(i, end), std::min(i + width, end), shortFactor(b, w));
        }
        const QuantLines lines{q, sign, nonzero, pow43, lineFactor};
        if (codePath == CodePath::Avx2)
            ScaleLinesAvx2(lines, end, out);
        else
            ScaleLinesSse2(lines, end, out);
        std::memset(out + end, 0, (576 - end) * sizeof(float));
        return;
    }
#endif

    for (uint32_t i = 0; i < split.longEnd; ++i) {
        if (!nonzero[i]) {
            out[i] = 0.0f;
            continue;
        }
        out[i] = float(bandFactor[lineToLongBand[set][i]] * pow43[Magnitude(q[i])] * sign[i]);
    }
    if (!split.isShort) return;

    // Short part, in bitstream order: band, window, line.
    uint32_t i = split.longEnd;
    for (uint32_t b = split.firstShortBand; b < 13; ++b) {
        const uint32_t width = uint32_t(bounds[b + 1] - bounds[b]);
        for (uint32_t w = 0; w < 3; ++w) {
            const double factor = shortFactor(b, w);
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
