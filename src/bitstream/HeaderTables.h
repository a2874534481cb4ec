// Constant tables of the MPEG audio frame header (ISO/IEC 11172-3 2.4.2.3, ISO/IEC 13818-3
// 2.4.2.3), plus the MPEG-2.5 sampling frequencies.
#pragma once

#include <cstdint>

namespace header_tables {

// Bitrates in bit/s: rows MPEG-1 Layer I, II, III, then MPEG-2 (and MPEG-2.5) Layer I, II, III;
// index 0 (free format) and 15 (forbidden) hold 0. Row = layer index, + 3 when not MPEG-1.
extern const uint32_t kBitrate[6][16];

// Sampling frequencies in Hz, indexed by version index * 3 + sample-rate index.
extern const uint32_t kSampleRate[9];

// Duration of one frame in ms, indexed by (version index * 3 + layer index) * 3 + sample-rate
// index: samples per frame * 1000 / sampling frequency.
extern const float kMsPerFrame[27];

// The bytes of a frame, its header among them, at a bitrate in bit/s and a sampling frequency
// in Hz (ISO/IEC 11172-3 2.4.3.1, ISO/IEC 13818-3 2.4.3.1): 12 b / f slots of 4 bytes in
// Layer I, 144 b / f bytes in Layers II and III (72 b / f in Layer III at the lower sampling
// frequencies), plus the padding slot.
inline uint64_t FrameBytes(int32_t versionIndex, int32_t layerIndex, uint64_t bitrate,
                           uint64_t rate, uint32_t padding) {
    if (layerIndex == 0) return (12 * bitrate / rate + padding) * 4;
    const uint64_t perBit = layerIndex == 2 && versionIndex != 0 ? 72 : 144;
    return perBit * bitrate / rate + padding;
}

// The bytes of the Layer III side information (ISO/IEC 11172-3 2.4.1.7, ISO/IEC 13818-3
// 2.4.1.7): 32 or 17 in MPEG-1, 17 or 9 at the lower sampling frequencies, for two channels or
// one.
inline uint32_t SideInfoBytes(int32_t versionIndex, bool singleChannel) {
    if (versionIndex == 0) return singleChannel ? 17 : 32;
    return singleChannel ? 9 : 17;
}

inline const uint32_t* BitrateRow(int32_t versionIndex, int32_t layerIndex) {
    return kBitrate[layerIndex + (versionIndex != 0 ? 3 : 0)];
}

}  // namespace header_tables
