// Tag files under fault, through the DLL in hostsim: a read-only file, files shorter than a tag,
// and tags saved or wiped by the file information dialog while the same file plays. The audio
// bytes never change: every byte between the tags stays, and the PCM played is the PCM of the
// untouched file.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "HostsimRunner.h"
#include "TempFile.h"
#include "Id3v2Bytes.h"
#include "tag/TagIO.h"
#include "tag/TagLayout.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bundled demo without its tag: the audio bytes.
Bytes DemoAudio() {
    Bytes bytes = ReadFileBytes(SourcePath("data/demo.mp3"));
    if (bytes.size() >= 128 && bytes[bytes.size() - 128] == 'T' &&
        bytes[bytes.size() - 127] == 'A' && bytes[bytes.size() - 126] == 'G')
        bytes.resize(bytes.size() - 128);
    return bytes;
}

Bytes WithTag(Bytes audio, const std::string& title) {
    std::string tag = "TAG" + title;
    tag.resize(127, ' ');
    audio.insert(audio.end(), tag.begin(), tag.end());
    audio.push_back(17);
    return audio;
}

// An ID3v2.3 tag with a title and `padding` zero bytes, before the audio.
Bytes WithId3v2(const Bytes& audio, const std::string& title, uint32_t padding) {
    return id3v2_bytes::Cat({id3v2_bytes::Build(3, {{"TIT2", id3v2_bytes::Latin1(title)}}, 0,
                                                 padding),
                             audio});
}

// The size of the ID3v2 tag a file starts with (0: none).
size_t Id3v2Size(const Bytes& file) {
    return file.size() >= 10 ? tag_layout::Id3v2TagSize(file.data()) : 0;
}

// The PCM `hostsim play` takes from the DLL for a file, with the run's output.
struct PlayResult {
    ProgramRun run;
    Bytes pcm;
};

PlayResult Play(const std::string& path, const std::string& options = "") {
    TempFile out(Bytes{});
    PlayResult result;
    result.run = RunHostsim("play " + Quoted(path) + " --out " + Quoted(out.Path()) + " " +
                            options);
    result.pcm = out.Read();
    return result;
}

void ExpectCleanRun(const ProgramRun& run) {
    EXPECT_EQ(run.exitCode, 0u) << run.out;
    EXPECT_EQ(run.Value("closes"), 1) << run.out;
    EXPECT_EQ(run.out.find("violation="), std::string::npos) << run.out;
}

TEST(TagFault, ReadOnlyFileIsNotReplaced) {
    const Bytes audio = DemoAudio();
    ASSERT_FALSE(audio.empty());
    const Bytes original = WithTag(audio, "Kept");
    TempFile file(original);
    ASSERT_TRUE(SetFileAttributesA(file.Path().c_str(), FILE_ATTRIBUTE_READONLY));
    // Wine keeps the attribute as the file's write permission, which root passes by: the
    // attribute blocks writing only where the system says so to any writer.
    const HANDLE probe = CreateFileA(file.Path().c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     0, nullptr);
    const bool writable = probe != INVALID_HANDLE_VALUE;
    if (writable) CloseHandle(probe);
    std::printf("read-only attribute %s opening for writing here\n",
                writable ? "does not block" : "blocks");

    // The new ID3v2 tag needs the file written anew and put in its place, which the attribute
    // forbids whether or not the system lets this process open the file for writing.
    const ProgramRun run =
        RunHostsim("fileinfo " + Quoted(file.Path()) + " --set title=Changed --press save");
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    const std::string status = run.StatusAfter("press save");
    EXPECT_NE(status.find(": the file is read-only"), std::string::npos) << run.out;
    EXPECT_EQ(file.Read(), original);
    // Playing needs no writing either way.
    ExpectCleanRun(Play(file.Path()).run);
}

struct ShortCase {
    const char* name;
    Bytes bytes;
    bool dialog;  // also opened in the dialog, Save and Wipe Tag pressed (seconds a file)
};

