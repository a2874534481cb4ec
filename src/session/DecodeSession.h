// The per-frame work of playback that does not touch the host: walking the frames, choosing the
// decoder by layer, decoding, resynchronising after a damaged frame, the timeline (gapless
// cuts, length, block positions) and seeking to the sample. The playback thread and the
// command-line decoder both drive it.
#pragma once

#include <cstdint>

#include "bitstream/FrameIndex.h"
#include "bitstream/FrameParser.h"
#include "decoder/AudioDecoder.h"
#include "session/Timeline.h"

class DecodeSession {
public:
    // DecodeFrame's result when no decoder could be allocated for the frame's layer, and for
    // every frame after that: the session is refused.
    static constexpr int32_t kNoDecoder = -3;

    // Makes the decoder for a layer index; the layer decoders by default.
    typedef AudioDecoder* (*DecoderMaker)(int32_t layerIndex, FrameParser* parser);

    // The part of a decoded frame to play.
    struct Block {
        const int16_t* data = nullptr;  // inside the caller's PCM buffer
        int32_t samples = 0;            // all channels together
        int32_t positionMs = 0;         // the time of its first sample on the timeline
    };

    explicit DecodeSession(InputStream* reader, DecoderMaker makeDecoder = nullptr);
    ~DecodeSession();
    DecodeSession(const DecodeSession&) = delete;
    DecodeSession& operator=(const DecodeSession&) = delete;

    // Gapless playback (on unless turned off before Open): the header frame, the encoder's delay
    // and padding are cut (Timeline.h).
    void SetGapless(bool on) { gapless_ = on; }
    // Concealment of damaged frames (AudioDecoder::SetConceal): on unless turned off before the
    // first frame is decoded.
    void SetConceal(bool on) { conceal_ = on; }
    // The frames concealed so far, by every decoder of the session.
    uint32_t ConcealedFrames() const {
        return concealedBefore_ + repeatedFrames_ +
               (decoder_ != nullptr ? decoder_->ConcealedFrames() : 0);
    }
    // Scales the PCM by `factor` before its rounding to 16 bits (ReplayGain); 1, no change, by
    // default. The decoders made from then on take it, and the current one from its next frame.
    void SetGain(double factor) {
        gain_ = factor;
        if (decoder_ != nullptr) decoder_->SetGain(factor);
    }

    // Reads the first frame, looks for the VBR header in it and lays out the timeline: its
    // length from the header's frame count, from the size of a constant-bitrate stream, or from
    // a walk over the frame headers. False when there is nothing to play, or no memory for the
    // walks and seeks.
    bool Open();
    // Decodes the current frame into pcm (65536 bytes), first replacing the decoder when the
    // frame's layer differs from the last one's. A damaged frame sends the parser back to one
    // byte after its header, with no reference. Returns the decoder's result.
    int32_t DecodeFrame(int16_t* pcm);
    // DecodeFrame, then the part of the frame's samples the timeline plays (none, all, or a
    // stretch of them) into *block.
    int32_t Decode(int16_t* pcm, Block* block);
    // Reads the next frame; false at the end of the stream.
    bool NextFrame();
    // Moves so that the next block played starts at sample floor(ms x rate / 1000) of the
    // timeline, the decoder settled by decoding the frames before it: the PCM from there on is
    // the PCM of a decode from the start. A time past the end ends the stream. Returns the
    // position of the next block in ms.
    int32_t Seek(int32_t ms);

    // The stream's length on the timeline in ms: exact when the timeline knows it, else the
    // parser's estimate.
    int32_t LengthMs();
    const Timeline& GetTimeline() const { return timeline_; }
    FrameParser& Parser() { return parser_; }

private:
    void LayOutTimeline();
    // The samples of a stream without a frame count: from the size of a constant-bitrate
    // stream, or from a walk over the frame headers. False when the size is unknown.
    bool CountSamples(uint64_t* samples);
    // Whether probes across the stream find the first frame's bitrate everywhere.
    bool LooksConstant();
    // Walks frame headers from the index's last entry at or before stream sample s up to the
    // frame holding s, whose number goes to *frame (or to the end of the stream, s beyond it);
    // false when the stream ends before s.
    bool FindFrame(uint64_t s, uint32_t* frame);
    // Reads the walker's next frame and skips its body.
    bool WalkFrame();
    // Decodes, output discarded, the frames before frame `target` that its PCM depends on, and
    // leaves the parser where the next frame read is the target.
    void Settle(uint32_t target);
    // The last frames decoded, for Repeats: where each starts, and its length in bytes.
    static constexpr uint32_t kNoOffset = 0xFFFFFFFF;
    static constexpr uint32_t kRecentFrames = 32;
    struct RecentFrame {
        uint32_t offset;
        uint32_t length;
    };
    // The frame the sync was lost after and its copy agree at least in their header up to the
    // cut, and the stream repeats itself for this many bytes from the cut.
    static constexpr uint32_t kLeastCut = 4;
    static constexpr uint32_t kSeamCheck = 16;
    // Concealing: whether the current frame repeats what was played. A stretch of the stream
    // sent twice (a resumed download, a network stream that sends a stretch again) loses the
    // sync where the stretch starts over; a frame found after that loss that is byte for byte
    // one of the frames played just before it, and the frames after it while they are the
    // frames that followed that one, up to the frame the sync was lost after, are the stretch
    // again. They are decoded without output, and the music goes on from where it was.
    bool Repeats();
    // Whether the frame at `at`, `length` bytes long, is the one of that length played at
    // `played`: byte for byte, or for the frame the sync was lost after, up to where the stream
    // was cut in it and started over.
    bool SameFrame(uint32_t played, uint32_t at, uint32_t length);
    // Whether the `length` bytes at offsets a and b are the same.
    bool SameBytes(uint32_t a, uint32_t b, uint32_t length);
    // Reads them into the two halves of walkBuffer_; false when they cannot all be read.
    bool ReadBoth(uint32_t a, uint32_t b, uint32_t length);

    FrameParser parser_;
    DecoderMaker makeDecoder_;
    AudioDecoder* decoder_ = nullptr;
    int32_t currentLayer_ = -1;
    bool decoderRefused_ = false;  // a decoder could not be allocated: kNoDecoder from then on
    bool gapless_ = true;
    double gain_ = 1.0;
    bool conceal_ = true;
    uint32_t concealedBefore_ = 0;  // by the decoders replaced
    bool ended_ = false;      // a seek past the end
    uint64_t playFloor_ = 0;  // stream samples below this are not played (set by a seek)
    Timeline timeline_;
    FrameIndex index_;
    FrameParser* walker_ = nullptr;  // a second parser over the reader, for header walks;
                                     // made by Open
    static constexpr uint32_t kWalkChunk = 65536;
    uint8_t* walkBuffer_ = nullptr;  // kWalkChunk bytes
    int16_t scratch_[2 * 1152];      // the output of the frames decoded to settle a seek
    RecentFrame recent_[kRecentFrames] = {};
    uint32_t recentCount_ = 0;
    uint32_t recentNext_ = 0;                 // where the next one goes
    uint32_t expectedOffset_ = kNoOffset;     // where the next frame starts in sync
    uint32_t repeatSource_ = kNoOffset;       // the frame the next repeated one would equal
    uint32_t lossOffset_ = 0;                 // the frame the sync was lost after
    uint32_t repeatedFrames_ = 0;
    uint64_t repeatedSamples_ = 0;  // theirs: the timeline goes on without them
};
