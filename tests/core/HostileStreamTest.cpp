// Hostile streams through the portable core: truncated, bit-flipped, overwritten, interleaved
// with garbage and foreign frames, with extreme Layer III side information, and files holding no
// stream at all. Each must decode to its end (in the sanitizer build: with no read or write
// outside a buffer) and keep every frame its damage did not touch.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "HostileStreams.h"
#include "TestData.h"
#include "platform/CodePath.h"

namespace {

namespace fs = std::filesystem;

// Decodes every case on the given path and reports each one that fails, naming it.
void ExpectEveryCaseHolds(const std::vector<HostileCase>& cases, CodePath path) {
    UseCodePath(path);
    int failed = 0;
    for (const HostileCase& c : cases) {
        const std::string why = CheckHostileCase(c, DecodeFrames(c.bytes));
        if (!why.empty() && ++failed <= 40)
            ADD_FAILURE() << c.name << " (" << CodePathName(path) << " path): " << why;
    }
    EXPECT_EQ(failed, 0) << "of " << cases.size() << " cases on the " << CodePathName(path)
                         << " path";
    std::printf("%zu cases on the %s path\n", cases.size(), CodePathName(path));
    UseCodePath(BestCodePath());
}

TEST(HostileFiles, FilesHoldingNoStreamEndWithoutAFrame) {
    ExpectEveryCaseHolds(NoStreamCases(), BestCodePath());
}

// The cases made from real streams: skipped when the conformance streams are not there.
class HostileStreams : public ::testing::Test {
protected:
    void SetUp() override {
        SV_REQUIRE_TEST_DATA(testdata::ConformanceDir());
        sources = HostileSources(testdata::ConformanceDir());
        ASSERT_EQ(sources.size(), 5u) << "a source stream is missing or too short";
    }
    std::vector<std::shared_ptr<const SourceStream>> sources;
};

TEST_F(HostileStreams, TruncatedRealStreamsKeepTheirWholeFrames) {
    std::vector<HostileCase> cases;
    for (const auto& source : sources)
        for (HostileCase& c : TruncationCases(source)) cases.push_back(std::move(c));
    ExpectEveryCaseHolds(cases, BestCodePath());
}

TEST_F(HostileStreams, DamagedRealStreamsKeepTheirIntactFrames) {
    std::vector<HostileCase> cases;
    for (const auto& source : sources) {
        for (auto* make : {DamageCases, SideInfoCases})
            for (HostileCase& c : make(source)) cases.push_back(std::move(c));
        for (HostileCase& c : InsertionCases(source, sources)) cases.push_back(std::move(c));
    }
    // Each path has forms of its own of the stages the damage reaches, Huffman decoding first.
    for (int p = int(CodePath::Plain); p <= int(BestCodePath()); ++p)
        ExpectEveryCaseHolds(cases, CodePath(p));
}

}  // namespace
