// Files as users have them: real encoders' streams with ID3v2 tags before them (cover art of a
// megabyte, every tag version, a footer, two tags in a row, wrong sizes), tags between
// concatenated files, and APEv2, Lyrics3v2 and ID3v1 tags after them in any order. Every audio
// frame must be found and play as the same stream without its tags, the tags' bytes must never be
// taken for audio, and a tag is skipped by its size, not read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FrameBuilder.h"
#include "StreamDecode.h"
#include "bitstream/FrameParser.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes Str(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Syncsafe(uint32_t n) {
    return {uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F),
            uint8_t(n & 0x7F)};
}

Bytes Be32(uint32_t n) { return {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}; }
Bytes Le32(uint32_t n) { return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}; }

// Bytes that look like audio: MPEG-1 Layer III frame headers at 128 kbit/s, 418 bytes apart, as
// cover art and binary tag items can hold by chance.
Bytes SyncLike(size_t n) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 31 + (i >> 9));
    for (size_t i = 0; i + 4 <= n; i += 418) {
        bytes[i] = 0xFF;
        bytes[i + 1] = 0xFB;
        bytes[i + 2] = 0x90;
        bytes[i + 3] = 0x64;
    }
    return bytes;
}

// An ID3v2 frame of version 2, 3 or 4.
Bytes Frame(int version, const std::string& id, const Bytes& data) {
    const uint32_t n = uint32_t(data.size());
    if (version == 2) return Cat({Str(id), {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}, data});
    return Cat({Str(id), version == 4 ? Syncsafe(n) : Be32(n), {0, 0}, data});
}

Bytes TextFrame(int version, const std::string& id, const std::string& text) {
    return Frame(version, id, Cat({{0}, Str(text)}));
}

// An ID3v2 tag: header, frames, padding; with footer, the 2.4 footer. declaredDelta changes the
// size the header declares (wrong sizes exist in the wild).
Bytes Id3v2(int version, const Bytes& frames, size_t padding, bool footer = false,
            int32_t declaredDelta = 0) {
    Bytes body = frames;
    body.resize(body.size() + padding, 0);
    const uint32_t declared = uint32_t(int64_t(body.size()) + declaredDelta);
    const uint8_t flags = footer ? 0x10 : 0;
    Bytes tag = Cat({Str("ID3"), {uint8_t(version), 0, flags}, Syncsafe(declared), body});
    if (footer) tag = Cat({tag, Str("3DI"), {uint8_t(version), 0, flags}, Syncsafe(declared)});
    return tag;
}

// A tag with a cover picture of coverBytes that looks like audio, after the text frames.
Bytes TagWithCover(int version, size_t coverBytes, bool footer = false) {
    const std::string title = version == 2 ? "TT2" : "TIT2";
    const std::string picture = version == 2 ? "PIC" : "APIC";
    return Id3v2(version,
                 Cat({TextFrame(version, title, "A title"),
                      Frame(version, picture, SyncLike(coverBytes))}),
                 version == 4 && footer ? 0 : 1024, footer);
}

Bytes Id3v1() {
    Bytes tag = Str("TAG");
    Bytes fields = SyncLike(125);
    tag.insert(tag.end(), fields.begin(), fields.end());
    return tag;
}

// An APEv2 tag with one binary item that looks like audio; with or without its header.
Bytes Apev2(bool header) {
    const Bytes value = SyncLike(3000);
    const Bytes item = Cat({Le32(uint32_t(value.size())), Le32(2), Str("Cover Art (Front)"), {0},
                            value});
    const uint32_t size = uint32_t(item.size()) + 32;
    const auto block = [&](uint32_t flags) {
        return Cat({Str("APETAGEX"), Le32(2000), Le32(size), Le32(1), Le32(flags),
                    Bytes(8, 0)});
    };
    const uint32_t hasHeader = header ? 0x80000000u : 0;
    return Cat({header ? block(hasHeader | 0x20000000u) : Bytes(), item, block(hasHeader)});
}

Bytes Lyrics3v2() {
    const Bytes fields = Cat({Str("LYRICSBEGIN"), Str("IND00002"), Str("11"), Str("LYR00024"),
                              Str("[00:01]\xFF\xFB\x90\x64 la la la")});
    char size[7];
    std::snprintf(size, sizeof size, "%06zu", fields.size());
    return Cat({fields, Str(size), Str("LYRICS200")});
}

// The stream the cases are made of: the benchmark corpus's 60 s at 128 kbit/s from lame (with
// its Info header), or twolame's Layer II (no header: its length is estimated from the data's
// size).
Bytes CorpusStream(const char* name) {
    return ReadFileBytes(fs::path(SONIVANE_SOURCE_DIR) / "build" / "bench" / name);
}

