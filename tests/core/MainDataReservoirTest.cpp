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
    // The next byte through a cursor, which the reservoir's position follows.
    uint32_t NextByte() { return Next(8); }
    uint32_t Next(uint32_t bits) {
        BitCursor cursor = reservoir_->Bits();
        const uint32_t field = cursor.Get(bits);
        reservoir_->SetBitPosition(cursor.Position());
        return field;
    }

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
    EXPECT_EQ(Next(4), 251u >> 4);
    EXPECT_EQ(Next(1), (251u >> 3) & 1);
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
        EXPECT_EQ(Next(16), 0u) << "at bit " << position;
        reservoir_->SetBitPosition(position);
        EXPECT_EQ(Next(1), 0u) << "at bit " << position;
    }
}

// A frame that reaches back: the cursor reads the earlier frames' bytes, then the frame's own,
// then zeros where the bytes held end.
TEST_F(Reservoir, CursorReadsAcrossFramesThenZeros) {
    Open(300);
    ASSERT_TRUE(reservoir_->Append(100, 0));
    ASSERT_TRUE(reservoir_->Append(150, 60));  // 210 bytes from the read position on
    BitCursor cursor = reservoir_->Bits();
    for (uint32_t i = 40; i < 250; ++i) ASSERT_EQ(cursor.Get(8), i) << "byte " << i;
    EXPECT_EQ(cursor.Get(32), 0u);
    EXPECT_EQ(cursor.Position(), 214u * 8);
}

// As many bytes are kept before a frame's own as main_data_begin (9 bits) can reach back.
TEST_F(Reservoir, OnlyTheNewestBytesAreKept) {
    Open(20000);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(reservoir_->Append(1000, 0));
    EXPECT_TRUE(reservoir_->Append(1000, 511));
    EXPECT_EQ(NextByte(), (11000u - 1000u - 511u) & 0xFF);
    EXPECT_FALSE(reservoir_->Append(1000, 512));
}

}  // namespace
