#include "tag/TagIO.h"

#include <cstring>

#include "tag/GenreList.h"
#include "tag/TagLayout.h"

namespace {

// Byte offsets and widths of the fields in the 128 bytes on disk.
struct TextField {
    int32_t offset;
    int32_t width;
};
constexpr TextField kTitle = {3, 30};
constexpr TextField kArtist = {33, 30};
constexpr TextField kAlbum = {63, 30};
constexpr TextField kYear = {93, 4};
constexpr TextField kComment = {97, 30};
constexpr int32_t kGenreOffset = 127;

static_assert(TagIO::kLastGenre == kGenreCount - 1, "the genre list ends at the last genre");

static_assert(sizeof(Id3v1Tag::title) > 30 && sizeof(Id3v1Tag::artist) > 30 &&
                  sizeof(Id3v1Tag::album) > 30 && sizeof(Id3v1Tag::year) > 4 &&
                  sizeof(Id3v1Tag::comment) > 30,
              "every record field holds its on-disk width and a terminator");

// From the on-disk field into the record field (at least width + 1 characters): trailing spaces
// dropped, terminated. An embedded zero byte is copied and so ends the string early.
void ExtractField(const uint8_t* bytes, TextField field, char* text) {
    const uint8_t* source = bytes + field.offset;
    int32_t end = field.width;
    text[end] = '\0';
    while (end > 0 && source[end - 1] == ' ') {
        text[end - 1] = '\0';
        --end;
    }
    std::memcpy(text, source, static_cast<size_t>(end));
}

// From the record field into the on-disk field: up to the terminator or the width, whichever
// comes first, then spaces.
void StoreField(const char* text, TextField field, uint8_t* bytes) {
    const void* terminator = std::memchr(text, '\0', static_cast<size_t>(field.width));
    const size_t length = terminator != nullptr
                              ? static_cast<size_t>(static_cast<const char*>(terminator) - text)
                              : static_cast<size_t>(field.width);
    std::memcpy(bytes + field.offset, text, length);
    std::memset(bytes + field.offset + length, ' ', static_cast<size_t>(field.width) - length);
}

void ExtractTextFields(const uint8_t* bytes, Id3v1Tag* tag) {
    ExtractField(bytes, kTitle, tag->title);
    ExtractField(bytes, kArtist, tag->artist);
    ExtractField(bytes, kAlbum, tag->album);
    ExtractField(bytes, kYear, tag->year);
    ExtractField(bytes, kComment, tag->comment);
}

// The file's last 128 bytes; false when the file is shorter or the read fails. Leaves the file
// pointer after them.
bool ReadLastBytes(HANDLE file, uint8_t* bytes) {
    if (SetFilePointer(file, -TagIO::kTagSize, nullptr, FILE_END) == INVALID_SET_FILE_POINTER)
        return false;
    DWORD got = 0;
    return ReadFile(file, bytes, TagIO::kTagSize, &got, nullptr) && got == TagIO::kTagSize;
}

}  // namespace

int32_t TagIO::ParseTag(const uint8_t* bytes, Id3v1Tag* tag) {
    uint8_t copy[kTagSize];
    std::memcpy(copy, bytes, kTagSize);
    if (!tag_layout::IsId3v1Magic(copy)) {
        tag->present = 0;
        return 1;
    }
    ExtractTextFields(copy, tag);
    // Kept as it always was: an unknown genre reads as the last one here, as 0 in ReadTag.
    tag->genre = copy[kGenreOffset] > kLastGenre ? kLastGenre : copy[kGenreOffset];
    GenreName(tag->genre, tag->genreName, sizeof tag->genreName);
    tag->present = 1;
    return 1;
}

int32_t TagIO::ReadTag(HANDLE file, Id3v1Tag* tag) {
    tag->present = 0;
    const DWORD position = SetFilePointer(file, 0, nullptr, FILE_CURRENT);
    if (position == INVALID_SET_FILE_POINTER) return 0;
    uint8_t bytes[kTagSize];
    if (!ReadLastBytes(file, bytes)) return 0;
    if (tag_layout::IsId3v1Magic(bytes)) {
        ExtractTextFields(bytes, tag);
        tag->genre = bytes[kGenreOffset] > kLastGenre ? 0 : bytes[kGenreOffset];
        GenreName(tag->genre, tag->genreName, sizeof tag->genreName);
        tag->present = 1;
    }
    const LONG restore = static_cast<LONG>(position);
    if (SetFilePointer(file, restore, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return 0;
    return 1;
}

void TagIO::BuildTag(const Id3v1Tag* tag, uint8_t* bytes) {
    bytes[0] = 'T';
    bytes[1] = 'A';
    bytes[2] = 'G';
    StoreField(tag->title, kTitle, bytes);
    StoreField(tag->artist, kArtist, bytes);
    StoreField(tag->album, kAlbum, bytes);
    StoreField(tag->year, kYear, bytes);
    StoreField(tag->comment, kComment, bytes);
    bytes[kGenreOffset] =
        static_cast<uint8_t>(tag->genre >= 0 && tag->genre <= kLastGenre ? tag->genre : 0);
}

bool TagIO::WriteTag(HANDLE file, const Id3v1Tag* tag) {
    uint8_t bytes[kTagSize];
    BuildTag(tag, bytes);

    // Also what makes a file shorter than a tag fail untouched: it has no last 128 bytes.
    uint8_t old[kTagSize];
    if (!ReadLastBytes(file, old)) return false;
    if (tag_layout::IsId3v1Magic(old)) {
        if (SetFilePointer(file, -kTagSize, nullptr, FILE_END) == INVALID_SET_FILE_POINTER ||
            !SetEndOfFile(file))
            return false;
    }
    if (SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER) return false;
    DWORD written = 0;
    return WriteFile(file, bytes, kTagSize, &written, nullptr) && written == kTagSize;
}

bool TagIO::WipeTag(HANDLE file) {
    uint8_t bytes[kTagSize];
    if (!ReadLastBytes(file, bytes)) return false;
    if (!tag_layout::IsId3v1Magic(bytes)) return true;
    if (SetFilePointer(file, -kTagSize, nullptr, FILE_END) == INVALID_SET_FILE_POINTER)
        return false;
    return SetEndOfFile(file) != FALSE;
}

int32_t TagIO::GenreName(int32_t index, char* buffer, int32_t size) {
    if (index < 0 || index > kLastGenre) return 0;
    if (buffer == nullptr || size < 1) return 1;
    const char* name = kGenreNames[index];
    size_t length = std::strlen(name);
    if (length > static_cast<size_t>(size - 1)) length = static_cast<size_t>(size - 1);
    std::memcpy(buffer, name, length);
    buffer[length] = '\0';
    return 1;
}
