// The tag text of a file as the host and the file information dialog see it: the ID3v1 tag when
// the file has one (it is the tag the dialog edits and saves), otherwise the ID3v2 tag at the
// file's start. UTF-8. Plain data code: the bytes come from the caller's read callback.
#pragma once

#include <cstdint>

#include "tag/Id3v2Reader.h"
#include "tag/TagLayout.h"

enum class TagSource { kNone, kId3v1, kId3v2 };

// Fills text (cleared first; present when a tag was found) from the file of fileSize bytes.
TagSource ReadTagText(tag_layout::ReadAtFn readAt, void* context, uint32_t fileSize,
                      Id3v2Text* text);
