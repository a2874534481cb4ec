// The timeline of gapless playback: which stream samples play, where, and for how long.
#include "session/Timeline.h"

#include <gtest/gtest.h>

namespace {

// 282 audio frames of 1152 samples after the header frame, the encoder's delay 576 and padding
// 1560: the encoder took in 282 x 1152 - 576 - 1560 = 322728 samples.
Timeline Encoded() { return Timeline::Trimmed(44100, true, 283 * 1152, 1152, 576, 1560); }

TEST(Timeline, TrimmedLengthIsTheEncodersInput) {
    const Timeline t = Encoded();
    EXPECT_TRUE(t.lengthKnown);
    EXPECT_EQ(t.length, 322728u);
    EXPECT_EQ(t.playStart, 1152u + 576 + 529) << "header frame, encoder delay, decoder delay";
    EXPECT_EQ(t.paddingStart, 283u * 1152 - (1560 - 529));
    EXPECT_EQ(t.Ms(t.length), 7318);
}

TEST(Timeline, CutKeepsOneStretchOfEachFrame) {
    struct Case {
        const char* name;
        Timeline timeline;
        uint64_t first;  // the frame's first stream sample
        uint64_t floor;
        uint32_t skip, keep;
    };
    const Timeline whole = Timeline::Whole(44100, true, 283 * 1152);
    const Timeline open = Timeline::Trimmed(44100, false, 0, 1152, 576, 1560);
    const Case cases[] = {
        {"the header frame", Encoded(), 0, 0, 1152, 0},
        {"the first audio frame, after the delays", Encoded(), 1152, 0, 1105, 47},
        {"a frame inside", Encoded(), 100 * 1152, 0, 0, 1152},
        {"the last frame, up to its padding", Encoded(), 282 * 1152, 0, 0, 121},
        {"below the floor a seek set", Encoded(), 4 * 1152, 5000, 392, 760},
        {"nothing cut without trimming", whole, 0, 0, 0, 1152},
        {"only the floor without trimming", whole, 1152, 1200, 48, 1104},
        {"an unknown end cuts nothing at the end", open, 5000 * 1152, 0, 0, 1152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t skip = 99, keep = 99;
        c.timeline.Cut(c.first, 1152, c.floor, &skip, &keep);
        EXPECT_EQ(skip, c.skip);
        EXPECT_EQ(keep, c.keep);
    }
}

TEST(Timeline, SamplesAndTimesConvertBothWays) {
    const Timeline t = Encoded();
    for (uint64_t sample : {0ull, 1ull, 44099ull, 322727ull}) {
        EXPECT_EQ(t.ToTimeline(t.ToStream(sample)), sample);
    }
    EXPECT_EQ(t.ToStream(0), t.playStart);
    EXPECT_EQ(t.SampleAt(1000), 44100u);
    EXPECT_EQ(t.SampleAt(1), 44u) << "rounded down";
    EXPECT_EQ(t.Ms(44099), 999);
    EXPECT_EQ(t.Ms(44), 0) << "the time of sample floor(1 ms) truncates to 0 ms";
}

TEST(Timeline, ShortPaddingAndTinyStreamsStayConsistent) {
    // A padding below the decoder's delay leaves the end as it is.
    const Timeline shortPadding = Timeline::Trimmed(48000, true, 11 * 1152, 1152, 576, 100);
    EXPECT_EQ(shortPadding.length, 11u * 1152 - 1152 - 576 - 529);
    // Delays longer than the stream: nothing plays, and nothing underflows.
    const Timeline tiny = Timeline::Trimmed(48000, true, 2 * 1152, 1152, 2000, 2000);
    EXPECT_EQ(tiny.length, 0u);
    uint32_t skip = 0, keep = 0;
    tiny.Cut(1152, 1152, 0, &skip, &keep);
    EXPECT_EQ(keep, 0u);
}

}  // namespace
