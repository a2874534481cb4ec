// hostsim, the stand-in host, run as a program with the real DLL: its command line is what the
// demo, reviewers and later tests rely on.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TestHost.h"

namespace {

struct ProgramRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
    bool Has(const std::string& line) const {
        std::istringstream lines(out);
        for (std::string l; std::getline(lines, l);) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            if (l == line) return true;
        }
        return false;
    }
    // The number after key= on the first line that holds it; -1 when absent.
    long long Value(const std::string& key) const {
        std::smatch match;
        if (std::regex_search(out, match, std::regex("(^|\\s)" + key + "=(-?[0-9]+)")))
            return std::stoll(match[2]);
        return -1;
    }
};

std::string BinFolder() {
    const std::string dll = PluginPath();
    return dll.substr(0, dll.find_last_of('\\') + 1);
}

// A path of the source tree as wine's Windows programs see it.
std::string SourcePath(const std::string& relative) {
    std::string path = std::string("Z:") + SONIVANE_SOURCE_DIR + "/" + relative;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

ProgramRun Hostsim(const std::string& arguments) {
    ProgramRun run;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string command = "\"" + BinFolder() + "hostsim.exe\" " + arguments;
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process)) {
        CloseHandle(writeEnd);
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
            run.out.append(buffer, got);
        WaitForSingleObject(process.hProcess, 120000);
        GetExitCodeProcess(process.hProcess, &run.exitCode);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    } else {
        CloseHandle(writeEnd);
    }
    CloseHandle(readEnd);
    return run;
}

TEST(Hostsim, QueryPrintsTheDescriptor) {
    const ProgramRun run = Hostsim("query");
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    for (const char* line :
         {"name=Sv 4.70", "kind_word=262150 (0x00040006)", "flag_word1=53 (0x00000035)",
          "flag_word2=16 (0x00000010)", "file_type=mp1 mime=audio/x-mpegaudio",
          "file_type=mp2 mime=audio/x-mpegaudio", "file_type=mp3 mime=audio/x-mpegaudio",
          "file_type_count=3", "query_same_pointer=1"})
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

TEST(Hostsim, StalledReadIsEndedByForce) {
    const ProgramRun run = Hostsim("play \"" + SourcePath("data/demo.mp3") + "\" --stall read:1");
    ASSERT_EQ(run.exitCode, 0u) << run.out;
    EXPECT_GE(run.Value("stall_stop_ms"), 3900) << run.out;
    EXPECT_LT(run.Value("stall_stop_ms"), 9000) << run.out;
}

TEST(Hostsim, TracesOneOutputPerFormatWithoutClosingBetween) {
    // Thirty 44.1 kHz frames, then thirty 48 kHz frames: MPEG-1 Layer III, 128 kbit/s, stereo.
    std::string file;
    for (int rateIndex = 0; rateIndex < 2; ++rateIndex) {
        const uint32_t header = 0xFFFB9000u | (uint32_t(rateIndex) << 10);
        for (int i = 0; i < 30; ++i) {
            std::string frame(rateIndex == 0 ? 417 : 384, '\0');
            for (int b = 0; b < 4; ++b) frame[b] = char(header >> (24 - 8 * b));
            file += frame;
        }
    }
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
        if (GetFileAttributesA(path_.c_str()) == INVALID_FILE_ATTRIBUTES)
            GTEST_SKIP() << "no conformance streams at " << path_ << " (shared/ beside the tree)";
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
    EXPECT_EQ(FieldOf(blocks[3], "position"), 1000) << "the position the seek produced";
    // The priming frame and the played one both advance the position from the target.
    EXPECT_EQ(FieldOf(blocks[4], "position"), 1048);
    // 1000 ms is frame 41; one early, frame 40 primes the decoder, and 41 is played next.
    EXPECT_EQ(blocks.size(), 3u + (63u - 41u)) << run.out;
    EXPECT_EQ(TraceLines(run, "call=HostService").size(), 2u) << "figures again after the seek";
}

TEST(Hostsim, MissingPluginFails) {
    const ProgramRun run = Hostsim("--plugin Z:\\nonexistent\\none.dll query");
    EXPECT_NE(run.exitCode, 0u) << run.out;
}

}  // namespace
