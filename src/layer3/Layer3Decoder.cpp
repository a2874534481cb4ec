#include "layer3/Layer3Decoder.h"

#include <algorithm>
#include <cmath>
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
    return Kernels{SpectrumKernelFor(path), SpectraKernelFor(path), RequantizeKernelFor(path),
                   StereoKernelFor(path), AliasKernelFor(path), HybridKernelFor(path)};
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
    haveLastLevel_[0] = haveLastLevel_[1] = false;
    expectedOffset_ = kNoOffset;
    trustedBytes_ = kAllTrusted;
    std::memset(overlap_, 0, sizeof overlap_);
    synthesis_.Reset();
}

bool Layer3Decoder::SkippedFiller(uint32_t at) {
    if (at < expectedOffset_ || at - expectedOffset_ > kMostFiller) return false;
    uint32_t got = 0;
    uint8_t* bytes = peekData_;
    const uint32_t size = at - expectedOffset_;
    if (parser_->Reader()->ReadAt(int32_t(expectedOffset_), ByteSource::kFromStart, bytes, size,
                                  &got) != 0 ||
        got != size)
        return false;
    if (FrameParser::StartsWithTag(bytes, size)) return true;
    // Whole frames of another stream, which the parser does not take.
    uint32_t p = 0;
    int32_t length = 0;
    while (p + 4 <= size && FrameParser::IsFrameHeader(BigEndian32(bytes + p), &length))
        p += 4 + uint32_t(length);
    return p == size || FrameParser::IsPadding(bytes, size);
}

