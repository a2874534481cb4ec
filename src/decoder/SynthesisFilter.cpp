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

constexpr double kPiOver16 = 0.19634954084936207;
constexpr double kPiOver32 = 0.09817477042468103;
constexpr double kPiOver64 = 0.04908738521234052;

// odd = bidiag x (cos x diag): the odd-indexed outputs of an N-point cosine transform. The
// product with the diagonal is summed at double precision; the product with the bidiagonal
// keeps a single-precision running sum.
template <int N>
void BuildOddMatrix(const float (&cosine)[N][N], const float (&diag)[N][N],
                    const float (&bidiag)[N][N], float (&odd)[N][N]) {
    float t[N][N];
    for (int i = 0; i < N; ++i)
        for (int k = 0; k < N; ++k) {
            double sum = 0.0;
            for (int m = 0; m < N; ++m) sum += double(cosine[i][m]) * double(diag[m][k]);
            t[i][k] = float(sum);
        }
    for (int i = 0; i < N; ++i)
        for (int k = 0; k < N; ++k) {
            float sum = 0.0f;
            for (int m = 0; m < N; ++m) sum = float(sum + bidiag[i][m] * t[m][k]);
            odd[i][k] = sum;
        }
}

template <int N>
void BuildTables(double step, double halfStep, float (&cosine)[N][N], float (&bidiag)[N][N],
                 float (&diag)[N][N]) {
    for (int i = 0; i < N; ++i)
        for (int k = 0; k < N; ++k) {
            const int m = i * (2 * k + 1);
            cosine[i][k] = float(std::cos(double(m) * step));
            bidiag[i][k] = (k == i || k == i + 1) ? 1.0f : 0.0f;
            diag[i][k] = k == i ? float(1.0 / (2.0 * std::cos(double(2 * i + 1) * halfStep))) : 0.0f;
        }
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
    // The cosine transform's factors, needed only to build the tables the filter keeps.
    float cos16[16][16], bidiag16[16][16], diag16[16][16], odd16[16][16];
    float cos8[8][8], bidiag8[8][8], diag8[8][8], odd8[8][8];
    BuildTables<16>(kPiOver32, kPiOver64, cos16, bidiag16, diag16);
    BuildTables<8>(kPiOver16, kPiOver32, cos8, bidiag8, diag8);
    BuildOddMatrix<16>(cos16, diag16, bidiag16, odd16);
    BuildOddMatrix<8>(cos8, diag8, bidiag8, odd8);
    for (int k = 0; k < 16; ++k)
        for (int p = 0; p < 16; ++p) odd16ByTerm_[k][p] = odd16[p][k];
    for (int k = 0; k < 8; ++k)
        for (int p = 0; p < 8; ++p) {
            cos8ByTerm_[k][p] = cos8[p][k];
            odd8ByTerm_[k][p] = odd8[p][k];
        }
    for (int k = 0; k < 16; ++k)
        for (int p = 0; p < 16; ++p) state_->tables.odd16ByTerm[k][p] = odd16ByTerm_[k][p];
    for (int k = 0; k < 8; ++k)
        for (int p = 0; p < 8; ++p) {
            state_->tables.cos8ByTerm[k][p] = cos8ByTerm_[k][p];
            state_->tables.odd8ByTerm[k][p] = odd8ByTerm_[k][p];
        }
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
    return 0;
}

int32_t SynthesisFilter::Synthesize(const float* x, int16_t* out, uint32_t channel,
                                    uint32_t channels) {
    const int32_t o = (offset_[channel] - 64) & 1023;
    offset_[channel] = o;
    if (kernels_.one != nullptr)
        kernels_.one(x, state_->rings[channel], o, state_->tables, out, channel, channels);
    else
        SynthesizePlain(x, o, out, channel, channels);
    return 0;
}

void SynthesisFilter::SynthesizeSlot(const float* left, const float* right, uint32_t channels,
                                     int16_t* out) {
    if (channels != 2) {
        Synthesize(left, out, 0, 1);
        return;
    }
    if (kernels_.stereo == nullptr) {
        Synthesize(left, out, 0, 2);
        Synthesize(right, out, 1, 2);
        return;
    }
    const int32_t leftOffset = (offset_[0] - 64) & 1023;
    const int32_t rightOffset = (offset_[1] - 64) & 1023;
    offset_[0] = leftOffset;
    offset_[1] = rightOffset;
    kernels_.stereo(left, right, state_->rings[0], state_->rings[1], leftOffset, rightOffset,
                    state_->tables, out);
}

void SynthesisFilter::SynthesizePlain(const float* x, int32_t o, int16_t* out, uint32_t channel,
                                      uint32_t channels) {
    float* ring = history_[channel];
    float* v = ring + o;

    // Y[i] = sum over k of x[k] cos(i (2k+1) pi/64), by even/odd splitting.
    float a[16], b[16], c[8], d[8], y[32];
    for (int k = 0; k < 16; ++k) {
        a[k] = x[k] + x[31 - k];
        b[k] = x[k] - x[31 - k];
    }
    for (int k = 0; k < 8; ++k) {
        c[k] = a[k] + a[15 - k];
        d[k] = a[k] - a[15 - k];
    }
    // The dot products advance together, term by term; each is summed in increasing k, in single
    // precision as every other sum of the filter.
    float even[8] = {}, evenOdd[8] = {}, odd[16] = {};
    for (int k = 0; k < 8; ++k)
        for (int p = 0; p < 8; ++p) {
            even[p] += c[k] * cos8ByTerm_[k][p];
            evenOdd[p] += d[k] * odd8ByTerm_[k][p];
        }
    for (int k = 0; k < 16; ++k)
        for (int p = 0; p < 16; ++p) odd[p] += b[k] * odd16ByTerm_[k][p];
    for (int p = 0; p < 8; ++p) {
        y[4 * p] = even[p];
        y[4 * p + 2] = evenOdd[p];
    }
    for (int p = 0; p < 16; ++p) y[2 * p + 1] = odd[p];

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
