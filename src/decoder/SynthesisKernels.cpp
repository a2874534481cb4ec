// The vector forms of the synthesis filter's work (SynthesisKernel.h), written once in GCC's
// vector extension over the width of the float vectors: four floats on the SSE2 path, eight on
// the AVX2 path, whose entry points are compiled for AVX2 around the same always-inline body.
// The cosine transform runs across slots (a slot a lane, four or eight slots at once), the
// windowing across the outputs of one slot. Where the extension has no operator, or GCC
// compiles it poorly or unsoundly (min and max with the SSE semantics, the rounding conversion
// to integers, the saturating packs, interleaving shuffles), the body uses the SSE2
// instructions on four floats, which every path has.
//
// Every vector stored is loaded again at the width it was stored with: a wide load of what
// narrow stores just wrote would stall on the store buffer.
#include <emmintrin.h>

#include "decoder/SynthesisKernel.h"
#include "platform/CodePath.h"
#include "platform/Vectors.h"

namespace {

// Four sums to 16-bit PCM as SynthesisFilter::ToPcm does: clipped to the 16-bit range, rounded
// by the current mode (to nearest, ties to even); the conversion's low 16 bits are kept, as the
// scalar narrowing keeps them.
[[gnu::always_inline]] inline __m128i PcmOf(Floats4 sums) {
    const __m128 clipped =
        _mm_min_ps(_mm_set1_ps(32767.0f), _mm_max_ps(_mm_set1_ps(-32768.0f), sums));
    return _mm_cvtps_epi32(clipped);
}

// Four far sums in output order: (a[0], b[3], b[2], b[1]), where a holds lanes 4q..4q + 3
// (outputs 32 - 4q down to 29 - 4q; lane 0 is output 16's place) and b the four lanes before
// them, counted modulo 16.
[[gnu::always_inline]] inline Floats4 FarInOrder(Floats4 a, Floats4 b) {
    const __m128 t = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 3, 0, 0));
    return _mm_shuffle_ps(t, b, _MM_SHUFFLE(1, 2, 2, 0));
}

// Transposes a square block of kLanes<F> vectors in place: row i lane j becomes row j lane i.
// The shuffles are the ones SSE and AVX have as single instructions (unpack, shufps, and on
// eight floats the exchange of 128-bit halves).
template <typename F>
[[gnu::always_inline]] inline void Transpose(F* rows) {
    if constexpr (kLanes<F> == 4) {
        const F t0 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 1, 5);
        const F t1 = __builtin_shufflevector(rows[0], rows[1], 2, 6, 3, 7);
        const F t2 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 1, 5);
        const F t3 = __builtin_shufflevector(rows[2], rows[3], 2, 6, 3, 7);
        rows[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        rows[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        rows[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        rows[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    } else {
        F t[8], u[8];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            t[2 * i] = __builtin_shufflevector(rows[2 * i], rows[2 * i + 1], 0, 8, 1, 9, 4, 12,
                                               5, 13);
            t[2 * i + 1] = __builtin_shufflevector(rows[2 * i], rows[2 * i + 1], 2, 10, 3, 11,
                                                   6, 14, 7, 15);
        }
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            // u[4h + 0..3]: lanes 0..3 of rows 4h..4h + 3 for columns 0, 1, 2, 3 (low half)
            // and 4, 5, 6, 7 (high half).
            u[4 * h + 0] = __builtin_shufflevector(t[4 * h], t[4 * h + 2], 0, 1, 8, 9, 4, 5,
                                                   12, 13);
            u[4 * h + 1] = __builtin_shufflevector(t[4 * h], t[4 * h + 2], 2, 3, 10, 11, 6, 7,
                                                   14, 15);
            u[4 * h + 2] = __builtin_shufflevector(t[4 * h + 1], t[4 * h + 3], 0, 1, 8, 9, 4,
                                                   5, 12, 13);
            u[4 * h + 3] = __builtin_shufflevector(t[4 * h + 1], t[4 * h + 3], 2, 3, 10, 11, 6,
                                                   7, 14, 15);
        }
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            rows[i] = __builtin_shufflevector(u[i], u[4 + i], 0, 1, 2, 3, 8, 9, 10, 11);
            rows[4 + i] = __builtin_shufflevector(u[i], u[4 + i], 4, 5, 6, 7, 12, 13, 14, 15);
        }
    }
}

