#pragma once

#include <cstdint>

// The CRC word of a protected frame as read from the stream. Frames are never refused for their
// CRC.
class FrameCrc {
public:
    virtual ~FrameCrc() = default;
    uint16_t crcWord = 0;
};
