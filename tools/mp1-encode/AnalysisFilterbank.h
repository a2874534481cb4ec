// The 32-band polyphase analysis filterbank of ISO/IEC 11172-3 Annex C (C.1.3, Figure C.4):
// 32 new PCM samples of one channel in, one sample of each of the 32 subbands out.
#pragma once

class AnalysisFilterbank {
public:
    AnalysisFilterbank();

    // pcm[0..31] in time order at full scale +-1.0; writes subbands[0..31].
    void Analyse(const float* pcm, double* subbands);

private:
    double x_[512] = {};  // the input shift register, newest sample first
    double c_[512];       // the analysis window C[i]
    double m_[32][64];    // the matrixing coefficients M[k][i]
};
