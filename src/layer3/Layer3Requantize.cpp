// Layer III requantization and short-block reordering (ISO/IEC 11172-3 2.4.3.4.7, 2.4.3.4.8;
// ISO/IEC 13818-3 2.4.3.4). Mixed blocks are split where their long part ends (BlockSplit.h):
// the long part uses the long scalefactors and pretab, the short part (short bands 3 to 12) the
// short scalefactors and the subblock gains; only the short part is reordered.
//
// The fast forms compute the same per-line expression, in double as the plain form does, four
// lines (SSE2) or eight (AVX2) at a time and only up to the last nonzero line, each line's scale
// factor spread from its band (or band and window) beforehand.
#include <algorithm>
#include <cstring>

#include "layer3/BandTables.h"
#include "layer3/BlockSplit.h"
#include "layer3/Layer3Stages.h"
#include "layer3/Layer3Tables.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace layer3 {

// One granule and channel: the Huffman stage's lines (magnitudes, signs, nonzero flags) scaled
// into `out` (ISO/IEC 11172-3 2.4.3.4.7: xr = sign |is|^(4/3) 2^(exponent / 4)).
struct RequantizeJob {
    const GranuleInfo& gi;
    int set;  // the band-table set, clamped
    const Layer3Tables& tables;
    const uint32_t* q;
    const float* sign;
    const uint8_t* nonzero;
    float* out;
};

}  // namespace layer3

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

// A band's or window's lines and scale factor, gathered for the AVX2 form.
struct FactorRange {
    uint32_t begin;
    uint32_t end;
    double value;
};

// FillFactor for every range, four lines a store and the last pair of a range on its own: half
// as many stores (in the i686 DLL the two-line stores were most of Requantize's own time, the
// scaling aside), in one call.
[[gnu::target("avx2")]] void FillFactorsAvx2(const FactorRange* ranges, uint32_t count,
                                             double* factor) {
    for (uint32_t r = 0; r < count; ++r) {
        const __m256d quad = _mm256_set1_pd(ranges[r].value);
        double* const end = factor + ranges[r].end;
        double* at = factor + ranges[r].begin;
        for (; at + 4 <= end; at += 4) _mm256_storeu_pd(at, quad);
        if (at < end) _mm_storeu_pd(at, _mm256_castpd256_pd128(quad));
    }
}

// Four lines from line i, float(factor * |q|^(4/3) * sign) in double as the plain form computes
// it, +0 where the line's flag says zero.
inline void FourLinesSse2(const QuantLines& in, uint32_t i, float* out) {
    const float* pow43 = in.pow43;
    const uint32_t* q = in.q + i;
    const __m128 power = _mm_setr_ps(pow43[Magnitude(q[0])], pow43[Magnitude(q[1])],
                                     pow43[Magnitude(q[2])], pow43[Magnitude(q[3])]);
    const __m128 sign = _mm_loadu_ps(in.sign + i);
    const __m128d powerLow = _mm_cvtps_pd(power);
    const __m128d powerHigh = _mm_cvtps_pd(_mm_movehl_ps(power, power));
    const __m128d signLow = _mm_cvtps_pd(sign);
    const __m128d signHigh = _mm_cvtps_pd(_mm_movehl_ps(sign, sign));
    const __m128d factorLow = _mm_loadu_pd(in.factor + i);
    const __m128d factorHigh = _mm_loadu_pd(in.factor + i + 2);
    const __m128d low = _mm_mul_pd(_mm_mul_pd(factorLow, powerLow), signLow);
    const __m128d high = _mm_mul_pd(_mm_mul_pd(factorHigh, powerHigh), signHigh);
    const __m128 value = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    int32_t flags;
    std::memcpy(&flags, in.nonzero + i, sizeof flags);
    __m128i lanes = _mm_cvtsi32_si128(flags);
    lanes = _mm_unpacklo_epi8(lanes, lanes);
    lanes = _mm_unpacklo_epi16(lanes, lanes);
    const __m128 silent = _mm_castsi128_ps(_mm_cmpeq_epi32(lanes, _mm_setzero_si128()));
    _mm_storeu_ps(out + i, _mm_andnot_ps(silent, value));
}

