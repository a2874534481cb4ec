// Thread control under stress, through the real DLL: cycles of Play, Stop, PlayFrom and Shutdown
// on real streams, seeks while playing, stops while the host is slow to take blocks or to give
// bytes, and stops of a thread stuck in the host. Every call must return within a bound, every
// run must close its output exactly once (a terminated one: never), no callback may come after
// Stop returned, and the cycles must leave no thread, handle or heap block behind. The cycle
// count is --cycles=N (the long run passes thousands); the figures are printed.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "HostsimRunner.h"
#include "ProcessUsage.h"
#include "TempFile.h"
#include "TestHost.h"
#include "plugin/PlayerBlock.h"

namespace {

int gCycles = 240;

using Bytes = std::vector<uint8_t>;

// A call that has not returned after this long is a deadlock: a thread stuck in the host is
// waited for 4000 ms, then terminated and waited for again up to 4000 ms.
constexpr double kCallBoundMs = 12000;
// Blocks whose positions differ by more than this (beyond the block's own length) are a jump: a
// seek took effect. Blocks last at most 72 ms.
constexpr int32_t kJumpMs = 250;

double NowMs() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * double(count.QuadPart) / double(frequency.QuadPart);
}

// Ends the process when a call runs past the bound: a hung call would otherwise hang the test.
class Watchdog {
public:
    Watchdog() { thread_ = CreateThread(nullptr, 0, &Watchdog::Run, this, 0, nullptr); }
    ~Watchdog() {
        quit_ = true;
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    template <typename Call>
    double Timed(const char* what, Call call) {
        what_ = what;
        const double start = NowMs();
        since_ = start;
        call();
        since_ = 0;
        return NowMs() - start;
    }

private:
    static DWORD WINAPI Run(void* self) {
        auto* dog = static_cast<Watchdog*>(self);
        while (!dog->quit_) {
            Sleep(100);
            const double since = dog->since_;
            if (since > 0 && NowMs() - since > kCallBoundMs) {
                std::fprintf(stderr, "%s did not return within %.0f ms: deadlock\n",
                             dog->what_.load(), kCallBoundMs);
                std::fflush(stderr);
                TerminateProcess(GetCurrentProcess(), 4);
            }
        }
        return 0;
    }
    HANDLE thread_ = nullptr;
    std::atomic<bool> quit_{false};
    std::atomic<double> since_{0};
    std::atomic<const char*> what_{""};
};

struct Jump {
    uint32_t write;  // 1-based number of the block in its run
    int32_t position;
    double atMs;
};

// What the callbacks saw since the last NewRun.
struct RunRecord {
    uint32_t writes = 0;
    int32_t firstPosition = -1;
    int32_t lastPosition = 0;
    int32_t length = 0;
    std::vector<OutputHandle> opened;
    std::vector<OutputHandle> closed;
    std::vector<Jump> jumps;
    uint32_t lateCalls = 0;  // callbacks on another thread after Stop or Shutdown returned
};

// A host whose callbacks serve bytes from memory, count what they see, and can be slow or stuck.
class StressHost {
public:
    StressHost() {
        current_ = this;
        mainThread_ = GetCurrentThreadId();
        stuck_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        module_ = LoadLibraryA(PluginPath().c_str());
        if (module_ == nullptr) return;
        Initialise = reinterpret_cast<decltype(Initialise)>(
            reinterpret_cast<void*>(GetProcAddress(module_, "Initialise")));
        Shutdown = reinterpret_cast<decltype(Shutdown)>(
            reinterpret_cast<void*>(GetProcAddress(module_, "Shutdown")));
        context_.OpenOutput = &StressHost::OpenOutput;
        context_.WriteOutput = &StressHost::WriteOutput;
        context_.CloseOutput = &StressHost::CloseOutput;
        context_.HostService = &StressHost::HostService;
        context_.HostRead = &StressHost::HostRead;
        context_.HostSeek = &StressHost::HostSeek;
        context_.GetFileName = &StressHost::GetFileName;
        context_.settingsPath = "C:\\sonivane-tests.ini";
    }
    ~StressHost() {
        // A terminated thread never comes back for it; the library stays loaded in case one
        // that was not terminated still runs its code.
        SetEvent(stuck_);
        CloseHandle(stuck_);
        current_ = nullptr;
    }

