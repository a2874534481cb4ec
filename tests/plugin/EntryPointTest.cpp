// The DLL's entry points and playback thread control, driven through the real DLL as a host
// drives it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ExpectedFigures.h"
#include "TestHost.h"
#include "plugin/PlayerBlock.h"

namespace {

// Converts the performance counter to milliseconds: count divided by ticks per second, times 1000.
// For example, a count of 5,000,000 at 10,000,000 ticks per second gives 500.0 ms. Only
// differences of two readings are used, to time Stop.
double NowMs() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * double(count.QuadPart) / double(frequency.QuadPart);
}

// A file with no MPEG frame in it: the thread starts, reads the tag area and ends.
std::vector<uint8_t> NoFrames(size_t n) { return std::vector<uint8_t>(n, 0x20); }

// Each test gets the DLL loaded and initialised over a frame-less file, with the player block
// Initialise handed back. TearDown shuts down only while block_ is set, so a test that shuts down
// itself clears block_ to avoid a second Shutdown.
class EntryPoints : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.Loaded()) << "cannot load " << PluginPath();
        ASSERT_TRUE(host_.Query && host_.Initialise && host_.Shutdown && host_.Configure &&
                    host_.ExtendedInfo)
            << "an export is missing";
        // An ASSERT failing here ends SetUp, and gtest then skips the test body. block_ stays
        // null, so TearDown calls nothing.
        ASSERT_EQ(host_.Initialise(&host_.Context()), 1);
        block_ = host_.Context().playerBlock;
        ASSERT_NE(block_, nullptr);
    }
    void TearDown() override {
        if (block_ != nullptr) {
            EXPECT_EQ(host_.Shutdown(&host_.Context()), 1);
        }
    }

    // 4000 bytes of 0x20, so the 128-byte tag area at the end lies wholly inside the file.
    TestHost host_{NoFrames(4000)};
    PlayerBlock* block_ = nullptr;
};

TEST(Descriptor, QueryReturnsTheSameRecordWithThreeFileTypes) {
    TestHost host(NoFrames(10));
    ASSERT_TRUE(host.Loaded());
    const PluginDescriptor* descriptor = host.Query();
    ASSERT_NE(descriptor, nullptr);
    // A second Query must hand back the same pointer, not a new record.
    EXPECT_EQ(host.Query(), descriptor);
    EXPECT_STREQ(descriptor->name, expected::kName);
    EXPECT_EQ(descriptor->kindWord, expected::kKindWord);
    EXPECT_EQ(descriptor->flagWord1, expected::kFlagWord1);
    EXPECT_EQ(descriptor->flagWord2, expected::kFlagWord2);
    // The OR of the three reserved words is 0 only when each of them is 0.
    EXPECT_EQ(descriptor->reserved0 | descriptor->reserved32 | descriptor->reserved36, 0u);
    EXPECT_NE(std::string(descriptor->author).find("Sonivane"), std::string::npos);
    EXPECT_NE(std::string(descriptor->notice).find("Sonivane"), std::string::npos);

    std::vector<std::string> types;
    // fileTypes is a run of NUL-terminated strings ended by an empty one; stepping strlen + 1
    // skips a string and its terminator. The expected list alternates extension and MIME type:
    // mp1, type, mp2, type, mp3, type, six strings in all.
    for (const char* p = descriptor->fileTypes; *p != '\0'; p += std::strlen(p) + 1)
        types.push_back(p);
    std::vector<std::string> pairs;
    for (const char* type : expected::kFileTypes) {
        pairs.push_back(type);
        pairs.push_back(expected::kMimeType);
    }
    EXPECT_EQ(types, pairs);
}

