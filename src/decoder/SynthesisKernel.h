// The vector forms of the synthesis filter's per-slot work. Each vector lane computes exactly
// the scalar operations of one output, in the scalar order and in single precision: the vectors
// run across independent outputs, never across the terms of one sum.
#pragma once

#include <cstdint>

#include "platform/CodePath.h"

// The kernels keep of each vector V only what the windowing reads: V has 32 distinct values up
// to sign (V[16 + m] = -V[16 - m], V[48 + m] = V[48 - m]), and output 32 - j reads at every tap
// the value output j reads there, for j = 1..15. A stored vector is kRingVector floats: V[0..15]
// (the even taps of outputs 0..15), V[32..47] (their odd taps), V[48] (the odd taps of output
// 16; its even taps read V[16] = 0), and seven not read: 160 bytes, so that in a ring that
// starts on a 32-byte boundary no load of eight floats straddles a cache line. A channel's ring holds its last 16 vectors twice, 16 vectors apart, so that the 16 taps of a
// slot never wrap.
constexpr int kRingVector = 40;
constexpr int kRing = 32 * kRingVector;

// The filter's coefficient tables, laid out for the kernels' loads.
struct SynthesisFastTables {
    float cos8ByTerm[8][8];
    float odd8ByTerm[8][8];
    float odd16ByTerm[16][16];
    // Tap r of outputs j = 0..15, and of the outputs 32 - j that read the same values (lane j;
    // lane 0 is 0), their sign folded in where they read -V[j] (the even taps).
    float windowNear[16][16];
    float windowFar[16][16];
    float windowMiddle[8];  // output 16's odd taps, r = 1, 3, .., 15
};

// Filters one slot: x[32] subband samples into the ring (kRing floats, the layout above) as the
// vector that the scalar path writes at ring offset o (a multiple of 64; the vector stored at
// o / 64), and writes 32 PCM samples to out[channel + n * channels].
typedef void (*SynthesisKernel)(const float* x, float* ring, int32_t o,
                                const SynthesisFastTables& tables, int16_t* out,
                                uint32_t channel, uint32_t channels);

// Filters one slot of both channels at once (they share every coefficient load) and writes 64
// interleaved PCM samples: the same as the one-channel kernel on left, then on right.
typedef void (*StereoSynthesisKernel)(const float* left, const float* right, float* leftRing,
                                      float* rightRing, int32_t leftOffset, int32_t rightOffset,
                                      const SynthesisFastTables& tables, int16_t* out);

struct SynthesisKernels {
    SynthesisKernel one;
    StereoSynthesisKernel stereo;
};

// The kernels of a code path; both null for the plain path, which the filter runs itself. The
// AVX2 kernels only where the processor has AVX2 (ActiveCodePath() is never Avx2 elsewhere).
SynthesisKernels SynthesisKernelsFor(CodePath path);