// Transforms n slots (n <= kLanes<F>) of one channel at once, a slot a lane, and stores each
// slot's vector V into the ring below the newest (SynthesisKernel.h): V[0..15] = Y[16..31];
// V[32 + m] = -Y[16 - m], m = 0..15; V[16] = 0; V[48] = -Y[0]. The lanes past n transform
// zeros and are not stored. Returns with *newest at the last slot's vector.
template <typename F>
[[gnu::always_inline]] inline void TransformSlots(const float* x, uint32_t n, float* ring,
                                                  uint32_t* newest,
                                                  const SynthesisFastTables& t) {
    constexpr int L = kLanes<F>;
    // The slots' subbands, a subband a vector: blocks of L subbands transposed.
    F columns[32];
    // Zeros the compiler cannot see through (read back from memory an empty asm may have
    // changed): GCC would fold them into the shuffles, as moves that zero a register's upper
    // half, which valgrind does not decode in their VEX form.
    alignas(32) float zeros[L] = {};
    asm("" : "+m"(zeros));
    F zero;
    LoadVector(zero, zeros);
#pragma GCC unroll 8
    for (int k0 = 0; k0 < 32; k0 += L) {
#pragma GCC unroll 8
        for (int s = 0; s < L; ++s) {
            if (uint32_t(s) < n)
                LoadVector(columns[k0 + s], x + 32 * s + k0);
            else
                columns[k0 + s] = zero;
        }
        Transpose(columns + k0);
    }
    F y[32];
    CosineTransform<F, 32>(columns, y, t.dct);
    // The stored values in ring order, a slot a lane, then transposed back a block at a time.
    F v[32];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        v[i] = y[16 + i];
        v[16 + i] = -y[16 - i];
    }
    uint32_t at[L];  // each slot's ring index
#pragma GCC unroll 8
    for (int s = 0; s < L; ++s) at[s] = (*newest - 1 - uint32_t(s)) & (kRingVectors - 1);
#pragma GCC unroll 8
    for (int k0 = 0; k0 < 32; k0 += L) {
        Transpose(v + k0);
#pragma GCC unroll 8
        for (int s = 0; s < L; ++s) {
            if (uint32_t(s) >= n) continue;
            float* vector = ring + at[s] * kRingVector;
            StoreVector(vector + k0, v[k0 + s]);
            StoreVector(vector + kRingVectors * kRingVector + k0, v[k0 + s]);
        }
    }
    alignas(32) float middle[L];
    StoreVector(middle, -y[0]);
#pragma GCC unroll 8
    for (int s = 0; s < L; ++s) {
        if (uint32_t(s) >= n) continue;
        ring[at[s] * kRingVector + 32] = middle[s];
        ring[(at[s] + kRingVectors) * kRingVector + 32] = middle[s];
    }
    *newest = at[n - 1];
}

