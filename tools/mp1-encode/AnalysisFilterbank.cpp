#include "AnalysisFilterbank.h"

#include <cmath>
#include <cstring>

#include "decoder/SynthesisWindow.h"

AnalysisFilterbank::AnalysisFilterbank() {
    // Table 3-C.1 is the synthesis window of Table 3-B.3 divided by 32, signs included: both
    // tables hold the same integers k, D[i] = k / 2^16 and C[i] = k / 2^21.
    for (int i = 0; i < 512; ++i) c_[i] = kSynthesisWindowD[i] / 32.0;
    const double pi = std::acos(-1.0);
    for (int k = 0; k < 32; ++k)
        for (int i = 0; i < 64; ++i) m_[k][i] = std::cos((2 * k + 1) * (i - 16) * pi / 64.0);
}

void AnalysisFilterbank::Analyse(const float* pcm, double* subbands) {
    // Shift in the 32 new samples, the newest at X[0].
    std::memmove(x_ + 32, x_, sizeof(double) * 480);
    for (int i = 0; i < 32; ++i) x_[31 - i] = pcm[i];
    // Window, then the partial sums Y[i] of the eight 64-sample blocks.
    double y[64];
    for (int i = 0; i < 64; ++i) {
        double sum = 0.0;
        for (int j = 0; j < 8; ++j) sum += c_[i + 64 * j] * x_[i + 64 * j];
        y[i] = sum;
    }
    for (int k = 0; k < 32; ++k) {
        double sum = 0.0;
        for (int i = 0; i < 64; ++i) sum += m_[k][i] * y[i];
        subbands[k] = sum;
    }
}
