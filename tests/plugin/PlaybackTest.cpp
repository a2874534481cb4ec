// The playback thread's frame loop as a host sees it through the real DLL: outputs opened per
// format, figures published, positions taken from PlayFrom, and every way out of the loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "TestHost.h"
#include "plugin/PlayerBlock.h"

namespace {

// Rate index 0 gives 44100 Hz frames and index 1 gives 48000 Hz frames, as the sample-rate test
// expects from the outputs it opens.
std::vector<uint8_t> Frames(int count, int rateIndex = 0) {
    std::vector<uint8_t> file;
    AppendMpeg1Frames(file, count, rateIndex);
    return file;
}

// Start must run before Functions or Context, because host_ stays null until then. A test that
// resets host_ itself makes TearDown skip its Stop and Shutdown.
class Playback : public ::testing::Test {
protected:
    void Start(std::vector<uint8_t> file) {
        host_ = std::make_unique<TestHost>(std::move(file));
        ASSERT_TRUE(host_->Loaded()) << "cannot load " << PluginPath();
        ASSERT_EQ(host_->Initialise(&host_->Context()), 1);
    }
    // Stop and Shutdown run only when Initialise put a player block in the context, so a failed
    // Start leaves nothing to undo.
    void TearDown() override {
        if (host_ && host_->Context().playerBlock != nullptr) {
            EXPECT_EQ(host_->Functions().Stop(&host_->Context()), 1);
            EXPECT_EQ(host_->Shutdown(&host_->Context()), 1);
        }
    }
    PluginFunctions& Functions() { return host_->Functions(); }
    HostContext* Context() { return &host_->Context(); }

    std::unique_ptr<TestHost> host_;
};

// Forty frames at one rate and one format give exactly one open, one figures call and one close.
// The host handle survives in the context after the close.
TEST_F(Playback, ConstantBitrateOpensOnceAndPublishesOnce) {
    Start(Frames(40));
    ASSERT_EQ(Functions().Play(Context()), 1);
    // The close marks the end of the thread's run. Events read after this point are complete.
    ASSERT_TRUE(host_->WaitForClose(20000));

    const std::vector<HostEvent> opens = host_->EventsOf("OpenOutput");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].a, 44100);
    EXPECT_EQ(opens[0].b, 2);
    const std::vector<HostEvent> services = host_->EventsOf("HostService");
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].a, 4);
    EXPECT_EQ(services[0].b, 0);
    const std::vector<HostEvent> closes = host_->EventsOf("CloseOutput");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].b, opens[0].c) << "closed with the handle it opened";
    EXPECT_EQ(Context()->outputHandle, OutputHandle(opens[0].c));
    EXPECT_EQ(Context()->playerBlock->figuresValid, 0) << "cleared at the end";
}

// Thirty frames at 44100 Hz are followed by thirty at 48000 Hz, so the format changes once
// mid-stream.
TEST_F(Playback, SampleRateChangeOpensASecondOutputWithoutClosingTheFirst) {
    std::vector<uint8_t> file = Frames(30, 0);
    AppendMpeg1Frames(file, 30, 1);
    Start(file);
    ASSERT_EQ(Functions().Play(Context()), 1);
    ASSERT_TRUE(host_->WaitForClose(20000));

    // Opens record their rate (a), and closes record the handle they were given (b).
    std::vector<std::string> sequence;
    for (const HostEvent& e : host_->Events())
        if (e.call == "OpenOutput" || e.call == "CloseOutput")
            sequence.push_back(e.call + " " + std::to_string(e.call == "OpenOutput" ? e.a : e.b));
    const std::vector<std::string> expected = {"OpenOutput 44100", "OpenOutput 48000",
                                               "CloseOutput " + std::to_string(0x5152)};
    EXPECT_EQ(sequence, expected);
    // The figures are published once for each output opened.
    EXPECT_EQ(host_->EventsOf("HostService").size(), 2u) << "figures again after reopening";
}

// With FailOpenFrom(1), the one open attempt is refused. The run then closes with handle 0 and
// never publishes figures.
TEST_F(Playback, RefusedOutputEndsTheRunAndClosesWithZero) {
    Start(Frames(20));
    host_->FailOpenFrom(1);
    ASSERT_EQ(Functions().Play(Context()), 1);
    ASSERT_TRUE(host_->WaitForClose(20000));
    const std::vector<HostEvent> closes = host_->EventsOf("CloseOutput");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].b, 0);
    EXPECT_EQ(host_->EventsOf("OpenOutput").size(), 1u);
    EXPECT_TRUE(host_->EventsOf("HostService").empty());
}

// The blocks written, as (position, bytes) pairs.
std::vector<std::pair<int64_t, int64_t>> Blocks(const std::vector<HostEvent>& events) {
    // Only WriteOutput events are kept, in the order they were written.
    std::vector<std::pair<int64_t, int64_t>> blocks;
    for (const HostEvent& event : events)
        if (event.call == "WriteOutput") blocks.emplace_back(event.a, event.b);
    return blocks;
}

int64_t TotalBytes(const std::vector<std::pair<int64_t, int64_t>>& blocks) {
    int64_t total = 0;
    for (const auto& block : blocks) total += block.second;
    return total;
}

// One PlayFrom target and the size of the partial first block it must yield.
struct StartCase {
    int32_t ms;
    int64_t firstBytes;  // the first block: the rest of the frame from the target sample on
};

