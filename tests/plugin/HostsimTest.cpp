// hostsim, the stand-in host, run as a program with the real DLL: its command line is what the
// demo, reviewers and later tests rely on.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ExpectedFigures.h"
#include "HostsimRunner.h"
#include "TestData.h"
#include "TestHost.h"

namespace {

ProgramRun Hostsim(const std::string& arguments) { return RunHostsim(arguments); }

// A descriptor word as hostsim prints it: decimal, then eight hexadecimal digits.
std::string WordLine(const char* key, uint32_t value) {
    char text[64];
    std::snprintf(text, sizeof text, "%s=%u (0x%08X)", key, value, value);
    return text;
}

TEST(Hostsim, QueryPrintsTheDescriptor) {
    const ProgramRun run = Hostsim("query");
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    std::vector<std::string> lines = {std::string("name=") + expected::kName,
                                      WordLine("kind_word", expected::kKindWord),
                                      WordLine("flag_word1", expected::kFlagWord1),
                                      WordLine("flag_word2", expected::kFlagWord2),
                                      "file_type_count=3", "query_same_pointer=1"};
    for (const char* type : expected::kFileTypes)
        lines.push_back(std::string("file_type=") + type + " mime=" + expected::kMimeType);
    for (const std::string& line : lines)
        EXPECT_TRUE(run.Has(line)) << "missing line " << line << " in:\n" << run.out;
}

TEST(Hostsim, ExportsAreExactlyTheFive) {
    const ProgramRun run = Hostsim("exports");
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    for (const char* name : {"Configure", "ExtendedInfo", "Initialise", "Query", "Shutdown"})
        EXPECT_TRUE(run.Has(std::string("export=") + name)) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 5) << run.out;
}

TEST(Hostsim, PlaysTheDemoFileThroughTheDll) {
    const ProgramRun run = Hostsim("play \"" + SourcePath("data/demo.mp3") + "\" --trace");
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    EXPECT_NE(run.out.find("call=GetFileName size=1024"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("call=OpenOutput rate=44100 channels=2"), std::string::npos) << run.out;
    EXPECT_EQ(run.Value("opens"), 1) << run.out;
    EXPECT_EQ(run.Value("closes"), 1) << run.out;
    EXPECT_EQ(run.Value("rate"), 44100) << run.out;
    EXPECT_EQ(run.Value("channels"), 2) << run.out;
    EXPECT_EQ(run.out.find("violation="), std::string::npos) << run.out;
}

// A host that lists its plug-ins, or reloads them on every refresh, loads and unloads the DLL
// without limit: more cycles than the process's 1088 thread-local storage slots, each playing the
// demo's first blocks, must all succeed and leave no slot, handle or memory behind.
TEST(Hostsim, LoadsAndUnloadsWithoutLimit) {
    const ProgramRun run =
        RunHostsim("cycles 3000 \"" + SourcePath("data/demo.mp3") + "\"", 10 * 60 * 1000);
    std::printf("%s", run.out.c_str());
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    EXPECT_EQ(run.Value("cycles"), 3000) << run.out;
    EXPECT_EQ(run.Value("failed"), 0) << run.out;
    EXPECT_EQ(run.Value("tls_slots"), 0) << run.out;
    EXPECT_LE(run.Value("handles"), 0) << run.out;
    // 70 KB a cycle were lost before; heap fragmentation moves the figure by a few MB either way.
    EXPECT_LE(run.Value("committed_kb"), 4096) << run.out;
}

// A file as users have them: an ID3v2 tag with a 1 MB cover before the audio and no ID3v1 tag
// (made by the tagged_files test). It plays as the same stream without the tag, and the host's
// stream information shows the ID3v2 tag's title and artist.
TEST(Hostsim, PlaysAFileWithACoverAndShowsItsId3v2Text) {
    const ProgramRun plain = Hostsim("play \"" + SourcePath("build/tagged/plain.mp3") + "\"");
    const ProgramRun run =
        Hostsim("play \"" + SourcePath("build/tagged/cover-1mb.mp3") + "\" --info");
    ASSERT_EQ(plain.exitCode, 0u) << plain.out;
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    EXPECT_TRUE(run.Has("info_title=Cover Title")) << run.out;
    EXPECT_TRUE(run.Has("info_artist=Cover Artist")) << run.out;
    EXPECT_EQ(run.Value("blocks"), plain.Value("blocks")) << run.out;
    EXPECT_EQ(run.Value("bytes"), plain.Value("bytes")) << run.out;
    EXPECT_EQ(run.Value("length_ms"), plain.Value("length_ms")) << run.out;
}

TEST(Hostsim, StalledReadIsEndedByForce) {
    const ProgramRun run = Hostsim("play \"" + SourcePath("data/demo.mp3") + "\" --stall read:1");
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    EXPECT_GE(run.Value("stall_stop_ms"), 3900) << run.out;
    EXPECT_LT(run.Value("stall_stop_ms"), 9000) << run.out;
}

TEST(Hostsim, TracesOneOutputPerFormatWithoutClosingBetween) {
    // Thirty 44.1 kHz frames, then thirty 48 kHz frames: MPEG-1 Layer III, 128 kbit/s, stereo.
    std::vector<uint8_t> file;
    AppendMpeg1Frames(file, 30, 0);
    AppendMpeg1Frames(file, 30, 1);
    char folder[MAX_PATH], path[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    GetTempFileNameA(folder, "sv", 0, path);
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(handle, file.data(), DWORD(file.size()), &written, nullptr);
    CloseHandle(handle);

    const ProgramRun run = Hostsim(std::string("play \"") + path + "\" --trace");
    DeleteFileA(path);
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    std::vector<std::string> outputs;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("call=OpenOutput", 0) == 0 || line.rfind("call=CloseOutput", 0) == 0)
            outputs.push_back(line.substr(0, line.find(" channels")));
    }
    const std::vector<std::string> expected = {"call=OpenOutput rate=44100",
                                               "call=OpenOutput rate=48000",
                                               "call=CloseOutput handle=2"};
    EXPECT_EQ(outputs, expected) << run.out;
}

