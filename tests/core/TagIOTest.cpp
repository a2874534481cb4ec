// The ID3v1 tag: parsing the last 128 bytes, and reading, writing and wiping the tag of real
// files opened through the platform's file calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "tag/GenreList.h"
#include "tag/TagIO.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The fields of a tag as raw bytes: each padded with spaces to its width; a field may hold
// zero bytes (std::string with an explicit length).
struct RawTag {
    // The letters are a member so that a case can write something other than "TAG"; the default
    // gives the usual tag.
    std::string magic = "TAG";
    std::string title;
    std::string artist;
    std::string album;
    std::string year;
    std::string comment;
    // Written as a single byte, so only its low 8 bits reach the file.
    int genre = 0;
};

void Put(Bytes& bytes, size_t offset, size_t width, const std::string& text) {
    // Exactly width bytes are written: text past the width is dropped, a shorter text is padded
    // with spaces, and zero bytes in the text are copied as they are.
    for (size_t i = 0; i < width; ++i) bytes[offset + i] = i < text.size() ? uint8_t(text[i]) : ' ';
}

Bytes TagBytes(const RawTag& raw) {
    // Offsets in the 128 bytes: letters 0, title 3, artist 33, album 63, year 93, comment 97 for
    // 30 bytes with no separate track byte, genre 127.
    Bytes bytes(128, 0);
    Put(bytes, 0, 3, raw.magic);
    Put(bytes, 3, 30, raw.title);
    Put(bytes, 33, 30, raw.artist);
    Put(bytes, 63, 30, raw.album);
    Put(bytes, 93, 4, raw.year);
    Put(bytes, 97, 30, raw.comment);
    bytes[127] = uint8_t(raw.genre);
    return bytes;
}

// Audio-like bytes that are no tag: a pattern, so that any moved or changed byte shows.
Bytes Body(size_t n) {
    Bytes bytes(n);
    // Each byte is i * 7 + 3 modulo 256, e.g. 3, 10, 17 for i = 0, 1, 2 and 6 for i = 37; since 7
    // is odd the pattern repeats only every 256 bytes.
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
}

// a is taken by value, so the caller's vector is left as it was.
Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A record full of a marker character, so that a missing terminator shows.
Id3v1Tag Marked() {
    Id3v1Tag tag;
    // Every byte of the record, numbers included, becomes 0x7F, so a field the code under test
    // leaves alone still shows the marker.
    std::memset(&tag, 0x7F, sizeof tag);
    return tag;
}

// Every string of the record ends inside its field.
void ExpectTerminated(const Id3v1Tag& tag) {
    // memchr searches only within each array's own size, so a string that runs on into the next
    // field fails.
    EXPECT_NE(std::memchr(tag.title, 0, sizeof tag.title), nullptr) << "title";
    EXPECT_NE(std::memchr(tag.artist, 0, sizeof tag.artist), nullptr) << "artist";
    EXPECT_NE(std::memchr(tag.album, 0, sizeof tag.album), nullptr) << "album";
    EXPECT_NE(std::memchr(tag.year, 0, sizeof tag.year), nullptr) << "year";
    EXPECT_NE(std::memchr(tag.comment, 0, sizeof tag.comment), nullptr) << "comment";
    EXPECT_NE(std::memchr(tag.genreName, 0, sizeof tag.genreName), nullptr) << "genre name";
}

