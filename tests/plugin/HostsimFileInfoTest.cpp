// The file information dialog, really shown in the display and driven by `hostsim fileinfo`
// through window messages, on real temporary files: what it shows, and what Save and Wipe Tag
// leave in the file.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "HostsimRunner.h"
#include "TempFile.h"
#include "TestHost.h"
#include "tag/Id3v2Reader.h"
#include "tag/TagLayout.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Control {
    std::string text;  // as hostsim prints it: a backslash doubled, \r and \n spelled out
    bool enabled = false;
};

// What hostsim printed: the controls after the opening and after each action, in order.
struct DialogRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
    std::vector<std::pair<std::string, std::map<int, Control>>> snapshots;
    std::vector<int> order;  // the control ids of the first snapshot, in the order printed

    const std::map<int, Control>& After(const std::string& action) const {
        for (const auto& [name, controls] : snapshots)
            if (name == action) return controls;
        static const std::map<int, Control> none;
        ADD_FAILURE() << "no controls printed after '" << action << "' in:\n" << out;
        return none;
    }
    bool Has(const std::string& line) const {
        std::istringstream lines(out);
        for (std::string l; std::getline(lines, l);) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            if (l == line) return true;
        }
        return false;
    }
};

DialogRun ParseRun(DWORD exitCode, const std::string& out) {
    DialogRun run;
    run.exitCode = exitCode;
    run.out = out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("action=", 0) == 0) {
            run.snapshots.push_back({line.substr(7), {}});
        } else if (line.rfind("control=", 0) == 0 && !run.snapshots.empty()) {
            const size_t text = line.find(" text=");
            const size_t enabled = line.rfind(" enabled=");
            if (text == std::string::npos || enabled == std::string::npos) continue;
            const int id = std::stoi(line.substr(8, text - 8));
            run.snapshots.back().second[id] = {line.substr(text + 6, enabled - text - 6),
                                               line.substr(enabled + 9) == "1"};
            if (run.snapshots.size() == 1) run.order.push_back(id);
        }
    }
    return run;
}

DialogRun FileInfo(const std::string& arguments) {
    const ProgramRun run = RunHostsim("fileinfo " + arguments);
    return ParseRun(run.exitCode, run.out);
}

// A file name as hostsim prints it.
std::string Printed(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\\') out += '\\';
    }
    return out;
}

std::string Padded(const std::string& text, size_t width) {
    std::string field = text.substr(0, width);
    field.resize(width, ' ');
    return field;
}

Bytes Tag(const std::string& title, const std::string& artist, const std::string& album,
          const std::string& year, const std::string& comment, uint8_t genre) {
    const std::string text = "TAG" + Padded(title, 30) + Padded(artist, 30) +
                             Padded(album, 30) + Padded(year, 4) + Padded(comment, 30);
    Bytes tag(text.begin(), text.end());
    tag.push_back(genre);
    return tag;
}

// 1000 bytes that are not a tag, optionally followed by one.
Bytes Body(const Bytes& tag = {}) {
    Bytes bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 1);
    bytes.insert(bytes.end(), tag.begin(), tag.end());
    return bytes;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The tags of a file the dialog saved: its ID3v2 tag's text frames, as UTF-8, the bytes between
// the tags, and its ID3v1 tag.
struct SavedFile {
    int id3v2Version = 0;  // 0: no ID3v2 tag
    std::map<std::string, std::string> frames;  // text frames and COMM's text, by frame id
    Bytes between;
    Bytes id3v1;
};

// A frame's first string in its encoding, as UTF-8, by the core's own decoding.
std::string DecodeText(uint8_t encoding, const uint8_t* p, size_t n) {
    char text[1024];
    DecodeId3v2String(encoding, p, uint32_t(n), text, sizeof text);
    return text;
}

