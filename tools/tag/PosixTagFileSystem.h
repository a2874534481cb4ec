// The tag editor's file operations on POSIX files, for sonivane-tag: positioned reads and writes,
// fsync, a new file beside the original by mkstemp, and rename(2) to put it in its place.
#pragma once

#include "tag/TagFileSystem.h"

class PosixTagFileSystem final : public TagFileSystem {
public:
    FileFault Open(const char* path, bool write, File* file) override;
    void Close(File file) override;
    FileFault Size(File file, uint64_t* size) override;
    FileFault Stamp(File file, uint64_t* stamp) override;
    FileFault ReadAt(File file, uint64_t offset, uint8_t* dest, uint32_t count) override;
    FileFault WriteAt(File file, uint64_t offset, const uint8_t* src, uint32_t count) override;
    FileFault Truncate(File file, uint64_t size) override;
    FileFault Flush(File file) override;
    FileFault CreateBeside(const char* path, File* file, char* tempPath,
                           uint32_t tempSize) override;
    FileFault Replace(const char* path, const char* tempPath) override;
    void Remove(const char* tempPath) override;
};
