#include "decoder/Layer2Decoder.h"

#include <algorithm>
#include <cstring>

#include "bitstream/BigEndian.h"
#include "bitstream/BitCursor.h"
#include "decoder/Layer12Tables.h"
#include "platform/CodePath.h"

namespace {

// Entry c of a degrouping table for n levels: the three digits of c in base n, lowest first,
// each mapped onto (2v - (n - 1)) / n, which is C (s'' + D) of 2.4.3.3.4 for that digit.
template <uint32_t kEntries>
void BuildDegroup(float (&table)[kEntries][3], uint32_t levels) {
    for (uint32_t code = 0; code < kEntries; ++code) {
        uint32_t rest = code;
        for (uint32_t j = 0; j < 3; ++j) {
            const uint32_t digit = rest % levels;
            rest /= levels;
            table[code][j] = float((2.0 * digit - (levels - 1.0)) / levels);
        }
    }
}

// The samples of a grouped codeword beyond levels^3, which occurs only in damaged frames.
constexpr float kSilence[3] = {0.0f, 0.0f, 0.0f};

}  // namespace

Layer2Decoder::Layer2Decoder(FrameParser* parser)
    : parser_(parser),
      granules_(ActiveCodePath() == CodePath::Plain  ? &Layer2Decoder::GranulesPlain
                : ActiveCodePath() == CodePath::Avx2 ? &Layer2Decoder::GranulesAvx2
                                                     : &Layer2Decoder::GranulesFast) {
    BuildDegroup(degroup3_, 3);
    BuildDegroup(degroup5_, 5);
    BuildDegroup(degroup9_, 9);
    float* next = codeValues_;
    for (uint32_t i = 0; i < 17; ++i) {
        const Layer2Class& cls = kLayer2Classes[i];
        ClassCodes& codes = classCodes_[i];
        codes.bits = cls.bits;
        codes.mask = (1u << cls.bits) - 1;
        // Three fields at a time for the tabled codes (of up to 8 bits) alone.
        const bool tabled = !cls.grouped && cls.bits <= kMaxTabledBits;
        codes.ones = tabled ? 1u | 1u << cls.bits | 1u << (2 * cls.bits) : 0;
        codes.carries = codes.ones << cls.bits;
        codes.group = nullptr;
        if (cls.grouped) {
            if (cls.levels == 3) codes.group = degroup3_;
            if (cls.levels == 5) codes.group = degroup5_;
            if (cls.levels == 9) codes.group = degroup9_;
        }
        codes.groupEntries = cls.levels * cls.levels * cls.levels;
        codes.step = float(1.0 / double(1u << (cls.bits - 1)));
        codes.c = cls.c;
        codes.d = cls.d;
        codes.values = nullptr;
        if (!tabled) continue;
        codes.values = next;
        const double step = codes.step;
        for (uint32_t code = 0; code < (1u << cls.bits); ++code)
            *next++ = (float(code * step - 1.0) + cls.d) * cls.c;
    }
}

int32_t Layer2Decoder::Decode(int16_t* pcm) {
    channels_ = uint32_t(parser_->Channels());
    parser_->Reader()->FillBits(uint32_t(parser_->FrameDataLength()));
    if (pcm == nullptr) return kReady;

    BitCursor bits = StreamBits(parser_->Reader());
    forbidden_ = 0;
    ReadAllocation(bits);
    ReadScalefactors(bits);
    const bool scaled = conceal_ && KeepScalesInLine();
    // Subbands from sblimit on carry nothing in any granule, nor those without an allocation
    // (the fast form of the granules writes only the coded ones): all start silent, which one
    // pass of wide stores does faster than clearing them one by one.
    std::memset(frameSamples_, 0, channels_ * sizeof frameSamples_[0]);

    // Concealing: a sample code that no table gives (a grouped code beyond its levels, an
    // ungrouped one of all ones) is a damaged code, and its samples are silent; the fixed-length
    // codes after it are read as usual. A frame in which damaged codes pile up (its allocation
    // was damaged, and every code after is read out of step) is silent from there on: the
    // filterbank's history fades out what came before. When its CRC fails, the allocation is
    // known to be damaged, and the first damaged code is enough. (A failed CRC alone silences
    // nothing: measured on damaged streams, the frames decoded as they stand came closer to the
    // clean decode than silence.)
    damaged_ = false;
    // The CRC word covers the bit allocation and the scfsi.
    mostDamagedCodes_ = conceal_ && parser_->CrcFails(scfsiEnd_) ? 1 : kMostDamagedCodes;
    // Scalefactor index 63 is none (Table 3-B.1). Encoders write it in every coded subband of
    // digital silence, whose codes are all zero (and some at the edges of loud sounds, whose
    // codes are not, decoded with the multiplier -1.0 as by other decoders). Concealing, in a
    // frame of silence so written a code that is not zero is a damaged one, looked for by the
    // plain form of the granules.
    silentFrame_ = conceal_ && AllScalesForbidden();
    if (silentFrame_)
        GranulesPlain(bits, pcm);
    else
        (this->*granules_)(bits, pcm);
    if (damaged_ || scaled || (conceal_ && forbidden_ != 0)) ++concealedFrames_;
    return int32_t(1152 * channels_);
}