TEST(TagFault, FileShorterThanATagIsPlayedAndItsBytesKept) {
    const std::string tag127 = "TAG" + std::string(124, ' ');
    const ShortCase cases[] = {
        {"empty", {}, false},
        {"one byte", {0xFF}, false},
        {"the tag's first three letters", {'T', 'A', 'G'}, false},
        {"a tag short of its last byte", Bytes(tag127.begin(), tag127.end()), true},
        {"a frame header and 123 bytes", [] {
             Bytes b(127, 0);
             b[0] = 0xFF, b[1] = 0xFB, b[2] = 0x90;
             return b;
         }(), false},
    };
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.bytes);
        const PlayResult played = Play(file.Path());
        ExpectCleanRun(played.run);
        EXPECT_TRUE(played.pcm.empty()) << "PCM from " << c.bytes.size() << " bytes";
        if (!c.dialog) continue;

        // Too short for an ID3v1 tag of its own, it is given both tags around its bytes, and
        // Wipe Tag takes the fields away again; its own bytes stay between the tags.
        const ProgramRun run = RunHostsim("fileinfo " + Quoted(file.Path()) +
                                          " --press save --press wipe");
        ASSERT_EQ(run.exitCode, 0u) << run.out;
        EXPECT_EQ(run.StatusAfter("open"), "Use Me!") << run.out;
        EXPECT_EQ(run.StatusAfter("press save"), "TAG Saved!") << run.out;
        EXPECT_EQ(run.StatusAfter("press wipe"), "TAG Wiped!") << run.out;
        const Bytes after = file.Read();
        const size_t start = Id3v2Size(after);
        ASSERT_EQ(after.size(), start + c.bytes.size()) << "the ID3v1 tag wiped";
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), after.begin() + long(start)));
    }
}

// Plays `path` in hostsim at `delayMs` a block while `edit` runs on this thread, over and over
// up to `most` times; returns how many edits were over while the play still went on.
template <typename Edit>
int EditWhilePlaying(const std::string& path, int delayMs, int most, PlayResult& played,
                     Edit edit) {
    std::atomic<bool> playing{true};
    std::thread player([&] {
        played = Play(path, "--write-delay " + std::to_string(delayMs));
        playing = false;
    });
    int edits = 0;
    while (playing && edits < most) {
        edit(edits);
        if (playing) ++edits;
    }
    player.join();
    return edits;
}

// Saves or wipes the tag of the file as the dialog does: opened for writing, shared both ways.
void EditThroughTagIO(const std::string& path, int n) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    TagIO tagIO;
    if (n % 3 == 2) {
        EXPECT_TRUE(tagIO.WipeTag(file));
    } else {
        Id3v1Tag tag = {};
        lstrcpynA(tag.title, ("Edit " + std::to_string(n)).c_str(), sizeof tag.title);
        tag.genre = n % 148;
        EXPECT_TRUE(tagIO.WriteTag(file, &tag));
    }
    CloseHandle(file);
}

struct WhilePlayingCase {
    const char* name;
    bool tagged;  // ID3v1 and ID3v2 tags, the ID3v2 one with room for a longer title
    int delayMs;  // a block; the play must outlast at least one edit
    bool dialog;  // hostsim fileinfo's Save once, or TagIO's writes and wipes back to back
};

TEST(TagFault, TagWrittenWhileTheFilePlaysLeavesAudioAndPcmAlone) {
    const Bytes audio = DemoAudio();
    ASSERT_FALSE(audio.empty());
    TempFile untouched(audio);
    const PlayResult reference = Play(untouched.Path());
    ExpectCleanRun(reference.run);
    ASSERT_FALSE(reference.pcm.empty());

    // The demo has 309 blocks: 5 ms a block plays for a second and a half, 20 ms for the six
    // seconds the dialog may take to come up and save.
    const WhilePlayingCase cases[] = {
        {"tags written and wiped back to back", false, 5, false},
        {"the dialog's Save over the tag", true, 20, true},
    };
    for (const WhilePlayingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes original = c.tagged ? WithId3v2(WithTag(audio, "Before"), "Before", 2048) : audio;
        TempFile file(original);
        PlayResult played;
        const int most = c.dialog ? 1 : 1000000;
        const int edits = EditWhilePlaying(file.Path(), c.delayMs, most, played, [&](int n) {
            if (!c.dialog) return EditThroughTagIO(file.Path(), n);
            const ProgramRun save = RunHostsim("fileinfo " + Quoted(file.Path()) +
                                               " --set title=Saved --press save");
            EXPECT_EQ(save.StatusAfter("press save"), "TAG Saved!") << save.out;
        });
        std::printf("%s: %d edits while playing\n", c.name, edits);
        EXPECT_GE(edits, 1) << "the play ended before an edit was over";
        ExpectCleanRun(played.run);
        EXPECT_TRUE(played.pcm == reference.pcm)
            << "PCM differs: " << played.pcm.size() << " bytes, untouched " << reference.pcm.size();
        // The player holds the file open: the ID3v2 tag is rewritten in its place, nothing
        // moves.
        const Bytes after = file.Read();
        const size_t start = Id3v2Size(original);
        ASSERT_GE(after.size(), start + audio.size());
        EXPECT_EQ(Id3v2Size(after), start);
        EXPECT_TRUE(std::equal(audio.begin(), audio.end(), after.begin() + long(start)))
            << "audio changed";
        if (after.size() != start + audio.size()) {
            ASSERT_EQ(after.size(), start + audio.size() + 128);
            EXPECT_EQ(std::string(after.end() - 128, after.end() - 125), "TAG");
        }
    }
}

}  // namespace
