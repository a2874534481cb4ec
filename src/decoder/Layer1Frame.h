// The body of Layer1Decoder's frame decoding, after the frame is loaded: included by
// Layer1Decoder.cpp for the baseline instruction set and by Layer1DecoderAvx2.cpp after its
// target pragma, which instantiates it for CodePath::Avx2. kPath only tells the two apart.
#pragma once

#include "bitstream/BitCursor.h"
#include "decoder/Layer12Tables.h"
#include "decoder/Layer1Decoder.h"

template <CodePath kPath>
int32_t Layer1Decoder::DecodeFrame(int16_t* pcm) {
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
            if (code == kForbiddenAllocation) return kDamaged;
            allocation_[ch][sb] = code;
            factor_[ch][sb] = codeFactor_[code];
            offset_[ch][sb] = codeOffset_[code];
        }
        if (owners < channels) {
            allocation_[1][sb] = allocation_[0][sb];
            factor_[1][sb] = factor_[0][sb];
            offset_[1][sb] = offset_[0][sb];
        }
    }

    // Every channel has its own scalefactor, above the bound too.
    for (int32_t sb = 0; sb < 32; ++sb) {
        for (int32_t ch = 0; ch < channels; ++ch) {
            scalefactor_[ch][sb] = 0.0f;
            if (allocation_[ch][sb] == 0) continue;
            const uint32_t index = bits.Get(6);
            if (index == kForbiddenScalefactor) return kDamaged;
            scalefactor_[ch][sb] = kLayer12ScaleFactors[index];
        }
    }

    // The blocks read at most 12 x 64 codes of 15 bits: the fast paths read them without end
    // checks when they provably lie in the bit buffer.
    if (!plain_ && bits.Holds(12 * 64 * 15))
        DecodeBlocks<true, kPath>(bits, pcm);
    else
        DecodeBlocks<false, kPath>(bits, pcm);
    return 12 * 32 * channels;
}

// The 12 blocks, through a local cursor: their codes, requantized (2.4.3.2: s''' =
// (2^n / (2^n - 1)) (s'' + 2^(1-n)), then times the scalefactor) and filtered. With kHeld the
// codes are read without end checks, which the caller has shown unneeded.
template <bool kHeld, CodePath kPath>
void Layer1Decoder::DecodeBlocks(BitCursor& frameBits, int16_t* pcm) {
    const int32_t channels = channels_;
    const int32_t bound = bound_;
    BitCursor in = frameBits;
    // Codes of c + 1 bits, c = 1..14, converted as the signed integers they fit (one
    // instruction on i686, where an unsigned one takes four).
    const auto sampleOf = [&in](uint32_t code) {
        if (code == 0) return 0.0f;
        return float(int32_t(kHeld ? in.GetHeld(code + 1) : in.Get(code + 1)));
    };
    for (int32_t block = 0; block < 12; ++block) {
        for (int32_t sb = 0; sb < bound; ++sb)
            for (int32_t ch = 0; ch < channels; ++ch)
                sample_[ch][sb] = sampleOf(allocation_[ch][sb]);
        for (int32_t sb = bound; sb < 32; ++sb) {
            const float shared = sampleOf(allocation_[0][sb]);
            for (int32_t ch = 0; ch < channels; ++ch) sample_[ch][sb] = shared;
        }
        for (int32_t ch = 0; ch < channels; ++ch) {
            for (int32_t sb = 0; sb < 32; ++sb) {
                const double requantized =
                    double(factor_[ch][sb]) * double(sample_[ch][sb]) + double(offset_[ch][sb]);
                output_[ch][sb] = float(requantized * double(scalefactor_[ch][sb]));
            }
        }
        synthesis_.SynthesizeSlot(output_[0], output_[1], uint32_t(channels), pcm);
        pcm += 32 * channels;
    }
    frameBits.Continue(in);
}
