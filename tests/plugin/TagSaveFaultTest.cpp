// Saves and wipes from the file information dialog with a file operation failing: the DLL built
// for fault injection fails the n-th call of one kind of operation (SONIVANE_FAIL_FILE_OP=kind:n),
// and each call of each kind is failed in turn. Whatever fails, the file keeps every byte, no
// temporary file is left beside it, and the status line says what went wrong. A file the player
// holds open without delete sharing cannot be replaced, and says so.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "HostsimRunner.h"
#include "Id3v2Bytes.h"
#include "TempFile.h"
#include "tag/TagFileSystem.h"

// Named: the test program is compiled as unity sources beside FaultInjectionTest.cpp.
namespace tag_save_fault {

using Bytes = std::vector<uint8_t>;

Bytes Audio() {
    Bytes bytes(3000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + 5);
    return bytes;
}

Bytes Id3v1(const std::string& title) {
    std::string tag = "TAG" + title;
    tag.resize(127, ' ');
    Bytes bytes(tag.begin(), tag.end());
    bytes.push_back(8);
    return bytes;
}

// An ID3v2.3 tag with a title frame, a private frame the dialog does not edit, and padding.
Bytes Id3v2(const std::string& title, uint32_t padding) {
    return id3v2_bytes::Build(3,
                              {{"TIT2", id3v2_bytes::Latin1(title)},
                               {"PRIV", {'o', 'w', 'n', 'e', 'r', 0, 1, 2, 3, 0xFF, 0xFE}}},
                              0, padding);
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The temporary files a save makes beside the file ("svt" and four hexadecimal digits).
int TemporaryFiles(const std::string& besidePath) {
    const std::string pattern = besidePath.substr(0, besidePath.find_last_of('\\') + 1) + "svt*.tmp";
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do ++count;
    while (FindNextFileA(search, &found));
    FindClose(search);
    return count;
}

std::string FaultInjectingPluginPath() { return BinFolder() + "sonivane-faultinject.dll"; }

struct Scenario {
    const char* name;
    Bytes file;
    std::string actions;  // ending in the press whose result is judged
    const char* press;    // "save" or "wipe"
    std::vector<const char*> kinds;  // the operations it makes
};

class TagSaveFault : public testing::Test {
protected:
    void TearDown() override { SetEnvironmentVariableA("SONIVANE_FAIL_FILE_OP", nullptr); }
};

TEST_F(TagSaveFault, EveryFailedFileOperationLeavesTheFileAsItWas) {
    const Bytes audio = Audio();
    const Scenario scenarios[] = {
        {"a save that fits the tag's padding: written in place",
         Cat(Cat(Id3v2("Before", 512), audio), Id3v1("Before")), "--set title=After", "save",
         {"open", "read", "write", "flush"}},
        {"a save that grows the tag: the file written anew and replaced",
         Cat(audio, Id3v1("Before")), "--set title=After", "save",
         {"open", "read", "create", "write", "diskfull", "flush", "replace"}},
        {"a wipe of both tags", Cat(Cat(Id3v2("Before", 64), audio), Id3v1("Before")), "",
         "wipe", {"open", "read", "write", "flush", "truncate"}},
    };
    const std::string done[] = {"TAG Saved!", "TAG Wiped!"};
    for (const Scenario& s : scenarios) {
        int failed = 0;
        for (const char* kind : s.kinds) {
            // The n-th call of the kind fails, for n = 1, 2, ... until the press goes through.
            for (int n = 1;; ++n) {
                const std::string fault = std::string(kind) + ":" + std::to_string(n);
                SCOPED_TRACE(std::string(s.name) + ", " + fault);
                ASSERT_LE(n, 64) << "the operation keeps failing";
                TempFile file(s.file);
                const int temporaryBefore = TemporaryFiles(file.Path());
                SetEnvironmentVariableA("SONIVANE_FAIL_FILE_OP", fault.c_str());
                const ProgramRun run =
                    RunHostsim("--plugin " + Quoted(FaultInjectingPluginPath()) + " fileinfo " +
                               Quoted(file.Path()) + " " + s.actions + " --press " + s.press);
                ASSERT_EQ(run.exitCode, 0u) << run.out;
                const std::string status = run.StatusAfter(std::string("press ") + s.press);
                if (status == done[0] || status == done[1]) {
                    EXPECT_GT(n, 1) << "the first " << kind << " never failed the press";
                    EXPECT_NE(file.Read(), s.file) << "the press changed nothing";
                    break;
                }
                ++failed;
                EXPECT_EQ(file.Read(), s.file) << status;
                EXPECT_EQ(TemporaryFiles(file.Path()), temporaryBefore) << "a temporary file left";
                // Failed while the dialog read the file, it cannot edit it; failed in the press,
                // the status names the cause.
                const bool named =
                    status == "Cannot Edit TAG" ||
                    (status.find("TAG: ") != std::string::npos &&
                     status.size() > status.find("TAG: ") + 5) ||
                    status.rfind("Error Opening: `", 0) == 0;
                EXPECT_TRUE(named) << "status: " << status;
                if (std::string(kind) == "diskfull")
                    EXPECT_NE(status.find(FileFaultText(FileFault::kDiskFull)), std::string::npos)
                        << status;
            }
        }
        std::printf("%s: %d file operations failed in turn, the file kept each time\n", s.name,
                    failed);
    }
}

// The player holds the file open as players do, shared for reading and writing but not for
// deleting: a tag that fits is written in place, one that does not cannot be put in the file's
// place, and the file stays as it was.
TEST_F(TagSaveFault, AFileThePlayerHoldsOpenIsWrittenInPlaceOrLeftAlone) {
    const Bytes audio = Audio();
    struct Case {
        const char* name;
        Bytes file;
        bool saved;
    };
    const Case cases[] = {
        {"room in the tag's padding", Cat(Cat(Id3v2("Before", 512), audio), Id3v1("Before")),
         true},
        {"no ID3v2 tag yet", Cat(audio, Id3v1("Before")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        const int temporaryBefore = TemporaryFiles(file.Path());
        const HANDLE player = CreateFileA(file.Path().c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(player, INVALID_HANDLE_VALUE);
        const ProgramRun run =
            RunHostsim("fileinfo " + Quoted(file.Path()) + " --set title=After --press save");
        CloseHandle(player);
        ASSERT_EQ(run.exitCode, 0u) << run.out;
        const std::string status = run.StatusAfter("press save");
        EXPECT_EQ(TemporaryFiles(file.Path()), temporaryBefore) << "a temporary file left";
        if (c.saved) {
            EXPECT_EQ(status, "TAG Saved!");
            const Bytes after = file.Read();
            ASSERT_EQ(after.size(), c.file.size()) << "nothing moves";
            const long start = long(Id3v2("Before", 512).size());
            EXPECT_TRUE(std::equal(audio.begin(), audio.end(), after.begin() + start));
        } else {
            EXPECT_EQ(status, std::string("Error saving TAG: ") + FileFaultText(FileFault::kInUse));
            EXPECT_EQ(file.Read(), c.file);
        }
    }
}

}  // namespace tag_save_fault
