// The frames of an ID3v2 tag held whole in memory, as the tag editor reads and writes them: the
// tag cut into frames (and whether it can be rewritten), the field a frame carries, the field's
// text, new frames for changed fields, and pictures. Plain data code, for TagEditor.cpp.
#pragma once

#include <cstdint>

#include "tag/TagEditor.h"

namespace tag_edit {

// One frame of the tag: where its bytes are, counted from the tag's first byte.
struct FrameSpan {
    uint32_t offset;      // its header
    uint32_t size;        // its header included
    uint32_t dataOffset;  // its data: after the header and the bytes its flags add
    int32_t field;        // the Field it carries, or -1 (also for a frame stored other than plain)
    bool plain;           // its data is stored as is: not unsynchronised, compressed or encrypted
};

struct TagFrames {
    TagFrames() = default;
    ~TagFrames();
    TagFrames(const TagFrames&) = delete;
    TagFrames& operator=(const TagFrames&) = delete;

    int version = 0;
    uint8_t flags = 0;
    Id3v2Lock lock = Id3v2Lock::kNone;
    uint32_t framesStart = 0;  // after the header and the extended header
    uint32_t framesEnd = 0;    // after the last frame read
    uint32_t framesLimit = 0;  // where the frames and the padding end (a footer follows)
    FrameSpan* frames = nullptr;
    uint32_t count = 0;
};

// Cuts the tag (size bytes from its header on, size as Id3v2TagSize gives it) into frames and
// decides its lock. Frames are listed only where their sizes count the bytes stored, so not for
// a tag unsynchronised as a whole before 2.4. False without memory.
bool ParseTagFrames(const uint8_t* tag, uint32_t size, TagFrames* out);

// The field whose frame has this ID (3 characters in 2.2, 4 in 2.3 and 2.4) by the ID alone: a
// comment frame still has to show an empty description (FrameField). -1 for other frames.
int32_t FieldOfId(const uint8_t* id, int version);
// The field a frame carries, from its ID and data (after the bytes its flags add), or -1.
int32_t FrameField(const uint8_t* id, int version, const uint8_t* data, uint32_t size);
// The field's text as the editor shows it, from its frame's data. False without memory.
bool FrameFieldText(int32_t field, const uint8_t* data, uint32_t size, Text* out);

// A frame for `field` holding `utf8` (valid UTF-8, no zero byte) in the tag's version: its size,
// header included, and its bytes. A comment keeps `language` (3 bytes).
uint32_t NewFrameSize(int version, int32_t field, const char* utf8, uint32_t length);
void WriteNewFrame(int version, int32_t field, const char* utf8, uint32_t length,
                   const uint8_t* language, uint8_t* dest);

// The picture of an APIC frame (PIC in 2.2); false when its data does not parse.
bool ParsePictureFrame(int version, const uint8_t* data, uint32_t size, Picture* out);

// The next character of UTF-8 text from *at, which moves past it; a malformed sequence gives
// U+FFFD and moves one byte on.
uint32_t NextCodePoint(const char* text, uint32_t length, uint32_t* at);

}  // namespace tag_edit