// A real file in the temporary folder, removed at the end of the test.
class TempFile {
public:
    explicit TempFile(const Bytes& contents) {
        // The counter and the process id give each object its own file name, so several files in
        // one test, or tests in separate processes, do not share a path.
        static int counter = 0;
#if defined(_WIN32)
        const int pid = _getpid();
#else
        const int pid = static_cast<int>(getpid());
#endif
        path_ = (std::filesystem::temp_directory_path() /
                 ("sonivane-tag-" + std::to_string(pid) + "-" + std::to_string(++counter)))
                    .string();
        // The stream closes when the constructor ends, so the contents are on disk before any
        // Open.
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(contents.data()), std::streamsize(contents.size()));
    }
    ~TempFile() {
        // The handle is closed before remove because Open shares only reading and writing, and
        // Windows refuses to delete a file that is open without delete sharing.
        Close();
        std::remove(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Opens the file as the file information dialog does; INVALID_HANDLE_VALUE on failure.
    HANDLE Open(DWORD access = GENERIC_READ | GENERIC_WRITE) {
        // Only one handle is held at a time; a second Open closes the first.
        Close();
        handle_ = CreateFileA(path_.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle_;
    }
    void Close() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    Bytes Contents() {
        // Closes the handle first, so a check that needs the handle after this must call Open
        // again.
        Close();
        std::ifstream in(path_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Moving by zero from FILE_CURRENT returns the current position, its low 32 bits, without changing
// it.
DWORD Position(HANDLE file) { return SetFilePointer(file, 0, nullptr, FILE_CURRENT); }

// ---- ParseTag -------------------------------------------------------------------------------

struct ParseCase {
    const char* what;
    RawTag raw;
    std::string title, artist, album, year, comment;
    // genre and genreName are what the record should hold after parsing, which for a byte above
    // 147 is not the raw byte.
    int32_t genre;
    const char* genreName;
};

TEST(ParseTag, FillsTheRecordFromTheLast128Bytes) {
    const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    // The letters match in any case; trailing spaces are trimmed and leading ones kept; a zero
    // byte ends a field's string; a genre byte above 147 is read as 147, "Synthpop".
    const ParseCase cases[] = {
        {"upper case", {"TAG", "Song", "Band", "Disc", "1998", "Fine", 17},
         "Song", "Band", "Disc", "1998", "Fine", 17, "Rock"},
        {"lower-case letters", {"tag", "Song", "", "", "", "", 0},
         "Song", "", "", "", "", 0, "Blues"},
        {"mixed-case letters", {"tAg", "Song", "", "", "", "", 8},
         "Song", "", "", "", "", 8, "Jazz"},
        {"trailing spaces trimmed, leading kept", {"TAG", "  Two  words   ", "", "", "98  ", "", 0},
         "  Two  words", "", "", "98", "", 0, "Blues"},
        {"embedded zero ends a string", {"TAG", std::string("Ab\0cd", 5), "", "", "", "", 0},
         "Ab", "", "", "", "", 0, "Blues"},
        {"fields of spaces only are empty", {"TAG", "", std::string(30, ' '), "", "    ", "", 0},
         "", "", "", "", "", 0, "Blues"},
        {"30-character title whole", {"TAG", thirty, thirty, thirty, "2024", thirty, 1},
         thirty, thirty, thirty, "2024", thirty, 1, "Classic Rock"},
        {"genre 147 kept", {"TAG", "", "", "", "", "", 147}, "", "", "", "", "", 147, "Synthpop"},
        {"genre 148 is the last genre", {"TAG", "", "", "", "", "", 148}, "", "", "", "", "", 147,
         "Synthpop"},
        {"genre 200 is the last genre", {"TAG", "", "", "", "", "", 200}, "", "", "", "", "", 147,
         "Synthpop"},
        {"genre 255 is the last genre", {"TAG", "", "", "", "", "", 255}, "", "", "", "", "", 147,
         "Synthpop"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts marked, so ExpectTerminated catches any field whose terminator was not written.
        Id3v1Tag tag = Marked();
        TagIO io;
        // ParseTag works on the 128 bytes themselves, so no file is needed.
        ASSERT_EQ(io.ParseTag(TagBytes(c.raw).data(), &tag), 1);
        EXPECT_EQ(tag.present, 1);
        ExpectTerminated(tag);
        EXPECT_EQ(std::string(tag.title), c.title);
        EXPECT_EQ(std::string(tag.artist), c.artist);
        EXPECT_EQ(std::string(tag.album), c.album);
        EXPECT_EQ(std::string(tag.year), c.year);
        EXPECT_EQ(std::string(tag.comment), c.comment);
        EXPECT_EQ(tag.genre, c.genre);
        EXPECT_STREQ(tag.genreName, c.genreName);
    }
}

TEST(ParseTag, BytesWithoutTheLettersAreNoTag) {
    // "\0AG" needs std::string(magic, 3) below, since a plain conversion would stop at its leading
    // zero.
    for (const char* magic : {"TAF", "XAG", "TA ", "\0AG"}) {
        RawTag raw;
        raw.magic = std::string(magic, 3);
        raw.title = "Not a tag";
        Id3v1Tag tag = Marked();
        TagIO io;
        // Parsing still returns 1: the bytes were read, they are just not a tag.
        EXPECT_EQ(io.ParseTag(TagBytes(raw).data(), &tag), 1) << magic;
        EXPECT_EQ(tag.present, 0) << magic;
        EXPECT_EQ(tag.title[0], 0x7F) << "the other fields are left as they were: " << magic;
    }
}

TEST(ParseTag, CommentKeepsItsLastByteAndHasNoTrackNumber) {
    // "Nice", zeros, and a track number 5 in the last byte after a zero byte.
    RawTag raw;
    // 4 + 25 + 1 = 30 bytes, the whole comment field, so the 0x05 lands in its last byte, offset
    // 126 of the tag.
    raw.comment = "Nice" + std::string(25, '\0') + "\x05";
    raw.genre = 3;
    Id3v1Tag tag = Marked();
    TagIO io;
    ASSERT_EQ(io.ParseTag(TagBytes(raw).data(), &tag), 1);
    EXPECT_STREQ(tag.comment, "Nice");
    // The byte at index 29 is kept and a terminator follows at 30, so the comment array holds 30
    // bytes plus one.
    EXPECT_EQ(tag.comment[29], 5) << "the whole 30 bytes are the comment";
    EXPECT_EQ(tag.comment[30], 0);
    EXPECT_EQ(tag.genre, 3);
}

// ---- ReadTag --------------------------------------------------------------------------------

TEST(ReadTag, ReadsTheTagAndRestoresThePosition) {
    struct Case {
        int genreByte;
        int32_t genre;
        const char* genreName;
    };
    // Unlike ParseTag, which reads any byte above 147 as 147, ReadTag reads such a byte as 0,
    // "Blues".
    for (const Case& c : {Case{255, 0, "Blues"}, Case{200, 0, "Blues"}, Case{148, 0, "Blues"},
                          Case{147, 147, "Synthpop"}, Case{9, 9, "Metal"}}) {
        SCOPED_TRACE("genre byte " + std::to_string(c.genreByte));
        // Lower-case letters, a title and year with trailing spaces, and 500 body bytes before the
        // tag.
        TempFile file(Join(Body(500), TagBytes({"tag", "Title  ", "Artist", "", "98  ", "C",
                                                c.genreByte})));
        HANDLE handle = file.Open();
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        // The position is moved to 17 so that putting it back can be told apart from leaving it at
        // 0 or at the end.
        ASSERT_EQ(SetFilePointer(handle, 17, nullptr, FILE_BEGIN), 17u);
        Id3v1Tag tag = Marked();
        TagIO io;
        ASSERT_EQ(io.ReadTag(handle, &tag), 1);
        EXPECT_EQ(tag.present, 1);
        ExpectTerminated(tag);
        EXPECT_STREQ(tag.title, "Title");
        EXPECT_STREQ(tag.artist, "Artist");
        EXPECT_STREQ(tag.album, "");
        EXPECT_STREQ(tag.year, "98");
        EXPECT_STREQ(tag.comment, "C");
        EXPECT_EQ(tag.genre, c.genre);
        EXPECT_STREQ(tag.genreName, c.genreName);
        EXPECT_EQ(Position(handle), 17u) << "the file position is put back";
    }
}

TEST(ReadTag, FileWithoutTagReadsAsAbsent) {
    TempFile file(Body(300));
    HANDLE handle = file.Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_EQ(SetFilePointer(handle, 5, nullptr, FILE_BEGIN), 5u);
    Id3v1Tag tag = Marked();
    TagIO io;
    // A file without a tag still returns 1, with present 0, and its position is put back as well.
    EXPECT_EQ(io.ReadTag(handle, &tag), 1);
    EXPECT_EQ(tag.present, 0);
    EXPECT_EQ(Position(handle), 5u);
}

TEST(ReadTag, FileShorterThanATagCannotBeRead) {
    // Sizes 0, 3 and 127 are all under 128: the call returns 0 and sets present to 0.
    for (size_t size : {size_t(0), size_t(3), size_t(127)}) {
        TempFile file(Bytes(size, 'T'));
        HANDLE handle = file.Open();
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        Id3v1Tag tag = Marked();
        TagIO io;
        EXPECT_EQ(io.ReadTag(handle, &tag), 0) << size << " bytes";
        EXPECT_EQ(tag.present, 0) << size << " bytes";
    }
}

// ---- WriteTag -------------------------------------------------------------------------------

Id3v1Tag Record(const char* title, const char* artist, const char* album, const char* year,
                const char* comment, int32_t genre) {
    // Starts from Marked, so each byte after a string's terminator stays 0x7F; the spaces expected
    // in the written tag show that the writer stops at the terminator, and genreName stays marked
    // while the genre number alone decides the byte.
    Id3v1Tag tag = Marked();
    tag.present = 1;
    std::snprintf(tag.title, sizeof tag.title, "%s", title);
    std::snprintf(tag.artist, sizeof tag.artist, "%s", artist);
    std::snprintf(tag.album, sizeof tag.album, "%s", album);
    std::snprintf(tag.year, sizeof tag.year, "%s", year);
    std::snprintf(tag.comment, sizeof tag.comment, "%s", comment);
    tag.genre = genre;
    return tag;
}

TEST(WriteTag, ReplacesATagInPlaceOrAppendsOne) {
    // Upper- and lower-case letters are both recognised as a tag to replace.
    const Bytes old = TagBytes({"TAG", "Old", "Old", "Old", "1970", "Old", 5});
    const Bytes oldLower = TagBytes({"tag", "Old", "", "", "", "", 5});
    struct Case {
        const char* what;
        Bytes before;
        size_t kept;  // leading bytes that must stay as they were
    };
    // A tag after 1000 bytes is replaced, leaving 1128 bytes; a 128-byte file with no tag gets one
    // appended; a file that is only a tag is replaced whole, so no leading byte is kept.
    const Case cases[] = {
        {"no tag", Body(1000), 1000},
        {"a tag", Join(Body(1000), old), 1000},
        {"a lower-case tag", Join(Body(700), oldLower), 700},
        {"exactly 128 bytes, no tag", Body(128), 128},
        {"exactly a tag", old, 0},
    };
    const Id3v1Tag tag = Record("New title", "New artist", "", "98", "Said", 13);
    // Empty and short fields come out padded with spaces, as TagBytes pads them.
    const Bytes expected = TagBytes({"TAG", "New title", "New artist", "", "98", "Said", 13});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile file(c.before);
        HANDLE handle = file.Open();
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        TagIO io;
        ASSERT_TRUE(io.WriteTag(handle, &tag));
        const Bytes after = file.Contents();
        EXPECT_EQ(after, Join(Bytes(c.before.begin(), c.before.begin() + c.kept), expected))
            << "the bytes before the tag unchanged, then the new tag padded with spaces";
    }
}

Id3v1Tag Genre(int32_t genre) { return Record("", "", "", "", "", genre); }

TEST(WriteTag, WritesEachFieldWithinItsWidth) {
    const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    struct Case {
        const char* what;
        Id3v1Tag tag;
        Bytes expected;
    };
    // A terminated record whose title and year are then filled across their whole arrays with
    // non-zero bytes.
    Id3v1Tag unterminated = Record("", "Artist", "", "", "", 0);
    std::memset(unterminated.title, 'x', sizeof unterminated.title);  // no terminator at all
    std::memset(unterminated.year, '7', sizeof unterminated.year);
    // Fields are cut at their tag widths, 30 for the title and 4 for the year; genres outside 0 to
    // 147, negative ones included, are written as 0.
    const Case cases[] = {
        {"30-character title whole", Record(thirty.c_str(), "", "", "2001", "", 1),
         TagBytes({"TAG", thirty, "", "", "2001", "", 1})},
        {"unterminated fields cut at their width", unterminated,
         TagBytes({"TAG", std::string(30, 'x'), "Artist", "", "7777", "", 0})},
        {"genre 147 kept", Genre(147), TagBytes({"TAG", "", "", "", "", "", 147})},
        {"genre 148 written as 0", Genre(148), TagBytes({"TAG", "", "", "", "", "", 0})},
        {"genre 255 written as 0", Genre(255), TagBytes({"TAG", "", "", "", "", "", 0})},
        {"negative genre written as 0", Genre(-1), TagBytes({"TAG", "", "", "", "", "", 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 192 bytes with no tag at the end, so each tag is appended after them.
        TempFile file(Body(64 + 128));
        HANDLE handle = file.Open();
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        TagIO io;
        ASSERT_TRUE(io.WriteTag(handle, &c.tag));
        EXPECT_EQ(file.Contents(), Join(Body(64 + 128), c.expected));
    }
}

TEST(WriteTag, ThirtyCharacterTitleAndShortYearRoundTrip) {
    // The 30-character title fills its field and the year "98  " has trailing spaces; reading
    // trims them and writing pads them back.
    const Bytes original =
        TagBytes({"TAG", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "A", "B", "98  ", "C", 147});
    TempFile file(Join(Body(256), original));
    HANDLE handle = file.Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    Id3v1Tag tag = Marked();
    TagIO io;
    ASSERT_EQ(io.ReadTag(handle, &tag), 1);
    EXPECT_STREQ(tag.title, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
    EXPECT_STREQ(tag.year, "98");
    // The same handle serves the read and then the write.
    ASSERT_TRUE(io.WriteTag(handle, &tag));
    EXPECT_EQ(file.Contents(), Join(Body(256), original)) << "written back byte for byte";
}

TEST(WriteTag, FailsAndLeavesTheFileUnchanged) {
    const Id3v1Tag tag = Record("T", "A", "", "", "", 0);
    struct Case {
        const char* what;
        Bytes before;
        DWORD access;
    };
    // Any file under 128 bytes, even the three letters "TAG", and any handle opened without write
    // access make WriteTag fail.
    const Case cases[] = {
        {"empty file", Bytes(), GENERIC_READ | GENERIC_WRITE},
        {"127 bytes", Body(127), GENERIC_READ | GENERIC_WRITE},
        {"three bytes \"TAG\"", Bytes{'T', 'A', 'G'}, GENERIC_READ | GENERIC_WRITE},
        {"opened for reading only, no tag", Body(400), GENERIC_READ},
        {"opened for reading only, a tag",
         Join(Body(400), TagBytes({"TAG", "x", "", "", "", "", 1})), GENERIC_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile file(c.before);
        HANDLE handle = file.Open(c.access);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        TagIO io;
        EXPECT_FALSE(io.WriteTag(handle, &tag));
        // Contents closes the handle and reads the file through a separate stream, so any byte the
        // failed call wrote would show.
        EXPECT_EQ(file.Contents(), c.before);
    }
}

// ---- WipeTag --------------------------------------------------------------------------------

TEST(WipeTag, RemovesOnlyTheTag) {
    struct Case {
        const char* what;
        Bytes before;
        Bytes after;
    };
    // Mixed-case letters still mark a tag to remove.
    const Bytes tag = TagBytes({"Tag", "Gone", "", "", "", "", 2});
    // Exactly the last 128 bytes are cut when they are a tag; with no tag, even in a 128-byte
    // file, the call still succeeds and changes nothing.
    const Case cases[] = {
        {"a tag", Join(Body(900), tag), Body(900)},
        {"nothing but a tag", tag, Bytes()},
        {"no tag", Body(900), Body(900)},
        {"exactly 128 bytes, no tag", Body(128), Body(128)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile file(c.before);
        HANDLE handle = file.Open();
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        TagIO io;
        EXPECT_TRUE(io.WipeTag(handle));
        EXPECT_EQ(file.Contents(), c.after);
    }
}

TEST(WipeTag, FileShorterThanATagFailsUnchanged) {
    TempFile file(Body(100));
    HANDLE handle = file.Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    TagIO io;
    // Under 128 bytes nothing can be a tag, and the call fails.
    EXPECT_FALSE(io.WipeTag(handle));
    EXPECT_EQ(file.Contents(), Body(100));
}

// ---- GenreName ------------------------------------------------------------------------------

TEST(GenreName, CopiesTheNameWithinTheBuffer) {
    struct Case {
        int32_t index;
        int32_t size;
        int32_t result;
        const char* text;  // the buffer's text afterwards; "#" when untouched
    };
    // size counts the terminator: 6 holds "Blues" whole, 5 and 4 cut it to "Blue" and "Blu", and 1
    // leaves only the terminator; indices -1, 148 and 1000 return 0 and write nothing.
    const Case cases[] = {
        {0, 40, 1, "Blues"},
        {147, 40, 1, "Synthpop"},
        {40, 40, 1, "Alt. Rock"},
        {127, 40, 1, "Drum & Bass"},
        {140, 40, 1, "Contemporary Christian"},
        {0, 6, 1, "Blues"},
        {0, 5, 1, "Blue"},
        {0, 4, 1, "Blu"},
        {0, 1, 1, ""},
        {148, 40, 0, "#"},
        {-1, 40, 0, "#"},
        {1000, 40, 0, "#"},
    };
    for (const Case& c : cases) {
        char buffer[48];
        // 47 '#' bytes and a terminator; before keeps that text to compare an untouched buffer
        // against.
        std::memset(buffer, '#', sizeof buffer);
        buffer[sizeof buffer - 1] = '\0';
        std::string before(buffer);
        TagIO io;
        EXPECT_EQ(io.GenreName(c.index, buffer, c.size), c.result) << c.index << " in " << c.size;
        if (std::string(c.text) == "#") {
            EXPECT_EQ(std::string(buffer), before) << c.index;
        } else {
            EXPECT_STREQ(buffer, c.text) << c.index << " in " << c.size;
            // buffer[size] is one past the space given, so a write beyond it would replace the
            // '#'.
            EXPECT_EQ(buffer[c.size], '#') << "nothing written past the size";
        }
    }
}

TEST(GenreName, ListHas148NamesUpTo22CharactersThenNull) {
    size_t longest = 0;
    for (int32_t i = 0; i < kGenreCount; ++i) {
        // Every index below kGenreCount has a name.
        ASSERT_NE(kGenreNames[i], nullptr) << i;
        longest = std::max(longest, std::strlen(kGenreNames[i]));
    }
    EXPECT_EQ(kGenreCount, 148);
    // One entry more than kGenreCount, a null pointer, follows the last name.
    EXPECT_EQ(kGenreNames[kGenreCount], nullptr) << "the list ends with a null entry";
    EXPECT_EQ(longest, 22u);
    // The longest name, 22 characters ("Contemporary Christian", index 140), plus its terminator
    // must fit the record's genreName array.
    EXPECT_LT(longest, sizeof(Id3v1Tag::genreName));
}

}  // namespace
