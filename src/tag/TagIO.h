// The ID3v1 tag operations: parse the 128 bytes at the end of a file, and read, write and wipe
// the tag of an open file. No state of its own; users build one on the stack around their calls.
#pragma once

#include <cstdint>

#include "platform/Win32Api.h"
#include "tag/Id3v1Tag.h"

class TagIO {
public:
    static constexpr int32_t kTagSize = 128;
    static constexpr int32_t kLastGenre = 147;

    virtual ~TagIO() = default;

    // Parses the file's last 128 bytes into tag; 1.
    int32_t ParseTag(const uint8_t* bytes, Id3v1Tag* tag);
    // Reads the tag of an open file: 0 when its last 128 bytes cannot be read, else 1 (present
    // tells whether a tag was found).
    int32_t ReadTag(HANDLE file, Id3v1Tag* tag);
    // The 128 bytes on disk of a tag: "TAG", the text fields padded with spaces, the genre byte
    // (0 for an index outside the list).
    static void BuildTag(const Id3v1Tag* tag, uint8_t* bytes);
    // Writes the tag in place of the file's tag, or appends it; true when all 128 bytes were
    // written. Never changes a byte before the file's last 128 bytes.
    bool WriteTag(HANDLE file, const Id3v1Tag* tag);
    // Removes the file's tag; true when the file has no tag afterwards.
    bool WipeTag(HANDLE file);
    // The name of a genre: 1 with at most size - 1 characters and a terminator copied, 0 when
    // index is above 147 (or negative).
    int32_t GenreName(int32_t index, char* buffer, int32_t size);
};
