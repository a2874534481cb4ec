// Layer III side information (ISO/IEC 11172-3 2.4.1.7, ISO/IEC 13818-3 2.4.1.7), read through
// a bit cursor over the bit reader's buffer. Fields are taken as read: the decoder bounds what
// it indexes with them.
#include "bitstream/BitCursor.h"
#include "bitstream/FrameParser.h"

namespace {

// Reads one granule's fields in stream order. At the lower sampling frequencies, scalefac_compress
// widens from 4 to 9 bits and no preflag bit is read.
void ReadGranule(BitCursor& in, bool mpeg1, GranuleInfo* g) {
    g->part2_3_length = in.Get(12);
    g->big_values = in.Get(9);
    g->global_gain = in.Get(8);
    g->scalefac_compress = in.Get(mpeg1 ? 4 : 9);
    g->window_switching_flag = in.Get(1);
    if (g->window_switching_flag) {
        g->block_type = in.Get(2);
        g->mixed_block_flag = in.Get(1);
        g->table_select[0] = in.Get(5);
        g->table_select[1] = in.Get(5);
        // With window switching only two table_select fields are in the stream, so the third is
        // set to 0.
        g->table_select[2] = 0;
        for (uint32_t& gain : g->subblock_gain) gain = in.Get(3);
        // Implicit region sizes (2.4.2.7 region0_count).
        g->region0_count = g->block_type == 2 && g->mixed_block_flag == 0 ? 8 : 7;
        // The two counts always total 20. A short block that is not mixed gives 8 and 12, and any
        // other switched block gives 7 and 13.
        g->region1_count = 20 - g->region0_count;
    } else {
        g->block_type = 0;
        g->mixed_block_flag = 0;
        for (uint32_t& table : g->table_select) table = in.Get(5);
        for (uint32_t& gain : g->subblock_gain) gain = 0;
        g->region0_count = in.Get(4);
        g->region1_count = in.Get(3);
    }
    if (mpeg1) g->preflag = in.Get(1);
    g->scalefac_scale = in.Get(1);
    g->count1table_select = in.Get(1);
}

}  // namespace

// Buffers the side information's bytes first, so that the cursor taken over the reader's buffer
// finds every field present. It always reports success.
bool FrameParser::ReadSideInfo(SideInfo* info) {
    reader_->FillBits(uint32_t(header_.sideInfoLength));
    BitCursor in = StreamBits(reader_);
    ReadSideInfo(in, header_, info);
    return true;
}

void FrameParser::ReadSideInfo(BitCursor& in, const FrameHeader& header, SideInfo* info) {
    const bool mpeg1 = header.versionIndex == 0;
    const bool single = header.mode == FrameHeader::kSingleChannel;
    const uint32_t channels = uint32_t(header.channels);
    // MPEG-1 carries scfsi bits and two granules for each channel. The lower sampling frequencies
    // carry one granule with scfsi cleared, and main_data_begin is 8 bits instead of 9.
    if (mpeg1) {
        info->main_data_begin = in.Get(9);
        info->private_bits = in.Get(single ? 5 : 3);
        for (uint32_t ch = 0; ch < channels; ++ch)
            for (uint32_t& bit : info->scfsi[ch]) bit = in.Get(1);
        for (uint32_t gr = 0; gr < 2; ++gr)
            for (uint32_t ch = 0; ch < channels; ++ch)
                ReadGranule(in, true, &info->granules[gr][ch]);
    } else {
        info->main_data_begin = in.Get(8);
        info->private_bits = in.Get(single ? 1 : 2);
        for (uint32_t ch = 0; ch < channels; ++ch) {
            for (uint32_t& bit : info->scfsi[ch]) bit = 0;
            ReadGranule(in, false, &info->granules[0][ch]);
        }
    }
}
