/*
 * Serves a byte vector as a ByteSource: Read and Seek share one position, and each call is
 * appended to calls_ with the position it started from, which Describe turns into text.
 */
#include "MemorySource.h"

#include <algorithm>
#include <cstring>
#include <sstream>

std::string Describe(const HostCall& call) {
    std::ostringstream text;
    if (call.kind == HostCall::kRead)
        text << "HostRead(count=" << call.a << ") got " << call.b;
    else
        text << "HostSeek(offset=" << call.a << ", origin=" << call.b << ")";
    text << " at " << call.position;
    return text.str();
}

MemorySource::MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

std::vector<uint8_t> MemorySource::Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

void MemorySource::Read(void* dest, uint32_t count, uint32_t* got) {
    MemorySource& host = *this;
    if (host.beforeRead) host.beforeRead();
    const int64_t size = static_cast<int64_t>(host.bytes_.size());
    int64_t n = 0;
    // A read at or past the end delivers 0 bytes; otherwise the count is cut to what remains, e.g.
    // 10 asked at position 95 of 100 delivers 5 and moves the position to 100.
    if (host.position_ < size) n = std::min<int64_t>(count, size - host.position_);
    if (n > 0) std::memcpy(dest, host.bytes_.data() + host.position_, static_cast<size_t>(n));
    host.calls_.push_back({HostCall::kRead, count, n, host.position_});
    host.position_ += n;
    *got = static_cast<uint32_t>(n);
}

int32_t MemorySource::Seek(int32_t offset, int32_t origin, uint32_t* previous) {
    MemorySource& host = *this;
    host.calls_.push_back({HostCall::kSeek, offset, origin, host.position_});
    // The call is recorded even when it is refused; a refused seek leaves both the position and
    // *previous unchanged.
    if (!host.seekable) return 0;
    const int64_t base = origin == kFromStart ? 0
                         : origin == kFromCurrent ? host.position_
                                       : static_cast<int64_t>(host.bytes_.size());
    const int64_t target = base + offset;
    if (target < 0) return 0;
    *previous = static_cast<uint32_t>(host.position_);
    host.position_ = target;
    return 1;
}
