// A host whose file callbacks serve a file held in memory and record every call, so tests can
// see exactly what the reader asked of the host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin/HostRecords.h"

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

class MemoryHost {
public:
    explicit MemoryHost(std::vector<uint8_t> bytes);
    ~MemoryHost();

    HostContext& Context() { return context_; }
    std::vector<HostCall>& Calls() { return calls_; }
    int64_t Position() const { return position_; }

    bool seekable = true;
    // Called at the start of every HostRead; may throw to model a failing host.
    std::function<void()> beforeRead;

    // A file of n bytes whose byte i is (i * 7 + i / 251) & 0xFF: no short period.
    static std::vector<uint8_t> Pattern(size_t n);

private:
    static MemoryHost* current_;
    static void SV_CDECL Read(void* dest, uint32_t count, uint32_t* got);
    static int32_t SV_CDECL Seek(int32_t offset, int32_t origin, uint32_t* previous);

    std::vector<uint8_t> bytes_;
    int64_t position_ = 0;
    std::vector<HostCall> calls_;
    HostContext context_{};
};
