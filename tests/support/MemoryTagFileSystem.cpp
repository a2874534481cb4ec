/*
 * Keeps whole files as byte vectors keyed by path, with stamps drawn from one rising counter, so
 * each write, truncate or replace gives a new stamp. Handles are heap-allocated path and mode
 * pairs that Close deletes. Each numbered operation calls Fails, so a test can make exactly the
 * n-th call fail.
 */
#include "MemoryTagFileSystem.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

// With failAt 0 no call matches, because operations is incremented before the compare and so is
// never 0 here.
bool MemoryTagFileSystem::Fails() { return ++operations == failAt; }

void MemoryTagFileSystem::Put(const std::string& path, const Bytes& bytes) {
    // Both entries or neither, when an allocation fails (the allocation tests refuse them).
    stamps[path] = nextStamp_++;
    try {
        files[path] = bytes;
    } catch (...) {
        stamps.erase(path);
        throw;
    }
}

FileFault MemoryTagFileSystem::Open(const char* path, bool write, File* file) {
    if (Fails()) return fault;
    if (files.count(path) == 0) return FileFault::kGone;
    *file = new Handle{path, write};
    ++openFiles;
    return FileFault::kNone;
}

void MemoryTagFileSystem::Close(File file) {
    delete Of(file);
    --openFiles;
}

FileFault MemoryTagFileSystem::Size(File file, uint64_t* size) {
    if (Fails()) return fault;
    *size = files[Of(file)->path].size();
    return FileFault::kNone;
}

FileFault MemoryTagFileSystem::Stamp(File file, uint64_t* stamp) {
    if (Fails()) return fault;
    *stamp = stamps[Of(file)->path];
    return FileFault::kNone;
}

FileFault MemoryTagFileSystem::ReadAt(File file, uint64_t offset, uint8_t* dest, uint32_t count) {
    if (Fails()) return fault;
    const Bytes& bytes = files[Of(file)->path];
    // Reads are never short: a range reaching past the end is refused whole. offset is checked
    // first, so size - offset cannot wrap.
    if (offset > bytes.size() || count > bytes.size() - offset) return FileFault::kRead;
    std::memcpy(dest, bytes.data() + offset, count);
    return FileFault::kNone;
}

FileFault MemoryTagFileSystem::WriteAt(File file, uint64_t offset, const uint8_t* src,
                                       uint32_t count) {
    Handle* handle = Of(file);
    // A read-only handle is refused before Fails, so the call takes no number, counts no write and
    // leaves the file as it was.
    if (!handle->write) return FileFault::kWrite;
    ++writes;
    const bool fails = Fails();
    // A failing write stores count / 2 bytes, e.g. 3 of 7, and still moves the stamp on.
    const uint32_t n = fails ? count / 2 : count;
    Bytes& bytes = files[handle->path];
    // Writing past the end zero-fills the gap, e.g. 4 bytes at offset 10 of a 6-byte file leave
    // bytes 6 to 9 zero.
    if (bytes.size() < offset + n) bytes.resize(offset + n, 0);
    std::copy(src, src + n, bytes.begin() + std::ptrdiff_t(offset));
    stamps[handle->path] = nextStamp_++;
    return fails ? fault : FileFault::kNone;
}

FileFault MemoryTagFileSystem::Truncate(File file, uint64_t size) {
    Handle* handle = Of(file);
    if (!handle->write) return FileFault::kWrite;
    if (Fails()) return fault;
    files[handle->path].resize(size, 0);
    stamps[handle->path] = nextStamp_++;
    return FileFault::kNone;
}

FileFault MemoryTagFileSystem::Flush(File file) { return Fails() ? fault : FileFault::kNone; }

FileFault MemoryTagFileSystem::CreateBeside(const char* path, File* file, char* tempPath,
                                            uint32_t tempSize) {
    if (Fails()) return fault;
    // The name is the target path plus .tag- and a counter, so each call gets a new one. The
    // counter rises even when the name is then refused for size.
    const std::string name = std::string(path) + ".tag-" + std::to_string(++created);
    // tempSize must hold the name and its terminator.
    if (name.size() + 1 > tempSize) return FileFault::kOpen;
    std::memcpy(tempPath, name.c_str(), name.size() + 1);
    // The handle first: a file is not made unless it can be handed out.
    std::unique_ptr<Handle> handle(new Handle{name, true});
    Put(name, Bytes());
    *file = handle.release();
    ++openFiles;
    return FileFault::kNone;
}

FileFault MemoryTagFileSystem::Replace(const char* path, const char* tempPath) {
    if (Fails()) return fault;
    // What can fail for want of memory comes before the first change.
    const std::string to = path;
    const auto from = files.find(tempPath);
    if (from == files.end()) return FileFault::kReplace;
    Bytes bytes = from->second;
    uint64_t& stamp = stamps[to];
    // The target takes a copy of the temporary file's bytes and a new stamp, and is created if
    // absent. Only then are the temporary entries erased.
    files[to].swap(bytes);
    stamp = nextStamp_++;
    stamps.erase(from->first);
    files.erase(from);
    return FileFault::kNone;
}

void MemoryTagFileSystem::Remove(const char* tempPath) {
    // Without building a key: a removal cannot fail.
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->first == tempPath) {
            stamps.erase(it->first);
            files.erase(it);
            return;
        }
    }
}
