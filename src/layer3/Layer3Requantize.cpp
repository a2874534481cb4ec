// Layer III requantization and short-block reordering (ISO/IEC 11172-3 2.4.3.4.7, 2.4.3.4.8;
// ISO/IEC 13818-3 2.4.3.4). Mixed blocks are split where their long part ends (BlockSplit.h):
// the long part uses the long scalefactors and pretab, the short part (short bands 3 to 12) the
// short scalefactors and the subblock gains; only the short part is reordered.
//
// Every form computes the same per-line expression in single precision: the band's factor
// (worked out in double, rounded to float once) times the line's signed power, sign |q|^(4/3),
// which the Huffman stage wrote. The fast forms do it four lines (SSE2) or eight (AVX2) at a
// time (GCC's vector extension, one body for both) and only up to the last line the Huffman
// data reached, each line's factor spread from its band (or band and window) beforehand. A zero
// line's power is +0 and every factor is positive, so its product is +0 as it stands.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "layer3/BandTables.h"
#include "layer3/BlockSplit.h"
#include "layer3/Layer3Stages.h"
#include "layer3/Layer3Tables.h"

#include "platform/Vectors.h"

namespace layer3 {

// One granule and channel: the Huffman stage's lines (signed powers) scaled into `out`
// (ISO/IEC 11172-3 2.4.3.4.7: xr = sign |is|^(4/3) 2^(exponent / 4)).
struct RequantizeJob {
    const GranuleInfo& gi;
    int set;  // the band-table set, clamped
    const Layer3Tables& tables;
    const float* power;
    uint32_t codedLines;  // every line from here on is +0
    float* out;
    float* peak;  // the largest magnitude written
};

}  // namespace layer3

