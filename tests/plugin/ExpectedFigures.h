// What a host finds in the plug-in's descriptor and settings page: the one table the entry-point,
// settings-page and hostsim tests all check against.
#pragma once

#include <cstdint>

#include "Version.h"

namespace expected {

constexpr const char* kName = "Sv " SONIVANE_VERSION_TEXT;
constexpr uint32_t kKindWord = 0x00040006;
constexpr uint32_t kFlagWord1 = 0x35;
constexpr uint32_t kFlagWord2 = 0x10;
constexpr const char* kFileTypes[3] = {"mp1", "mp2", "mp3"};
constexpr const char* kMimeType = "audio/x-mpegaudio";

// The settings page: words 0 to 5, the caption (word 6), words 7 to 10.
constexpr int32_t kPageWords[6] = {-300, 100, 20, 25, 200, 100};
constexpr const char* kPageCaption = "Sonivane v" SONIVANE_VERSION_TEXT;
constexpr int32_t kPageWordsAfterCaption[4] = {0, 4099, 0, 0};

}  // namespace expected
