// Layer III alias reduction and hybrid filterbank: IMDCT, windowing, overlap-add and frequency
// inversion (ISO/IEC 11172-3 2.4.3.4.10, Annex B Table 3-B.9 and the IMDCT of 2.4.3.4.10.2).
//
// The 36- and 12-point IMDCTs are computed through an N/2-point DCT-IV, C[m] =
// sum X[k] cos(pi / (2N) (2m + 1)(2k + 1)), whose values repeat with a sign for the other m:
//   out[i] = C[i + N/4] with C[N - 1 - m] = -C[m] and C[N + m] = -C[m]   (N = 36 or 12).
// The DCT-IV is reduced to a DCT-III by the identity
//   2 cos(pi (2m + 1) / (4M)) C[m] = sum_k (X[k] + X[k - 1]) cos(pi (2m + 1) k / (2M)),
// and the DCT-III splits into its even inputs (a DCT-III of half size, symmetric in m) and its
// odd inputs (a DCT-IV of half size, antisymmetric in m, reduced again by the same identity).
//
// The transforms and windows are written once over a type T: float for the plain form, one
// subband at a time, or a vector of floats (GCC's vector extension over the SSE and AVX
// registers) for the fast forms, four or eight subbands at a time, one per lane. Every lane does
// the scalar operations in the scalar order, so all forms give the same bits. The fast forms also
// skip the subbands above the last nonzero line (their transforms are known zeros).
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "layer3/BlockSplit.h"
#include "layer3/Layer3Stages.h"
#include "platform/Vectors.h"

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
template <typename T>
[[gnu::always_inline]] inline void Dct3Of9(const T* a, T* out) {
    const T e0 = a[0] + a[2] * kCos20 + a[4] * kCos40 + a[6] * 0.5f + a[8] * kCos80;
    const T e1 = a[0] + a[2] * 0.5f - a[4] * 0.5f - a[6] - a[8] * 0.5f;
    const T e2 = a[0] - a[2] * kCos80 - a[4] * kCos20 + a[6] * 0.5f + a[8] * kCos40;
    const T e3 = a[0] - a[2] * kCos40 + a[4] * kCos80 + a[6] * 0.5f - a[8] * kCos20;
    const T o0 = a[1] * kCos10 + a[3] * kCos30 + a[5] * kCos50 + a[7] * kCos70;
    const T o1 = (a[1] - a[5] - a[7]) * kCos30;
    const T o2 = a[1] * kCos50 - a[3] * kCos30 - a[5] * kCos70 + a[7] * kCos10;
    const T o3 = a[1] * kCos70 - a[3] * kCos30 + a[5] * kCos10 - a[7] * kCos50;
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

// DCT-IV -> DCT-III: v[k] = X[k] + X[k - 1], k = 0..N-1 (X[-1] = 0).
template <int N, typename T>
[[gnu::always_inline]] inline void AdjacentSums(const T* in, T* v) {
    v[0] = in[0];
    #pragma GCC unroll 18
    for (int k = 1; k < N; ++k) v[k] = in[k] + in[k - 1];
}

// The N IMDCT outputs from the N/2 values of the DCT-IV: out[i] = C[i + N/4].
template <int N, typename T>
[[gnu::always_inline]] inline void Unfold(const T* c, T* out) {
    #pragma GCC unroll 36
    for (int i = 0; i < N / 4; ++i) out[i] = c[N / 4 + i];
    #pragma GCC unroll 36
    for (int i = N / 4; i < 3 * N / 4; ++i) out[i] = -c[3 * N / 4 - 1 - i];
    #pragma GCC unroll 36
    for (int i = 3 * N / 4; i < N; ++i) out[i] = -c[i - 3 * N / 4];
}

// The 36-point IMDCT, in[18] -> out[36], windows not applied.
template <typename T>
[[gnu::always_inline]] inline void Imdct36Of(const T* in, T* out) {
    T v[18];
    AdjacentSums<18>(in, v);
    // Even inputs: a 9-point DCT-III. Odd inputs: a 9-point DCT-IV, reduced the same way.
    T even[9], odd[9], evenOut[9], oddOut[9];
    #pragma GCC unroll 36
    for (int j = 0; j < 9; ++j) even[j] = v[2 * j];
    odd[0] = v[1];
    #pragma GCC unroll 36
    for (int j = 1; j < 9; ++j) odd[j] = v[2 * j + 1] + v[2 * j - 1];
    Dct3Of9(even, evenOut);
    Dct3Of9(odd, oddOut);
    T c[18];  // the 18-point DCT-IV
    #pragma GCC unroll 36
    for (int n = 0; n < 9; ++n) {
        const T o = oddOut[n] * kScale9[n];
        c[n] = (evenOut[n] + o) * kScale18[n];
        c[17 - n] = (evenOut[n] - o) * kScale18[17 - n];
    }
    Unfold<36>(c, out);
}

// The 12-point IMDCT, in[6] -> out[12], window not applied.
template <typename T>
[[gnu::always_inline]] inline void Imdct12Of(const T* in, T* out) {
    T v[6];
    AdjacentSums<6>(in, v);
    // Even inputs: 3-point DCT-III at angles (2n + 1) x 15 deg, symmetric in n <-> 5 - n.
    const T e0 = v[0] + v[2] * kCos30 + v[4] * 0.5f;
    const T e1 = v[0] - v[4];
    const T e2 = v[0] - v[2] * kCos30 + v[4] * 0.5f;
    // Odd inputs: 3-point DCT-IV through a 3-point DCT-III at angles (2n + 1) x 30 deg.
    const T u0 = v[1];
    const T u1 = v[3] + v[1];
    const T u2 = v[5] + v[3];
    const T o0 = (u0 + u1 * kCos30 + u2 * 0.5f) * kScale3[0];
    const T o1 = (u0 - u2) * kScale3[1];
    const T o2 = (u0 - u1 * kCos30 + u2 * 0.5f) * kScale3[2];
    T c[6];  // the 6-point DCT-IV
    c[0] = (e0 + o0) * kScale6[0];
    c[5] = (e0 - o0) * kScale6[5];
    c[1] = (e1 + o1) * kScale6[1];
    c[4] = (e1 - o1) * kScale6[4];
    c[2] = (e2 + o2) * kScale6[2];
    c[3] = (e2 - o2) * kScale6[3];
    Unfold<12>(c, out);
}

}  // namespace

