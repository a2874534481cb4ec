// The ID3v2 text reader: the fields of 2.2, 2.3 and 2.4 tags in every text encoding, the size and
// flag variants writers produce, large tags read without their pictures, and damaged tags read
// without harm. The tags are built here, byte by byte, and read from memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Id3v2Bytes.h"
#include "tag/GenreList.h"
#include "tag/Id3v2Reader.h"

namespace {

using namespace id3v2_bytes;

// A comment frame's body: encoding, language, the description and the text as given (with
// whatever terminator the case wants).
Bytes Comment(uint8_t encoding, const Bytes& description, const Bytes& text) {
    // The description is passed with its own terminator, so a case can give an empty one as {0}, a
    // described one such as "x\0", or one with no terminator at all.
    return Cat({{encoding}, B("eng"), description, text});
}

// Holds the outcome of one ReadId3v2Text call together with the counters the memory file kept
// during it. The budget tests compare these counters against their limits: the total bytes
// requested, the largest single request and the number of requests.
struct Reading {
    bool ok = false;
    Id3v2Text text;
    uint64_t bytesAsked = 0;
    uint32_t largestRead = 0;
    uint32_t reads = 0;
};

// Copies the bytes into a fresh MemoryFile, so every call starts with zeroed counters. The offset
// is where the tag header is looked for, which lets a tag be read from the middle of a file.
Reading Read(const Bytes& bytes, uint32_t offset = 0) {
    MemoryFile file;
    file.bytes = bytes;
    Reading reading;
    // Marked, so that a field the reader fails to clear or to terminate shows.
    std::memset(static_cast<void*>(&reading.text), 0x7F, sizeof reading.text);
    // The text record is examined even when this returns false. The tests expect it to be cleared
    // and not present in that case, so the 0x7F marking must never survive a failed read.
    reading.ok = ReadId3v2Text(ReadMemory, &file, offset, &reading.text);
    reading.bytesAsked = file.bytesAsked;
    reading.largestRead = file.largestRead;
    reading.reads = file.reads;
    return reading;
}

// The expected fields. A default-constructed Fields means every text empty and genreIndex -1,
// which is what a tag that yields nothing must produce.
struct Fields {
    std::string title, artist, album, year, comment, genre;
    int32_t genreIndex = -1;
};

// The termination checks run first, and ASSERT leaves the function on failure. Building a
// std::string from a field still full of 0x7F would otherwise read past its end. The big text
// fields are scanned over 256 bytes, and the year and genre over their own sizes.
void ExpectFields(const Id3v2Text& text, const Fields& want) {
    for (const char* field : {text.title, text.artist, text.album, text.comment})
        ASSERT_NE(std::memchr(field, 0, 256), nullptr) << "a field is not terminated";
    ASSERT_NE(std::memchr(text.year, 0, sizeof text.year), nullptr) << "year not terminated";
    ASSERT_NE(std::memchr(text.genre, 0, sizeof text.genre), nullptr) << "genre not terminated";
    EXPECT_EQ(std::string(text.title), want.title);
    EXPECT_EQ(std::string(text.artist), want.artist);
    EXPECT_EQ(std::string(text.album), want.album);
    EXPECT_EQ(std::string(text.year), want.year);
    EXPECT_EQ(std::string(text.comment), want.comment);
    EXPECT_EQ(std::string(text.genre), want.genre);
    EXPECT_EQ(text.genreIndex, want.genreIndex);
}

struct TagCase {
    const char* what;
    Bytes file;
    Fields want;
};

// Every case must read successfully and report a present tag, even those whose expected fields are
// all empty. Damage inside a tag therefore still counts as a tag, unlike a bad header.
void ExpectCases(const std::vector<TagCase>& cases) {
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Reading reading = Read(c.file);
        EXPECT_TRUE(reading.ok);
        EXPECT_TRUE(reading.text.present);
        ExpectFields(reading.text, c.want);
    }
}

// ---- Versions and frames --------------------------------------------------------------------

TEST(Id3v2Reader, ReadsTheTextFramesOfEachVersion) {
    // One expectation serves three versions. The genre must come out as Rock with index 17 whether
    // written as "(17)" or by name, and the year must come out as 1998 whether it comes from TYER
    // or from TDRC's date.
    const Fields all = {"Song", "Band", "Disc", "1998", "Nice", "Rock", 17};
    // Build takes the version, the frames, then the header flags and the padding length. A frame
    // may add its own flags, a flag asking for a plain rather than syncsafe 2.4 size, and an
    // explicit declared size.
    ExpectCases({
        {"2.2: three-character IDs and 24-bit sizes",
         Build(2, {{"TT2", Latin1("Song")}, {"TP1", Latin1("Band")}, {"TAL", Latin1("Disc")},
                   {"TYE", Latin1("1998")}, {"COM", Comment(0, {0}, B("Nice"))},
                   {"TCO", Latin1("(17)")}}),
         all},
        {"2.3",
         Build(3, {{"TIT2", Latin1("Song")}, {"TPE1", Latin1("Band")}, {"TALB", Latin1("Disc")},
                   {"TYER", Latin1("1998")}, {"COMM", Comment(0, {0}, B("Nice"))},
                   {"TCON", Latin1("(17)")}},
               0, 64),
         all},
        {"2.4: TDRC's date gives its year",
         Build(4, {{"TIT2", Latin1("Song")}, {"TPE1", Latin1("Band")}, {"TALB", Latin1("Disc")},
                   {"TDRC", Latin1("1998-05-06T12:00")}, {"COMM", Comment(0, {0}, B("Nice"))},
                   {"TCON", Latin1("Rock")}},
               0, 64),
         all},
        {"2.4 with TYER", Build(4, {{"TYER", Latin1("1998")}}), {"", "", "", "1998", "", "", -1}},
        {"2.3 with TDRC", Build(3, {{"TDRC", Latin1("2001-02")}}),
         {"", "", "", "2001", "", "", -1}},
        {"a short date is kept whole", Build(4, {{"TDRC", Latin1("98")}}),
         {"", "", "", "98", "", "", -1}},
        {"other frames among them are skipped",
         Build(3, {{"TXXX", Text(0, B("desc\0value", 10))}, {"TIT2", Latin1("Song")},
                   {"PRIV", B("owner\0\xFF\xFB\x90\x00TPE1", 14)}, {"TPE1", Latin1("Band")}}),
         {"Song", "Band", "", "", "", "", -1}},
        {"the first frame of a kind wins",
         Build(3, {{"TIT2", Latin1("First")}, {"TIT2", Latin1("Second")}}),
         {"First", "", "", "", "", "", -1}},
        {"an empty frame leaves the field to a later one",
         Build(3, {{"TIT2", Latin1("")}, {"TIT2", Latin1("Second")}}),
         {"Second", "", "", "", "", "", -1}},
        {"a header and nothing else", Build(3, {}), {}},
    });
}

