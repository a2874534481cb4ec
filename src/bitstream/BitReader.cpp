// The bit reader: three operations of the cached reader over its bit buffer. Fields are read
// most significant bit first (ISO/IEC 11172-3, 2.4.1).
#include "bitstream/FrameBits.h"
#include "input/CachedReader.h"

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
    // Past the buffer the four zero bytes at its end are read, never memory beyond the object.
    const uint32_t field = BufferField(bitBuffer_, kBitBufferSize, bitPosition_, n);
    bitPosition_ += n;
    return field;
}

const uint8_t* CachedReader::BitBuffer(uint32_t* limit) {
    *limit = kBitBufferSize;
    return bitBuffer_;
}

uint32_t CachedReader::BitPosition() { return bitPosition_; }
