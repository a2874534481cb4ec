// The tag text of a file as the host sees it: each field from the ID3v2 tag at the file's start
// when it has that frame, else from the ID3v1 tag. UTF-8. Plain data code: the bytes come from
// the caller's read callback.
#pragma once

#include <cstdint>

#include "tag/Id3v2Reader.h"
#include "tag/ReplayGain.h"
#include "tag/TagLayout.h"

enum class TagSource { kNone, kId3v1, kId3v2 };

// Fills text (cleared first; present when a tag was found) from the file of fileSize bytes.
// kId3v2 when every field came from the ID3v2 tag, kId3v1 when any came from the ID3v1 tag.
// With id3v2Gain, the ID3v2 tag's ReplayGain values come from the same walk of the tag.
TagSource ReadTagText(tag_layout::ReadAtFn readAt, void* context, uint32_t fileSize,
                      Id3v2Text* text, ReplayGainTag* id3v2Gain = nullptr);