TEST(Id3v2Reader, ClearsTheRecordAndReadsATagAfterOtherBytes) {
    // A tag between concatenated files, with a 2.4 footer after it. Its last frame has a plain
    // size, which is taken only because it ends where the frames end, before the footer.
    const Bytes audio(1000, 0xAB);
    // A Latin-1 frame of 255 characters has size 256, written 0x00000100. Its syncsafe reading of
    // 128 ends inside the text, while the plain reading ends exactly where the frames end. A
    // 255-byte title also fills the 256-byte field with only the terminator left.
    const std::string title(255, 't');
    // Header flag 0x10 asks Build for a 2.4 footer. The check that follows confirms its reversed
    // magic opens the last 10 bytes.
    const Bytes tag = Build(4, {{"TPE1", Latin1("Second file")}, {"TIT2", Latin1(title), 0, true}},
                            0x10);
    ASSERT_EQ(std::string(tag.end() - 10, tag.end() - 7), "3DI");
    // The tag starts 1000 bytes into the file, so it is found only when that offset is passed.
    // Reading from 0 sees filler bytes and must fail.
    const Bytes file = Cat({audio, tag, audio});
    const Reading reading = Read(file, uint32_t(audio.size()));
    ASSERT_TRUE(reading.ok);
    ExpectFields(reading.text, {title, "Second file", "", "", "", "", -1});
    EXPECT_FALSE(Read(file, 0).ok) << "no tag at the start";
    EXPECT_FALSE(Read(file, 0).text.present);
    // If the reader skipped clearing on failure, this byte would still be the 0x7F marker.
    EXPECT_EQ(Read(file, 0).text.title[0], '\0') << "cleared even without a tag";
}

// Each case changes one byte of a valid 2.3 header or gives fewer than its 10 bytes. The version,
// revision and the syncsafe rule of the size bytes are all checked before any frame is read.
TEST(Id3v2Reader, NoHeaderIsNoTag) {
    const Bytes good = Build(3, {{"TIT2", Latin1("Song")}});
    // Copies the good tag and overwrites one header byte: 0 is the magic, 3 the version, 4 the
    // revision and 9 the last size byte.
    auto with = [&](size_t at, uint8_t value) {
        Bytes bytes = good;
        bytes[at] = value;
        return bytes;
    };
    const std::pair<const char*, Bytes> cases[] = {
        {"empty file", {}},
        {"shorter than a header", Bytes(good.begin(), good.begin() + 9)},
        {"no magic", with(0, 'X')},
        {"version 5", with(3, 5)},
        {"version 1", with(3, 1)},
        {"revision 0xFF", with(4, 0xFF)},
        {"size byte with its top bit", with(9, 0x80)},
        {"an ID3v1 tag", Cat({B("TAG"), Bytes(125, ' ')})},
    };
    for (const auto& c : cases) {
        const Reading reading = Read(c.second);
        EXPECT_FALSE(reading.ok) << c.first;
        EXPECT_FALSE(reading.text.present) << c.first;
        EXPECT_EQ(reading.text.title[0], '\0') << c.first;
    }
    // 0xFFFFFFF8 plus the 10 header bytes passes 2^32, so the offset is rejected even though
    // adding the header length to it in 32 bits would wrap.
    EXPECT_FALSE(Read(good, 0xFFFFFFF8u).ok) << "an offset past the file";
}

// ---- Text encodings -------------------------------------------------------------------------

struct EncodingCase {
    const char* what;
    Bytes body;
    std::string title;
};

