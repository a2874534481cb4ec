// The vector forms of the synthesis filter's per-slot work (SynthesisKernel.h), written once in
// GCC's vector extension over the width of the float vectors: four floats on the SSE2 path,
// eight on the AVX2 path, whose entry points are compiled for AVX2 around the same always-inline
// body. Where the extension has no operator, or GCC compiles it poorly or unsoundly (min and
// max with the SSE semantics, the rounding conversion to integers, the saturating packs,
// interleaving shuffles), the body uses the SSE2 instructions on four floats, which every path
// has.
//
// Values pass from stage to stage in registers, and every vector stored is loaded again at the
// width it was stored with: a wide load of what narrow stores just wrote would stall on the
// store buffer.
#include <emmintrin.h>

#include "decoder/SynthesisKernel.h"
#include "platform/CodePath.h"
#include "platform/Vectors.h"

namespace {

// Floats a vector holds.
template <typename F>
constexpr int kLanes = int(sizeof(F) / sizeof(float));

// A vector of F's width from the four-float vectors parts[0..kLanes / 4 - 1], in order. Through
// a reference, as LoadVector: a vector of eight floats never crosses a function boundary.
template <typename F>
[[gnu::always_inline]] inline void Join(const Floats4* parts, F& v) {
    if constexpr (kLanes<F> == 4)
        v = parts[0];
    else
        v = __builtin_shufflevector(parts[0], parts[1], 0, 1, 2, 3, 4, 5, 6, 7);
}

// The four-float vectors of v, in order.
template <typename F>
[[gnu::always_inline]] inline void Split(F v, Floats4* parts) {
    if constexpr (kLanes<F> == 4) {
        parts[0] = v;
    } else {
        parts[0] = __builtin_shufflevector(v, v, 0, 1, 2, 3);
        parts[1] = __builtin_shufflevector(v, v, 4, 5, 6, 7);
    }
}

// Each of four floats spread over a vector of its own.
template <typename F>
[[gnu::always_inline]] inline void Splat4(Floats4 f, F* terms) {
    if constexpr (kLanes<F> == 4) {
        terms[0] = __builtin_shufflevector(f, f, 0, 0, 0, 0);
        terms[1] = __builtin_shufflevector(f, f, 1, 1, 1, 1);
        terms[2] = __builtin_shufflevector(f, f, 2, 2, 2, 2);
        terms[3] = __builtin_shufflevector(f, f, 3, 3, 3, 3);
    } else {
        terms[0] = __builtin_shufflevector(f, f, 0, 0, 0, 0, 0, 0, 0, 0);
        terms[1] = __builtin_shufflevector(f, f, 1, 1, 1, 1, 1, 1, 1, 1);
        terms[2] = __builtin_shufflevector(f, f, 2, 2, 2, 2, 2, 2, 2, 2);
        terms[3] = __builtin_shufflevector(f, f, 3, 3, 3, 3, 3, 3, 3, 3);
    }
}

// Sixteen floats, given as four-float vectors, stored at two places at F's width.
template <typename F>
[[gnu::always_inline]] inline void StoreTwice(const Floats4* parts, float* p, float* q) {
#pragma GCC unroll 4
    for (int i = 0; i < 16 / kLanes<F>; ++i) {
        F v;
        Join(parts + i * (kLanes<F> / 4), v);
        StoreVector(p + i * kLanes<F>, v);
        StoreVector(q + i * kLanes<F>, v);
    }
}

// The float at p over a vector of eight: one load (only ever inlined into the AVX2 kernels,
// where GCC would rather rebuild the value from registers in two shuffles).
[[gnu::always_inline]] inline void Broadcast(const float* p, Floats8& v) {
    asm("vbroadcastss %1, %0" : "=x"(v) : "m"(*p));
}

[[gnu::always_inline]] inline Floats4 Reverse(Floats4 v) {
    return __builtin_shufflevector(v, v, 3, 2, 1, 0);
}

// out[k] = x[k] + x[n - 1 - k] and x[k] - x[n - 1 - k], k = 0..n/2 - 1, for n = 4 * kVectors:
// the first half of the vectors against the second half reversed.
template <int kVectors>
[[gnu::always_inline]] inline void Butterfly(const Floats4* x, Floats4* sum,
                                             Floats4* difference) {
#pragma GCC unroll 8
    for (int k = 0; k < kVectors / 2; ++k) {
        const Floats4 high = Reverse(x[kVectors - 1 - k]);
        sum[k] = x[k] + high;
        difference[k] = x[k] - high;
    }
}

// out[p] = sum over k of in[k] * byTerm[k][p], p = 0..N-1: each summed from 0 in increasing k,
// N / 4 vectors of four floats. The four-float path spreads each term over a vector with a
// shuffle in registers; the eight-float one broadcasts it from memory, where the shuffle takes
// two instructions and the broadcast one load.
template <typename F, int N>
[[gnu::always_inline]] inline void DotProducts(const Floats4* in, const float (*byTerm)[N],
                                               Floats4* out) {
    constexpr int kVectors = N / kLanes<F>;
    F acc[kVectors];
#pragma GCC unroll 4
    for (int p = 0; p < kVectors; ++p) acc[p] = F{};
    alignas(16) float spilled[N];
    if constexpr (kLanes<F> == 8) {
#pragma GCC unroll 4
        for (int q = 0; q < N / 4; ++q) StoreVector(spilled + 4 * q, in[q]);
    }
#pragma GCC unroll 4
    for (int k0 = 0; k0 < N; k0 += 4) {
        F terms[4];
        if constexpr (kLanes<F> == 4) {
            Splat4(in[k0 / 4], terms);
        } else {
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) Broadcast(spilled + k0 + i, terms[i]);
        }
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
#pragma GCC unroll 4
            for (int p = 0; p < kVectors; ++p) {
                F coefficient;
                LoadVector(coefficient, byTerm[k0 + i] + p * kLanes<F>);
                acc[p] = acc[p] + terms[i] * coefficient;
            }
    }
#pragma GCC unroll 4
    for (int p = 0; p < kVectors; ++p) Split(acc[p], out + p * (kLanes<F> / 4));
}

