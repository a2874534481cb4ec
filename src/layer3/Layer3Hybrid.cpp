// Layer III alias reduction and hybrid filterbank: IMDCT, windowing and overlap-add
// (ISO/IEC 11172-3 2.4.3.4.10, Annex B Tables 3-B.9 and the IMDCT of 2.4.3.4.10.2).
//
// The 36- and 12-point IMDCTs are computed through an N/2-point DCT-IV, C[m] =
// sum X[k] cos(pi / (2N) (2m + 1)(2k + 1)), whose values repeat with a sign for the other m:
//   out[i] = C[i + N/4] with C[N - 1 - m] = -C[m] and C[N + m] = -C[m]   (N = 36 or 12).
// The DCT-IV is reduced to a DCT-III by the identity
//   2 cos(pi (2m + 1) / (4M)) C[m] = sum_k (X[k] + X[k - 1]) cos(pi (2m + 1) k / (2M)),
// and the DCT-III splits into its even inputs (a DCT-III of half size, symmetric in m) and its
// odd inputs (a DCT-IV of half size, antisymmetric in m, reduced again by the same identity).
#include <cmath>
#include <cstring>

#include "layer3/BlockSplit.h"
#include "layer3/Layer3Decoder.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// 1 / (2 cos((2n + 1) x 2.5 deg)), n = 0..17: the DCT-IV -> DCT-III step of the 36-point IMDCT.
constexpr float kScale18[18] = {
    0.500476343f, 0.50431448f,  0.512139757f, 0.524264563f, 0.5411961f,  0.563690973f,
    0.592844524f, 0.630236207f, 0.678170852f, 0.740093616f, 0.821339816f, 0.930579498f,
    1.08284029f,  1.30656296f,  1.66275476f,  2.31011316f,  3.83064879f, 11.4627928f};
// 1 / (2 cos((2n + 1) x 5 deg)), n = 0..8: the same step for the 9-point odd half.
constexpr float kScale9[9] = {0.501909919f, 0.51763809f,  0.551688959f, 0.610387294f, 0.707106781f,
                              0.871723398f, 1.18310079f, 1.93185165f,  5.73685662f};
// 1 / (2 cos((2n + 1) x 7.5 deg)) and 1 / (2 cos((2n + 1) x 15 deg)) for the 12-point IMDCT.
constexpr float kScale6[6] = {0.50431448f,  0.5411961f,   0.630236207f,
                              0.821339816f, 1.30656296f, 3.83064879f};
constexpr float kScale3[3] = {0.51763809f, 0.707106781f, 1.93185165f};

constexpr float kCos10 = 0.984807753f;
constexpr float kCos20 = 0.939692621f;
constexpr float kCos30 = 0.866025404f;
constexpr float kCos40 = 0.766044443f;
constexpr float kCos50 = 0.64278761f;
constexpr float kCos70 = 0.342020143f;
constexpr float kCos80 = 0.173648178f;

// 9-point DCT-III: out[n] = sum_{j=0..8} a[j] cos((2n + 1) j x 10 deg), n = 0..8. Angles n and
// 8 - n are supplementary, so the even-j and odd-j sums are formed for n = 0..3 and n = 4 alone.
void Dct3Of9(const float* a, float* out) {
    const float e0 = a[0] + a[2] * kCos20 + a[4] * kCos40 + a[6] * 0.5f + a[8] * kCos80;
    const float e1 = a[0] + a[2] * 0.5f - a[4] * 0.5f - a[6] - a[8] * 0.5f;
    const float e2 = a[0] - a[2] * kCos80 - a[4] * kCos20 + a[6] * 0.5f + a[8] * kCos40;
    const float e3 = a[0] - a[2] * kCos40 + a[4] * kCos80 + a[6] * 0.5f - a[8] * kCos20;
    const float o0 = a[1] * kCos10 + a[3] * kCos30 + a[5] * kCos50 + a[7] * kCos70;
    const float o1 = (a[1] - a[5] - a[7]) * kCos30;
    const float o2 = a[1] * kCos50 - a[3] * kCos30 - a[5] * kCos70 + a[7] * kCos10;
    const float o3 = a[1] * kCos70 - a[3] * kCos30 + a[5] * kCos10 - a[7] * kCos50;
    out[0] = e0 + o0;
    out[8] = e0 - o0;
    out[1] = e1 + o1;
    out[7] = e1 - o1;
    out[2] = e2 + o2;
    out[6] = e2 - o2;
    out[3] = e3 + o3;
    out[5] = e3 - o3;
    out[4] = a[0] - a[2] + a[4] - a[6] + a[8];
}

