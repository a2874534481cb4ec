// The vector forms of the synthesis filter's work, and the cosine transform they share with the
// scalar form. Each vector lane computes exactly the scalar operations of one value, in the
// scalar order and in single precision: the vectors run across independent slots (the
// transform) or independent outputs (the windowing), never across the terms of one sum.
#pragma once

#include <cstdint>

#include "platform/CodePath.h"

// The kernels keep of each vector V only what the windowing reads: V has 32 distinct values up
// to sign (V[16 + m] = -V[16 - m], V[48 + m] = V[48 - m]), and output 32 - j reads at every tap
// the value output j reads there, for j = 1..15. A stored vector is kRingVector floats: V[0..15]
// (the even taps of outputs 0..15), V[32..47] (their odd taps), V[48] (the odd taps of output
// 16; its even taps read V[16] = 0), and seven not read: 160 bytes, so that in a ring that
// starts on a 32-byte boundary no load of eight floats straddles a cache line. A channel's ring
// holds its last kRingVectors vectors twice, kRingVectors apart, so that the 16 taps of a slot
// never wrap; it holds more than the 16 a slot reads because the kernels write the vectors of
// up to eight slots before they window the first of them.
constexpr int kRingVector = 40;
constexpr int kRingVectors = 32;
constexpr int kRing = 2 * kRingVectors * kRingVector;

// 1 / (2 cos((2k + 1) pi / 2N)), k < N / 2, for the N-point cosine transforms N = 32, 16, 8, 4,
// 2 that the 32-point one is split into (SynthesisFilter.cpp).
struct DctFactors {
    float n32[16];
    float n16[8];
    float n8[4];
    float n4[2];
    float n2[1];
};

// The filter's coefficient tables, laid out for the kernels' loads.
struct SynthesisFastTables {
    DctFactors dct;
    // Tap r of outputs j = 0..15, and of the outputs 32 - j that read the same values (lane j;
    // lane 0 is 0), their sign folded in where they read -V[j] (the even taps).
    alignas(32) float windowNear[16][16];
    float windowFar[16][16];
    float windowMiddle[8];  // output 16's odd taps, r = 1, 3, .., 15
};

// Filters `count` consecutive time slots of one channel: x[32 t + k] is subband k of slot t. The
// ring (kRing floats, the layout above) has its newest vector at index *newest (0..
// kRingVectors - 1), which moves down one a slot. Slot t's 32 PCM samples go to
// out[channel + (32 t + n) * channels].
typedef void (*SynthesisKernel)(const float* x, float* ring, uint32_t* newest, uint32_t count,
                                const SynthesisFastTables& tables, int16_t* out,
                                uint32_t channel, uint32_t channels);

// The same for two channels at once, writing interleaved stereo: slot t's 64 samples at
// out + 64 t. newest[0] and newest[1] are the two rings' own.
typedef void (*StereoSynthesisKernel)(const float* left, const float* right, float* leftRing,
                                      float* rightRing, uint32_t* newest, uint32_t count,
                                      const SynthesisFastTables& tables, int16_t* out);

struct SynthesisKernels {
    SynthesisKernel one;
    StereoSynthesisKernel stereo;
};

template <int N>
[[gnu::always_inline]] inline const float* FactorsOf(const DctFactors& f) {
    if constexpr (N == 32) return f.n32;
    if constexpr (N == 16) return f.n16;
    if constexpr (N == 8) return f.n8;
    if constexpr (N == 4) return f.n4;
    return f.n2;
}

// The N-point cosine transform out[i] = sum over k of x[k] cos(i (2k + 1) pi / 2N), split in
// halves down to single points: the even outputs are the half transform of x[k] + x[N-1-k];
// the odd ones, out[2p + 1] = c[p] + c[p + 1] (c[N/2] = 0), where c is the half transform of
// (x[k] - x[N-1-k]) / (2 cos((2k + 1) pi / 2N)). T is float (the scalar form) or a vector of
// floats, one slot a lane: the same operations in the same order either way.
template <typename T, int N>
[[gnu::always_inline]] inline void CosineTransform(const T* x, T* out, const DctFactors& f) {
    if constexpr (N == 1) {
        out[0] = x[0];
    } else {
        constexpr int kHalf = N / 2;
        const float* factor = FactorsOf<N>(f);
        T sum[kHalf], difference[kHalf], even[kHalf], odd[kHalf];
#pragma GCC unroll 16
        for (int k = 0; k < kHalf; ++k) {
            sum[k] = x[k] + x[N - 1 - k];
            difference[k] = (x[k] - x[N - 1 - k]) * factor[k];
        }
        CosineTransform<T, kHalf>(sum, even, f);
        CosineTransform<T, kHalf>(difference, odd, f);
#pragma GCC unroll 16
        for (int p = 0; p < kHalf; ++p) out[2 * p] = even[p];
#pragma GCC unroll 16
        for (int p = 0; p + 1 < kHalf; ++p) out[2 * p + 1] = odd[p] + odd[p + 1];
        out[N - 1] = odd[kHalf - 1];
    }
}

// The kernels of a code path; both null for the plain path, which the filter runs itself. The
// AVX2 kernels only where the processor has AVX2 (ActiveCodePath() is never Avx2 elsewhere).
SynthesisKernels SynthesisKernelsFor(CodePath path);
