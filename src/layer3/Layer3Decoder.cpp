#include "layer3/Layer3Decoder.h"

#include <cstring>

#include "bitstream/BigEndian.h"
#include "layer3/BlockSplit.h"
#include "platform/CodePath.h"

namespace {

// The granule information a concealed granule is filtered by: a long block.
const GranuleInfo kSilentGranule = {};

}  // namespace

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
    expectedOffset_ = kNoOffset;
    trustedBytes_ = kAllTrusted;
    std::memset(overlap_, 0, sizeof overlap_);
    synthesis_.Reset();
}

bool Layer3Decoder::PreviousFrameWasCut() {
    // A header of the stream inside the last frame's bytes, confirmed by one of the stream a
    // frame length further on (or by this frame): bytes were lost inside the last frame, and
    // its body ran on into what followed the gap. (Junk after a whole frame has no header.)
    uint8_t bytes[FrameParser::kLookAheadSize];
    const uint32_t from = previousOffset_ + 4;
    const uint32_t span = expectedOffset_ - from;
    uint32_t got = 0;
    if (span > sizeof bytes ||
        parser_->Reader()->ReadAt(int32_t(from), ByteSource::kFromStart, bytes, sizeof bytes,
                                  &got) != 0)
        return false;
    for (uint32_t p = 0; p < span && p + 4 <= got; ++p) {
        if (bytes[p] != 0xFF || (bytes[p + 1] & 0xE0) != 0xE0) continue;
        const uint32_t word = BigEndian32(bytes + p);
        int32_t length = 0;
        if (!parser_->PassesCandidateTest(word) || !FrameParser::FrameLength(word, &length))
            continue;
        const uint32_t next = p + 4 + uint32_t(length);
        if (from + next == parser_->FrameOffset() ||
            (next + 4 <= got && parser_->PassesCandidateTest(BigEndian32(bytes + next))))
            return true;
    }
    return false;
}

bool Layer3Decoder::FrameIsSuspect(int32_t mainData) {
    // A frame that does not start where the last one ended follows a loss of sync. When bytes
    // were lost inside the last frame, the reservoir's bytes from it are not its own, and a
    // frame whose main data begins among them cannot be trusted.
    const uint32_t at = parser_->FrameOffset();
    if (expectedOffset_ != kNoOffset && at != expectedOffset_ && PreviousFrameWasCut())
        trustedBytes_ = 0;
    previousOffset_ = at;
    expectedOffset_ = parser_->NextFrameOffset();
    const bool untrusted = sideInfo_.main_data_begin > trustedBytes_;
    const uint32_t own = mainData > 0 ? uint32_t(mainData) : 0;
    trustedBytes_ = trustedBytes_ > kAllTrusted - own ? kAllTrusted : trustedBytes_ + own;
    // The CRC word covers the side information, which the bit buffer holds.
    crcFailed_ = parser_->CrcFails(8 * uint32_t(parser_->Header().sideInfoLength));
    return untrusted;
}

bool Layer3Decoder::ImpossibleSideInfo(const GranuleInfo& gi) {
    // At most 288 pairs fit the 576 lines; window switching with block type 0 is forbidden
    // (ISO/IEC 11172-3 2.4.2.7 block_type).
    return gi.big_values > 288 || (gi.window_switching_flag != 0 && gi.block_type == 0);
}

int32_t Layer3Decoder::Decode(int16_t* pcm) {
    const layer3::FrameLayout frame = layer3::FrameLayout::Of(*parser_);
    parser_->ReadSideInfo(&sideInfo_);
    const int32_t mainData = parser_->FrameDataLength();
    const bool suspect = conceal_ && FrameIsSuspect(mainData);
    if (!reservoir_.Append(mainData > 0 ? uint32_t(mainData) : 0, sideInfo_.main_data_begin))
        return kNothingWritten;
    if (pcm == nullptr) return kReady;
    return DecodeGranules(pcm, frame, suspect, mainData);
}

