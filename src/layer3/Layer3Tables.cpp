#include "layer3/Layer3Tables.h"

#include <cmath>

#include "layer3/BandTables.h"

namespace {

constexpr double kPiOver12 = 0.2617993877991494;

}  // namespace

// Built when the program or the DLL loads rather than at the first call: a function-local
// static's guard would stay taken for good if the plug-in's Stop ended a thread by force while it
// built the tables, and every later decoder would wait on it. The constructor reads only constant
// data, so the order in which files initialise does not matter.
const Layer3Tables Layer3Tables::tables_;

const Layer3Tables& Layer3Tables::Get() { return tables_; }

Layer3Tables::Layer3Tables() {
    for (int i = 0; i < 64; ++i) {
        subblockTable[i] = float(std::pow(2.0, -2.0 * i));
        halfStepTable[i] = float(std::pow(2.0, -0.5 * i));
    }
    for (int n = 0; n < 8300; ++n) pow43[n] = float(std::pow(double(n), 4.0 / 3.0));
    for (uint32_t xy = 0; xy < 256; ++xy)
        for (uint32_t next = 0; next < 4; ++next) {
            const uint32_t x = xy >> 4, y = xy & 15;
            const uint32_t xSign = y != 0 ? next >> 1 : next & 1;
            pairPower[xy << 2 | next][0] = x == 0 ? 0.0f : xSign ? -pow43[x] : pow43[x];
            pairPower[xy << 2 | next][1] = y == 0 ? 0.0f : (next & 1) ? -pow43[y] : pow43[y];
        }
    for (int g = 0; g < 256; ++g) gainTable[g] = float(std::pow(2.0, (g - 210) * 0.25));
    for (int i = 0; i < 16; ++i) isRatioTable[i] = float(std::tan(i * kPiOver12));
    for (int set = 0; set < 9; ++set) {
        const uint16_t* longBounds = LongBoundaries(set);
        for (uint16_t band = 0; band < 22; ++band)
            for (uint32_t line = longBounds[band]; line < longBounds[band + 1]; ++line)
                lineToLongBand[set][line] = band;
        const uint16_t* shortBounds = ShortBoundaries(set);
        for (uint16_t band = 0; band < 13; ++band)
            for (uint32_t k = shortBounds[band]; k < shortBounds[band + 1]; ++k)
                lineToShortBand[set][k] = band;
    }
    for (uint16_t w = 0; w < 3; ++w)
        for (uint16_t k = 0; k < 192; ++k) shortInterleave[w][k] = uint16_t(3 * k + w);
}
