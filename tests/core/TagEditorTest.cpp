// The tag editor over files in memory: what it shows, the frames a save writes (encodings, the
// place of a replaced frame, in place or in a new file), locked tags, wiping, and a fault in
// every file operation of a save and a wipe leaving the file as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Id3v2Bytes.h"
#include "MemoryTagFileSystem.h"
#include "tag/TagEditor.h"

namespace tag_editor_test {

namespace te = tag_edit;
using id3v2_bytes::B;
using id3v2_bytes::Bytes;
using id3v2_bytes::Cat;
using id3v2_bytes::Frame;

// Each fixture test keeps its file under this one path, so every Load puts new bytes where the
// previous file stood and the editor reads them afresh.
const char kPath[] = "song.mp3";

// Bytes that stand for audio: no tag magic anywhere in them.
Bytes Audio(size_t size) {
    Bytes out(size);
    // Each byte is 0x80 plus a remainder below 0x70, so all lie from 0x80 to 0xEF, above ASCII,
    // and none can spell "ID3", "TAG", "APETAGEX" or "LYRICS"; the i / 13 term breaks the plain
    // step of 7, e.g. i = 13 gives 0x80 + 92 = 0xDC.
    for (size_t i = 0; i < size; ++i) out[i] = uint8_t(0x80 + (i * 7 + i / 13) % 0x70);
    return out;
}

// An ID3v1 tag with a title and a genre byte.
Bytes Id3v1(const std::string& title, uint8_t genre) {
    // "TAG" plus 125 bytes makes 128: the title starts at offset 3 and spaces fill the rest, so a
    // title over 30 bytes runs on into the artist field and one over 125 bytes is cut.
    Bytes out = B("TAG");
    Bytes field = B(title);
    field.resize(125, ' ');
    out = Cat({out, field});
    // Offset 127, the last byte, is the genre; it overwrites the final space, or the 125th title
    // byte when the title is that long.
    out[127] = genre;
    return out;
}

Bytes Apev2() {
    // One item: its first four little-endian bytes give the value's length, 5 for "ape!!", then
    // come the key "Title", a zero terminator and the value, 19 bytes in all.
    Bytes items = Cat({{5, 0, 0, 0, 0, 0, 0, 0}, B("Title"), {0}, B("ape!!")});
    auto part = [&](uint32_t flags) {
        Bytes p = Cat({B("APETAGEX"), {0xD0, 0x07, 0, 0}, id3v2_bytes::BigEndian(0, 0)});
        // The size written into each part counts the items plus one 32-byte part, so 19 + 32 = 51
        // here.
        const uint32_t size = uint32_t(items.size()) + 32;
        for (uint32_t v : {size, 1u, flags}) {
            // Size, the 1 and the flags each go in as four little-endian bytes, low byte first.
            for (int i = 0; i < 4; ++i) p.push_back(uint8_t(v >> (8 * i)));
        }
        // resize pins each part to exactly 32 bytes and zero-fills whatever the fields above leave
        // unwritten.
        p.resize(32, 0);
        return p;
    };
    // A header part, the items, then a footer part; the two parts differ only in their flags word.
    return Cat({part(0xA0000000u), items, part(0x80000000u)});
}

Bytes Lyrics3() {
    const Bytes body = B("LYRICSBEGININD00002  ");
    char size[7];
    // The body is 21 characters, so %06zu writes "000021"; the 7-byte buffer holds those six
    // digits and the terminator, and the digits sit between the body and the "LYRICS200" end
    // marker.
    std::snprintf(size, sizeof size, "%06zu", body.size());
    return Cat({body, B(size), B("LYRICS200")});
}

Frame TextFrame(const std::string& id, const std::string& latin1) {
    return Frame{id, id3v2_bytes::Latin1(latin1)};
}

// The frames of a 2.3 or 2.4 tag at the file's start, whole, in order, up to the padding.
std::vector<Bytes> FramesOf(const Bytes& file) {
    std::vector<Bytes> frames;
    // end is the offset just past the tag: the 10-byte header plus the syncsafe size in bytes 6 to
    // 9, seven bits from each; bytes {0, 0, 1, 0} give 128, so end is 138.
    const size_t end = 10 + (size_t(file[6]) << 21 | size_t(file[7]) << 14 |
                             size_t(file[8]) << 7 | file[9]);
    // Frames are taken to begin straight after the 10-byte header, so the tag given must have no
    // extended header.
    size_t at = 10;
    // Stops at a zero byte, where padding begins, or when a whole 10-byte frame header no longer
    // fits before end.
    while (at + 10 <= end && file[at] != 0) {
        const uint8_t* s = &file[at + 4];
        // Byte 3 is the major version: a 2.4 frame size is syncsafe and a 2.3 size a plain
        // big-endian 32-bit number, so size bytes {0, 0, 1, 0x49} read as 201 in 2.4 but 329 in
        // 2.3.
        const size_t size = file[3] == 4 ? size_t(s[0]) << 21 | size_t(s[1]) << 14 |
                                               size_t(s[2]) << 7 | s[3]
                                         : size_t(s[0]) << 24 | size_t(s[1]) << 16 |
                                               size_t(s[2]) << 8 | s[3];
        // Each element is a whole frame, header and body, so it compares directly with what
        // FrameBytes builds.
        frames.emplace_back(file.begin() + ptrdiff_t(at), file.begin() + ptrdiff_t(at + 10 + size));
        at += 10 + size;
    }
    return frames;
}

size_t TagSize(const Bytes& file) {
    // The whole tag's length, header included, so the file's bytes from this offset on are what
    // follows the tag; size bytes {0, 0, 2, 1} give 10 + 257 = 267.
    return 10 + (size_t(file[6]) << 21 | size_t(file[7]) << 14 | size_t(file[8]) << 7 | file[9]);
}

std::string Shown(const te::TagEditor& editor, int field) {
    return editor.Shown().text[field].Get();
}

// The fields shown, with `changes` made to them.
struct Edit {
    // Each pair is a field index and its new text; an empty list saves the fields exactly as they
    // were shown.
    std::vector<std::pair<int, std::string>> changes;
};

class TagEditorTest : public ::testing::Test {
protected:
    void Load(const Bytes& file) {
        fs.Put(kPath, file);
        // ASSERT_EQ in a void helper returns from the helper only, so a failed load is reported
        // while the calling test still runs on.
        ASSERT_EQ(editor.Load(&fs, kPath), FileFault::kNone);
    }

