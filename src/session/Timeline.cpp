/*
 * Builds the mapping between the decoded samples of a stream and the samples played, and converts
 * between samples and milliseconds. Trimmed and Whole set the fields once; the other methods only
 * read them. Stream positions below playStart, or inside the padding, are not played.
 */
#include "session/Timeline.h"

Timeline Timeline::Trimmed(int32_t rate, bool known, uint64_t streamSamples,
                           uint32_t frameSamples, int32_t delay, int32_t padding) {
    Timeline t;
    t.rate = rate;
    t.playStart = frameSamples;
    // Without a known end nothing is cut there.
    t.paddingStart = t.paddingEnd = known ? streamSamples : UINT64_MAX;
    if (delay >= 0 && padding >= 0) {
        // Example: frameSamples 1152, delay 576 and padding 1000 over 115200 known samples give
        // playStart 1152 + 576 + 529 = 2257, paddingStart 115200 - 471 = 114729, and length
        // 112472.
        t.playStart += uint64_t(delay) + kDecoderDelay;
        // A padding shorter than the decoder's delay leaves nothing to cut at the end.
        if (known && uint32_t(padding) > kDecoderDelay)
            t.paddingStart -= uint64_t(padding) - kDecoderDelay;
    }
    // Keeps length from wrapping below zero when the cuts overlap.
    if (t.playStart > t.paddingStart) t.playStart = t.paddingStart;
    t.lengthKnown = known;
    t.length = known ? t.paddingStart - t.playStart : 0;
    return t;
}

Timeline Timeline::Whole(int32_t rate, bool lengthKnown, uint64_t streamSamples) {
    Timeline t;
    t.rate = rate;
    t.lengthKnown = lengthKnown;
    t.length = lengthKnown ? streamSamples : 0;
    return t;
}

uint64_t Timeline::ToTimeline(uint64_t s) const {
    if (s < paddingStart) return s - playStart;
    return s - playStart - (paddingEnd - paddingStart);
}

uint64_t Timeline::ToStream(uint64_t t) const {
    if (t < paddingStart - playStart) return t + playStart;
    return t + playStart + (paddingEnd - paddingStart);
}

void Timeline::Cut(uint64_t s, uint32_t n, uint64_t floor, uint32_t* skip, uint32_t* keep) const {
    // Example, with playStart 2257: a frame at s 1152 with n 1152 gives skip 1105 and keep 47.
    uint64_t low = s > playStart ? s : playStart;
    if (low < floor) low = floor;
    uint64_t high = s + n;
    if (low < paddingStart) {
        if (high > paddingStart) high = paddingStart;
    } else if (low < paddingEnd) {
        low = paddingEnd;
    }
    if (low >= high) {
        *skip = n;
        *keep = 0;
        return;
    }
    *skip = uint32_t(low - s);
    *keep = uint32_t(high - low);
}

int32_t Timeline::Ms(uint64_t t) const {
    if (rate <= 0) return 0;
    // Example: t 44100 at 44100 Hz gives 1000 ms.
    const uint64_t ms = t * 1000 / uint64_t(rate);
    return ms > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(ms);
}

uint64_t Timeline::SampleAt(int32_t ms) const {
    if (ms <= 0 || rate <= 0) return 0;
    return uint64_t(ms) * uint64_t(rate) / 1000;
}
