// Files in memory behind the tag editor's file interface, for the tests and the fuzz target:
// each operation is numbered as it is called, and the one numbered FailAt fails with the fault
// asked for (a failing write writes half its bytes first, as a full disk leaves a file).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tag/TagFileSystem.h"

class MemoryTagFileSystem final : public TagFileSystem {
public:
    using Bytes = std::vector<uint8_t>;

    // The files by path. Writing a file moves its stamp on.
    std::map<std::string, Bytes> files;
    std::map<std::string, uint64_t> stamps;

    // The operation numbered `failAt` (from 1; 0 for none) fails with `fault`. Close and Remove
    // are not numbered: they cannot fail.
    int failAt = 0;
    FileFault fault = FileFault::kWrite;
    // Operations numbered so far.
    int operations = 0;
    // Files open now, temporary files made, and WriteAt calls.
    int openFiles = 0;
    int created = 0;
    int writes = 0;

    void Put(const std::string& path, const Bytes& bytes);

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

private:
    struct Handle {
        std::string path;
        bool write;
    };
    // Whether this operation is the one to fail.
    bool Fails();
    Handle* Of(File file) { return static_cast<Handle*>(file); }
    uint64_t nextStamp_ = 1;
};