void Layer3Decoder::Synthesize(int16_t* out, uint32_t channels) {
    for (uint32_t t = 0; t < 18; ++t) {
        for (uint32_t ch = 0; ch < channels; ++ch)
            synthesis_.Synthesize(lines_[ch].subbandOut[t], out, ch, channels);
        out += 32 * channels;
    }
}

int32_t Layer3Decoder::DecodeGranules(int16_t* pcm, const layer3::FrameLayout& frame,
                                      bool suspect, int32_t mainData) {
    const uint32_t channels = frame.channels;
    const uint32_t granules = frame.mpeg1 ? 2 : 1;
    // The bits the frame's main data has: from main_data_begin bytes back to its own end.
    const uint32_t available =
        8 * (sideInfo_.main_data_begin + (mainData > 0 ? uint32_t(mainData) : 0));
    // Mid/side or intensity stereo mixes the channels: damage to one is damage to both.
    const bool mixed = channels == 2 && frame.jointStereo && frame.modeExtension != 0;
    const bool conceal = conceal_;
    bool any = suspect;
    int32_t total = 0;
    for (uint32_t gr = 0; gr < granules; ++gr) {
        bool damaged[2] = {suspect, suspect};
        for (uint32_t ch = 0; ch < channels && !suspect; ++ch) {
            // Each channel's part 2 and part 3 begin where the one before ends, whatever its
            // Huffman data took.
            const GranuleInfo& gi = sideInfo_.granules[gr][ch];
            const uint32_t part2Start = reservoir_.BitPosition();
            const uint32_t end = part2Start + gi.part2_3_length;
            BitCursor in = reservoir_.Bits();
            layer3::ReadScalefactors(in, frame, sideInfo_, gr, ch);
            // Concealing, the granule's data must lie in the frame's main data, its
            // scalefactors inside it, and its big values too. (Bits left when the count1 part
            // reaches the last line are no sign of damage: conformance streams end granules
            // with stuffing.)
            uint32_t bigValuesEnd = 0;
            damaged[ch] = conceal && (ImpossibleSideInfo(gi) || end > available ||
                                      in.Position() > end);
            if (!damaged[ch]) {
                layer3::DecodeSpectrum(kernels_, in, end, gi, frame, lines_[ch],
                                       conceal ? &bigValuesEnd : nullptr);
                damaged[ch] = conceal && bigValuesEnd > end;
            }
            reservoir_.SetBitPosition(end);
            if (damaged[ch]) continue;
            const float peak = layer3::Requantize(kernels_, gi, frame.set, lines_[ch]);
            damaged[ch] = conceal && peak > (crcFailed_ ? kCrcFailedLimit : kLimit);
            layer3::ReorderShort(gi, frame.set, lines_[ch].xr);
        }
        if (mixed && (damaged[0] || damaged[1])) damaged[0] = damaged[1] = true;
        if (!damaged[0] && !damaged[1])
            layer3::ProcessStereo(kernels_, frame, sideInfo_.granules[gr][0],
                                  sideInfo_.granules[gr][1], lines_[0].xr, lines_[1].xr);
        for (uint32_t ch = 0; ch < channels; ++ch) {
            const GranuleInfo* gi = &sideInfo_.granules[gr][ch];
            if (damaged[ch]) {
                // Concealed by silence: the last granule's overlap fades out through the
                // filterbank. (Measured on damaged streams, the last good granule repeated at a
                // lower level came no closer to the clean decode.)
                std::memset(lines_[ch].xr, 0, sizeof lines_[ch].xr);
                gi = &kSilentGranule;
                any = true;
            }
            layer3::ReduceAliases(kernels_, *gi, frame.set, lines_[ch].xr);
            layer3::HybridSynthesis(kernels_, *gi, lines_[ch].xr, lines_[ch].subbandOut,
                                    overlap_[ch]);
        }
        Synthesize(pcm + 576 * channels * gr, channels);
        total += int32_t(576 * channels);
    }
    if (any) ++concealedFrames_;
    return total;
}
