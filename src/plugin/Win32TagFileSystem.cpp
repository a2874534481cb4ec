/*
 * Carries out the tag editor's file operations with the Win32 wide-character calls. Each ANSI path
 * is widened through the ANSI code page, and each failed call becomes a FileFault from its last
 * error, with the operation's own fault as the default. CreateBeside makes a uniquely named
 * temporary file in the path's folder and hands back its ANSI name, which Replace can put in the
 * path's place and Remove can delete. Most operations first ask plugin_memory::FileOpFails whether
 * to fail, before touching the disk.
 */
#include "plugin/Win32TagFileSystem.h"

#include "plugin/PluginMemory.h"

namespace {

// Room for a wide file name: the host's names are at most 1023 characters, and a temporary
// name adds a few.
constexpr int kWideNameSize = 1100;

// A File is the HANDLE CreateFileW returned, kept as an opaque pointer; null stands for none.
HANDLE HandleOf(TagFileSystem::File file) { return static_cast<HANDLE>(file); }

// Widens including the terminator; false when the name cannot be converted or needs more than
// kWideNameSize characters, terminator included.
bool Widen(const char* path, wchar_t* wide) {
    return MultiByteToWideChar(CP_ACP, 0, path, -1, wide, kWideNameSize) > 0;
}

// The cause of the last failed call on the file `wide` names.
FileFault FaultOf(DWORD error, const wchar_t* wide, FileFault otherwise) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return FileFault::kGone;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
        return FileFault::kInUse;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return FileFault::kDiskFull;
    case ERROR_WRITE_PROTECT:
        return FileFault::kReadOnly;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return FileFault::kNoMemory;
    // Access denied counts as read-only only when the file's read-only attribute is set; with no
    // name, as in the handle-based calls, the attributes are taken as 0 and the default is
    // returned.
    case ERROR_ACCESS_DENIED: {
        const DWORD attributes = wide != nullptr ? GetFileAttributesW(wide) : 0;
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)
                   ? FileFault::kReadOnly
                   : otherwise;
    }
    default:
        return otherwise;
    }
}

// Every read, write and truncation seeks from the file's start, so none depends on where an
// earlier call left the pointer.
bool MoveTo(HANDLE file, uint64_t offset) {
    LARGE_INTEGER distance;
    distance.QuadPart = LONGLONG(offset);
    return SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != FALSE;
}

}  // namespace

// *file stays null on every failure; OPEN_EXISTING makes a missing file fail instead of being
// created.
FileFault Win32TagFileSystem::Open(const char* path, bool write, File* file) {
    *file = nullptr;
    wchar_t wide[kWideNameSize];
    if (!Widen(path, wide)) return FileFault::kOpen;
    if (plugin_memory::FileOpFails("open")) return FileFault::kOpen;
    const DWORD access = write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    // Shared as the player shares the file it plays, so that a tag can be written while the
    // file plays.
    const HANDLE handle = CreateFileW(wide, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // For example, a missing folder gives kGone, a file another process has locked gives kInUse,
    // and an unlisted error gives kOpen.
    if (handle == INVALID_HANDLE_VALUE) return FaultOf(GetLastError(), wide, FileFault::kOpen);
    *file = handle;
    return FileFault::kNone;
}

void Win32TagFileSystem::Close(File file) {
    if (file != nullptr) CloseHandle(HandleOf(file));
}

FileFault Win32TagFileSystem::Size(File file, uint64_t* size) {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(HandleOf(file), &value)) return FileFault::kRead;
    *size = uint64_t(value.QuadPart);
    return FileFault::kNone;
}

// The last-write time, with its high half shifted into the upper 32 bits, so two stamps compare as
// single numbers.
FileFault Win32TagFileSystem::Stamp(File file, uint64_t* stamp) {
    FILETIME written;
    if (!GetFileTime(HandleOf(file), nullptr, nullptr, &written)) return FileFault::kRead;
    *stamp = uint64_t(written.dwHighDateTime) << 32 | written.dwLowDateTime;
    return FileFault::kNone;
}

FileFault Win32TagFileSystem::ReadAt(File file, uint64_t offset, uint8_t* dest, uint32_t count) {
    if (plugin_memory::FileOpFails("read")) return FileFault::kRead;
    DWORD got = 0;
    if (!MoveTo(HandleOf(file), offset) || !ReadFile(HandleOf(file), dest, count, &got, nullptr))
        return FaultOf(GetLastError(), nullptr, FileFault::kRead);
    // Fewer bytes than asked, as when the read runs past the end of the file, is a read fault.
    return got == count ? FileFault::kNone : FileFault::kRead;
}

