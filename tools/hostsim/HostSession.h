// The host side of one run: the callbacks a host hands the plug-in in its context, what they
// record, the contract checks on every call, and the requests the playback thread passes to the
// host's main thread (seek, stop, stream info, stall). The plug-in calls back on its own thread,
// so every record is kept under one lock; nothing waits while holding it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "CommandLine.h"
#include "Console.h"
#include "HostFile.h"
#include "PcmSink.h"
#include "Stopwatch.h"
#include "platform/Win32Api.h"
#include "plugin/HostRecords.h"

// Something the main thread is asked to do, in the order the playback thread asked.
struct HostRequest {
    enum class Kind { RunEnded, Info, Seek, Stop, Stall };
    Kind kind = Kind::RunEnded;
    uint32_t block = 0;  // the block it follows (Info, Seek, Stop)
    int32_t ms = 0;      // Seek target
    std::string where;   // Stall: the callback that stalls
    uint64_t sequence = 0;
};

struct RunFigures {
    uint32_t blocks = 0;
    uint64_t bytes = 0;  // bytes taken (a refused or malformed block's bytes are not)
    uint32_t opens = 0;
    uint32_t closes = 0;
    int32_t rate = 0;      // of the last output opened
    int32_t channels = 0;  // of the last output opened
    int32_t lengthMs = 0;  // of the last block
    int32_t lastPositionMs = 0;
    bool formatChanged = false;  // two outputs opened with different formats
    uint32_t refusedBlock = 0;
    // The plug-in's time from the return of the first WriteOutput to CloseOutput, less the time
    // spent inside the later WriteOutput calls (the host's own work: records, --out, --trace,
    // requests): the decoding of every frame after the first. Negative when not measured.
    double decodeMs = -1.0;
    // The process's CPU time over the same span, the host's callbacks included (they take little
    // without --out or --trace); negative when not measured.
    double decodeCpuMs = -1.0;
    // From the host's Play or PlayFrom to the first WriteOutput call; negative when none came.
    double firstBlockMs = -1.0;
};

class HostSession {
public:
    // How long a callback waits for the main thread to serve its request.
    static constexpr DWORD kServeWaitMs = 10000;

    HostSession(const PlayOptions& options, HostFile& file, PcmSink& sink);
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;
    ~HostSession();

    // Fills the context's callback fields; the callbacks then act on this session.
    void Attach(HostContext& context);

    // Main thread: the next request, or false when none came within timeoutMs.
    bool WaitForRequest(HostRequest& request, double timeoutMs);
    // Main thread: lets the callback waiting for this request return.
    void Served(const HostRequest& request);
    // Main thread: no more requests are taken and no callback waits for one.
    void CloseRequests();
    // Main thread: the host is about to call Play or PlayFrom (the first block's time counts
    // from here).
    void MarkPlayCalled() { playClock_.Restart(); }
    // Main thread: Stop has returned, so the playback thread has ended.
    void MarkStopped();
    // Whether the thread parked by a stall has ended, waiting up to waitMs for it.
    bool StalledThreadEnded(DWORD waitMs) const;
    bool Stalled() const;

    void Violation(const std::string& what);
    uint32_t ViolationCount() const;
    RunFigures Figures() const;
    // A trace line, printed only with --trace.
    void Trace(const Fields& fields) const;

    // Ends the progress line, if one was shown.
    void EndProgress();

private:
    class Guard;

    void ShowProgress(int32_t positionMs, int32_t lengthMs);
    int32_t lastProgressMs_ = 0;
    bool progressShown_ = false;

    static OutputHandle SV_CDECL OpenOutput(int32_t sampleRate, int32_t channels, int32_t zero);
    static int32_t SV_CDECL WriteOutput(OutputHandle handle, PcmBlock* block);
    static void SV_CDECL CloseOutput(OutputHandle handle);
    static int32_t SV_CDECL HostService(int32_t code, int32_t value);
    static void SV_CDECL HostRead(void* dest, uint32_t count, uint32_t* got);
    static int32_t SV_CDECL HostSeek(int32_t offset, int32_t origin, uint32_t* previous);
    static void SV_CDECL GetFileName(char* buffer, int32_t size);

    OutputHandle OnOpenOutput(int32_t sampleRate, int32_t channels, int32_t zero);
    int32_t OnWriteOutput(OutputHandle handle, const PcmBlock* block);
    void OnCloseOutput(OutputHandle handle);
    int32_t OnHostService(int32_t code, int32_t value);
    void OnHostRead(void* dest, uint32_t count, uint32_t* got);
    int32_t OnHostSeek(int32_t offset, int32_t origin, uint32_t* previous);
    void OnGetFileName(char* buffer, int32_t size);

    // Reports a callback made when none may come any more.
    void CheckCallAllowed(const char* name, bool outputCall);
    std::string BlockFault(const PcmBlock& block) const;
    bool StallsHere(StallPoint point, uint32_t call) const;
    // Queues a request; with wait, returns once the main thread has served it (bounded).
    void Ask(HostRequest request, bool wait);
    // Never returns: the plug-in must end this thread by force.
    [[noreturn]] void Stall(const char* where);
    bool OnMainThread() const { return GetCurrentThreadId() == mainThreadId_; }

    static std::atomic<HostSession*> active_;

    const PlayOptions& options_;
    HostFile& file_;
    PcmSink& sink_;
    const DWORD mainThreadId_;

    mutable CRITICAL_SECTION lock_;
    HANDLE requestEvent_;    // auto-reset: a request was queued
    HANDLE servedEvent_;     // auto-reset: servedSequence_ moved
    HANDLE neverSignalled_;  // what a stalled callback waits on
    HANDLE stalledThread_ = nullptr;

    std::deque<HostRequest> requests_;
    uint64_t lastSequence_ = 0;
    uint64_t servedSequence_ = 0;
    bool requestsClosed_ = false;

    RunFigures figures_;
    Stopwatch decodeClock_;      // restarted when the first WriteOutput returns
    Stopwatch playClock_;        // restarted when the host calls Play or PlayFrom
    // Made first in a callback, so that it ends last: adds the callback's whole time, its
    // locals' destruction included, to hostMsInCalls_ while the decode clock runs; with
    // startsDecodeClock, starts that clock if it is not running yet.
    class CallTimer;
    double hostMsInCalls_ = 0;  // time inside the host's callbacks since then
    double decodeCpuStartMs_ = 0;  // the process's CPU time when the decode clock started
    bool decodeClockRunning_ = false;
    uint32_t violations_ = 0;
    uint32_t readCalls_ = 0;
    uint32_t seekCalls_ = 0;
    OutputHandle nextHandle_ = 1;
    OutputHandle currentHandle_ = 0;  // the last output opened; 0 when none
    bool closed_ = false;
    bool stopped_ = false;
};
