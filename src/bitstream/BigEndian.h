// Reading big-endian words and bit fields from bytes, as the MPEG audio bitstream stores them
// (most significant bit first, ISO/IEC 11172-3 2.4.1).
#pragma once

#include <cstdint>

inline uint32_t BigEndian16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

inline uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The n-bit field (n = 1 to 32) that starts `bit` bits (0 to 7) into the byte at p, read from
// the four bytes at p: exact whenever n + bit <= 32. Entry n of the table is the right shift
// that leaves the top n bits of a 32-bit word.
inline uint32_t FieldAt(const uint8_t* p, uint32_t bit, uint32_t n) {
    static constexpr uint8_t kShiftCount[33] = {32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22,
                                                21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11,
                                                10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0};
    const uint32_t word = BigEndian32(p) << bit;
    return n >= 32 ? word : word >> kShiftCount[n];
}
