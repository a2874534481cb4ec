// The bit reader: three operations of the cached reader over its bit buffer. Fields are read
// most significant bit first (ISO/IEC 11172-3, 2.4.1).
#include "bitstream/BitCursor.h"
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
    BitCursor bits(bitBuffer_, kBitBufferSize, bitPosition_);
    const uint32_t field = bits.Get(n);
    bitPosition_ = bits.Position();
    return field;
}

const uint8_t* CachedReader::BitBuffer(uint32_t* size) {
    static_assert(kBitBufferGuard >= BitCursor::kGuardBytes, "the cursor's loads stay inside");
    *size = kBitBufferSize;
    return bitBuffer_;
}

uint32_t CachedReader::BitPosition() { return bitPosition_; }
