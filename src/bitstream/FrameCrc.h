#pragma once

#include <cstdint>

// The CRC word of a protected frame as read from the stream. The frame parser never refuses a
// frame for its CRC; the decoders check it where they conceal damage.
class FrameCrc {
public:
    virtual ~FrameCrc() = default;
    uint16_t crcWord = 0;
};

// The CRC-16 of ISO/IEC 11172-3 2.4.3.1 (generator x^16 + x^15 + x^2 + 1, register preset to
// all ones) over the header's last 16 bits, then the first `bits` bits of `bytes`, most
// significant first: what a protected frame's CRC word must equal.
uint16_t ProtectedBitsCrc(uint32_t header, const uint8_t* bytes, uint32_t bits);