// The windows of the four block types (ISO/IEC 11172-3 2.4.3.4.10.2) and the alias-reduction
// butterflies (Table 3-B.9), built once from their formulas.
struct HybridTables {
    float window[4][36];  // types 0, 1, 3 over 36 values; type 2: one 12-value short window
    float cs[8];
    float ca[8];

    HybridTables() {
        for (int i = 0; i < 36; ++i) {
            const double longWindow = std::sin(kPi / 36.0 * (i + 0.5));
            window[0][i] = float(longWindow);
            window[1][i] = float(i < 18   ? longWindow
                                 : i < 24 ? 1.0
                                 : i < 30 ? std::sin(kPi / 12.0 * (i - 18 + 0.5))
                                          : 0.0);
            window[3][i] = float(i < 6    ? 0.0
                                 : i < 12 ? std::sin(kPi / 12.0 * (i - 6 + 0.5))
                                 : i < 18 ? 1.0
                                          : longWindow);
            window[2][i] = i < 12 ? float(std::sin(kPi / 12.0 * (i + 0.5))) : 0.0f;
        }
        static const double kC[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
        for (int i = 0; i < 8; ++i) {
            const double root = std::sqrt(1.0 + kC[i] * kC[i]);
            cs[i] = float(1.0 / root);
            ca[i] = float(kC[i] / root);
        }
    }
};

const HybridTables& Tables() {
    static const HybridTables tables;
    return tables;
}

}  // namespace

void Layer3Decoder::Imdct36(const float* in, float* out) {
    // DCT-IV -> DCT-III: v[k] = X[k] + X[k - 1].
    float v[18];
    v[0] = in[0];
    for (int k = 1; k < 18; ++k) v[k] = in[k] + in[k - 1];
    // Even inputs: a 9-point DCT-III. Odd inputs: a 9-point DCT-IV, reduced the same way.
    float even[9], odd[9], evenOut[9], oddOut[9];
    for (int j = 0; j < 9; ++j) even[j] = v[2 * j];
    odd[0] = v[1];
    for (int j = 1; j < 9; ++j) odd[j] = v[2 * j + 1] + v[2 * j - 1];
    Dct3Of9(even, evenOut);
    Dct3Of9(odd, oddOut);
    float c[18];  // the 18-point DCT-IV
    for (int n = 0; n < 9; ++n) {
        const float o = oddOut[n] * kScale9[n];
        c[n] = (evenOut[n] + o) * kScale18[n];
        c[17 - n] = (evenOut[n] - o) * kScale18[17 - n];
    }
    for (int i = 0; i < 9; ++i) out[i] = c[9 + i];
    for (int i = 9; i < 27; ++i) out[i] = -c[26 - i];
    for (int i = 27; i < 36; ++i) out[i] = -c[i - 27];
}

