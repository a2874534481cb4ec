// The Layer III bit reservoir (ISO/IEC 11172-3 2.4.3.4.3): a frame's main data may begin in the
// main data of earlier frames, main_data_begin bytes before the frame's own.
#pragma once

#include <cstdint>

#include "bitstream/BitCursor.h"
#include "input/InputStream.h"

class MainDataReservoir {
public:
    static constexpr uint32_t kSize = 4096;
    static constexpr uint32_t kLongestBack = 511;  // main_data_begin's largest

    explicit MainDataReservoir(InputStream* stream);

    // Appends the frame's n main-data bytes from the stream (zeros where the stream ends) and
    // places the read position main_data_begin bytes before them. False (an underflow) when the
    // reservoir does not hold that many bytes before them; the bytes are kept all the same.
    bool Append(uint32_t n, uint32_t mainDataBegin);
    // Forgets every byte held.
    void Reset();
    bool Underflow() const { return underflow_; }

    // A cursor over the bytes held from the read position on (bitstream/BitCursor.h: zeros
    // beyond them). Valid until the next Append or Reset; the reservoir's position moves only
    // by SetBitPosition.
    BitCursor Bits() const {
        return BitCursor(buffer_ + start_, kSize - start_, bitPosition_);
    }
    // The same from bit `position` on.
    BitCursor BitsAt(uint32_t position) const {
        return BitCursor(buffer_ + start_, kSize - start_, position);
    }
    uint32_t BitPosition() const { return bitPosition_; }
    // The last n bytes held (those a next frame's main_data_begin of n points back to), or null
    // when fewer are held. At most kLongestBack bytes before the last frame's own are held.
    const uint8_t* Tail(uint32_t n) const { return n <= held_ ? buffer_ + kSize - n : nullptr; }
    void SetBitPosition(uint32_t position) { bitPosition_ = position; }

private:
    InputStream* stream_;
    uint32_t start_;        // buffer index of the current frame's main data
    uint32_t held_;         // bytes held, ending at the end of the buffer
    uint32_t bitPosition_;  // bits taken, counted from start_
    bool underflow_ = false;
    uint8_t buffer_[kSize + BitCursor::kGuardBytes];  // zeros beyond the end: the cursor's guard
};