// The same for eight lines, four products to a vector.
[[gnu::target("avx2")]] inline void EightLinesAvx2(const QuantLines& in, uint32_t i, float* out) {
    // Eight loads, not a gather: gathers are slow on many processors (AMD's, and Intel's under
    // the gather data sampling mitigation).
    const float* pow43 = in.pow43;
    const uint32_t* q = in.q + i;
    const __m256 power =
        _mm256_setr_ps(pow43[Magnitude(q[0])], pow43[Magnitude(q[1])], pow43[Magnitude(q[2])],
                       pow43[Magnitude(q[3])], pow43[Magnitude(q[4])], pow43[Magnitude(q[5])],
                       pow43[Magnitude(q[6])], pow43[Magnitude(q[7])]);
    const __m256 sign = _mm256_loadu_ps(in.sign + i);
    const __m256d powerLow = _mm256_cvtps_pd(_mm256_castps256_ps128(power));
    const __m256d powerHigh = _mm256_cvtps_pd(_mm256_extractf128_ps(power, 1));
    const __m256d signLow = _mm256_cvtps_pd(_mm256_castps256_ps128(sign));
    const __m256d signHigh = _mm256_cvtps_pd(_mm256_extractf128_ps(sign, 1));
    const __m256d factorLow = _mm256_loadu_pd(in.factor + i);
    const __m256d factorHigh = _mm256_loadu_pd(in.factor + i + 4);
    const __m256d low = _mm256_mul_pd(_mm256_mul_pd(factorLow, powerLow), signLow);
    const __m256d high = _mm256_mul_pd(_mm256_mul_pd(factorHigh, powerHigh), signHigh);
    const __m256 value = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)),
                                              _mm256_cvtpd_ps(high), 1);
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in.nonzero + i));
    const __m256i flags = _mm256_cvtepu8_epi32(bytes);
    const __m256 silent = _mm256_castsi256_ps(_mm256_cmpeq_epi32(flags, _mm256_setzero_si256()));
    _mm256_storeu_ps(out + i, _mm256_andnot_ps(silent, value));
}

// Lines [0, end), end a multiple of kLines, kLines at a time: chunks without a nonzero line are
// stored as +0 at once.
template <uint32_t kLines, void (*Lines)(const QuantLines&, uint32_t, float*)>
[[gnu::always_inline]] inline void ScaleLines(QuantLines in, uint32_t end, float* out) {
    for (uint32_t i = 0; i < end; i += kLines) {
        uint64_t flags = 0;
        std::memcpy(&flags, in.nonzero + i, kLines);
        if (flags == 0)
            std::memset(out + i, 0, kLines * sizeof(float));
        else
            Lines(in, i, out);
    }
}

void ScaleLinesSse2(const QuantLines& in, uint32_t end, float* out) {
    ScaleLines<4, FourLinesSse2>(in, end, out);
}

[[gnu::target("avx2")]] void ScaleLinesAvx2(const QuantLines& in, uint32_t end, float* out) {
    ScaleLines<8, EightLinesAvx2>(in, end, out);
}
#endif

}  // namespace

namespace {

using layer3::RequantizeJob;

// The scale factor of each long band and of each short band and window (ISO/IEC 11172-3
// 2.4.3.4.7.1): the global gain, the scalefactor (with pretab) and, for short bands, the
// subblock gain.
struct Factors {
    explicit Factors(const RequantizeJob& job)
        : gi(job.gi), tables(job.tables), gain(tables.gainTable[gi.global_gain & 255]),
          m((gi.scalefac_scale & 1) + 1) {
        const uint32_t preflag = gi.preflag & 1;
        for (uint32_t b = 0; b < 22; ++b) {
            const uint32_t scalefactor =
                kPretab[b] * preflag + std::min<uint32_t>(gi.scalefac_l[b], 63);
            band[b] = gain * tables.halfStepTable[HalfStepIndex(scalefactor * m)];
        }
    }
    double Short(uint32_t b, uint32_t w) const {
        return gain * tables.subblockTable[gi.subblock_gain[w] & 7] *
               tables.halfStepTable[HalfStepIndex(std::min<uint32_t>(gi.scalefac_s[b][w], 63) * m)];
    }

