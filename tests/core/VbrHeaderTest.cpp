// The VBR information header of the first frame (Xing, Info, VBRI) and the length and average
// bitrate the frame parser estimates from it or from the running average.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrameBuilder.h"
#include "bitstream/FrameParser.h"

namespace {

// A stream whose first frame carries a VBR header in its body, the magic at `magicAt`.
std::vector<uint8_t> StreamWithVbrHeader(const FrameFields& fields, size_t magicAt,
                                         const std::string& magic, uint32_t flags,
                                         uint32_t frames, uint32_t bytes, int count = 8) {
    std::vector<uint8_t> stream = Repeat(BuildFrame(fields), count);
    std::vector<uint8_t> body = Text(magic);
    Append(body, BigEndian(flags));
    if (flags & VbrHeader::kFrames) Append(body, BigEndian(frames));
    if (flags & VbrHeader::kBytes) Append(body, BigEndian(bytes));
    if (flags & VbrHeader::kToc)
        for (int i = 0; i < 100; ++i) body.push_back(uint8_t(i * 2 + 1));
    if (flags & VbrHeader::kScale) Append(body, BigEndian(78));
    Put(stream, magicAt, body);
    return stream;
}

TEST(VbrHeader, FoundBehindTheFirstFrameHeaderAndGivesLengthAndAverage) {
    struct Case {
        const char* name;
        FrameFields fields;
        size_t magicAt;
        int32_t sampleRate;
        int32_t length;   // 1000 frames
        int32_t average;  // kbit/s for 300123 bytes in 1000 frames
    };
    auto f = [](int version, int rateIndex, int mode, bool crc) {
        FrameFields fields;
        fields.version = version;
        fields.rateIndex = rateIndex;
        fields.mode = mode;
        fields.crc = crc;
        fields.bitrateIndex = 9;
        return fields;
    };
    const Case cases[] = {
        {"MPEG-1 stereo", f(0, 0, 1, false), 36, 44100, 26122, 91},
        {"MPEG-1 mono", f(0, 0, 3, false), 21, 44100, 26122, 91},
        {"MPEG-2 mono", f(1, 0, 3, false), 13, 22050, 26122, 91},
        {"MPEG-2.5 stereo, 8 kHz", f(2, 2, 0, false), 21, 8000, 72000, 33},
        {"MPEG-1 stereo, CRC word, magic after it", f(0, 0, 0, true), 38, 44100, 26122, 91},
        // lame -p writes the magic at the offset of an unprotected frame, the CRC word taking
        // the first two bytes of the (empty) side information.
        {"MPEG-1 stereo, CRC word, magic where lame -p writes it", f(0, 0, 0, true), 36, 44100,
         26122, 91},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedStream s(StreamWithVbrHeader(c.fields, c.magicAt, "Xing", 15, 1000, 300123));
        ASSERT_TRUE(s.parser->ReadVbrHeader()) << "magic written at byte " << c.magicAt;
        const VbrHeader& vbr = s.parser->Vbr();
        EXPECT_EQ(vbr.sampleRate, c.sampleRate);
        EXPECT_EQ(vbr.frames, 1000);
        EXPECT_EQ(vbr.bytes, 300123);
        EXPECT_EQ(vbr.scale, 78);
        EXPECT_EQ(vbr.toc[0], 1);
        EXPECT_EQ(vbr.toc[99], 199);
        ASSERT_TRUE(s.NextFrame());
        EXPECT_EQ(s.parser->Length(), c.length);
        EXPECT_EQ(s.parser->AverageBitrate(), c.average);
    }
}

// The header is looked for in the first frame, wherever it starts: after an ID3v2 tag too, and
// under the "Info" magic (constant-bitrate streams) as under "Xing". A VBRI header sits 32 bytes
// after the frame header and gives the counts and a seek table.
TEST(VbrHeader, FoundInTheFirstFrameAfterTheTagsUnderEveryMagic) {
    const FrameFields fields = Mpeg1Layer3();
    std::vector<uint8_t> id3v2 = Text("ID3");
    Append(id3v2, {4, 0, 0, 0, 0, 0, 20});  // version, flags, size 20 (syncsafe)
    id3v2.resize(30, 0);
    std::vector<uint8_t> vbri = Repeat(BuildFrame(fields), 8);
    std::vector<uint8_t> vbriBody = Text("VBRI");
    Append(vbriBody, {0, 1, 0x02, 0x40, 0, 75});  // version 1, delay 576, quality 75
    Append(vbriBody, BigEndian(300123));
    Append(vbriBody, BigEndian(1000));
    Append(vbriBody, {0, 4, 0, 1, 0, 4, 0, 250});  // 4 entries, scale 1, 4 bytes, 250 frames
    for (int i = 0; i < 4; ++i) Append(vbriBody, BigEndian(75030));  // 300120 bytes in all
    Put(vbri, 36, vbriBody);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint8_t toc50;    // the table of contents at 50 %
        int32_t average;  // kbit/s: from the counts, or (Info) the frames' own bitrate
    };
    const Case cases[] = {
        {"after an ID3v2 tag", Concat({id3v2, StreamWithVbrHeader(fields, 36, "Xing", 15, 1000,
                                                                   300123)}), 101, 91},
        {"Info magic", StreamWithVbrHeader(fields, 36, "Info", 15, 1000, 300123), 101, 128},
        // 500 frames are two entries of 75030 bytes: 150060 / 300123 of the stream.
        {"VBRI", vbri, 127, 91},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedStream s(c.file);
        ASSERT_TRUE(s.NextFrame());
        ASSERT_TRUE(s.parser->ReadVbrHeader());
        const VbrHeader& vbr = s.parser->Vbr();
        EXPECT_EQ(vbr.frames, 1000);
        EXPECT_EQ(vbr.bytes, 300123);
        EXPECT_EQ(vbr.toc[50], c.toc50);
        EXPECT_EQ(s.parser->Length(), 26122);
        EXPECT_EQ(s.parser->AverageBitrate(), c.average);
    }
}

