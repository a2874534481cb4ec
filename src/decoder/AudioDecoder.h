// The decoder of one layer. The playback loop holds one at a time, chosen by the layer of the
// current frame, and asks it to turn each frame into interleaved 16-bit PCM.
#pragma once

#include <cstdint>

class AudioDecoder {
public:
    // Decode results besides a sample count.
    static constexpr int32_t kNothingWritten = 0;  // e.g. Layer III reservoir not yet filled
    static constexpr int32_t kDamaged = -1;        // a forbidden code in the frame's data
    static constexpr int32_t kReady = -2;          // priming call: ready for normal play

    // Takes in the whole current frame, leaving the reader at the next header. With pcm null
    // (a priming call) nothing is written. Returns the samples written (all channels), or one
    // of the results above.
    virtual int32_t Decode(int16_t* pcm) = 0;
    // Forgets what is carried from frame to frame.
    virtual void Reset() = 0;
    // Scales the output by `factor` before its rounding to 16 bits (1, no change, when made).
    virtual void SetGain(double factor) = 0;
    virtual ~AudioDecoder() = default;

    // Concealment of damage (off when made): a frame, granule or channel that the stream itself
    // proves damaged is made silent, the filterbank's history fading out what came before, so
    // that the output stays continuous. Off, the output is what the data decodes to.
    void SetConceal(bool on) { conceal_ = on; }
    // The frames in which anything was concealed.
    uint32_t ConcealedFrames() const { return concealedFrames_; }
    // Whether the frame just decoded was concealed as one that kDamaged would have reported:
    // the sync is to be found again after it all the same. Cleared by the call.
    bool TakeLostSync() {
        const bool lost = lostSync_;
        lostSync_ = false;
        return lost;
    }

protected:
    bool conceal_ = false;
    uint32_t concealedFrames_ = 0;
    bool lostSync_ = false;
};
