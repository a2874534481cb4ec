// The fast paths against the plain one on real streams: every conformance stream (the damaged
// ones too) and the benchmark corpus decode to the same PCM, byte for byte, on every path this
// processor runs; from the start and, for the corpus, after a seek.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "StreamDecode.h"
#include "TestData.h"
#include "platform/CodePath.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> StreamsIn(const fs::path& dir, const std::vector<std::string>& extensions) {
    std::vector<fs::path> streams;
    if (!fs::is_directory(dir)) return streams;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file() &&
            std::find(extensions.begin(), extensions.end(), entry.path().extension().string()) !=
                extensions.end())
            streams.push_back(entry.path());
    std::sort(streams.begin(), streams.end());
    return streams;
}

std::string FirstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    if (a.size() != b.size())
        return std::to_string(a.size()) + " samples against " + std::to_string(b.size());
    const auto at = std::mismatch(a.begin(), a.end(), b.begin());
    return "first difference at sample " + std::to_string(at.first - a.begin());
}

// Decodes each stream on the plain path, then on every faster path, and compares.
void ExpectSamePcmOnEveryPath(const std::vector<fs::path>& streams, int32_t seekMs) {
    const CodePath best = BestCodePath();
    for (const fs::path& stream : streams) {
        const std::vector<uint8_t> bytes = ReadFileBytes(stream);
        UseCodePath(CodePath::Plain);
        const std::vector<int16_t> plain = DecodeStream(bytes, seekMs);
        for (int p = int(CodePath::Sse2); p <= int(best); ++p) {
            UseCodePath(CodePath(p));
            const std::vector<int16_t> fast = DecodeStream(bytes, seekMs);
            EXPECT_TRUE(fast == plain) << stream.filename().string() << " on the "
                                       << CodePathName(CodePath(p)) << " path (seek " << seekMs
                                       << "): " << FirstDifference(fast, plain);
        }
    }
    UseCodePath(best);
}

TEST(CodePathParity, ConformanceStreamsDecodeAlikeOnEveryPath) {
    const fs::path dir = testdata::ConformanceDir();
    SV_REQUIRE_TEST_DATA(dir);
    const std::vector<fs::path> streams = StreamsIn(dir, {".bit", ".mp1", ".mp2", ".mp3"});
    ASSERT_GE(streams.size(), 60u) << "the conformance set is incomplete";
    std::printf("paths compared: plain to %s, %zu streams\n", CodePathName(BestCodePath()),
                streams.size());
    ExpectSamePcmOnEveryPath(streams, -1);
}

// The corpus is made by scripts/make-bench-corpus.sh, which ctest runs first.
TEST(CodePathParity, BenchmarkCorpusDecodesAlikeOnEveryPath) {
    const fs::path dir = fs::path(SONIVANE_SOURCE_DIR) / "build" / "bench";
    const std::vector<fs::path> streams = StreamsIn(dir, {".mp1", ".mp2", ".mp3"});
    ASSERT_GE(streams.size(), 6u) << "no benchmark corpus at " << dir.string();
    ExpectSamePcmOnEveryPath(streams, -1);
    ExpectSamePcmOnEveryPath(streams, 31000);
}

}  // namespace