    int32_t(__cdecl* Initialise)(HostContext*) = nullptr;
    int32_t(__cdecl* Shutdown)(HostContext*) = nullptr;
    bool Loaded() const { return module_ != nullptr && Initialise && Shutdown; }
    HostContext* Context() { return &context_; }
    PluginFunctions& Functions() { return context_.functions; }

    // Starts a new record over `file`; every WriteOutput sleeps writeDelayMs, every HostRead
    // readDelayMs.
    void NewRun(const Bytes* file, DWORD writeDelayMs, DWORD readDelayMs) {
        std::lock_guard<std::mutex> lock(mutex_);
        file_ = file;
        filePosition_ = 0;
        writeDelayMs_ = writeDelayMs;
        readDelayMs_ = readDelayMs;
        stickNextRead_ = false;
        stuckReads_ = 0;
        stopped_ = false;
        record_ = RunRecord();
        previousBlockEnd_ = -1;
    }
    // The next HostRead never returns by itself.
    void StickNextRead() {
        std::lock_guard<std::mutex> lock(mutex_);
        stickNextRead_ = true;
    }
    // Stop or Shutdown has returned: no callback may come from another thread any more.
    void MarkStopped() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    RunRecord Record() {
        std::lock_guard<std::mutex> lock(mutex_);
        return record_;
    }
    template <typename Condition>
    bool WaitFor(DWORD timeoutMs, Condition condition) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return condition(record_, stuckReads_); });
    }
    bool WaitForWrites(uint32_t writes, DWORD timeoutMs = 10000) {
        return WaitFor(timeoutMs, [writes](const RunRecord& r, int) { return r.writes >= writes; });
    }
    bool WaitForCloses(size_t closes, DWORD timeoutMs = 10000) {
        return WaitFor(timeoutMs,
                       [closes](const RunRecord& r, int) { return r.closed.size() >= closes; });
    }