    FileFault Save(const Edit& edit) {
        te::Fields fields;
        // Every shown field is copied first, so the only differences from the loaded tag are the
        // listed changes.
        for (int f = 0; f < te::kFieldCount; ++f) {
            const te::Text& shown = editor.Shown().text[f];
            fields.text[f].Assign(shown.Get(), shown.Length());
        }
        // Changes go in after the copy and in list order, so two changes to one field leave the
        // later text.
        for (const auto& change : edit.changes)
            fields.text[change.first].Assign(change.second.data(), change.second.size());
        return editor.Save(fields, te::Latin1Id3v1Text);
    }

    // Reads the stored bytes straight from the map rather than through a file operation, so
    // looking at the file neither counts as an operation nor meets a fault set with failAt.
    const Bytes& File() { return fs.files[kPath]; }

    MemoryTagFileSystem fs;
    // One editor serves a whole test, and each Load points it at the path again.
    te::TagEditor editor;
};

// ---- Reading --------------------------------------------------------------------------------

TEST_F(TagEditorTest, ShowsTheFieldsOfEachFrameKind) {
    const Bytes comments = Cat(
        {{0}, B("eng"), B("NormInfo"), {0}, B("0000")});                 // a player's note
    const Bytes comment = Cat({{1}, B("eng"), {0xFF, 0xFE, 0, 0},          // an empty UTF-16
                               id3v2_bytes::Utf16(u"note", id3v2_bytes::Order::kLittleWithMark)});
    Load(Cat({id3v2_bytes::Build(3, {TextFrame("TIT2", "Title"), TextFrame("TPE1", "Artist"),
                                     TextFrame("TALB", "Album"), TextFrame("TPE2", "Band"),
                                     TextFrame("TRCK", "3/12"), TextFrame("TDRC", "2004-05-06"),
                                     TextFrame("TCON", "(13)"), Frame{"COMM", comments},
                                     Frame{"COMM", comment}},
                                 0, 64),
              Audio(500)}));
    EXPECT_EQ(editor.FieldSource(), te::Source::kId3v2);
    EXPECT_EQ(editor.Id3v2Version(), 3);
    EXPECT_EQ(editor.Lock(), te::Id3v2Lock::kNone);
    // Listed in field index order; the year shows the TDRC date although the tag is 2.3, and
    // "(13)" shows as the genre name "Pop".
    const char* expected[te::kFieldCount] = {"Title", "Artist", "Album",      "Band",
                                             "3/12",  "2004-05-06", "Pop", "note"};
    for (int f = 0; f < te::kFieldCount; ++f) EXPECT_EQ(Shown(editor, f), expected[f]) << f;
}

TEST_F(TagEditorTest, ShowsTheId3v1TagWithoutAnId3v2Tag) {
    Load(Cat({Audio(300), Id3v1("Old title", 17)}));
    EXPECT_EQ(editor.FieldSource(), te::Source::kId3v1);
    EXPECT_TRUE(editor.HasId3v1());
    EXPECT_EQ(Shown(editor, te::kTitle), "Old title");
    // Genre byte 17 is shown by its name.
    EXPECT_EQ(Shown(editor, te::kGenre), "Rock");
    // The second Load replaces the file, and genre byte 255, outside the list of names, shows as
    // an empty genre.
    Load(Cat({Audio(300), Id3v1("x", 255)}));
    EXPECT_EQ(Shown(editor, te::kGenre), "");
}

TEST_F(TagEditorTest, FindsTheFrontCoverElseTheFirstPicture) {
    auto apic = [](uint8_t type, const char* mime, const Bytes& data) {
        // Picture body: encoding 0, the MIME type and its terminator, the picture type byte, the
        // description "d" and its terminator, then the data.
        return Frame{"APIC", Cat({{0}, B(mime), {0, type}, B("d"), {0}, data})};
    };
    struct Case {
        std::vector<Frame> frames;
        int version;
        bool present;
        std::string mime;
        uint8_t type;
        Bytes data;
    };
    // A front cover (type 3) wins over an earlier picture of another type; a lone back cover (type
    // 4) is taken as the first picture; a 2.2 PIC frame's three-letter "JPG" format shows as
    // "image/jpeg".
    const Case cases[] = {
        {{apic(0, "image/png", B("first")), apic(3, "image/jpeg", B("front"))}, 3, true,
         "image/jpeg", 3, B("front")},
        {{apic(4, "image/png", B("back"))}, 4, true, "image/png", 4, B("back")},
        {{Frame{"PIC", Cat({{0}, B("JPG"), {3}, {0}, B("jfif")})}}, 2, true, "image/jpeg", 3,
         B("jfif")},
        // No terminator after the MIME type: no picture.
        {{Frame{"APIC", Cat({{0}, B("image/png")})}}, 3, false, "", 0, Bytes()},
    };
    for (const Case& c : cases) {
        Load(Cat({id3v2_bytes::Build(c.version, c.frames), Audio(100)}));
        const te::Picture& cover = editor.Cover();
        EXPECT_EQ(cover.present, c.present);
        // With no picture there is nothing more to compare, and the other members are not looked
        // at.
        if (!c.present) continue;
        EXPECT_EQ(std::string(cover.mime), c.mime);
        EXPECT_EQ(cover.type, c.type);
        EXPECT_EQ(Bytes(cover.data, cover.data + cover.size), c.data);
    }
}

// ---- Saving ---------------------------------------------------------------------------------

TEST_F(TagEditorTest, NewFramesTakeTheVersionsEncodings) {
    const Bytes bom = {0xFF, 0xFE};
    struct Case {
        int version;
        int field;
        std::string text;
        Frame expected;
    };
    // A 2.3 tag writes encoding 0 with ISO-8859-1 bytes when every character has such a code and
    // encoding 1, UTF-16 after an FF FE mark, otherwise; 2.4 writes encoding 3 with the UTF-8
    // bytes as given. The year goes to TYER in 2.3 and to TDRC in 2.4.
    const Case cases[] = {
        {3, te::kTitle, "Caf\xC3\xA9", Frame{"TIT2", Cat({{0}, B("Caf\xE9")})}},
        {3, te::kArtist, "\xD0\x96\xD1\x8F",  // Cyrillic: UTF-16 with a byte-order mark
         Frame{"TPE1", Cat({{1}, bom, {0x16, 0x04, 0x4F, 0x04}})}},
        {3, te::kAlbum, "\xF0\x9F\x8E\xB5",  // U+1F3B5: a surrogate pair
         Frame{"TALB", Cat({{1}, bom, {0x3C, 0xD8, 0xB5, 0xDF}})}},
        {4, te::kAlbumArtist, "\xCE\xA3\xE6\x97\xA5", Frame{"TPE2", Cat({{3}, B("\xCE\xA3\xE6\x97\xA5")})}},
        {3, te::kYear, "1999", Frame{"TYER", Cat({{0}, B("1999")})}},
        {4, te::kYear, "1999", Frame{"TDRC", Cat({{3}, B("1999")})}},
        {3, te::kComment, "hi", Frame{"COMM", Cat({{0}, B("eng"), {0}, B("hi")})}},
        {3, te::kComment, "\xD0\x96", Frame{"COMM", Cat({{1}, B("eng"), bom, {0, 0}, bom, {0x16, 0x04}})}},
        {4, te::kComment, "\xD0\x96", Frame{"COMM", Cat({{3}, B("eng"), {0}, B("\xD0\x96")})}},
        {4, te::kGenre, "Pop", Frame{"TCON", Cat({{3}, B("Pop")})}},
        // A body over 127 bytes: the 2.4 size syncsafe, the 2.3 size plain.
        {4, te::kTitle, std::string(200, 'x'), Frame{"TIT2", Cat({{3}, B(std::string(200, 'x'))})}},
        {3, te::kTitle, std::string(200, 'x'), Frame{"TIT2", Cat({{0}, B(std::string(200, 'x'))})}},
    };
    // Each tag holds this one TXXX frame; the saved frames must be it, unchanged, followed by the
    // new frame, so a new frame goes after the existing ones.
    const Frame kept = {"TXXX", Cat({{0}, B("key"), {0}, B("value")})};
    for (const Case& c : cases) {
        Load(Cat({id3v2_bytes::Build(c.version, {kept}, 0, 200), Audio(400)}));
        ASSERT_EQ(Save({{{c.field, c.text}}}), FileFault::kNone);
        // A 200-character body is 201 bytes with its encoding byte, which is {0, 0, 1, 0x49} as a
        // 2.4 syncsafe size and {0, 0, 0, 0xC9} as a 2.3 size; FrameBytes gives the form expected
        // for the version.
        const std::vector<Bytes> expected = {id3v2_bytes::FrameBytes(c.version, kept),
                                             id3v2_bytes::FrameBytes(c.version, c.expected)};
        EXPECT_EQ(FramesOf(File()), expected) << c.text;
        // Reading the saved tag back gives the text exactly as typed, whichever encoding it was
        // written in.
        EXPECT_EQ(Shown(editor, c.field), c.text);
    }
}

TEST_F(TagEditorTest, UnchangedFieldsLeaveTheFileAsItWas) {
    // A 2.4 tag with two values in one frame, a date, a genre by number, a second title.
    const Bytes file = Cat({id3v2_bytes::Build(4, {Frame{"TIT2", Cat({{3}, B("one"), {0}, B("two")})},
                                                   TextFrame("TDRC", "2001-02-03"),
                                                   TextFrame("TCON", "13"),
                                                   TextFrame("TIT2", "again")},
                                               0, 30),
                            Audio(300), Id3v1("one", 13)});
    // The first TIT2 holds two values split by a zero byte; only the first, "one", is shown, and
    // the second TIT2 frame is not.
    Load(file);
    EXPECT_EQ(Shown(editor, te::kTitle), "one");
    // With nothing changed the save writes nothing: the bytes stay identical, the two-valued
    // frame, numeric genre and second title included, and no new file is made.
    EXPECT_EQ(Save({}), FileFault::kNone);
    EXPECT_EQ(File(), file);
    EXPECT_EQ(fs.created, 0);
}

TEST_F(TagEditorTest, AChangedFieldReplacesItsFirstFrameAndDropsTheOthers) {
    const Frame other = {"TXXX", Cat({{0}, B("k"), {0}, B("v")})};
    auto comment = [](const char* language, const char* text) {
        return Frame{"COMM", Cat({{0}, B(language), {0}, B(text)})};
    };
    const Bytes audio = Audio(700);
    // The tag has two TIT2 frames, a year in both TYER and TDRC, a comment in German and 100 bytes
    // of padding.
    Load(Cat({id3v2_bytes::Build(3, {TextFrame("TIT2", "old"), comment("deu", "alt"),
                                     TextFrame("TPE1", "artist"), other, TextFrame("TIT2", "older"),
                                     TextFrame("TYER", "1990"), TextFrame("TDRC", "1991")},
                                 0, 100),
              audio}));
    const size_t size = File().size();
    // Writes are counted from zero after the load, so only the save's own writes are seen.
    fs.writes = 0;
    // A changed title, a cleared year, an added album and a new comment text, all in one save.
    ASSERT_EQ(Save({{{te::kTitle, "new"}, {te::kYear, ""}, {te::kAlbum, "added"},
                     {te::kComment, "neu"}}}),
              FileFault::kNone);
    // The comment keeps its language.
    const std::vector<Bytes> expected = {
        id3v2_bytes::FrameBytes(3, TextFrame("TIT2", "new")),
        id3v2_bytes::FrameBytes(3, comment("deu", "neu")),
        id3v2_bytes::FrameBytes(3, TextFrame("TPE1", "artist")), id3v2_bytes::FrameBytes(3, other),
        id3v2_bytes::FrameBytes(3, TextFrame("TALB", "added"))};
    // The new title takes the first TIT2's place and the later "older" frame is gone; clearing the
    // year drops both TYER and TDRC; the comment is rewritten where it stood; untouched frames
    // keep their order; the new album frame goes last.
    EXPECT_EQ(FramesOf(File()), expected);
    // In place, in one write: the same size, the audio where it was, no ID3v1 tag added.
    EXPECT_EQ(fs.writes, 1);
    // The growth fits in the padding, so the tag keeps its length and the whole change is a single
    // write.
    EXPECT_EQ(File().size(), size);
    EXPECT_EQ(Bytes(File().end() - ptrdiff_t(audio.size()), File().end()), audio);
    EXPECT_EQ(fs.created, 0);
}

TEST_F(TagEditorTest, ATagThatNoLongerFitsGoesIntoANewFile) {
    // The title frame grows by `extra` bytes into padding of 20 bytes: 20 fit, 21 do not.
    for (size_t extra : {20, 21}) {
        const Bytes audio = Audio(2000);
        // APEv2, Lyrics3 and ID3v1 tags after the audio, which a rewrite must carry over
        // unchanged.
        const Bytes tail = Cat({Apev2(), Lyrics3(), Id3v1("t", 1)});
        Load(Cat({id3v2_bytes::Build(3, {TextFrame("TIT2", "t")}, 0, 20), audio, tail}));
        // Taken before the save, while File() still holds the loaded bytes.
        const size_t oldTag = TagSize(File());
        const std::string title = "t" + std::string(extra, 'x');
        ASSERT_EQ(Save({{{te::kTitle, title}}}), FileFault::kNone);
        const Bytes& file = File();
        const bool rewritten = extra > 20;
        EXPECT_EQ(fs.created, rewritten ? 1 : 0) << extra;
        const size_t newTag = TagSize(file);
        // A rewritten tag is the 10-byte header, one title frame of 10 header bytes, 1 encoding
        // byte and the title, then kPadding; with extra 21 the title has 22 characters, so 43 +
        // kPadding bytes.
        EXPECT_EQ(newTag, rewritten ? 10 + 11 + title.size() + te::TagEditor::kPadding : oldTag);
        // Everything between the tag and the last 128 bytes must be the audio and the two middle
        // tags, byte for byte.
        EXPECT_EQ(Bytes(file.begin() + ptrdiff_t(newTag), file.end() - 128), Cat({audio, Apev2(), Lyrics3()}));
        // The ID3v1 tag takes the new title too: "TAG" followed by its characters.
        EXPECT_EQ(Bytes(file.end() - 128, file.end() - 125 + ptrdiff_t(title.size())),
                  Cat({B("TAG"), B(title)}));
        // The temporary file made for a rewrite is not left beside the song.
        EXPECT_EQ(fs.files.size(), 1u);
        // The fixture's counters carry over from one loop turn to the next, so created is reset by
        // hand.
        fs.created = 0;
    }
}

TEST_F(TagEditorTest, AFileWithoutTagsGetsBoth) {
    const Bytes audio = Audio(1000);
    Load(audio);
    ASSERT_EQ(Save({{{te::kTitle, "\xE2\x99\xAA"}, {te::kGenre, "Jazz"}}}), FileFault::kNone);
    const Bytes& file = File();
    // A new ID3v2 tag opens the file as version 2.3, revision 0, with no flags.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), Cat({B("ID3"), {3, 0, 0}}));
    EXPECT_EQ(Bytes(file.begin() + ptrdiff_t(TagSize(file)), file.end() - 128), audio);
    EXPECT_EQ(file[file.size() - 128 + 3], '?');  // the note has no ISO-8859-1 code
    EXPECT_EQ(file.back(), 8);                     // Jazz
    // The shown title keeps the character that the ID3v1 tag could only write as '?', since the
    // fields now come from the new ID3v2 tag.
    EXPECT_EQ(Shown(editor, te::kTitle), "\xE2\x99\xAA");
    EXPECT_EQ(editor.FieldSource(), te::Source::kId3v2);
}

TEST_F(TagEditorTest, AnId3v1OnlyFileKeepsEveryFieldInItsNewTag) {
    Load(Cat({Audio(300), Id3v1("Kept title", 17)}));
    // Only the artist changes, yet after the save the title and genre read from the old ID3v1 tag
    // still show beside it.
    ASSERT_EQ(Save({{{te::kArtist, "Someone"}}}), FileFault::kNone);
    EXPECT_EQ(Shown(editor, te::kTitle), "Kept title");
    EXPECT_EQ(Shown(editor, te::kArtist), "Someone");
    EXPECT_EQ(Shown(editor, te::kGenre), "Rock");
}

TEST_F(TagEditorTest, TheId3v1GenreByteNamesTheGenre) {
    // Names match whatever their case, a number alone or in parentheses is written as that number,
    // an empty genre writes 255 and a name not in the list writes 12.
    const std::pair<std::string, uint8_t> cases[] = {
        {"Pop", 13}, {"pOP", 13}, {"(17)", 17}, {"17", 17}, {"", 255}, {"Not a genre", 12}};
    for (const auto& c : cases) {
        Load(Cat({Audio(300), Id3v1("x", 0)}));
        ASSERT_EQ(Save({{{te::kGenre, c.first}, {te::kTitle, "changed"}}}), FileFault::kNone);
        // The file's last byte is the ID3v1 genre byte.
        EXPECT_EQ(File().back(), c.second) << c.first;
    }
}

// ---- Locked tags ----------------------------------------------------------------------------

TEST_F(TagEditorTest, LockedTagsAreShownAndLeftWhileTheId3v1TagIsWrittenOrWiped) {
    id3v2_bytes::Tag extended;
    extended.frames = {TextFrame("TIT2", "title")};
    extended.flags = 0x40;
    extended.extendedHeader = {0, 0, 0, 10, 0x80, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
    id3v2_bytes::Tag damaged;
    damaged.frames = {TextFrame("TIT2", "title"), TextFrame("TPE1", "x")};
    damaged.padding = 4;
    Bytes damagedTag = id3v2_bytes::Build(damaged);
    // One non-zero byte in the padding is enough for the tag to be reported as damaged.
    damagedTag[damagedTag.size() - 2] = 'Q';  // a byte in the padding
    Frame compressed = TextFrame("TPE1", "zz");
    compressed.flags = 0x0080;
    Frame encrypted = TextFrame("TPE1", "zz");
    encrypted.flags = 0x0004;
    Frame unsynchronised = TextFrame("TPE1", "zz");
    unsynchronised.flags = 0x0002;
    struct Case {
        Bytes tag;
        te::Id3v2Lock lock;
    };
    // One case per lock: version 2.2, unsynchronisation in the header or in a frame, a compressed
    // or encrypted frame, a footer, the extended header above and the damaged padding.
    const Case cases[] = {
        {id3v2_bytes::Build(2, {TextFrame("TT2", "title")}), te::Id3v2Lock::kVersion22},
        {id3v2_bytes::Build(3, {TextFrame("TIT2", "title")}, 0x80), te::Id3v2Lock::kUnsynchronised},
        {id3v2_bytes::Build(4, {TextFrame("TIT2", "title"), unsynchronised}),
         te::Id3v2Lock::kUnsynchronised},
        {id3v2_bytes::Build(3, {TextFrame("TIT2", "title"), compressed}), te::Id3v2Lock::kCompressed},
        {id3v2_bytes::Build(4, {TextFrame("TIT2", "title"), encrypted}), te::Id3v2Lock::kEncrypted},
        {id3v2_bytes::Build(4, {TextFrame("TIT2", "title")}, 0x10), te::Id3v2Lock::kFooter},
        {id3v2_bytes::Build(extended), te::Id3v2Lock::kExtendedHeader},
        {damagedTag, te::Id3v2Lock::kDamaged},
    };
    for (const Case& c : cases) {
        // The audio and ID3v1 tag are built anew for each case, so every case starts from the same
        // bytes after its tag.
        const Bytes rest = Cat({Audio(500), Id3v1("title", 0)});
        Load(Cat({c.tag, rest}));
        EXPECT_EQ(editor.Lock(), c.lock) << int(c.lock);
        // A locked tag is still read, and its title shows.
        EXPECT_EQ(Shown(editor, te::kTitle), "title") << int(c.lock);
        ASSERT_EQ(Save({{{te::kTitle, "new title"}}}), FileFault::kNone);
        const Bytes& file = File();
        // The locked tag's bytes stay exactly as they were and the file keeps its length: only the
        // 128-byte ID3v1 tag at the end takes the new title.
        EXPECT_EQ(Bytes(file.begin(), file.begin() + ptrdiff_t(c.tag.size())), c.tag);
        EXPECT_EQ(file.size(), c.tag.size() + rest.size());
        // The 12 bytes compared are "TAG" and the nine characters of "new title".
        EXPECT_EQ(Bytes(file.end() - 128, file.end() - 116), B("TAGnew title"));
        // A wipe takes the ID3v1 tag only.
        ASSERT_EQ(editor.Wipe(), FileFault::kNone);
        // After the wipe the file is the untouched tag and the audio, 128 bytes shorter than
        // before.
        EXPECT_EQ(File(), Cat({c.tag, Audio(500)}));
    }
}

TEST_F(TagEditorTest, AnExtendedHeaderWithoutCrcIsKeptAndItsPaddingUpdated) {
    id3v2_bytes::Tag tag;
    tag.frames = {TextFrame("TIT2", "a")};
    tag.flags = 0x40;
    // Extended header: four size bytes (6), two flag bytes with no flag set, and four bytes giving
    // the padding size, 40, the same as tag.padding.
    tag.extendedHeader = {0, 0, 0, 6, 0, 0, 0, 0, 0, 40};
    tag.padding = 40;
    Load(Cat({id3v2_bytes::Build(tag), Audio(100)}));
    ASSERT_EQ(editor.Lock(), te::Id3v2Lock::kNone);
    ASSERT_EQ(Save({{{te::kTitle, "abc"}}}), FileFault::kNone);
    // The title grows from "a" to "abc", two bytes, so the padding size stored in the extended
    // header drops from 40 to 38 while the rest of it stays.
    EXPECT_EQ(Bytes(File().begin() + 10, File().begin() + 20), Bytes({0, 0, 0, 6, 0, 0, 0, 0, 0, 38}));
    EXPECT_EQ(Shown(editor, te::kTitle), "abc");
}

// ---- Wiping ---------------------------------------------------------------------------------

TEST_F(TagEditorTest, WipeRemovesTheFieldsFramesAndTheId3v1TagOnly) {
    // A comment with a description and a picture are not field frames, so the wipe keeps them.
    const Frame note = {"COMM", Cat({{0}, B("eng"), B("GaplessInfo"), {0}, B("x")})};
    const Frame picture = {"APIC", Cat({{0}, B("image/png"), {0, 3, 0}, B("png")})};
    const Bytes tag = id3v2_bytes::Build(3, {TextFrame("TIT2", "t"), note, TextFrame("TCON", "Pop"),
                                             picture, Frame{"COMM", Cat({{0}, B("eng"), {0}, B("c")})}},
                                         0, 10);
    // The APEv2 tag sits between the audio and the ID3v1 tag and must come through the wipe
    // unchanged.
    const Bytes middle = Cat({Audio(800), Apev2()});
    Load(Cat({tag, middle, Id3v1("t", 13)}));
    ASSERT_EQ(editor.Wipe(), FileFault::kNone);
    const Bytes& file = File();
    const std::vector<Bytes> expected = {id3v2_bytes::FrameBytes(3, note),
                                         id3v2_bytes::FrameBytes(3, picture)};
    // Only the note and the picture remain, in their old order; the title, genre and plain comment
    // frames are gone.
    EXPECT_EQ(FramesOf(file), expected);
    // The ID3v2 tag keeps its length, and only the ID3v1 tag's 128 bytes are cut from the end.
    EXPECT_EQ(file.size(), tag.size() + middle.size());
    EXPECT_EQ(Bytes(file.begin() + ptrdiff_t(tag.size()), file.end()), middle);
    EXPECT_FALSE(editor.HasId3v1());
}

// ---- Faults ---------------------------------------------------------------------------------

// Every operation of a run fails in turn: the file stays byte for byte, no temporary file is
// left, nothing stays open, and the fault the operation gave is the one returned.
TEST_F(TagEditorTest, AFaultInAnyOperationLeavesTheFileAsItWas) {
    // 64 bytes of padding let the new title be written inside the tag.
    const Bytes fits = Cat({id3v2_bytes::Build(3, {TextFrame("TIT2", "old")}, 0, 64), Audio(3000),
                            Id3v1("old", 1)});
    // No padding, so the longer title needs a new file; APEv2 and ID3v1 tags follow the audio.
    const Bytes grows = Cat({id3v2_bytes::Build(4, {TextFrame("TIT2", "old")}), Audio(300000),
                             Apev2(), Id3v1("old", 1)});
    // No tags at all, so the save adds both.
    const Bytes bare = Audio(2000);
    struct Run {
        const char* name;
        const Bytes* file;
        bool wipe;
    };
    const Run runs[] = {{"in place", &fits, false},
                        {"new file", &grows, false},
                        {"new tag", &bare, false},
                        {"wipe", &fits, true}};
    for (const Run& run : runs) {
        // A clean run counts the operations.
        Load(*run.file);
        fs.operations = 0;
        const FileFault clean = run.wipe ? editor.Wipe() : Save({{{te::kTitle, "a new title"}}});
        // The clean run must succeed and change the file; otherwise the loop below would check
        // nothing.
        ASSERT_EQ(clean, FileFault::kNone) << run.name;
        ASSERT_NE(File(), *run.file) << run.name;
        // The count includes the reload the editor makes after saving; a separate Load counts that
        // reload so it can be taken off, e.g. 20 with the reload less 6 for the Load leaves 14
        // operations to fail in turn.
        const int withReload = fs.operations;
        // Less the reload that follows a save: it is not part of it.
        fs.operations = 0;
        ASSERT_EQ(editor.Load(&fs, kPath), FileFault::kNone);
        const int operations = withReload - fs.operations;
        ASSERT_GT(operations, 0);
        for (int n = 1; n <= operations; ++n) {
            // The file is put back and the counter zeroed before each turn, so failAt counts from
            // the first operation of the save or wipe.
            Load(*run.file);
            fs.operations = 0;
            fs.failAt = n;
            fs.fault = FileFault::kDiskFull;
            const FileFault fault = run.wipe ? editor.Wipe() : Save({{{te::kTitle, "a new title"}}});
            // Cleared at once so that the next turn's Load is not failed too.
            fs.failAt = 0;
            // The fault the failing operation gave is the one returned, not replaced by another.
            EXPECT_EQ(fault, FileFault::kDiskFull) << run.name << " operation " << n;
            EXPECT_EQ(File(), *run.file) << run.name << " operation " << n;
            // No temporary file stays beside the song, and every file opened has been closed.
            EXPECT_EQ(fs.files.size(), 1u) << run.name << " operation " << n;
            EXPECT_EQ(fs.openFiles, 0) << run.name << " operation " << n;
        }
    }
}

TEST_F(TagEditorTest, AFileChangedSinceItWasReadIsNotWritten) {
    const Bytes file = Cat({id3v2_bytes::Build(3, {TextFrame("TIT2", "old")}, 0, 64), Audio(3000),
                            Id3v1("old", 1)});
    struct Case {
        const char* name;
        void (*change)(MemoryTagFileSystem&);
    };
    const Case cases[] = {
        {"stamp", [](MemoryTagFileSystem& m) { ++m.stamps[kPath]; }},
        {"size", [](MemoryTagFileSystem& m) { m.files[kPath].push_back(0); }},
        {"tag", [](MemoryTagFileSystem& m) { m.files[kPath][25] ^= 1; }},
        {"id3v1", [](MemoryTagFileSystem& m) { m.files[kPath].back() ^= 1; }},
    };
    for (const Case& c : cases) {
        Load(file);
        c.change(fs);
        // A copy, since File() is a reference to the very bytes a save would overwrite.
        const Bytes changed = File();
        EXPECT_EQ(Save({{{te::kTitle, "x"}}}), FileFault::kChanged) << c.name;
        EXPECT_EQ(File(), changed) << c.name;
        // The wipe checks for the change as well and is refused without writing.
        EXPECT_EQ(editor.Wipe(), FileFault::kChanged) << c.name;
        EXPECT_EQ(File(), changed) << c.name;
    }
}

TEST(TagEditorNames, FieldNamesGoBothWays) {
    // Each field's name maps back to its own index.
    for (int f = 0; f < te::kFieldCount; ++f) EXPECT_EQ(te::FieldByName(te::FieldName(f)), f);
    EXPECT_EQ(te::FieldByName("AlbumArtist"), te::kAlbumArtist);
    // A name must match whole: one letter too many or one too few both give -1.
    EXPECT_EQ(te::FieldByName("titles"), -1);
    EXPECT_EQ(te::FieldByName("titl"), -1);
}

}  // namespace tag_editor_test