bool Layer3Decoder::FrameIsSuspect(int32_t mainData) {
    // A frame that does not start where the last one ended follows a loss of sync: bytes were
    // lost, repeated or overwritten, anywhere from inside the last frame on (where a header was
    // lost with them, nothing in the bytes shows the cut). A frame whose main data begins among
    // the reservoir's bytes from before it cannot be trusted, unless what was skipped is
    // filler or a tag put between whole frames. (Measured on damaged streams: trusted unless
    // a cut header showed inside the last frame, dense drops and repeated runs in speech left
    // thousands of full-scale samples where this leaves none.)
    const uint32_t at = parser_->FrameOffset();
    if (expectedOffset_ != kNoOffset && at != expectedOffset_ && !SkippedFiller(at))
        trustedBytes_ = 0;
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

int32_t Layer3Decoder::GainOf(const GranuleInfo& gi) {
    // The largest gain a line of the granule gets before its scalefactors: global_gain, less a
    // short block's least subblock_gain (ISO/IEC 11172-3 2.4.3.4.7.1), in quarter steps.
    int32_t gain = int32_t(gi.global_gain);
    if (gi.window_switching_flag != 0 && gi.block_type == 2) {
        uint32_t least = gi.subblock_gain[0];
        for (const uint32_t g : gi.subblock_gain) least = g < least ? g : least;
        gain -= 8 * int32_t(least);
    }
    return gain;
}

uint32_t Layer3Decoder::LargestValue(const layer3::ChannelLines& lines) {
    float largest = 0.0f;
    for (uint32_t i = 0; i < lines.codedLines; ++i)
        largest = std::max(largest, std::fabs(lines.quantPower[i]));
    return layer3::MagnitudeOf(largest);
}

bool Layer3Decoder::ReadLevel(BitCursor in, uint32_t end, uint32_t available,
                              const layer3::FrameLayout& frame, SideInfo& side, uint32_t gr,
                              uint32_t ch, Level* level) {
    GranuleInfo& gi = side.granules[gr][ch];
    if (ImpossibleSideInfo(gi) || end > available) return false;
    layer3::ReadScalefactors(in, frame, side, gr, ch);
    if (in.Position() > end) return false;
    uint32_t bigValuesEnd = 0;
    layer3::DecodeSpectrum(kernels_, in, end, gi, frame, peekLines_, &bigValuesEnd);
    if (bigValuesEnd > end) return false;
    *level = Level{layer3::Requantize(kernels_, gi, frame.set, peekLines_), GainOf(gi),
                   LargestValue(peekLines_), MidSide(frame)};
    return true;
}

void Layer3Decoder::PeekNextFrame(const layer3::FrameLayout& frame) {
    nextFramePeeked_ = true;
    haveNextLevel_[0] = haveNextLevel_[1] = false;
    nextDamaged_ = false;
    // The reader stands where this frame ends: the next frame, when the stream is in sync.
    const uint32_t got = parser_->Reader()->Read(peekFrame_, sizeof peekFrame_, false);
    FrameHeader next;
    if (got < 4) return;
    if (!parser_->PeekHeader(BigEndian32(peekFrame_), &next)) {
        // Where the stream loses its sync, damage reaches up to this frame's end.
        nextDamaged_ = parser_->IsDamage(peekFrame_, got);
        return;
    }
    const uint32_t sideStart = 4 + (next.protectedFrame ? 2u : 0u);
    const uint32_t dataStart = sideStart + uint32_t(next.sideInfoLength);
    if (next.layerIndex != 2 || next.frameDataLength < 0 ||
        dataStart + uint32_t(next.frameDataLength) > got ||
        uint32_t(next.channels) != frame.channels || (next.versionIndex == 0) != frame.mpeg1)
        return;
    BitCursor sideBits(peekFrame_ + sideStart, uint32_t(next.sideInfoLength) + 8, 0);
    FrameParser::ReadSideInfo(sideBits, next, &peekSide_);
    // Its main data: main_data_begin bytes this frame's reservoir ends with, then its own.
    const uint32_t back = peekSide_.main_data_begin;
    const uint8_t* tail = reservoir_.Tail(back);
    if (tail == nullptr) return;
    const uint32_t own = uint32_t(next.frameDataLength);
    std::memcpy(peekData_, tail, back);
    std::memcpy(peekData_ + back, peekFrame_ + dataStart, own);
    std::memset(peekData_ + back + own, 0, BitCursor::kGuardBytes);
    const layer3::FrameLayout layout{frame.set, frame.mpeg1, frame.channels,
                                     next.mode == FrameHeader::kJointStereo,
                                     uint32_t(next.modeExtension)};
    const uint32_t available = 8 * (back + own);
    uint32_t at = 0;
    for (uint32_t ch = 0; ch < frame.channels; ++ch) {
        const uint32_t end = at + peekSide_.granules[0][ch].part2_3_length;
        haveNextLevel_[ch] = ReadLevel(BitCursor(peekData_, back + own, at), end, available,
                                       layout, peekSide_, 0, ch, &nextLevels_[ch]);
        nextDamaged_ = nextDamaged_ || !haveNextLevel_[ch];
        at = end;
    }
}

bool Layer3Decoder::NextLevel(const layer3::FrameLayout& frame, uint32_t gr, uint32_t ch,
                              uint32_t dataStart, uint32_t available, Level* level,
                              bool* damaged) {
    if (frame.mpeg1 && gr == 0) {
        // Granule 1 of this frame: its channel's data after granule 0's and its own channels'
        // before it.
        uint32_t at = dataStart;
        for (uint32_t c = 0; c < frame.channels; ++c) at += sideInfo_.granules[0][c].part2_3_length;
        for (uint32_t c = 0; c < ch; ++c) at += sideInfo_.granules[1][c].part2_3_length;
        peekSide_ = sideInfo_;
        const bool read =
            ReadLevel(reservoir_.BitsAt(at), at + sideInfo_.granules[1][ch].part2_3_length,
                      available, frame, peekSide_, 1, ch, level);
        *damaged = !read;
        return read;
    }
    if (!nextFramePeeked_) PeekNextFrame(frame);
    *level = nextLevels_[ch];
    *damaged = nextDamaged_;
    return haveNextLevel_[ch];
}

bool Layer3Decoder::BreaksLevel(const Level& level, const layer3::ChannelLines& lines,
                                const layer3::FrameLayout& frame, uint32_t gr, uint32_t ch,
                                uint32_t dataStart, uint32_t available, bool shortBlocks,
                                float* scale) {
    if (!haveLastLevel_[ch] || level.peak < kQuietest) return false;
    // Joint stereo frames change between mid/side and left/right: a channel's peak is weighed
    // against a neighbour's pair of channels where the neighbour's stereo differs from its
    // own. Its gain, and the level it is brought back to, are its own channel's.
    const uint32_t other = 1 - ch;
    const bool midSide = MidSide(frame);
    const Level& last = lastLevel_[ch];
    float before = last.peak;
    if (frame.channels == 2 && last.midSide != midSide && haveLastLevel_[other] &&
        lastLevel_[other].peak > before)
        before = lastLevel_[other].peak;
    // The next granule is read only for a jump that could conceal.
    if (level.peak <= kGainJumpFactor * before ||
        (level.peak <= kLoudJump * before && level.gain < last.gain + kGainStep))
        return false;
    Level next;
    bool damagedNext = false;
    if (!NextLevel(frame, gr, ch, dataStart, available, &next, &damagedNext)) {
        *scale = last.peak / level.peak;
        // Damage follows (the next granule's data, or the stream's sync, is lost): it may
        // reach into this granule, which is weighed as one whose CRC failed, against the
        // granule before it. Else the stream ends here.
        return damagedNext ? level.peak > kCrcFailedJump * before &&
                                 level.peak > kCrcFailedLoudest
                           : level.peak > kBackstop;
    }
    float after = next.peak;
    Level nextOther;
    if (frame.channels == 2 && next.midSide != midSide &&
        NextLevel(frame, gr, other, dataStart, available, &nextOther, &damagedNext) &&
        nextOther.peak > after)
        after = nextOther.peak;
    const float around = before > after ? before : after;
    // Brought back to the quieter of its channel's neighbours: on a loud master, any level
    // above the granule's own clips.
    const float own = last.peak < next.peak ? last.peak : next.peak;
    *scale = own / level.peak;
    // Out of line, and the side information or the scalefactors say why: a gain raised far
    // above both neighbours' (a flipped bit of global_gain), or lines that stand out further
    // while the Huffman values stay as large as the next granule's (a damaged scalefactor). Lines
    // that stand out because the values do are what the stream says (conformance streams test
    // the Huffman tables' largest values so), unless they reach beyond any full-scale signal.
    // Values of 1 explain nothing: their level is the gain's and the scalefactors' alone (a
    // silent channel whose part2_3_length was damaged reads count1 quadruples of full-scale
    // lines at its unity gain).
    const int32_t most = last.gain > next.gain ? last.gain : next.gain;
    const uint32_t largest = LargestValue(lines);
    const bool valuesSay = largest > 1 && largest > 2 * next.values;
    // Leaps to lines no signal reaches.
    const bool beyondAnySignal = (level.peak > kLoudJump * around && level.peak > kLoudest) ||
                                 (level.peak > kFarJump * around && level.peak > kFullScaleLine);
    // A granule coded in short blocks holds an attack the encoder heard: its leap is the
    // music's (a click of 8 ms over quiet music leaps 20 to 37 dB, its gain and values with
    // it), unless it is one of those, or its CRC failed.
    if (shortBlocks && !crcFailed_) return beyondAnySignal;
    // A raised gain lifts every line of the granule by as much: a level that rose far less
    // than the gain did is the encoder trading gain for scalefactors, as it may.
    const float undone = std::exp2(-0.25f * float(level.gain - most));
    if (level.gain >= most + kGainStep && level.peak > kGainJumpFactor * around &&
        level.peak * undone > around / kGainSlack) {
        // The raise undone, where that leaves it below its neighbours.
        if (undone < *scale) *scale = undone;
        return true;
    }
    return crcFailed_ ? level.peak > kCrcFailedJump * around &&
                            (level.peak > kCrcFailedLoudest || !valuesSay)
                      : beyondAnySignal || (level.peak > kLineJump * around && !valuesSay);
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

void Layer3Decoder::Synthesize(int16_t* out, uint32_t channels,
                               const layer3::ChannelLines* lines) {
    // The granule's 18 slots in one call (the vector paths transform several at once), both
    // channels side by side where there are two.
    synthesis_.SynthesizeSlots(lines[0].subbandOut[0], lines[channels - 1].subbandOut[0], 18,
                               channels, out);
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
    const uint32_t dataStart = reservoir_.BitPosition();
    nextFramePeeked_ = false;
    // Each granule and channel's part 2 and part 3 begin where the one before ends, whatever
    // its Huffman data took: the scalefactors of every granule and channel first, then their
    // Huffman data two at once (the fast forms decode them side by side), each channel's two
    // granules together, or the two channels of a single granule.
    bool damagedOf[2][2] = {{suspect, suspect}, {suspect, suspect}};
    const BitCursor start = reservoir_.Bits();
    layer3::SpectrumRequest part3[2][2] = {
        {{start, 0, nullptr, &lines_[0][0], 0, 0}, {start, 0, nullptr, &lines_[0][1], 0, 0}},
        {{start, 0, nullptr, &lines_[1][0], 0, 0}, {start, 0, nullptr, &lines_[1][1], 0, 0}}};
    for (uint32_t gr = 0; gr < granules && !suspect; ++gr) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            const GranuleInfo& gi = sideInfo_.granules[gr][ch];
            const uint32_t part2Start = reservoir_.BitPosition();
            const uint32_t end = part2Start + gi.part2_3_length;
            BitCursor in = reservoir_.Bits();
            layer3::ReadScalefactors(in, frame, sideInfo_, gr, ch);
            // Concealing, the granule's data must lie in the frame's main data, its
            // scalefactors inside it, and its big values too. (Bits left when the count1 part
            // reaches the last line are no sign of damage: conformance streams end granules
            // with stuffing.)
            damagedOf[gr][ch] = conceal && (ImpossibleSideInfo(gi) || end > available ||
                                            in.Position() > end);
            part3[gr][ch] = layer3::SpectrumRequest{in, end, &gi, &lines_[gr][ch], 0, 0};
            reservoir_.SetBitPosition(end);
        }
    }
    if (!suspect) {
        // The pairs (granule, channel) decoded together, then what is left one at a time.
        bool decoded[2][2] = {};
        const auto together = [&](uint32_t gr1, uint32_t ch1, uint32_t gr2, uint32_t ch2) {
            if (damagedOf[gr1][ch1] || damagedOf[gr2][ch2]) return;
            layer3::DecodeSpectra(kernels_, frame, part3[gr1][ch1], part3[gr2][ch2]);
            decoded[gr1][ch1] = decoded[gr2][ch2] = true;
        };
        if (granules == 2) {
            for (uint32_t ch = 0; ch < channels; ++ch) together(0, ch, 1, ch);
        } else if (channels == 2) {
            together(0, 0, 0, 1);
        }
        for (uint32_t gr = 0; gr < granules; ++gr)
            for (uint32_t ch = 0; ch < channels; ++ch)
                if (!damagedOf[gr][ch] && !decoded[gr][ch]) {
                    layer3::SpectrumRequest& r = part3[gr][ch];
                    layer3::DecodeSpectrum(kernels_, r.in, r.end, *r.gi, frame, *r.lines,
                                           &r.bigValuesEnd, &r.count1End);
                }
    }
    for (uint32_t gr = 0; gr < granules; ++gr) {
        layer3::ChannelLines* const lines = lines_[gr];
        bool* const damaged = damagedOf[gr];
        for (uint32_t ch = 0; ch < channels && !suspect; ++ch) {
            const GranuleInfo& gi = sideInfo_.granules[gr][ch];
            const uint32_t end = part3[gr][ch].end;
            const uint32_t bigValuesEnd = part3[gr][ch].bigValuesEnd;
            const uint32_t count1End = part3[gr][ch].count1End;
            damaged[ch] = damaged[ch] || (conceal && bigValuesEnd > end);
            if (damaged[ch]) continue;
            Level level{layer3::Requantize(kernels_, gi, frame.set, lines[ch]), GainOf(gi), 0,
                        MidSide(frame)};
            // The count1 part's last quadruple ran past the granule's end: its Huffman data
            // was read out of step (a clean stream's codes end on its end, or reach the last
            // line with stuffing after them). Concealed unless it is quieter than the channel's
            // last granule, where what was misread stays below the music.
            if (conceal && bigValuesEnd < end && count1End > end && level.peak > kQuietest &&
                (!haveLastLevel_[ch] || level.peak > lastLevel_[ch].peak)) {
                damaged[ch] = true;
                continue;
            }
            float scale = 1.0f;
            if (conceal &&
                BreaksLevel(level, lines[ch], frame, gr, ch, dataStart, available,
                            gi.window_switching_flag != 0 && gi.block_type == 2, &scale)) {
                // Concealed by its level: brought down to its neighbours'. A raised gain left
                // the spectrum's shape as it was; silence in its place would leave the
                // filterbank's time-domain aliasing of the granules around it uncancelled,
                // which on a loud master clips.
                for (float& x : lines[ch].xr) x *= scale;
                level.peak *= scale;
                any = true;
            }
            if (conceal) {
                lastLevel_[ch] = level;
                haveLastLevel_[ch] = true;
            }
            layer3::ReorderShort(gi, frame.set, lines[ch].xr);
        }
        if (mixed && (damaged[0] || damaged[1])) damaged[0] = damaged[1] = true;
        if (!damaged[0] && !damaged[1])
            layer3::ProcessStereo(kernels_, frame, sideInfo_.granules[gr][0],
                                  sideInfo_.granules[gr][1], lines[0].xr, lines[1].xr);
        for (uint32_t ch = 0; ch < channels; ++ch) {
            const GranuleInfo* gi = &sideInfo_.granules[gr][ch];
            if (damaged[ch]) {
                // Concealed by silence: the last granule's overlap fades out through the
                // filterbank. (Measured on damaged streams, the last good granule repeated at a
                // lower level came no closer to the clean decode.)
                std::memset(lines[ch].xr, 0, sizeof lines[ch].xr);
                gi = &kSilentGranule;
                any = true;
            }
            layer3::ReduceAliases(kernels_, *gi, frame.set, lines[ch].xr);
            layer3::HybridSynthesis(kernels_, *gi, lines[ch].xr, lines[ch].subbandOut,
                                    overlap_[ch]);
        }
        Synthesize(pcm + 576 * channels * gr, channels, lines);
        total += int32_t(576 * channels);
    }
    if (any) ++concealedFrames_;
    return total;
}
