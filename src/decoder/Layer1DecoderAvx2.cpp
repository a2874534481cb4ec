// Layer I frame decoding compiled for AVX2, used on the AVX2 code path, so that between the
// AVX2 synthesis calls the decoder's own arithmetic stays VEX-encoded too: legacy SSE code run
// after 256-bit AVX code can be much slower in 32-bit mode. The arithmetic is the same: no
// contraction, the same operations in the same order, so the PCM is the same.
#include "bitstream/BitCursor.h"
#include "decoder/Layer12Tables.h"
#include "decoder/Layer1Decoder.h"

// clang has no target pragma; its attribute pragma gives every function that follows the same
// target.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "decoder/Layer1Frame.h"

template int32_t Layer1Decoder::DecodeFrame<CodePath::Avx2>(int16_t* pcm);

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif
