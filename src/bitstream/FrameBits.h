// A cursor over the bit buffer a frame was loaded into, for the decoders that read hundreds of
// fields a frame: the fields InputStream::GetBits would return, with the same guards, without
// a call per field. It starts where the stream's bit position is; reads through it do not move
// that position (the next FillBits restarts it anyway).
#pragma once

#include <cstdint>

#include "bitstream/BigEndian.h"
#include "input/InputStream.h"

// The n-bit field (n = 0..32) at bit `position` of a bit buffer whose last readable byte index
// is `limit` (four zero bytes follow it): reads starting past it read those zero bytes.
inline uint32_t BufferField(const uint8_t* bytes, uint32_t limit, uint32_t position, uint32_t n) {
    if (n == 0) return 0;
    uint32_t byte = position >> 3;
    if (byte > limit) byte = limit;
    return FieldAt(bytes + byte, position & 7, n);
}

class FrameBits {
public:
    explicit FrameBits(InputStream* in)
        : bytes_(in->BitBuffer(&limit_)), position_(in->BitPosition()) {}

    uint32_t Get(uint32_t n) {
        const uint32_t field = BufferField(bytes_, limit_, position_, n);
        position_ += n;
        return field;
    }
    // Get for a width known to be 1..25, where the field never needs more than the four bytes
    // at its first byte: the same value without the checks for the other widths.
    uint32_t GetNarrow(uint32_t n) {
        uint32_t byte = position_ >> 3;
        if (byte > limit_) byte = limit_;
        const uint32_t field = (BigEndian32(bytes_ + byte) << (position_ & 7)) >> (32 - n);
        position_ += n;
        return field;
    }

    // True when `bits` more bits lie before the buffer's last byte, so that reads of up to that
    // many bits need no end check (a whole Layer I or II frame's fields after a fresh FillBits
    // always do: at most 4.8 KB of the 32 KB).
    bool Fits(uint32_t bits) const { return uint64_t(position_) + bits <= uint64_t(limit_) * 8; }
    // GetNarrow for a caller that has checked Fits for everything it reads.
    uint32_t GetFitting(uint32_t n) {
        const uint32_t field =
            (BigEndian32(bytes_ + (position_ >> 3)) << (position_ & 7)) >> (32 - n);
        position_ += n;
        return field;
    }

private:
    uint32_t limit_ = 0;
    const uint8_t* bytes_;
    uint32_t position_;
};