    const GranuleInfo& gi;
    const Layer3Tables& tables;
    const double gain;
    const uint32_t m;
    double band[22];
};

void RequantizePlain(const RequantizeJob& job) {
    const Factors factors(job);
    const Layer3Tables& tables = job.tables;
    const layer3::BlockSplit split = layer3::SplitOf(job.gi, job.set);
    const uint32_t* q = job.q;
    const float* sign = job.sign;
    const uint8_t* nonzero = job.nonzero;
    float* out = job.out;

    // Long part: lines below split.longEnd (all 576 lines for long blocks, none for short).
    for (uint32_t i = 0; i < split.longEnd; ++i) {
        if (!nonzero[i]) {
            out[i] = 0.0f;
            continue;
        }
        out[i] = float(factors.band[tables.lineToLongBand[job.set][i]] *
                       tables.pow43[Magnitude(q[i])] * sign[i]);
    }
    if (!split.isShort) return;

    // Short part, in bitstream order: band, window, line.
    const uint16_t* bounds = ShortBoundaries(job.set);
    uint32_t i = split.longEnd;
    for (uint32_t b = split.firstShortBand; b < 13; ++b) {
        const uint32_t width = uint32_t(bounds[b + 1] - bounds[b]);
        for (uint32_t w = 0; w < 3; ++w) {
            const double factor = factors.Short(b, w);
            for (uint32_t j = 0; j < width; ++j, ++i) {
                if (!nonzero[i]) {
                    out[i] = 0.0f;
                    continue;
                }
                out[i] = float(factor * tables.pow43[Magnitude(q[i])] * sign[i]);
            }
        }
    }
}

#if defined(__SSE2__)
// The fast forms: every line's factor spread from its band (or band and window) first, then the
// lines kChunk at a time up to the chunk holding the last nonzero line; +0 after it (576 is a
// multiple of both chunks).
template <bool kAvx2>
void RequantizeVectors(const RequantizeJob& job) {
    constexpr uint32_t kChunk = kAvx2 ? 8 : 4;
    const Factors factors(job);
    const layer3::BlockSplit split = layer3::SplitOf(job.gi, job.set);
    const uint16_t* bounds = ShortBoundaries(job.set);
    const uint32_t end = (layer3::ActiveBytes(job.nonzero, 576) + kChunk - 1) & ~(kChunk - 1);
    // Each band's (or band and window's) factor over its lines below `end`.
    auto forEachRange = [&](auto&& take) {
        const uint32_t longEnd = std::min(split.longEnd, end);
        const uint16_t* longBounds = LongBoundaries(job.set);
        for (uint32_t b = 0; b < 22 && longBounds[b] < longEnd; ++b)
            take(longBounds[b], std::min<uint32_t>(longBounds[b + 1], longEnd), factors.band[b]);
        uint32_t i = split.longEnd;
        for (uint32_t b = split.firstShortBand; split.isShort && b < 13 && i < end; ++b) {
            const uint32_t width = uint32_t(bounds[b + 1] - bounds[b]);
            for (uint32_t w = 0; w < 3; ++w, i += width)
                take(std::min(i, end), std::min(i + width, end), factors.Short(b, w));
        }
    };
    // Aligned, so that neither the AVX2 stores nor the AVX2 loads straddle a cache line.
    alignas(32) double lineFactor[576];
    if (kAvx2) {
        FactorRange ranges[22 + 13 * 3];
        uint32_t count = 0;
        forEachRange([&](uint32_t begin, uint32_t stop, double value) {
            ranges[count++] = {begin, stop, value};
        });
        FillFactorsAvx2(ranges, count, lineFactor);
    } else {
        forEachRange([&](uint32_t begin, uint32_t stop, double value) {
            FillFactor(lineFactor, begin, stop, value);
        });
    }
    const QuantLines lines{job.q, job.sign, job.nonzero, job.tables.pow43, lineFactor};
    if (kAvx2)
        ScaleLinesAvx2(lines, end, job.out);
    else
        ScaleLinesSse2(lines, end, job.out);
    std::memset(job.out + end, 0, (576 - end) * sizeof(float));
}
#endif

}  // namespace

namespace layer3 {

void (*RequantizeKernelFor(CodePath path))(const RequantizeJob&) {
#if defined(__SSE2__)
    if (path == CodePath::Avx2) return RequantizeVectors<true>;
    if (path == CodePath::Sse2) return RequantizeVectors<false>;
#endif
    (void)path;
    return RequantizePlain;
}

void Requantize(const Kernels& kernels, const GranuleInfo& gi, int set, ChannelLines& lines) {
    kernels.requantize(RequantizeJob{gi, ClampedSet(set), Layer3Tables::Get(), lines.quantAbs,
                                     lines.quantSign, lines.quantNonzero, lines.xr});
}

void ReorderShort(const GranuleInfo& gi, int set, float* xr) {
    set = ClampedSet(set);
    const BlockSplit split = SplitOf(gi, set);
    if (!split.isShort) return;
    // The long part of a mixed block stays where it is; the short part is reordered through a
    // copy of itself.
    float coded[576];
    const uint32_t shortStart = split.longEnd;
    std::memcpy(coded + shortStart, xr + shortStart, (576 - shortStart) * sizeof(float));
    const uint16_t* bounds = ShortBoundaries(set);
    for (uint32_t b = split.firstShortBand; b < 13; ++b) {
        const uint32_t s = bounds[b];
        const uint32_t n = uint32_t(bounds[b + 1] - s);
        for (uint32_t w = 0; w < 3; ++w)
            for (uint32_t j = 0; j < n; ++j) xr[3 * (s + j) + w] = coded[3 * s + w * n + j];
    }
}

}  // namespace layer3
