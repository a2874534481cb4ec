// A tag that cannot be read for want of memory leaves the file's gain unknown: it may record that
// mp3gain changed the audio (MP3GAIN_UNDO), and then the encoder's estimate, or another tag's
// values, would apply a gain the audio already has. A file without that tag keeps the estimate.
#include <gtest/gtest.h>

#include <vector>

#include "CountingAllocator.h"
#include "Id3v2Bytes.h"
#include "tag/ReplayGain.h"

namespace {

using namespace id3v2_bytes;

const Bytes kAudio(600, 0x55);

ReplayGainInfo Estimate() {
    ReplayGainInfo info;
    info.trackGain = {true, -8.2f, ReplayGainSource::kEncoderTag};
    info.trackPeak = {true, 0.48f, ReplayGainSource::kEncoderTag};
    return info;
}

Bytes Id3v2Gain() {
    return Build(4, {{"TXXX", Cat({{3}, B("REPLAYGAIN_TRACK_GAIN"), {0}, B("-3 dB")})}});
}

Bytes Apev2Undo() {
    return ApeTag({ApeItem("MP3GAIN_UNDO", B("+005,+005,N")),
                   ApeItem("REPLAYGAIN_TRACK_GAIN", B("-0.725 dB"))});
}

struct Reading {
    ReplayGainInfo info;
    uint64_t refused = 0;
};

// The file's values with the failAt-th allocation refused (0: none).
Reading Read(const Bytes& bytes, uint64_t failAt) {
    MemoryFile file;
    file.bytes = bytes;
    const ReplayGainInfo estimate = Estimate();
    Reading reading;
    heap::Watch watch(failAt);
    ReadReplayGain(ReadMemory, &file, uint32_t(bytes.size()), &estimate, &reading.info);
    watch.Stop();
    reading.refused = watch.Seen().failed;
    return reading;
}

TEST(ReplayGainAllocation, AnUnreadableTagLeavesTheGainUnknown) {
    const ReplayGainValue unknown;
    const ReplayGainValue estimate = Estimate().trackGain;
    const ReplayGainValue id3v2 = {true, -3.0f, ReplayGainSource::kId3v2};
    const ReplayGainValue apev2 = {true, -0.725f, ReplayGainSource::kApev2};
    struct Case {
        const char* what;
        Bytes file;
        uint64_t failAt;
        uint64_t refused;  // the allocations refused: 0 when the reading asks for none
        ReplayGainValue trackGain;
        bool estimatedPeak;  // the encoder's peak fills in
    };
    const Case cases[] = {
        {"ID3v2 read", Cat({Id3v2Gain(), kAudio}), 0, 0, id3v2, true},
        {"ID3v2 unreadable", Cat({Id3v2Gain(), kAudio}), 1, 1, unknown, false},
        {"APEv2 with MP3GAIN_UNDO read", Cat({kAudio, Apev2Undo()}), 0, 0, apev2, false},
        {"APEv2 with MP3GAIN_UNDO unreadable", Cat({kAudio, Apev2Undo()}), 1, 1, unknown, false},
        {"ID3v2 read, APEv2 with MP3GAIN_UNDO unreadable",
         Cat({Id3v2Gain(), kAudio, Apev2Undo()}), 2, 1, unknown, false},
        {"no tag: nothing allocated, the estimate stands", kAudio, 1, 0, estimate, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reading reading = Read(c.file, c.failAt);
        EXPECT_EQ(reading.refused, c.refused);
        const ReplayGainValue& got = reading.info.trackGain;
        EXPECT_EQ(got.present, c.trackGain.present);
        EXPECT_EQ(int(got.source), int(c.trackGain.source));
        EXPECT_FLOAT_EQ(got.value, c.trackGain.value);
        EXPECT_EQ(reading.info.trackPeak.present, c.estimatedPeak);
    }
}

}  // namespace