void Layer2Decoder::ConcealGranule() {
    if (!damaged_) {
        if (!conceal_ || forbidden_ == 0) return;
        // Where the stream loses its sync after the frame, bytes were lost, repeated or
        // overwritten up to its end: the first damaged code is enough (the reader stands there).
        if (forbidden_ < mostDamagedCodes_ && parser_->DamageFollows()) mostDamagedCodes_ = 1;
        if (forbidden_ < mostDamagedCodes_) return;
    }
    damaged_ = true;
    for (uint32_t ch = 0; ch < channels_; ++ch)
        for (uint32_t s = 0; s < 3; ++s)
            for (uint32_t sb = 0; sb < 32; ++sb) samples_[ch][s][sb] = 0.0f;
}

void Layer2Decoder::GranulesPlain(BitCursor& bits, int16_t* pcm) {
    for (uint32_t granule = 0; granule < 12; ++granule) {
        StartGranule(granule);
        if (!damaged_) {
            ReadGranule(bits);
            ScaleGranule(granule / 4);
        }
        ConcealGranule();
    }
    SynthesizeFrame(pcm);
}

inline void Layer2Decoder::GranulesOf(BitCursor& bits, int16_t* pcm) {
    // The granules read at most 12 x 3 x 64 codes of 16 bits: without end checks when they
    // provably lie in the bit buffer (a whole frame always does after its FillBits).
    if (!bits.Holds(12 * 3 * 64 * 16)) {
        GranulesPlain(bits, pcm);
        return;
    }
    for (uint32_t granule = 0; granule < 12; ++granule) {
        StartGranule(granule);
        if (!damaged_) ReadScaledGranule(bits, granule / 4);
        ConcealGranule();
    }
    SynthesizeFrame(pcm);
}

// The fast forms differ in how they are compiled, not in what they compute: on the AVX2 path
// the codes are shifted out with BMI2 and the arithmetic is VEX-encoded.
void Layer2Decoder::GranulesFast(BitCursor& bits, int16_t* pcm) { GranulesOf(bits, pcm); }

[[gnu::target("avx2,bmi2")]] void Layer2Decoder::GranulesAvx2(BitCursor& bits, int16_t* pcm) {
    GranulesOf(bits, pcm);
}

void Layer2Decoder::StartGranule(uint32_t granule) {
    samples_[0] = frameSamples_[0] + 3 * granule;
    samples_[1] = frameSamples_[1] + 3 * granule;
}

void Layer2Decoder::SynthesizeFrame(int16_t* pcm) {
    // All 36 slots in one call: the vector paths transform several at once.
    synth_.SynthesizeSlots(frameSamples_[0][0], frameSamples_[1][0], 36, channels_, pcm);
}

namespace {

// A scalefactor's multiplier as a level: index 63 (none) counts as silence.
float LevelOf(uint32_t index) {
    return index == kForbiddenScalefactor ? 0.0f : kLayer12ScaleFactors[index];
}

}  // namespace

