// The text of an ID3v2 tag (versions 2.2, 2.3 and 2.4): title, artist, album, year, comment and
// genre, as UTF-8. Plain data code: the bytes come from the caller's read callback, which is
// asked only for frame headers and the first few kilobytes of the frames wanted, so that a large
// picture in the tag is never read.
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