TEST(Id3v2Reader, DecodesEveryTextEncodingToUtf8) {
    // U+1F3B5 lies outside the BMP and is stored as the surrogate pair 0xD83C 0xDFB5. These are
    // the same units the malformed cases below use singly.
    const std::u16string note = u"\U0001F3B5";  // a surrogate pair
    const EncodingCase cases[] = {
        {"ISO-8859-1", Latin1("Caf\xE9 \xFF"), u8"Café ÿ"},
        {"ISO-8859-1 terminated, then more", Text(0, B("Song\0junk", 9)), "Song"},
        {"UTF-16, little-endian mark", Text(1, Utf16(u"Ünïcode", Order::kLittleWithMark)),
         u8"Ünïcode"},
        {"UTF-16, big-endian mark", Text(1, Utf16(u"Ünïcode", Order::kBigWithMark)),
         u8"Ünïcode"},
        {"UTF-16 without a mark is big-endian",
         Text(1, Utf16(u"Ωmega", Order::kBigWithoutMark)), u8"Ωmega"},
        {"UTF-16, terminated, then a second string",
         Text(1, Cat({Utf16(u"One", Order::kLittleWithMark), {0, 0},
                      Utf16(u"Two", Order::kLittleWithMark)})),
         "One"},
        {"UTF-16 with an odd byte at the end",
         Text(1, Cat({Utf16(u"Ab", Order::kBigWithMark), {'c'}})), "Ab"},
        {"UTF-16, mark only", Text(1, {0xFF, 0xFE}), ""},
        {"UTF-16 surrogate pair, little-endian",
         Text(1, Utf16(u"a" + note + u"b", Order::kLittleWithMark)), u8"a\U0001F3B5b"},
        {"UTF-16 surrogate pair, big-endian",
         Text(1, Utf16(u"a" + note + u"b", Order::kBigWithMark)), u8"a\U0001F3B5b"},
        {"UTF-16, high surrogate then a letter",
         Text(1, Utf16(std::u16string{0xD83C, u'A'}, Order::kLittleWithMark)), "?A"},
        {"UTF-16, low surrogate alone",
         Text(1, Utf16(std::u16string{u'A', 0xDFB5, u'B'}, Order::kBigWithMark)), "A?B"},
        {"UTF-16, high surrogate at the end",
         Text(1, Utf16(std::u16string{u'A', 0xD83C}, Order::kBigWithMark)), "A?"},
        {"UTF-16, two high surrogates then a low one",
         Text(1, Utf16(std::u16string{0xD83C, 0xD83C, 0xDFB5}, Order::kBigWithMark)),
         u8"?\U0001F3B5"},
        {"UTF-16BE", Text(2, Utf16(u"Ωmega" + note, Order::kBigWithoutMark)),
         u8"Ωmega\U0001F3B5"},
        {"UTF-8", Text(3, B(u8"Ωmega \U0001F3B5")), u8"Ωmega \U0001F3B5"},
        {"UTF-8 with a byte-order mark", Text(3, B("\xEF\xBB\xBFSong")), "Song"},
        {"UTF-8, several strings", Text(3, B("First\0Second\0", 13)), "First"},
        {"UTF-8, lead byte then ASCII", Text(3, B("a\xC3(b")), "a?(b"},
        {"UTF-8, cut sequence at the end", Text(3, B("a\xE2\x82")), "a?"},
        {"UTF-8, stray continuation bytes", Text(3, B("\x80\xBF" "a")), "??a"},
        {"UTF-8, overlong slash", Text(3, B("\xC0\xAF")), "??"},
        {"UTF-8, overlong three-byte form", Text(3, B("\xE0\x80\xAF")), "???"},
        {"UTF-8, encoded surrogate", Text(3, B("\xED\xA0\x80")), "???"},
        {"UTF-8, past U+10FFFF", Text(3, B("\xF4\x90\x80\x80")), "????"},
        {"UTF-8, 0xFF", Text(3, B("a\xFF" "b")), "a?b"},
        {"unknown encoding 4", Text(4, B("Song")), ""},
    };
    // Each body is read in both 2.3 and 2.4 with an artist frame after it. A decoder that
    // miscounted the frame's bytes would disturb "After" as well as the title.
    for (const EncodingCase& c : cases) {
        for (int version : {3, 4}) {
            SCOPED_TRACE(std::string(c.what) + ", version 2." + std::to_string(version));
            const Reading reading =
                Read(Build(version, {{"TIT2", c.body}, {"TPE1", Latin1("After")}}));
            ASSERT_TRUE(reading.ok);
            EXPECT_EQ(std::string(reading.text.title), c.title);
            EXPECT_EQ(std::string(reading.text.artist), "After");
        }
    }
}

