#include "FileSource.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

FileSource::~FileSource() {
    if (file_ != nullptr) std::fclose(file_);
}

bool FileSource::Open(const std::string& path, std::string* error) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = "not a regular file";
        return false;
    }
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    // The decoder reads a few KiB at a time: a larger buffer than stdio's default saves most of
    // the system calls.
    constexpr size_t kBufferBytes = 1 << 16;
    buffer_.reset(new char[kBufferBytes]);
    std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferBytes);
    return true;
}

void FileSource::Read(void* dest, uint32_t count, uint32_t* got) {
    *got = static_cast<uint32_t>(std::fread(dest, 1, count, file_));
}

int32_t FileSource::Seek(int32_t offset, int32_t origin, uint32_t* previous) {
    std::FILE* file = file_;
    const long before = std::ftell(file);
    // Asking for the position is the commonest call (once a frame): it must not cost a seek,
    // which would throw away the stream's buffer.
    if (origin == kFromCurrent && offset == 0) {
        if (before < 0) return 0;
        *previous = static_cast<uint32_t>(before);
        return 1;
    }
    const int whence =
        origin == kFromStart ? SEEK_SET : origin == kFromCurrent ? SEEK_CUR : SEEK_END;
    // Like the player's file API, a move before the start of the file fails and moves nothing.
    long base = 0;
    if (whence == SEEK_CUR) base = before;
    if (whence == SEEK_END) {
        std::fseek(file, 0, SEEK_END);
        base = std::ftell(file);
        std::fseek(file, before, SEEK_SET);
    }
    if (base + offset < 0) return 0;
    if (std::fseek(file, base + offset, SEEK_SET) != 0) return 0;
    *previous = static_cast<uint32_t>(before);
    return 1;
}
