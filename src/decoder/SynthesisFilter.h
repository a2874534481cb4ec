// The 32-band polyphase synthesis filterbank of ISO/IEC 11172-3 2.4.3 (Figure A.2 "synthesis
// subband filter flow chart"), shared by the three layers. The 64 x 32 matrixing is computed by a
// fast 32-point cosine transform (SynthesisKernel.h), on the vector paths for several slots at
// once.
#pragma once

#include <cstdint>

#include "decoder/SynthesisKernel.h"

class SynthesisFilter {
public:
    // Uses the implementation ActiveCodePath() names when it is made: the scalar one below or a
    // vector kernel; both write the same PCM.
    SynthesisFilter();
    SynthesisFilter(const SynthesisFilter&) = delete;
    SynthesisFilter& operator=(const SynthesisFilter&) = delete;
    virtual ~SynthesisFilter() = default;

    // Filters the 32 subband samples of one time slot of one channel (full scale +-1.0) and
    // writes 32 PCM samples to out[channel + n * channels], n = 0..31. Returns 0. In a block of
    // two channels channel 0 is written first: the vector paths write its samples as whole
    // words, and channel 1 then fills in its half.
    virtual int32_t Synthesize(const float* subbands, int16_t* out, uint32_t channel,
                               uint32_t channels);
    // One time slot of a block of 1 or 2 channels: left alone, or left and right interleaved,
    // as Synthesize on left (channel 0) then on right (channel 1); the vector paths filter the
    // two side by side.
    void SynthesizeSlot(const float* left, const float* right, uint32_t channels, int16_t* out);
    // `count` consecutive slots (left[32 t + k], right[32 t + k]) as SynthesizeSlot slot by
    // slot, writing 32 * channels samples a slot: the vector paths transform up to eight slots
    // at once, so the more slots a call has, the faster.
    void SynthesizeSlots(const float* left, const float* right, uint32_t count,
                         uint32_t channels, int16_t* out);
    // Scales every output sample by `factor` before it is rounded to PCM (1 when made). The
    // history is kept: a change takes effect from the next slot on.
    void SetGain(double factor);
    // Clears the history of both channels. Returns 0.
    virtual int32_t Reset();

    // A windowed sum to PCM: rounded to nearest with ties to even, clipped to 16 bits.
    static int16_t ToPcm(float sum);

    // The ring index where a channel's newest vector begins.
    int32_t Offset(uint32_t channel) const { return offset_[channel]; }

private:
    void SynthesizePlain(const float* x, int32_t o, int16_t* out, uint32_t channel,
                         uint32_t channels);

    SynthesisKernels kernels_ = {nullptr, nullptr};  // null: the scalar path
    float history_[2][1024];  // per channel the last 16 vectors V of 64 values, a ring
    // The kernels' state lives in kernelStorage_, at its first 64-byte boundary (so that no
    // vector load of the rings or the tables straddles a cache line, wherever the decoder that
    // holds the filter was allocated): the tables, then per channel the ring of the vectors
    // (SynthesisKernel.h).
    struct KernelState {
        SynthesisFastTables tables;
        alignas(64) float rings[2][kRing];
    };
    unsigned char kernelStorage_[sizeof(KernelState) + 64];
    KernelState* state_;
    int32_t offset_[2];
    uint32_t newest_[2];  // the kernels' ring index of each channel's newest vector
    // windowByTap_[r][j] = scale * D[j + 32 r]: tap r of all 32 outputs side by side, so that
    // the 32 windowed sums advance together.
    float windowByTap_[16][32];
};