// The title field holds 255 bytes plus a terminator, and a UTF-8 character that does not fit whole
// is dropped. 200 two-byte é keep 127 characters, giving 254 bytes, and 70 four-byte notes keep
// 63, giving 252 bytes.
TEST(Id3v2Reader, LongTextsAreCutAtACharacterBoundary) {
    std::string twoByte, fourByte;
    for (int i = 0; i < 200; ++i) twoByte += u8"é";
    for (int i = 0; i < 70; ++i) fourByte += u8"\U0001F3B5";
    const struct {
        const char* what;
        Bytes body;
        size_t bytes;  // of the title that fit in its 256 bytes
    } cases[] = {
        {"ASCII", Latin1(std::string(300, 'a')), 255},
        {"two-byte characters", Text(3, B(twoByte)), 254},
        {"four-byte characters", Text(3, B(fourByte)), 252},
        {"ISO-8859-1 that grows in UTF-8", Latin1(std::string(200, '\xE9')), 254},
        {"longer than the part of a frame read", Latin1(std::string(100000, 'b')), 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Reading reading = Read(
            Build(3, {{"TIT2", c.body}, {"TYER", Latin1("12345678901234567890")},
                      {"TPE1", Latin1("After")}}));
        // The converted title stops at its terminator, so its size is the number of bytes that
        // fit.
        const std::string title = reading.text.title;
        ASSERT_EQ(title.size(), c.bytes);
        // The body minus its encoding byte. It is compared byte for byte only for UTF-8 bodies,
        // because Latin-1 bytes differ from their UTF-8 form.
        const std::string whole(c.body.begin() + 1, c.body.end());
        if (c.body[0] == 3) {
            EXPECT_EQ(title, whole.substr(0, c.bytes));
        }
        // A 20-digit year is cut to 15 characters, the most its 16-byte field holds with a
        // terminator.
        EXPECT_EQ(std::string(reading.text.year), "123456789012345") << "the year's 16 bytes";
        EXPECT_EQ(std::string(reading.text.artist), "After");
        // Even the 100000-byte title costs under 8 KB of requests. The reader therefore reads only
        // a prefix of a long frame, then jumps to the artist frame by the frame's size.
        EXPECT_LT(reading.bytesAsked, 8u * 1024) << "only the start of a long frame is read";
    }
}

// ---- 2.4 frame sizes ------------------------------------------------------------------------

TEST(Id3v2Reader, TwoFourFrameSizesSyncsafeOrPlain) {
    const std::string title200(200, 't');  // plain size 0xC9: not a syncsafe byte
    const std::string title255(255, 't');  // plain size 0x100, whose syncsafe reading is 128
    const std::string title127(127, 't');  // syncsafe size 128, written 0x00000100
    // The true in a frame entry makes Build write that frame's size as a plain 32-bit number
    // instead of syncsafe. In every case the artist is still found, so the chosen size must land
    // exactly on the next frame.
    ExpectCases({
        {"syncsafe sizes over 127",
         Build(4, {{"TIT2", Latin1(title255)}, {"TPE1", Latin1("Band")}}),
         {title255, "Band", "", "", "", "", -1}},
        {"plain size with a byte that is not syncsafe",
         Build(4, {{"TIT2", Latin1(title200), 0, true}, {"TPE1", Latin1("Band")}}),
         {title200, "Band", "", "", "", "", -1}},
        {"plain size whose syncsafe reading lands inside the text",
         Build(4, {{"TIT2", Latin1(title255), 0, true}, {"TPE1", Latin1("Band")}}),
         {title255, "Band", "", "", "", "", -1}},
        {"plain size of the last frame, before padding",
         Build(4, {{"TPE1", Latin1("Band")}, {"TIT2", Latin1(title255), 0, true}}, 0, 32),
         {title255, "Band", "", "", "", "", -1}},
        {"plain size of the last frame, at the tag's end",
         Build(4, {{"TPE1", Latin1("Band")}, {"TIT2", Latin1(title255), 0, true}}),
         {title255, "Band", "", "", "", "", -1}},
        // The syncsafe reading lands on TPE1 and the plain one, 256, on the padding after it:
        // both are frame boundaries, and the syncsafe one is the standard's.
        {"both readings land: syncsafe wins",
         Build(4, {{"TIT2", Latin1(title127)}, {"TPE1", Latin1(std::string(117, 'b'))}}, 0, 16),
         {title127, std::string(117, 'b'), "", "", "", "", -1}},
    });
}

// ---- Extended header, unsynchronisation, frame flags ----------------------------------------

TEST(Id3v2Reader, SkipsTheExtendedHeader) {
    // Header flag 0x40 announces an extended header, and Build places the given bytes after the
    // header unchanged. The title and artist show whether the reader skipped exactly their length.
    auto with = [](int version, const Bytes& extended) {
        Tag tag;
        tag.version = version;
        tag.flags = 0x40;
        tag.extendedHeader = extended;
        tag.frames = {{"TIT2", Latin1("Song")}, {"TPE1", Latin1("Band")}};
        return Build(tag);
    };
    const Fields song = {"Song", "Band", "", "", "", "", -1};
    // Worked sizes: the 2.3 CRC form is 4 size bytes plus 10 (flags 0x80 0, padding size, CRC), 14
    // bytes in all. The 2.4 CRC form is 4 size bytes, a flag byte count of 1, flags 0x20, length 5
    // and five CRC bytes, 12 in all. A size that is too large, below 4 or cut short leaves every
    // field empty but the tag present.
    ExpectCases({
        // 2.3: the size excludes its own 4 bytes; flags and the padding size follow.
        {"2.3, 6 bytes", with(3, {0, 0, 0, 6, 0, 0, 0, 0, 0, 0}), song},
        {"2.3 with a CRC, 10 bytes", with(3, {0, 0, 0, 10, 0x80, 0, 0, 0, 0, 0, 1, 2, 3, 4}), song},
        // 2.4: a syncsafe size that includes itself, the flag byte count and the flags.
        {"2.4, 6 bytes", with(4, {0, 0, 0, 6, 1, 0}), song},
        {"2.4 with a CRC, 12 bytes", with(4, {0, 0, 0, 12, 1, 0x20, 5, 1, 2, 3, 4, 5}), song},
        {"2.3, size past the tag", with(3, {0x7F, 0xFF, 0xFF, 0xF0, 0, 0}), {}},
        {"2.4, size past the tag", with(4, {0x7F, 0x7F, 0x7F, 0x7F, 1, 0}), {}},
        {"2.4, size below its own field", with(4, {0, 0, 0, 2, 1, 0}), {}},
        {"2.3, cut after two bytes", with(3, {0, 0}), {}},
    });
}

TEST(Id3v2Reader, UndoesUnsynchronisation) {
    // Texts full of bytes that unsynchronisation changes: a little-endian mark (0xFF 0xFE), a
    // 0xFF before a byte of 0xE0 or more, and a 0xFF before a terminator.
    const Bytes littleEndian = Text(1, Utf16(u"ÿàÿ", Order::kLittleWithMark));
    const Bytes latin = Latin1("\xFF\xE0\xFF");
    const std::string expected = u8"ÿàÿ";
    // The album after the two changed frames shows whether the frame sizes were measured in the
    // right bytes.
    const Fields all = {expected, expected, "Disc", "", "", "", -1};
    // For 2.4 with the tag flag, the frame bodies are handed to Build already unsynchronised.
    Tag twoFourTag;
    twoFourTag.version = 4;
    twoFourTag.flags = 0x80;
    twoFourTag.frames = {{"TIT2", Unsynchronise(littleEndian)},
                         {"TPE1", Unsynchronise(latin)},
                         {"TALB", Latin1("Disc")}};
    // In 2.3 and 2.2 the whole tag is resynchronised before the frames are walked, so frame sizes
    // count the restored bytes. In 2.4, frame flag 0x0002 marks one frame, and its size counts the
    // stored bytes. The data-length indicators give the restored body lengths, 9 (encoding, mark,
    // three UTF-16 units) and 4 (encoding and three Latin-1 bytes).
    ExpectCases({
        {"2.3, whole tag: sizes count the resynchronised bytes",
         Build(3, {{"TIT2", littleEndian}, {"TPE1", latin}, {"TALB", Latin1("Disc")}}, 0x80, 16),
         all},
        {"2.2, whole tag",
         Build(2, {{"TT2", littleEndian}, {"TP1", latin}, {"TAL", Latin1("Disc")}}, 0x80), all},
        {"2.3, flag set and nothing to undo",
         Build(3, {{"TIT2", Latin1("Song")}, {"TALB", Latin1("Disc")}}, 0x80),
         {"Song", "", "Disc", "", "", "", -1}},
        {"2.4, frame flag: sizes count the stored bytes",
         Build(4, {{"TIT2", Unsynchronise(littleEndian), 0x0002},
                   {"TPE1", Unsynchronise(latin), 0x0002},
                   {"TALB", Latin1("Disc")}}),
         all},
        {"2.4, frame flag with a data-length indicator",
         Build(4, {{"TIT2", Unsynchronise(Cat({Syncsafe(9), littleEndian})), 0x0003},
                   {"TPE1", Unsynchronise(Cat({Syncsafe(4), latin})), 0x0003},
                   {"TALB", Latin1("Disc")}}),
         all},
        {"2.4, tag flag: every frame unsynchronised", Build(twoFourTag), all},
    });
}

// Each skipped frame is followed by a readable TIT2. Otherwise the first-frame-wins rule would
// leave "Wrong" or nothing in the title.
TEST(Id3v2Reader, FrameFlags) {
    const Bytes wrong = Latin1("Wrong");
    const Bytes right = Latin1("Right");
    const Fields title = {"Right", "", "", "", "", "", -1};
    // The flag bits used: in 2.3, 0x0080 compression with a 4-byte size, 0x0040 encryption with a
    // method byte, and 0x0020 a group byte. In 2.4, 0x0008 compression, 0x0004 encryption, 0x0040
    // a group byte and 0x0001 a syncsafe data-length indicator. The readable cases must strip
    // these extra bytes before the text. 2.2 header flag 0x40 leaves the tag present but empty.
    ExpectCases({
        {"2.3 compressed frame skipped",
         Build(3, {{"TIT2", Cat({BigEndian(6, 4), wrong}), 0x0080}, {"TIT2", right}}), title},
        {"2.3 encrypted frame skipped",
         Build(3, {{"TIT2", Cat({{0x80}, wrong}), 0x0040}, {"TIT2", right}}), title},
        {"2.4 compressed frame skipped",
         Build(4, {{"TIT2", Cat({Syncsafe(6), wrong}), 0x0009}, {"TIT2", right}}), title},
        {"2.4 encrypted frame skipped",
         Build(4, {{"TIT2", Cat({{0x80}, wrong}), 0x0004}, {"TIT2", right}}), title},
        {"2.3 grouping byte", Build(3, {{"TIT2", Cat({{0x07}, right}), 0x0020}}), title},
        {"2.4 grouping byte", Build(4, {{"TIT2", Cat({{0x07}, right}), 0x0040}}), title},
        {"2.4 data-length indicator",
         Build(4, {{"TIT2", Cat({Syncsafe(6), right}), 0x0001}}), title},
        {"2.4 grouping byte and data-length indicator",
         Build(4, {{"TIT2", Cat({{0x07}, Syncsafe(6), right}), 0x0041}}), title},
        {"2.3 status flags change nothing", Build(3, {{"TIT2", right, 0xE000}}), title},
        {"2.2 compressed tag: no frames read",
         Build(2, {{"TT2", wrong}}, 0x40), {}},
    });
}

// ---- Comment and genre ----------------------------------------------------------------------

TEST(Id3v2Reader, CommentPrefersTheOneWithoutDescription) {
    // A comment with a non-empty Latin-1 description. It is used only when no comment without a
    // description exists.
    const Bytes described = Comment(0, B("iTunNORM\0", 9), B(" 0000021A"));
    const Bytes plain = Comment(0, {0}, B("Plain"));
    // The description is only a byte-order mark and a two-byte terminator, which must count as no
    // description.
    const Bytes utf16 = Comment(1, Cat({Utf16(u"", Order::kLittleWithMark), {0, 0}}),
                                Utf16(u"Wide ÿ", Order::kLittleWithMark));
    const Bytes utf16Described = Comment(1, Cat({Utf16(u"Desc", Order::kBigWithMark), {0, 0}}),
                                         Utf16(u"Described", Order::kBigWithMark));
    auto comment = [](const char* text) { return Fields{"", "", "", "", text, "", -1}; };
    // The first comment without a description wins, whatever its position. Failing that, the first
    // described one is kept, and an empty plain comment does not replace it. A description with no
    // terminator leaves no text at all.
    ExpectCases({
        {"a described one alone", Build(3, {{"COMM", described}}), comment(" 0000021A")},
        {"described, then plain", Build(3, {{"COMM", described}, {"COMM", plain}}),
         comment("Plain")},
        {"plain, then described", Build(3, {{"COMM", plain}, {"COMM", described}}),
         comment("Plain")},
        {"two described: the first",
         Build(3, {{"COMM", described}, {"COMM", Comment(0, B("x\0", 2), B("2"))}}),
         comment(" 0000021A")},
        {"UTF-16, a mark as the whole description", Build(3, {{"COMM", utf16}}),
         comment(u8"Wide ÿ")},
        {"UTF-16 described, then UTF-16 plain",
         Build(4, {{"COMM", utf16Described}, {"COMM", utf16}}), comment(u8"Wide ÿ")},
        {"UTF-16 described alone", Build(4, {{"COMM", utf16Described}}), comment("Described")},
        {"UTF-8 with a terminated text", Build(4, {{"COMM", Comment(3, {0}, B(u8"Ωk\0x", 5))}}),
         comment(u8"Ωk")},
        {"a description without terminator has no text",
         Build(3, {{"COMM", Comment(0, B("only"), {})}}), comment("")},
        {"an empty plain one keeps the described text",
         Build(3, {{"COMM", described}, {"COMM", Comment(0, {0}, {})}}), comment(" 0000021A")},
        {"2.2 COM", Build(2, {{"COM", described}, {"COM", plain}}), comment("Plain")},
    });
}

// The index comes from a number in parentheses, a bare number or a name matched without regard to
// case. The written text is kept when it is not a bare number, and the refinement after "(4)" wins
// as the name. 148 and above, a number too large for any integer, and RX or CR all give index -1.
// "((" stands for a literal parenthesis.
TEST(Id3v2Reader, GenreForms) {
    const struct {
        const char* text;
        const char* genre;
        int32_t index;
    } cases[] = {
        {"(13)", "Pop", 13},
        {"13", "Pop", 13},
        {"(13)Pop", "Pop", 13},
        {"(13)(17)", "Pop", 13},
        {"(4)Eurodisco", "Eurodisco", 4},
        {"(0)", "Blues", 0},
        {"(147)", "Synthpop", 147},
        {"147", "Synthpop", 147},
        {"(148)", "(148)", -1},
        {"148", "148", -1},
        {"(99999999999)", "(99999999999)", -1},
        {"(RX)", "Remix", -1},
        {"(CR)", "Cover", -1},
        {"RX", "Remix", -1},
        {"CR", "Cover", -1},
        {"Rock", "Rock", 17},
        {"rOcK", "rOcK", 17},
        {"Classic Rock", "Classic Rock", 1},
        {"Chiptune", "Chiptune", -1},
        {"((Bracketed)", "(Bracketed)", -1},
        {"(Unclosed", "(Unclosed", -1},
        {"(x)Rock", "Rock", 17},
        {"", "", -1},
    };
    // Every form is written as a Latin-1 2.3 TCON frame with no other frames.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Reading reading = Read(Build(3, {{"TCON", Latin1(c.text)}}));
        EXPECT_STREQ(reading.text.genre, c.genre);
        EXPECT_EQ(reading.text.genreIndex, c.index);
    }
    // 2.4 separates several genres with terminators, and only the first is used. A 100-character
    // name keeps 63 bytes, the genre field's size less its terminator.
    ExpectCases({
        {"2.4, several genres: the first",
         Build(4, {{"TCON", Text(3, B("17\0Pop", 6))}}), {"", "", "", "", "", "Rock", 17}},
        {"UTF-16", Build(3, {{"TCON", Text(1, Utf16(u"(13)", Order::kLittleWithMark))}}),
         {"", "", "", "", "", "Pop", 13}},
        {"2.2 TCO", Build(2, {{"TCO", Latin1("(8)")}}), {"", "", "", "", "", "Jazz", 8}},
        {"a long name cut to the field",
         Build(3, {{"TCON", Latin1(std::string(100, 'g'))}}),
         {"", "", "", "", "", std::string(63, 'g'), -1}},
    });
}

