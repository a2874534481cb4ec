// Lends a HostContext's file callbacks over a file on disk, as a player lends them over the
// file it has open. One file at a time: the callbacks carry no context of their own.
#pragma once

#include <cstdio>
#include <string>

#include "plugin/HostRecords.h"

class FileHost {
public:
    FileHost() = default;
    ~FileHost();
    FileHost(const FileHost&) = delete;
    FileHost& operator=(const FileHost&) = delete;

    // False with a reason in error when the file cannot be opened.
    bool Open(const std::string& path, std::string* error);
    HostContext& Context() { return context_; }

private:
    static FileHost* current_;
    static void SV_CDECL Read(void* dest, uint32_t count, uint32_t* got);
    static int32_t SV_CDECL Seek(int32_t offset, int32_t origin, uint32_t* previous);

    std::FILE* file_ = nullptr;
    HostContext context_{};
};
