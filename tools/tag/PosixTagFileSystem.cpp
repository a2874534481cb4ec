#include "PosixTagFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A file is its descriptor, kept in the pointer (plus one, so that descriptor 0 is not null).
TagFileSystem::File FileOf(int fd) { return reinterpret_cast<TagFileSystem::File>(intptr_t(fd) + 1); }
int DescriptorOf(TagFileSystem::File file) { return int(reinterpret_cast<intptr_t>(file) - 1); }

// The fault an errno stands for where the cause is worth naming, else `otherwise`.
FileFault FaultOf(int error, FileFault otherwise) {
    switch (error) {
        case EROFS:
        case EACCES:
        case EPERM: return FileFault::kReadOnly;
        case ENOSPC:
        case EDQUOT: return FileFault::kDiskFull;
        case ENOENT: return FileFault::kGone;
        case ETXTBSY:
        case EBUSY: return FileFault::kInUse;
        case ENOMEM: return FileFault::kNoMemory;
        default: return otherwise;
    }
}

// The folder of a path, for syncing the rename into it.
std::string FolderOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return ".";
    if (slash == path) return "/";
    return std::string(path, size_t(slash - path));
}

}  // namespace

FileFault PosixTagFileSystem::Open(const char* path, bool write, File* file) {
    const int fd = open(path, (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        // A file that cannot be read is not there for us; one that cannot be written, read-only.
        if (errno == ENOENT) return FileFault::kGone;
        return write ? FaultOf(errno, FileFault::kOpen) : FileFault::kOpen;
    }
    *file = FileOf(fd);
    return FileFault::kNone;
}

void PosixTagFileSystem::Close(File file) { close(DescriptorOf(file)); }

FileFault PosixTagFileSystem::Size(File file, uint64_t* size) {
    struct stat st;
    if (fstat(DescriptorOf(file), &st) != 0) return FileFault::kRead;
    *size = uint64_t(st.st_size);
    return FileFault::kNone;
}

FileFault PosixTagFileSystem::Stamp(File file, uint64_t* stamp) {
    struct stat st;
    if (fstat(DescriptorOf(file), &st) != 0) return FileFault::kRead;
    *stamp = uint64_t(st.st_mtim.tv_sec) * 1000000000u + uint64_t(st.st_mtim.tv_nsec);
    return FileFault::kNone;
}

FileFault PosixTagFileSystem::ReadAt(File file, uint64_t offset, uint8_t* dest, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = pread(DescriptorOf(file), dest + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return FileFault::kRead;
        done += uint32_t(n);
    }
    return FileFault::kNone;
}

FileFault PosixTagFileSystem::WriteAt(File file, uint64_t offset, const uint8_t* src,
                                      uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = pwrite(DescriptorOf(file), src + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FaultOf(errno, FileFault::kWrite);
        if (n == 0) return FileFault::kWrite;
        done += uint32_t(n);
    }
    return FileFault::kNone;
}

FileFault PosixTagFileSystem::Truncate(File file, uint64_t size) {
    if (ftruncate(DescriptorOf(file), off_t(size)) != 0) return FaultOf(errno, FileFault::kWrite);
    return FileFault::kNone;
}

FileFault PosixTagFileSystem::Flush(File file) {
    if (fsync(DescriptorOf(file)) != 0) return FaultOf(errno, FileFault::kFlush);
    return FileFault::kNone;
}

FileFault PosixTagFileSystem::CreateBeside(const char* path, File* file, char* tempPath,
                                           uint32_t tempSize) {
    const std::string name = std::string(path) + ".sonivane-XXXXXX";
    if (name.size() + 1 > tempSize) return FileFault::kOpen;
    std::memcpy(tempPath, name.c_str(), name.size() + 1);
    const int fd = mkstemp(tempPath);
    if (fd < 0) return FaultOf(errno, FileFault::kOpen);
    *file = FileOf(fd);
    return FileFault::kNone;
}

FileFault PosixTagFileSystem::Replace(const char* path, const char* tempPath) {
    struct stat original;
    if (stat(path, &original) != 0) return FaultOf(errno, FileFault::kReplace);
    // mkstemp made the file for its owner alone: it takes the original's permissions, and its
    // owner where this process may give it (as root).
    if (chmod(tempPath, original.st_mode & 07777) != 0) return FaultOf(errno, FileFault::kReplace);
    if (chown(tempPath, original.st_uid, original.st_gid) != 0 && geteuid() == 0)
        return FaultOf(errno, FileFault::kReplace);
    if (rename(tempPath, path) != 0) return FaultOf(errno, FileFault::kReplace);
    // The rename is in the folder's entries: synced so that it survives a crash too.
    const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return FileFault::kNone;
}

void PosixTagFileSystem::Remove(const char* tempPath) { unlink(tempPath); }