// ---- Large tags -----------------------------------------------------------------------------

// A picture whose bytes look like frames and frame syncs, to show it is skipped by its size and
// never searched.
Bytes Cover(size_t size) {
    // An APIC body: Latin-1 encoding, the MIME type and its terminator, picture type 3 and an
    // empty description.
    Bytes body = Cat({{0}, B("image/jpeg\0\x03\0", 13)});
    // A frame sync followed by a complete TIT2 frame of size 5 holding "Fake". Any search through
    // the picture's bytes would turn up a false title.
    const Bytes pattern =
        Cat({{0xFF, 0xFB, 0x90, 0x00}, B("TIT2"), {0, 0, 0, 5, 0, 0, 0}, B("Fake")});
    while (body.size() < size) body.insert(body.end(), pattern.begin(), pattern.end());
    // The repeated pattern overshoots, so it is cut to exactly the requested size.
    body.resize(size);
    return body;
}

TEST(Id3v2Reader, ABigCoverIsSkippedUnread) {
    const Bytes cover = Cover(1024 * 1024);
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const Bytes file = Build(version, {{"APIC", cover}, {"TIT2", Latin1("Song")},
                                           {"TPE1", Latin1("Band")}, {"TCON", Latin1("(13)")}},
                                 0, 1024);
        // Under 1024 bytes are requested from a tag of over a megabyte, so the picture is passed
        // by a seek on its declared size.
        const Reading reading = Read(file);
        ASSERT_TRUE(reading.ok);
        ExpectFields(reading.text, {"Song", "Band", "", "", "", "Pop", 13});
        EXPECT_GT(file.size(), cover.size());
        EXPECT_LT(reading.bytesAsked, 1024u) << "of a tag of " << file.size() << " bytes";
    }
}