Layer2Decoder::Layout Layer2Decoder::LayoutOf(const FrameHeader& header, uint32_t bitrate) {
    Layout layout;
    layout.rows = kLayoutLsf;
    if (header.versionIndex == 0) {
        const uint32_t mono = header.channels == 1 ? 1 : 0;
        layout.table = kLayer2AllocTableIndex[header.sampleRateIndex][mono][bitrate];
        // The low-rate classes by bitrate index alone: for the bitrates each mode may use
        // (2.4.2.3) exactly the frames of Tables 3-B.2c and 3-B.2d.
        const bool highRate = mono ? bitrate > 2 : bitrate < 4 || bitrate > 6;
        layout.rows = highRate ? kLayoutHighRate : kLayoutLowRate;
    } else {
        layout.table = 4;
    }
    layout.sblimit = kLayer2SbLimit[layout.table];
    // A joint-stereo bound above sblimit (Tables 3-B.2c and 3-B.2d) is limited to sblimit: the
    // subbands beyond it carry no samples.
    layout.bound = layout.sblimit;
    if (header.mode == FrameHeader::kJointStereo) {
        const uint32_t bound = 4 * uint32_t(header.modeExtension + 1);
        if (bound < layout.sblimit) layout.bound = bound;
    }
    return layout;
}

inline void Layer2Decoder::ReadAllocationFields(BitCursor& in, const Layout& layout, uint32_t channels,
                                         uint32_t (&allocation)[2][32]) {
    const uint8_t* bits = kLayer2AllocBits[layout.table];
    for (uint32_t sb = 0; sb < layout.sblimit; ++sb) {
        const uint32_t owners = sb < layout.bound ? channels : 1;
        for (uint32_t ch = 0; ch < owners; ++ch) allocation[ch][sb] = in.Get(bits[sb]);
        if (owners < channels) allocation[1][sb] = allocation[0][sb];
        // An allocation field of nbal bits reaches only codes its row defines (the generator
        // checks this); an undefined entry would read as no samples.
        const uint8_t* row = kLayer2ClassRows[kLayer2SubbandRows[layout.rows][sb]];
        for (uint32_t ch = 0; ch < channels; ++ch)
            if (row[allocation[ch][sb]] == 0) allocation[ch][sb] = 0;
    }
}

inline void Layer2Decoder::ReadScfsiFields(BitCursor& in, uint32_t sblimit, uint32_t channels,
                                    const uint32_t (&allocation)[2][32],
                                    uint32_t (&scfsi)[2][32]) {
    for (uint32_t sb = 0; sb < sblimit; ++sb)
        for (uint32_t ch = 0; ch < channels; ++ch)
            if (allocation[ch][sb] != 0) scfsi[ch][sb] = in.Get(2);
}

inline void Layer2Decoder::ReadScaleIndices(BitCursor& in, uint32_t scfsi, uint32_t (&index)[3]) {
    // 2.4.2.6 scfsi: which of the frame's three parts share a transmitted scalefactor (0: none;
    // 1: the first two; 2: all three; 3: the last two). The fields are read at once, without a
    // branch on scfsi: how many there are, and the field each part takes.
    static constexpr uint8_t kFields[4] = {3, 2, 1, 2};
    static constexpr uint8_t kFieldOf[4][3] = {{0, 1, 2}, {0, 0, 1}, {0, 0, 0}, {0, 1, 1}};
    const uint32_t fields = kFields[scfsi & 3];
    // The fields at bits 12, 6 and 0, the first one highest.
    const uint32_t word = in.Get(6 * fields) << (6 * (3 - fields));
    const uint32_t field[3] = {word >> 12, (word >> 6) & 63, word & 63};
    const uint8_t* of = kFieldOf[scfsi & 3];
    index[0] = field[of[0]];
    index[1] = field[of[1]];
    index[2] = field[of[2]];
}

