// Constant tables of Layers I and II (ISO/IEC 11172-3 Annex B, ISO/IEC 13818-3 Annex B),
// generated into Layer12Tables.cpp by scripts/gen-layer12-tables.py from the standard's data.
#pragma once

#include <cstdint>

// Scalefactor multipliers 2^(1 - i/3) for the 6-bit index i = 0..62 (Table 3-B.1). Index 63
// is no valid scalefactor: Layer I rejects the frame, Layer II uses entry 63, -1.0.
extern const float kLayer12ScaleFactors[64];
constexpr uint32_t kForbiddenScalefactor = 63;

// A Layer II class of quantization (Table 3-B.4): the requantized sample is C * (s + D) for
// the code s read as a fraction. Grouped classes (3, 5 and 9 levels) carry three samples in
// one codeword of `bits` bits; the others one sample per codeword.
struct Layer2Class {
    uint32_t levels;
    uint32_t bits;
    bool grouped;
    float c;
    float d;
};
extern const Layer2Class kLayer2Classes[17];

// Allocation tables, tableIndex 0 to 4: Tables 3-B.2a, 3-B.2b, 3-B.2c, 3-B.2d of ISO/IEC
// 11172-3 and Table B.1 of ISO/IEC 13818-3 (the lower sampling frequencies).
extern const uint32_t kLayer2SbLimit[5];
// Bits of each subband's allocation field; 0 from sblimit on, where nothing is coded.
extern const uint8_t kLayer2AllocBits[5][32];
// The table of an MPEG-1 frame: [sampling frequency index][1 for one channel][bitrate index].
extern const uint8_t kLayer2AllocTableIndex[3][2][16];

// The rows of classes that the allocation tables are made of: entry a of a row is 1 + the
// index into kLayer2Classes of allocation code a, or 0 where the code sends no samples (code
// 0, and codes no allocation field of the row's subbands can hold).
enum Layer2Row { kRowLowRate, kRowA, kRowB, kRowC, kRowD, kRowLsf };
extern const uint8_t kLayer2ClassRows[6][16];

// The row of each subband 0..31 in the three layouts a frame can use.
enum Layer2Layout {
    kLayoutLowRate,   // MPEG-1 at low bitrates per channel (Tables 3-B.2c, 3-B.2d)
    kLayoutHighRate,  // MPEG-1 otherwise (Tables 3-B.2a, 3-B.2b)
    kLayoutLsf,       // MPEG-2 and MPEG-2.5 (ISO/IEC 13818-3 Table B.1)
};
extern const uint8_t kLayer2SubbandRows[3][32];
