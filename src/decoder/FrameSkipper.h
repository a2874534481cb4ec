// Stands in for a layer's decoder until that decoder exists: takes in the frame's whole body so
// that the frame walk stays on the frames, and writes nothing.
#pragma once

#include "bitstream/FrameParser.h"
#include "decoder/AudioDecoder.h"

class FrameSkipper : public AudioDecoder {
public:
    explicit FrameSkipper(FrameParser* parser) : parser_(parser) {}

    int32_t Decode(int16_t* pcm) override;
    void Reset() override {}

private:
    FrameParser* parser_;
};