int32_t LengthAtFirstFrame(const Bytes& file) {
    ParsedStream s(file);
    if (!s.NextFrame()) return -1;
    s.parser->ReadVbrHeader();
    return s.parser->Length();
}

struct TaggedCase {
    const char* name;
    Bytes before;
    Bytes after;
};

class TaggedFile : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        stream_ = CorpusStream(GetParam());
        if (stream_.empty()) GTEST_SKIP() << "no benchmark corpus (the bench_corpus test makes it)";
        bare_ = DecodeStream(stream_, -1, &bareFrames_);
        ASSERT_GT(bare_.size(), 0u);
        bareLength_ = LengthAtFirstFrame(stream_);
    }
    Bytes stream_;
    std::vector<int16_t> bare_;
    uint32_t bareFrames_ = 0;
    int32_t bareLength_ = 0;
};

TEST_P(TaggedFile, PlaysAsTheStreamWithoutItsTags) {
    const Bytes textOnly = Id3v2(3, TextFrame(3, "TIT2", "Short"), 64);
    const TaggedCase cases[] = {
        {"ID3v2.3 with a 1 MB cover", TagWithCover(3, 1 << 20), {}},
        {"ID3v2.4 with a 1 MB cover and a footer", TagWithCover(4, 1 << 20, true), {}},
        {"ID3v2.2 with a cover", TagWithCover(2, 200000), {}},
        {"two tags in a row", Cat({TagWithCover(4, 300000), TagWithCover(3, 300000)}), {}},
        {"a declared size 40 bytes short", Id3v2(3, TextFrame(3, "TIT2", "Short"), 64, false,
                                                 -40), {}},
        {"a declared size past the end of the file", Id3v2(3, TextFrame(3, "TIT2", "x"), 16,
                                                           false, 200 << 20), {}},
        {"ID3v1", {}, Id3v1()},
        {"APEv2 with its header, then ID3v1", {}, Cat({Apev2(true), Id3v1()})},
        {"APEv2 without a header", {}, Apev2(false)},
        {"Lyrics3v2, APEv2 and ID3v1", {}, Cat({Lyrics3v2(), Apev2(true), Id3v1()})},
        {"ID3v1, then APEv2", {}, Cat({Id3v1(), Apev2(false)})},
        {"ID3v2 before, ID3v2.4 with a footer and ID3v1 after", TagWithCover(3, 100000),
         Cat({TagWithCover(4, 5000, true), Id3v1()})},
        {"everything", Cat({TagWithCover(4, 1 << 20, true), textOnly}),
         Cat({Lyrics3v2(), Apev2(true), Id3v1()})},
    };
    for (const TaggedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = Cat({c.before, stream_, c.after});
        uint32_t frames = 0;
        const std::vector<int16_t> pcm = DecodeStream(file, -1, &frames);
        EXPECT_EQ(frames, bareFrames_);
        EXPECT_TRUE(pcm == bare_) << "the PCM differs from the stream's without its tags ("
                                  << pcm.size() << " samples, " << bare_.size() << " expected)";
        EXPECT_EQ(LengthAtFirstFrame(file), bareLength_);
    }
}

TEST_P(TaggedFile, TagBetweenConcatenatedFilesIsSkipped) {
    const Bytes twice = Cat({stream_, stream_});
    uint32_t expectedFrames = 0;
    const std::vector<int16_t> expected = DecodeStream(twice, -1, &expectedFrames);
    uint32_t frames = 0;
    const std::vector<int16_t> pcm =
        DecodeStream(Cat({TagWithCover(3, 400000), stream_, TagWithCover(4, 400000), stream_,
                          Id3v1()}),
                     -1, &frames);
    EXPECT_EQ(frames, expectedFrames);
    EXPECT_TRUE(pcm == expected) << "the PCM differs from the two streams' without tags";
}

TEST_P(TaggedFile, BigTagIsSkippedNotRead) {
    ParsedStream s(Cat({TagWithCover(3, 2 << 20), stream_}));
    ASSERT_TRUE(s.NextFrame());
    EXPECT_EQ(s.parser->DataStart(), uint32_t(TagWithCover(3, 2 << 20).size()));
    uint64_t read = 0;
    for (const HostCall& call : s.host.Calls())
        if (call.kind == HostCall::kRead) read += uint64_t(call.b);
    EXPECT_LT(read, 64u * 1024) << "bytes read from the host to find the first frame";
}

INSTANTIATE_TEST_SUITE_P(Corpus, TaggedFile,
                         ::testing::Values("l3-128k-cbr.mp3", "l2-192k.mp2"));

}  // namespace
