#include "layer3/Layer3Decoder.h"

#include <cstring>

#include "layer3/BlockSplit.h"
#include "platform/CodePath.h"

namespace layer3 {

FrameLayout FrameLayout::Of(const FrameParser& parser) {
    return FrameLayout{ClampedSet(parser.SampleRateIndex() + 3 * parser.VersionIndex()),
                       parser.VersionIndex() == 0, parser.Channels() == 1 ? 1u : 2u,
                       parser.JointStereo(), uint32_t(parser.ModeExtension())};
}

Kernels KernelsFor(CodePath path) {
    return Kernels{SpectrumKernelFor(path), RequantizeKernelFor(path), StereoKernelFor(path),
                   AliasKernelFor(path), HybridKernelFor(path)};
}

}  // namespace layer3

Layer3Decoder::Layer3Decoder(FrameParser* frameParser)
    : parser_(frameParser), reservoir_(frameParser->Reader()) {
    SetCodePath(ActiveCodePath());
    std::memset(overlap_, 0, sizeof overlap_);
}

void Layer3Decoder::SetCodePath(CodePath path) {
    codePath_ = path;
    kernels_ = layer3::KernelsFor(path);
}

void Layer3Decoder::Reset() {
    reservoir_.Reset();
    std::memset(overlap_, 0, sizeof overlap_);
    synthesis_.Reset();
}

int32_t Layer3Decoder::Decode(int16_t* pcm) {
    const layer3::FrameLayout frame = layer3::FrameLayout::Of(*parser_);
    const uint32_t channels = frame.channels;
    const uint32_t granules = frame.mpeg1 ? 2 : 1;
    parser_->ReadSideInfo(&sideInfo_);
    const int32_t mainData = parser_->FrameDataLength();
    if (!reservoir_.Append(mainData > 0 ? uint32_t(mainData) : 0, sideInfo_.main_data_begin))
        return kNothingWritten;
    if (pcm == nullptr) return kReady;

    int32_t total = 0;
    for (uint32_t gr = 0; gr < granules; ++gr) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            // Each channel's part 2 and part 3 begin where the one before ends, whatever its
            // Huffman data took.
            const GranuleInfo& gi = sideInfo_.granules[gr][ch];
            const uint32_t part2Start = reservoir_.BitPosition();
            BitCursor in = reservoir_.Bits();
            layer3::ReadScalefactors(in, frame, sideInfo_, gr, ch);
            const uint32_t end = part2Start + gi.part2_3_length;
            layer3::DecodeSpectrum(kernels_, in, end, gi, frame, lines_[ch]);
            reservoir_.SetBitPosition(end);
            layer3::Requantize(kernels_, gi, frame.set, lines_[ch]);
            layer3::ReorderShort(gi, frame.set, lines_[ch].xr);
        }
        layer3::ProcessStereo(kernels_, frame, sideInfo_.granules[gr][0],
                              sideInfo_.granules[gr][1], lines_[0].xr, lines_[1].xr);
        for (uint32_t ch = 0; ch < channels; ++ch) {
            const GranuleInfo& gi = sideInfo_.granules[gr][ch];
            layer3::ReduceAliases(kernels_, gi, frame.set, lines_[ch].xr);
            layer3::HybridSynthesis(kernels_, gi, lines_[ch].xr, lines_[ch].subbandOut,
                                    overlap_[ch]);
        }
        int16_t* out = pcm + 576 * channels * gr;
        for (uint32_t t = 0; t < 18; ++t) {
            for (uint32_t ch = 0; ch < channels; ++ch)
                synthesis_.Synthesize(lines_[ch].subbandOut[t], out, ch, channels);
            out += 32 * channels;
        }
        total += int32_t(576 * channels);
    }
    return total;
}
