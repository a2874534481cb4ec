// Layer III side information (ISO/IEC 11172-3 2.4.1.7, ISO/IEC 13818-3 2.4.1.7), as the frame
// parser reads it, with the scalefactors the decoder adds per granule and channel.
#pragma once

#include <cstdint>

struct GranuleInfo {
    uint32_t part2_3_length;
    uint32_t big_values;
    uint32_t global_gain;
    uint32_t scalefac_compress;
    uint32_t window_switching_flag;
    uint32_t block_type;
    uint32_t mixed_block_flag;
    uint32_t table_select[3];
    uint32_t subblock_gain[3];
    uint32_t region0_count;
    uint32_t region1_count;
    uint32_t preflag;
    uint32_t scalefac_scale;
    uint32_t count1table_select;
    uint32_t scalefac_l[23];     // long-block scalefactors by band
    uint32_t scalefac_s[13][3];  // short-block scalefactors [band][window]
    uint32_t isLimit[21];        // MPEG-2/2.5: the intensity position that switches a band off
};

struct SideInfo {
    uint32_t main_data_begin;
    uint32_t private_bits;
    uint32_t scfsi[2][4];
    GranuleInfo granules[2][2];  // [granule][channel]
};