SavedFile ReadSaved(const Bytes& file) {
    SavedFile saved;
    const size_t end = file.size() >= 10 ? tag_layout::Id3v2TagSize(file.data()) : 0;
    if (end != 0) {
        saved.id3v2Version = file[3];
        for (size_t at = 10; at + 10 <= end && file[at] != 0;) {
            const std::string id(reinterpret_cast<const char*>(&file[at]), 4);
            const uint8_t* b = &file[at + 4];
            const size_t length = saved.id3v2Version == 4
                                      ? size_t(b[0]) << 21 | size_t(b[1]) << 14 | b[2] << 7 | b[3]
                                      : size_t(b[0]) << 24 | size_t(b[1]) << 16 | b[2] << 8 | b[3];
            const uint8_t* body = &file[at + 10];
            if (id[0] == 'T' && length > 0) {
                saved.frames[id] = DecodeText(body[0], body + 1, length - 1);
            } else if (id == "COMM" && length > 4) {
                // Encoding, language, the description and its terminator, then the text.
                const uint32_t rest = uint32_t(length) - 4;
                const uint32_t skip = 4 + Id3v2StringLength(body[0], body + 4, rest) +
                                      Id3v2TerminatorSize(body[0]);
                if (length >= skip) saved.frames[id] = DecodeText(body[0], body + skip, length - skip);
            }
            at += 10 + length;
        }
    }
    size_t tail = file.size();
    if (file.size() >= end + 128 && std::memcmp(&file[file.size() - 128], "TAG", 3) == 0)
        tail -= 128;
    saved.between.assign(file.begin() + long(end), file.begin() + long(tail));
    saved.id3v1.assign(file.begin() + long(tail), file.end());
    return saved;
}

const Bytes kThirtyCharTitle =
    Tag("A Title Of Exactly Thirty Char", "Some Artist", "Some Album", "2001", "A comment", 17);

TEST(FileInfoDialog, OpensUntaggedFileWithDefaultsInTemplateOrder) {
    TempFile file(Body());
    const DialogRun run = FileInfo(Quoted(file.Path()));
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    // The controls of old in their order, the album artist, track, their labels and the cover
    // among them.
    const std::vector<int> templateOrder = {1001, 1002, 1003, 1012, 1004, 1007, 1006, 1013,
                                            3,    2,    1008, 2001, 2002, 2003, 2004, 2007,
                                            2005, 2006, 2008, 1014, -1,   8,    1010, 1011};
    EXPECT_EQ(run.order, templateOrder) << "children in Z order must be the template's order";
    EXPECT_TRUE(run.Has("dialog_owner_is_host=1 dialog_visible=1")) << run.out;
    EXPECT_TRUE(run.Has("host=ExtendedInfo result=0 stored=0")) << run.out;
    const std::map<int, std::string> expected = {
        {1001, "Edit Me!"},     {1002, "Edit Me!"},    {1003, "Edit Me!"},
        {1004, "Edit Me!"},     {1007, "1998"},        {1006, "Blues"},
        {3, "Wipe Tag"},        {2, "Save"},           {1008, Printed(file.Path())},
        {2001, "TAG Info"},     {2002, "Artist Name"}, {2003, "Song Title"},
        {2004, "Album Title"},  {2005, "Comment"},     {2006, "Year / Genre"},
        {-1, "File Info"},      {8, "Close"},          {1011, "Use Me!"},
        {1012, ""},             {1013, ""},            {2007, "Album Artist"},
        {2008, "Track"},        {1014, ""},
        // The details of the file itself, which holds no MPEG audio.
        {1010, "No MPEG audio stream found\\r\\nLength: 1000 Bytes"}};
    const auto& open = run.After("open");
    for (const auto& [id, text] : expected) {
        ASSERT_TRUE(open.count(id)) << "control " << id << " missing in:\n" << run.out;
        EXPECT_EQ(open.at(id).text, text) << "control " << id;
        EXPECT_TRUE(open.at(id).enabled) << "control " << id;
    }
    EXPECT_TRUE(run.Has("dialog_destroyed=1")) << run.out;
}