namespace {

// ISO/IEC 11172-3 Table 3-B.6, long scalefactor bands 0..21.
constexpr uint32_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// Exponent index into the 64-entry half-step table; damaged side information (5-bit MPEG-2
// scalefactors with scalefac_scale and pretab reach 68) is held at the table's last entry.
inline uint32_t HalfStepIndex(uint32_t exponent) { return std::min<uint32_t>(exponent, 63); }

// The inputs of the fast forms for one granule and channel: the Huffman stage's output and the
// scale factor of every line.
struct QuantLines {
    const float* power;
    const float* factor;
};

#if defined(__SSE2__)
// factor[i] = value for the lines [begin, end) of a band or a band's window, whole vectors at a
// time: the last one may write up to kLanes - 1 lines past `end`, which the bands after it write
// again (the bands are filled in ascending order) or no line reads. No narrow stores: the
// vector loads that read the factors would wait for them to leave the store buffer.
template <typename F>
[[gnu::always_inline]] inline void FillFactor(float* factor, uint32_t begin, uint32_t end,
                                              float value) {
    const F spread = F{} + value;
    for (uint32_t at = begin; at < end; at += kLanes<F>) StoreVector(factor + at, spread);
}

// Lines [0, end), end a multiple of the vector width, a vector at a time. Returns the largest
// magnitude stored (the lanes' largest kept as integers: the larger of two non-negative floats
// has the larger bits).
template <typename F>
[[gnu::always_inline]] inline float ScaleLines(const QuantLines& in, uint32_t end, float* out) {
    constexpr uint32_t kChunk = kLanes<F>;
    using I = typename std::conditional<kChunk == 4, Ints4, Ints8>::type;
    I magnitudes = {};
    for (uint32_t i = 0; i < end; i += kChunk) {
        F power, factor;
        LoadVector(power, in.power + i);
        LoadVector(factor, in.factor + i);
        const I value = I(factor * power);
        StoreVector(out + i, value);
        const I magnitude = value & 0x7FFFFFFF;
        magnitudes = magnitudes > magnitude ? magnitudes : magnitude;
    }
    int32_t largest = 0;
    for (uint32_t lane = 0; lane < kChunk; ++lane) largest = std::max(largest, magnitudes[lane]);
    float peak;
    std::memcpy(&peak, &largest, sizeof peak);
    return peak;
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
    // Rounded to float once: the factor every form multiplies by.
    float Short(uint32_t b, uint32_t w) const {
        return float(gain * tables.subblockTable[gi.subblock_gain[w] & 7] *
                     tables.halfStepTable[HalfStepIndex(
                         std::min<uint32_t>(gi.scalefac_s[b][w], 63) * m)]);
    }
    float Long(uint32_t b) const { return float(band[b]); }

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
    const float* power = job.power;
    float* out = job.out;
    float peak = 0.0f;

    // Long part: lines below split.longEnd (all 576 lines for long blocks, none for short).
    for (uint32_t i = 0; i < split.longEnd; ++i) {
        out[i] = factors.Long(tables.lineToLongBand[job.set][i]) * power[i];
        peak = std::max(peak, std::fabs(out[i]));
    }
    *job.peak = peak;
    if (!split.isShort) return;

    // Short part, in bitstream order: band, window, line.
    const uint16_t* bounds = ShortBoundaries(job.set);
    uint32_t i = split.longEnd;
    for (uint32_t b = split.firstShortBand; b < 13; ++b) {
        const uint32_t width = uint32_t(bounds[b + 1] - bounds[b]);
        for (uint32_t w = 0; w < 3; ++w) {
            const float factor = factors.Short(b, w);
            for (uint32_t j = 0; j < width; ++j, ++i) {
                out[i] = factor * power[i];
                peak = std::max(peak, std::fabs(out[i]));
            }
        }
    }
    *job.peak = peak;
}

#if defined(__SSE2__)
// The fast forms: every line's factor spread from its band (or band and window) first, then the
// lines a chunk at a time up to the chunk holding the last coded line; +0 after it (576 is a
// multiple of both chunks). One body for both vector widths: the AVX2 form is this inlined into
// a target("avx2") function.
template <typename F>
[[gnu::always_inline]] inline void RequantizeVectors(const RequantizeJob& job) {
    constexpr uint32_t kChunk = kLanes<F>;
    const Factors factors(job);
    const layer3::BlockSplit split = layer3::SplitOf(job.gi, job.set);
    const uint16_t* bounds = ShortBoundaries(job.set);
    const uint32_t end = (job.codedLines + kChunk - 1) & ~(kChunk - 1);
    // Each band's (or band and window's) factor over its lines below `end`, and the overrun of
    // the last one's stores. Aligned, so that the AVX2 loads do not straddle a cache line.
    alignas(32) float lineFactor[576 + kChunk];
    const uint32_t longEnd = std::min(split.longEnd, end);
    const uint16_t* longBounds = LongBoundaries(job.set);
    for (uint32_t b = 0; b < 22 && longBounds[b] < longEnd; ++b)
        FillFactor<F>(lineFactor, longBounds[b], std::min<uint32_t>(longBounds[b + 1], longEnd),
                      factors.Long(b));
    uint32_t i = split.longEnd;
    for (uint32_t b = split.firstShortBand; split.isShort && b < 13 && i < end; ++b) {
        const uint32_t width = uint32_t(bounds[b + 1] - bounds[b]);
        for (uint32_t w = 0; w < 3; ++w, i += width)
            FillFactor<F>(lineFactor, std::min(i, end), std::min(i + width, end),
                          factors.Short(b, w));
    }
    *job.peak = ScaleLines<F>(QuantLines{job.power, lineFactor}, end, job.out);
    std::memset(job.out + end, 0, (576 - end) * sizeof(float));
}

void RequantizeSse2(const RequantizeJob& job) { RequantizeVectors<Floats4>(job); }

[[gnu::target("avx2")]] void RequantizeAvx2(const RequantizeJob& job) {
    RequantizeVectors<Floats8>(job);
}
#endif

}  // namespace

namespace layer3 {

RequantizeKernel RequantizeKernelFor(CodePath path) {
#if defined(__SSE2__)
    if (path == CodePath::Avx2) return RequantizeAvx2;
    if (path == CodePath::Sse2) return RequantizeSse2;
#endif
    (void)path;
    return RequantizePlain;
}

float Requantize(const Kernels& kernels, const GranuleInfo& gi, int set, ChannelLines& lines) {
    float peak = 0.0f;
    kernels.requantize(RequantizeJob{gi, ClampedSet(set), Layer3Tables::Get(), lines.quantPower,
                                     lines.codedLines, lines.xr, &peak});
    return peak;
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
