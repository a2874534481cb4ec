#include "decoder/Layer1Decoder.h"

#include "decoder/Layer1Frame.h"
#include "platform/CodePath.h"

// Instantiated in Layer1DecoderAvx2.cpp, compiled for AVX2.
extern template int32_t Layer1Decoder::DecodeFrame<CodePath::Avx2>(int16_t* pcm);

Layer1Decoder::Layer1Decoder(FrameParser* parser)
    : parser_(parser),
      plain_(ActiveCodePath() == CodePath::Plain),
      vex_(ActiveCodePath() == CodePath::Avx2) {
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
    // On the AVX2 path the frame's arithmetic is VEX-encoded as well (Layer1DecoderAvx2.cpp).
    if (vex_) return DecodeFrame<CodePath::Avx2>(pcm);
    return DecodeFrame<CodePath::Sse2>(pcm);
}
