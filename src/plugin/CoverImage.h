// The tag's cover picture as a bitmap for the dialog, decoded by Windows' own imaging component
// (loaded when first needed: a host that never opens the dialog never loads it).
#pragma once

#include <cstdint>

#include "platform/Win32Api.h"

// The picture (JPEG, PNG, or whatever the imaging component decodes) scaled, its proportions
// kept, to fit a box of width x height pixels: a 32-bit bitmap the caller deletes, or null when
// the bytes do not decode or the component is missing.
HBITMAP DecodeCover(const uint8_t* data, uint32_t size, int width, int height);
