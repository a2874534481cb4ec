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

inline const uint32_t* BitrateRow(int32_t versionIndex, int32_t layerIndex) {
    return kBitrate[layerIndex + (versionIndex != 0 ? 3 : 0)];
}

}  // namespace header_tables
