// The Layer III bit reservoir: where a frame's main data begins, underflow, and reads that
// stay inside the buffer whatever the side information says.
#include "layer3/MainDataReservoir.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "MemorySource.h"
#include "input/CachedReader.h"

namespace {

class Reservoir : public ::testing::Test {
protected:
    // A stream of main-data bytes: byte i is i & 0xFF.
    void Open(size_t bytes) {
        std::vector<uint8_t> data(bytes);
        for (size_t i = 0; i < bytes; ++i) data[i] = uint8_t(i);
        host_ = std::make_unique<MemorySource>(data);
        reader_ = std::make_unique<CachedReader>(host_.get());
        reservoir_ = std::make_unique<MainDataReservoir>(reader_.get());
    }
    uint32_t NextByte() { return reservoir_->GetBits(8); }

    std::unique_ptr<MemorySource> host_;
    std::unique_ptr<CachedReader> reader_;
    std::unique_ptr<MainDataReservoir> reservoir_;
};

TEST_F(Reservoir, MainDataBeginsThatManyBytesBeforeTheFramesOwn) {
    Open(1000);
    ASSERT_TRUE(reservoir_->Append(300, 0));
    EXPECT_EQ(NextByte(), 0u) << "the first frame's data starts with its own bytes";
    ASSERT_TRUE(reservoir_->Append(200, 50));
    EXPECT_EQ(reservoir_->BitPosition(), 0u);
    EXPECT_EQ(NextByte(), 250u) << "50 bytes before the second frame's first byte (300)";
    EXPECT_EQ(reservoir_->GetBits(4), 251u >> 4);
    EXPECT_EQ(reservoir_->GetBit(), (251u >> 3) & 1);
}

TEST_F(Reservoir, UnderflowKeepsTheBytesSoTheCountStaysTrue) {
    Open(1000);
    EXPECT_FALSE(reservoir_->Append(100, 20)) << "nothing is held before the first frame";
    EXPECT_TRUE(reservoir_->Underflow());
    // The next frame may reach back into the underflowed frame's bytes.
    ASSERT_TRUE(reservoir_->Append(100, 100));
    EXPECT_FALSE(reservoir_->Underflow());
    EXPECT_EQ(NextByte(), 0u);
    EXPECT_FALSE(reservoir_->Append(100, 201)) << "200 bytes are held before the third frame";
    EXPECT_TRUE(reservoir_->Append(100, 300));
    EXPECT_EQ(NextByte(), 0u);
}

TEST_F(Reservoir, ResetForgetsEverything) {
    Open(1000);
    ASSERT_TRUE(reservoir_->Append(400, 0));
    reservoir_->Reset();
    EXPECT_FALSE(reservoir_->Append(100, 1));
    EXPECT_TRUE(reservoir_->Append(100, 0));
    EXPECT_EQ(NextByte(), 500u & 0xFF) << "the newest frame: the bytes after the reset";
}

TEST_F(Reservoir, ReadsPastTheDataGiveZerosAndStayInsideTheBuffer) {
    Open(50);
    ASSERT_TRUE(reservoir_->Append(100, 0)) << "a short stream: the missing bytes are zeros";
    reservoir_->SetBitPosition(49 * 8);
    EXPECT_EQ(NextByte(), 49u);
    EXPECT_EQ(NextByte(), 0u);
    // A part2_3_length of 4095 bits from the last byte, and far beyond: zeros, no stray read.
    for (uint32_t position : {99u * 8, 100u * 8 + 4095, 4096u * 8, 0xFFFFFFF0u}) {
        reservoir_->SetBitPosition(position);
        EXPECT_EQ(reservoir_->GetBits(16), 0u) << "at bit " << position;
        reservoir_->SetBitPosition(position);
        EXPECT_EQ(reservoir_->GetBit(), 0u) << "at bit " << position;
    }
}

// The view a table-driven decoder reads through gives, from any position, the bits GetBit gives
// (at least the first 57 of Peek's 64, all 32 of Peek32's): inside the bytes held,
// across their end (the loads there reach into the zero bytes after the buffer), beyond it, and
// across the wrap of the 32-bit position back to bit 0.
TEST_F(Reservoir, ViewPeeksTheBitsGetBitReads) {
    Open(300);
    ASSERT_TRUE(reservoir_->Append(100, 0));
    ASSERT_TRUE(reservoir_->Append(150, 60));  // 210 bytes from the read position on
    const MainDataReservoir::BitView view = reservoir_->View();
    const uint32_t held = 210 * 8;
    for (uint32_t position : {0u, 1u, 7u, 333u, held - 64, held - 61, held - 32, held - 25,
                              held - 8, held - 1, held, held + 5, 5000u, 0u - 64, 0u - 63, 0u - 40,
                              0u - 32, 0u - 31, 0u - 20, 0u - 1}) {
        reservoir_->SetBitPosition(position);
        uint64_t expected = 0;
        for (int k = 0; k < 64; ++k) expected = expected << 1 | reservoir_->GetBit();
        EXPECT_EQ(expected >> 7, view.Peek(position) >> 7) << "from bit " << position;
        EXPECT_EQ(expected >> 32, view.Peek32(position)) << "32 bits from bit " << position;
    }
    EXPECT_NE(0u, view.Peek(0u - 40) >> 7) << "the bits after the wrap are the first ones held";
    EXPECT_NE(0u, view.Peek32(0u - 20)) << "the bits after the wrap are the first ones held";
}

TEST_F(Reservoir, OnlyTheNewestBytesAreKept) {
    Open(20000);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(reservoir_->Append(1000, 0));
    // 4096 bytes fit: 3096 before the newest frame's 1000.
    EXPECT_TRUE(reservoir_->Append(1000, 3096));
    EXPECT_EQ(NextByte(), (11000u - 4096u) & 0xFF);
    EXPECT_FALSE(reservoir_->Append(1000, 3097));
}

}  // namespace
