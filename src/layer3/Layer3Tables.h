// The Layer III decoder's constant tables (ISO/IEC 11172-3 2.4.3.4.7 requantization, 2.4.3.4.9.3
// intensity stereo, and the maps from lines to scalefactor bands), built once per process in
// double precision and stored as floats, and shared by every decoder.
#pragma once

#include <cstdint>

struct Layer3Tables {
    float subblockTable[64];   // 2^(-2 i)
    float halfStepTable[64];   // 2^(-i / 2)
    float pow43[8300];         // n^(4/3)
    // A Huffman pair's two signed powers, +-x^(4/3) and +-y^(4/3), by (x * 16 + y) << 2 | the
    // last two bits of its code and sign bits (x, y < 16): the last is the sign of the last
    // nonzero value, the one before it x's where both are nonzero; a zero value is +0.
    float pairPower[1024][2];
    float gainTable[256];      // 2^((g - 210) / 4)
    float isRatioTable[16];    // tan(i pi / 12)
    uint16_t lineToLongBand[9][576];
    uint16_t lineToShortBand[9][192];
    uint16_t shortInterleave[3][192];  // 3 k + w

    // The tables, built when the program or the DLL loads.
    static const Layer3Tables& Get();

private:
    Layer3Tables();
    static const Layer3Tables tables_;
};
