// The stream as a host shows it: the format and bitrate texts of the stream information, from
// the figures of the frame parser. Shared by the plug-in and the command-line decoder.
#pragma once

#include <cstdint>

namespace stream_description {

// Room for either text.
constexpr int kTextSize = 64;

// "MPEG1\nLayer3\nStereo\n44100Hz": versionIndex 0, 1, 2 for MPEG-1, 2, 2.5 ("?" otherwise),
// layer 1 to 3, channels 1 or 2.
void FormatText(int32_t versionIndex, int32_t layer, int32_t channels, int32_t sampleRate,
                char* text);
// "128kb/s".
void BitrateText(int32_t kbps, char* text);

}  // namespace stream_description
