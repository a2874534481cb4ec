// A byte source that serves a file held in memory and records every call, so tests can see
// exactly what the reader asked of it (as a player's file callbacks would have been asked).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/ByteSource.h"
#include "input/CachedReader.h"

struct HostCall {
    enum Kind { kRead, kSeek } kind;
    int64_t a;  // read: count asked; seek: offset
    int64_t b;  // read: bytes delivered; seek: origin
    int64_t position;  // host file position before the call
    bool operator==(const HostCall& other) const {
        return kind == other.kind && a == other.a && b == other.b && position == other.position;
    }
};

std::string Describe(const HostCall& call);

class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::vector<uint8_t> bytes);

    void Read(void* dest, uint32_t count, uint32_t* got) override;
    int32_t Seek(int32_t offset, int32_t origin, uint32_t* previous) override;
    std::vector<HostCall>& Calls() { return calls_; }
    int64_t Position() const { return position_; }

    bool seekable = true;
    // Called at the start of every Read; may throw to model a failing host.
    std::function<void()> beforeRead;

    // A file of n bytes whose byte i is (i * 7 + i / 251) & 0xFF: no short period.
    static std::vector<uint8_t> Pattern(size_t n);

private:
    std::vector<uint8_t> bytes_;
    int64_t position_ = 0;
    std::vector<HostCall> calls_;
};

// A reader over a source. The reader is two 32 KB buffers: keep it off the test's stack.
inline std::unique_ptr<CachedReader> MakeReader(MemorySource& host) {
    return std::make_unique<CachedReader>(&host);
}