// Windows one time slot of C channels (1, or 2 side by side sharing every coefficient load),
// whose 16 taps are the vectors at taps[ch] + kRingVector r, r = 0..15 (the slot's own first),
// and writes its 32 PCM samples a channel: one channel to out[channel + n * channels], two
// interleaved.
template <typename F, int C>
[[gnu::always_inline]] inline void WindowSlot(const float* const* taps,
                                              const SynthesisFastTables& t, int16_t* out,
                                              uint32_t channel, uint32_t channels) {
    // The 32 windowed sums, each over the 16 taps in increasing order; tap r reads V[j] (r even)
    // or V[j + 32] (r odd) of the vector written r calls earlier (see
    // SynthesisFilter::Synthesize). Lane j of a vector sums output j (near) and, from the same
    // loaded values, output 32 - j (far; lane 0 is summed but not used). Vectors summed side by
    // side overlap their latencies: as many as the registers hold beside the operands (16 vector
    // registers on x86-64, 8 on i686).
#if defined(__x86_64__)
    constexpr int kAccumulators = 8;
#else
    constexpr int kAccumulators = 4;
#endif
    constexpr int kGroup = kAccumulators / (2 * C) < 16 / kLanes<F> ? kAccumulators / (2 * C)
                                                                     : 16 / kLanes<F>;
    constexpr int kGroupLanes = kGroup * kLanes<F>;
    alignas(32) float sums[C][2][16];
#pragma GCC unroll 1
    for (int j0 = 0; j0 < 16; j0 += kGroupLanes) {
        F near[C][kGroup], far[C][kGroup];
#pragma GCC unroll 2
        for (int ch = 0; ch < C; ++ch)
#pragma GCC unroll 4
            for (int g = 0; g < kGroup; ++g) near[ch][g] = far[ch][g] = F{};
#pragma GCC unroll 16
        for (int r = 0; r < 16; ++r)
#pragma GCC unroll 4
            for (int g = 0; g < kGroup; ++g) {
                const int j = j0 + g * kLanes<F>;
                F nearWindow, farWindow;
                LoadVector(nearWindow, t.windowNear[r] + j);
                LoadVector(farWindow, t.windowFar[r] + j);
#pragma GCC unroll 2
                for (int ch = 0; ch < C; ++ch) {
                    F values;
                    LoadVector(values, taps[ch] + kRingVector * r + 16 * (r & 1) + j);
                    near[ch][g] = near[ch][g] + values * nearWindow;
                    far[ch][g] = far[ch][g] + values * farWindow;
                }
            }
#pragma GCC unroll 2
        for (int ch = 0; ch < C; ++ch)
#pragma GCC unroll 4
            for (int g = 0; g < kGroup; ++g) {
                StoreVector(sums[ch][0] + j0 + g * kLanes<F>, near[ch][g]);
                StoreVector(sums[ch][1] + j0 + g * kLanes<F>, far[ch][g]);
            }
    }
    // Output 16 reads V[16] = 0 on the even taps and V[48] on the odd ones. The zero products
    // leave its sum as it is (a sum from +0 never becomes -0), so it is summed over the odd
    // taps alone.
    float middle[C];
#pragma GCC unroll 2
    for (int ch = 0; ch < C; ++ch) {
        float sum = 0.0f;
#pragma GCC unroll 8
        for (int r = 1; r < 16; r += 2)
            sum += taps[ch][kRingVector * r + 32] * t.windowMiddle[r / 2];
        middle[ch] = sum;
    }

    // The PCM of outputs 4q..4q + 3, q = 0..7. The sums were stored as vectors of F's width and
    // are read back in halves (a narrow load of a wide store forwards).
    __m128i pcm[C][8];
#pragma GCC unroll 2
    for (int ch = 0; ch < C; ++ch) {
        Floats4 far[4];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            Floats4 near;
            LoadVector(near, sums[ch][0] + 4 * q);
            LoadVector(far[q], sums[ch][1] + 4 * q);
            pcm[ch][q] = PcmOf(near);
        }
        far[0][0] = middle[ch];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q)
            pcm[ch][4 + q] = PcmOf(FarInOrder(far[(4 - q) & 3], far[3 - q]));
    }
#pragma GCC unroll 8
    for (int q = 0; q < 8; ++q) {
        const int j = 4 * q;
        if (C == 2) {
            // In range after the clip, so the saturating packs keep each value as it is.
            StoreVector(out + 2 * j,
                        _mm_unpacklo_epi16(_mm_packs_epi32(pcm[0][q], pcm[0][q]),
                                           _mm_packs_epi32(pcm[C - 1][q], pcm[C - 1][q])));
            continue;
        }
        if (channels == 1) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j),
                             _mm_packs_epi32(pcm[0][q], pcm[0][q]));
            continue;
        }
        // Two channels, one at a time: each 32-bit word of the block holds a left and a right
        // sample. The left channel comes first and writes whole words, the right one's half
        // zero; the right channel then replaces its half and keeps the left one's.
        const Ints4 samples = Ints4(pcm[0][q]);
        if (channel == 0) {
            StoreVector(out + 2 * j, samples & 0xFFFF);
        } else {
            Ints4 words;
            LoadVector(words, out + 2 * j);
            StoreVector(out + 2 * j, (words & 0xFFFF) | (samples << 16));
        }
    }
}

