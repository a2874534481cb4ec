// The synthesis kernel on SSE2 vectors of two doubles (the i686 baseline).
#include <emmintrin.h>

#include "decoder/SynthesisKernel.h"

namespace {

struct Vec {
    typedef __m128d Type;
    static constexpr int kWidth = 2;
    static Type Zero() { return _mm_setzero_pd(); }
    static Type Splat(double value) { return _mm_set1_pd(value); }
    static Type Load(const double* p) { return _mm_loadu_pd(p); }
    static Type Add(Type a, Type b) { return _mm_add_pd(a, b); }
    static Type Mul(Type a, Type b) { return _mm_mul_pd(a, b); }
    static __m128 Narrow4(const Type* sums) {
        return _mm_movelh_ps(_mm_cvtpd_ps(sums[0]), _mm_cvtpd_ps(sums[1]));
    }
    static void Widen4(__m128 values, double* p) {
        _mm_storeu_pd(p, _mm_cvtps_pd(values));
        _mm_storeu_pd(p + 2, _mm_cvtps_pd(_mm_movehl_ps(values, values)));
    }
};

#include "decoder/SynthesisKernelBody.h"

}  // namespace

SynthesisKernel SynthesisKernelSse2() { return &Kernel; }