struct SaveCase {
    const char* name;
    Bytes before;
    std::string actions;
    std::map<std::string, std::string> frames;  // the ID3v2 tag's text after Save
    Bytes id3v1;                                // the ID3v1 tag after Save
};

// Save writes what the dialog shows into a new ID3v2.3 tag (in full) and the ID3v1 tag (cut to
// its fields); the bytes between stay.
TEST(FileInfoDialog, SaveWritesWhatTheDialogHolds) {
    const std::string thirtyOne = "Thirty-one characters of artist";
    using Frames = std::map<std::string, std::string>;
    const Frames defaults = {{"TPE1", "Edit Me!"}, {"TIT2", "Edit Me!"}, {"TALB", "Edit Me!"},
                             {"COMM", "Edit Me!"}, {"TYER", "1998"},     {"TCON", "Blues"}};
    Frames longArtist = defaults;
    longArtist["TPE1"] = thirtyOne;
    longArtist["TYER"] = "20245";
    const SaveCase cases[] = {
        {"untagged file: the defaults", Body(), "", defaults,
         Tag("Edit Me!", "Edit Me!", "Edit Me!", "1998", "Edit Me!", 0)},
        {"30-character title saved back whole", Body(kThirtyCharTitle), "",
         {{"TPE1", "Some Artist"}, {"TIT2", "A Title Of Exactly Thirty Char"},
          {"TALB", "Some Album"}, {"COMM", "A comment"}, {"TYER", "2001"}, {"TCON", "Rock"}},
         kThirtyCharTitle},
        {"edited fields and genre; an emptied field has no frame", Body(kThirtyCharTitle),
         "--set title=New --set artist=Who --set album= --set comment=Fine --set year=1999 "
         "--genre Jazz --set albumartist=Band --set track=3/12",
         {{"TPE1", "Who"}, {"TIT2", "New"}, {"COMM", "Fine"}, {"TYER", "1999"},
          {"TCON", "Jazz"}, {"TPE2", "Band"}, {"TRCK", "3/12"}},
         Tag("New", "Who", "", "1999", "Fine", 8)},
        {"texts longer than an ID3v1 field are whole in the ID3v2 tag", Body(),
         "--set \"artist=" + thirtyOne + "\" --set year=20245", longArtist,
         Tag("Edit Me!", thirtyOne.substr(0, 30), "Edit Me!", "2024", "Edit Me!", 0)},
        {"a genre not in the list: its text, and Other in the ID3v1 tag", Body(),
         "--set genre=Chiptune", [&] { Frames f = defaults; f["TCON"] = "Chiptune"; return f; }(),
         Tag("Edit Me!", "Edit Me!", "Edit Me!", "1998", "Edit Me!", 12)},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.before);
        const DialogRun run = FileInfo(Quoted(file.Path()) + " " + c.actions + " --press save");
        ASSERT_EQ(run.exitCode, 0u) << run.out;
        EXPECT_EQ(run.After("press save").at(1011).text, "TAG Saved!") << run.out;
        const SavedFile saved = ReadSaved(file.Read());
        EXPECT_EQ(saved.id3v2Version, 3);
        EXPECT_EQ(saved.frames, c.frames);
        EXPECT_EQ(saved.between, Body()) << "the bytes between the tags";
        EXPECT_EQ(saved.id3v1, c.id3v1);
    }
}

