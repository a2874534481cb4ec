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
    // Whether the bytes skipped from where the last frame ended to `at` are padding, a tag or
    // whole frames of another stream: junk put between whole frames, after which the
    // reservoir holds the last frame's bytes.
    bool SkippedFiller(uint32_t at);
    static constexpr uint32_t kMostFiller = 4096;
    static bool ImpossibleSideInfo(const GranuleInfo& gi);
    // A granule's level: its requantized peak, the gain that its lines got (GainOf), and (of
    // a granule read ahead) its largest Huffman value.
    struct Level {
        float peak;
        int32_t gain;
        uint32_t values;
        bool midSide;  // its frame's channels are mid and side
    };
    static bool MidSide(const layer3::FrameLayout& frame) {
        return frame.channels == 2 && frame.jointStereo && (frame.modeExtension & 2) != 0;
    }
    static int32_t GainOf(const GranuleInfo& gi);
    static uint32_t LargestValue(const layer3::ChannelLines& lines);
    // Whether a granule's level in channel ch breaks from the music around it: its peak far
    // above both the channel's last granule's and its next one's (gr's successor in this frame,
    // or the next frame's first granule, read ahead from the stream), and its gain raised above
    // both theirs. No level alone decides: a loud master, or one raised in the compressed
    // domain, stays as loud from granule to granule, and an attack after silence goes on into
    // the granule after it, where a damaged global_gain raises one granule alone. A granule in
    // short blocks (`shortBlocks`) holds an attack the encoder heard: only a leap no signal
    // makes counts there. *scale receives the factor that brings it back to its channel's
    // neighbours' level.
    bool BreaksLevel(const Level& level, const layer3::ChannelLines& lines,
                     const layer3::FrameLayout& frame, uint32_t gr, uint32_t ch,
                     uint32_t dataStart, uint32_t available, bool shortBlocks, float* scale);
    // The level of the channel's next granule: false when there is none in sync to read, or its
    // data is damaged; *damaged then says whether damage follows (else the stream ends, or a
    // tag, padding or another stream follows).
    bool NextLevel(const layer3::FrameLayout& frame, uint32_t gr, uint32_t ch,
                   uint32_t dataStart, uint32_t available, Level* level, bool* damaged);
    // The next frame's first granule, both channels, into nextLevels_ (once per frame).
    void PeekNextFrame(const layer3::FrameLayout& frame);
    // The level of granule gr, channel ch of `side`, whose data is at `in` and ends at bit
    // `end` of `available`; false when its data shows damage.
    bool ReadLevel(BitCursor in, uint32_t end, uint32_t available,
                   const layer3::FrameLayout& frame, SideInfo& side, uint32_t gr, uint32_t ch,
                   Level* level);
    // The jumps in level that conceal, as factors over both neighbours' peaks: 6 dB with a
    // gain raised by at least 24 dB (16 quarter steps) over both, where the level rose at least
    // as far as the gain did less 12 dB (kGainSlack); 12 dB to lines beyond
    // kLoudest, what no full-scale signal gives (a 0 dB sine or square reaches 1.6, the
    // conformance stream of the largest Huffman values 4.9); 18 dB where the Huffman values do
    // not explain the jump (speech's plosives jump 13 dB so); and in a frame whose CRC failed
    // (its side information is known to be damaged) 6 dB to lines beyond full scale, or where
    // the values do not explain it. Granules quieter than kQuietest (36 dB below full scale)
    // are not looked at: they cannot click. Where the next granule cannot be read, only a
    // level no music reaches (30 dB above full scale) conceals.
    static constexpr float kGainJumpFactor = 2.0f;
    static constexpr int32_t kGainStep = 16;
    static constexpr float kGainSlack = 4.0f;
    static constexpr float kLoudJump = 4.0f;
    static constexpr float kLoudest = 8.0f;
    static constexpr float kLineJump = 8.0f;
    static constexpr float kCrcFailedJump = 2.0f;
    static constexpr float kCrcFailedLoudest = 2.0f;
    static constexpr float kQuietest = 1.0f / 64;
    static constexpr float kBackstop = 32.0f;
    // A jump of 48 dB over both neighbours to lines beyond full scale conceals whatever the
    // values say: no music leaps so for one granule (a damaged Huffman value, linbits and all,
    // does; the conformance stream of the largest Huffman values leaps 39 dB).
    static constexpr float kFarJump = 256.0f;
    static constexpr float kFullScaleLine = 1.0f;
    // The polyphase synthesis of the granule's 18 time slots into out.
    void Synthesize(int16_t* out, uint32_t channels, const layer3::ChannelLines* lines);

    static constexpr uint32_t kNoOffset = 0xFFFFFFFF;
    static constexpr uint32_t kAllTrusted = 0xFFFFFFFF;

    // The frame's granules, channel by channel (layer3/Layer3Stages.h): the Huffman data of both
    // granules is decoded before the first granule goes on.
    layer3::ChannelLines lines_[2][2];  // [granule][channel]
    float overlap_[2][18][32];  // [channel][time slot][subband]: added to the next granule
    SideInfo sideInfo_ = {};
    SynthesisFilter synthesis_;  // one filterbank for both channels
    FrameParser* parser_;
    MainDataReservoir reservoir_;
    CodePath codePath_ = CodePath::Plain;
    layer3::Kernels kernels_ = {};
    uint32_t expectedOffset_ = kNoOffset;  // where the next frame starts in sync
    uint32_t trustedBytes_ = kAllTrusted;  // reservoir bytes since the last loss of sync
    bool crcFailed_ = false;               // the current frame's
    // Level continuity: each channel's last undamaged granule's level (none after a reset),
    // and the next frame's first granule's, read ahead at most once a frame.
    Level lastLevel_[2] = {};
    bool haveLastLevel_[2] = {false, false};
    Level nextLevels_[2] = {};
    bool haveNextLevel_[2] = {false, false};
    bool nextFramePeeked_ = false;
    bool nextDamaged_ = false;  // what follows this frame is damage, not its next frame
    // The granules read ahead: their side information, bytes and lines.
    SideInfo peekSide_ = {};
    layer3::ChannelLines peekLines_;
    static constexpr uint32_t kMostFrameBytes = 2888;  // free format at 640 kbit/s, 32 kHz
    uint8_t peekFrame_[kMostFrameBytes];
    // Main data, then zeros; or the bytes skipped by a loss of sync.
    uint8_t peekData_[kMostFiller + kMostFrameBytes + BitCursor::kGuardBytes];
};
