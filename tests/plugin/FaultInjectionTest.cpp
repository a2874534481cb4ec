// Out of memory inside the DLL never ends the host. sonivane-faultinject.dll, the DLL built to
// refuse its N-th allocation (SONIVANE_FAIL_ALLOCATION=N) and to report at unload the blocks it
// still held (SONIVANE_FAULT_REPORT), is driven through every allocation of Initialise, Play,
// seeking, the file information dialog and the settings page in turn: each call refuses or
// completes, the host runs on, nothing is left behind, and the PCM is the undisturbed run's or
// its beginning.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "HostsimRunner.h"
#include "TempFile.h"
#include "TestHost.h"

namespace {

std::string FaultInjectingPluginPath() { return BinFolder() + "sonivane-faultinject.dll"; }

struct Report {
    bool written = false;
    long long allocations = -1, refused = -1, live = -1;
};

// The line the DLL wrote when it unloaded.
Report ReadReport(const std::string& path) {
    Report report;
    std::ifstream in(path);
    std::string line;
    std::smatch m;
    if (std::getline(in, line) &&
        std::regex_search(line, m,
                          std::regex("allocations=(-?\\d+) refused=(-?\\d+) live=(-?\\d+)"))) {
        report.written = true;
        report.allocations = std::stoll(m[1]);
        report.refused = std::stoll(m[2]);
        report.live = std::stoll(m[3]);
    }
    return report;
}

// The environment the next load of the DLL reads: refuse the n-th allocation (0: none) and
// report to reportPath.
void RefuseAllocation(long long n, const std::string& reportPath) {
    SetEnvironmentVariableA("SONIVANE_FAIL_ALLOCATION", std::to_string(n).c_str());
    SetEnvironmentVariableA("SONIVANE_FAULT_REPORT", reportPath.c_str());
    DeleteFileA(reportPath.c_str());
}

class FaultInjection : public testing::Test {
protected:
    void TearDown() override {
        SetEnvironmentVariableA("SONIVANE_FAIL_ALLOCATION", nullptr);
        SetEnvironmentVariableA("SONIVANE_FAULT_REPORT", nullptr);
    }
    TempFile report_{{}};
};

// Initialise's one block is the DLL's first allocation. Refused, Initialise fails, and every
// operation of the table, ExtendedInfo and Shutdown then do nothing: no thread, no callback.
TEST_F(FaultInjection, ARefusedInitialiseLeavesEveryCallHarmless) {
    RefuseAllocation(1, report_.Path());
    {
        TestHost host({}, FaultInjectingPluginPath());
        ASSERT_TRUE(host.Loaded());
        HostContext& context = host.Context();
        ASSERT_EQ(host.Initialise(&context), 0) << "Initialise must fail without its block";
        ASSERT_EQ(context.playerBlock, nullptr);
        const PluginFunctions& f = host.Functions();
        StreamInfo info{};
        const int32_t equaliser[10] = {};
        const struct {
            const char* name;
            int32_t result;
        } calls[] = {
            {"CountCall", f.CountCall(&context)},
            {"Play", f.Play(&context)},
            {"PlayFrom", f.PlayFrom(&context, 1000)},
            {"GetStreamInfo", f.GetStreamInfo(&context, &info)},
            {"SetEqualiser", f.SetEqualiser(&context, 1, equaliser)},
            {"Stop", f.Stop(&context)},
            {"Stop2", f.Stop2(&context)},
        };
        for (const auto& call : calls) EXPECT_EQ(call.result, 0) << call.name;
        int32_t stored = -1;
        host.ExtendedInfo(0, &stored, &context);
        EXPECT_EQ(stored, 0);
        EXPECT_EQ(FindWindowA(nullptr, "Sonivane File Information"), nullptr)
            << "ExtendedInfo opened the dialog without a player block";
        host.Shutdown(&context);
        EXPECT_TRUE(host.Events().empty()) << "the host was called back";
    }
    const Report report = ReadReport(report_.Path());
    ASSERT_TRUE(report.written) << "no report at unload";
    EXPECT_EQ(report.refused, 1);
    EXPECT_EQ(report.live, 0);
}

struct Scenario {
    const char* what;
    // After --plugin; {pcm} stands for the PCM file of --out, {settings} for a settings file.
    std::string arguments;
};

std::vector<Scenario> Scenarios() {
    const std::string demo = "\"" + SourcePath("data/demo.mp3") + "\"";
    const std::string covered = "\"" + SourcePath("build/tagged/cover-1mb.mp3") + "\"";
    return {
        {"play with a seek forward and one back",
         "play " + demo + " --seek 7000@3 --seek 1500@12 --info --out {pcm}"},
        {"play a file with ID3v2 text and a 1 MB cover", "play " + covered + " --info --out {pcm}"},
        {"the file information dialog", "fileinfo " + covered},
        {"the settings page", "configure {settings}"},
    };
}

std::string Substitute(std::string text, const std::string& name, const std::string& value) {
    const std::string key = "{" + name + "}";
    for (size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), "\"" + value + "\"");
    return text;
}

bool IsPrefix(const std::vector<uint8_t>& part, const std::vector<uint8_t>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST_F(FaultInjection, EachAllocationRefusedInTurnLeavesTheHostRunning) {
    TempFile pcm({});
    TempFile settings({});
    for (const Scenario& scenario : Scenarios()) {
        SCOPED_TRACE(scenario.what);
        const std::string arguments =
            "--plugin \"" + FaultInjectingPluginPath() + "\" " +
            Substitute(Substitute(scenario.arguments, "pcm", pcm.Path()), "settings",
                       settings.Path());
        // Only the play scenarios write PCM; a run that writes none leaves no file.
        const bool plays = scenario.arguments.find("{pcm}") != std::string::npos;
        DeleteFileA(pcm.Path().c_str());
        RefuseAllocation(0, report_.Path());
        const ProgramRun undisturbed = RunHostsim(arguments, 60000);
        ASSERT_EQ(undisturbed.exitCode, 0u) << undisturbed.out;
        const Report whole = ReadReport(report_.Path());
        ASSERT_TRUE(whole.written) << undisturbed.out;
        EXPECT_EQ(whole.live, 0) << "blocks left behind by the undisturbed run";
        ASSERT_GT(whole.allocations, 0);
        const std::vector<uint8_t> reference = pcm.Read();
        if (plays) {
            ASSERT_FALSE(reference.empty()) << undisturbed.out;
        }

        for (long long n = 1; n <= whole.allocations + 1; ++n) {
            RefuseAllocation(n, report_.Path());
            DeleteFileA(pcm.Path().c_str());
            const ProgramRun run = RunHostsim(arguments, 60000);
            const std::string where = "allocation " + std::to_string(n) + " refused:\n" + run.out;
            // 0: done; 1: the run did not end as asked (a refusal), but the host ran to its end.
            EXPECT_LE(run.exitCode, 1u) << where;
            EXPECT_EQ(run.out.find("violation="), std::string::npos) << where;
            const Report report = ReadReport(report_.Path());
            EXPECT_TRUE(report.written) << where;
            EXPECT_EQ(report.refused, n <= whole.allocations ? 1 : 0) << where;
            EXPECT_EQ(report.live, 0) << "blocks left behind; " << where;
            if (plays) {
                EXPECT_TRUE(IsPrefix(pcm.Read(), reference))
                    << "PCM the undisturbed run did not play; " << where;
            }
        }
        std::cout << scenario.what << ": " << whole.allocations
                  << " allocations refused in turn" << std::endl;
    }
}

}  // namespace
