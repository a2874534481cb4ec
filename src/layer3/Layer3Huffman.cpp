// Layer III Huffman decoding (part 3 of a granule's main data): ISO/IEC 11172-3 2.4.2.7
// (big_values, regions, count1) and 2.4.3.4.4, with the code tables of Table 3-B.7.
//
// Bounds for any side information: big_values is limited to 288 pairs (576 lines); a region
// boundary beyond the last long boundary is 576; count1 quadruples start only below line 576
// and store only the lines below 576; table_select (5 bits) and count1table_select (1 bit) index
// tables of 32 and 2; the trees are complete, so every walk ends at a leaf inside its array.
#include <cstdint>

#include "layer3/BandTables.h"
#include "layer3/HuffmanTables.h"
#include "layer3/Layer3Decoder.h"

namespace {

constexpr uint32_t kLines = 576;

}  // namespace

void Layer3Decoder::DecodeSpectrum(uint32_t ch, uint32_t gr) {
    ch &= 1;
    gr &= 1;
    const GranuleInfo& g = sideInfo.granules[gr][ch];
    const uint16_t* longBounds = LongBoundaries(BandSet());
    const uint32_t end = part2Start + g.part2_3_length;
    uint32_t* magnitude = quantAbs[ch];
    float* sign = quantSign[ch];
    uint8_t* nonzero = quantNonzero[ch];

    // Where region 1 starts for short blocks and where the long part of a mixed block ends:
    // 36 lines (long band 8) for MPEG-1 short and mixed blocks alike, long band 6 for MPEG-2/2.5.
    const bool shortBlock = g.window_switching_flag == 1 && g.block_type == 2;
    if (parser->VersionIndex() != 0)
        switchLine[gr][ch] = longBounds[6];
    else
        switchLine[gr][ch] = shortBlock ? longBounds[8] : longBounds[9];

    uint32_t r1, r2;
    if (shortBlock) {
        r1 = switchLine[gr][ch];
        r2 = kLines;
    } else {
        const uint32_t b1 = g.region0_count + 1;
        const uint32_t b2 = g.region0_count + g.region1_count + 2;
        r1 = b1 < 23 ? longBounds[b1] : kLines;
        r2 = b2 < 23 ? longBounds[b2] : kLines;
    }

    // Big values: pairs through the region's table, escapes after a 15, then the sign.
    const uint32_t bigEnd = g.big_values < kLines / 2 ? 2 * g.big_values : kLines;
    uint32_t i = 0;
    while (i < bigEnd) {
        const HuffmanTable& table =
            kBigValueTables[g.table_select[i < r1 ? 0 : i < r2 ? 1 : 2] & 31];
        uint32_t node = 0;
        while (table.tree[node] < 0)
            node += 1 + (reservoir->GetBit() ? uint32_t(-table.tree[node]) : 0u);
        const uint32_t leaf = uint32_t(table.tree[node]);
        uint32_t values[2] = {leaf >> 4, leaf & 15};
        for (uint32_t k = 0; k < 2; ++k, ++i) {
            uint32_t v = values[k];
            if (v == 15 && table.linbits > 0) v += reservoir->GetBits(table.linbits);
            magnitude[i] = v;
            if (v != 0) {
                sign[i] = reservoir->GetBit() ? -1.0f : 1.0f;
                nonzero[i] = 1;
            } else {
                sign[i] = 0.0f;
                nonzero[i] = 0;
            }
        }
    }

    // Count1: quadruples of magnitude 0 or 1 while bits of the granule remain; at least one.
    const int16_t* tree = kCount1Tables[g.count1table_select & 1].tree;
    uint32_t lastStart = i;
    while (i < kLines) {
        lastStart = i;
        uint32_t node = 0;
        while (tree[node] < 0) node += 1 + (reservoir->GetBit() ? uint32_t(-tree[node]) : 0u);
        const uint32_t q = uint32_t(tree[node]);
        for (uint32_t mask = 8; mask != 0; mask >>= 1, ++i) {
            // A quadruple started at line 574 codes two values more than there are lines: their
            // sign bits are read as coded, their values have no line to go to.
            const bool one = (q & mask) != 0;
            const float s = one ? (reservoir->GetBit() ? -1.0f : 1.0f) : 0.0f;
            if (i < kLines) {
                magnitude[i] = one ? 1 : 0;
                sign[i] = s;
                nonzero[i] = one ? 1 : 0;
            }
        }
        if (int32_t(reservoir->BitPosition() - end) >= 0) break;
    }
    // A quadruple that ran past the granule's end is given up.
    if (int32_t(reservoir->BitPosition() - end) > 0) i = lastStart;
    reservoir->SetBitPosition(end);

    for (; i < kLines; ++i) {
        magnitude[i] = 0;
        sign[i] = 0.0f;
        nonzero[i] = 0;
    }
}