// Filters `count` slots of C channels: a chunk of up to kLanes<F> slots is transformed a
// channel at a time, then windowed slot by slot.
template <typename F, int C>
[[gnu::always_inline]] inline void SlotsOf(const float* const* input, float* const* ring,
                                           uint32_t* newest, uint32_t count,
                                           const SynthesisFastTables& t, int16_t* out,
                                           uint32_t channel, uint32_t channels) {
    constexpr uint32_t L = kLanes<F>;
    for (uint32_t t0 = 0; t0 < count; t0 += L) {
        const uint32_t n = count - t0 < L ? count - t0 : L;
        uint32_t first[C];  // each channel's ring index of the chunk's first slot
#pragma GCC unroll 2
        for (int ch = 0; ch < C; ++ch) {
            first[ch] = (newest[ch] - 1) & (kRingVectors - 1);
            // A short last chunk on eight lanes is transformed on four (a granule of 18 slots
            // is 8 + 8 + 2).
            if (L > 4 && n <= 4)
                TransformSlots<Floats4>(input[ch] + 32 * t0, n, ring[ch], &newest[ch], t);
            else
                TransformSlots<F>(input[ch] + 32 * t0, n, ring[ch], &newest[ch], t);
        }
        for (uint32_t s = 0; s < n; ++s) {
            const float* taps[C];
#pragma GCC unroll 2
            for (int ch = 0; ch < C; ++ch)
                taps[ch] = ring[ch] + ((first[ch] - s) & (kRingVectors - 1)) * kRingVector;
            WindowSlot<F, C>(taps, t, out + 32 * channels * (t0 + s), channel, channels);
        }
    }
}

template <typename F>
[[gnu::always_inline]] inline void OneChannel(const float* x, float* ring, uint32_t* newest,
                                              uint32_t count, const SynthesisFastTables& t,
                                              int16_t* out, uint32_t channel,
                                              uint32_t channels) {
    SlotsOf<F, 1>(&x, &ring, newest, count, t, out, channel, channels);
}

template <typename F>
[[gnu::always_inline]] inline void TwoChannels(const float* left, const float* right,
                                               float* leftRing, float* rightRing,
                                               uint32_t* newest, uint32_t count,
                                               const SynthesisFastTables& t, int16_t* out) {
    const float* input[2] = {left, right};
    float* ring[2] = {leftRing, rightRing};
    SlotsOf<F, 2>(input, ring, newest, count, t, out, 0, 2);
}

void OneChannelSse2(const float* x, float* ring, uint32_t* newest, uint32_t count,
                    const SynthesisFastTables& t, int16_t* out, uint32_t channel,
                    uint32_t channels) {
    OneChannel<Floats4>(x, ring, newest, count, t, out, channel, channels);
}

void TwoChannelsSse2(const float* left, const float* right, float* leftRing, float* rightRing,
                     uint32_t* newest, uint32_t count, const SynthesisFastTables& t,
                     int16_t* out) {
    TwoChannels<Floats4>(left, right, leftRing, rightRing, newest, count, t, out);
}

[[gnu::target("avx2")]] void OneChannelAvx2(const float* x, float* ring, uint32_t* newest,
                                            uint32_t count, const SynthesisFastTables& t,
                                            int16_t* out, uint32_t channel,
                                            uint32_t channels) {
    OneChannel<Floats8>(x, ring, newest, count, t, out, channel, channels);
}

[[gnu::target("avx2")]] void TwoChannelsAvx2(const float* left, const float* right,
                                             float* leftRing, float* rightRing,
                                             uint32_t* newest, uint32_t count,
                                             const SynthesisFastTables& t, int16_t* out) {
    TwoChannels<Floats8>(left, right, leftRing, rightRing, newest, count, t, out);
}

}  // namespace

SynthesisKernels SynthesisKernelsFor(CodePath path) {
    switch (path) {
        case CodePath::Avx2: return {OneChannelAvx2, TwoChannelsAvx2};
        case CodePath::Sse2: return {OneChannelSse2, TwoChannelsSse2};
        case CodePath::Plain: break;
    }
    return {nullptr, nullptr};
}
