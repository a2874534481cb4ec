#pragma once

#include <cstdint>

// Scalefactor band boundaries, per set (sample-rate index + 3 x version index): the 23 long-block
// boundaries (lines) then the 14 short-block boundaries (lines within one window).
// ISO/IEC 11172-3 Table 3-B.8 (sets 0-2), ISO/IEC 13818-3 Table B.2 (sets 3-5), MPEG-2.5 (6-8).
extern const uint16_t kBandBoundaries[9][37];

inline const uint16_t* LongBoundaries(int set) { return kBandBoundaries[set]; }
inline const uint16_t* ShortBoundaries(int set) { return kBandBoundaries[set] + 23; }
