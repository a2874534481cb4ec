// Files of the tests on disk: a temporary file with given bytes, and a whole file read back.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The whole file; empty when it cannot be opened.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// A temporary file with the given bytes, deleted (read-only or not) when the object goes.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& Path() const { return path_; }
    std::vector<uint8_t> Read() const { return ReadFileBytes(path_); }

private:
    std::string path_;
};