TEST_F(EntryPoints, InitialiseFillsTheTableAndClearsTheHostWords) {
    HostContext probe{};
    // Both host words are set to a non-zero value so that Initialise clearing them is visible.
    // This context gets its own block, which the test shuts down itself.
    probe.hostWordA = probe.hostWordB = 77;
    probe.settingsPath = "";
    ASSERT_EQ(host_.Initialise(&probe), 1);
    const PluginFunctions& f = probe.functions;
    EXPECT_TRUE(f.CountCall && f.Stop && f.Play && f.PlayFrom && f.GetStreamInfo && f.SetEqualiser);
    EXPECT_EQ(f.Stop, f.Stop2) << "entries 1 and 3 are the same operation";
    EXPECT_EQ(probe.hostWordA, 0u);
    EXPECT_EQ(probe.hostWordB, 0u);
    ASSERT_NE(probe.playerBlock, nullptr);
    EXPECT_EQ(probe.playerBlock->thread, nullptr);
    EXPECT_EQ(probe.playerBlock->callCounter, 0);
    EXPECT_EQ(host_.Shutdown(&probe), 1);
}

TEST_F(EntryPoints, PlayOfAFileWithoutFramesOpensNothingAndClosesWithZero) {
    ASSERT_EQ(host_.Functions().Play(&host_.Context()), 1);
    ASSERT_TRUE(host_.WaitForClose(10000));
    // threadStarted is checked after the close, when the thread has run and ended.
    EXPECT_EQ(block_->threadStarted, 1);

    const std::vector<HostEvent> names = host_.EventsOf("GetFileName");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].a, 1024);
    EXPECT_STREQ(block_->fileName, "C:\\music\\test.mp3");

    // The reader measures the file, then the tag area is read and the host put back.
    const std::vector<HostEvent> seeks = host_.EventsOf("HostSeek");
    ASSERT_GE(seeks.size(), 4u);
    EXPECT_EQ(seeks[0].a, 0);
    EXPECT_EQ(seeks[0].b, 2);
    EXPECT_EQ(seeks[1].a, 0);
    EXPECT_EQ(seeks[1].b, 0);
    // Taking b as the origin, this seek lands 128 bytes before the end: byte 3872 of the 4000-byte
    // file. The read below takes those last 128 bytes.
    EXPECT_EQ(seeks[2].a, -128);
    EXPECT_EQ(seeks[2].b, 2);
    EXPECT_EQ(seeks[3].a, 0) << "back to where the host was";
    EXPECT_EQ(seeks[3].b, 0);
    const std::vector<HostEvent> reads = host_.EventsOf("HostRead");
    ASSERT_GE(reads.size(), 1u);
    EXPECT_EQ(reads[0].a, 128);

    EXPECT_TRUE(host_.EventsOf("OpenOutput").empty());
    const std::vector<HostEvent> closes = host_.EventsOf("CloseOutput");
    ASSERT_EQ(closes.size(), 1u);
    // The output is closed once, with 0, although it was never opened.
    EXPECT_EQ(closes[0].b, 0);
    EXPECT_EQ(block_->figuresValid, 0);
    StreamInfo info{};
    // With figuresValid at 0, GetStreamInfo reports 0 and leaves nothing to read.
    EXPECT_EQ(host_.Functions().GetStreamInfo(&host_.Context(), &info), 0);
    EXPECT_EQ(block_->tag.present, 0);
}

TEST_F(EntryPoints, StopWithoutAThreadDoesNothing) {
    EXPECT_EQ(host_.Functions().Stop(&host_.Context()), 1);
    EXPECT_EQ(host_.Functions().Stop2(&host_.Context()), 1);
    // No thread exists, so neither stop entry may call the host back.
    EXPECT_TRUE(host_.Events().empty());
}