private:
    static StressHost* current_;

    // Called with the lock held.
    void CheckLate() {
        if (stopped_ && GetCurrentThreadId() != mainThread_) ++record_.lateCalls;
    }
    static OutputHandle __cdecl OpenOutput(int32_t rate, int32_t channels, int32_t) {
        StressHost& host = *current_;
        std::lock_guard<std::mutex> lock(host.mutex_);
        host.CheckLate();
        host.rate_ = rate;
        host.channels_ = channels;
        const OutputHandle handle = ++host.nextHandle_;
        host.record_.opened.push_back(handle);
        return handle;
    }
    static int32_t __cdecl WriteOutput(OutputHandle, PcmBlock* block) {
        StressHost& host = *current_;
        DWORD delay = 0;
        {
            std::lock_guard<std::mutex> lock(host.mutex_);
            host.CheckLate();
            RunRecord& r = host.record_;
            ++r.writes;
            if (r.firstPosition < 0) r.firstPosition = block->position;
            if (host.previousBlockEnd_ >= 0 &&
                std::abs(block->position - host.previousBlockEnd_) > kJumpMs)
                r.jumps.push_back({r.writes, block->position, NowMs()});
            const int32_t frames = block->byteCount / 2 / std::max(host.channels_, 1);
            host.previousBlockEnd_ =
                block->position + int32_t(int64_t(frames) * 1000 / std::max(host.rate_, 1));
            r.lastPosition = block->position;
            r.length = block->length;
            delay = host.writeDelayMs_;
        }
        host.changed_.notify_all();
        if (delay != 0) Sleep(delay);
        return 1;
    }
    static void __cdecl CloseOutput(OutputHandle handle) {
        StressHost& host = *current_;
        {
            std::lock_guard<std::mutex> lock(host.mutex_);
            host.CheckLate();
            host.record_.closed.push_back(handle);
        }
        host.changed_.notify_all();
    }
    static int32_t __cdecl HostService(int32_t, int32_t) { return 0; }
    static void __cdecl HostRead(void* dest, uint32_t count, uint32_t* got) {
        StressHost& host = *current_;
        bool stick = false;
        DWORD delay = 0;
        {
            std::lock_guard<std::mutex> lock(host.mutex_);
            host.CheckLate();
            stick = host.stickNextRead_;
            if (stick) {
                host.stickNextRead_ = false;
                ++host.stuckReads_;
            }
            delay = host.readDelayMs_;
        }
        if (stick) {
            host.changed_.notify_all();
            // Held without the lock: the thread is ended by force in here.
            WaitForSingleObject(host.stuck_, INFINITE);
            *got = 0;
            return;
        }
        if (delay != 0) Sleep(delay);
        std::lock_guard<std::mutex> lock(host.mutex_);
        const int64_t size = int64_t(host.file_->size());
        const int64_t n =
            host.filePosition_ < size ? std::min<int64_t>(count, size - host.filePosition_) : 0;
        if (n > 0) std::memcpy(dest, host.file_->data() + host.filePosition_, size_t(n));
        host.filePosition_ += n;
        *got = uint32_t(n);
    }
    static int32_t __cdecl HostSeek(int32_t offset, int32_t origin, uint32_t* previous) {
        StressHost& host = *current_;
        std::lock_guard<std::mutex> lock(host.mutex_);
        host.CheckLate();
        const int64_t size = int64_t(host.file_->size());
        const int64_t base = origin == 0 ? 0 : origin == 1 ? host.filePosition_ : size;
        if (base + offset < 0) return 0;
        *previous = uint32_t(host.filePosition_);
        host.filePosition_ = base + offset;
        return 1;
    }
    static void __cdecl GetFileName(char* buffer, int32_t size) {
        lstrcpynA(buffer, "C:\\music\\stress.mp3", size);
    }

    HMODULE module_ = nullptr;
    HostContext context_{};
    DWORD mainThread_ = 0;
    HANDLE stuck_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    const Bytes* file_ = nullptr;
    int64_t filePosition_ = 0;
    DWORD writeDelayMs_ = 0;
    DWORD readDelayMs_ = 0;
    bool stickNextRead_ = false;
    int stuckReads_ = 0;
    bool stopped_ = false;
    int32_t rate_ = 0;
    int32_t channels_ = 0;
    int32_t previousBlockEnd_ = -1;
    OutputHandle nextHandle_ = 0x7000;
    RunRecord record_;
};

StressHost* StressHost::current_ = nullptr;

struct Stream {
    std::string name;
    Bytes bytes;
};

// The bundled demo, the benchmark corpus (60 s streams of every layer, made by the bench_corpus
// test) and conformance streams of each layer, where they are at hand.
std::vector<Stream> LoadStreams(std::string& missing) {
    const char* const paths[] = {
        "data/demo.mp3",
        "build/bench/l1-384k.mp1",
        "build/bench/l2-192k.mp2",
        "build/bench/l2-96k-24k.mp2",
        "build/bench/l3-128k-cbr.mp3",
        "build/bench/l3-v2-vbr.mp3",
        "build/bench/l3-16k-8k-mono.mp3",
        "../shared/conformance/iso/l1-fl8.bit",
        "../shared/conformance/iso/l2-fl16.bit",
        "../shared/conformance/iso/l3-compl.bit",
        "../shared/conformance/lsf/M2L3_bitrate_22_all.bit",
    };
    std::vector<Stream> streams;
    for (const char* path : paths) {
        Bytes bytes = ReadFileBytes(SourcePath(path));
        if (bytes.empty())
            missing += std::string(" ") + path;
        else
            streams.push_back({path, std::move(bytes)});
    }
    return streams;
}

