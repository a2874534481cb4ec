// Steady-state decoding allocates nothing: once a layer's decoder exists, every further frame of
// a real stream, and a seek, is decoded without a call to the heap. The program's allocation
// functions are counting ones (CountingAllocator.h); the first test checks that they see an
// allocation made on purpose, and refuse one when asked, so that a replacement that was not
// linked in cannot pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "CountingAllocator.h"
#include "MemorySource.h"
#include "TestData.h"
#include "session/DecodeSession.h"
#include "input/CachedReader.h"

namespace {

namespace fs = std::filesystem;

// A conformance stream opened through the in-memory host, its first frames decoded so that the
// decoder of its layer exists.
class OpenStream {
public:
    OpenStream(const fs::path& path, int warmUpFrames) {
        std::ifstream in(path, std::ios::binary);
        host_ = std::make_unique<MemorySource>(
            std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
        // The host records every call; room for them all is made now.
        host_->Calls().reserve(1 << 16);
        reader_ = std::make_unique<CachedReader>(host_.get());
        session_ = std::make_unique<DecodeSession>(reader_.get());
        pcm_.resize(32768);
        opened_ = session_->Open();
        for (int i = 0; opened_ && i < warmUpFrames; ++i) {
            session_->DecodeFrame(pcm_.data());
            opened_ = session_->NextFrame();
        }
    }
    bool Opened() const { return opened_; }
    DecodeSession& Session() { return *session_; }

    // Decodes up to `limit` frames from the current one on; returns the samples written.
    uint64_t Decode(uint32_t limit, uint32_t* frames) {
        uint64_t samples = 0;
        *frames = 0;
        bool more = true;
        while (more && *frames < limit) {
            const int32_t n = session_->DecodeFrame(pcm_.data());
            if (n > 0) samples += uint64_t(n);
            ++*frames;
            more = session_->NextFrame();
        }
        return samples;
    }

private:
    std::unique_ptr<MemorySource> host_;
    std::unique_ptr<CachedReader> reader_;
    std::unique_ptr<DecodeSession> session_;
    std::vector<int16_t> pcm_;
    bool opened_ = false;
};

// Where the allocations made on purpose are kept, so that the compiler cannot leave them out.
void* volatile kept[3];

TEST(Allocation, TheCountersSeeAnAllocationMadeOnPurpose) {
    heap::Watch watch;
    std::unique_ptr<int> made(new int(7));
    kept[0] = made.get();
    kept[1] = std::malloc(64);
    struct alignas(64) Wide {
        float lanes[16];
    };
    std::unique_ptr<Wide> wide(new Wide());
    kept[2] = wide.get();
    watch.Stop();
    std::free(kept[1]);
    EXPECT_EQ(watch.Seen().news, 2u) << "the replacement operator new is not the one in use";
    EXPECT_EQ(std::uintptr_t(kept[2]) % 64, 0u) << "an over-aligned object is misaligned";
    if (heap::kCountsMalloc) {
        EXPECT_EQ(watch.Seen().mallocs, 1u) << "the counting malloc is not in use";
    }
}

TEST(Allocation, AWatchRefusesTheAllocationItIsToldTo) {
    const int64_t live = heap::LiveBlocks();
    std::unique_ptr<int> made[3];
    {
        heap::Watch watch(2);
        for (int i = 0; i < 3; ++i) made[i].reset(new (std::nothrow) int(i));
        EXPECT_EQ(watch.Seen().failed, 1u);
    }
    EXPECT_NE(made[0], nullptr);
    EXPECT_EQ(made[1], nullptr) << "the second allocation was to fail";
    EXPECT_NE(made[2], nullptr);
    heap::Watch throwing(1);
    EXPECT_THROW(made[1].reset(new int(4)), std::bad_alloc);
    EXPECT_EQ(throwing.Seen().throwingFailed, 1u);
    throwing.Stop();
    for (auto& block : made) block.reset();
    EXPECT_EQ(heap::LiveBlocks(), live) << "blocks were not given back";
}

struct StreamCase {
    const char* file;
    const char* what;
    uint32_t minimumFrames;  // the frames decoded after the warm-up, at least
};

const StreamCase kStreams[] = {
    {"iso/l1-fl8.bit", "Layer I stereo 44.1 kHz", 40},
    {"iso/l2-fl16.bit", "Layer II stereo 48 kHz", 55},
    {"iso/l3-sin1k0db.bit", "Layer III joint stereo, reservoir from before the file", 300},
    {"iso/l3-he_mode.bit", "Layer III mono, dual, stereo and joint frames in turn", 120},
    {"lsf/M2L3_noise.bit", "MPEG-2 Layer III joint stereo 22.05 kHz", 370},
};

// The frames before the counting starts: the decoder is made at the first one.
constexpr int kWarmUpFrames = 3;

TEST(Allocation, DecodingFramesAfterTheFirstAllocatesNothing) {
    SV_REQUIRE_TEST_DATA(testdata::ConformanceDir());
    for (const StreamCase& stream : kStreams) {
        SCOPED_TRACE(std::string(stream.file) + ": " + stream.what);
        OpenStream open(testdata::ConformanceDir() / stream.file, kWarmUpFrames);
        ASSERT_TRUE(open.Opened());
        uint32_t frames = 0;
        heap::Watch watch;
        const uint64_t samples = open.Decode(UINT32_MAX, &frames);
        watch.Stop();
        EXPECT_GE(frames, stream.minimumFrames);
        EXPECT_GT(samples, 0u);
        EXPECT_EQ(watch.Seen().news, 0u) << "operator new calls in " << frames << " frames";
        EXPECT_EQ(watch.Seen().mallocs, 0u) << "malloc calls in " << frames << " frames";
    }
}

TEST(Allocation, SeekingAndDecodingOnAllocatesNothing) {
    SV_REQUIRE_TEST_DATA(testdata::ConformanceDir());
    // Forward, back, and to the start, each followed by frames: the frame index, the walker
    // and its buffer were made when the stream was opened.
    const int32_t targets[] = {5000, 1200, 0};
    for (const StreamCase& stream : kStreams) {
        SCOPED_TRACE(std::string(stream.file) + ": " + stream.what);
        OpenStream open(testdata::ConformanceDir() / stream.file, kWarmUpFrames);
        ASSERT_TRUE(open.Opened());
        heap::Watch watch;
        uint64_t samples = 0;
        for (int32_t ms : targets) {
            open.Session().Seek(ms);
            uint32_t frames = 0;
            samples += open.Decode(10, &frames);
        }
        watch.Stop();
        EXPECT_GT(samples, 0u);
        EXPECT_EQ(watch.Seen().news, 0u) << "operator new calls in seeks and the frames after";
        EXPECT_EQ(watch.Seen().mallocs, 0u) << "malloc calls in seeks and the frames after";
    }
}

}  // namespace
