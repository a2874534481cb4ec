// The one way bits are read: a position in a bit string held in memory, most significant bit
// first (ISO/IEC 11172-3 2.4.1). Frame bodies, side information, scalefactors and Huffman codes
// are all read through it.
//
// End of the data: every bit from byte `size` on reads as zero, however far the position runs
// past it. The memory must hold kGuardBytes zero bytes after byte `size - 1`; nothing beyond
// them is loaded. Positions count bits from the start of the data and never come near 2^32 (a
// frame's readers start at 0 and take at most a few reservoirs' worth of bits).
//
// Two ways to read, freely mixed:
//   - Get(n) and GetBit() take a field and move past it, a load each (GetHeld without the end
//     check, where Holds has shown the bits lie before the end);
//   - the window, for loops that take many short codes: Ensure(n) makes the next n bits
//     (n <= kExact) exact in the window, Top(n) shows them (1 <= n <= 32) without moving, and
//     Skip(n) moves past bits the window held. Reading costs a load only when the window runs
//     short.
#pragma once

#include <cstdint>

#include "bitstream/BigEndian.h"
#include "input/InputStream.h"

class BitCursor {
public:
    // The window: 64 bits on x86-64, of which at least 57 are exact. On i686 a 64-bit shift takes
    // several instructions and the window would hold two of the seven registers: 32 bits there,
    // all exact. SV_BIT_WINDOW_32 gives a 64-bit build the 32-bit window, to test it.
#if defined(__x86_64__) && !defined(SV_BIT_WINDOW_32)
    typedef uint64_t Word;
    static constexpr uint32_t kExact = 57;
#else
    typedef uint32_t Word;
    static constexpr uint32_t kExact = 32;
#endif
    static constexpr uint32_t kWordBits = 8 * sizeof(Word);
    static constexpr uint32_t kGuardBytes = 8;

    // The window starts empty: the first Ensure loads it, and a cursor read only through Get
    // never does.
    BitCursor(const uint8_t* bytes, uint32_t size, uint32_t position)
        : bytes_(bytes), size_(size), window_(0), position_(position),
          filled_(position - kWordBits) {}

    uint32_t Position() const { return position_; }

    // The next n bits (0 to 32) as a number; n = 0 gives 0. A load of its own.
    uint32_t Get(uint32_t n) {
        const Word word = Load(position_);
        position_ += n;
#if defined(__x86_64__) && !defined(SV_BIT_WINDOW_32)
        return uint32_t((word >> 1) >> (63 - n));  // two shifts: n = 0 shifts out everything
#else
        return n == 0 ? 0 : word >> (32 - n);
#endif
    }
    uint32_t GetBit() { return Get(1); }

    // True when the next `bits` bits all lie before the end of the data, so that reading them
    // needs no end check: GetHeld may read them.
    bool Holds(uint32_t bits) const { return uint64_t(position_) + bits <= uint64_t(size_) * 8; }
    // Get (n = 1 to 25) for a reader that has checked Holds for everything it reads: one 4-byte
    // load, which holds any field of up to 25 bits wherever it starts in its first byte (the
    // codes of Layer I and II frames have at most 16).
    uint32_t GetHeld(uint32_t n) {
        const uint32_t word = BigEndian32(bytes_ + (position_ >> 3)) << (position_ & 7);
        position_ += n;
        return word >> (32 - n);
    }

    // GetHeld for n = 0 to 25, where 0 reads nothing and gives 0, without a branch.
    uint32_t GetHeldOrNone(uint32_t n) {
        const uint32_t word = BigEndian32(bytes_ + (position_ >> 3)) << (position_ & 7);
        position_ += n;
        const uint32_t value = word >> ((32 - n) & 31);
        return n != 0 ? value : 0;
    }

    // n <= kExact: the next n bits are exact in the window after it.
    void Ensure(uint32_t n) {
        if (position_ - filled_ > kExact - n) Refill();
    }
    // A reader may keep the window itself, from its position on, shifted left by every bit it
    // skips (one shift a step, where Top works its offset out again): Ahead(n) makes the next n
    // bits exact and gives that window; Ensure(n, ahead) is Ensure for such a reader, and
    // replaces its window where it was loaded anew.
    Word Ahead(uint32_t n) {
        Ensure(n);
        return window_ << (position_ - filled_);
    }
    void Ensure(uint32_t n, Word& ahead) {
        if (position_ - filled_ > kExact - n) {
            Refill();
            ahead = window_;
        }
    }
    // The next n bits (1 to 32), which an Ensure has made exact.
    Word Top(uint32_t n) const { return (window_ << (position_ - filled_)) >> (kWordBits - n); }
    // Moves past n bits.
    void Skip(uint32_t n) { position_ += n; }

    // Takes the position of a copy that read on: the same bits, read further. A loop works on a
    // copy so that the cursor stays in registers across its stores, and only the moving fields
    // come back (on i686 a whole copy is made with a vector register, which costs the loop's
    // frame a realigned stack).
    void Continue(const BitCursor& later) {
        window_ = later.window_;
        position_ = later.position_;
        filled_ = later.filled_;
    }

private:
    void Refill() {
        filled_ = position_;
        window_ = Load(position_);
    }
    // The bits from `position`: at least kExact of them exact, zeros from the end of the data on.
    Word Load(uint32_t position) const {
        const uint32_t byte = position >> 3;
        return byte < size_ ? LoadAt(bytes_ + byte, position & 7) : 0;
    }
    // The bits from bit `shift` (0 to 7) of the byte at p: the loads stay within the guard bytes.
    static Word LoadAt(const uint8_t* p, uint32_t shift) {
#if defined(__x86_64__) && !defined(SV_BIT_WINDOW_32)
        return (uint64_t(BigEndian32(p)) << 32 | BigEndian32(p + 4)) << shift;
#else
        return BigEndian32(p) << shift | uint32_t(p[4]) >> (8 - shift);
#endif
    }

    const uint8_t* bytes_;
    uint32_t size_;
    Word window_;       // the bits from filled_ on
    uint32_t position_;
    uint32_t filled_;   // where the window was loaded
};

// A cursor over a stream's bit buffer at its bit position: what GetBits would read, without a
// call per field. Reads through it do not move the stream's position.
inline BitCursor StreamBits(InputStream* in) {
    uint32_t size = 0;
    const uint8_t* bytes = in->BitBuffer(&size);
    return BitCursor(bytes, size, in->BitPosition());
}
