/*
 * Wraps one Win32 file handle: Open resolves the path to a full path and opens the file for shared
 * reading, then Read and Seek move its one file position and FullPath returns the resolved name.
 * Open must succeed before Read or Seek.
 */
#include "HostFile.h"

HostFile::~HostFile() {
    if (handle_ != INVALID_HANDLE_VALUE) {
        CloseHandle(handle_);
    }
}

bool HostFile::Open(const std::string& path, std::string& error) {
    char buffer[MAX_PATH];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    // A failed resolution, or a path longer than the buffer (GetFullPathNameA then returns the
    // size it needs), keeps the path as given.
    fullPath_ = (length > 0 && length < sizeof buffer) ? std::string(buffer, length) : path;
    handle_ = CreateFileA(fullPath_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        error = "cannot open " + fullPath_ + ", error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

uint32_t HostFile::Read(void* dest, uint32_t count) {
    auto* out = static_cast<BYTE*>(dest);
    uint32_t total = 0;
    // ReadFile may return fewer bytes than asked, so the loop asks again for the rest until a
    // failure or a zero-byte read at the end of the file.
    while (total < count) {
        DWORD got = 0;
        if (!ReadFile(handle_, out + total, count - total, &got, nullptr) || got == 0) {
            break;
        }
        total += got;
    }
    return total;
}

bool HostFile::Seek(int32_t offset, int32_t origin, uint32_t& previous) {
    LARGE_INTEGER current{};
    // Asking for the position is the commonest call: one system call, nothing moved.
    if (origin == 1 && offset == 0) {
        if (!SetFilePointerEx(handle_, LARGE_INTEGER{}, &current, FILE_CURRENT)) return false;
        previous = static_cast<uint32_t>(current.QuadPart);
        return true;
    }
    LARGE_INTEGER size{};
    if (!SetFilePointerEx(handle_, LARGE_INTEGER{}, &current, FILE_CURRENT) ||
        !GetFileSizeEx(handle_, &size)) {
        return false;
    }
    int64_t base = 0;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = current.QuadPart; break;
    case 2: base = size.QuadPart; break;
    default: return false;
    }
    const int64_t target = base + offset;
    // Example: origin 2 with offset -1200 on a 1000-byte file gives -200 and fails before the
    // pointer moves.
    if (target < 0 || target > INT64_C(0xFFFFFFFF)) {
        return false;
    }
    LARGE_INTEGER distance;
    distance.QuadPart = target;
    if (!SetFilePointerEx(handle_, distance, nullptr, FILE_BEGIN)) {
        return false;
    }
    previous = static_cast<uint32_t>(current.QuadPart);
    return true;
}