// The trace lines of one kind ("block", "call=CloseOutput", ...), in order.
std::vector<std::string> TraceLines(const ProgramRun& run, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

long long FieldOf(const std::string& line, const std::string& key) {
    std::smatch match;
    if (std::regex_search(line, match, std::regex("(^|\\s)" + key + "=(-?[0-9]+)")))
        return std::stoll(match[2]);
    return -1;
}

// A Layer II conformance stream: 63 frames of 1152 stereo samples at 48 kHz, 24 ms each.
class HostsimLayer2 : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = SourcePath("../shared/conformance/iso/l2-fl16.bit");
        SV_REQUIRE_TEST_DATA(testdata::ConformanceDir() / "iso" / "l2-fl16.bit");
    }
    ProgramRun Play(const std::string& options) {
        return Hostsim("play \"" + path_ + "\" --trace " + options);
    }
    std::string path_;
};

TEST_F(HostsimLayer2, PlaysEveryFrameAsABlockWithItsPosition) {
    const ProgramRun run = Play("");
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    const std::vector<std::string> blocks = TraceLines(run, "block=");
    ASSERT_EQ(blocks.size(), 63u) << run.out;
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(FieldOf(blocks[i], "bytes"), 4608) << blocks[i];
        EXPECT_EQ(FieldOf(blocks[i], "position"), static_cast<long long>(i) * 24) << blocks[i];
        EXPECT_EQ(FieldOf(blocks[i], "length"), 1512) << blocks[i];
    }
    EXPECT_EQ(TraceLines(run, "call=HostService").size(), 1u);
    EXPECT_EQ(TraceLines(run, "call=CloseOutput").size(), 1u);
}

TEST_F(HostsimLayer2, RefusedWriteEndsTheRunAfterThatBlock) {
    const ProgramRun run = Play("--refuse-write 3");
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    EXPECT_EQ(TraceLines(run, "block=").size(), 3u) << run.out;
    EXPECT_EQ(TraceLines(run, "call=CloseOutput").size(), 1u) << run.out;
}

TEST_F(HostsimLayer2, StopAfterABlockEndsTheRunBeforeTheNextFrame) {
    // hostsim returns from the fifth WriteOutput once Stop's quit message is queued.
    const ProgramRun run = Play("--stop-after 5");
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    EXPECT_EQ(TraceLines(run, "block=").size(), 5u) << "the quit message is taken between frames";
    EXPECT_EQ(TraceLines(run, "call=CloseOutput").size(), 1u) << run.out;
}

TEST_F(HostsimLayer2, SeekRepositionsAndTheNextBlockCarriesTheTarget) {
    const ProgramRun run = Play("--seek 1000@3");
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    const std::vector<std::string> blocks = TraceLines(run, "block=");
    ASSERT_GT(blocks.size(), 4u) << run.out;
    EXPECT_EQ(FieldOf(blocks[2], "position"), 48);
    // 1000 ms at 48 kHz is sample 48000, 768 samples into frame 41: the next block starts there
    // and carries that time; the block after it starts with frame 42.
    EXPECT_EQ(FieldOf(blocks[3], "position"), 1000) << "the time of the target sample";
    EXPECT_EQ(FieldOf(blocks[3], "bytes"), (1152 - 768) * 4);
    EXPECT_EQ(FieldOf(blocks[4], "position"), 42 * 1152 * 1000 / 48000);
    EXPECT_EQ(blocks.size(), 3u + (63u - 41u)) << run.out;
    EXPECT_EQ(TraceLines(run, "call=HostService").size(), 2u) << "figures again after the seek";
}