TEST_F(EntryPoints, StopAfterTheThreadEndedByItselfClosesAndDestroysTheReader) {
    ASSERT_EQ(host_.Functions().Play(&host_.Context()), 1);
    ASSERT_TRUE(host_.WaitForClose(10000));
    // Waiting on the handle makes sure the thread has exited, so the timing below measures only
    // Stop's own work.
    ASSERT_EQ(WaitForSingleObject(block_->thread, 10000), WAIT_OBJECT_0);
    EXPECT_NE(block_->thread, nullptr) << "the handle stays until Stop";
    EXPECT_NE(block_->reader, nullptr) << "the reader stays until Stop";

    const double start = NowMs();
    EXPECT_EQ(host_.Functions().Stop(&host_.Context()), 1);
    const double elapsed = NowMs() - start;
    // Five refused posts with a 10 ms sleep after each, then a wait that returns at once.
    EXPECT_GE(elapsed, 45.0);
    EXPECT_LT(elapsed, 3000.0);
    EXPECT_EQ(block_->thread, nullptr);
    EXPECT_EQ(block_->reader, nullptr);
    EXPECT_EQ(host_.Functions().Stop(&host_.Context()), 1) << "a second Stop does nothing";
}

TEST_F(EntryPoints, ThreadStuckInAHostCallbackIsTerminatedAfterFourSeconds) {
    // Per the test's name, Stop must fall back to terminating the thread here.
    host_.HoldRead(1, INFINITE);  // the tag read never returns on its own
    ASSERT_EQ(host_.Functions().Play(&host_.Context()), 1);
    ASSERT_TRUE(host_.WaitUntilHeld(10000));
    // The priority can only be read while the thread is alive, which the held read guarantees.
    EXPECT_EQ(GetThreadPriority(block_->thread), THREAD_PRIORITY_ABOVE_NORMAL);

    const double start = NowMs();
    EXPECT_EQ(host_.Functions().Stop(&host_.Context()), 1);
    const double elapsed = NowMs() - start;
    // 3900 allows 100 ms of slack below the four-second limit.
    EXPECT_GE(elapsed, 3900.0) << "the quit message cannot be taken while the thread is stuck";
    EXPECT_LT(elapsed, 9000.0);
    EXPECT_EQ(block_->thread, nullptr);
    EXPECT_EQ(block_->reader, nullptr);
    EXPECT_TRUE(host_.EventsOf("CloseOutput").empty()) << "a terminated thread closes nothing";
}

TEST_F(EntryPoints, PlayWhileAThreadRunsEndsThatThreadFirst) {
    // 300 ms is long enough for the second Play below to arrive while the first thread is still
    // running.
    host_.HoldRead(1, 300);  // the first thread is held in its tag read for a while
    ASSERT_EQ(host_.Functions().Play(&host_.Context()), 1);
    ASSERT_TRUE(host_.WaitUntilHeld(10000));
    const DWORD firstThread = block_->threadId;

    ASSERT_EQ(host_.Functions().Play(&host_.Context()), 1);
    ASSERT_NE(block_->threadId, firstThread);
    ASSERT_EQ(WaitForSingleObject(block_->thread, 10000), WAIT_OBJECT_0);

    // The first thread has finished (its CloseOutput) before the second asks for the file name,
    // and no callback of the first comes after that.
    const std::vector<HostEvent> events = host_.Events();
    // Each thread asks for the file name once, so the last GetFileName is the second thread's.
    // Index 0 would mean the first thread never asked.
    size_t secondStart = 0;
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].call == "GetFileName") secondStart = i;
    ASSERT_GT(secondStart, 0u);
    bool firstClosed = false;
    for (size_t i = 0; i < secondStart; ++i)
        if (events[i].call == "CloseOutput" && events[i].thread == firstThread) firstClosed = true;
    EXPECT_TRUE(firstClosed) << "the running thread was ended before the new one started";
    for (size_t i = secondStart; i < events.size(); ++i)
        EXPECT_NE(events[i].thread, firstThread) << events[i].call << " from the old thread";
    // One close per thread: the first thread's from being ended, the second's from reaching the
    // end of the file.
    EXPECT_EQ(host_.EventsOf("CloseOutput").size(), 2u);
}

