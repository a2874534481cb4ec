// The synthesis kernel on AVX vectors of four doubles, for processors with AVX2. Everything
// after the target pragma is this file's own, in an anonymous namespace, so that no shared
// inline function is compiled with the wide instructions.
#include <immintrin.h>

#include "decoder/SynthesisKernel.h"

// clang has no target pragma; its attribute pragma gives every function that follows the same
// target.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

struct Vec {
    typedef __m256d Type;
    static constexpr int kWidth = 4;
    static Type Zero() { return _mm256_setzero_pd(); }
    static void Splat4(__m128 floats, Type* terms) {
        const Type values = _mm256_cvtps_pd(floats);
        terms[0] = _mm256_permute4x64_pd(values, 0x00);
        terms[1] = _mm256_permute4x64_pd(values, 0x55);
        terms[2] = _mm256_permute4x64_pd(values, 0xAA);
        terms[3] = _mm256_permute4x64_pd(values, 0xFF);
    }
    static Type Load(const double* p) { return _mm256_loadu_pd(p); }
    static void Store(double* p, Type v) { _mm256_store_pd(p, v); }
    static Type Add(Type a, Type b) { return _mm256_add_pd(a, b); }
    static Type Mul(Type a, Type b) { return _mm256_mul_pd(a, b); }
    static __m128 Narrow4(const Type* sums) { return _mm256_cvtpd_ps(sums[0]); }
    static void Widen4(__m128 values, double* p, double* q) {
        const Type wide = _mm256_cvtps_pd(values);
        _mm256_storeu_pd(p, wide);
        _mm256_storeu_pd(q, wide);
    }
};

#include "decoder/SynthesisKernelBody.h"

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

SynthesisKernels SynthesisKernelsAvx2() { return {&Kernel, &StereoKernel}; }
