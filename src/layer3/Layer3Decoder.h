// The Layer III decoder (ISO/IEC 11172-3 2.4.3.4, ISO/IEC 13818-3 2.4.3.4): side information,
// the main-data reservoir, and per granule and channel the stages scalefactors, Huffman
// decoding, requantization, short-block reordering, stereo processing, alias reduction and the
// hybrid filterbank (IMDCT, overlap-add and frequency inversion), then the polyphase synthesis.
#pragma once

#include <cstdint>

#include "bitstream/FrameParser.h"
#include "bitstream/SideInfo.h"
#include "decoder/AudioDecoder.h"
#include "decoder/SynthesisFilter.h"
#include "layer3/Layer3Stages.h"
#include "layer3/MainDataReservoir.h"
#include "platform/CodePath.h"

class Layer3Decoder : public AudioDecoder {
public:
    explicit Layer3Decoder(FrameParser* parser);
    Layer3Decoder(const Layer3Decoder&) = delete;
    Layer3Decoder& operator=(const Layer3Decoder&) = delete;

    int32_t Decode(int16_t* pcm) override;
    void Reset() override;
    void SetGain(double factor) override { synthesis_.SetGain(factor); }

    // The forms of the stages: ActiveCodePath()'s when the decoder is made, or the path set here.
    void SetCodePath(CodePath path);
    CodePath Path() const { return codePath_; }

private:
    // The granule being decoded, channel by channel (layer3/Layer3Stages.h).
    layer3::ChannelLines lines_[2];
    float overlap_[2][18][32];  // [channel][time slot][subband]: added to the next granule
    SideInfo sideInfo_ = {};
    SynthesisFilter synthesis_;  // one filterbank for both channels
    FrameParser* parser_;
    MainDataReservoir reservoir_;
    CodePath codePath_ = CodePath::Plain;
    layer3::Kernels kernels_ = {};
};
