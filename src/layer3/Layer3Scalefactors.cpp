// Layer III scalefactors (part 2 of a granule's main data): ISO/IEC 11172-3 2.4.1.7, 2.4.2.7
// (MPEG-1, with scfsi reuse) and ISO/IEC 13818-3 2.4.3.2 (MPEG-2/2.5 partitions, preflag and
// the intensity-stereo limits).
#include <cstdint>

#include "layer3/Layer3Stages.h"

namespace {

// slen1 and slen2 by scalefac_compress (ISO/IEC 11172-3 2.4.2.7).
constexpr uint8_t kSlen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
constexpr uint8_t kSlen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

// nr_of_sfb_block (ISO/IEC 13818-3 2.4.3.2): [table][block kind][partition]. Block kind 0 long,
// 1 short, 2 mixed. Short counts are single scalefactors (three per band); in the mixed column
// the first six of partition 0 are the long bands 0 to 5 and the rest are short scalefactors
// from band 3 on.
constexpr uint8_t kNrOfSfb[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

constexpr uint32_t kMixedLongBandsLsf = 6;

// The long bands of each scfsi group (ISO/IEC 11172-3 2.4.2.7): 0-5, 6-10, 11-15, 16-20.
constexpr uint32_t kScfsiGroupStart[5] = {0, 6, 11, 16, 21};

}  // namespace

namespace layer3 {

void ReadScalefactors(BitCursor& in, const FrameLayout& frame, SideInfo& sideInfo, uint32_t gr,
                      uint32_t ch) {
    ch &= 1;
    gr &= 1;
    GranuleInfo& g = sideInfo.granules[gr][ch];
    const bool shortBlock = g.window_switching_flag == 1 && g.block_type == 2;
    const bool mixed = shortBlock && g.mixed_block_flag == 1;

    if (frame.mpeg1) {
        const uint32_t slen1 = kSlen1[g.scalefac_compress & 15];
        const uint32_t slen2 = kSlen2[g.scalefac_compress & 15];
        if (shortBlock) {
            uint32_t band = 0;
            if (mixed) {
                // Long bands 0 to 7 (the first 36 lines), then short bands from 3 on.
                for (uint32_t b = 0; b < 8; ++b) g.scalefac_l[b] = in.Get(slen1);
                band = 3;
            }
            for (; band < 12; ++band)
                for (uint32_t w = 0; w < 3; ++w)
                    g.scalefac_s[band][w] = in.Get(band < 6 ? slen1 : slen2);
            for (uint32_t w = 0; w < 3; ++w) g.scalefac_s[12][w] = 0;
            return;
        }
        const GranuleInfo& first = sideInfo.granules[0][ch];
        for (uint32_t group = 0; group < 4; ++group) {
            const bool reuse = gr == 1 && sideInfo.scfsi[ch][group] == 1;
            const uint32_t slen = group < 2 ? slen1 : slen2;
            for (uint32_t b = kScfsiGroupStart[group]; b < kScfsiGroupStart[group + 1]; ++b)
                g.scalefac_l[b] = reuse ? first.scalefac_l[b] : in.Get(slen);
        }
        g.scalefac_l[21] = 0;
        return;
    }

    // MPEG-2 and 2.5.
    const uint32_t kind = mixed ? 2 : shortBlock ? 1 : 0;
    const bool intensity = (frame.modeExtension & 1) != 0;
    uint32_t slen[4];
    uint32_t table;
    g.preflag = 0;
    if (ch == 1 && intensity) {
        const uint32_t x = (g.scalefac_compress & 511) >> 1;
        if (x < 180) {
            slen[0] = x / 36, slen[1] = (x % 36) / 6, slen[2] = x % 6, slen[3] = 0;
            table = 3;
        } else if (x < 244) {
            const uint32_t y = x - 180;
            slen[0] = (y % 64) / 16, slen[1] = (y % 16) / 4, slen[2] = y % 4, slen[3] = 0;
            table = 4;
        } else {
            const uint32_t y = x - 244;
            slen[0] = y / 3, slen[1] = y % 3, slen[2] = 0, slen[3] = 0;
            table = 5;
        }
    } else {
        const uint32_t x = g.scalefac_compress & 511;
        if (x < 400) {
            slen[0] = (x / 16) / 5, slen[1] = (x / 16) % 5, slen[2] = (x % 16) / 4;
            slen[3] = x % 4;
            table = 0;
        } else if (x < 500) {
            const uint32_t y = x - 400;
            slen[0] = (y / 4) / 5, slen[1] = (y / 4) % 5, slen[2] = y % 4, slen[3] = 0;
            table = 1;
        } else {
            const uint32_t y = x - 500;
            slen[0] = y / 3, slen[1] = y % 3, slen[2] = 0, slen[3] = 0;
            g.preflag = 1;
            table = 2;
        }
    }

    // The scalefactors of the granule in reading order: long bands first (all of a long block,
    // the first six of a mixed one), then single short scalefactors band by band, three windows
    // each. isLimit (the illegal intensity position, 2^slen - 1) is kept per band: long bands
    // 0 to 20 of a long block; short bands 0 to 11 of a short block. In a mixed block all six
    // long bands belong to partition 0, so entries 0 to 2 hold the long part's limit (that of
    // every long band 0 to 5) and entries 3 to 11 the limits of the short bands 3 to 11.
    const uint32_t longCount = kind == 0 ? 21 : kind == 2 ? kMixedLongBandsLsf : 0;
    uint32_t index = 0;  // scalefactors read so far
    uint32_t band = kind == 2 ? 3 : 0;
    uint32_t window = 0;
    for (uint32_t p = 0; p < 4; ++p) {
        const uint32_t limit = (1u << slen[p]) - 1;
        for (uint32_t n = 0; n < kNrOfSfb[table][kind][p]; ++n, ++index) {
            const uint32_t value = in.Get(slen[p]);
            if (index < longCount) {
                g.scalefac_l[index] = value;
                if (intensity && index < 21) g.isLimit[index] = limit;
                continue;
            }
            if (band < 12) {
                g.scalefac_s[band][window] = value;
                if (intensity && window == 2) g.isLimit[band] = limit;
            }
            if (++window == 3) {
                window = 0;
                ++band;
            }
        }
    }
    if (kind == 0) {
        g.scalefac_l[21] = 0;
        g.scalefac_l[22] = 0;
    } else {
        for (uint32_t w = 0; w < 3; ++w) g.scalefac_s[12][w] = 0;
    }
}

}  // namespace layer3
