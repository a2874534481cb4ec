#include "input/CachedReader.h"

#include <cstring>

CachedReader::CachedReader(ByteSource* source)
    : source_(source),
      bitPosition_(0),
      endFlag_(false),
      fileSize_(0),
      available_(0),
      cursor_(0) {
    // All zeros at first: a damaged frame whose fields run past its bytes reads what earlier
    // frames left there, or zeros, never memory of unknown content, so that its PCM is the same
    // on every run.
    std::memset(bitBuffer_, 0, sizeof bitBuffer_);
    // Seeking to the end reports nothing useful; seeking back to the start reports the position
    // before that move, which is the end of the file: its size.
    uint32_t size = 0;
    if (source_->Seek(0, ByteSource::kFromEnd, &size) != 0) {
        source_->Seek(0, ByteSource::kFromStart, &size);
        fileSize_ = size;
    }
}

CachedReader::~CachedReader() = default;

bool CachedReader::IsAtEnd() { return endFlag_; }

uint32_t CachedReader::Read(uint8_t* dest, uint32_t count, bool consume) {
    ScopedLock lock(*this);
    // The window arithmetic below holds only for reads of at most kMaximumRead bytes.
    if (count > kMaximumRead) count = kMaximumRead;

    if (count > available_ && !endFlag_) {
        // Ask only for what lies beyond the unread bytes, and never for less than 4096 bytes:
        // cursor <= 16384, available < count and ask <= 8192 keep the refill inside the window.
        const uint32_t ask = count < kMinimumHostRead ? kMinimumHostRead : count;
        uint32_t got = 0;
        source_->Read(window_ + cursor_ + available_, ask, &got);
        if (got != ask) endFlag_ = true;
        if (got > ask) got = ask;
        available_ += got;
    }
    if (endFlag_ && count > available_) count = available_;

    std::memcpy(dest, window_ + cursor_, count);
    if (consume) {
        cursor_ += count;
        available_ -= count;
        if (cursor_ > kShiftThreshold) {
            // More than half the window is used up: move the rest down, each byte at most once
            // per 16 KB consumed.
            std::memmove(window_, window_ + cursor_, kWindowSize - cursor_);
            cursor_ = 0;
        }
    }
    return count;
}

uint8_t CachedReader::ReadByte(bool* ok) {
    uint8_t byte = 0;
    *ok = true;
    if (Read(&byte, 1, true) == 0) *ok = false;
    return byte;
}

uint32_t CachedReader::Tell() {
    ScopedLock lock(*this);
    uint32_t sourcePosition = 0;
    source_->Seek(0, ByteSource::kFromCurrent, &sourcePosition);
    return sourcePosition - available_;
}

bool CachedReader::Seek(uint32_t position) {
    ScopedLock lock(*this);
    uint32_t ignored = 0;
    source_->Seek(static_cast<int32_t>(position), ByteSource::kFromStart, &ignored);
    available_ = 0;
    cursor_ = 0;
    endFlag_ = false;
    return true;
}

uint32_t CachedReader::Size() { return fileSize_; }

uint32_t CachedReader::ReadAt(int32_t offset, int32_t origin, uint8_t* dest, uint32_t count,
                              uint32_t* got) {
    ScopedLock lock(*this);
    uint32_t previous = 0;
    if (source_->Seek(offset, origin, &previous) == 0) return 1;
    source_->Read(dest, count, got);
    source_->Seek(static_cast<int32_t>(previous), ByteSource::kFromStart, &previous);
    return 0;
}
