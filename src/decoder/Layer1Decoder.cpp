#include "decoder/Layer1Decoder.h"

#include "bitstream/FrameBits.h"
#include "decoder/Layer12Tables.h"
#include "platform/CodePath.h"

Layer1Decoder::Layer1Decoder(FrameParser* parser)
    : parser_(parser), plain_(ActiveCodePath() == CodePath::Plain) {
    codeFactor_[0] = 0.0f;
    codeOffset_[0] = 0.0f;
    for (uint32_t code = 1; code < 15; ++code) {
        const double steps = double(1u << (code + 1));
        codeFactor_[code] = float(2.0 / (steps - 1.0));
        codeOffset_[code] = float((2.0 - steps) / (steps - 1.0));
    }
}

int32_t Layer1Decoder::Decode(int16_t* pcm) {
    InputStream* in = parser_->Reader();
    channels_ = parser_->Channels();
    in->FillBits(uint32_t(parser_->FrameDataLength()));
    if (pcm == nullptr) return kReady;
    FrameBits bits(in);

    // 2.4.2.3 mode_extension: in joint stereo subbands from the bound on share one allocation
    // and one sample per block (intensity stereo). Dual channel is decoded as stereo.
    bound_ = parser_->Mode() == 1 ? 4 * (parser_->ModeExtension() + 1) : 32;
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

    // The blocks read at most 12 x 64 codes of 15 bits.
    if (!plain_ && bits.Fits(12 * 64 * 15)) {
        DecodeBlocksFast(bits, pcm);
        return 12 * 32 * channels;
    }
    for (int32_t block = 0; block < 12; ++block) {
        for (int32_t sb = 0; sb < bound; ++sb) {
            for (int32_t ch = 0; ch < channels; ++ch) {
                const uint32_t code = allocation_[ch][sb];
                sample_[ch][sb] = code != 0 ? float(bits.Get(code + 1)) : 0.0f;
            }
        }
        for (int32_t sb = bound; sb < 32; ++sb) {
            const uint32_t code = allocation_[0][sb];
            const float shared = code != 0 ? float(bits.Get(code + 1)) : 0.0f;
            for (int32_t ch = 0; ch < channels; ++ch) sample_[ch][sb] = shared;
        }

        // 2.4.3.2: s''' = (2^n / (2^n - 1)) (s'' + 2^(1-n)), then times the scalefactor.
        for (int32_t ch = 0; ch < channels; ++ch) {
            for (int32_t sb = 0; sb < 32; ++sb) {
                const double requantized =
                    double(factor_[ch][sb]) * double(sample_[ch][sb]) + double(offset_[ch][sb]);
                output_[ch][sb] = float(requantized * double(scalefactor_[ch][sb]));
            }
        }

        const uint32_t count = uint32_t(channels);
        synthesis_.SynthesizeSlot(output_[0], output_[1], count, pcm);
        pcm += 32 * channels;
    }
    return 12 * 32 * channels;
}

// The fast path of the 12 blocks: the codes read through a local cursor without end checks, the
// factors widened once a frame; the requantization is the plain path's, operation for operation.
// (Two subbands a vector measured no faster on x86-64 and 15% slower on i686.)
void Layer1Decoder::DecodeBlocksFast(FrameBits& frameBits, int16_t* pcm) {
    const int32_t channels = channels_;
    const int32_t bound = bound_;
    FrameBits in = frameBits;
    // The frame's factors widened once; the products below are those of the plain path.
    double factor[2][32], offset[2][32], scale[2][32];
    for (int32_t ch = 0; ch < channels; ++ch)
        for (int32_t sb = 0; sb < 32; ++sb) {
            factor[ch][sb] = factor_[ch][sb];
            offset[ch][sb] = offset_[ch][sb];
            scale[ch][sb] = scalefactor_[ch][sb];
        }
    for (int32_t block = 0; block < 12; ++block) {
        // Codes of c + 1 bits, c = 1..14: narrow fields, converted as the signed integers they
        // fit (one instruction on i686, where an unsigned one takes four).
        for (int32_t sb = 0; sb < bound; ++sb)
            for (int32_t ch = 0; ch < channels; ++ch) {
                const uint32_t code = allocation_[ch][sb];
                sample_[ch][sb] = code != 0 ? float(int32_t(in.GetFitting(code + 1))) : 0.0f;
            }
        for (int32_t sb = bound; sb < 32; ++sb) {
            const uint32_t code = allocation_[0][sb];
            const float shared = code != 0 ? float(int32_t(in.GetFitting(code + 1))) : 0.0f;
            for (int32_t ch = 0; ch < channels; ++ch) sample_[ch][sb] = shared;
        }
        for (int32_t ch = 0; ch < channels; ++ch) {
            for (int32_t sb = 0; sb < 32; ++sb)
                output_[ch][sb] = float((factor[ch][sb] * double(sample_[ch][sb]) +
                                         offset[ch][sb]) * scale[ch][sb]);
        }
        synthesis_.SynthesizeSlot(output_[0], output_[1], uint32_t(channels), pcm);
        pcm += 32 * channels;
    }
    frameBits = in;
}
