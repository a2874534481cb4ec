// The ID3v1 tag operations over fuzzer bytes: ParseTag on the last 128 bytes, and ReadTag,
// WriteTag and WipeTag on an in-memory file (a memfd: the platform's file calls work on
// descriptors), plus GenreName.
//
// Input: one control byte (bits 0-1: which of write, wipe, write then wipe, wipe then write),
// a genre-name request (index byte, size byte), the tag record to write (its raw bytes, strings
// not necessarily terminated), then the file.
// Whatever the operation, no byte before the file's last 128 bytes may change.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Win32Api.h"
#include "tag/TagIO.h"

namespace {

constexpr size_t kHeaderBytes = 3 + sizeof(Id3v1Tag);

std::vector<uint8_t> Contents(int fd) {
    std::vector<uint8_t> bytes;
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0) std::abort();
    bytes.resize(size_t(size));
    if (pread(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) std::abort();
    return bytes;
}

// The first n bytes of a and b are equal (both hold at least n).
bool SamePrefix(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t n) {
    return std::equal(a.begin(), a.begin() + ptrdiff_t(n), b.begin());
}

bool IsTag(const uint8_t* bytes) {
    return (bytes[0] | 0x20) == 't' && (bytes[1] | 0x20) == 'a' && (bytes[2] | 0x20) == 'g';
}

// The record's strings all end inside their fields.
void CheckTerminated(const Id3v1Tag& tag) {
    if (std::memchr(tag.title, 0, sizeof tag.title) == nullptr ||
        std::memchr(tag.artist, 0, sizeof tag.artist) == nullptr ||
        std::memchr(tag.album, 0, sizeof tag.album) == nullptr ||
        std::memchr(tag.year, 0, sizeof tag.year) == nullptr ||
        std::memchr(tag.comment, 0, sizeof tag.comment) == nullptr ||
        std::memchr(tag.genreName, 0, sizeof tag.genreName) == nullptr)
        std::abort();
    if (tag.genre < 0 || tag.genre > TagIO::kLastGenre) std::abort();
}

// Reads the file's tag and checks the record against the file's last 128 bytes.
void CheckRead(TagIO& io, HANDLE file, const std::vector<uint8_t>& bytes) {
    Id3v1Tag tag;
    std::memset(&tag, 0x7F, sizeof tag);
    const int32_t read = io.ReadTag(file, &tag);
    if (bytes.size() < size_t(TagIO::kTagSize)) {
        if (read != 0 || tag.present != 0) std::abort();
        return;
    }
    if (read != 1) std::abort();
    const bool tagged = IsTag(bytes.data() + bytes.size() - TagIO::kTagSize);
    if (tag.present != (tagged ? 1 : 0)) std::abort();
    if (tagged) CheckTerminated(tag);
}

void Write(TagIO& io, HANDLE file, int fd, const Id3v1Tag& record) {
    const std::vector<uint8_t> before = Contents(fd);
    const bool written = io.WriteTag(file, &record);
    const std::vector<uint8_t> after = Contents(fd);
    const size_t kept = before.size() < size_t(TagIO::kTagSize) ? 0 : before.size() - TagIO::kTagSize;
    if (after.size() < kept || !SamePrefix(before, after, kept)) std::abort();
    if (before.size() < size_t(TagIO::kTagSize)) {
        // No last 128 bytes to look at: the file is left alone.
        if (written || after != before) std::abort();
        return;
    }
    if (!written) std::abort();
    // The new tag replaces the old one or follows the audio.
    const bool hadTag = IsTag(before.data() + kept);
    if (after.size() != (hadTag ? before.size() : before.size() + TagIO::kTagSize)) std::abort();
    if (std::memcmp(after.data() + after.size() - TagIO::kTagSize, "TAG", 3) != 0) std::abort();
    if (!hadTag && !SamePrefix(before, after, before.size())) std::abort();
    const uint8_t genre = after.back();
    if (genre != (record.genre >= 0 && record.genre <= TagIO::kLastGenre ? record.genre : 0))
        std::abort();
}

void Wipe(TagIO& io, HANDLE file, int fd) {
    const std::vector<uint8_t> before = Contents(fd);
    const bool wiped = io.WipeTag(file);
    const std::vector<uint8_t> after = Contents(fd);
    if (before.size() < size_t(TagIO::kTagSize)) {
        if (wiped || after != before) std::abort();
        return;
    }
    if (!wiped) std::abort();
    const size_t kept = before.size() - TagIO::kTagSize;
    const bool hadTag = IsTag(before.data() + kept);
    if (after.size() != (hadTag ? kept : before.size())) std::abort();
    if (!SamePrefix(before, after, after.size())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes) return 0;
    const uint8_t control = data[0];
    TagIO io;

    // A genre name into a buffer of the asked size, guarded on both sides by the allocation.
    const int32_t index = int32_t(int8_t(data[1])) * 2;
    const int32_t bufferSize = data[2] % 40;
    std::vector<char> name(size_t(bufferSize > 0 ? bufferSize : 1), 'x');
    const int32_t named = io.GenreName(index, bufferSize > 0 ? name.data() : nullptr, bufferSize);
    if (named != (index >= 0 && index <= TagIO::kLastGenre ? 1 : 0)) std::abort();
    if (named && bufferSize > 0 && std::memchr(name.data(), 0, name.size()) == nullptr)
        std::abort();

    Id3v1Tag record;
    std::memcpy(&record, data + 3, sizeof record);
    const uint8_t* file = data + kHeaderBytes;
    const size_t fileSize = size - kHeaderBytes;

    if (fileSize >= size_t(TagIO::kTagSize)) {
        Id3v1Tag parsed;
        std::memset(&parsed, 0x7F, sizeof parsed);
        if (io.ParseTag(file + fileSize - TagIO::kTagSize, &parsed) != 1) std::abort();
        if (parsed.present != (IsTag(file + fileSize - TagIO::kTagSize) ? 1 : 0)) std::abort();
        if (parsed.present) CheckTerminated(parsed);
    }

    const int fd = memfd_create("fuzz_tag", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (fileSize > 0 && write(fd, file, fileSize) != ssize_t(fileSize)) std::abort();
    HANDLE handle = reinterpret_cast<HANDLE>(intptr_t(fd));

    CheckRead(io, handle, Contents(fd));
    switch (control & 3) {
    case 0:
        Write(io, handle, fd, record);
        break;
    case 1:
        Wipe(io, handle, fd);
        break;
    case 2:
        Write(io, handle, fd, record);
        Wipe(io, handle, fd);
        break;
    default:
        Wipe(io, handle, fd);
        Write(io, handle, fd, record);
        break;
    }
    CheckRead(io, handle, Contents(fd));
    close(fd);
    return 0;
}