FileFault Win32TagFileSystem::WriteAt(File file, uint64_t offset, const uint8_t* src,
                                      uint32_t count) {
    if (plugin_memory::FileOpFails("write")) return FileFault::kWrite;
    if (plugin_memory::FileOpFails("diskfull")) return FileFault::kDiskFull;
    DWORD written = 0;
    if (!MoveTo(HandleOf(file), offset) ||
        !WriteFile(HandleOf(file), src, count, &written, nullptr))
        return FaultOf(GetLastError(), nullptr, FileFault::kWrite);
    // A short write without an error is taken as a full disk.
    return written == count ? FileFault::kNone : FileFault::kDiskFull;
}

// SetEndOfFile cuts at the pointer, so the move sets the new length; it can also lengthen the
// file.
FileFault Win32TagFileSystem::Truncate(File file, uint64_t size) {
    if (plugin_memory::FileOpFails("truncate")) return FileFault::kWrite;
    if (!MoveTo(HandleOf(file), size) || !SetEndOfFile(HandleOf(file)))
        return FaultOf(GetLastError(), nullptr, FileFault::kWrite);
    return FileFault::kNone;
}

FileFault Win32TagFileSystem::Flush(File file) {
    if (plugin_memory::FileOpFails("flush")) return FileFault::kFlush;
    return FlushFileBuffers(HandleOf(file)) ? FileFault::kNone
                                            : FaultOf(GetLastError(), nullptr, FileFault::kFlush);
}

FileFault Win32TagFileSystem::CreateBeside(const char* path, File* file, char* tempPath,
                                           uint32_t tempSize) {
    *file = nullptr;
    wchar_t folder[kWideNameSize];
    if (!Widen(path, folder)) return FileFault::kOpen;
    // The folder: the name up to its last separator ("." for a bare name).
    int cut = -1;
    for (int i = 0; folder[i] != L'\0'; ++i)
        if (folder[i] == L'\\' || folder[i] == L'/' || folder[i] == L':') cut = i;
    if (cut < 0) {
        folder[0] = L'.';
        folder[1] = L'\0';
    } else {
        // For example, C:\music\a.mp3 gives C:\music, C:a.mp3 keeps the colon and gives C:, and
        // \a.mp3 leaves an empty name, which becomes \.
        folder[cut + (folder[cut] == L':' ? 1 : 0)] = L'\0';
        if (folder[0] == L'\0') folder[0] = L'\\', folder[1] = L'\0';
    }
    if (plugin_memory::FileOpFails("create")) return FileFault::kOpen;
    wchar_t temp[MAX_PATH + kWideNameSize];
    // A unique name the call reserves by creating the file.
    if (GetTempFileNameW(folder, L"svt", 0, temp) == 0)
        return FaultOf(GetLastError(), folder, FileFault::kOpen);
    // Reopened unshared; CREATE_ALWAYS reuses the empty file GetTempFileNameW just created.
    const HANDLE handle = CreateFileW(temp, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Taken at once, before the clean-up calls below can overwrite it.
    const DWORD error = GetLastError();
    if (handle == INVALID_HANDLE_VALUE ||
        WideCharToMultiByte(CP_ACP, 0, temp, -1, tempPath, int(tempSize), nullptr, nullptr) ==
            0) {
        // Nothing is left behind on failure: the handle is closed and the reserved name deleted.
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        DeleteFileW(temp);
        return FaultOf(error, folder, FileFault::kOpen);
    }
    *file = handle;
    return FileFault::kNone;
}

FileFault Win32TagFileSystem::Replace(const char* path, const char* tempPath) {
    wchar_t wide[kWideNameSize];
    wchar_t temp[kWideNameSize];
    if (!Widen(path, wide) || !Widen(tempPath, temp)) return FileFault::kReplace;
    if (plugin_memory::FileOpFails("replace")) return FileFault::kReplace;
    // The replace call keeps the original's attributes, security and creation time.
    if (ReplaceFileW(wide, temp, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return FileFault::kNone;
    const DWORD error = GetLastError();
    // Where the file system cannot replace (some network shares), one move in its place.
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
        error == ERROR_CALL_NOT_IMPLEMENTED) {
        // Read before the move, which brings the temporary file's own attributes, and put back
        // after it.
        const DWORD attributes = GetFileAttributesW(wide);
        if (MoveFileExW(temp, wide, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(wide, attributes);
            return FileFault::kNone;
        }
        return FaultOf(GetLastError(), wide, FileFault::kReplace);
    }
    return FaultOf(error, wide, FileFault::kReplace);
}

// Failures to widen or to delete go unreported.
void Win32TagFileSystem::Remove(const char* tempPath) {
    wchar_t temp[kWideNameSize];
    if (Widen(tempPath, temp)) DeleteFileW(temp);
}