// Any character, through the wide-character controls: Cyrillic, Greek, CJK and one beyond the
// Basic Multilingual Plane go into the ID3v2 tag as UTF-16, and show again when it is reopened.
TEST(FileInfoDialog, UnicodeTextIsSavedAndShownAgain) {
    struct Field {
        const char* name;
        int control;
        const char* frame;
        std::string escaped;  // as hostsim takes it
        std::string utf8;
    };
    const Field fields[] = {
        {"title", 1002, "TIT2", "\\u041f\\u0435\\u0441\\u043d\\u044f",
         "\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f"},
        {"artist", 1001, "TPE1", "\\u0391\\u03c1\\u03b7\\u03c2",
         "\xce\x91\xcf\x81\xce\xb7\xcf\x82"},
        {"album", 1003, "TALB", "\\u97f3\\u697d", "\xe9\x9f\xb3\xe6\xa5\xbd"},
        {"comment", 1004, "COMM", "Note \\U0001F3B5", "Note \xf0\x9f\x8e\xb5"},
        {"albumartist", 1012, "TPE2", "Caf\\u00e9", "Caf\xc3\xa9"},
    };
    TempFile file(Body(kThirtyCharTitle));
    std::string actions;
    for (const Field& f : fields) actions += " --set \"" + std::string(f.name) + "=" + f.escaped + "\"";
    const DialogRun saved = FileInfo(Quoted(file.Path()) + actions + " --press save");
    ASSERT_EQ(saved.exitCode, 0u) << saved.out;
    EXPECT_EQ(saved.After("press save").at(1011).text, "TAG Saved!") << saved.out;
    const SavedFile tags = ReadSaved(file.Read());
    for (const Field& f : fields) EXPECT_EQ(tags.frames.at(f.frame), f.utf8) << f.name;
    EXPECT_EQ(tags.between, Body());

    const DialogRun reopened = FileInfo(Quoted(file.Path()));
    ASSERT_EQ(reopened.exitCode, 0u) << reopened.out;
    for (const Field& f : fields)
        EXPECT_EQ(reopened.After("open").at(f.control).text, f.utf8) << f.name;
}

TEST(FileInfoDialog, TaggedFileShowsItsFields) {
    TempFile file(Body(kThirtyCharTitle));
    const DialogRun run = FileInfo(Quoted(file.Path()));
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    const auto& open = run.After("open");
    const std::map<int, std::string> expected = {{1001, "Some Artist"},
                                                 {1002, "A Title Of Exactly Thirty Char"},
                                                 {1003, "Some Album"},
                                                 {1004, "A comment"},
                                                 {1007, "2001"},
                                                 {1006, "Rock"},
                                                 {1011, "Use Me!"}};
    for (const auto& [id, text] : expected) EXPECT_EQ(open.at(id).text, text) << "control " << id;
}

// A file with an ID3v2 tag (UTF-16 text behind a 1 MB cover) and no ID3v1 tag, as the
// tagged_files test makes it: the fields start from the ID3v2 tag.
TEST(FileInfoDialog, FileWithOnlyAnId3v2TagShowsItsFields) {
    const DialogRun run = FileInfo(Quoted(SourcePath("build/tagged/cover-1mb.mp3")));
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    const auto& open = run.After("open");
    const std::map<int, std::string> expected = {{1001, "Cover Artist"}, {1002, "Cover Title"},
                                                 {1003, "Cover Album"},  {1004, "Comment text"},
                                                 {1007, "2021"},         {1006, "Jazz"},
                                                 {1011, "Use Me!"}};
    for (const auto& [id, text] : expected) EXPECT_EQ(open.at(id).text, text) << "control " << id;
}

TEST(FileInfoDialog, KeysForTheDialogReachTheHostLoopAsNullMessages) {
    // The Space key-down and key-up, and the character the key-down makes (queued after the
    // key-up), are taken by the dialog through the hook; the host's own loop sees three null
    // messages and no key.
    TempFile file(Body());
    const DialogRun run = FileInfo(Quoted(file.Path()) + " --press save");
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    EXPECT_TRUE(run.Has("press=save focused=1 host_key_messages=0 host_null_messages=3"))
        << run.out;
}

struct WipeCase {
    const char* name;
    Bytes before;
    Bytes after;
};