// Four sums to 16-bit PCM as SynthesisFilter::ToPcm does: clipped to the 16-bit range, rounded
// by the current mode (to nearest, ties to even); the conversion's low 16 bits are kept, as the
// scalar narrowing keeps them.
[[gnu::always_inline]] inline __m128i PcmOf(Floats4 sums) {
    const __m128 clipped =
        _mm_min_ps(_mm_set1_ps(32767.0f), _mm_max_ps(_mm_set1_ps(-32768.0f), sums));
    return _mm_cvtps_epi32(clipped);
}

// The new vector V of a channel from the transform's three parts, stored into the ring at v and
// at its mirror kRing / 2 on, in the layout of SynthesisKernel.h. V[0..15] = Y[16..31];
// V[32 + m] = -Y[16 - m], m = 0..15; V[16] = 0; V[48] = -Y[0]; with Y[4p] = even[p],
// Y[4p + 2] = evenOdd[p], Y[2p + 1] = odd[p].
template <typename F>
[[gnu::always_inline]] inline void StoreV(const Floats4* even, const Floats4* evenOdd,
                                          const Floats4* odd, float* v) {
    // Y interleaved in registers.
    Floats4 y[8];
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        const Floats4 evenLow = _mm_unpacklo_ps(even[h], evenOdd[h]);   // Y[8h + 0, 2, 4, 6]
        const Floats4 evenHigh = _mm_unpackhi_ps(even[h], evenOdd[h]);  // Y[8h + 8, .., 14]
        y[4 * h + 0] = _mm_unpacklo_ps(evenLow, odd[2 * h]);
        y[4 * h + 1] = _mm_unpackhi_ps(evenLow, odd[2 * h]);
        y[4 * h + 2] = _mm_unpacklo_ps(evenHigh, odd[2 * h + 1]);
        y[4 * h + 3] = _mm_unpackhi_ps(evenHigh, odd[2 * h + 1]);
    }
    float* mirror = v + kRing / 2;
    StoreTwice<F>(y + 4, v, mirror);
    // -(Y[16 - 4q], Y[15 - 4q], Y[14 - 4q], Y[13 - 4q]) = V[32 + 4q..35 + 4q]
    Floats4 low[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        const Floats4 merged = _mm_move_ss(y[3 - q], y[4 - q]);
        low[q] = -Floats4(_mm_shuffle_ps(merged, merged, _MM_SHUFFLE(1, 2, 3, 0)));
    }
    StoreTwice<F>(low, v + 16, mirror + 16);
    // V[48] = -Y[0] (the lanes after it are not read).
    const Floats4 middle = -y[0];
    StoreVector(v + 32, middle);
    StoreVector(mirror + 32, middle);
}

