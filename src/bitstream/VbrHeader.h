#pragma once

#include <cstdint>

#include "tag/ReplayGain.h"

// The VBR information header an encoder may put in the first frame of a file.
struct VbrHeader {
    enum Flags : uint32_t { kFrames = 1, kBytes = 2, kToc = 4, kScale = 8 };
    // Larger delays or paddings are taken for damage and ignored.
    static constexpr int32_t kMostGaplessTrim = 3000;

    bool valid = false;
    int32_t mpeg1 = 0;
    int32_t sampleRate = 0;
    uint32_t flags = 0;
    int32_t frames = 0;
    int32_t bytes = 0;
    int32_t scale = -1;
    int32_t averageBitrate = 0;  // bit/s
    // "Info": the encoder's header of a constant-bitrate stream. Its counts give the length, but
    // the bitrate shown is the frames' own (the counts, with the header frame's bytes in them and
    // not its frame, would make 128 kbit/s read 129).
    bool constantBitrate = false;
    uint8_t toc[100] = {};
    // The encoder's extension after the Xing or Info fields, when its CRC checks: the samples
    // the encoder put before the input (its delay) and after it (its padding), 12 bits each.
    bool encoderTag = false;
    int32_t encoderDelay = 0;
    int32_t encoderPadding = 0;
    // The extension's ReplayGain estimate (the track gain, perhaps its peak, rarely the album
    // gain), under the same CRC condition.
    ReplayGainInfo encoderGain;

    // The frame count, when the header gives a usable one.
    bool HasFrames() const { return valid && (flags & kFrames) != 0 && frames > 0; }
    // Delay and padding usable for gapless playback: with a frame count, neither above 3000.
    bool HasGaplessInfo() const {
        return HasFrames() && encoderTag && encoderDelay <= kMostGaplessTrim &&
               encoderPadding <= kMostGaplessTrim;
    }
    // The average bitrate, when the header gives both frames and bytes.
    bool HasAverage() const {
        return HasFrames() && !constantBitrate && (flags & kBytes) != 0 && bytes > 0 &&
               averageBitrate > 0;
    }
};
