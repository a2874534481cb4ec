// Reading big-endian words from bytes, as the MPEG audio bitstream stores them
// (most significant bit first, ISO/IEC 11172-3 2.4.1).
#pragma once

#include <cstdint>

inline uint32_t BigEndian16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

inline uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
