// The synthesis kernel on SSE2 vectors of two doubles (the i686 baseline).
#include <emmintrin.h>

#include "decoder/SynthesisKernel.h"

namespace {

struct Vec {
    typedef __m128d Type;
    static constexpr int kWidth = 2;
    static Type Zero() { return _mm_setzero_pd(); }
    // Widens four floats to doubles, each copied into both lanes: floats (a, b, c, d) give (a, a),
    // (b, b), (c, c), (d, d), one term a vector.
    static void Splat4(__m128 values, Type* terms) {
        const Type low = _mm_cvtps_pd(values);
        const Type high = _mm_cvtps_pd(_mm_movehl_ps(values, values));
        terms[0] = _mm_unpacklo_pd(low, low);
        terms[1] = _mm_unpackhi_pd(low, low);
        terms[2] = _mm_unpacklo_pd(high, high);
        terms[3] = _mm_unpackhi_pd(high, high);
    }
    static Type Load(const double* p) { return _mm_loadu_pd(p); }
    // This is an aligned store, so p must be 16-byte aligned; the body stores only into its
    // alignas(32) sums at offsets that are multiples of two doubles.
    static void Store(double* p, Type v) { _mm_store_pd(p, v); }
    static Type Add(Type a, Type b) { return _mm_add_pd(a, b); }
    static Type Mul(Type a, Type b) { return _mm_mul_pd(a, b); }
    // Each conversion fills the two low float lanes; the move joins sums[0]'s two floats with
    // sums[1]'s two.
    static __m128 Narrow4(const Type* sums) {
        return _mm_movelh_ps(_mm_cvtpd_ps(sums[0]), _mm_cvtpd_ps(sums[1]));
    }
    // Writes the same four doubles at p and at q.
    static void Widen4(__m128 values, double* p, double* q) {
        const Type low = _mm_cvtps_pd(values);
        const Type high = _mm_cvtps_pd(_mm_movehl_ps(values, values));
        _mm_storeu_pd(p, low);
        _mm_storeu_pd(p + 2, high);
        _mm_storeu_pd(q, low);
        _mm_storeu_pd(q + 2, high);
    }
};

#include "decoder/SynthesisKernelBody.h"

}  // namespace

SynthesisKernels SynthesisKernelsSse2() { return {&Kernel, &StereoKernel}; }