void Layer2Decoder::ReadAllocation(BitCursor& frameBits) {
    BitCursor in = frameBits;  // a local cursor, kept in registers
    const Layout frame = LayoutOf(parser_->Header(), uint32_t(parser_->AllocationBitrateIndex()));
    sblimit_ = frame.sblimit;
    bound_ = frame.bound;
    ReadAllocationFields(in, frame, channels_, allocation_);
    frameBits.Continue(in);

    coded_ = 0;
    for (uint32_t sb = 0; sb < sblimit_; ++sb) {
        const uint8_t* row = kLayer2ClassRows[kLayer2SubbandRows[frame.rows][sb]];
        for (uint32_t ch = 0; ch < channels_; ++ch) {
            const uint32_t allocation = allocation_[ch][sb];
            codes_[ch][sb] = allocation != 0 ? &classCodes_[row[allocation] - 1] : nullptr;
        }
        // The list the fast path reads: from the bound on one set of codes, read with channel
        // 0's class, serves both channels. A subband silent all frame long is cleared with the
        // frame and never written by the granules.
        const uint32_t readers = sb < bound_ ? channels_ : 1;
        for (uint32_t ch = 0; ch < readers; ++ch) {
            if (codes_[ch][sb] == nullptr) continue;
            const uint32_t last = readers < channels_ ? channels_ - 1 : ch;
            codedSubbands_[coded_++] = CodedSubband{*codes_[ch][sb], sb, ch, last};
        }
    }
}

void Layer2Decoder::ReadScalefactors(BitCursor& frameBits) {
    BitCursor in = frameBits;  // a local cursor, kept in registers
    ReadScfsiFields(in, sblimit_, channels_, allocation_, scfsi_);
    scfsiEnd_ = in.Position();

    // Each channel's loudest scalefactor (index 63, none, aside) comes with them.
    uint32_t least[2] = {kForbiddenScalefactor, kForbiddenScalefactor};
    anyCoded_ = false;
    for (uint32_t sb = 0; sb < sblimit_; ++sb) {
        for (uint32_t ch = 0; ch < channels_; ++ch) {
            if (allocation_[ch][sb] == 0) continue;
            anyCoded_ = true;
            uint32_t index[3];
            ReadScaleIndices(in, scfsi_[ch][sb], index);
            scale_[ch][0][sb] = kLayer12ScaleFactors[index[0]];
            scale_[ch][1][sb] = kLayer12ScaleFactors[index[1]];
            scale_[ch][2][sb] = kLayer12ScaleFactors[index[2]];
            // Index 63, none, is the largest: the least is 63 only where every part has it.
            least[ch] = std::min({least[ch], index[0], index[1], index[2]});
        }
    }
    for (uint32_t ch = 0; ch < 2; ++ch) loudest_[ch] = LevelOf(least[ch]);
    frameBits.Continue(in);
}

void Layer2Decoder::ReadGranule(BitCursor& in) {
    for (uint32_t sb = 0; sb < sblimit_; ++sb) {
        // From the bound on one set of codes, read with channel 0's class, serves both channels.
        const uint32_t readers = sb < bound_ ? channels_ : 1;
        for (uint32_t ch = 0; ch < readers; ++ch) {
            float* s0 = &samples_[ch][0][sb];
            float* s1 = &samples_[ch][1][sb];
            float* s2 = &samples_[ch][2][sb];
            const ClassCodes* codes = codes_[ch][sb];
            if (codes == nullptr) {
                *s0 = *s1 = *s2 = 0.0f;
            } else if (codes->group != nullptr) {
                const uint32_t code = in.Get(codes->bits);
                // Codewords beyond levels^3 occur only in damaged frames: silence.
                if (code < codes->groupEntries) {
                    const float* values = codes->group[code];
                    *s0 = values[0];
                    *s1 = values[1];
                    *s2 = values[2];
                } else {
                    *s0 = *s1 = *s2 = 0.0f;
                    ++forbidden_;
                }
            } else {
                // A code of all ones is not used (2.4.2.6 sample).
                const uint32_t bits = codes->bits;
                const uint32_t allOnes = codes->mask;
                const double step = codes->step;
                const uint32_t c0 = in.Get(bits), c1 = in.Get(bits), c2 = in.Get(bits);
                const uint32_t damaged = ((c0 + 1) | (c1 + 1) | (c2 + 1)) >> bits;
                *s0 = float(c0 * step - 1.0);
                *s1 = float(c1 * step - 1.0);
                *s2 = float(c2 * step - 1.0);
                if (damaged != 0) {
                    forbidden_ += damaged;
                    // -D scales to a silent sample.
                    if (conceal_) {
                        const float silent = -codes->d;
                        if (c0 == allOnes) *s0 = silent;
                        if (c1 == allOnes) *s1 = silent;
                        if (c2 == allOnes) *s2 = silent;
                    }
                }
            }
        }
        if (readers < channels_) {
            for (uint32_t s = 0; s < 3; ++s) samples_[1][s][sb] = samples_[0][s][sb];
        }
    }
}