void Layer3Decoder::Imdct12(const float* in, float* out) {
    float v[6];
    v[0] = in[0];
    for (int k = 1; k < 6; ++k) v[k] = in[k] + in[k - 1];
    // Even inputs: 3-point DCT-III at angles (2n + 1) x 15 deg, symmetric in n <-> 5 - n.
    const float e0 = v[0] + v[2] * kCos30 + v[4] * 0.5f;
    const float e1 = v[0] - v[4];
    const float e2 = v[0] - v[2] * kCos30 + v[4] * 0.5f;
    // Odd inputs: 3-point DCT-IV through a 3-point DCT-III at angles (2n + 1) x 30 deg.
    const float u0 = v[1];
    const float u1 = v[3] + v[1];
    const float u2 = v[5] + v[3];
    const float o0 = (u0 + u1 * kCos30 + u2 * 0.5f) * kScale3[0];
    const float o1 = (u0 - u2) * kScale3[1];
    const float o2 = (u0 - u1 * kCos30 + u2 * 0.5f) * kScale3[2];
    float c[6];  // the 6-point DCT-IV
    c[0] = (e0 + o0) * kScale6[0];
    c[5] = (e0 - o0) * kScale6[5];
    c[1] = (e1 + o1) * kScale6[1];
    c[4] = (e1 - o1) * kScale6[4];
    c[2] = (e2 + o2) * kScale6[2];
    c[3] = (e2 - o2) * kScale6[3];
    for (int i = 0; i < 3; ++i) out[i] = c[3 + i];
    for (int i = 3; i < 9; ++i) out[i] = -c[8 - i];
    for (int i = 9; i < 12; ++i) out[i] = -c[i - 9];
}

void Layer3Decoder::ReduceAliases(uint32_t ch, uint32_t gr) {
    std::memcpy(hybridIn[ch], stereoOut[ch], sizeof hybridIn[ch]);
    const layer3::BlockSplit split =
        layer3::SplitOf(sideInfo.granules[gr][ch], layer3::ClampedSet(BandSet()));
    if (split.isShort && !split.isMixed) return;
    // Long blocks: all 31 subband boundaries; mixed blocks: those inside the long part.
    const uint32_t limit = split.longEnd;
    if (limit <= 18) return;
    const uint32_t boundaries = (limit - 1) / 18;
    const HybridTables& t = Tables();
    const float* in = stereoOut[ch];
    float* out = hybridIn[ch];
    for (uint32_t j = 1; j <= boundaries; ++j) {
        for (uint32_t i = 0; i < 8; ++i) {
            const float a = in[18 * j - 1 - i];
            const float b = in[18 * j + i];
            out[18 * j - 1 - i] = a * t.cs[i] - b * t.ca[i];
            out[18 * j + i] = b * t.cs[i] + a * t.ca[i];
        }
    }
}

void Layer3Decoder::HybridSynthesis(uint32_t ch, uint32_t gr) {
    const GranuleInfo& gi = sideInfo.granules[gr][ch];
    const uint32_t granuleType = gi.window_switching_flag ? (gi.block_type & 3) : 0;
    // Subbands 0 and 1 take the normal long window whenever the mixed flag is set with window
    // switching, start and stop blocks included (streams do set it there).
    const bool longLowSubbands = gi.window_switching_flag && gi.mixed_block_flag;
    const HybridTables& t = Tables();
    for (uint32_t sb = 0; sb < 32; ++sb) {
        const float* x = hybridIn[ch] + 18 * sb;
        const uint32_t type = (longLowSubbands && sb < 2) ? 0 : granuleType;
        float raw[36];
        if (type != 2) {
            Imdct36(x, raw);
            for (int i = 0; i < 36; ++i) raw[i] *= t.window[type][i];
        } else {
            std::memset(raw, 0, sizeof raw);
            for (uint32_t w = 0; w < 3; ++w) {
                const float y[6] = {x[w], x[3 + w], x[6 + w], x[9 + w], x[12 + w], x[15 + w]};
                float block[12];
                Imdct12(y, block);
                for (uint32_t i = 0; i < 12; ++i) raw[6 + 6 * w + i] += block[i] * t.window[2][i];
            }
        }
        float* keep = overlap[ch] + 18 * sb;
        for (uint32_t s = 0; s < 18; ++s) {
            subbandOut[ch][s][sb] = raw[s] + keep[s];
            keep[s] = raw[18 + s];
        }
    }
}
