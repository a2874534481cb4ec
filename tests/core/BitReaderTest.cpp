// The bit reader over the cached reader's bit buffer (ISO/IEC 11172-3 2.4.2.1: fields most
// significant bit first): fields, refills, and the zeros past the loaded bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "MemorySource.h"
#include "input/CachedReader.h"

namespace {

struct BitCase {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> widths;
    std::vector<uint32_t> values;
    uint32_t finalPosition;
};

TEST(BitReader, ReadsFieldsMostSignificantBitFirst) {
    const BitCase cases[] = {
        {{0xA5}, {4, 4}, {10, 5}, 8},
        {{0xA5}, {0, 3}, {0, 5}, 3},
        {{0x12, 0x34, 0x56, 0x78}, {32}, {0x12345678}, 32},
        // Bits 7 to 22 of FF 00 FF 00: 1, then eight 0 bits, then seven 1 bits.
        {{0xFF, 0x00, 0xFF, 0x00}, {7, 16}, {0x7F, 0x807F}, 23},
        {{0x80, 0x01}, {1, 14, 1}, {1, 0, 1}, 16},
    };
    for (const BitCase& c : cases) {
        MemorySource host(c.bytes);
        auto reader = MakeReader(host);
        ASSERT_TRUE(reader->FillBits(static_cast<uint32_t>(c.bytes.size())));
        for (size_t i = 0; i < c.widths.size(); ++i)
            EXPECT_EQ(reader->GetBits(c.widths[i]), c.values[i]) << "field " << i;
        EXPECT_EQ(reader->BitPosition(), c.finalPosition);
    }
}

TEST(BitReader, SecondFillRestartsAtTheNewBytes) {
    MemorySource host({0xF0, 0x0F, 0xC3});
    auto reader = MakeReader(host);
    reader->FillBits(2);
    EXPECT_EQ(reader->GetBits(3), 7u);
    reader->FillBits(1);
    EXPECT_EQ(reader->BitPosition(), 0u);
    EXPECT_EQ(reader->GetBits(8), 0xC3u);
}

// A damaged frame's fields may run past the bytes loaded: a new reader has nothing but zeros
// there (heap garbage would make such a frame's PCM differ from run to run), and a later, shorter
// frame finds the earlier frame's bytes.
TEST(BitReader, PastTheLoadedBytesAreZerosOrEarlierFrames) {
    // Leave garbage in freed memory of the reader's size first, for the next reader to get.
    for (int i = 0; i < 4; ++i) {
        auto garbage = std::make_unique<uint8_t[]>(sizeof(CachedReader));
        std::memset(garbage.get(), 0xA7, sizeof(CachedReader));
    }
    MemorySource host({0xFF, 0x12, 0x34, 0x56});
    auto reader = MakeReader(host);
    reader->FillBits(1);
    EXPECT_EQ(reader->GetBits(8), 0xFFu);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(reader->GetBits(32), 0u) << "word " << i;
    reader->FillBits(3);
    reader->FillBits(0);
    EXPECT_EQ(reader->GetBits(24), 0x123456u) << "the earlier frame's bytes";
}

TEST(BitReader, ReadingFarPastTheBufferStaysInsideIt) {
    MemorySource host({0xFF});
    auto reader = MakeReader(host);
    reader->FillBits(1);
    for (int i = 0; i < 20000; ++i) reader->GetBits(16);  // 320000 bits: past the 32 KB buffer
    EXPECT_EQ(reader->GetBits(16), 0u);
}

}  // namespace
