// Where the PCM the plug-in writes goes: a raw file (signed 16-bit little-endian, interleaved,
// every accepted block appended as received) and/or a WAV file of the same bytes.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

class PcmSink {
public:
    // Empty paths are not opened.
    bool Open(const std::string& rawPath, const std::string& wavPath, std::string& error);

    // False once a write has failed. The bytes are gathered and written 64 KiB at a time (a
    // pipe's capacity, and still in the cache when written): the blocks appended are a frame's
    // PCM, a few KiB, and each would otherwise be a system call (the file streams write any
    // block of 1 KiB or more straight through).
    bool Append(const void* data, uint32_t bytes);

    // Writes the WAV header with the final sizes; rate and channels are those of the last
    // output opened (0 when none was).
    bool Finish(int32_t rate, int32_t channels, std::string& error);

private:
    static constexpr size_t kGatherBytes = 1 << 16;
    void WritePending();

    std::vector<char> pending_;
    std::ofstream raw_;
    std::ofstream wav_;
    std::string rawPath_;
    std::string wavPath_;
    uint64_t wavBytes_ = 0;
    bool failed_ = false;
};
