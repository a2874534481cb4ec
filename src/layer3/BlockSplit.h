// Where a Layer III granule's long-block part ends and its short-block part begins, shared by
// requantization, reordering, stereo processing and alias reduction.
#pragma once

#include <cstdint>

#include "bitstream/SideInfo.h"
#include "layer3/BandTables.h"

namespace layer3 {

// The band-table set, held inside the 9 sets whatever the header held.
inline int ClampedSet(int set) { return set < 0 ? 0 : set > 8 ? 8 : set; }

struct BlockSplit {
    bool isShort;             // block_type 2 with window switching
    bool isMixed;             // ... and mixed_block_flag
    uint32_t longEnd;         // lines [0, longEnd) are long-block lines
    uint32_t firstShortBand;  // first short band of the short part (0 unless mixed)
};

// A mixed block's long part is long bands 0-7 (MPEG-1) or 0-5 (MPEG-2/2.5), its short part short
// bands 3-12 (ISO/IEC 11172-3 2.4.2.7 mixed_block_flag, ISO/IEC 13818-3 2.4.3.2): in every band
// table both splits fall on line 3 x (first line of short band 3), 36 (72 at 8 kHz).
inline BlockSplit SplitOf(const GranuleInfo& gi, int set) {
    BlockSplit split{false, false, 576, 0};
    if (!gi.window_switching_flag || gi.block_type != 2) return split;
    split.isShort = true;
    split.isMixed = gi.mixed_block_flag != 0;
    split.firstShortBand = split.isMixed ? 3 : 0;
    split.longEnd = 3u * ShortBoundaries(ClampedSet(set))[split.firstShortBand];
    return split;
}

}  // namespace layer3