// Four far sums in output order: (a[0], b[3], b[2], b[1]), where a holds lanes 4q..4q + 3
// (outputs 32 - 4q down to 29 - 4q; lane 0 is output 16's place) and b the four lanes before
// them, counted modulo 16.
[[gnu::always_inline]] inline Floats4 FarInOrder(Floats4 a, Floats4 b) {
    const __m128 t = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 3, 0, 0));
    return _mm_shuffle_ps(t, b, _MM_SHUFFLE(1, 2, 2, 0));
}

// Filters one time slot of C channels (1, or 2 side by side sharing every coefficient load):
// each channel's 32 subband samples into its ring at its offset o (a multiple of 64), then its
// 32 windowed sums to PCM. One channel writes out[channel + n * channels]; two write
// interleaved stereo.
template <typename F, int C>
[[gnu::always_inline]] inline void KernelOf(const float* const* input, float* const* ring,
                                            const int32_t* o, const SynthesisFastTables& t,
                                            int16_t* out, uint32_t channel, uint32_t channels) {
    // Y[i] = sum over k of x[k] cos(i (2k+1) pi/64), by even/odd splitting, as the scalar path.
    Floats4 b[C][4], c[C][2], d[C][2];
#pragma GCC unroll 2
    for (int ch = 0; ch < C; ++ch) {
        Floats4 x[8], a[4];
#pragma GCC unroll 8
        for (int q = 0; q < 8; ++q) LoadVector(x[q], input[ch] + 4 * q);
        Butterfly<8>(x, a, b[ch]);
        Butterfly<4>(a, c[ch], d[ch]);
    }
    const float* taps[C];  // tap r of channel ch: the vector at taps[ch] + kRingVector r
#pragma GCC unroll 2
    for (int ch = 0; ch < C; ++ch) {
        Floats4 even[2], evenOdd[2], odd[4];
        DotProducts<F, 8>(c[ch], t.cos8ByTerm, even);
        DotProducts<F, 8>(d[ch], t.odd8ByTerm, evenOdd);
        DotProducts<F, 16>(b[ch], t.odd16ByTerm, odd);
        taps[ch] = ring[ch] + (o[ch] >> 6) * kRingVector;
        StoreV<F>(even, evenOdd, odd, ring[ch] + (o[ch] >> 6) * kRingVector);
    }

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

// The entry points of one vector width. The AVX2 ones are compiled for AVX2 around the same
// inlined body.
template <typename F>
[[gnu::always_inline]] inline void OneChannel(const float* input, float* ring, int32_t o,
                                              const SynthesisFastTables& t, int16_t* out,
                                              uint32_t channel, uint32_t channels) {
    KernelOf<F, 1>(&input, &ring, &o, t, out, channel, channels);
}

template <typename F>
[[gnu::always_inline]] inline void TwoChannels(const float* left, const float* right,
                                               float* leftRing, float* rightRing,
                                               int32_t leftOffset, int32_t rightOffset,
                                               const SynthesisFastTables& t, int16_t* out) {
    const float* input[2] = {left, right};
    float* ring[2] = {leftRing, rightRing};
    const int32_t o[2] = {leftOffset, rightOffset};
    KernelOf<F, 2>(input, ring, o, t, out, 0, 2);
}

void OneChannelSse2(const float* input, float* ring, int32_t o, const SynthesisFastTables& t,
                    int16_t* out, uint32_t channel, uint32_t channels) {
    OneChannel<Floats4>(input, ring, o, t, out, channel, channels);
}

void TwoChannelsSse2(const float* left, const float* right, float* leftRing, float* rightRing,
                     int32_t leftOffset, int32_t rightOffset, const SynthesisFastTables& t,
                     int16_t* out) {
    TwoChannels<Floats4>(left, right, leftRing, rightRing, leftOffset, rightOffset, t, out);
}

[[gnu::target("avx2")]] void OneChannelAvx2(const float* input, float* ring, int32_t o,
                                            const SynthesisFastTables& t, int16_t* out,
                                            uint32_t channel, uint32_t channels) {
    OneChannel<Floats8>(input, ring, o, t, out, channel, channels);
}

[[gnu::target("avx2")]] void TwoChannelsAvx2(const float* left, const float* right,
                                             float* leftRing, float* rightRing,
                                             int32_t leftOffset, int32_t rightOffset,
                                             const SynthesisFastTables& t, int16_t* out) {
    TwoChannels<Floats8>(left, right, leftRing, rightRing, leftOffset, rightOffset, t, out);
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
