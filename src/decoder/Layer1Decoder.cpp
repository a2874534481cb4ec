#include "decoder/Layer1Decoder.h"

#include <cstring>

#include "bitstream/BitCursor.h"
#include "decoder/Layer12Tables.h"
#include "platform/CodePath.h"
#include "platform/Vectors.h"

namespace {

// A row of 32 codes requantized (2.4.3.2), in single precision: (factor * code + offset) *
// scalefactor. The pointers are restrict so that the loop is vectorized: the row is written
// into the frame's block buffer.
[[gnu::always_inline]] inline void RequantizeRow(const float* __restrict factor,
                                                 const int32_t* __restrict code,
                                                 const float* __restrict offset,
                                                 const float* __restrict scalefactor,
                                                 float* __restrict out) {
    for (int32_t sb = 0; sb < 32; ++sb)
        out[sb] = (factor[sb] * float(code[sb]) + offset[sb]) * scalefactor[sb];
}

}  // namespace

template <bool kMayHold>
inline int32_t Layer1Decoder::FrameOf(int16_t* pcm) {
    BitCursor bits = StreamBits(parser_->Reader());

    // 2.4.2.3 mode_extension: in joint stereo subbands from the bound on share one allocation
    // and one sample per block (intensity stereo). Dual channel is decoded as stereo.
    bound_ = parser_->JointStereo() ? 4 * (parser_->ModeExtension() + 1) : 32;
    const int32_t channels = channels_;
    const int32_t bound = bound_;

    for (int32_t sb = 0; sb < 32; ++sb) {
        const int32_t owners = sb < bound ? channels : 1;
        for (int32_t ch = 0; ch < owners; ++ch) {
            const uint32_t code = bits.Get(4);
            if (code == kForbiddenAllocation) return ConcealFrame(pcm);
            allocation_[ch][sb] = code;
            codeBits_[ch][sb] = code != 0 ? code + 1 : 0;
            factor_[ch][sb] = codeFactor_[code];
            offset_[ch][sb] = codeOffset_[code];
            allOnes_[ch][sb] = codeAllOnes_[code];
        }
        if (owners < channels) {
            allocation_[1][sb] = allocation_[0][sb];
            codeBits_[1][sb] = codeBits_[0][sb];
            factor_[1][sb] = factor_[0][sb];
            offset_[1][sb] = offset_[0][sb];
            allOnes_[1][sb] = allOnes_[0][sb];
        }
    }

    if (channels == 1)
        for (int32_t& code : allOnes_[1]) code = -1;
    // The CRC word covers the header's last 16 bits and the bit allocation (ISO/IEC 11172-3
    // 2.4.3.1): when it fails, the first damaged code conceals the rest of the frame; so too
    // where the stream loses its sync after the frame (looked at once a code is damaged).
    mostDamagedCodes_ = conceal_ && parser_->CrcFails(bits.Position()) ? 1 : kMostDamagedCodes;

    // Every channel has its own scalefactor, above the bound too.
    for (int32_t sb = 0; sb < 32; ++sb) {
        for (int32_t ch = 0; ch < channels; ++ch) {
            scalefactor_[ch][sb] = 0.0f;
            if (allocation_[ch][sb] == 0) continue;
            const uint32_t index = bits.Get(6);
            if (index == kForbiddenScalefactor) return ConcealFrame(pcm);
            scalefactor_[ch][sb] = kLayer12ScaleFactors[index];
        }
    }

    // The blocks read at most 12 x 64 codes of 15 bits: the fast paths read them without end
    // checks when they provably lie in the bit buffer.
    if (kMayHold && bits.Holds(12 * 64 * 15))
        DecodeBlocks<true>(bits, pcm);
    else
        DecodeBlocks<false>(bits, pcm);
    return 12 * 32 * channels;
}

