#include "decoder/SynthesisFilter.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "decoder/OutputScale.h"
#include "decoder/SynthesisWindow.h"
#include "platform/CodePath.h"

namespace {

// The factors of the transform's halving steps (SynthesisKernel.h), from the cosines in double.
template <int N>
void FillFactors(float* factor) {
    constexpr double kPi = 3.14159265358979323846;
    for (int k = 0; k < N / 2; ++k)
        factor[k] = float(1.0 / (2.0 * std::cos(double(2 * k + 1) * kPi / double(2 * N))));
}

}  // namespace

int16_t SynthesisFilter::ToPcm(float sum) {
    if (sum >= 32767.0f) return 32767;
    if (sum <= -32768.0f) return -32768;
#if defined(__SSE__)
    // The SSE conversion rounds by the current mode, to nearest with ties to even: lrint inline.
    return int16_t(_mm_cvtss_si32(_mm_set_ss(sum)));
#else
    return int16_t(std::lrint(sum));  // the default rounding: to nearest, ties to even
#endif
}

SynthesisFilter::SynthesisFilter()
    : state_(reinterpret_cast<KernelState*>((reinterpret_cast<uintptr_t>(kernelStorage_) + 63) &
                                            ~uintptr_t(63))) {
    DctFactors& dct = state_->tables.dct;  // the scalar path's too
    FillFactors<32>(dct.n32);
    FillFactors<16>(dct.n16);
    FillFactors<8>(dct.n8);
    FillFactors<4>(dct.n4);
    FillFactors<2>(dct.n2);
    SetGain(1.0);
    kernels_ = SynthesisKernelsFor(ActiveCodePath());
    Reset();
}

void SynthesisFilter::SetGain(double factor) {
    // The window scaled once: every windowed sum is the unscaled one times the factor, and the
    // sums are still rounded once, to PCM. A factor of 1 gives the unscaled window bit for bit.
    for (int r = 0; r < 16; ++r)
        for (int j = 0; j < 32; ++j)
            windowByTap_[r][j] =
                float(double(float(kSynthesisWindowD[j + 32 * r])) * kOutputScale * factor);
    for (int r = 0; r < 16; ++r) {
        // Output 32 - j reads V[32 - j] = -V[j] on the even taps, V[64 - j] = V[32 + j] on the
        // odd ones.
        const float sign = (r & 1) != 0 ? 1.0f : -1.0f;
        for (int j = 0; j < 16; ++j) {
            state_->tables.windowNear[r][j] = windowByTap_[r][j];
            state_->tables.windowFar[r][j] = j == 0 ? 0.0f : sign * windowByTap_[r][32 - j];
        }
        if ((r & 1) != 0) state_->tables.windowMiddle[r / 2] = windowByTap_[r][16];
    }
}

int32_t SynthesisFilter::Reset() {
    std::memset(history_, 0, sizeof history_);
    std::memset(state_->rings, 0, sizeof state_->rings);
    offset_[0] = offset_[1] = 64;
    newest_[0] = newest_[1] = 0;
    return 0;
}

int32_t SynthesisFilter::Synthesize(const float* x, int16_t* out, uint32_t channel,
                                    uint32_t channels) {
    const int32_t o = (offset_[channel] - 64) & 1023;
    offset_[channel] = o;
    if (kernels_.one != nullptr)
        kernels_.one(x, state_->rings[channel], &newest_[channel], 1, state_->tables, out,
                     channel, channels);
    else
        SynthesizePlain(x, o, out, channel, channels);
    return 0;
}

void SynthesisFilter::SynthesizeSlot(const float* left, const float* right, uint32_t channels,
                                     int16_t* out) {
    SynthesizeSlots(left, right, 1, channels, out);
}

void SynthesisFilter::SynthesizeSlots(const float* left, const float* right, uint32_t count,
                                      uint32_t channels, int16_t* out) {
    if (count == 0) return;
    if (kernels_.one == nullptr) {
        for (uint32_t t = 0; t < count; ++t) {
            Synthesize(left + 32 * t, out + 32 * channels * t, 0, channels);
            if (channels == 2) Synthesize(right + 32 * t, out + 64 * t, 1, 2);
        }
        return;
    }
    // The plain path's ring offsets are kept too (Offset reports them).
    for (uint32_t ch = 0; ch < channels; ++ch)
        offset_[ch] = int32_t((uint32_t(offset_[ch]) - 64 * count) & 1023);
    if (channels != 2) {
        kernels_.one(left, state_->rings[0], &newest_[0], count, state_->tables, out, 0, 1);
        return;
    }
    kernels_.stereo(left, right, state_->rings[0], state_->rings[1], newest_, count,
                    state_->tables, out);
}

void SynthesisFilter::SynthesizePlain(const float* x, int32_t o, int16_t* out, uint32_t channel,
                                      uint32_t channels) {
    float* ring = history_[channel];
    float* v = ring + o;

    // Y[i] = sum over k of x[k] cos(i (2k+1) pi/64).
    float y[32];
    CosineTransform<float, 32>(x, y, state_->tables.dct);

    // V[i] = sum over k of cos((16 + i)(2k+1) pi/64) x[k], from the symmetries of Y.
    for (int i = 0; i < 16; ++i) v[i] = y[i + 16];
    v[16] = 0.0f;
    for (int i = 17; i < 48; ++i) v[i] = -y[48 - i];
    for (int i = 48; i < 64; ++i) v[i] = -y[i - 48];

    // Tap r reads the vector written r calls earlier, at index j (r even) or j + 32 (r odd):
    // the standard's U built from V, windowed by D. Each tap's 32 values are contiguous in the
    // ring (its start is a multiple of 32 below 1024), so the wrap is taken once per tap.
    // The 32 sums advance together, tap by tap; each is still summed in increasing r.
    float sum[32] = {};
    for (int r = 0; r < 16; ++r) {
        const float* values = ring + ((o + 64 * r + 32 * (r & 1)) & 1023);
        const float* w = windowByTap_[r];
        for (int j = 0; j < 32; ++j) sum[j] += values[j] * w[j];
    }
    for (int j = 0; j < 32; ++j) out[channel + uint32_t(j) * channels] = ToPcm(sum[j]);
}
