// The vector types of the fast code paths, in GCC's vector extension (which clang reads too):
// arithmetic, comparisons and shuffles on them compile to SSE2 code in ordinary functions and to
// AVX code in functions given target("avx2"), the same source for both. Every lane does the
// scalar operations of one value in the scalar order, so a vector form gives the plain form's
// bits.
#pragma once

#include <cstdint>
#include <cstring>

typedef float Floats2 __attribute__((vector_size(8)));
typedef float Floats4 __attribute__((vector_size(16)));
typedef float Floats8 __attribute__((vector_size(32)));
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

// Floats a vector of floats holds.
template <typename F>
constexpr int kLanes = int(sizeof(F) / sizeof(float));