TEST(Id3v2Reader, AnUnsynchronisedTagIsReadOnlyAtItsStart) {
    // Its frames can only be walked in memory: the first 256 KB are read, not the whole tag.
    const Bytes file = Build(3, {{"TIT2", Latin1("Song")}, {"TPE1", Latin1("Band")},
                                 {"APIC", Cover(1024 * 1024)}}, 0x80);
    const Reading reading = Read(file);
    ASSERT_TRUE(reading.ok);
    ExpectFields(reading.text, {"Song", "Band", "", "", "", "", -1});
    // The bound is the 10-byte header plus the 256 KB window in which an unsynchronised tag is
    // walked. The picture beyond it is never fetched.
    EXPECT_LE(reading.bytesAsked, 10u + 256 * 1024) << "of a tag of " << file.size() << " bytes";
}

// What one tag may cost: a read for each picture skipped, 256 at most, and 2 MB read on in
// growing blocks; a title behind more is not reached.
TEST(Id3v2Reader, ATagCostsAtMostItsBudgets) {
    // The title sits behind every filler frame, so whether it is read shows whether the budgets
    // ran out first.
    const auto frames = [](size_t count, const Frame& frame) {
        std::vector<Frame> all(count, frame);
        all.push_back({"TIT2", Latin1("Behind")});
        return all;
    };
    const Frame picture = {"APIC", Bytes(70000, 0)};
    const Frame priv = {"PRIV", Bytes(1000, 1)};
    // With 100 pictures, one read each stays well under the 256-skip limit, but 300 pictures
    // exceed it, and the title is lost after at most 257 reads. About 1 MB of private frames is
    // read in under 40 growing blocks. About 4 MB passes the 2 MiB limit, which allows 2 << 20
    // bytes plus the header.
    const struct {
        const char* what;
        Bytes file;
        const char* title;
        uint32_t mostReads;
        uint64_t mostBytes;
    } cases[] = {
        {"100 pictures", Build(3, frames(100, picture)), "Behind", 110, 100 * 1024},
        {"300 pictures", Build(3, frames(300, picture)), "", 257, 300 * 1024},
        {"1000 private frames of 1000 bytes", Build(3, frames(1000, priv)), "Behind", 40,
         1100 * 1000},
        {"4000 private frames of 1000 bytes", Build(3, frames(4000, priv)), "", 50,
         (2 << 20) + 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Reading reading = Read(c.file);
        ASSERT_TRUE(reading.ok);
        EXPECT_STREQ(reading.text.title, c.title);
        EXPECT_LE(reading.reads, c.mostReads);
        EXPECT_LE(reading.bytesAsked, c.mostBytes);
    }
}

// ---- Damaged tags ---------------------------------------------------------------------------

Bytes Cut(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

TEST(Id3v2Reader, DamagedTagsKeepWhatWasRead) {
    const Frame title = {"TIT2", Latin1("Kept")};
    const Frame album = {"TALB", Latin1("Disc")};
    const Fields kept = {"Kept", "", "", "", "", "", -1};
    const Fields both = {"Kept", "", "Disc", "", "", "", -1};
    // The declared size replaces the one Build would compute, so a header can claim more or fewer
    // bytes than follow.
    auto tag = [](int version, std::vector<Frame> frames, int64_t declaredSize,
                  uint8_t flags = 0) {
        return Build(Tag{version, std::move(frames), flags, 0, {}, declaredSize});
    };
    const Bytes threeFrames = Build(3, {title, {"TPE1", Latin1("Band")}, album});
    const Bytes unsynchronised =
        Build(3, {title, {"TPE1", Latin1("\xFF\xE0")}, {"TALB", Latin1(std::string(40, 'd'))}},
              0x80);
    // Damage stops the frame walk but keeps every field read before it. "Kept" is a 15-byte frame:
    // a 10-byte header, the encoding byte and four letters. A cut at 10 + 15 + 4 bytes therefore
    // lands inside the next header. In the unsynchronised cut at 10 + 15 + 12, the artist frame's
    // 12 bytes are present but not the 0x00 after its final 0xFF.
    ExpectCases({
        {"a frame size past the tag",
         Build(3, {title, {"TPE1", Latin1("Band"), 0, false, 1000}}, 0, 64), kept},
        {"a frame size of 0xFFFFFFFF",
         Build(3, {title, {"TPE1", Latin1("Band"), 0, false, 0xFFFFFFFF}}), kept},
        {"2.4 plain size of 0xFFFFFFFF",
         Build(4, {title, {"TPE1", Latin1("Band"), 0, true, 0xFFFFFFFF}}), kept},
        {"2.2 size of 0xFFFFFF",
         Build(2, {{"TT2", Latin1("Kept")}, {"TP1", Latin1("Band"), 0, false, 0xFFFFFF}}), kept},
        {"a zero-size frame is passed over",
         Build(3, {{"TIT2", {}}, {"COMM", {}}, {"EMPT", {}}, title}), kept},
        {"frames too short for their data",
         Build(4, {{"TIT2", {0}}, {"COMM", {0}}, {"COMM", B("\0en", 3)}, {"COMM", B("\0eng", 4)},
                   {"TPE1", {0x07}, 0x0040}, {"TPE1", {0, 0, 0, 4}, 0x0001},
                   {"TALB", Syncsafe(1), 0x0001}, title, album}),
         both},
        {"the tag ends inside a frame header",
         tag(3, {title, album}, int64_t(FrameBytes(3, title).size()) + 6), kept},
        {"a lower-case ID ends the frames", Build(3, {title, {"tpe1", Latin1("Band")}, album}),
         kept},
        {"a 0xFF byte in an ID ends the frames",
         Build(3, {title, {"\xFF" "ABC", Latin1("Band")}, album}), kept},
        {"tag size of 100 MB in a small file", tag(3, {title, album}, 100 * 1024 * 1024), both},
        {"2.4 tag size of 100 MB in a small file", tag(4, {title, album}, 100 * 1024 * 1024),
         both},
        {"the file ends inside a frame", Cut(threeFrames, threeFrames.size() - 2),
         {"Kept", "Band", "", "", "", "", -1}},
        {"the file ends inside a frame header", Cut(threeFrames, 10 + 14 + 5), kept},
        {"unsynchronised tag, the file ends inside a frame",
         Cut(unsynchronised, unsynchronised.size() - 10),
         {"Kept", u8"ÿà", "", "", "", "", -1}},
        {"unsynchronised tag of 100 MB in a small file",
         tag(3, {title, album}, 100 * 1024 * 1024, 0x80), both},
        // The 0x00 a writer adds after a final 0xFF is missing.
        {"unsynchronised tag cut after a final 0xFF",
         Cut(Build(3, {title, {"TPE1", Latin1("\xFF")}}, 0x80), 10 + 15 + 12),
         {"Kept", u8"ÿ", "", "", "", "", -1}},
    });
}

TEST(Id3v2Reader, AHugeDeclaredSizeAllocatesAndReadsLittle) {
    Tag tag;
    tag.frames = {{"TIT2", Latin1("Kept")}};
    // 0x0FFFFFFF is four syncsafe bytes of 0x7F, 268435455 bytes. The file holds only the frame
    // and 1024 filler bytes.
    tag.declaredSize = 0x0FFFFFFF;  // the largest a header can declare
    for (uint8_t flags : {0x00, 0x80}) {
        tag.flags = flags;
        const Reading reading = Read(Cat({Build(tag), Bytes(1024, 0xEE)}));
        ASSERT_TRUE(reading.ok);
        EXPECT_STREQ(reading.text.title, "Kept");
        // Requests stay small whether the tag is read directly or resynchronised in memory, so no
        // buffer is sized from the declared length.
        EXPECT_LE(reading.largestRead, 16u * 1024) << "flags " << int(flags);
        EXPECT_LE(reading.bytesAsked, 256u * 1024) << "flags " << int(flags);
    }
}

// Every length a download or a copy could stop at: no field is half read, and a field once read
// stays read in every longer file.
TEST(Id3v2Reader, EveryCutOfATagGivesWholeFieldsOrNone) {
    // The frames use Latin-1, UTF-16 and UTF-8 text and fill every field the reader produces, so
    // each field's cut point is exercised.
    const std::vector<Frame> frames = {
        {"TIT2", Text(1, Utf16(u"Song ÿà", Order::kLittleWithMark))},
        {"TPE1", Latin1("Band")},
        {"TALB", Text(3, B(u8"Ωmega"))},
        {"TYER", Latin1("1998")},
        {"COMM", Comment(0, {0}, B("Nice"))},
        {"TCON", Latin1("(13)")},
    };
    const Fields full = {u8"Song ÿà", "Band", u8"Ωmega", "1998", "Nice", "Pop", 13};
    for (uint8_t flags : {0x00, 0x80}) {
        const Bytes file = Build(3, frames, flags, 8);
        // The uncut file must yield the numbered genre, or the cut loop below would prove nothing
        // about the genre index.
        ASSERT_EQ(Read(file).text.genreIndex, 13);
        Fields last;
        // Every length from the bare 10-byte header to the whole file is read, with and without
        // unsynchronisation. Each must still count as a tag.
        for (size_t size = 10; size <= file.size(); ++size) {
            SCOPED_TRACE("flags " + std::to_string(flags) + ", " + std::to_string(size) + " bytes");
            const Reading reading = Read(Cut(file, size));
            ASSERT_TRUE(reading.ok);
            const Id3v2Text& t = reading.text;
            const std::pair<std::string, std::string> fields[] = {
                {t.title, full.title},     {t.artist, full.artist}, {t.album, full.album},
                {t.year, full.year},       {t.comment, full.comment}, {t.genre, full.genre},
            };
            const std::string before[] = {last.title, last.artist, last.album,
                                          last.year,  last.comment, last.genre};
            for (size_t i = 0; i < 6; ++i) {
                // A field is either empty or its full value. A cut inside a frame must drop the
                // frame, never keep part of its text.
                EXPECT_TRUE(fields[i].first.empty() || fields[i].first == fields[i].second)
                    << fields[i].first;
                // Once a shorter file yields a field, every longer one must yield the same value,
                // so fields only ever appear as the cut grows.
                if (!before[i].empty()) {
                    EXPECT_EQ(fields[i].first, before[i]) << "a field read at a shorter cut";
                }
            }
            last = {t.title, t.artist, t.album, t.year, t.comment, t.genre, t.genreIndex};
        }
        ExpectFields(Read(file).text, full);
    }
}

}  // namespace
