// The file operations a tag save needs, behind one interface, so that the same save runs on
// POSIX files (sonivane-tag), on Win32 files (the plug-in's dialog) and on files whose operations
// fail on purpose (the tests). Paths are passed through as the caller gave them: UTF-8 for the
// POSIX implementation, the ANSI code page for the Win32 one.
#pragma once

#include <cstdint>

// Why a file operation failed: the save's result names it on the status line.
enum class FileFault : uint8_t {
    kNone,
    kOpen,       // the file could not be opened (no such folder, no access)
    kRead,       // a read failed or came up short
    kWrite,      // a write failed
    kFlush,      // flushing the written bytes to the disk failed
    kReplace,    // the new file could not be put in the original's place
    kReadOnly,   // the file (or its folder) is read-only
    kInUse,      // another program holds the file open without sharing it
    kDiskFull,   // no room on the disk
    kGone,       // the file is no longer there
    kChanged,    // the file changed since its tags were read
    kNoMemory,   // no memory for the tag
    kCount
};

// The cause in words, for the status line and sonivane-tag's messages: "the file is read-only",
// "the disk is full", ... (lower case, no full stop).
const char* FileFaultText(FileFault fault);

class TagFileSystem {
public:
    virtual ~TagFileSystem() = default;

    // An open file; what it holds is the implementation's.
    typedef void* File;

    // Opens an existing file for reading, or for reading and writing in place.
    virtual FileFault Open(const char* path, bool write, File* file) = 0;
    virtual void Close(File file) = 0;
    virtual FileFault Size(File file, uint64_t* size) = 0;
    // What tells a changed file from the one read: its last-write time, to the file system's
    // precision.
    virtual FileFault Stamp(File file, uint64_t* stamp) = 0;
    // All count bytes at offset, or a fault (kRead for a short read).
    virtual FileFault ReadAt(File file, uint64_t offset, uint8_t* dest, uint32_t count) = 0;
    // All count bytes at offset, or a fault.
    virtual FileFault WriteAt(File file, uint64_t offset, const uint8_t* src, uint32_t count) = 0;
    // Cuts the file at size bytes.
    virtual FileFault Truncate(File file, uint64_t size) = 0;
    // Writes the file's buffers through to the disk.
    virtual FileFault Flush(File file) = 0;

    // A new, empty file in the folder of `path`, open for writing; its path goes to tempPath
    // (tempSize bytes, terminated).
    virtual FileFault CreateBeside(const char* path, File* file, char* tempPath,
                                   uint32_t tempSize) = 0;
    // Puts the closed file tempPath in the place of path in one step, keeping path's attributes
    // (and, on Windows, its security and its other names' links as the platform's replace call
    // does). On failure path is as it was.
    virtual FileFault Replace(const char* path, const char* tempPath) = 0;
    // Removes a temporary file made by CreateBeside; no result, the caller has failed already.
    virtual void Remove(const char* tempPath) = 0;
};
