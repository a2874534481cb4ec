#include "layer3/Layer3Decoder.h"

#include <cmath>
#include <cstring>

#include "layer3/BandTables.h"
#include "platform/CodePath.h"

namespace {

constexpr double kPiOver12 = 0.2617993877991494;

}  // namespace

Layer3Decoder::Layer3Decoder(FrameParser* frameParser)
    : parser(frameParser), reservoir(new MainDataReservoir(frameParser->Reader())) {
    codePath = ActiveCodePath();
    for (int i = 0; i < 64; ++i) {
        subblockTable[i] = float(std::pow(2.0, -2.0 * i));
        halfStepTable[i] = float(std::pow(2.0, -0.5 * i));
    }
    for (int n = 0; n < 8300; ++n) pow43[n] = float(std::pow(double(n), 4.0 / 3.0));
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
    std::memset(overlap, 0, sizeof overlap);
}

Layer3Decoder::~Layer3Decoder() { delete reservoir; }

int Layer3Decoder::BandSet() const {
    return parser->SampleRateIndex() + 3 * parser->VersionIndex();
}

void Layer3Decoder::Reset() {
    reservoir->Reset();
    std::memset(overlap, 0, sizeof overlap);
    synthesis.Reset();
}

int32_t Layer3Decoder::Decode(int16_t* pcm) {
    const uint32_t channels = parser->Channels() == 1 ? 1 : 2;
    const uint32_t granules = parser->VersionIndex() == 0 ? 2 : 1;
    parser->ReadSideInfo(&sideInfo);
    const int32_t mainData = parser->FrameDataLength();
    if (!reservoir->Append(mainData > 0 ? uint32_t(mainData) : 0, sideInfo.main_data_begin))
        return kNothingWritten;
    if (pcm == nullptr) return kReady;

    int32_t total = 0;
    for (uint32_t gr = 0; gr < granules; ++gr) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            part2Start = reservoir->BitPosition();
            ReadScalefactors(ch, gr);
            DecodeSpectrum(ch, gr);
            Requantize(ch, gr);
            ReorderShort(ch, gr);
        }
        ProcessStereo(gr);
        for (uint32_t ch = 0; ch < channels; ++ch) {
            ReduceAliases(ch, gr);
            HybridSynthesis(ch, gr);
        }
        int16_t* out = pcm + 576 * channels * gr;
        for (uint32_t t = 0; t < 18; ++t) {
            for (uint32_t ch = 0; ch < channels; ++ch)
                synthesis.Synthesize(subbandOut[ch][t], out, ch, channels);
            out += 32 * channels;
        }
        total += int32_t(576 * channels);
    }
    return total;
}