enum class Cycle {
    StopAtOnce,     // Stop right after Play, while the thread starts up
    Stop,           // Stop after a few blocks
    StartAt,        // PlayFrom with no thread: the first block is at the position
    Seek,           // PlayFrom while playing, twice, then Stop
    SlowWrite,      // Stop while WriteOutput takes 40 ms a block
    SlowRead,       // Stop while HostRead takes 15 ms a call
    Restart,        // Play while playing (the first thread is stopped), then Stop
    Shutdown,       // Shutdown while playing, then Initialise again
    SeekPastEnd,    // PlayFrom beyond the end: the run ends by itself
    ToEnd,          // the shortest stream played to its end, then Stop
    StuckRead,      // Stop while HostRead never returns: the thread is ended by force
};

// A host that plays in real time blocks in WriteOutput; 1 ms a block keeps a run long enough to
// be seeked and stopped.
struct CycleKind {
    const char* name;
    Cycle cycle;
    DWORD writeDelayMs;
    DWORD readDelayMs;
};

const CycleKind kKinds[] = {
    {"stop at once", Cycle::StopAtOnce, 1, 0},
    {"stop", Cycle::Stop, 1, 0},
    {"start at", Cycle::StartAt, 1, 0},
    {"seek", Cycle::Seek, 1, 0},
    {"stop in slow write", Cycle::SlowWrite, 40, 0},
    {"stop in slow read", Cycle::SlowRead, 1, 15},
    {"restart", Cycle::Restart, 1, 0},
    {"shutdown", Cycle::Shutdown, 1, 0},
    {"seek past end", Cycle::SeekPastEnd, 1, 0},
    {"to end", Cycle::ToEnd, 0, 0},
};
const CycleKind kStuck = {"stop in stuck read", Cycle::StuckRead, 1, 0};

// The worst figures over all cycles.
struct Worst {
    double stopMs[std::size(kKinds) + 1] = {};
    uint32_t seekBlocks = 0;   // blocks written between the PlayFrom call and the jump
    double seekMs = 0;         // from PlayFrom's return to the jump block's WriteOutput
    uint32_t startBlocks = 0;  // PlayFrom with no thread: blocks before the one at the position
    uint32_t seeks = 0;
};

class ThreadStress : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.Loaded()) << "cannot load " << PluginPath();
        std::string missing;
        streams_ = LoadStreams(missing);
        if (!missing.empty())
            std::printf("stress: not at hand, played without:%s\n", missing.c_str());
        ASSERT_FALSE(streams_.empty());
        shortest_ = &*std::min_element(
            streams_.begin(), streams_.end(),
            [](const Stream& a, const Stream& b) { return a.bytes.size() < b.bytes.size(); });
        ASSERT_EQ(host_.Initialise(host_.Context()), 1);
    }
    void TearDown() override {
        if (host_.Context()->playerBlock != nullptr) {
            EXPECT_EQ(host_.Shutdown(host_.Context()), 1);
        }
    }

    // One cycle; a fault found is added to faults_ with the cycle's name.
    void RunCycle(int index, const CycleKind& kind);
    void Fault(int index, const CycleKind& kind, const Stream& stream, const std::string& what) {
        faults_.push_back("cycle " + std::to_string(index) + " (" + kind.name + ", " +
                          stream.name + "): " + what);
    }
    double TimedStop(const char* what) {
        const double ms = dog_.Timed(what, [this] { host_.Functions().Stop(host_.Context()); });
        host_.MarkStopped();
        return ms;
    }
    // A position at least a quarter of the stream away from `from`, and at least 600 ms in.
    static int32_t FarFrom(int32_t from, int32_t length) {
        return from < length / 2 ? length * 3 / 4 : std::max(length / 8, 600);
    }

    Watchdog dog_;
    StressHost host_;
    std::vector<Stream> streams_;
    const Stream* shortest_ = nullptr;
    std::vector<std::string> faults_;
    Worst worst_;
};

