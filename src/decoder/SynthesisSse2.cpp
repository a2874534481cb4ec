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
    static Type LoadFloats(const float* p) {
        return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))));
    }
    static void Store(double* p, Type value) { _mm_storeu_pd(p, value); }
    static Type Add(Type a, Type b) { return _mm_add_pd(a, b); }
    static Type Mul(Type a, Type b) { return _mm_mul_pd(a, b); }
    static void StoreFloats(float* p, Type value) {
        _mm_store_sd(reinterpret_cast<double*>(p), _mm_castps_pd(_mm_cvtpd_ps(value)));
    }
};

#include "decoder/SynthesisKernelBody.h"

}  // namespace

SynthesisKernel SynthesisKernelSse2() { return &Kernel; }
