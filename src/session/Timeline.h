// The samples a listener hears, numbered from 0: the stream's decoded samples (per channel, in
// the order the frames hold them) less those cut for gapless playback. With an encoder's delay
// and padding known, the header frame, the encoder's delay plus the decoder's own and the
// padding less the decoder's delay are cut; without them nothing is, unless the first frame is
// a header frame, which gapless playback cuts too. Positions and lengths in ms are truncated
// from samples at the stream's first sample rate.
#pragma once

#include <cstdint>

struct Timeline {
    // Layer III synthesis puts this many samples before the first one the encoder took in:
    // 528 of the hybrid and polyphase filterbanks, plus 1.
    static constexpr uint32_t kDecoderDelay = 529;

    int32_t rate = 0;          // Hz
    uint64_t playStart = 0;    // stream samples before this are cut
    uint64_t paddingStart = 0;  // [paddingStart, paddingEnd) is cut
    uint64_t paddingEnd = 0;
    bool lengthKnown = false;
    uint64_t length = 0;  // timeline samples, when known

    // A timeline for a stream whose first frame, of frameSamples samples, is a header frame,
    // of streamSamples samples in all frames (the header frame's among them) when known; delay
    // and padding as the encoder gave them (negative: not given).
    static Timeline Trimmed(int32_t rate, bool known, uint64_t streamSamples,
                            uint32_t frameSamples, int32_t delay, int32_t padding);
    // A timeline that cuts nothing; length 0 with lengthKnown false when unknown.
    static Timeline Whole(int32_t rate, bool lengthKnown, uint64_t streamSamples);

    // The timeline sample of stream sample s, which must not be cut.
    uint64_t ToTimeline(uint64_t s) const;
    // The stream sample of timeline sample t.
    uint64_t ToStream(uint64_t t) const;
    // The part of the stream samples [s, s + n) that is played, from s + *skip on for *keep
    // samples (one stretch: a frame that holds both the end of the padding and samples after
    // it plays only up to the padding). Samples below `floor` are cut too.
    void Cut(uint64_t s, uint32_t n, uint64_t floor, uint32_t* skip, uint32_t* keep) const;
    // Milliseconds from the timeline's start to sample t, truncated (saturating at INT32_MAX).
    int32_t Ms(uint64_t t) const;
    // The first sample at or after ms milliseconds: floor(ms x rate / 1000).
    uint64_t SampleAt(int32_t ms) const;
};
