#include "layer3/Layer3Decoder.h"

#include <cstring>

#include "layer3/BandTables.h"
#include "platform/CodePath.h"

Layer3Decoder::Layer3Decoder(FrameParser* frameParser)
    : reservoir(new MainDataReservoir(frameParser->Reader())),
      parser_(frameParser),
      tables_(Layer3Tables::Get()) {
    SetCodePath(ActiveCodePath());
    std::memset(overlap, 0, sizeof overlap);
}

void Layer3Decoder::SetCodePath(CodePath path) {
    codePath_ = path;
    kernels_ = {layer3::SpectrumKernelFor(path), layer3::RequantizeKernelFor(path),
                layer3::StereoKernelFor(path), layer3::AliasKernelFor(path),
                layer3::HybridKernelFor(path)};
}

Layer3Decoder::~Layer3Decoder() { delete reservoir; }

int Layer3Decoder::BandSet() const {
    return parser_->SampleRateIndex() + 3 * parser_->VersionIndex();
}

void Layer3Decoder::Reset() {
    reservoir->Reset();
    std::memset(overlap, 0, sizeof overlap);
    synthesis_.Reset();
}

int32_t Layer3Decoder::Decode(int16_t* pcm) {
    const uint32_t channels = parser_->Channels() == 1 ? 1 : 2;
    const uint32_t granules = parser_->VersionIndex() == 0 ? 2 : 1;
    parser_->ReadSideInfo(&sideInfo);
    const int32_t mainData = parser_->FrameDataLength();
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
                synthesis_.Synthesize(subbandOut[ch][t], out, ch, channels);
            out += 32 * channels;
        }
        total += int32_t(576 * channels);
    }
    return total;
}
