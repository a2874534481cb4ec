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

std::vector<uint8_t> Frames(int count, int rateIndex = 0) {
    std::vector<uint8_t> file;
    AppendMpeg1Frames(file, count, rateIndex);
    return file;
}

// Host seeks that reposition the stream: origin 0, after the first frame was read (the reader's
// own start-up seeks come before its first 4096-byte read).
std::vector<int64_t> StreamSeeks(const std::vector<HostEvent>& events) {
    std::vector<int64_t> offsets;
    bool reading = false;
    for (const HostEvent& event : events) {
        if (event.call == "HostRead" && event.a >= 4096) reading = true;
        if (reading && event.call == "HostSeek" && event.b == 0) offsets.push_back(event.a);
    }
    return offsets;
}

class Playback : public ::testing::Test {
protected:
    void Start(std::vector<uint8_t> file) {
        host_ = std::make_unique<TestHost>(std::move(file));
        ASSERT_TRUE(host_->Loaded()) << "cannot load " << PluginPath();
        ASSERT_EQ(host_->Initialise(&host_->Context()), 1);
    }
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

TEST_F(Playback, ConstantBitrateOpensOnceAndPublishesOnce) {
    Start(Frames(40));
    ASSERT_EQ(Functions().Play(Context()), 1);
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

TEST_F(Playback, SampleRateChangeOpensASecondOutputWithoutClosingTheFirst) {
    std::vector<uint8_t> file = Frames(30, 0);
    AppendMpeg1Frames(file, 30, 1);
    Start(file);
    ASSERT_EQ(Functions().Play(Context()), 1);
    ASSERT_TRUE(host_->WaitForClose(20000));

    std::vector<std::string> sequence;
    for (const HostEvent& e : host_->Events())
        if (e.call == "OpenOutput" || e.call == "CloseOutput")
            sequence.push_back(e.call + " " + std::to_string(e.call == "OpenOutput" ? e.a : e.b));
    const std::vector<std::string> expected = {"OpenOutput 44100", "OpenOutput 48000",
                                               "CloseOutput " + std::to_string(0x5152)};
    EXPECT_EQ(sequence, expected);
    EXPECT_EQ(host_->EventsOf("HostService").size(), 2u) << "figures again after reopening";
}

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

struct StartCase {
    int32_t ms;
    std::vector<int64_t> seeks;  // stream repositionings seen by the host
};

TEST_F(Playback, PlayFromStartsAtTheRequestedTime) {
    // 128 kbit/s at 44.1 kHz: 417-byte frames of 26.122 ms. 12000 ms is frame 459, one early:
    // 458 * 417 bytes. Below 500 ms counts as 0; 0 itself posts nothing.
    const StartCase cases[] = {
        {12000, {458 * 417}},
        {300, {0}},
        {0, {}},
    };
    for (const StartCase& c : cases) {
        Start(Frames(600));
        // The thread waits in its first read until the position has been posted.
        host_->HoldRead(1, INFINITE);
        ASSERT_EQ(Functions().PlayFrom(Context(), c.ms), 1);
        host_->Release();
        ASSERT_TRUE(host_->WaitForClose(30000));
        EXPECT_EQ(StreamSeeks(host_->Events()), c.seeks) << "PlayFrom(" << c.ms << ")";
        // The seek is taken before the first output: the figures are published once.
        EXPECT_EQ(host_->EventsOf("HostService").size(), 1u) << "PlayFrom(" << c.ms << ")";
        EXPECT_EQ(Functions().Stop(Context()), 1);
        EXPECT_EQ(host_->Shutdown(&host_->Context()), 1);
        host_.reset();
    }
}

TEST_F(Playback, SeekDuringPlayRepositionsAndPublishesAgain) {
    Start(Frames(3000));
    host_->SlowReads(10);
    ASSERT_EQ(Functions().Play(Context()), 1);
    ASSERT_TRUE(host_->WaitForCall("HostService", 20000));
    ASSERT_EQ(Functions().PlayFrom(Context(), 5000), 1);
    host_->SlowReads(0);
    ASSERT_TRUE(host_->WaitForClose(30000));
    // 5000 ms: frame 191, one early: 190 * 417 bytes.
    EXPECT_EQ(StreamSeeks(host_->Events()), std::vector<int64_t>{190 * 417});
    EXPECT_EQ(host_->EventsOf("HostService").size(), 2u) << "figures again after the seek";
    EXPECT_EQ(host_->EventsOf("OpenOutput").size(), 1u) << "the output stays open";
}

TEST_F(Playback, SeekPastTheEndEndsTheRun) {
    Start(Frames(50));
    host_->HoldRead(1, INFINITE);
    ASSERT_EQ(Functions().PlayFrom(Context(), 600000), 1);
    host_->Release();
    ASSERT_TRUE(host_->WaitForClose(20000));
    EXPECT_EQ(StreamSeeks(host_->Events()), std::vector<int64_t>{50 * 417});
    EXPECT_EQ(host_->EventsOf("CloseOutput").size(), 1u);
}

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
