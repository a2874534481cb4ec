#include "bitstream/HeaderTables.h"

namespace header_tables {

// ISO/IEC 11172-3 Table 3-B.1 "bitrate_index"; ISO/IEC 13818-3 Table 2-B.1 (lower sampling
// frequencies, also used for MPEG-2.5).
const uint32_t kBitrate[6][16] = {
    {0, 32000, 64000, 96000, 128000, 160000, 192000, 224000, 256000, 288000, 320000, 352000,
     384000, 416000, 448000, 0},
    {0, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000,
     320000, 384000, 0},
    {0, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000,
     256000, 320000, 0},
    {0, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000, 176000, 192000,
     224000, 256000, 0},
    {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000,
     144000, 160000, 0},
    {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000,
     144000, 160000, 0},
};

// ISO/IEC 11172-3 "sampling_frequency"; ISO/IEC 13818-3 halves them; MPEG-2.5 quarters them.
const uint32_t kSampleRate[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};

namespace {

constexpr float Duration(double samples, double rate) { return float(samples * 1000.0 / rate); }

}  // namespace

// Layer I has 384 samples per frame, Layer II 1152, Layer III 1152 in MPEG-1 and 576 in the
// lower sampling frequencies.
const float kMsPerFrame[27] = {
    Duration(384, 44100),  Duration(384, 48000),  Duration(384, 32000),   // MPEG-1 Layer I
    Duration(1152, 44100), Duration(1152, 48000), Duration(1152, 32000),  // MPEG-1 Layer II
    Duration(1152, 44100), Duration(1152, 48000), Duration(1152, 32000),  // MPEG-1 Layer III
    Duration(384, 22050),  Duration(384, 24000),  Duration(384, 16000),   // MPEG-2 Layer I
    Duration(1152, 22050), Duration(1152, 24000), Duration(1152, 16000),  // MPEG-2 Layer II
    Duration(576, 22050),  Duration(576, 24000),  Duration(576, 16000),   // MPEG-2 Layer III
    Duration(384, 11025),  Duration(384, 12000),  Duration(384, 8000),    // MPEG-2.5 Layer I
    Duration(1152, 11025), Duration(1152, 12000), Duration(1152, 8000),   // MPEG-2.5 Layer II
    Duration(576, 11025),  Duration(576, 12000),  Duration(576, 8000),    // MPEG-2.5 Layer III
};

}  // namespace header_tables