void ThreadStress::RunCycle(int index, const CycleKind& kind) {
    const Stream& stream =
        kind.cycle == Cycle::ToEnd ? *shortest_ : streams_[size_t(index) % streams_.size()];
    host_.NewRun(&stream.bytes, kind.writeDelayMs, kind.readDelayMs);
    HostContext* context = host_.Context();
    PluginFunctions& f = host_.Functions();
    const auto fault = [&](const std::string& what) { Fault(index, kind, stream, what); };
    const auto waitForWrites = [&](uint32_t writes) {
        if (!host_.WaitForWrites(writes)) fault("no block " + std::to_string(writes));
    };
    double& worstStop =
        worst_.stopMs[&kind == &kStuck ? std::size(kKinds) : size_t(&kind - kKinds)];
    size_t runs = 1;

    switch (kind.cycle) {
    case Cycle::StopAtOnce:
        f.Play(context);
        worstStop = std::max(worstStop, TimedStop("Stop"));
        break;
    case Cycle::Stop:
    case Cycle::SlowWrite:
    case Cycle::SlowRead:
        f.Play(context);
        waitForWrites(1 + uint32_t(index % 5));
        worstStop = std::max(worstStop, TimedStop("Stop"));
        break;
    case Cycle::StartAt: {
        // The stream's length from a first block, then a new run from the middle.
        f.Play(context);
        waitForWrites(1);
        const int32_t length = host_.Record().length;
        TimedStop("Stop");
        if (host_.Record().closed.size() != 1) fault("the first run did not close its output");
        host_.NewRun(&stream.bytes, kind.writeDelayMs, kind.readDelayMs);
        const int32_t target = std::max(length / 2, 600);
        dog_.Timed("PlayFrom", [&] { f.PlayFrom(context, target); });
        if (!host_.WaitFor(10000, [target](const RunRecord& r, int) {
                return r.lastPosition >= target / 2 || !r.closed.empty();
            }))
            fault("no block near " + std::to_string(target) + " ms");
        const RunRecord r = host_.Record();
        worst_.startBlocks =
            std::max(worst_.startBlocks, r.jumps.empty() ? 0u : r.jumps[0].write - 1);
        worstStop = std::max(worstStop, TimedStop("Stop"));
        break;
    }
    case Cycle::Seek:
        f.Play(context);
        waitForWrites(3);
        for (int seek = 0; seek < 2; ++seek) {
            const RunRecord before = host_.Record();
            // Ended first, or too short for a seek to stand out from the blocks' own steps.
            if (!before.closed.empty() || before.length < 2000) break;
            const int32_t target = FarFrom(before.lastPosition, before.length);
            double returned = 0;
            dog_.Timed("PlayFrom", [&] {
                f.PlayFrom(context, target);
                returned = NowMs();
            });
            const size_t jumps = before.jumps.size();
            if (!host_.WaitFor(10000, [jumps](const RunRecord& r, int) {
                    return r.jumps.size() > jumps || !r.closed.empty();
                })) {
                fault("the seek to " + std::to_string(target) + " ms never took effect");
                break;
            }
            const RunRecord after = host_.Record();
            if (after.jumps.size() <= jumps) {
                // Without a table of contents the length is estimated from the bitrate so far,
                // and the target may lie past the real end: the run then ends at the seek. A
                // lost seek would let the old position play on instead.
                if (after.writes > before.writes + 1)
                    fault(std::to_string(after.writes - before.writes) +
                          " blocks played on after PlayFrom(" + std::to_string(target) +
                          ") and the run ended without reaching it");
                break;
            }
            const Jump& jump = after.jumps[jumps];
            ++worst_.seeks;
            worst_.seekBlocks = std::max(worst_.seekBlocks, jump.write - before.writes - 1);
            worst_.seekMs = std::max(worst_.seekMs, jump.atMs - returned);
            if (std::abs(jump.position - target) > std::max(1000, before.length / 20))
                fault("seek to " + std::to_string(target) + " ms played from " +
                      std::to_string(jump.position) + " ms");
            waitForWrites(after.writes + 2);
        }
        worstStop = std::max(worstStop, TimedStop("Stop"));
        break;
    case Cycle::Restart:
        f.Play(context);
        waitForWrites(2);
        worstStop = std::max(worstStop, dog_.Timed("Play", [&] { f.Play(context); }));
        waitForWrites(host_.Record().writes + 2);
        TimedStop("Stop");
        runs = 2;
        break;
    case Cycle::Shutdown:
        f.Play(context);
        waitForWrites(2);
        worstStop = std::max(worstStop,
                             dog_.Timed("Shutdown", [&] { host_.Shutdown(context); }));
        host_.MarkStopped();
        if (context->playerBlock != nullptr) fault("Shutdown left the player block");
        if (host_.Initialise(context) != 1) fault("Initialise after Shutdown failed");
        break;
    case Cycle::SeekPastEnd: {
        f.Play(context);
        waitForWrites(2);
        const int32_t length = host_.Record().length;
        dog_.Timed("PlayFrom", [&] { f.PlayFrom(context, length + 60000); });
        if (!host_.WaitForCloses(1)) fault("a seek past the end did not end the run");
        worstStop = std::max(worstStop, TimedStop("Stop"));
        break;
    }
    case Cycle::ToEnd:
        f.Play(context);
        if (!host_.WaitForCloses(1, 30000)) fault("the run did not end");
        worstStop = std::max(worstStop, TimedStop("Stop"));
        if (host_.Record().writes == 0) fault("nothing was played");
        break;
    case Cycle::StuckRead:
        f.Play(context);
        waitForWrites(2);
        host_.StickNextRead();
        if (!host_.WaitFor(10000, [](const RunRecord&, int stuck) { return stuck > 0; }))
            fault("no read came to be held");
        worstStop = std::max(worstStop, TimedStop("Stop"));
        break;
    }

    const RunRecord r = host_.Record();
    if (context->playerBlock != nullptr && context->playerBlock->thread != nullptr)
        fault("a thread handle is left in the block");
    // A terminated thread never reaches its clean-up, and Stop closes nothing in its place.
    const size_t closes = kind.cycle == Cycle::StuckRead ? 0 : runs;
    if (r.closed.size() != closes)
        fault("CloseOutput called " + std::to_string(r.closed.size()) + " times in " +
              std::to_string(runs) + " runs");
    std::vector<OutputHandle> closedOnce;
    for (OutputHandle handle : r.closed) {
        if (handle == 0) continue;
        if (std::find(r.opened.begin(), r.opened.end(), handle) == r.opened.end())
            fault("CloseOutput with a handle never opened: " + std::to_string(handle));
        if (std::find(closedOnce.begin(), closedOnce.end(), handle) != closedOnce.end())
            fault("output " + std::to_string(handle) + " closed twice");
        closedOnce.push_back(handle);
    }
    if (r.lateCalls != 0)
        fault(std::to_string(r.lateCalls) + " callbacks after Stop or Shutdown returned");
}