namespace layer3 {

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

// One granule of one channel for the hybrid filterbank.
struct HybridJob {
    const float* in;    // 576 lines, 18 per subband
    float (*out)[32];   // [time slot][subband]
    float (*keep)[32];  // the overlap, [time slot][subband]
    uint32_t granuleType;
    bool longLowSubbands;  // subbands 0 and 1 take the normal window (mixed flag set)
    const HybridTables& t;

    uint32_t TypeOf(uint32_t sb) const { return (longLowSubbands && sb < 2) ? 0 : granuleType; }
};

// Alias reduction of one granule and channel, in place: the butterflies at the subband
// boundaries 1 to `boundaries`.
struct AliasJob {
    float* lines;
    uint32_t boundaries;
    const HybridTables& t;
};

}  // namespace layer3

namespace {

using layer3::AliasJob;
using layer3::HybridJob;
using layer3::HybridTables;

// Built when the program or the DLL loads, as Layer3Tables is (Layer3Tables.cpp says why); the
// constructor needs nothing from other files.
const HybridTables kHybridTables;

// The 36 windowed values of a subband before overlap-add: one long transform, or three short
// ones at 6 + 6 w.
template <typename T>
[[gnu::always_inline]] inline void WindowedSubband(const T* x, uint32_t type, const HybridTables& t,
                                                   T* raw) {
    if (type != 2) {
        Imdct36Of(x, raw);
        #pragma GCC unroll 36
        for (int i = 0; i < 36; ++i) raw[i] *= t.window[type][i];
    } else {
        #pragma GCC unroll 36
        for (int i = 0; i < 36; ++i) raw[i] = T{};
        #pragma GCC unroll 36
        for (uint32_t w = 0; w < 3; ++w) {
            const T y[6] = {x[w], x[3 + w], x[6 + w], x[9 + w], x[12 + w], x[15 + w]};
            T block[12];
            Imdct12Of(y, block);
            #pragma GCC unroll 36
            for (uint32_t i = 0; i < 12; ++i) raw[6 + 6 * w + i] += block[i] * t.window[2][i];
        }
    }
}

// Subband sb on its own: windowed transform and overlap-add.
void ScalarSubband(const HybridJob& job, uint32_t sb) {
    float raw[36];
    WindowedSubband(job.in + 18 * sb, job.TypeOf(sb), job.t, raw);
    for (uint32_t s = 0; s < 18; ++s) {
        job.out[s][sb] = raw[s] + job.keep[s][sb];
        job.keep[s][sb] = raw[18 + s];
    }
}

// Frequency inversion (2.4.3.4.10.2): odd time slots of odd subbands change sign.
void InvertSubband(float (*out)[32], uint32_t sb) {
    if (sb & 1)
        for (uint32_t t = 1; t < 18; t += 2) out[t][sb] = -out[t][sb];
}

// The plain forms: a subband, a butterfly at a time.
void HybridPlain(const HybridJob& job) {
    for (uint32_t sb = 0; sb < 32; ++sb) ScalarSubband(job, sb);
    for (uint32_t sb = 1; sb < 32; sb += 2) InvertSubband(job.out, sb);
}

void ReduceAliasesPlain(const AliasJob& job) {
    // In place: each butterfly reads its two lines before it writes them.
    float* lines = job.lines;
    for (uint32_t j = 1; j <= job.boundaries; ++j) {
        for (uint32_t i = 0; i < 8; ++i) {
            const float a = lines[18 * j - 1 - i];
            const float b = lines[18 * j + i];
            lines[18 * j - 1 - i] = a * job.t.cs[i] - b * job.t.ca[i];
            lines[18 * j + i] = b * job.t.cs[i] + a * job.t.ca[i];
        }
    }
}

#if defined(__SSE2__)

// The integers of a vector's width, for sign-bit arithmetic.
template <unsigned Bytes>
struct BitsOf;
template <>
struct BitsOf<16> {
    typedef int32_t Type __attribute__((vector_size(16)));
};
template <>
struct BitsOf<32> {
    typedef int32_t Type __attribute__((vector_size(32)));
};

// v becomes -v in its odd lanes (odd subbands, as every group starts at an even one).
template <typename V>
[[gnu::always_inline]] inline void NegateOddLanes(V& v) {
    typedef typename BitsOf<sizeof(V)>::Type Bits;
    Bits mask = {};
    for (int lane = 1; lane < kLanes<V>; lane += 2) mask[lane] = INT32_MIN;
    v = V(Bits(v) ^ mask);
}

// x[k], lane j = rows[18 j + k]: the 18 lines of four subbands, one subband per lane. Four 4 x 4
// transposes (lines 0-3, 4-7, 8-11, 12-15) and one of lines 14-17 for the last two.
inline void LoadSubbands(const float* rows, Floats4* x) {
    #pragma GCC unroll 5
    for (int k0 : {0, 4, 8, 12, 14}) {
        Floats4 r[4];
        for (int j = 0; j < 4; ++j) LoadVector(r[j], rows + 18 * j + k0);
        const Floats4 t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
        const Floats4 t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
        const Floats4 t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
        const Floats4 t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
        if (k0 != 14) {
            x[k0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
            x[k0 + 1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        }
        x[k0 + 2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        x[k0 + 3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }
}

// The same for eight subbands: a 4 x 4 transpose inside each half, rows j and j + 4 side by side.
[[gnu::target("avx2")]] void LoadSubbands(const float* rows, Floats8* x) {
    #pragma GCC unroll 5
    for (int k0 : {0, 4, 8, 12, 14}) {
        Floats8 r[4];
        for (int j = 0; j < 4; ++j) {
            Floats4 low, high;
            LoadVector(low, rows + 18 * j + k0);
            LoadVector(high, rows + 18 * (j + 4) + k0);
            r[j] = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
        }
        const Floats8 t0 = __builtin_shufflevector(r[0], r[1], 0, 8, 1, 9, 4, 12, 5, 13);
        const Floats8 t1 = __builtin_shufflevector(r[0], r[1], 2, 10, 3, 11, 6, 14, 7, 15);
        const Floats8 t2 = __builtin_shufflevector(r[2], r[3], 0, 8, 1, 9, 4, 12, 5, 13);
        const Floats8 t3 = __builtin_shufflevector(r[2], r[3], 2, 10, 3, 11, 6, 14, 7, 15);
        if (k0 != 14) {
            x[k0] = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
            x[k0 + 1] = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
        }
        x[k0 + 2] = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
        x[k0 + 3] = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    }
}

// The hybrid filterbank and frequency inversion, one group of V's lanes of subbands at a time.
// Subbands at or above `active` have only +0.0f lines; their transforms are the known zeros of the
// plain form: a long one gives +0 for values 0-8 and -0 for 9-35 (the sign the DCT-IV's symmetry
// gives, kept by the windows, which are >= 0), a short one +0 throughout.
template <typename V>
[[gnu::always_inline]] inline void HybridVectors(const HybridJob& job, uint32_t active) {
    constexpr uint32_t kGroup = kLanes<V>;  // subbands a vector holds
    for (uint32_t sb0 = 0; sb0 < 32; sb0 += kGroup) {
        if (sb0 == 0 && job.TypeOf(0) != job.granuleType) {
            // Mixed flag with short blocks: the group's window types differ.
            for (uint32_t sb = 0; sb < kGroup; ++sb) {
                ScalarSubband(job, sb);
                InvertSubband(job.out, sb);
            }
            continue;
        }
        V raw[36];
        if (sb0 < active) {
            V x[18];
            LoadSubbands(job.in + 18 * sb0, x);
            WindowedSubband(x, job.granuleType, job.t, raw);
        } else {
            const V positive = V{}, negative = -V{};
            for (uint32_t i = 0; i < 36; ++i)
                raw[i] = (job.granuleType == 2 || i < 9) ? positive : negative;
        }
        #pragma GCC unroll 18
        for (uint32_t s = 0; s < 18; ++s) {
            V keep;
            LoadVector(keep, job.keep[s] + sb0);
            V sum = raw[s] + keep;
            if (s & 1) NegateOddLanes(sum);
            StoreVector(job.out[s] + sb0, sum);
            StoreVector(job.keep[s] + sb0, raw[18 + s]);
        }
    }
}

// The subbands up to the last nonzero line: the transforms above it are known zeros.
uint32_t ActiveSubbands(const HybridJob& job) {
    return (layer3::ActiveLength(job.in, 576) + 17) / 18;
}

void HybridSse2(const HybridJob& job) { HybridVectors<Floats4>(job, ActiveSubbands(job)); }

[[gnu::target("avx2")]] void HybridAvx2(const HybridJob& job) {
    HybridVectors<Floats8>(job, ActiveSubbands(job));
}

// Alias butterflies four lines a side at a time (SSE2: two halves a boundary) or eight (AVX2):
// the lines below a boundary are taken in reverse so that lane i pairs line 18 j - 1 - i with
// line 18 j + i. Butterflies of +0.0f lines give +0.0f, as the lines hold: only the boundaries
// whose lower lines (from 18 j - 8) reach below the active length change anything.
// (Vectors go by reference: GCC warns of the ABI of AVX vectors returned outside AVX code.)
template <typename F>
[[gnu::always_inline]] inline void Reverse(const F& v, F& out) {
    if constexpr (kLanes<F> == 4)
        out = __builtin_shufflevector(v, v, 3, 2, 1, 0);
    else
        out = __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
}

template <typename F>
[[gnu::always_inline]] inline void AliasesOf(const AliasJob& job) {
    constexpr int kParts = 8 / kLanes<F>;
    const uint32_t reached = (layer3::ActiveLength(job.lines, 576) + 7) / 18;
    const uint32_t last = reached < job.boundaries ? reached : job.boundaries;
    F cs[kParts], ca[kParts];
    for (int part = 0; part < kParts; ++part) {
        LoadVector(cs[part], job.t.cs + kLanes<F> * part);
        LoadVector(ca[part], job.t.ca + kLanes<F> * part);
    }
    for (uint32_t j = 1; j <= last; ++j) {
        float* boundary = job.lines + 18 * j;
        // All 16 lines are read before any is written: they are written in place.
        F a[kParts], b[kParts];
        for (int part = 0; part < kParts; ++part) {
            LoadVector(a[part], boundary - kLanes<F> * (part + 1));
            LoadVector(b[part], boundary + kLanes<F> * part);
        }
        for (int part = 0; part < kParts; ++part) {
            F below, lowReversed;
            Reverse(a[part], below);
            const F low = below * cs[part] - b[part] * ca[part];
            Reverse(low, lowReversed);
            StoreVector(boundary - kLanes<F> * (part + 1), lowReversed);
            StoreVector(boundary + kLanes<F> * part, b[part] * cs[part] + below * ca[part]);
        }
    }
}

void ReduceAliasesSse2(const AliasJob& job) { AliasesOf<Floats4>(job); }

[[gnu::target("avx2")]] void ReduceAliasesAvx2(const AliasJob& job) { AliasesOf<Floats8>(job); }

#endif  // __SSE2__

}  // namespace

namespace layer3 {

void Imdct36(const float* in, float* out) { Imdct36Of(in, out); }

void Imdct12(const float* in, float* out) { Imdct12Of(in, out); }

AliasKernel AliasKernelFor(CodePath path) {
#if defined(__SSE2__)
    if (path == CodePath::Avx2) return ReduceAliasesAvx2;
    if (path == CodePath::Sse2) return ReduceAliasesSse2;
#endif
    (void)path;
    return ReduceAliasesPlain;
}

HybridKernel HybridKernelFor(CodePath path) {
#if defined(__SSE2__)
    if (path == CodePath::Avx2) return HybridAvx2;
    if (path == CodePath::Sse2) return HybridSse2;
#endif
    (void)path;
    return HybridPlain;
}

void ReduceAliases(const Kernels& kernels, const GranuleInfo& gi, int set, float* xr) {
    const BlockSplit split = SplitOf(gi, ClampedSet(set));
    if (split.isShort && !split.isMixed) return;
    // Long blocks: all 31 subband boundaries; mixed blocks: those inside the long part.
    const uint32_t limit = split.longEnd;
    if (limit <= 18) return;
    kernels.aliases(AliasJob{xr, (limit - 1) / 18, kHybridTables});
}

void HybridSynthesis(const Kernels& kernels, const GranuleInfo& gi, const float* xr,
                     float (*out)[32], float (*overlap)[32]) {
    // Subbands 0 and 1 take the normal long window whenever the mixed flag is set with window
    // switching, start and stop blocks included (streams do set it there).
    kernels.hybrid(HybridJob{xr, out, overlap, gi.window_switching_flag ? (gi.block_type & 3) : 0,
                             gi.window_switching_flag && gi.mixed_block_flag, kHybridTables});
}

}  // namespace layer3