bool Layer2Decoder::KeepScalesInLine() {
    const float none = kLayer12ScaleFactors[kForbiddenScalefactor];
    const float* loudest = loudest_;
    bool peeked = false, haveNext = false, scaled = false;
    float next[2] = {0.0f, 0.0f};
    for (uint32_t ch = 0; ch < channels_; ++ch) {
        const float before = lastLoudest_[ch];
        lastLoudest_[ch] = loudest[ch];
        // After silence anything may start; the next frame is read only for a leap.
        if (before == 0.0f || loudest[ch] <= kScaleJump * before) continue;
        if (!peeked) {
            haveNext = NextLoudest(next);
            peeked = true;
        }
        if (!haveNext || next[ch] == 0.0f || loudest[ch] <= kScaleJump * next[ch]) continue;
        // The subbands far above the loudest of both neighbours. A sound that starts and ends
        // within the frame (a click, a castanet) leaps in many; a damaged scalefactor (or two,
        // a damaged byte) in one or two. Those are brought down to the quieter neighbour's
        // loudest.
        const float around = before > next[ch] ? before : next[ch];
        const float quieter = before < next[ch] ? before : next[ch];
        const auto leaps = [&](uint32_t sb, uint32_t part) {
            return allocation_[ch][sb] != 0 && scale_[ch][part][sb] != none &&
                   scale_[ch][part][sb] > kScaleJump * around;
        };
        uint32_t leaping = 0;
        for (uint32_t sb = 0; sb < sblimit_; ++sb)
            leaping += leaps(sb, 0) || leaps(sb, 1) || leaps(sb, 2) ? 1 : 0;
        if (leaping > kMostLeapingSubbands) continue;
        for (uint32_t sb = 0; sb < sblimit_; ++sb)
            for (uint32_t part = 0; part < 3; ++part)
                if (leaps(sb, part)) scale_[ch][part][sb] = quieter;
        lastLoudest_[ch] = around;
        scaled = true;
    }
    return scaled;
}

bool Layer2Decoder::NextLoudest(float loudest[2]) {
    // The reader stands where this frame ends: the next frame's header, allocation, scfsi and
    // scalefactors lie in its first kPeekBytes.
    uint8_t bytes[kPeekBytes + BitCursor::kGuardBytes];
    const uint32_t got = parser_->Reader()->Read(bytes, kPeekBytes, false);
    std::memset(bytes + got, 0, sizeof bytes - got);
    FrameHeader next;
    if (got < 4 || !parser_->PeekHeader(BigEndian32(bytes), &next) || next.layerIndex != 1 ||
        uint32_t(next.channels) != channels_)
        return false;
    const uint32_t start = 4 + (next.protectedFrame != 0 ? 2u : 0u);
    const uint32_t bitrate = next.bitrateIndex != 0 ? uint32_t(next.bitrateIndex)
                                                    : uint32_t(parser_->AllocationBitrateIndex());
    const Layout layout = LayoutOf(next, bitrate);
    BitCursor in(bytes + start, got > start ? got - start : 0, 0);
    uint32_t allocation[2][32] = {};
    uint32_t scfsi[2][32] = {};
    ReadAllocationFields(in, layout, channels_, allocation);
    ReadScfsiFields(in, layout.sblimit, channels_, allocation, scfsi);
    loudest[0] = loudest[1] = 0.0f;
    for (uint32_t sb = 0; sb < layout.sblimit; ++sb)
        for (uint32_t ch = 0; ch < channels_; ++ch) {
            if (allocation[ch][sb] == 0) continue;
            uint32_t index[3];
            ReadScaleIndices(in, scfsi[ch][sb], index);
            for (const uint32_t i : index)
                if (LevelOf(i) > loudest[ch]) loudest[ch] = LevelOf(i);
        }
    return in.Position() <= 8 * (got > start ? got - start : 0);
}

bool Layer2Decoder::AllScalesForbidden() const {
    return anyCoded_ && loudest_[0] == 0.0f && loudest_[1] == 0.0f;
}