TEST(FileInfoDialog, WipeTagRemovesTheTag) {
    const WipeCase cases[] = {
        {"tagged file loses its last 128 bytes", Body(kThirtyCharTitle), Body()},
        {"untagged file is left as it is", Body(), Body()},
        {"a lower-case tag is a tag", Body(Concat({'t', 'a', 'g'}, Bytes(125, ' '))), Body()},
    };
    for (const WipeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.before);
        const DialogRun run = FileInfo(Quoted(file.Path()) + " --press wipe");
        ASSERT_EQ(run.exitCode, 0u) << run.out;
        EXPECT_EQ(run.After("press wipe").at(1011).text, "TAG Wiped!") << run.out;
        EXPECT_EQ(file.Read(), c.after);
    }
}

TEST(FileInfoDialog, UnreadableFileDisablesTheTagControls) {
    // Held open without any sharing, the file cannot be opened by the dialog at all.
    TempFile file(Body(kThirtyCharTitle));
    HANDLE holder =
        CreateFileA(file.Path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const DialogRun run = FileInfo(Quoted(file.Path()) + " --press save --press wipe");
    CloseHandle(holder);
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    const auto& open = run.After("open");
    for (int id : {2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 3, 2})
        EXPECT_FALSE(open.at(id).enabled) << "control " << id << " should be disabled";
    for (int id : {1001, 1002, 1003, 1012, 1004, 1007, 1006, 1013, 1008, 8, 1010, 1011, -1})
        EXPECT_TRUE(open.at(id).enabled) << "control " << id << " should stay enabled";
    for (int id : {1001, 1002, 1003, 1004, 1007, 1006, 1010})
        EXPECT_EQ(open.at(id).text, "") << "control " << id << " should stay empty";
    EXPECT_EQ(open.at(1011).text, "Cannot Edit TAG");
    EXPECT_EQ(open.at(1008).text, Printed(file.Path()));
    EXPECT_TRUE(run.Has("press=save skipped=disabled")) << run.out;
    EXPECT_TRUE(run.Has("press=wipe skipped=disabled")) << run.out;
    EXPECT_EQ(run.After("press wipe").at(1011).text, "Cannot Edit TAG");
    EXPECT_EQ(file.Read(), Body(kThirtyCharTitle));
}

TEST(FileInfoDialog, FileThatCannotBeOpenedForWritingGivesTheOpeningError) {
    // Held open by this process for reading with read sharing only, the file opens for reading
    // and not for writing, and the status says why. (A read-only attribute does not do it under
    // wine run as root.)
    for (const char* press : {"save", "wipe"}) {
        SCOPED_TRACE(press);
        TempFile file(Body(kThirtyCharTitle));
        HANDLE holder = CreateFileA(file.Path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        const DialogRun run =
            FileInfo(Quoted(file.Path()) + " --set title=Changed --press " + press);
        CloseHandle(holder);
        ASSERT_EQ(run.exitCode, 0u) << run.out;
        EXPECT_EQ(run.After("open").at(1002).text, "A Title Of Exactly Thirty Char")
            << "the file opens for reading";
        EXPECT_EQ(run.After(std::string("press ") + press).at(1011).text,
                  "Error Opening: `" + Printed(file.Path()) +
                      "` for writing: the file is in use by another program")
            << run.out;
        EXPECT_EQ(file.Read(), Body(kThirtyCharTitle));
    }
}

TEST(FileInfoDialog, CloseButtonDestroysTheDialog) {
    TempFile file(Body());
    const DialogRun run = FileInfo(Quoted(file.Path()) + " --press close");
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    // Key-down and key-up come to the host's loop nulled; the character the key-down made is
    // queued after the key-up, which closes the dialog, and goes with the destroyed button.
    EXPECT_TRUE(run.Has("press=close focused=1 host_key_messages=0 host_null_messages=2"))
        << run.out;
    const size_t closed = run.out.find("action=press close");
    ASSERT_NE(closed, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("dialog=closed", closed), run.out.find('\n', closed) + 1) << run.out;
    EXPECT_FALSE(run.Has("closed_by=WM_CLOSE")) << "the button closed it already";
    EXPECT_TRUE(run.Has("dialog_destroyed=1")) << run.out;
    EXPECT_EQ(file.Read(), Body()) << "closing writes nothing";
}

// An ID3v2.4 tag in Cyrillic, Greek and CJK with a PNG front cover, as mutagen writes it: every
// field shows in Unicode, the cover is scaled into its box, and the details are the file's own.
TEST(FileInfoDialog, ShowsAUnicodeTagWithItsCoverAndTheFilesFigures) {
    const DialogRun run = FileInfo(Quoted(SourcePath("build/tagged/unicode-cover.mp3")));
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    const auto& open = run.After("open");
    const std::map<int, std::string> expected = {
        {1002, "\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f \xd0\xbe \xd0\xbc\xd0\xbe\xd1\x80\xd0\xb5"},
        {1001, "\xce\x91\xcf\x81\xcf\x84\xce\xaf\xcf\x83\xcf\x84\xce\xb1\xcf\x82"},
        {1003, "\xe9\x9f\xb3\xe6\xa5\xbd\xe3\x81\xae\xe6\x97\x85"},
        {1012, "Ensemble"},
        {1013, "3/12"},
        {1007, "2024"},
        {1006, "Chanson"},
        {1004, "Note \xf0\x9f\x8e\xb5"},
        {1011, "Use Me!"},
        // 3 s of 128 kbit/s joint stereo at 44.1 kHz: the file's own figures, nothing plays.
        {1010, "Length: 3 Seconds\\r\\nMPEG Version: MPEG 1\\r\\nLayer: 3\\r\\n"
               "SampleRate: 44100\\r\\nBitRate: 128\\r\\nMode: Stereo\\r\\nLength: 60978 Bytes"},
    };
    for (const auto& [id, text] : expected) EXPECT_EQ(open.at(id).text, text) << "control " << id;
    // The square cover fills the box's height (100 dialog units) or its width.
    std::smatch image;
    ASSERT_TRUE(std::regex_search(run.out, image,
                                  std::regex("control_image=1014 width=([0-9]+) height=([0-9]+)")))
        << run.out;
    const long width = std::stol(image[1]);
    const long height = std::stol(image[2]);
    EXPECT_GT(width, 50) << run.out;
    EXPECT_EQ(width, height) << "a square picture stays square";
}

TEST(FileInfoDialog, APictureThatDoesNotDecodeShowsNone) {
    const DialogRun run = FileInfo(Quoted(SourcePath("build/tagged/cover-1mb.mp3")));
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    EXPECT_EQ(run.out.find("control_image="), std::string::npos) << run.out;
    EXPECT_EQ(run.After("open").at(1002).text, "Cover Title");
}

TEST(FileInfoDialog, ScreenshotOfTheOpenDialog) {
    // Kept beside the build tree for people to look at: build/fileinfo.png.
    const std::string png = SONIVANE_SCREENSHOT;
    std::string windowsPath = "Z:" + png;
    for (char& c : windowsPath)
        if (c == '/') c = '\\';
    DeleteFileA(windowsPath.c_str());
    const DialogRun run = FileInfo(Quoted(SourcePath("build/tagged/unicode-cover.mp3")) +
                                   " --screenshot " + Quoted(png));
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    EXPECT_TRUE(run.Has("screenshot=" + png + " written=1")) << run.out;
    HANDLE picture = CreateFileA(windowsPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(picture, INVALID_HANDLE_VALUE) << "no picture at " << windowsPath;
    char signature[8] = {};
    DWORD got = 0;
    ReadFile(picture, signature, sizeof signature, &got, nullptr);
    CloseHandle(picture);
    EXPECT_EQ(std::string(signature, got), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