TEST(VbrHeader, NotFound) {
    const FrameFields fields = Mpeg1Layer3();
    std::vector<uint8_t> vbriWithoutFrames = Repeat(BuildFrame(fields), 8);
    std::vector<uint8_t> vbriBody = Text("VBRI");
    Append(vbriBody, {0, 1, 0, 0, 0, 75, 0, 0, 0x10, 0, 0, 0, 0, 0});  // bytes 4096, frames 0
    Put(vbriWithoutFrames, 36, vbriBody);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    const Case cases[] = {
        {"another magic", StreamWithVbrHeader(fields, 36, "Xinf", 15, 1000, 300123)},
        {"VBRI without a frame count", vbriWithoutFrames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedStream s(c.file);
        EXPECT_FALSE(s.parser->ReadVbrHeader());
        EXPECT_FALSE(s.parser->Vbr().valid);
    }
}

TEST(VbrHeader, FoundInAFileShorterThanTheProbe) {
    // A single frame of 417 bytes: the header is read all the same.
    ParsedStream s(StreamWithVbrHeader(Mpeg1Layer3(), 36, "Xing", 15, 1000, 300123, 1));
    ASSERT_TRUE(s.parser->ReadVbrHeader());
    EXPECT_EQ(s.parser->Vbr().frames, 1000);
    EXPECT_FALSE(s.parser->Vbr().encoderTag) << "the zeros past the end fail the CRC";
}

TEST(VbrHeader, MissingCountsFallBackToTheRunningAverage) {
    struct Case {
        const char* name;
        uint32_t flags;
        uint32_t frames;
        bool lengthFromHeader;  // 1000 frames: 26122 ms
    };
    const Case cases[] = {
        {"bytes only", VbrHeader::kBytes, 0, false},
        {"frame count 0", VbrHeader::kFrames | VbrHeader::kBytes, 0, false},
        {"frames only", VbrHeader::kFrames, 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedStream s(StreamWithVbrHeader(Mpeg1Layer3(), 36, "Xing", c.flags, c.frames, 300123,
                                           40));
        ASSERT_TRUE(s.parser->ReadVbrHeader());
        ASSERT_TRUE(s.NextFrame());
        EXPECT_EQ(s.parser->AverageBitrate(), 128) << "the running average of the frames read";
        if (c.lengthFromHeader) {
            EXPECT_EQ(s.parser->Length(), 26122);
        } else {
            EXPECT_NEAR(s.parser->Length(), 40 * kMs1152At44k, kMs1152At44k)
                << "estimate within one frame of the 40 frames' duration";
        }
    }
}

TEST(StreamPosition, CbrLengthIsWithinOneFrameOfTheTruth) {
    // 128 kbit/s at 44.1 kHz: 417.96 bytes a frame on average, padded as an encoder pads.
    std::vector<uint8_t> stream;
    const int frames = 100;
    for (int i = 0; i < frames; ++i) {
        FrameFields fields = Mpeg1Layer3();
        fields.padding = int((i + 1) * 18432000LL / 44100 - i * 18432000LL / 44100 - 417);
        Append(stream, BuildFrame(fields));
    }
    ParsedStream s(stream);
    ASSERT_TRUE(s.NextFrame());
    EXPECT_NEAR(s.parser->Length(), frames * kMs1152At44k, kMs1152At44k);
    EXPECT_EQ(s.RemainingFrameOffsets().size(), size_t(frames - 1));
    EXPECT_EQ(s.parser->Length(), int32_t(s.parser->PositionMs()))
        << "at the end the length is the time played";
}

TEST(StreamPosition, ReaderWithoutSizeGivesNoLength) {
    ParsedStream s(Repeat(BuildFrame(Mpeg1Layer3()), 10), /*seekable=*/false);
    ASSERT_EQ(s.reader->Size(), 0u);
    ASSERT_TRUE(s.NextFrame());
    EXPECT_EQ(s.parser->Length(), 0);
}

}  // namespace
