// The vector forms of the synthesis filter's per-slot work. Each vector lane computes exactly
// the scalar operations of one output, in the scalar order and precision: the vectors run
// across independent outputs, never across the terms of one sum.
#pragma once

#include <cstdint>

// The filter's coefficient tables widened to double once, so that the products read them as
// they are (the same values the scalar path converts term by term).
struct SynthesisFastTables {
    double cos8ByTerm[8][8];
    double odd8ByTerm[8][8];
    double odd16ByTerm[16][16];
    double windowByTap[16][32];
};

// Filters one slot: x[32] subband samples into the ring (a channel's 1024 values of V, widened to
// double, held twice: 2048 doubles) at offset o (the new vector's start, a multiple of 64), and
// writes 32 PCM samples to out[channel + n * channels].
typedef void (*SynthesisKernel)(const float* x, double* ring, int32_t o,
                                const SynthesisFastTables& tables, int16_t* out,
                                uint32_t channel, uint32_t channels);

// Filters one slot of both channels at once (they share every coefficient load) and writes 64
// interleaved PCM samples: the same as the one-channel kernel on left, then on right.
typedef void (*StereoSynthesisKernel)(const float* left, const float* right, double* leftRing,
                                      double* rightRing, int32_t leftOffset, int32_t rightOffset,
                                      const SynthesisFastTables& tables, int16_t* out);

struct SynthesisKernels {
    SynthesisKernel one;
    StereoSynthesisKernel stereo;
};

SynthesisKernels SynthesisKernelsSse2();
SynthesisKernels SynthesisKernelsAvx2();  // only to be called where the processor has AVX2