TEST_F(Playback, PlayFromStartsAtTheRequestedSample) {
    // 44.1 kHz stereo, 1152 samples a frame. 12000 ms is sample 529200, 432 into frame 459;
    // 300 ms is sample 13230, 558 into frame 11; 0 is the first sample.
    const StartCase cases[] = {
        {12000, (1152 - 432) * 4},
        {300, (1152 - 558) * 4},
        {0, 1152 * 4},
    };
    // Each case builds its own host and tears it down at the end, so the loop leaves host_ null
    // for TearDown.
    for (const StartCase& c : cases) {
        Start(Frames(600));
        // The thread waits in its first read until the position has been posted.
        host_->HoldRead(1, INFINITE);
        ASSERT_EQ(Functions().PlayFrom(Context(), c.ms), 1);
        host_->Release();
        ASSERT_TRUE(host_->WaitForClose(30000));
        const auto blocks = Blocks(host_->Events());
        ASSERT_FALSE(blocks.empty()) << "PlayFrom(" << c.ms << ")";
        EXPECT_EQ(blocks[0].first, c.ms) << "the time of the target sample";
        EXPECT_EQ(blocks[0].second, c.firstBytes);
        // For 12000 ms, (691200 - 529200) * 4 = 648000 bytes: every sample from sample 529200 to
        // the end of the 600 frames, at 4 bytes a sample.
        EXPECT_EQ(TotalBytes(blocks), (600 * 1152 - int64_t(c.ms) * 44100 / 1000) * 4)
            << "every sample from the target to the end, PlayFrom(" << c.ms << ")";
        // The seek is taken before the first output: the figures are published once.
        EXPECT_EQ(host_->EventsOf("HostService").size(), 1u) << "PlayFrom(" << c.ms << ")";
        EXPECT_EQ(Functions().Stop(Context()), 1);
        EXPECT_EQ(host_->Shutdown(&host_->Context()), 1);
        // Resetting host_ lets the next Start load a fresh DLL instance. It also makes TearDown
        // skip the player this case already stopped.
        host_.reset();
    }
}

// Slow reads keep the first run going long enough for PlayFrom to arrive while it plays. Waiting
// for HostService makes sure the first figures are out before the seek.
TEST_F(Playback, SeekDuringPlayRepositionsAndPublishesAgain) {
    Start(Frames(3000));
    host_->SlowReads(10);
    ASSERT_EQ(Functions().Play(Context()), 1);
    ASSERT_TRUE(host_->WaitForCall("HostService", 20000));
    ASSERT_EQ(Functions().PlayFrom(Context(), 5000), 1);
    // Once the seek is posted, reads run at full speed so the test finishes quickly.
    host_->SlowReads(0);
    ASSERT_TRUE(host_->WaitForClose(30000));
    // 5000 ms is sample 220500, 468 samples into frame 191: a block starts there, and the
    // blocks after it run on to the end.
    const auto blocks = Blocks(host_->Events());
    // Blocks before the one at 5000 ms belong to the play from the start. The search skips past
    // them.
    size_t at = 0;
    while (at < blocks.size() && blocks[at].first != 5000) ++at;
    ASSERT_LT(at, blocks.size()) << "no block at 5000 ms";
    EXPECT_EQ(blocks[at].second, (1152 - 468) * 4);
    const std::vector<std::pair<int64_t, int64_t>> after(blocks.begin() + long(at), blocks.end());
    // (3456000 - 220500) * 4 = 12942000 bytes from the seek target to the end of 3000 frames.
    EXPECT_EQ(TotalBytes(after), (3000 * 1152 - 220500) * 4);
    EXPECT_EQ(host_->EventsOf("HostService").size(), 2u) << "figures again after the seek";
    EXPECT_EQ(host_->EventsOf("OpenOutput").size(), 1u) << "the output stays open";
}

// 600000 ms is sample 26460000, far past the 57600 samples of 50 frames. The run writes nothing
// and still closes once.
TEST_F(Playback, SeekPastTheEndEndsTheRun) {
    Start(Frames(50));
    host_->HoldRead(1, INFINITE);
    ASSERT_EQ(Functions().PlayFrom(Context(), 600000), 1);
    host_->Release();
    ASSERT_TRUE(host_->WaitForClose(20000));
    EXPECT_TRUE(Blocks(host_->Events()).empty());
    EXPECT_EQ(host_->EventsOf("CloseOutput").size(), 1u);
}

// Stop returns only after the thread's clean-up has closed the output and cleared its handle.
// TearDown later calls Stop again on the ended thread and still expects 1.
TEST_F(Playback, StopDuringPlayEndsTheThreadThroughItsCleanUp) {
    Start(Frames(3000));
    host_->SlowReads(20);
    ASSERT_EQ(Functions().Play(Context()), 1);
    ASSERT_TRUE(host_->WaitForCall("OpenOutput", 20000));
    EXPECT_EQ(Functions().Stop(Context()), 1);
    const std::vector<HostEvent> closes = host_->EventsOf("CloseOutput");
    ASSERT_EQ(closes.size(), 1u) << "the quit message was taken and the output closed";
    EXPECT_NE(closes[0].b, 0);
    EXPECT_EQ(Context()->playerBlock->thread, nullptr);
}

}  // namespace
