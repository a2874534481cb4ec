// The file behind the HostRead, HostSeek and GetFileName callbacks: opened the way a host opens
// the file it plays (shared for reading and writing), with one current position.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Win32Api.h"

class HostFile {
public:
    HostFile() = default;
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    ~HostFile();

    bool Open(const std::string& path, std::string& error);

    // The full path as GetFileName hands it out.
    const std::string& FullPath() const { return fullPath_; }

    // Reads from the current position; returns the bytes read, fewer than count only at the end
    // of the file or on an error.
    uint32_t Read(void* dest, uint32_t count);

    // origin 0: from the start, 1: from the current position, 2: from the end. On success
    // `previous` is the position before the move. A resulting position below 0 or beyond
    // 32 bits, or an unknown origin, fails and leaves the position where it was.
    bool Seek(int32_t offset, int32_t origin, uint32_t& previous);

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::string fullPath_;
};