void PrintUsage(const char* when, const ProcessUsage& u) {
    std::printf(
        "stress: %s threads=%d handles=%lu heap_bytes=%zu private_bytes=%zu tls_slots=%u\n", when, u.threads, static_cast<unsigned long>(u.handles), u.heapBytes,
                u.privateBytes, u.tlsSlotsInUse);
}

TEST_F(ThreadStress, CyclesLeaveNothingBehindAndTakeEffectWithinAFrame) {
    // Stuck reads cost the 4000 ms wait each: one among the first cycles, then one every 150.
    const int cycles = std::max(gCycles, 2 * int(std::size(kKinds)));
    const int warmUp = std::min(cycles / 4, 3 * int(std::size(kKinds)));
    const int stuckEvery = 150;
    std::vector<int> stuckAt = {warmUp / 2};
    for (int at = warmUp + stuckEvery / 2; at < cycles; at += stuckEvery) stuckAt.push_back(at);
    const int stuckAfterWarmUp = int(stuckAt.size()) - 1;
    const int checkpointEvery = std::max(cycles / 8, 1);

    const ProcessUsage start = MeasureProcess();
    PrintUsage("start", start);
    ProcessUsage warm;
    const double began = NowMs();
    for (int i = 0; i < cycles; ++i) {
        if (i == warmUp) {
            warm = MeasureProcess();
            PrintUsage("after_warm_up", warm);
        }
        if (i > warmUp && i % checkpointEvery == 0)
            PrintUsage(("cycle_" + std::to_string(i)).c_str(), MeasureProcess());
        const bool stuck = std::find(stuckAt.begin(), stuckAt.end(), i) != stuckAt.end();
        RunCycle(i, stuck ? kStuck : kKinds[size_t(i) % std::size(kKinds)]);
        if (faults_.size() > 20) break;
    }
    // A terminated thread is gone once Stop returns, but wine may take a moment to drop it.
    ProcessUsage end = MeasureProcess();
    for (int wait = 0; wait < 20 && end.threads > start.threads; ++wait) {
        Sleep(50);
        end = MeasureProcess();
    }
    PrintUsage("end", end);
    std::printf("stress: cycles=%d stuck=%zu seconds=%.1f seeks=%u\n", cycles, stuckAt.size(),
                (NowMs() - began) / 1000, worst_.seeks);
    for (size_t k = 0; k <= std::size(kKinds); ++k)
        std::printf("stress: worst_ms kind=\"%s\" %.1f\n",
                    k < std::size(kKinds) ? kKinds[k].name : kStuck.name, worst_.stopMs[k]);
    std::printf("stress: worst_seek blocks=%u ms=%.1f start_at_blocks=%u\n", worst_.seekBlocks,
                worst_.seekMs, worst_.startBlocks);

    std::string list;
    for (const std::string& fault : faults_) list += "\n  " + fault;
    EXPECT_TRUE(faults_.empty()) << faults_.size() << " faults:" << list;
    EXPECT_EQ(end.threads, start.threads) << "threads left running";
    // Cycles after the warm-up leave nothing: a leak per cycle would show hundreds of times.
    EXPECT_LE(end.handles, warm.handles + 2) << "handles grew";
    EXPECT_EQ(end.tlsSlotsInUse, warm.tlsSlotsInUse) << "thread-local storage slots changed";
    // Except what a terminated thread takes with it: the C runtime's data of the thread (908
    // bytes of heap measured) and, under wine, its stack and system areas (3 MB measured).
    EXPECT_LE(end.heapBytes, warm.heapBytes + 16384 + stuckAfterWarmUp * 2048u) << "heap grew";
    EXPECT_LE(end.privateBytes, warm.privateBytes + (1u << 20) + stuckAfterWarmUp * (4u << 20))
        << "private memory grew";
    // A seek or a stop takes effect at the next frame: the frame being decoded when the call
    // came is still delivered, no later one.
    EXPECT_LE(worst_.seekBlocks, 1u) << "blocks played after PlayFrom before its position";
    EXPECT_EQ(worst_.startBlocks, 0u) << "PlayFrom with no thread played from elsewhere first";
}

}  // namespace

// The cycle count comes from --cycles=N; every other argument goes to GoogleTest.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--cycles=", 9) == 0) gCycles = std::atoi(argv[i] + 9);
    return RUN_ALL_TESTS();
}
