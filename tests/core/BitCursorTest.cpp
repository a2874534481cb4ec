// The bit cursor every stage reads through (ISO/IEC 11172-3 2.4.1: most significant bit first):
// fields of every width from every bit, through Get and through the window, in any mix; zeros
// from the end of the data on, however far past it.
#include "bitstream/BitCursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Data of `size` bytes followed by the cursor's zero guard, and the bits as the end rule has
// them: bit i of the data, zero from bit size x 8 on.
struct Bits {
    Bits(uint32_t bytesOfData, uint32_t seed)
        : size(bytesOfData), bytes(bytesOfData + BitCursor::kGuardBytes) {
        std::mt19937 random(seed);
        for (uint32_t i = 0; i < size; ++i) bytes[i] = uint8_t(random());
    }
    uint32_t Field(uint64_t position, uint32_t n) const {
        uint32_t field = 0;
        for (uint32_t k = 0; k < n; ++k) {
            const uint64_t at = position + k;
            const uint32_t bit =
                at < uint64_t(size) * 8 ? (bytes[at >> 3] >> (7 - (at & 7))) & 1 : 0;
            field = field << 1 | bit;
        }
        return field;
    }
    uint32_t size;
    std::vector<uint8_t> bytes;
};

// GetHeld too, where Holds allows it.
TEST(BitCursor, GetReadsEveryWidthFromEveryBitWithZerosPastTheEnd) {
    const Bits data(13, 1);
    // Start bits inside the data, across its end and past it.
    for (uint32_t start = 0; start < 13 * 8 + 40; ++start) {
        for (uint32_t n = 0; n <= 32; ++n) {
            BitCursor cursor(data.bytes.data(), data.size, start);
            BitCursor held = cursor;
            ASSERT_EQ(cursor.Get(n), data.Field(start, n)) << n << " bits from bit " << start;
            ASSERT_EQ(cursor.Position(), start + n);
            if (n >= 1 && n <= 25 && held.Holds(n)) {
                ASSERT_EQ(held.GetHeld(n), data.Field(start, n)) << "held, from bit " << start;
                ASSERT_EQ(held.Position(), start + n);
            }
        }
    }
}

TEST(BitCursor, WindowShowsTheBitsGetReads) {
    const Bits data(13, 2);
    const uint32_t widest = BitCursor::kExact < 32 ? BitCursor::kExact : 32;
    for (uint32_t start = 0; start < 13 * 8 + 40; ++start) {
        for (uint32_t n = 1; n <= widest; ++n) {
            BitCursor cursor(data.bytes.data(), data.size, start);
            cursor.Ensure(n);
            ASSERT_EQ(uint32_t(cursor.Top(n)), data.Field(start, n))
                << n << " bits from bit " << start;
        }
    }
}

// A decoder's reading: fields, single bits, codes looked at before they are skipped, and a
// copy that reads on and hands its position back, in a random mix over data whose end is read
// through.
TEST(BitCursor, MixedReadsFollowOneAnother) {
    std::mt19937 random(3);
    for (uint32_t run = 0; run < 200; ++run) {
        const Bits data(1 + random() % 64, run);
        BitCursor cursor(data.bytes.data(), data.size, random() % 16);
        uint64_t position = cursor.Position();
        while (position < uint64_t(data.size) * 8 + 100) {
            const uint32_t n = random() % 33;
            switch (random() % 4) {
                case 0:
                    ASSERT_EQ(cursor.Get(n), data.Field(position, n)) << "Get at " << position;
                    break;
                case 1:
                    ASSERT_EQ(cursor.GetBit(), data.Field(position, 1)) << "bit at " << position;
                    position -= n - 1;  // one bit taken
                    break;
                case 2: {
                    // A code looked at in two steps, as a table walk does.
                    const uint32_t first = 1 + n % BitCursor::kExact / 2, second = 1 + n % 7;
                    cursor.Ensure(first + second);
                    ASSERT_EQ(uint32_t(cursor.Top(first)), data.Field(position, first));
                    cursor.Skip(first);
                    ASSERT_EQ(uint32_t(cursor.Top(second)), data.Field(position + first, second));
                    cursor.Skip(second);
                    position -= n - first - second;
                    break;
                }
                default: {
                    BitCursor copy = cursor;
                    ASSERT_EQ(copy.Get(n), data.Field(position, n)) << "copy at " << position;
                    cursor.Continue(copy);
                    break;
                }
            }
            position += n;
            ASSERT_EQ(cursor.Position(), uint32_t(position));
        }
    }
}

TEST(BitCursor, FarPastTheEndEverythingIsZero) {
    const Bits data(4, 4);
    for (uint32_t position : {32u, 33u, 4096u * 8, 0x7FFFFFFFu, 0xFFFFFFE0u, 0xFFFFFFFFu}) {
        BitCursor cursor(data.bytes.data(), data.size, position);
        cursor.Ensure(BitCursor::kExact);
        EXPECT_EQ(uint32_t(cursor.Top(32)), 0u) << "at bit " << position;
        EXPECT_EQ(cursor.Get(32), 0u) << "at bit " << position;
    }
    BitCursor empty(data.bytes.data(), 0, 0);
    EXPECT_EQ(empty.Get(32), 0u) << "no bytes: nothing but zeros";
}

}  // namespace
