/*
 * Runs the hostsim commands against a plug-in DLL: query prints and checks its descriptor, exports
 * lists its exported names, play drives one playback run, and cycles repeats whole load-to-unload
 * lives of the DLL and reports how the process grew. PlayRun carries a play run in a fixed order:
 * Prepare loads the library, opens the input file and PCM sink, initialises the context and starts
 * playback; Serve answers the session's requests on this thread; Finish always stops, shuts down,
 * checks the figures and unloads or pins the DLL. A Watchdog member ends the process if any
 * plug-in call never returns. Host errors and session violations together decide the exit code.
 */
#include "Commands.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include "Console.h"
#include "HostFile.h"
#include "HostSession.h"
#include "PcmSink.h"
#include "PluginLibrary.h"
#include "ProcessUsage.h"
#include "Stopwatch.h"

// Load failure is reported without resolving anything; after a successful load, every missing
// export gets its own line and the result is true only when none are missing.
bool LoadPlugin(const std::string& path, PluginLibrary& library) {
    std::string error;
    if (!library.Load(path, error)) {
        console::Err("error=" + error);
        return false;
    }
    const std::vector<std::string> missing = library.Resolve();
    for (const std::string& name : missing) {
        console::Err("error=missing export " + name + " in " + library.Path());
    }
    return missing.empty();
}

namespace {

// ---- query ---------------------------------------------------------------------------------

// Prints the descriptor; returns the number of faults found in it.
uint32_t PrintDescriptor(const PluginDescriptor& descriptor) {
    // Each fault is printed as a violation= line on standard output and counted; the count, not
    // the first fault, decides the query exit code.
    uint32_t faults = 0;
    const auto fault = [&faults](const std::string& what) {
        console::Out("violation=" + what);
        ++faults;
    };
    const auto text = [&fault](const char* key, const char* value) {
        console::Out(Fields(key, Escape(value)));
        // A null and an empty string are both faults, reported with different wording.
        if (value == nullptr || *value == '\0') {
            fault(std::string("descriptor ") + key + " is " + (value ? "empty" : "null"));
        }
    };
    console::Out(Fields("reserved0", DecimalAndHex(descriptor.reserved0)));
    text("name", descriptor.name);
    text("author", descriptor.author);
    text("notice", descriptor.notice);
    console::Out(Fields("kind_word", DecimalAndHex(descriptor.kindWord)));

    // Pairs of strings (extension, content type), closed by an empty string.
    constexpr int kMostTypes = 64;
    int types = 0;
    const char* p = descriptor.fileTypes;
    if (p == nullptr) {
        fault("descriptor fileTypes is null");
    } else {
        // Walks pairs laid end to end: for "mp3\0audio/mpeg\0\0", extension is "mp3", mime starts
        // after its terminator, p then lands on the final empty string and the loop ends with
        // types=1. The cap of 64 stops the walk on a list that has no closing empty string.
        while (*p != '\0' && types < kMostTypes) {
            const char* extension = p;
            const char* mime = extension + std::strlen(extension) + 1;
            console::Out(Fields("file_type", Escape(extension)).Add("mime", Escape(mime)));
            // An extension followed straight by the closing empty string has no content type; the
            // walk stops there, since the next pair would begin past the list.
            if (*mime == '\0') {
                fault(std::string("file type ") + extension + " has no content type");
                break;
            }
            p = mime + std::strlen(mime) + 1;
            ++types;
        }
        if (types == kMostTypes) {
            fault("file type list not closed after " + std::to_string(kMostTypes) + " types");
        }
        if (types == 0) {
            fault("descriptor lists no file types");
        }
    }
    console::Out(Fields("file_type_count", types));
    console::Out(Fields("flag_word1", DecimalAndHex(descriptor.flagWord1)));
    console::Out(Fields("flag_word2", DecimalAndHex(descriptor.flagWord2)));
    console::Out(Fields("reserved32", DecimalAndHex(descriptor.reserved32)));
    console::Out(Fields("reserved36", DecimalAndHex(descriptor.reserved36)));
    return faults;
}

// ---- play ----------------------------------------------------------------------------------

// Ends the process when a plug-in call never returns, so that no caller hangs.
class Watchdog {
public:
    // done_ is a manual-reset event created unsignalled, and the thread starts waiting at once, so
    // the limit counts from construction.
    Watchdog(DWORD limitMs, std::function<void()> onExpiry)
        : limitMs_(limitMs),
          onExpiry_(std::move(onExpiry)),
          done_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          thread_(CreateThread(nullptr, 0, &Watchdog::Run, this, 0, nullptr)) {}

