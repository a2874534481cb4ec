// The per-frame work of playback that does not touch the host: walking the frames, choosing the
// decoder by layer, decoding, resynchronising after a damaged frame, seeking and priming. The
// playback thread and the command-line decoder both drive it.
#pragma once

#include <cstdint>

#include "bitstream/FrameParser.h"
#include "decoder/AudioDecoder.h"

class DecodeSession {
public:
    // DecodeFrame's result when no decoder could be allocated for the frame's layer.
    static constexpr int32_t kNoDecoder = -3;
    // Requests for a time below this start from the beginning.
    static constexpr int32_t kSeekFloorMs = 500;

    // Makes the decoder for a layer index; the layer decoders by default.
    typedef AudioDecoder* (*DecoderMaker)(int32_t layerIndex, FrameParser* parser);

    explicit DecodeSession(InputStream* reader, DecoderMaker makeDecoder = nullptr);
    ~DecodeSession();
    DecodeSession(const DecodeSession&) = delete;
    DecodeSession& operator=(const DecodeSession&) = delete;

    // Reads the first frame and looks for the VBR header in it; false when there is nothing to
    // play.
    bool Open();
    // Decodes the current frame into pcm (65536 bytes), first replacing the decoder when the
    // frame's layer differs from the last one's. A damaged frame sends the parser back to one
    // byte after its header, with no reference.
    int32_t DecodeFrame(int16_t* pcm);
    // Reads the next frame; false at the end of the stream.
    bool NextFrame();
    // Moves to a time in ms (below 500 counts as 0) and primes the decoder in hand, so that the
    // next frame can be decoded completely. Returns the play position the move produced, before
    // the priming frames advanced it: the position of the next block.
    double Seek(int32_t ms);

    FrameParser& Parser() { return parser_; }
    bool HasDecoder() const { return decoder_ != nullptr; }

private:
    void Prime();

    FrameParser parser_;
    DecoderMaker makeDecoder_;
    AudioDecoder* decoder_ = nullptr;
    int32_t currentLayer_ = -1;
};
