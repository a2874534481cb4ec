// Where a Layer III granule's long-block part ends and its short-block part begins, shared by
// requantization, reordering, stereo processing and alias reduction; and where a granule's
// nonzero lines end, for the fast forms of the stages that skip the silent top of the spectrum.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bitstream/SideInfo.h"
#include "layer3/BandTables.h"

namespace layer3 {

// The band-table set, held inside the 9 sets whatever the header held.
inline int ClampedSet(int set) { return set < 0 ? 0 : set > 8 ? 8 : set; }

struct BlockSplit {
    bool isShort;             // block_type 2 with window switching
    bool isMixed;             // ... and mixed_block_flag
    uint32_t longEnd;         // lines [0, longEnd) are long-block lines
    uint32_t firstShortBand;  // first short band of the short part (0 unless mixed)
};

// A mixed block's long part is long bands 0-7 (MPEG-1) or 0-5 (MPEG-2/2.5), its short part short
// bands 3-12 (ISO/IEC 11172-3 2.4.2.7 mixed_block_flag, ISO/IEC 13818-3 2.4.3.2): in every band
// table both splits fall on line 3 x (first line of short band 3), 36 (72 at 8 kHz).
inline BlockSplit SplitOf(const GranuleInfo& gi, int set) {
    BlockSplit split{false, false, 576, 0};
    if (!gi.window_switching_flag || gi.block_type != 2) return split;
    split.isShort = true;
    split.isMixed = gi.mixed_block_flag != 0;
    split.firstShortBand = split.isMixed ? 3 : 0;
    split.longEnd = 3u * ShortBoundaries(ClampedSet(set))[split.firstShortBand];
    return split;
}

// One past the last of the first `size` bytes that is not zero (0 when all are).
inline uint32_t ActiveBytes(const void* data, uint32_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t end = size;
#if defined(__SSE2__)
    // Sixty-four bytes at a time while they are all zero.
    const __m128i zero = _mm_setzero_si128();
    while (end >= 64) {
        const __m128i* p = reinterpret_cast<const __m128i*>(bytes + end - 64);
        const __m128i low = _mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
        const __m128i high = _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3));
        const __m128i any = _mm_or_si128(low, high);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF) break;
        end -= 64;
    }
#endif
    while (end > 0 && bytes[end - 1] == 0) --end;
    return end;
}

// One past the highest of the first `count` values whose bits are not all zero: every value
// from there on is +0.0f, bit for bit. A -0.0f counts as nonzero, so the work the fast stages
// skip above the bound is work on +0.0f alone, whose results they reproduce exactly.
inline uint32_t ActiveLength(const float* values, uint32_t count) {
    return (ActiveBytes(values, count * uint32_t(sizeof(float))) + 3) / 4;
}

}  // namespace layer3