    // Signalling done_ wakes Run before its limit, and the join ensures onExpiry_ cannot fire
    // after the object it refers to is gone.
    ~Watchdog() {
        SetEvent(done_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(done_);
    }

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    static DWORD WINAPI Run(void* self) {
        auto* watchdog = static_cast<Watchdog*>(self);
        // Only a full timeout runs onExpiry_ and ends the whole process with the failure code;
        // being signalled returns quietly.
        if (WaitForSingleObject(watchdog->done_, watchdog->limitMs_) == WAIT_TIMEOUT) {
            watchdog->onExpiry_();
            ExitProcess(kExitFailure);
        }
        return 0;
    }

    const DWORD limitMs_;
    const std::function<void()> onExpiry_;
    const HANDLE done_;
    const HANDLE thread_;
};

class PlayRun {
public:
    explicit PlayRun(const Invocation& invocation);
    int Execute();
    // Load, Query, Initialise, Stop, Shutdown and FreeLibrary, with no file played.
    int ExecuteWithoutPlaying();

private:
    enum class Ending { Closed, Stopped, Stalled, TimedOut };

    // Beyond --timeout, the time the host allows for Stop (up to 4 s), Shutdown and FreeLibrary.
    static constexpr DWORD kWatchdogGraceMs = 20000;
    // How long a thread ended with TerminateThread may take to be seen as ended.
    static constexpr DWORD kThreadEndGraceMs = 1000;
    // What the context's two words hold before Initialise, which must clear them.
    static constexpr uint32_t kUnclearedWord = 0xCDCDCDCD;

    bool Prepare();
    bool Initialise();
    Ending Serve();
    void Finish(Ending ending);
    void CheckRequestsReached(const RunFigures& figures);
    int32_t CallStop();
    int32_t CallPlayFrom(int32_t ms);
    void ShowStreamInfo(const char* when);
    void PrintSummary() const;
    void Fail(const std::string& message);

