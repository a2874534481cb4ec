// The Layer III bit reservoir (ISO/IEC 11172-3 2.4.3.4.3): a frame's main data may begin in the
// main data of earlier frames, main_data_begin bytes before the frame's own.
#pragma once

#include <cstdint>

#include "bitstream/BigEndian.h"
#include "input/InputStream.h"

class MainDataReservoir {
public:
    static constexpr uint32_t kSize = 4096;

    explicit MainDataReservoir(InputStream* stream);

    // Appends the frame's n main-data bytes from the stream (zeros where the stream ends) and
    // places the read position main_data_begin bytes before them. False (an underflow) when the
    // reservoir does not hold that many bytes before them; the bytes are kept all the same.
    bool Append(uint32_t n, uint32_t mainDataBegin);
    // Forgets every byte held.
    void Reset();
    bool Underflow() const { return underflow_; }

    // Bits from the read position, most significant first. Beyond the bytes held they are zero;
    // nothing outside the buffer is ever read.
    uint32_t GetBits(uint32_t n);  // n = 0..16
    uint32_t GetBit();
    uint32_t BitPosition() const { return bitPosition_; }
    void SetBitPosition(uint32_t position) { bitPosition_ = position; }

    // The same bits for a decoder that keeps the position itself: Peek(position) is the 64 bits
    // GetBit would give from `position` on, the first in the top bit, of which at least the top
    // 57 are exact (the rest zeros). Zeros beyond the bytes held, as GetBit's; positions count
    // modulo 2^32 as GetBit's do. A copy, valid until the next Append or Reset.
    class BitView {
    public:
        uint64_t Peek(uint32_t position) const {
            const uint32_t byte = position >> 3;
            if (byte < size_) {
                const uint8_t* p = bytes_ + byte;  // p[7] is at most a guard byte
                const uint64_t word = uint64_t(BigEndian32(p)) << 32 | BigEndian32(p + 4);
                return word << (position & 7);
            }
            // Only a window that wraps round to position 0 holds bits of the buffer.
            return position > 0xFFFFFFFFu - 63 ? PeekAcrossWrap(bytes_, size_, position) : 0;
        }
        // The same for a 32-bit window (on i686 a 64-bit shift takes several instructions and
        // two of the few registers): the 32 bits from `position` on, all exact.
        uint32_t Peek32(uint32_t position) const {
            const uint32_t byte = position >> 3;
            if (byte < size_) {
                const uint8_t* p = bytes_ + byte;  // p[4] is at most a guard byte
                const uint32_t shift = position & 7;
                return BigEndian32(p) << shift | uint32_t(p[4]) >> (8 - shift);
            }
            return position > 0xFFFFFFFFu - 31
                       ? uint32_t(PeekAcrossWrap(bytes_, size_, position) >> 32)
                       : 0;
        }

    private:
        friend class MainDataReservoir;
        BitView(const uint8_t* bytes, uint32_t size) : bytes_(bytes), size_(size) {}
        // Static, so that a view held in registers is not made to live in memory for it.
        static uint64_t PeekAcrossWrap(const uint8_t* bytes, uint32_t size, uint32_t position);

        const uint8_t* bytes_;  // the byte at position 0
        uint32_t size_;         // bytes from there to the end of the buffer
    };
    BitView View() const { return BitView(buffer_ + start_, kSize - start_); }

private:
    InputStream* stream_;
    uint32_t start_;        // buffer index of the current frame's main data
    uint32_t held_;         // bytes held, ending at the end of the buffer
    uint32_t bitPosition_;  // bits taken, counted from start_
    bool underflow_ = false;
    uint8_t buffer_[kSize + 8];  // eight zero bytes beyond the end for the 32- and 64-bit loads
};
