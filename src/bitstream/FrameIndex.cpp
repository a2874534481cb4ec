#include "bitstream/FrameIndex.h"

#include <cstdint>
#include <cstring>
#include <new>

FrameIndex::~FrameIndex() { delete[] entries_; }

void FrameIndex::Note(uint32_t number, uint32_t offset, uint64_t sample) {
    if (number != FrameOf(count_) || count_ == UINT32_MAX / kStride) return;
    if (count_ == capacity_ && !Grow(capacity_ == 0 ? 256 : capacity_ * 2)) return;
    entries_[count_++] = Entry{offset, sample};
}

bool FrameIndex::Reserve(uint32_t frames) {
    const uint32_t entries = frames / kStride + 1;
    return entries <= capacity_ || Grow(entries);
}

bool FrameIndex::Grow(uint32_t capacity) {
    if (capacity < capacity_ || uint64_t(capacity) * sizeof(Entry) > SIZE_MAX) return false;
    // Through operator new, as every other block: the DLL's allocation functions (and the tests
    // that refuse allocations) then cover it.
    auto* grown = new (std::nothrow) Entry[capacity];
    if (grown == nullptr) return false;
    if (count_ > 0) std::memcpy(grown, entries_, count_ * sizeof(Entry));
    delete[] entries_;
    entries_ = grown;
    capacity_ = capacity;
    return true;
}

uint32_t FrameIndex::Find(uint64_t sample) const {
    uint32_t low = 0, high = count_;  // the answer lies in [low, high)
    while (high - low > 1) {
        const uint32_t middle = low + (high - low) / 2;
        if (entries_[middle].sample <= sample)
            low = middle;
        else
            high = middle;
    }
    return low;
}