// The decoding time on the summary line. Not a speed check: the figure must be there, above
// zero, and within the time the whole hostsim run took, with and without the host's own work
// in WriteOutput (trace lines, the PCM written to a file).
TEST_F(HostsimLayer2, SummaryCarriesTheDecodingTime) {
    char folder[MAX_PATH], out[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    GetTempFileNameA(folder, "sv", 0, out);
    const std::string outOption = "--trace --out \"" + std::string(out) + "\"";
    for (const std::string& options : {std::string(), outOption}) {
        SCOPED_TRACE("options: " + options);
        const auto started = std::chrono::steady_clock::now();
        const ProgramRun run = Hostsim("play \"" + path_ + "\" " + options);
        const std::chrono::duration<double, std::milli> runMs =
            std::chrono::steady_clock::now() - started;
        ASSERT_EQ(run.exitCode, 0u) << run.out;
        const std::regex summary(
            "(^|\n)summary [^\r\n]* decode_ms=([0-9]+\\.[0-9]) first_block_ms=([0-9]+\\.[0-9])"
            " decode_cpu_ms=([0-9]+\\.[0-9])\r?(\n|$)");
        std::smatch match;
        ASSERT_TRUE(std::regex_search(run.out, match, summary))
            << "no decode_ms=MS.T ... decode_cpu_ms=MS.T on the summary line:\n" << run.out;
        const double decodeMs = std::stod(match[2]);
        EXPECT_GT(decodeMs, 0.0) << "62 frames decoded in no time";
        EXPECT_LT(decodeMs, runMs.count()) << "longer than the whole hostsim run";
        EXPECT_LT(std::stod(match[3]), runMs.count()) << "first block after the whole run";
        // Measured (not -1), and no more than the process's two busiest threads could spend.
        EXPECT_LE(std::stod(match[4]), 2 * runMs.count() + 20) << "CPU time beyond the run";
    }
    DeleteFileA(out);
}

TEST(Hostsim, MissingPluginFails) {
    const ProgramRun run = Hostsim("--plugin Z:\\nonexistent\\none.dll query");
    EXPECT_NE(run.exitCode, 0u) << run.out;
}

TEST(Hostsim, ConfigurePrintsThePageAndDrivesItsEvents) {
    const ProgramRun run = Hostsim("configure C:\\sonivane\\settings.ini");
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    std::vector<std::string> page = {std::string("page0_caption=") + expected::kPageCaption};
    for (int i = 0; i < 6; ++i)
        page.push_back("page0_word" + std::to_string(i) + "=" +
                       std::to_string(expected::kPageWords[i]));
    for (int i = 0; i < 4; ++i)
        page.push_back("page0_word" + std::to_string(7 + i) + "=" +
                       std::to_string(expected::kPageWordsAfterCaption[i]));
    for (const std::string& line : page)
        EXPECT_TRUE(run.Has(line)) << "missing line " << line << " in:\n" << run.out;
    for (const char* line :
         {"settings_path=C:\\sonivane\\settings.ini", "configure_result=1", "page_count=1",
          "event=258 result=0 sends=0", "event=259 result=0 sends=3",
          "send=1 page=0xC0FFEE message=0x10117 param1=0 param2=14 returned=0",
          "send=2 page=0xC0FFEE message=0x1011C param1=0 param2=0 returned=77",
          "send=3 page=0xC0FFEE message=0x1010D param1=0 param2=77 returned=0",
          "event=260 result=0 sends=0", "page_set_freed=1"})
        EXPECT_TRUE(run.Has(line)) << "missing line " << line << " in:\n" << run.out;
    EXPECT_EQ(run.out.find("violation="), std::string::npos) << run.out;
    EXPECT_EQ(TraceLines(run, "send=").size(), 3u) << run.out;
}

TEST(Hostsim, ConfigureDefaultsToTheSettingsFileBesideIt) {
    const ProgramRun run = Hostsim("configure");
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    EXPECT_TRUE(run.Has("settings_path=" + BinFolder() + "hostsim.ini")) << run.out;
}

}  // namespace