// The 12 blocks, through a local cursor: their codes, requantized (2.4.3.2: s''' =
// (2^n / (2^n - 1)) (s'' + 2^(1-n)), then times the scalefactor) and filtered. With kHeld the
// codes are read without end checks, which the caller has shown unneeded.
template <bool kHeld>
inline void Layer1Decoder::DecodeBlocks(BitCursor& frameBits, int16_t* pcm) {
    const int32_t channels = channels_;
    const int32_t bound = bound_;
    BitCursor in = frameBits;
    // Codes of 2 to 15 bits, kept as the signed integers they fit (converted to float in one
    // instruction, where an unsigned one takes four on i686); 0 without a code, read without a
    // branch.
    const auto codeOf = [&in](uint32_t bits) {
        return int32_t(kHeld ? in.GetHeldOrNone(bits) : in.Get(bits));
    };
    // Concealing: a code of all ones is not used (2.4.2.5 sample), a damaged code whose sample
    // is made silent; when they pile up, the frame is read out of step, and silent from there.
    const bool conceal = conceal_;
    uint32_t damagedCodes = 0;
    bool silent = false;
    for (int32_t block = 0; block < 12; ++block) {
        for (int32_t sb = 0; sb < bound; ++sb)
            for (int32_t ch = 0; ch < channels; ++ch)
                code_[ch][sb] = codeOf(codeBits_[ch][sb]);
        for (int32_t sb = bound; sb < 32; ++sb) {
            const int32_t shared = codeOf(codeBits_[0][sb]);
            for (int32_t ch = 0; ch < channels; ++ch) code_[ch][sb] = shared;
        }
        // The block's requantized samples, a row per channel, kept for the frame's synthesis.
        float* const output[2] = {blocks_[0][block], blocks_[1][block]};
        for (int32_t ch = 0; ch < channels; ++ch)
            RequantizeRow(factor_[ch], code_[ch], offset_[ch], scalefactor_[ch], output[ch]);
        if (conceal) {
            // Both channels' rows at once, eight codes a vector (a single channel's second row
            // never matches: see FrameOf).
            Ints8 hits = {};
            for (int32_t i = 0; i < 64; i += 8) {
                Ints8 codes, allOnes;
                LoadVector(codes, &code_[0][0] + i);
                LoadVector(allOnes, &allOnes_[0][0] + i);
                hits |= codes == allOnes;
            }
            const Ints4 folded = __builtin_shufflevector(hits, hits, 0, 1, 2, 3) |
                                 __builtin_shufflevector(hits, hits, 4, 5, 6, 7);
            if ((folded[0] | folded[1] | folded[2] | folded[3]) != 0) {
                for (int32_t ch = 0; ch < channels; ++ch)
                    for (int32_t sb = 0; sb < 32; ++sb)
                        if (code_[ch][sb] == allOnes_[ch][sb]) {
                            output[ch][sb] = 0.0f;
                            // From the bound on, one code serves both channels: one damage.
                            if (ch == 0 || sb < bound) ++damagedCodes;
                        }
                // Where the stream loses its sync after the frame, bytes were lost, repeated
                // or overwritten up to its end (the reader stands there).
                if (damagedCodes < mostDamagedCodes_ && parser_->DamageFollows())
                    mostDamagedCodes_ = 1;
                silent = silent || damagedCodes >= mostDamagedCodes_;
            }
            if (silent)
                for (int32_t ch = 0; ch < channels; ++ch)
                    std::memset(output[ch], 0, sizeof blocks_[0][0]);
        }
    }
    // The frame's 12 slots in one call: the vector paths transform several at once.
    synthesis_.SynthesizeSlots(blocks_[0][0], blocks_[1][0], 12, uint32_t(channels), pcm);
    if (conceal && damagedCodes != 0) ++concealedFrames_;
    frameBits.Continue(in);
}

// The forms of a frame. They differ in how they are compiled, not in what they compute: the
// plain one reads every code with the end check; the others read the blocks' codes without it
// when they provably lie in the bit buffer, and on the AVX2 path the frame's own arithmetic is
// VEX-encoded as well. In 32-bit code, legacy SSE instructions run after 256-bit AVX code (the
// synthesis) can be much slower; the arithmetic is the same, without contraction, so the PCM is
// the same.
int32_t Layer1Decoder::FramePlain(int16_t* pcm) { return FrameOf<false>(pcm); }

int32_t Layer1Decoder::FrameSse2(int16_t* pcm) { return FrameOf<true>(pcm); }

[[gnu::target("avx2,bmi2")]] int32_t Layer1Decoder::FrameAvx2(int16_t* pcm) {
    return FrameOf<true>(pcm);
}

int32_t Layer1Decoder::ConcealFrame(int16_t* pcm) {
    // A forbidden allocation or scalefactor: the frame is damaged, or was never one (the
    // session looks for sync again after it). Concealing, it is silent: the filterbank's
    // history fades out what came before.
    if (!conceal_) return kDamaged;
    std::memset(blocks_, 0, sizeof blocks_);
    synthesis_.SynthesizeSlots(blocks_[0][0], blocks_[1][0], 12, uint32_t(channels_), pcm);
    ++concealedFrames_;
    lostSync_ = true;
    return 12 * 32 * channels_;
}

Layer1Decoder::Layer1Decoder(FrameParser* parser) : parser_(parser) {
    const CodePath path = ActiveCodePath();
    frameForm_ = path == CodePath::Plain  ? &Layer1Decoder::FramePlain
                 : path == CodePath::Avx2 ? &Layer1Decoder::FrameAvx2
                                          : &Layer1Decoder::FrameSse2;
    codeFactor_[0] = 0.0f;
    codeOffset_[0] = 0.0f;
    codeAllOnes_[0] = -1;  // no code reads as it
    for (uint32_t code = 1; code < 15; ++code) {
        const double steps = double(1u << (code + 1));
        codeFactor_[code] = float(2.0 / (steps - 1.0));
        codeOffset_[code] = float((2.0 - steps) / (steps - 1.0));
        codeAllOnes_[code] = int32_t(steps - 1.0);
    }
}

int32_t Layer1Decoder::Decode(int16_t* pcm) {
    InputStream* in = parser_->Reader();
    channels_ = parser_->Channels();
    in->FillBits(uint32_t(parser_->FrameDataLength()));
    if (pcm == nullptr) return kReady;
    return (this->*frameForm_)(pcm);
}