TEST_F(EntryPoints, PlayFromOnAPlayingPluginDoesNotStartASecondThread) {
    host_.HoldRead(1, INFINITE);
    ASSERT_EQ(host_.Functions().PlayFrom(&host_.Context(), 0), 1);
    ASSERT_TRUE(host_.WaitUntilHeld(10000));
    const HANDLE thread = block_->thread;
    const DWORD threadId = block_->threadId;

    // Clearing the last error means ERROR_INVALID_THREAD_ID can only come from this PlayFrom.
    // PostThreadMessage sets that error for a thread without a message queue.
    SetLastError(0);
    EXPECT_EQ(host_.Functions().PlayFrom(&host_.Context(), 7000), 1);
    EXPECT_NE(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID)) << "the position was not posted";
    EXPECT_EQ(block_->thread, thread);
    EXPECT_EQ(block_->threadId, threadId);
    EXPECT_EQ(host_.EventsOf("GetFileName").size(), 1u);
    // Lets the held read return before TearDown shuts the plug-in down.
    host_.Release();
}

TEST_F(EntryPoints, PlayFromOnAStoppedPluginStartsAThreadThatCanTakeThePosition) {
    // The position goes to the new thread with its start: nothing is posted, so nothing can be
    // refused and lost, or come after the thread's first look at its queue.
    host_.HoldRead(1, INFINITE);
    SetLastError(0);
    ASSERT_EQ(host_.Functions().PlayFrom(&host_.Context(), 12000), 1);
    EXPECT_NE(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID));
    EXPECT_NE(block_->thread, nullptr);
    EXPECT_EQ(block_->threadStarted, 1);
    EXPECT_EQ(host_.EventsOf("GetFileName").size(), 1u);
    host_.Release();
}

TEST_F(EntryPoints, CountCallCountsEveryCallFromSeveralThreads) {
    // 6 threads of 20000 calls give 120000. The counter reaches that only if no increment is lost
    // between threads.
    constexpr int kThreads = 6, kCalls = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < kCalls; ++i)
                ASSERT_EQ(host_.Functions().CountCall(&host_.Context()), 1);
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(block_->callCounter, kThreads * kCalls);
}

TEST_F(EntryPoints, SetEqualiserAcceptsAnyValues) {
    // Only the first three values are set; the other seventeen are zero.
    const int32_t values[20] = {1, 2, 3};
    EXPECT_EQ(host_.Functions().SetEqualiser(&host_.Context(), 1, nullptr), 1);
    EXPECT_EQ(host_.Functions().SetEqualiser(&host_.Context(), 0, values), 1);
}

TEST_F(EntryPoints, ExtendedInfoIsSafeToCall) {
    int32_t result = 99;
    // result starts at 99 so that ExtendedInfo storing 0 is visible.
    EXPECT_EQ(host_.ExtendedInfo(0, &result, &host_.Context()), 0);
    EXPECT_EQ(result, 0);
    // The dialog belongs to the calling thread, which is why it is looked up on this thread.
    EXPECT_EQ(DialogsOfThisThread().size(), 1u);
    // Left open, the dialog would be the one every later ExtendedInfo on this desktop brings
    // forward, in this process or another.
    CloseDialogsOfThisThread();
    EXPECT_TRUE(DialogsOfThisThread().empty());
}

TEST_F(EntryPoints, ShutdownEndsARunningThread) {
    host_.HoldRead(1, INFINITE);
    ASSERT_EQ(host_.Functions().Play(&host_.Context()), 1);
    ASSERT_TRUE(host_.WaitUntilHeld(10000));
    // Shutdown must return while the thread is stuck in the held read and clear the context's
    // block. Clearing block_ keeps TearDown from shutting down a second time.
    EXPECT_EQ(host_.Shutdown(&host_.Context()), 1);
    EXPECT_EQ(host_.Context().playerBlock, nullptr);
    block_ = nullptr;
}

}  // namespace
