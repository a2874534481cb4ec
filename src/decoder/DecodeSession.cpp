#include "decoder/DecodeSession.h"

#include "decoder/DecoderFactory.h"

DecodeSession::DecodeSession(InputStream* reader, DecoderMaker makeDecoder)
    : parser_(reader), makeDecoder_(makeDecoder != nullptr ? makeDecoder : CreateDecoder) {}

DecodeSession::~DecodeSession() { delete decoder_; }

bool DecodeSession::Open() {
    // The first frame first: the VBR header is in it, after any tags before it.
    if (parser_.ReadNextFrame() != 0) return false;
    parser_.ReadVbrHeader();
    return true;
}

int32_t DecodeSession::DecodeFrame(int16_t* pcm) {
    if (parser_.LayerIndex() != currentLayer_) {
        delete decoder_;
        currentLayer_ = -1;
        decoder_ = makeDecoder_(parser_.LayerIndex(), &parser_);
        if (decoder_ == nullptr) return kNoDecoder;
        decoder_->Reset();
        currentLayer_ = parser_.LayerIndex();
    }
    const int32_t result = decoder_->Decode(pcm);
    if (result == AudioDecoder::kDamaged) {
        parser_.Resync();
        parser_.ForgetSync();
    }
    return result;
}

bool DecodeSession::NextFrame() { return parser_.ReadNextFrame() == 0; }

double DecodeSession::Seek(int32_t ms) {
    parser_.SeekToMs(ms < kSeekFloorMs ? 0 : ms);
    const double position = parser_.PositionMs();
    if (decoder_ != nullptr) Prime();
    return position;
}

void DecodeSession::Prime() {
    decoder_->Reset();
    // Frames are fed without an output buffer until the decoder is ready. The end of the stream
    // also ends the priming: nothing more can make the decoder ready there.
    for (;;) {
        if (parser_.ReadNextFrame() != 0) return;
        const int32_t result = decoder_->Decode(nullptr);
        if (result == AudioDecoder::kReady) return;
        if (result == AudioDecoder::kDamaged) decoder_->Reset();
    }
}
