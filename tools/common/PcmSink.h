// Where the PCM the plug-in writes goes: a raw file (signed 16-bit little-endian, interleaved,
// every accepted block appended as received) and/or a WAV file of the same bytes.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

class PcmSink {
public:
    // Empty paths are not opened.
    bool Open(const std::string& rawPath, const std::string& wavPath, std::string& error);

    // False once a write has failed. The bytes are gathered and written 64 KiB at a time (a
    // pipe's capacity, and still in the cache when written): the blocks appended are a frame's
    // PCM, a few KiB, and each would otherwise be a system call (the file streams write any
    // block of 1 KiB or more straight through). A block that lies in Room() is not copied
    // again (one that starts further in is moved down to its start).
    bool Append(const void* data, uint32_t bytes);
    // kRoomBytes after the PCM gathered so far, to decode the next block into.
    static constexpr size_t kRoomBytes = 1 << 16;
    int16_t* Room() { return reinterpret_cast<int16_t*>(gathered_ + size_); }

    // Writes the WAV header with the final sizes; rate and channels are those of the last
    // output opened (0 when none was).
    bool Finish(int32_t rate, int32_t channels, std::string& error);

private:
    static constexpr size_t kGatherBytes = 1 << 16;
    static constexpr size_t kCapacity = kGatherBytes + kRoomBytes;
    void Write(const char* bytes, size_t size);
    void WritePending();

    // The gathered bytes, from a 64-byte boundary: a decoder's stores into the room do not
    // straddle cache lines while the blocks before it are whole frames.
    std::unique_ptr<char[]> storage_{new char[kCapacity + 64]};
    char* gathered_ = storage_.get() + (64 - reinterpret_cast<uintptr_t>(storage_.get()) % 64);
    size_t size_ = 0;
    std::ofstream raw_;
    std::ofstream wav_;
    std::string rawPath_;
    std::string wavPath_;
    uint64_t wavBytes_ = 0;
    bool failed_ = false;
};
