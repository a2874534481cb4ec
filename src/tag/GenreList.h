// The genre names an ID3v1 tag's genre byte indexes: the original list and its common
// extensions, 148 names in index order, followed by a null entry that ends the list.
#pragma once

#include <cstdint>

constexpr int32_t kGenreCount = 148;

extern const char* const kGenreNames[kGenreCount + 1];
