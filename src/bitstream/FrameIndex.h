// Where the frames of a stream start: the byte offset and the first stream sample of every
// kStride-th frame, gathered in order as frames are walked. A seek starts from the nearest
// frame here and walks the few frames after it.
#pragma once

#include <cstdint>

class FrameIndex {
public:
    static constexpr uint32_t kStride = 8;

    struct Entry {
        uint32_t offset;  // the frame's first header byte
        uint64_t sample;  // the samples of all the frames before it
    };

    FrameIndex() = default;
    ~FrameIndex();
    FrameIndex(const FrameIndex&) = delete;
    FrameIndex& operator=(const FrameIndex&) = delete;

    // Frame `number` starts at offset with stream sample `sample`. Kept when it is the next
    // multiple of kStride the index lacks; anything else is ignored. (An index that cannot grow
    // stays as it is: a later seek walks from its last entry.)
    void Note(uint32_t number, uint32_t offset, uint64_t sample);
    // Makes room for the entries of `frames` frames at once; false when memory runs out.
    bool Reserve(uint32_t frames);

    uint32_t Count() const { return count_; }
    const Entry& At(uint32_t i) const { return entries_[i]; }
    // The frame number of entry i.
    static uint32_t FrameOf(uint32_t i) { return i * kStride; }
    // The last entry whose sample is at or below `sample`; 0 when there is none but the first.
    uint32_t Find(uint64_t sample) const;

    // The walk reached the end of the stream, which holds `samples` samples.
    void SetEnd(uint64_t samples) {
        complete_ = true;
        samples_ = samples;
    }
    bool Complete() const { return complete_; }
    uint64_t Samples() const { return samples_; }

private:
    bool Grow(uint32_t capacity);

    Entry* entries_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    bool complete_ = false;
    uint64_t samples_ = 0;
};
