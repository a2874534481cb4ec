// Frame sync, header parsing, the VBR information header, length and seeking, over small
// streams built from header fields.
#include "bitstream/FrameParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "FrameBuilder.h"

namespace {

// Collects the start offset of each frame laid end to end: sizes 417 and 522 give offsets 0 and
// 417. It holds only while the frames are concatenated with nothing between them, as Concat does
// in the callers.
std::vector<uint32_t> OffsetsOf(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint32_t> offsets;
    uint32_t start = 0;
    for (const auto& frame : frames) {
        offsets.push_back(start);
        start += uint32_t(frame.size());
    }
    return offsets;
}

TEST(FrameParser, RepeatedFramesAreAllAcceptedAtTheirOffsets) {
    const std::vector<uint8_t> frame = BuildFrame(Mpeg1Layer3());
    // 417 is 144 × 128000 / 44100 = 417.96, truncated, so the built frame carries no padding slot;
    // the offsets below are multiples of it.
    ASSERT_EQ(frame.size(), 417u);
    ParsedStream s(Repeat(frame, 20));

    ASSERT_EQ(s.parser->ReadNextFrame(), 0u);
    EXPECT_EQ(s.reader->Tell(), 4u) << "the look-ahead must not consume: the reader stands at "
                                       "the body";
    // Skips the body so the reader stands at the next header: 4 header bytes + 381 data bytes + 32
    // side-information bytes = 417, the start of frame 1.
    s.reader->FillBits(uint32_t(s.parser->FrameDataLength() + s.parser->Header().sideInfoLength));
    std::vector<uint32_t> expected;
    // Frame 0 was already taken by ReadNextFrame, so only frames 1 to 19 remain, at 417, 834, and
    // so on.
    for (uint32_t i = 1; i < 20; ++i) expected.push_back(i * 417);
    EXPECT_EQ(s.RemainingFrameOffsets(), expected);
    EXPECT_EQ(s.parser->AverageBitrate(), 128);
    // After all 20 frames, the position is 20 frames of 1152 samples at 44.1 kHz, about 522.4 ms.
    EXPECT_NEAR(s.parser->PositionMs(), 20 * kMs1152At44k, 1e-3);
}

TEST(FrameParser, BitrateChangesFromFrameToFrameKeepTheStreamInSync) {
    // Indexes differ from frame to frame, so every frame has a different length and only correct
    // per-frame lengths keep the offsets in step with OffsetsOf.
    const int indexes[] = {9, 11, 5, 14, 1, 9, 10};  // 128 192 64 320 32 128 160 kbit/s
    std::vector<std::vector<uint8_t>> frames;
    for (int index : indexes) frames.push_back(BuildFrame(Mpeg1Layer3(index)));
    ParsedStream s(Concat(frames));
    EXPECT_EQ(s.RemainingFrameOffsets(), OffsetsOf(frames));
    // The bitrates add up to 1024, and the average is integer-divided by the frame count: 1024 / 7
    // = 146.
    EXPECT_EQ(s.parser->AverageBitrate(), (128 + 160 + 64 + 320 + 32 + 128 + 192) / 7);
}

// Part of a test stream: a frame the parser is expected to accept, or bytes it must not.
struct Piece {
    std::vector<uint8_t> bytes;
    // Whether the frame's offset and sample rate should appear in the parser's output. A piece
    // marked false adds nothing to the expectation.
    bool accepted;
};

// One entry of the comparison. Its equality operator lets EXPECT_EQ compare whole vectors, and
// operator<< below lets a failure print each entry as offset and rate.
struct AcceptedFrame {
    uint32_t offset;
    int32_t sampleRate;
    bool operator==(const AcceptedFrame& o) const {
        return offset == o.offset && sampleRate == o.sampleRate;
    }
};

std::ostream& operator<<(std::ostream& out, const AcceptedFrame& f) {
    return out << f.offset << " (" << f.sampleRate << " Hz)";
}

// Lays the pieces end to end, parses the result and compares the frames accepted with the
// pieces marked accepted.
void ExpectAcceptedPieces(const std::vector<Piece>& pieces) {
    std::vector<uint8_t> stream;
    std::vector<AcceptedFrame> expected;
    for (const Piece& piece : pieces) {
        // The expected offset is the stream length before this piece is appended. The sample rate
        // comes from its first four bytes read as a big-endian header word, so an accepted piece
        // needs at least four bytes.
        if (piece.accepted)
            expected.push_back({uint32_t(stream.size()),
                                int32_t(SampleRateOf(uint32_t(piece.bytes[0]) << 24 |
                                                     uint32_t(piece.bytes[1]) << 16 |
                                                     uint32_t(piece.bytes[2]) << 8 |
                                                     piece.bytes[3]))});
        Append(stream, piece.bytes);
    }
    ParsedStream s(stream);
    std::vector<AcceptedFrame> accepted;
    while (s.NextFrame()) accepted.push_back({s.parser->FrameOffset(), s.parser->SampleRate()});
    EXPECT_EQ(accepted, expected);
}

// A frame followed by junk has no header one frame length on. In sync it starts where the
// previous frame ended, so it is kept without looking ahead, whatever its header word; after the
// junk the search finds the next frame and confirms it by its successor.
TEST(FrameParser, FrameBeforeJunkIsKeptWhenInSync) {
    const std::vector<uint8_t> frame = BuildFrame(Mpeg1Layer3());
    const std::vector<uint8_t> junk = Text("junk!junk!junk!");
    {
        SCOPED_TRACE("same header as the previous frame");
        // Three frames in a row lock the stream. The third has no header 417 bytes on because the
        // junk follows, yet it must still be kept.
        ExpectAcceptedPieces({{frame, true}, {frame, true}, {frame, true}, {junk, false},
                              {frame, true}, {frame, true}});
    }
    {
        SCOPED_TRACE("header of its own");
        // The frame before the junk uses bitrate index 10, so its header word differs from its
        // predecessor's. It shows that keeping it does not depend on the word repeating.
        ExpectAcceptedPieces({{frame, true}, {frame, true}, {BuildFrame(Mpeg1Layer3(10)), true},
                              {junk, false}, {frame, true}, {frame, true}});
    }
    {
        SCOPED_TRACE("a lone frame before junk, not in sync: unconfirmed");
        ExpectAcceptedPieces({{frame, false}, {junk, false}, {frame, true}, {frame, true}});
    }
}

// In sync, a header of another sampling frequency is no candidate: a lone one is passed over,
// but one that a header of its own format follows one frame on starts a new stream.
TEST(FrameParser, SampleRateChangeMidStream) {
    FrameFields at48kFields = Mpeg1Layer3();
    // Rate index 1 makes the frames 48 kHz instead of 44.1 kHz, with every other field unchanged.
    at48kFields.rateIndex = 1;
    const std::vector<uint8_t> at44k = BuildFrame(Mpeg1Layer3());
    const std::vector<uint8_t> at44kOwnHeader = BuildFrame(Mpeg1Layer3(10));
    const std::vector<uint8_t> at48k = BuildFrame(at48kFields);
    {
        SCOPED_TRACE("the last 44.1 kHz frame repeats the previous header");
        // The first 48 kHz frame is followed by another 48 kHz header one frame on, so it starts a
        // new stream instead of being passed over.
        ExpectAcceptedPieces({{at44k, true}, {at44k, true}, {at44k, true}, {at48k, true},
                              {at48k, true}, {at48k, true}});
    }
    {
        SCOPED_TRACE("the last 44.1 kHz frame has a header of its own");
        ExpectAcceptedPieces({{at44k, true}, {at44k, true}, {at44kOwnHeader, true},
                              {at48k, true}, {at48k, true}, {at48k, true}});
    }
    {
        SCOPED_TRACE("a lone 48 kHz header");
        // Here the single 48 kHz frame is followed by a 44.1 kHz one. It is dropped, and the
        // search lands again on the 44.1 kHz frames after it.
        ExpectAcceptedPieces({{at44k, true}, {at44k, true}, {at44k, true}, {at48k, false},
                              {at44k, true}, {at44k, true}});
    }
}

TEST(FrameParser, SearchForTheFirstFrameStopsAfter32768Bytes) {
    struct Case {
        uint32_t zeros;
        bool found;
    };
    // The two cases sit on either side of the limit: 32768 zero bytes still lets the first frame
    // be found at offset 32768, and one byte more means no frame at all.
    for (const Case& c : {Case{32768, true}, Case{32769, false}}) {
        SCOPED_TRACE(std::to_string(c.zeros) + " zero bytes before the first frame");
        std::vector<uint8_t> stream(c.zeros, 0);
        Append(stream, Repeat(BuildFrame(Mpeg1Layer3()), 3));
        ParsedStream s(stream);
        ASSERT_EQ(s.NextFrame(), c.found);
        if (c.found) {
            EXPECT_EQ(s.parser->FrameOffset(), c.zeros);
        }
    }
}

TEST(FrameParser, ProtectedFrameHasItsCrcWordReadAndStored) {
    FrameFields fields = Mpeg1Layer3();
    fields.crc = true;
    std::vector<uint8_t> first = BuildFrame(fields), second = BuildFrame(fields);
    // Bytes 4 and 5, straight after the header word, hold each protected frame's CRC word.
    // Distinct values show the word is read again for each frame.
    Put(first, 4, {0xBE, 0xEF});
    Put(second, 4, {0x12, 0x34});
    ParsedStream s(Concat({first, second, BuildFrame(fields)}));

    ASSERT_EQ(s.parser->ReadNextFrame(), 0u);
    // 6 bytes is the 4-byte header word plus the 2-byte CRC word.
    EXPECT_EQ(s.reader->Tell(), 6u) << "header and CRC word consumed";
    EXPECT_EQ(s.parser->Header().protectedFrame, 1);
    // 413 is the frame length without the header word. Taking away 32 bytes of MPEG-1 stereo side
    // information and the 2-byte CRC leaves 379.
    EXPECT_EQ(s.parser->FrameDataLength(), 413 - 32 - 2);
    EXPECT_EQ(s.parser->Crc().crcWord, 0xBEEF);
    // 379 data bytes + 32 side-information bytes, after the 6 already read, reach offset 417, the
    // second frame.
    s.reader->FillBits(uint32_t(s.parser->FrameDataLength() + 32));
    ASSERT_TRUE(s.NextFrame()) << "a CRC word that does not match is no reason to refuse";
    EXPECT_EQ(s.parser->Crc().crcWord, 0x1234);
}

TEST(FrameParser, HeaderArithmetic) {
    struct Case {
        const char* name;
        FrameFields fields;
        int32_t frameLength;  // -1: the header never becomes a frame
        int32_t frameDataLength;
        int32_t sampleRate;
        double msPerFrame;
    };
    // Builds header fields from positional values, so the table below fits one case per line.
    auto f = [](int version, int layer, int bitrateIndex, int rateIndex, int mode, int padding,
                bool crc) {
        FrameFields fields;
        fields.version = version;
        fields.layer = layer;
        fields.bitrateIndex = bitrateIndex;
        fields.rateIndex = rateIndex;
        fields.mode = mode;
        fields.padding = padding;
        fields.crc = crc;
        return fields;
    };
    // FrameLength leaves out the 4-byte header word. For MPEG-1 L3 at 128 kbit/s and 44.1 kHz it
    // is 417 - 4 = 413; the data length then drops the side information: 32 bytes for stereo
    // (381), 17 for mono (396). At 8 kbit/s and 24 kHz stereo, 24 - 4 = 20, minus 17, leaves 3.
    const Case cases[] = {
        {"MPEG-1 L3 128k 44.1 stereo", f(0, 3, 9, 0, 0, 0, false), 413, 381, 44100, 26.122450},
        {"MPEG-1 L3 128k 44.1 stereo padded", f(0, 3, 9, 0, 0, 1, false), 414, 382, 44100,
         26.122450},
        {"MPEG-1 L3 128k 44.1 mono", f(0, 3, 9, 0, 3, 0, false), 413, 396, 44100, 26.122450},
        {"MPEG-1 L3 128k 44.1 stereo CRC", f(0, 3, 9, 0, 0, 0, true), 413, 379, 44100,
         26.122450},
        {"MPEG-1 L1 384k 44.1 padded", f(0, 1, 12, 0, 0, 1, false), 416, 416, 44100, 8.707483},
        {"MPEG-1 L2 192k 48", f(0, 2, 10, 1, 0, 0, false), 572, 572, 48000, 24},
        {"MPEG-2 L1 256k 22.05", f(1, 1, 14, 0, 0, 0, false), 552, 552, 22050, 17.414966},
        {"MPEG-2 L2 160k 16", f(1, 2, 14, 2, 0, 0, false), 1436, 1436, 16000, 72},
        {"MPEG-2 L3 64k 24 stereo", f(1, 3, 8, 1, 1, 0, false), 188, 171, 24000, 24},
        {"MPEG-2 L3 32k 16 mono", f(1, 3, 4, 2, 3, 0, false), 140, 131, 16000, 36},
        {"MPEG-2.5 L3 16k 8 mono", f(2, 3, 2, 2, 3, 0, false), 140, 131, 8000, 72},
        {"MPEG-2.5 L1 256k 11.025", f(2, 1, 14, 0, 0, 0, false), 1108, 1108, 11025, 34.829932},
        {"MPEG-2.5 L2 160k 8 padded: the longest frame", f(2, 2, 14, 2, 0, 1, false), 2877, 2877,
         8000, 144},
        {"MPEG-2 L3 8k 22.05 mono: 26 bytes, side information included", f(1, 3, 1, 0, 3, 0, false),
         22, 13, 22050, 26.122450},
        {"MPEG-2 L3 8k 24 stereo: 24 bytes", f(1, 3, 1, 1, 0, 0, false), 20, 3, 24000, 24},
        {"bitrate index 15", f(0, 3, 15, 0, 0, 0, false), -1, 0, 0, 0},
        {"reserved sampling frequency", f(0, 3, 9, 3, 0, 0, false), -1, 0, 0, 0},
        {"reserved version", f(3, 3, 9, 0, 0, 0, false), -1, 0, 0, 0},
        {"reserved layer", f(0, 0, 9, 0, 0, 0, false), -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t header = HeaderWord(c.fields);
        // Starts at -1 so that a refusal message shows whether FrameLength wrote a length anyway.
        int32_t length = -1;
        const bool ok = FrameParser::FrameLength(header, &length);
        if (c.frameLength < 0) {
            EXPECT_FALSE(ok) << "FrameLength must refuse the header, gave " << length;
            // Headers one typical frame apart: still never a frame.
            const uint32_t bytes = FrameBytes(header) != 0 ? FrameBytes(header) : 417;
            ParsedStream s(Repeat(BuildFrame(c.fields, 0x55, bytes), 8));
            EXPECT_FALSE(s.NextFrame()) << "accepted at offset " << s.parser->FrameOffset();
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(length, c.frameLength);
        // Three copies, so the first frame has successors to confirm it. NextFrame consumes one,
        // which leaves the two offsets checked at the end.
        ParsedStream s(Repeat(BuildFrame(c.fields), 3));
        ASSERT_TRUE(s.NextFrame());
        EXPECT_EQ(s.parser->FrameDataLength(), c.frameDataLength);
        EXPECT_EQ(s.parser->SampleRate(), c.sampleRate);
        EXPECT_NEAR(s.parser->PositionMs(), c.msPerFrame, 1e-4) << "duration of one frame";
        EXPECT_EQ(s.RemainingFrameOffsets().size(), 2u);
    }
}

TEST(FrameParser, ResyncStartsOneByteLaterAndForgetSyncDropsTheReference) {
    FrameFields at48k = Mpeg1Layer3();
    at48k.rateIndex = 1;
    const std::vector<uint8_t> frame44k = BuildFrame(Mpeg1Layer3());
    const std::vector<uint8_t> frame48k = BuildFrame(at48k);
    ParsedStream s(Concat({frame44k, frame48k, frame48k, frame48k}));
    ASSERT_TRUE(s.NextFrame());
    // The parser has locked onto the 44.1 kHz frame at offset 0, so the test expects the 48 kHz
    // header to fail while that reference stands.
    EXPECT_FALSE(s.parser->PassesCandidateTest(HeaderWord(at48k)))
        << "in sync, another sampling frequency is no candidate";

    // The host's call log is emptied so that only the calls made by Resync are counted.
    s.host.Calls().clear();
    EXPECT_TRUE(s.parser->Resync());
    ASSERT_EQ(s.host.Calls().size(), 1u);
    EXPECT_EQ(s.host.Calls()[0].kind, HostCall::kSeek);
    // The seek target is one byte past the frame accepted at offset 0, with whence 0, which the
    // next check confirms as reader position 1.
    EXPECT_EQ(s.host.Calls()[0].a, 1) << Describe(s.host.Calls()[0]);
    EXPECT_EQ(s.host.Calls()[0].b, 0) << "from the start of the file";
    EXPECT_EQ(s.reader->Tell(), 1u);

    EXPECT_TRUE(s.parser->ForgetSync());
    // With the reference dropped, the 48 kHz header is a candidate again. That lets the search
    // from byte 1 lock onto the 48 kHz frames.
    EXPECT_TRUE(s.parser->PassesCandidateTest(HeaderWord(at48k)));
    const uint32_t n = uint32_t(frame48k.size());
    // The 44.1 kHz frame at 0 lies behind the resync point and is not reported again; the walk
    // yields the three 48 kHz frames that follow it.
    const std::vector<uint32_t> expected = {417, 417 + n, 417 + 2 * n};
    EXPECT_EQ(s.RemainingFrameOffsets(), expected);
    EXPECT_EQ(s.parser->SampleRate(), 48000);
}

TEST(FrameParser, LastFrameOfTheFile) {
    const std::vector<uint8_t> first = BuildFrame(Mpeg1Layer3());
    std::vector<uint8_t> tag(128, ' ');
    // A 128-byte block that begins with "TAG" and is padded with spaces, shaped like an ID3v1 tag.
    Put(tag, 0, Text("TAGtitle"));
    struct Case {
        const char* name;
        int lastBitrate;  // 9 repeats the first frame's header word, 10 differs from it
        int cut;          // bytes missing from the last frame's end
        std::vector<uint8_t> tail;
        bool lastKept;
    };
    const Case cases[] = {
        {"complete, then end of data", 10, 0, {}, true},
        {"complete, then an ID3v1 tag", 10, 0, tag, true},
        {"cut short by one byte", 10, 1, {}, false},
        {"repeating the previous header, cut short", 9, 1, {}, false},
        // In sync the last frame needs no successor: complete is enough.
        {"complete, then junk", 10, 0, Text("junk"), true},
        {"complete, then three stray bytes", 10, 0, Text("jnk"), true},
        {"complete, then a TAG that is not the last 128 bytes", 10, 0,
         Concat({tag, Text("x")}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> last = BuildFrame(Mpeg1Layer3(c.lastBitrate));
        // Removing even one byte leaves the last frame incomplete, and the cases expect such a
        // frame never to be reported.
        last.resize(last.size() - c.cut);
        ParsedStream s(Concat({first, last, c.tail}));
        const std::vector<uint32_t> expected =
            c.lastKept ? std::vector<uint32_t>{0, 417} : std::vector<uint32_t>{0};
        EXPECT_EQ(s.RemainingFrameOffsets(), expected);
    }
    // A file's only frame has no predecessor to chain to: it needs a successor or the end.
    const struct {
        const char* name;
        std::vector<uint8_t> tail;
        size_t frames;
    } alone[] = {{"then end of data", {}, 1}, {"then an ID3v1 tag", tag, 1},
                 {"then junk", Text("junk"), 0}};
    for (const auto& c : alone) {
        SCOPED_TRACE(std::string("a single frame, ") + c.name);
        ParsedStream s(Concat({first, c.tail}));
        EXPECT_EQ(s.RemainingFrameOffsets().size(), c.frames);
    }
}

// Free format (bitrate index 0): the header carries no size, FrameLength refuses it, and the
// parser finds the size from the distance to the next header of the stream, confirmed by the one
// after; a stream may change its size, and a lone free-format header is not a frame.
TEST(FrameParser, FreeFormatFramesAreFoundByTheirDistance) {
    // Bitrate index 0 marks free format. Padding and CRC are left to FrameFields' defaults.
    auto free = [](int version, int layer, int rateIndex, int mode) {
        FrameFields fields;
        fields.version = version;
        fields.layer = layer;
        fields.bitrateIndex = 0;
        fields.rateIndex = rateIndex;
        fields.mode = mode;
        return fields;
    };
    struct Case {
        const char* name;
        FrameFields fields;
        std::vector<uint32_t> sizes;  // the frames, in bytes
        int32_t kbps;                 // the bitrate the first size stands for, truncated
    };
    const Case cases[] = {
        {"Layer III, 120 kbit/s at 44.1 kHz", free(0, 3, 0, 0), {391, 391, 391, 391, 391}, 119},
        {"Layer II, 400 bytes at 48 kHz", free(0, 2, 1, 0), {400, 400, 400, 400}, 133},
        {"Layer I, 100 slots at 32 kHz", free(0, 1, 2, 0), {400, 400, 400, 400}, 266},
        {"MPEG-2 Layer III mono", free(1, 3, 0, 3), {150, 150, 150, 150}, 45},
        {"a stream whose frames change size", free(0, 3, 0, 0), {391, 391, 391, 600, 600, 600},
         119},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t length = 0;
        // The test expects FrameLength to refuse a free-format header, so the size can only come
        // from the distance to the next header.
        EXPECT_FALSE(FrameParser::FrameLength(HeaderWord(c.fields), &length));
        std::vector<uint8_t> stream;
        std::vector<uint32_t> offsets;
        for (uint32_t size : c.sizes) {
            offsets.push_back(uint32_t(stream.size()));
            Append(stream, BuildFrame(c.fields, 0x55, size));
        }
        ParsedStream s(stream);
        ASSERT_TRUE(s.NextFrame());
        EXPECT_EQ(s.parser->FrameOffset(), 0u);
        EXPECT_EQ(s.parser->FrameKbps(), c.kbps);
        // NextFrame has already consumed the frame at 0, so it is put back before the comparison
        // with the built offsets.
        std::vector<uint32_t> walked = {0};
        const std::vector<uint32_t> rest = s.RemainingFrameOffsets();
        walked.insert(walked.end(), rest.begin(), rest.end());
        EXPECT_EQ(walked, offsets);
    }
    // A free-format header with no header of its stream one plausible frame further on.
    std::vector<uint8_t> lone = BuildFrame(free(0, 3, 0, 0), 0x55, 391);
    // Filler up to 5000 bytes means no second header follows, so the distance to a next header
    // cannot be measured.
    lone.resize(5000, 0x55);
    ParsedStream s(lone);
    EXPECT_FALSE(s.NextFrame());
}

}  // namespace
