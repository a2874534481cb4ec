// The vector types of the fast code paths, in GCC's vector extension (which clang reads too):
// arithmetic, comparisons and shuffles on them compile to SSE2 code in ordinary functions and to
// AVX code in functions given target("avx2"), the same source for both. Every lane does the
// scalar operations of one value in the scalar order, so a vector form gives the plain form's
// bits.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

typedef float Floats2 __attribute__((vector_size(8)));
typedef float Floats4 __attribute__((vector_size(16)));
typedef float Floats8 __attribute__((vector_size(32)));
typedef double Doubles2 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));
typedef int32_t Ints4 __attribute__((vector_size(16)));  // comparison results and bit masks
typedef int32_t Ints8 __attribute__((vector_size(32)));
typedef uint8_t Bytes4 __attribute__((vector_size(4)));  // per-line flags
typedef uint8_t Bytes8 __attribute__((vector_size(8)));

// Unaligned loads and stores for any vector width. Through a reference, not a returned value, so
// that a 32-byte vector never crosses a function boundary outside AVX code; inlined, they become
// the loads and stores of the function's own instruction set.
template <typename V>
[[gnu::always_inline]] inline void LoadVector(V& v, const void* p) {
    std::memcpy(&v, p, sizeof v);
}
template <typename V>
[[gnu::always_inline]] inline void StoreVector(void* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

// Doubles a vector of doubles holds.
template <typename D>
constexpr int kDoubleLanes = int(sizeof(D) / sizeof(double));

#if defined(__SSE2__)
// The conversions between four floats and 4 / kDoubleLanes vectors of doubles. Two-lane vectors
// convert with the SSE2 instructions: GCC 12 compiles their conversions in the extension lane by
// lane. Four-lane ones widen lane by lane (compiled as one instruction) and narrow with
// __builtin_convertvector: a narrowing written lane by lane loses its rounding when the lanes
// are widened again (GCC 12 folds double(float(x)) to x there).
template <typename D>
[[gnu::always_inline]] inline void WidenFloats(Floats4 f, D* out) {
    if constexpr (kDoubleLanes<D> == 2) {
        out[0] = _mm_cvtps_pd(f);
        out[1] = _mm_cvtps_pd(_mm_movehl_ps(f, f));
    } else {
        out[0] = D{double(f[0]), double(f[1]), double(f[2]), double(f[3])};
    }
}

template <typename D>
[[gnu::always_inline]] inline Floats4 NarrowDoubles(const D* d) {
    if constexpr (kDoubleLanes<D> == 2)
        return _mm_movelh_ps(_mm_cvtpd_ps(d[0]), _mm_cvtpd_ps(d[1]));
    else
        return __builtin_convertvector(d[0], Floats4);
}
#endif
