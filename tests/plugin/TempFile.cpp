/*
 * Makes a file with given bytes under a fresh name in the system's temporary folder, reads any
 * file back whole, and deletes the temporary file when its object goes.
 */
#include "TempFile.h"

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    // GetFileSize gives only the low 32 bits of the size; the vector is cut to what ReadFile
    // actually got, so a failed read yields an empty result.
    std::vector<uint8_t> bytes(GetFileSize(file, nullptr));
    DWORD got = 0;
    ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
}

TempFile::TempFile(const std::vector<uint8_t>& bytes) {
    char folder[MAX_PATH], path[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    // With 0 as the number, GetTempFileNameA makes the file itself under a unique name, which
    // CREATE_ALWAYS then truncates and fills.
    GetTempFileNameA(folder, "svi", 0, path);
    path_ = path;
    const HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

TempFile::~TempFile() {
    // Clearing the read-only attribute first lets DeleteFileA remove a file a test made read-only.
    SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path_.c_str());
}
