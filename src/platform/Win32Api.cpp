/*
 * Supplies the Win32 lock and file calls that the portable code uses, on systems other than
 * Windows. A critical section becomes a recursive pthread mutex. A file handle is a POSIX
 * descriptor cast to a pointer: CreateFileA makes it, and Descriptor turns it back in every later
 * call. Reads and writes loop until the whole count is moved, retrying interrupted calls.
 */
#include "platform/Win32Api.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

void InitializeCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive, so a thread that enters a section it already holds does not block itself; each
    // Enter still needs its own Leave.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void DeleteCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_destroy(&section->mutex); }

void EnterCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_lock(&section->mutex); }

void LeaveCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_unlock(&section->mutex); }

namespace {

// Reverses the cast in CreateFileA, so only handles made there are meaningful here.
int Descriptor(HANDLE file) { return static_cast<int>(reinterpret_cast<intptr_t>(file)); }

}  // namespace

HANDLE CreateFileA(const char* name, DWORD access, DWORD /*share*/, void* /*security*/,
                   DWORD disposition, DWORD /*flags*/, HANDLE /*templateFile*/) {
    if (name == nullptr || disposition != OPEN_EXISTING) return INVALID_HANDLE_VALUE;
    const bool reads = (access & GENERIC_READ) != 0;
    const bool writes = (access & GENERIC_WRITE) != 0;
    // Both flags give O_RDWR; no flags fall back to O_RDONLY.
    const int mode = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    // O_CLOEXEC keeps the descriptor out of programs started with exec.
    const int fd = open(name, mode | O_CLOEXEC);
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(intptr_t(fd));
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void* /*overlapped*/) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    DWORD done = 0;
    while (done < count) {
        const ssize_t n = ::read(Descriptor(file), bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (read != nullptr) *read = done;
            return FALSE;
        }
        // Zero bytes means end of file: the loop stops and the short count is reported with TRUE.
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (read != nullptr) *read = done;
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written,
               void* /*overlapped*/) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    DWORD done = 0;
    while (done < count) {
        const ssize_t n = ::write(Descriptor(file), bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that moves nothing is treated as failure, so the loop cannot spin forever.
        if (n <= 0) {
            if (written != nullptr) *written = done;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (written != nullptr) *written = done;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* high, DWORD method) {
    const int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR
                       : method == FILE_END ? SEEK_END : -1;
    if (whence < 0) return INVALID_SET_FILE_POINTER;
    // With high, the two halves form one 64-bit offset: high 1 with distance 0 moves to 4 GiB.
    // Without it, distance is sign-extended, so -4 from FILE_END moves 4 bytes back.
    const int64_t move = high != nullptr
                             ? int64_t((uint64_t(uint32_t(*high)) << 32) | uint32_t(distance))
                             : int64_t(distance);
    // lseek refuses a negative result and keeps the offset, as Windows does.
    const off_t position = lseek(Descriptor(file), off_t(move), whence);
    if (position < 0) return INVALID_SET_FILE_POINTER;
    // The upper half of the new position goes back through high.
    if (high != nullptr) *high = LONG(uint64_t(position) >> 32);
    return DWORD(uint64_t(position));
}

BOOL SetEndOfFile(HANDLE file) {
    const off_t position = lseek(Descriptor(file), 0, SEEK_CUR);
    // The file is cut at the current offset, read with a zero move.
    return position >= 0 && ftruncate(Descriptor(file), position) == 0 ? TRUE : FALSE;
}

BOOL CloseHandle(HANDLE handle) { return close(Descriptor(handle)) == 0 ? TRUE : FALSE; }

#endif