void Layer2Decoder::ScaleGranule(uint32_t part) {
    for (uint32_t ch = 0; ch < channels_; ++ch) {
        for (uint32_t sb = 0; sb < sblimit_; ++sb) {
            const ClassCodes* codes = codes_[ch][sb];
            if (codes == nullptr) continue;
            const float scale = scale_[ch][part][sb];
            if (codes->group == nullptr) {
                // 2.4.3.3.4: s''' = C (s'' + D).
                const float c = codes->c;
                const float d = codes->d;
                for (uint32_t s = 0; s < 3; ++s)
                    samples_[ch][s][sb] = (samples_[ch][s][sb] + d) * c;
            }
            if (silentFrame_) {
                for (uint32_t s = 0; s < 3; ++s) {
                    forbidden_ += samples_[ch][s][sb] != 0.0f ? 1 : 0;
                    samples_[ch][s][sb] = 0.0f;
                }
                continue;
            }
            for (uint32_t s = 0; s < 3; ++s) samples_[ch][s][sb] *= scale;
        }
    }
}

inline void Layer2Decoder::ReadScaledGranule(BitCursor& frameBits, uint32_t part) {
    // A local cursor: its position stays in a register while the samples are stored. Coded
    // classes have 2 to 16 bits.
    BitCursor in = frameBits;
    uint32_t forbidden = 0;
    // The members the loop reads, in locals: its stores through float pointers could otherwise
    // alias them, and they would be loaded again for every subband.
    float(*const rows[2])[32] = {samples_[0], samples_[1]};
    const float* const scales[2] = {scale_[0][part], scale_[1][part]};
    const bool conceal = conceal_;
    for (uint32_t i = 0; i < coded_; ++i) {
        const CodedSubband& subband = codedSubbands_[i];
        const ClassCodes& coded = subband.codes;
        // Three values in registers (an array of them went through the stack).
        float value0, value1, value2;
        if (coded.group != nullptr) {
            const uint32_t code = in.GetHeld(coded.bits);
            forbidden += uint32_t(code >= coded.groupEntries);
            const float* values = code < coded.groupEntries ? coded.group[code] : kSilence;
            value0 = values[0];
            value1 = values[1];
            value2 = values[2];
        } else {
            // A code of all ones is not used (2.4.2.6 sample). Codes of up to 8 bits are read
            // three at a time: a field of all ones is the one that carries out when one is added
            // to every field.
            uint32_t c0, c1, c2, damaged;
            if (coded.values != nullptr) {
                const uint32_t word = in.GetHeld(3 * coded.bits);
                c0 = word >> (2 * coded.bits);
                c1 = (word >> coded.bits) & coded.mask;
                c2 = word & coded.mask;
                damaged = ((word + coded.ones) ^ word ^ coded.ones) & coded.carries;
            } else {
                c0 = in.GetHeld(coded.bits);
                c1 = in.GetHeld(coded.bits);
                c2 = in.GetHeld(coded.bits);
                damaged = ((c0 + 1) | (c1 + 1) | (c2 + 1)) >> coded.bits;
            }
            forbidden += uint32_t(damaged != 0);
            if (coded.values != nullptr) {
                value0 = coded.values[c0];
                value1 = coded.values[c1];
                value2 = coded.values[c2];
            } else {
                // Codes of up to 16 bits, converted as the signed integers they fit.
                const double step = coded.step;
                const auto valueOf = [&coded, step](int32_t code) {
                    return (float(code * step - 1.0) + coded.d) * coded.c;
                };
                value0 = valueOf(int32_t(c0));
                value1 = valueOf(int32_t(c1));
                value2 = valueOf(int32_t(c2));
            }
            if (damaged != 0 && conceal) {
                if (c0 == coded.mask) value0 = 0.0f;
                if (c1 == coded.mask) value1 = 0.0f;
                if (c2 == coded.mask) value2 = 0.0f;
            }
        }
        const uint32_t sb = subband.subband;
        for (uint32_t c = subband.firstChannel; c <= subband.lastChannel; ++c) {
            const float scale = scales[c][sb];
            rows[c][0][sb] = value0 * scale;
            rows[c][1][sb] = value1 * scale;
            rows[c][2][sb] = value2 * scale;
        }
    }
    forbidden_ += forbidden;
    frameBits.Continue(in);
}
