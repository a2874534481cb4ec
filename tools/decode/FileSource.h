// A byte source over a file on disk, read through the C library's buffered stream.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "input/ByteSource.h"

class FileSource : public ByteSource {
public:
    FileSource() = default;
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // False with a reason in error when the file cannot be opened.
    bool Open(const std::string& path, std::string* error);

    void Read(void* dest, uint32_t count, uint32_t* got) override;
    int32_t Seek(int32_t offset, int32_t origin, uint32_t* previous) override;

private:
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // the stream's buffer, larger than stdio's default
};
