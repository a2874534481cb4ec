// The bit reader: three operations of the cached reader over its bit buffer. Fields are read
// most significant bit first (ISO/IEC 11172-3, 2.4.1).
#include <cstring>

#include "input/CachedReader.h"

namespace {

// Entry n is the right shift that leaves the top n bits of a 32-bit word.
constexpr uint8_t kShiftCount[33] = {32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22,
                                     21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11,
                                     10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0};

}  // namespace

bool CachedReader::FillBits(uint32_t n) {
    if (n > kBitBufferSize) n = kBitBufferSize;
    // Whole frames are loaded; Read hands out at most kMaximumRead bytes per call.
    uint32_t filled = 0;
    while (filled < n) {
        const uint32_t got = Read(bitBuffer_ + filled, n - filled, true);
        if (got == 0) break;
        filled += got;
    }
    bitPosition_ = 0;
    return true;
}

uint32_t CachedReader::GetBits(uint32_t n) {
    if (n == 0) return 0;
    uint32_t byte = bitPosition_ >> 3;
    // Past the buffer the four zero bytes at its end are read, never memory beyond the object.
    if (byte > kBitBufferSize) byte = kBitBufferSize;
    const uint8_t* p = bitBuffer_ + byte;
    uint32_t word = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    word <<= (bitPosition_ & 7);
    bitPosition_ += n;
    if (n >= 32) return word;
    return word >> kShiftCount[n];
}

uint32_t CachedReader::BitPosition() { return bitPosition_; }
