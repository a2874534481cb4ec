// The text of an ID3v2 tag (versions 2.2, 2.3 and 2.4): title, artist, album, year, comment and
// genre, as UTF-8. Plain data code: the bytes come from the caller's read callback, in blocks
// that grow while the frames follow one another (tag_layout::BlockReader), so that a tag of many
// small frames takes a few reads and a large picture is skipped by its size, not read.
#pragma once

#include <cstdint>

#include "tag/TagLayout.h"

struct Id3v2Text {
    bool present = false;  // an ID3v2 tag was read
    // UTF-8, NUL-terminated, empty when the tag lacks the frame; a longer text is cut at a
    // character boundary.
    char title[256] = {};
    char artist[256] = {};
    char album[256] = {};
    char year[16] = {};
    char comment[256] = {};
    // The genre as text: "(13)", "13" and "(13)Pop" all give "Pop", the name of index 13.
    char genre[64] = {};
    // Index into kGenreNames (tag/GenreList.h) when the genre names one, else -1.
    int32_t genreIndex = -1;
};

// Reads the text frames of the ID3v2 tag that starts at `offset` of the file into `text`, which
// is cleared first. False when there is no valid ID3v2 header there, or no memory to read the
// tag with (the text then stays clear). A damaged tag still gives true, with the fields read
// before the damage.
bool ReadId3v2Text(tag_layout::ReadAtFn readAt, void* context, uint32_t offset, Id3v2Text* text);

// A reader of other frames over the same walk as the text above: every version, unsynchronisation
// of the whole tag and of single frames undone, compressed and encrypted frames skipped.
class Id3v2FrameSink {
public:
    // Whether the frame `id` (3 characters in 2.2, 4 in 2.3 and 2.4, not terminated) is read.
    virtual bool Wants(const uint8_t* id, int version) = 0;
    // The data of a wanted frame, its flag bytes removed: its first 4 KB only.
    virtual void Take(const uint8_t* id, int version, const uint8_t* data, uint32_t size) = 0;

protected:
    ~Id3v2FrameSink() = default;
};

// Hands the wanted frames of the ID3v2 tag at `offset` to the sink, in the tag's order. False
// when there is no valid ID3v2 header there or no memory to read the tag with.
bool WalkId3v2Frames(tag_layout::ReadAtFn readAt, void* context, uint32_t offset,
                     Id3v2FrameSink* sink);

enum class Id3v2Walk { kNoTag, kWalked, kNoMemory };

// One walk of the ID3v2 tag at `offset` for both: its text into `text` as ReadId3v2Text reads
// it (when text is not null), and the frames `other` wants to it (when it is not null). The tag
// is read in blocks, its first tag_layout::kMostTagItems frames at most, within the bounds of
// tag_layout::BlockReader.
Id3v2Walk ReadId3v2(tag_layout::ReadAtFn readAt, void* context, uint32_t offset, Id3v2Text* text,
                    Id3v2FrameSink* other);

// A frame's text in encoding `encoding` (its encoding byte: 0 ISO-8859-1, 1 UTF-16 with a
// byte-order mark, 2 UTF-16BE, 3 UTF-8): the first string of the n bytes at p as UTF-8 in dest
// of `size` bytes, terminated and cut at a character boundary.
void DecodeId3v2String(uint8_t encoding, const uint8_t* p, uint32_t n, char* dest, uint32_t size);
// Where the string at p ends: the offset of its terminator, or n when it has none.
uint32_t Id3v2StringLength(uint8_t encoding, const uint8_t* p, uint32_t n);
// The terminator's size in that encoding: 2 bytes in UTF-16, else 1.
uint32_t Id3v2TerminatorSize(uint8_t encoding);
// The genre a TCON frame's text names, as ReadId3v2Text gives it: out->genre and out->genreIndex
// (out's other fields untouched; the genre left as it was for a text that names none).
void ParseId3v2Genre(const char* text, Id3v2Text* out);
