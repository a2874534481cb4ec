// Hostile streams played through the real DLL as a host plays them: the damaged conformance
// streams and the cases of HostileStreams.h. Each run must end by itself (no crash, no hang), and
// the host must receive exactly the PCM the portable core, compiled into this program, makes of
// the same bytes; the core's own tests check that PCM against the undamaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "HostileStreams.h"
#include "StreamDecode.h"
#include "TestData.h"
#include "TestHost.h"

namespace {

namespace fs = std::filesystem;

// The PCM of the run in progress, as WriteOutput hands it over.
std::vector<int16_t> received;

int32_t __cdecl ReceivePcm(OutputHandle, PcmBlock* block) {
    const auto* samples = static_cast<const int16_t*>(block->data);
    received.insert(received.end(), samples, samples + block->byteCount / 2);
    return 1;
}

// Plays the bytes through the DLL to the end; empty when the run ended and the host received
// the core's PCM, else what went wrong.
std::string PlayThroughDll(const std::vector<uint8_t>& bytes) {
    received.clear();
    TestHost host(bytes);
    if (!host.Loaded()) return "cannot load " + PluginPath();
    host.Context().WriteOutput = &ReceivePcm;
    if (host.Initialise(&host.Context()) != 1) return "Initialise failed";
    if (host.Functions().Play(&host.Context()) != 1) return "Play failed";
    const bool ended = host.WaitForClose(20000);
    host.Functions().Stop(&host.Context());
    host.Shutdown(&host.Context());
    if (!ended) return "the run did not end within 20 s";
    const std::vector<int16_t> expected = DecodeStream(bytes);
    if (received == expected) return "";
    const auto at = std::mismatch(received.begin(), received.end(), expected.begin(),
                                  expected.end());
    return std::to_string(received.size()) + " samples received, " +
           std::to_string(expected.size()) + " from the core; first difference at sample " +
           std::to_string(at.first - received.begin());
}

// Plays each case, or with `sampled` (a run costs a few ms under wine, mostly the thread's
// start-up) every seventh truncation and every third of the other cases made from a stream:
// seven is prime to a header's four bytes, so the cuts still fall on every byte of a header.
// The core's tests, under wine too, take every case.
void ExpectEachPlays(const std::vector<HostileCase>& cases, bool sampled) {
    // The DLL stays loaded from run to run, as a player keeps its plug-in: each load and unload
    // of it costs the process a thread-local storage slot (the static thread runtime's), and
    // about a thousand runs in one process would use them all up.
    const HMODULE kept = LoadLibraryA(PluginPath().c_str());
    ASSERT_NE(kept, nullptr) << "cannot load " << PluginPath();
    int played = 0, failed = 0;
    size_t truncations = 0, others = 0;
    for (const HostileCase& c : cases) {
        if (sampled && c.truncation && truncations++ % 7 != 0) continue;
        if (sampled && !c.truncation && c.source != nullptr && others++ % 3 != 0) continue;
        ++played;
        const std::string why = PlayThroughDll(c.bytes);
        if (!why.empty() && ++failed <= 20) ADD_FAILURE() << c.name << ": " << why;
    }
    FreeLibrary(kept);
    std::printf("played through the DLL: %d streams\n", played);
    EXPECT_EQ(failed, 0) << "of " << played << " streams";
}

TEST(HostilePlayback, DamagedConformanceStreamsPlayAsTheCoreDecodesThem) {
    const fs::path dir = testdata::ConformanceDir() / "damaged";
    SV_REQUIRE_TEST_DATA(dir);
    std::vector<HostileCase> streams;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".bit") continue;
        streams.emplace_back();
        streams.back().name = entry.path().filename().string();
        streams.back().bytes = ReadFileBytes(entry.path());
    }
    ASSERT_GE(streams.size(), 50u) << "the damaged set is incomplete";
    ExpectEachPlays(streams, false);
}

TEST(HostilePlayback, HostileStreamsPlayAsTheCoreDecodesThem) {
    ExpectEachPlays(AllHostileCases(testdata::ConformanceDir()), true);
}

}  // namespace