    // A reference into the Invocation, so a PlayRun must not outlive it. It is declared before
    // watchdog_, so it is already bound when the watchdog's limit is computed from it.
    const PlayOptions& options_;
    const std::string& pluginPath_;
    // Declared before library_, file_, sink_ and session_, so it is destroyed after them and still
    // guards their destructors.
    Watchdog watchdog_;
    PluginLibrary library_;
    HostFile file_;
    PcmSink sink_;
    HostSession session_;
    HostContext context_{};
    std::string settingsPath_;
    Stopwatch runClock_;
    // Host-side failures; session violations are counted separately in session_, and both must be
    // zero for success.
    uint32_t errors_ = 0;
    size_t seeksServed_ = 0;
    bool stopServed_ = false;
    bool stallServed_ = false;
    bool infoShown_ = false;
};

// With the default 120 s timeout the watchdog allows 120000 + 20000 = 140000 ms; a cycle's 30 s
// gives 50000 ms.
PlayRun::PlayRun(const Invocation& invocation)
    : options_(invocation.play),
      pluginPath_(invocation.pluginPath),
      watchdog_(options_.timeoutSeconds * 1000 + kWatchdogGraceMs,
                [this] {
                    console::Err("error=a plug-in call did not return: giving up after " +
                                 std::to_string(options_.timeoutSeconds) + " s and " +
                                 std::to_string(kWatchdogGraceMs / 1000) + " s of grace");
                    PrintSummary();
                }),
      session_(options_, file_, sink_) {}

// Finish runs only after Prepare succeeded, since it calls operations Initialise filled in;
// progress is ended and the summary printed in every case.
int PlayRun::Execute() {
    if (Prepare()) {
        Finish(Serve());
    }
    session_.EndProgress();
    if (!options_.quiet) {
        PrintSummary();
    }
    return errors_ == 0 && session_.ViolationCount() == 0 ? kExitOk : kExitFailure;
}

// Used by cycles when no file is given: no file or sink is opened, and Stop is still called before
// Shutdown as in a played run.
int PlayRun::ExecuteWithoutPlaying() {
    if (!LoadPlugin(pluginPath_, library_)) {
        ++errors_;
    } else if (library_.Exports().Query() == nullptr) {
        Fail("Query returned a null pointer");
    } else if (Initialise()) {
        CallStop();
        const int32_t shutdown = library_.Exports().Shutdown(&context_);
        session_.Trace(Fields("host", "Shutdown").Add("result", shutdown));
        if (!library_.Unload()) {
            Fail("FreeLibrary failed");
        }
    }
    return errors_ == 0 && session_.ViolationCount() == 0 ? kExitOk : kExitFailure;
}

void PlayRun::Fail(const std::string& message) {
    console::Err("error=" + message);
    ++errors_;
}

bool PlayRun::Prepare() {
    if (!LoadPlugin(pluginPath_, library_)) {
        ++errors_;
        return false;
    }
    if (library_.Exports().Query() == nullptr) {
        Fail("Query returned a null pointer");
        return false;
    }
    std::string error;
    // The sink is opened only when the file opened; error holds the message of whichever failed.
    if (!file_.Open(options_.file, error) ||
        !sink_.Open(options_.outPath, options_.wavPath, error)) {
        Fail(error);
        return false;
    }
    if (!Initialise()) {
        return false;
    }
    // The run clock starts just before Play, so Serve's time limit counts from the start of
    // playback rather than from loading.
    runClock_.Restart();
    session_.MarkPlayCalled();
    const int32_t result = options_.startFrom
                               ? context_.functions.PlayFrom(&context_, options_.fromMs)
                               : context_.functions.Play(&context_);
    Fields line("host", options_.startFrom ? "PlayFrom" : "Play");
    if (options_.startFrom) {
        line.Add("ms", options_.fromMs);
    }
    session_.Trace(line.Add("result", result));
    return true;
}

bool PlayRun::Initialise() {
    // settingsPath_ is a member because context_ keeps only its c_str pointer, which must stay
    // valid while the plug-in can read it.
    settingsPath_ = options_.settingsPath.empty() ? ExecutableDirectory() + "hostsim.ini"
                                                  : options_.settingsPath;
    context_.settingsPath = settingsPath_.c_str();
    // Both words are preset to a fill pattern so that a plug-in that fails to clear them is seen
    // afterwards.
    context_.hostWordA = kUnclearedWord;
    context_.hostWordB = kUnclearedWord;
    session_.Attach(context_);

    const int32_t result = library_.Exports().Initialise(&context_);
    session_.Trace(Fields("host", "Initialise").Add("result", result));
    if (result == 0) {
        // The plug-in holds nothing for a context it refused: a host uses it no further.
        console::Out(Fields("refused", "Initialise"));
        Fail("Initialise refused");
        return false;
    }
    // Uncleared words and a null playerBlock are violations but do not end the run.
    if (context_.hostWordA != 0 || context_.hostWordB != 0) {
        session_.Violation("Initialise left hostWordA=" + std::to_string(context_.hostWordA) +
                           " hostWordB=" + std::to_string(context_.hostWordB) + ", expected 0");
    }
    if (context_.playerBlock == nullptr) {
        session_.Violation("Initialise left playerBlock null");
    }
    const PluginFunctions& f = context_.functions;
    const std::pair<const char*, bool> operations[] = {
        {"CountCall", f.CountCall != nullptr}, {"Stop", f.Stop != nullptr},
        {"Play", f.Play != nullptr},           {"Stop2", f.Stop2 != nullptr},
        {"PlayFrom", f.PlayFrom != nullptr},   {"GetStreamInfo", f.GetStreamInfo != nullptr},
        {"SetEqualiser", f.SetEqualiser != nullptr},
    };
    bool complete = true;
    for (const auto& [name, present] : operations) {
        if (!present) {
            session_.Violation(std::string("Initialise left the ") + name + " operation null");
            complete = false;
        }
    }
    // Any null operation ends the run after a Shutdown, because Serve and Finish call these
    // pointers without checking them.
    if (!complete) {
        const int32_t shutdown = library_.Exports().Shutdown(&context_);
        session_.Trace(Fields("host", "Shutdown").Add("result", shutdown));
    }
    return complete;
}

PlayRun::Ending PlayRun::Serve() {
    // Each wait gets what remains of the limit: with 120 s and 45000 ms already elapsed, the next
    // wait lasts at most 75000 ms.
    const double limitMs = options_.timeoutSeconds * 1000.0;
    HostRequest request;
    // Requests from the playback side are carried out here, on the host's main thread; the loop
    // ends only by one of the returns or when a wait runs out.
    while (session_.WaitForRequest(request, limitMs - runClock_.ElapsedMs())) {
        switch (request.kind) {
        case HostRequest::Kind::RunEnded:
            session_.CloseRequests();
            return Ending::Closed;
        case HostRequest::Kind::Info:
            ShowStreamInfo("block1");
            session_.Served(request);
            break;
        case HostRequest::Kind::Seek:
            // The PlayFrom result is traced but does not decide whether the seek counts as served.
            CallPlayFrom(request.ms);
            ++seeksServed_;
            session_.Served(request);
            break;
        case HostRequest::Kind::Stop:
            // In every ending, requests are closed before Stop is called.
            session_.CloseRequests();
            CallStop();
            stopServed_ = true;
            return Ending::Stopped;
        case HostRequest::Kind::Stall: {
            session_.CloseRequests();
            // Times Stop while the playback thread is held inside a callback, then gives that
            // thread one second to be seen as ended.
            const Stopwatch stopping;
            CallStop();
            console::Out(Fields("stall_stop_ms", stopping.ElapsedWholeMs()));
            stallServed_ = true;
            if (!session_.StalledThreadEnded(kThreadEndGraceMs)) {
                session_.Violation("Stop returned while the playback thread was still inside " +
                                   request.where);
            }
            return Ending::Stalled;
        }
        }
    }
    session_.CloseRequests();
    Fail("timeout: the run did not end within " + std::to_string(options_.timeoutSeconds) +
         " s");
    return Ending::TimedOut;
}

void PlayRun::Finish(Ending ending) {
    // End-of-run info is shown only when --info asked for it and block 1 did not already show it;
    // after a timeout it is skipped.
    if (options_.info && !infoShown_ && ending != Ending::TimedOut) {
        ShowStreamInfo("end");
    }
    // A host stops the plug-in whenever a run is over, however it ended.
    CallStop();
    session_.MarkStopped();
    const int32_t shutdown = library_.Exports().Shutdown(&context_);
    session_.Trace(Fields("host", "Shutdown").Add("result", shutdown));

    const RunFigures figures = session_.Figures();
    // CloseOutput is required only for runs that closed or were stopped; stalled and timed-out
    // runs are exempt.
    if (figures.closes == 0 && (ending == Ending::Closed || ending == Ending::Stopped)) {
        session_.Violation("the run ended without CloseOutput");
    }
    CheckRequestsReached(figures);
    if (!options_.wavPath.empty() && figures.formatChanged) {
        Fail("--wav: the output format changed during the run; the header has the last one");
    }
    std::string error;
    // The sink is finished with the last rate and channel count, which is why a format change is
    // an error for --wav.
    if (!sink_.Finish(figures.rate, figures.channels, error)) {
        Fail(error);
    }

    // A thread that may still run plug-in code keeps the DLL mapped.
    const bool threadMayRun = ending == Ending::TimedOut ||
                              (session_.Stalled() && !session_.StalledThreadEnded(0));
    if (threadMayRun) {
        // Pinning keeps the DLL mapped for the rest of the process instead of freeing it under a
        // running thread.
        library_.Pin();
        session_.Trace(Fields("host", "FreeLibrary").Add("skipped", 1));
    } else {
        const bool freed = library_.Unload();
        session_.Trace(Fields("host", "FreeLibrary").Add("result", freed));
        if (!freed) {
            Fail("FreeLibrary failed");
        }
    }
}

void PlayRun::CheckRequestsReached(const RunFigures& figures) {
    const std::string blocks = " (the run had " + std::to_string(figures.blocks) + " blocks)";
    // Each requested seek and fault injection must actually have happened, or the run fails even
    // if playback was otherwise fine.
    if (seeksServed_ < options_.seeks.size()) {
        Fail("only " + std::to_string(seeksServed_) + " of " +
             std::to_string(options_.seeks.size()) + " --seek requests were reached" + blocks);
    }
    // stopMayEndEarly lets a file shorter than stopAfter blocks end on its own without failing, as
    // cycles uses.
    if (options_.stopAfter != 0 && !stopServed_ && !options_.stopMayEndEarly) {
        Fail("--stop-after " + std::to_string(options_.stopAfter) + " was not reached" + blocks);
    }
    if (options_.refuseWrite != 0 && figures.refusedBlock == 0) {
        Fail("--refuse-write " + std::to_string(options_.refuseWrite) + " was not reached" +
             blocks);
    }
    // Passes once OpenOutput was called at least refuseOpen times: with --refuse-open 2, a single
    // OpenOutput call fails the run.
    if (options_.refuseOpen != 0 && figures.opens < options_.refuseOpen) {
        Fail("--refuse-open " + std::to_string(options_.refuseOpen) +
             " was not reached (OpenOutput was called " + std::to_string(figures.opens) +
             " times)");
    }
    if (options_.stallAt != StallPoint::None && !stallServed_) {
        Fail("--stall was not reached" + blocks);
    }
}

int32_t PlayRun::CallStop() {
    // The trace line carries Stop's duration in whole milliseconds next to its result.
    const Stopwatch took;
    const int32_t result = context_.functions.Stop(&context_);
    session_.Trace(Fields("host", "Stop").Add("result", result).Add("ms", took.ElapsedWholeMs()));
    return result;
}

int32_t PlayRun::CallPlayFrom(int32_t ms) {
    const int32_t result = context_.functions.PlayFrom(&context_, ms);
    session_.Trace(Fields("host", "PlayFrom").Add("ms", ms).Add("result", result));
    return result;
}

void PlayRun::ShowStreamInfo(const char* when) {
    // The record is zero-initialised before the call; infoShown_ is set whatever the call returns.
    StreamInfo info{};
    const int32_t result = context_.functions.GetStreamInfo(&context_, &info);
    infoShown_ = true;
    console::Out(Fields("info_when", when));
    console::Out(Fields("info_result", result));
    console::Out(Fields("info_artist", Escape(info.artist)));
    console::Out(Fields("info_title", Escape(info.title)));
    console::Out(Fields("info_bitrate_text", Escape(info.bitrateText)));
    console::Out(Fields("info_format_text", Escape(info.formatText)));
    console::Out(Fields("info_length", info.length));
}

// Milliseconds to a tenth; -1 when the run gave no measurement.
std::string DecodeMsText(double ms) {
    // Negative means no measurement; otherwise one decimal, so 12.345 prints as "12.3".
    if (ms < 0) return "-1";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

// Also called from the watchdog thread when a plug-in call hangs, so a hung run still prints its
// figures.
void PlayRun::PrintSummary() const {
    const RunFigures f = session_.Figures();
    console::Out("summary " + Fields("blocks", f.blocks)
                                  .Add("bytes", f.bytes)
                                  .Add("opens", f.opens)
                                  .Add("closes", f.closes)
                                  .Add("rate", f.rate)
                                  .Add("channels", f.channels)
                                  .Add("length_ms", f.lengthMs)
                                  .Add("last_position_ms", f.lastPositionMs)
                                  .Add("decode_ms", DecodeMsText(f.decodeMs))
                                  .Add("first_block_ms", DecodeMsText(f.firstBlockMs))
                                  .Add("decode_cpu_ms", DecodeMsText(f.decodeCpuMs))
                                  .Text());
}

}  // namespace

int RunQuery(const Invocation& invocation) {
    PluginLibrary library;
    if (!LoadPlugin(invocation.pluginPath, library)) {
        return kExitFailure;
    }
    // The descriptor is checked only when Query gives a record; a second Query call must then
    // return the same pointer.
    const PluginDescriptor* descriptor = library.Exports().Query();
    if (descriptor == nullptr) {
        console::Err("error=Query returned a null pointer");
        return kExitFailure;
    }
    uint32_t faults = PrintDescriptor(*descriptor);
    const bool stable = library.Exports().Query() == descriptor;
    console::Out(Fields("query_same_pointer", stable));
    if (!stable) {
        console::Out("violation=Query returned a different record on the second call");
        ++faults;
    }
    return faults == 0 ? kExitOk : kExitFailure;
}

int RunExports(const Invocation& invocation) {
    PluginLibrary library;
    std::string error;
    if (!library.Load(invocation.pluginPath, error)) {
        console::Err("error=" + error);
        return kExitFailure;
    }
    // Names are listed before resolving, so the list is printed even when required exports are
    // missing.
    for (const std::string& name : library.ExportedNames()) {
        console::Out(Fields("export", name));
    }
    const std::vector<std::string> missing = library.Resolve();
    for (const std::string& name : missing) {
        console::Err("error=missing export " + name);
    }
    return missing.empty() ? kExitOk : kExitFailure;
}

int RunPlay(const Invocation& invocation) {
    PlayRun run(invocation);
    return run.Execute();
}

int RunCycles(const Invocation& invocation) {
    // A host that lists its plug-ins, or reloads them on every refresh: each cycle is a whole
    // life of the DLL in this process. A cycle that plays stops after its third block.
    constexpr uint32_t kBlocksPerCycle = 3;
    // Copies the invocation to keep the plug-in path, then replaces all play options so only the
    // cycle settings apply.
    Invocation cycle = invocation;
    cycle.play = PlayOptions{};
    cycle.play.file = invocation.cyclesFile;
    cycle.play.stopAfter = kBlocksPerCycle;
    cycle.play.stopMayEndEarly = true;
    cycle.play.quiet = true;
    cycle.play.timeoutSeconds = 30;

    // The first cycle loads what stays loaded after it (system libraries the DLL imports, the
    // host's own first-use allocations): growth is counted from its end.
    ProcessUsage afterFirst;
    uint32_t failed = 0;
    for (uint32_t i = 0; i < invocation.cycles; ++i) {
        // A fresh PlayRun per cycle gives each cycle its own load, initialise, shutdown and unload
        // of the DLL.
        PlayRun run(cycle);
        const int status = cycle.play.file.empty() ? run.ExecuteWithoutPlaying() : run.Execute();
        if (status != kExitOk) {
            ++failed;
            console::Err(Fields("error", "cycle failed").Add("cycle", i + 1).Text());
        }
        if (i == 0) {
            // The baseline is taken after the first cycle; with one cycle it is taken just before
            // the end measurement, so growth is near zero.
            afterFirst = MeasureProcess();
        }
    }
    const ProcessUsage end = MeasureProcess();
    const auto growth = [](auto after, auto before) {
        // Signed difference shown with its sign: 210 handles after the first cycle and 214 at the
        // end print as "+4"; a drop of three prints "-3".
        const int64_t change = int64_t(after) - int64_t(before);
        return (change >= 0 ? "+" : "") + std::to_string(change);
    };
    console::Out("summary " +
                 Fields("cycles", invocation.cycles)
                     .Add("failed", failed)
                     .Add("tls_slots", growth(end.tlsSlotsInUse, afterFirst.tlsSlotsInUse))
                     .Add("handles", growth(end.handles, afterFirst.handles))
                     .Add("committed_kb",
                          growth(end.privateBytes / 1024, afterFirst.privateBytes / 1024))
                     .Text());
    // Growth is only reported; only cycles that failed decide the exit code.
    return failed == 0 ? kExitOk : kExitFailure;
}
