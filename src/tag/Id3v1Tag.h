// The in-memory ID3v1 tag: text fields terminated, trailing spaces removed.
#pragma once

#include <cstdint>

struct Id3v1Tag {
    int32_t present;  // 1 when a tag was found
    char title[32];
    char artist[32];
    char album[32];
    char year[7];
    char comment[32];
    char genreName[33];
    int32_t genre;  // index into the genre list, 0 to 147
};
