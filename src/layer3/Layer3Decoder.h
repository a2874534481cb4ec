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
    // The granules of a frame; concealing, what the stream proves damaged (the whole frame
    // when `suspect`) is concealed.
    int32_t DecodeGranules(int16_t* pcm, const layer3::FrameLayout& frame, bool suspect,
                           int32_t mainData);
    // Whether the whole frame is damaged: its main data begins among bytes that a loss of
    // sync left untrustworthy. Keeps the count of trusted bytes, and checks the CRC.
    bool FrameIsSuspect(int32_t mainData);
    bool PreviousFrameWasCut();
    static bool ImpossibleSideInfo(const GranuleInfo& gi);
    // The limits on a granule's requantized lines (magnitude): far beyond what any full-scale
    // signal gives (a 0 dB sine or square wave reaches 1.6, the conformance stream that
    // exercises the Huffman tables' largest values 4.9), where a damaged global_gain,
    // scalefactor or escape gives full-scale clicks; and, in a frame whose CRC failed (its side
    // information is known to be damaged), beyond what a full-scale signal gives. A failed CRC
    // alone conceals nothing: measured on damaged streams, its frames decoded as they stand
    // came closer to the clean decode.
    static constexpr float kLimit = 8.0f;
    static constexpr float kCrcFailedLimit = 2.0f;
    // The polyphase synthesis of the granule's 18 time slots into out.
    void Synthesize(int16_t* out, uint32_t channels);

    static constexpr uint32_t kNoOffset = 0xFFFFFFFF;
    static constexpr uint32_t kAllTrusted = 0xFFFFFFFF;

    // The granule being decoded, channel by channel (layer3/Layer3Stages.h).
    layer3::ChannelLines lines_[2];
    float overlap_[2][18][32];  // [channel][time slot][subband]: added to the next granule
    SideInfo sideInfo_ = {};
    SynthesisFilter synthesis_;  // one filterbank for both channels
    FrameParser* parser_;
    MainDataReservoir reservoir_;
    CodePath codePath_ = CodePath::Plain;
    layer3::Kernels kernels_ = {};
    uint32_t previousOffset_ = 0;          // the last frame's header
    uint32_t expectedOffset_ = kNoOffset;  // where the next frame starts in sync
    uint32_t trustedBytes_ = kAllTrusted;  // reservoir bytes since the last loss of sync
    bool crcFailed_ = false;               // the current frame's
};
