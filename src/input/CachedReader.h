// The reader the playback thread opens a file with: a 32768-byte read-ahead window in front of
// a byte source (the host's file callbacks, in the plug-in), plus the bit buffer of the bit
// reader.
#pragma once

#include <cstdint>

#include "input/ByteSource.h"
#include "input/InputStream.h"
#include "input/LockHolder.h"

class CachedReader : public InputStream, public LockHolder {
public:
    static constexpr uint32_t kWindowSize = 32768;
    static constexpr uint32_t kShiftThreshold = kWindowSize / 2;
    static constexpr uint32_t kMinimumHostRead = 4096;
    static constexpr uint32_t kMaximumRead = 8192;
    static constexpr uint32_t kBitBufferSize = 32768;
    static constexpr uint32_t kBitBufferGuard = 8;

    // Measures the source's size; the source must outlive the reader.
    explicit CachedReader(ByteSource* source);
    ~CachedReader() override;

    bool IsAtEnd() override;
    bool FillBits(uint32_t n) override;
    uint32_t GetBits(uint32_t n) override;
    uint32_t Read(uint8_t* dest, uint32_t count, bool consume) override;
    uint8_t ReadByte(bool* ok) override;
    uint32_t Tell() override;
    bool Seek(uint32_t position) override;
    uint32_t BitPosition() override;
    uint32_t Size() override;
    uint32_t ReadAt(int32_t offset, int32_t origin, uint8_t* dest, uint32_t count,
                    uint32_t* got) override;
    const uint8_t* BitBuffer(uint32_t* size) override;

private:
    ByteSource* source_;
    // The whole buffer is read (a short fill leaves older bytes there), then zeros: the bit
    // cursor's end rule, its loads kept inside the object.
    uint8_t bitBuffer_[kBitBufferSize + kBitBufferGuard];
    uint32_t bitPosition_;
    bool endFlag_;
    uint32_t fileSize_;
    uint8_t window_[kWindowSize];
    uint32_t available_;
    uint32_t cursor_;
};
