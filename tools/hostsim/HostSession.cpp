/*
 * Implements the host's side of a run. The static callbacks the plug-in calls through its context
 * forward to the session in active_, which checks each call against the host contract and records
 * figures and PCM under lock_. Callbacks on the playback thread queue HostRequests that the main
 * thread takes with WaitForRequest and acknowledges with Served, and CloseRequests ends that
 * exchange. Sequence numbers pair each waiting Ask with its Served, and requests are asked and
 * stalls entered only after lock_ is released, since the main thread needs the lock to serve them.
 */
#include "HostSession.h"

#include <cstdio>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Stopwatch.h"

namespace {

// A block is at most 65536 bytes: the largest frame the plug-in hands over at once.
constexpr int32_t kMaximumBlockBytes = 65536;

// Names the host call a request leads to, for the message a slow serve reports; RunEnded falls out
// of the switch to the text after it.
const char* RequestName(HostRequest::Kind kind) {
    switch (kind) {
    case HostRequest::Kind::Info: return "GetStreamInfo";
    case HostRequest::Kind::Seek: return "PlayFrom";
    case HostRequest::Kind::Stop: return "Stop";
    case HostRequest::Kind::Stall: return "Stop";
    case HostRequest::Kind::RunEnded: break;
    }
    return "end of run";
}

}  // namespace

// Holds lock_ for one scope. Windows critical sections are recursive, so Violation, which takes
// the lock itself, can be called from inside a guarded block on the same thread.
class HostSession::Guard {
public:
    explicit Guard(CRITICAL_SECTION& section) : section_(section) {
        EnterCriticalSection(&section_);
    }
    ~Guard() { LeaveCriticalSection(&section_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    CRITICAL_SECTION& section_;
};

class HostSession::CallTimer {
public:
    explicit CallTimer(HostSession& session, bool startsDecodeClock = false)
        : session_(session), startsDecodeClock_(startsDecodeClock) {}
    // Runs as the callback returns. The first WriteOutput finds the clock stopped, so its own time
    // is not counted and the clock starts as it returns; each later timed callback adds its time
    // to hostMsInCalls_. Example: 900 ms from that start to CloseOutput, with 150 ms inside
    // callbacks, gives a decodeMs of 750.
    ~CallTimer() {
        Guard guard(session_.lock_);
        if (session_.decodeClockRunning_) {
            session_.hostMsInCalls_ += inCall_.ElapsedMs();
        } else if (startsDecodeClock_) {
            session_.decodeClock_.Restart();
            session_.decodeCpuStartMs_ = ProcessCpuMs();
            session_.decodeClockRunning_ = true;
        }
    }
    CallTimer(const CallTimer&) = delete;
    CallTimer& operator=(const CallTimer&) = delete;

private:
    HostSession& session_;
    const bool startsDecodeClock_;
    const Stopwatch inCall_;
};

// The plain callbacks carry no session pointer, so they reach the session through this one global;
// it is atomic because the plug-in's thread reads it while the main thread sets or clears it.
std::atomic<HostSession*> HostSession::active_{nullptr};

// Must be built on the host's main thread, since mainThreadId_ is what OnMainThread compares
// against. The request and served events reset themselves when a wait takes them; neverSignalled_
// is manual-reset and nothing sets it.
HostSession::HostSession(const PlayOptions& options, HostFile& file, PcmSink& sink)
    : options_(options),
      file_(file),
      sink_(sink),
      mainThreadId_(GetCurrentThreadId()),
      requestEvent_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      servedEvent_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      neverSignalled_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    InitializeCriticalSection(&lock_);
}

HostSession::~HostSession() {
    HostSession* self = this;
    // Clears active_ only if it still points here, so a session attached since then stays
    // attached.
    active_.compare_exchange_strong(self, nullptr);
    CloseHandle(requestEvent_);
    CloseHandle(servedEvent_);
    // A stalled thread that was not ended still waits on neverSignalled_: leave it in place.
    if (stalledThread_ == nullptr || StalledThreadEnded(0)) {
        CloseHandle(neverSignalled_);
        if (stalledThread_ != nullptr) {
            CloseHandle(stalledThread_);
        }
        DeleteCriticalSection(&lock_);
    }
}

void HostSession::Attach(HostContext& context) {
    active_ = this;
    context.OpenOutput = &HostSession::OpenOutput;
    context.WriteOutput = &HostSession::WriteOutput;
    context.CloseOutput = &HostSession::CloseOutput;
    context.HostService = &HostSession::HostService;
    context.HostRead = &HostSession::HostRead;
    context.HostSeek = &HostSession::HostSeek;
    context.GetFileName = &HostSession::GetFileName;
}

// ---- main thread ---------------------------------------------------------------------------

bool HostSession::WaitForRequest(HostRequest& request, double timeoutMs) {
    const Stopwatch waited;
    for (;;) {
        {
            // The queue is checked before each wait: requestEvent_ resets on one wake even when
            // several requests are queued, so the later ones are taken on the next passes without
            // a new signal.
            Guard guard(lock_);
            if (!requests_.empty()) {
                request = std::move(requests_.front());
                requests_.pop_front();
                return true;
            }
        }
        const double left = timeoutMs - waited.ElapsedMs();
        if (left <= 0) {
            return false;
        }
        // The +1 keeps a wait of under 1 ms from becoming a zero-length wait; example: with 0.4 ms
        // left it waits 1 ms, and the next pass returns false.
        WaitForSingleObject(requestEvent_, static_cast<DWORD>(left) + 1);
    }
}

void HostSession::Served(const HostRequest& request) {
    {
        Guard guard(lock_);
        // std::max keeps servedSequence_ from going back if requests are served out of order; each
        // waiting Ask returns once it reaches that Ask's own sequence.
        servedSequence_ = std::max(servedSequence_, request.sequence);
    }
    SetEvent(servedEvent_);
}

void HostSession::CloseRequests() {
    {
        Guard guard(lock_);
        requestsClosed_ = true;
        requests_.clear();
        // Marking every issued sequence as served releases any Ask still waiting, and
        // requestsClosed_ makes later Asks return at once without queuing.
        servedSequence_ = lastSequence_;
    }
    SetEvent(servedEvent_);
}

void HostSession::MarkStopped() {
    Guard guard(lock_);
    stopped_ = true;
}

bool HostSession::StalledThreadEnded(DWORD waitMs) const {
    HANDLE thread;
    {
        Guard guard(lock_);
        // The handle is copied under the lock and waited on after the lock is released, since the
        // wait can last waitMs. With no stalled thread the result is false.
        thread = stalledThread_;
    }
    return thread != nullptr && WaitForSingleObject(thread, waitMs) == WAIT_OBJECT_0;
}

bool HostSession::Stalled() const {
    Guard guard(lock_);
    return stalledThread_ != nullptr;
}

void HostSession::Violation(const std::string& what) {
    Guard guard(lock_);
    ++violations_;
    console::Out("violation=" + what);
}

uint32_t HostSession::ViolationCount() const {
    Guard guard(lock_);
    return violations_;
}

RunFigures HostSession::Figures() const {
    Guard guard(lock_);
    return figures_;
}


void HostSession::Trace(const Fields& fields) const {
    if (options_.trace) {
        console::Out(fields);
    }
}

// ---- requests from the playback thread -----------------------------------------------------

void HostSession::Ask(HostRequest request, bool wait) {
    // kind and block are copied first because request is moved into the queue below and they are
    // still needed for the timeout message.
    const HostRequest::Kind kind = request.kind;
    const uint32_t block = request.block;
    uint64_t sequence;
    {
        Guard guard(lock_);
        if (requestsClosed_) {
            return;
        }
        request.sequence = sequence = ++lastSequence_;
        requests_.push_back(std::move(request));
    }
    SetEvent(requestEvent_);
    // The main thread serves requests: a callback made on it cannot wait for itself.
    if (!wait || OnMainThread()) {
        return;
    }
    const Stopwatch waited;
    for (;;) {
        {
            Guard guard(lock_);
            if (servedSequence_ >= sequence) {
                return;
            }
        }
        // A wait past kServeWaitMs is counted as a violation, and the callback carries on with the
        // request unserved.
        const double left = kServeWaitMs - waited.ElapsedMs();
        if (left <= 0) {
            Violation(std::string("the host's ") + RequestName(kind) + " call after block " +
                      std::to_string(block) + " did not return within " +
                      std::to_string(kServeWaitMs) +
                      " ms while the playback thread was inside WriteOutput");
            return;
        }
        WaitForSingleObject(servedEvent_, static_cast<DWORD>(left) + 1);
    }
}

void HostSession::Stall(const char* where) {
    // GetCurrentThread gives a pseudo-handle that means the calling thread, so it is duplicated
    // into a real handle with SYNCHRONIZE that the main thread can wait on in StalledThreadEnded.
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                    SYNCHRONIZE, FALSE, 0);
    {
        Guard guard(lock_);
        // Recorded before the request is queued, so Stalled is already true when the main thread
        // takes the Stall request.
        stalledThread_ = self;
    }
    HostRequest request;
    request.kind = HostRequest::Kind::Stall;
    request.where = where;
    Ask(std::move(request), false);
    const HANDLE never = neverSignalled_;
    // The loop keeps the thread parked whatever the wait returns.
    for (;;) {
        WaitForSingleObject(never, INFINITE);
    }
}

bool HostSession::StallsHere(StallPoint point, uint32_t call) const {
    // Only the playback thread stalls: the host's own thread must stay free to call Stop.
    return options_.stallAt == point && options_.stallCall == call && !requestsClosed_ &&
           !OnMainThread();
}

// ---- contract checks -----------------------------------------------------------------------

void HostSession::CheckCallAllowed(const char* name, bool outputCall) {
    // Calls made on the host's own thread happen inside a host call and are always allowed,
    // except output calls after the run's CloseOutput.
    if (stopped_ && !OnMainThread()) {
        // Callers hold lock_. On the playback thread after Stop returned, only this violation is
        // reported, not the one after CloseOutput.
        Violation(std::string(name) + " called after Stop returned");
    } else if (closed_ && (outputCall || !OnMainThread())) {
        Violation(std::string(name) + " called after CloseOutput");
    }
}

// Returns the first fault found, or an empty string for a good block; a byte count of 0 passes.
// Example: 4098 bytes with 2 channels pass the even check, but 4098 % 4 is 2, so they are not
// whole 4-byte frames.
std::string HostSession::BlockFault(const PcmBlock& block) const {
    if (block.data == nullptr) {
        return "null data";
    }
    if (block.byteCount < 0) {
        return "negative byte count " + std::to_string(block.byteCount);
    }
    if (block.byteCount > kMaximumBlockBytes) {
        return "byte count " + std::to_string(block.byteCount) + " over " +
               std::to_string(kMaximumBlockBytes);
    }
    if (block.byteCount % 2 != 0) {
        return "odd byte count " + std::to_string(block.byteCount);
    }
    // Applies only once an output has been opened, since channels stays 0 until then.
    if (figures_.channels > 0 && block.byteCount % (2 * figures_.channels) != 0) {
        return "byte count " + std::to_string(block.byteCount) + " is not whole sample frames of " +
               std::to_string(figures_.channels) + " channels";
    }
    return {};
}

// ---- callbacks -----------------------------------------------------------------------------

OutputHandle HostSession::OnOpenOutput(int32_t sampleRate, int32_t channels, int32_t zero) {
    Guard guard(lock_);
    const uint32_t call = ++figures_.opens;
    CheckCallAllowed("OpenOutput", true);
    if (sampleRate <= 0 || channels < 1 || channels > 2 || zero != 0) {
        Violation("OpenOutput(" + std::to_string(sampleRate) + ", " + std::to_string(channels) +
                  ", " + std::to_string(zero) +
                  "): expected a positive rate, 1 or 2 channels and 0");
    }
    OutputHandle handle = 0;
    // A refused open returns handle 0 and leaves the recorded format and the current handle as
    // they were.
    if (call != options_.refuseOpen) {
        // Handles start at 1 and only grow, so 0 is never a real handle and any handle at or above
        // nextHandle_ was never issued.
        handle = nextHandle_++;
        // Set only when an output was already open and the new one differs in rate or channel
        // count.
        if (currentHandle_ != 0 &&
            (sampleRate != figures_.rate || channels != figures_.channels)) {
            figures_.formatChanged = true;
        }
        currentHandle_ = handle;
        figures_.rate = sampleRate;
        figures_.channels = channels;
    }
    Trace(Fields("call", "OpenOutput")
              .Add("rate", sampleRate)
              .Add("channels", channels)
              .Add("handle", handle));
    return handle;
}

int32_t HostSession::OnWriteOutput(OutputHandle handle, const PcmBlock* block) {
    const CallTimer inHost(*this, true);
    std::vector<HostRequest> asks;
    bool refuse;
    bool stall;
    {
        Guard guard(lock_);
        const uint32_t n = ++figures_.blocks;
        if (n == 1) figures_.firstBlockMs = playClock_.ElapsedMs();
        CheckCallAllowed("WriteOutput", true);
        if (handle == 0 || handle >= nextHandle_) {
            Violation("block " + std::to_string(n) + ": WriteOutput with handle " +
                      std::to_string(handle) + ", which OpenOutput never returned");
        } else if (handle != currentHandle_) {
            Violation("block " + std::to_string(n) + ": WriteOutput with handle " +
                      std::to_string(handle) + ", not the open output " +
                      std::to_string(currentHandle_));
        }
        // A refused block is still checked and traced, but its bytes are not taken and the plug-in
        // gets 0.
        refuse = n == options_.refuseWrite;
        stall = StallsHere(StallPoint::Write, n);
        if (refuse) {
            figures_.refusedBlock = n;
        }
        if (block == nullptr) {
            Violation("block " + std::to_string(n) + ": null PcmBlock");
        } else {
            const std::string fault = BlockFault(*block);
            if (!fault.empty()) {
                Violation("block " + std::to_string(n) + ": " + fault);
            } else if (!refuse) {
                // The plug-in reuses the buffer: the bytes are taken before returning.
                const auto bytes = static_cast<uint32_t>(block->byteCount);
                // A failed write is reported when the sink is finished.
                sink_.Append(block->data, bytes);
                figures_.bytes += bytes;
            }
            // Position and length are recorded even for a refused or malformed block, as long as
            // the PcmBlock pointer is not null.
            figures_.lengthMs = block->length;
            figures_.lastPositionMs = block->position;
            if (options_.progress) ShowProgress(block->position, block->length);
            Fields line("block", n);
            line.Add("position", block->position)
                .Add("length", block->length)
                .Add("bytes", block->byteCount)
                .Add("handle", handle);
            // A stalling call never returns, so its trace line shows stalled instead of a result.
            Trace(stall ? line.Add("stalled", 1) : line.Add("result", refuse ? 0 : 1));
        }

        // Requests are only collected here, in the order Info, seeks, Stop; they are queued after
        // the lock is released, since Ask may wait for the main thread, which needs the lock to
        // serve them.
        if (n == 1 && options_.info) {
            HostRequest info;
            info.kind = HostRequest::Kind::Info;
            info.block = n;
            asks.push_back(info);
        }
        for (const SeekRequest& seek : options_.seeks) {
            if (seek.afterBlock == n) {
                HostRequest request;
                request.kind = HostRequest::Kind::Seek;
                request.block = n;
                request.ms = seek.ms;
                asks.push_back(request);
            }
        }
        if (n == options_.stopAfter) {
            HostRequest stop;
            stop.kind = HostRequest::Kind::Stop;
            stop.block = n;
            asks.push_back(stop);
        }
    }
    bool stopAsked = false;
    for (HostRequest& request : asks) {
        // Stop waits for this thread to end, so the callback must not wait for it.
        const bool wait = request.kind != HostRequest::Kind::Stop;
        stopAsked = stopAsked || !wait;
        Ask(std::move(request), wait);
    }
    if (stopAsked) {
        // Return only once Stop's quit message is in this thread's queue, so that the plug-in
        // meets it before its next frame and the block count is exact.
        MSG message;
        // Bounded at 10000 tries of about 1 ms each; after that the callback returns anyway.
        for (int tries = 0; tries < 10000; ++tries) {
            if (PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) break;
            Sleep(1);
        }
    }
    if (options_.writeDelayMs != 0) {
        Sleep(options_.writeDelayMs);
    }
    if (stall) {
        Stall("WriteOutput");
    }
    return refuse ? 0 : 1;
}

void HostSession::OnCloseOutput(OutputHandle handle) {
    bool first;
    {
        Guard guard(lock_);
        const uint32_t call = ++figures_.closes;
        if (stopped_ && !OnMainThread()) {
            Violation("CloseOutput called after Stop returned");
        }
        if (call > 1) {
            Violation("CloseOutput called " + std::to_string(call) + " times in one run");
        }
        if (handle != currentHandle_) {
            Violation("CloseOutput(" + std::to_string(handle) + "): expected " +
                      std::to_string(currentHandle_) +
                      (currentHandle_ == 0 ? " (no output was opened)" : " (the last opened)"));
        }
        Trace(Fields("call", "CloseOutput").Add("handle", handle));
        // The decode figures are taken at the first CloseOutput only, and only if a WriteOutput
        // started the clock; otherwise they stay at -1.
        if (!closed_ && decodeClockRunning_) {
            figures_.decodeMs = decodeClock_.ElapsedMs() - hostMsInCalls_;
            figures_.decodeCpuMs = ProcessCpuMs() - decodeCpuStartMs_;
        }
        first = !closed_;
        closed_ = true;
    }
    if (first) {
        // A default HostRequest is RunEnded: it tells the main thread the run is over, is queued
        // outside the lock and is not waited for. Later CloseOutputs queue nothing.
        Ask(HostRequest{}, false);
    }
}

int32_t HostSession::OnHostService(int32_t code, int32_t value) {
    // The timer is built before the guard, so the guard is released first and the timer's
    // destructor then takes the lock itself.
    const CallTimer inHost(*this);
    Guard guard(lock_);
    CheckCallAllowed("HostService", false);
    if (code == kServiceFiguresChanged) {
        if (value != 0) {
            Violation("HostService(4, " + std::to_string(value) + "): expected value 0");
        }
    } else if (code != kServiceOwnerWindow) {
        Violation("HostService with unknown code " + std::to_string(code));
    }
    // Code 5 answers the window that owns the plug-in's dialogs: this host has none.
    const int32_t result = 0;
    Trace(Fields("call", "HostService")
              .Add("code", code)
              .Add("value", value)
              .Add("result", result));
    return result;
}

void HostSession::OnHostRead(void* dest, uint32_t count, uint32_t* got) {
    const CallTimer inHost(*this);
    {
        Guard guard(lock_);
        const uint32_t call = ++readCalls_;
        CheckCallAllowed("HostRead", false);
        // Calls are counted before the stall check, so stallCall picks the nth HostRead of the
        // run; example: stallCall 3 stalls the third.
        if (!StallsHere(StallPoint::Read, call)) {
            if (got == nullptr) {
                Violation("HostRead with a null byte count pointer");
                // With nowhere to store the count, the call returns without reading.
                return;
            }
            *got = 0;
            // A null buffer is accepted when count is 0, and file_.Read then returns 0 without
            // touching it.
            if (dest == nullptr && count > 0) {
                Violation("HostRead of " + std::to_string(count) + " bytes into a null buffer");
            } else {
                *got = file_.Read(dest, count);
            }
            Trace(Fields("call", "HostRead").Add("count", count).Add("got", *got));
            return;
        }
        Trace(Fields("call", "HostRead").Add("count", count).Add("stalled", 1));
    }
    // Entered after the guard's scope ends, so the parked thread does not hold lock_ for ever.
    Stall("HostRead");
}

int32_t HostSession::OnHostSeek(int32_t offset, int32_t origin, uint32_t* previous) {
    const CallTimer inHost(*this);
    {
        Guard guard(lock_);
        const uint32_t call = ++seekCalls_;
        CheckCallAllowed("HostSeek", false);
        if (!StallsHere(StallPoint::Seek, call)) {
            // An unknown origin is reported but still passed on; HostFile::Seek then fails and the
            // call returns 0.
            if (origin < 0 || origin > 2) {
                Violation("HostSeek with origin " + std::to_string(origin));
            }
            uint32_t before = 0;
            const bool moved = file_.Seek(offset, origin, before);
            // Written only on a successful move, and only when the plug-in gave somewhere to write
            // it.
            if (moved && previous != nullptr) {
                *previous = before;
            }
            Fields line("call", "HostSeek");
            line.Add("offset", offset).Add("origin", origin);
            if (moved) {
                line.Add("previous", before);
            }
            Trace(line.Add("result", moved ? 1 : 0));
            return moved ? 1 : 0;
        }
        Trace(Fields("call", "HostSeek")
                  .Add("offset", offset)
                  .Add("origin", origin)
                  .Add("stalled", 1));
    }
    Stall("HostSeek");
}

void HostSession::OnGetFileName(char* buffer, int32_t size) {
    Guard guard(lock_);
    CheckCallAllowed("GetFileName", false);
    if (buffer == nullptr || size <= 0) {
        Violation("GetFileName with buffer " + std::string(buffer ? "set" : "null") + " and size " +
                  std::to_string(size));
        return;
    }
    const std::string& name = file_.FullPath();
    // Copies at most size - 1 characters and always terminates; example: a 25-character path into
    // a 10-byte buffer gives its first 9 characters and a terminator.
    const size_t length = std::min(name.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
    Trace(Fields("call", "GetFileName")
              .Add("size", size)
              .Add("name", std::string_view(buffer, length)));
}

// ---- entry points handed to the plug-in ----------------------------------------------------

namespace {

// A callback that arrives when no session is attached: before Attach or after the run's session
// has gone.
void ReportOrphan(const char* name) {
    console::Err(std::string("violation=") + name + " called with no run in progress");
}

}  // namespace

OutputHandle SV_CDECL HostSession::OpenOutput(int32_t sampleRate, int32_t channels, int32_t zero) {
    // active_ is read once into a local, so the whole call uses one session even if active_
    // changes meanwhile.
    if (HostSession* session = active_) {
        return session->OnOpenOutput(sampleRate, channels, zero);
    }
    ReportOrphan("OpenOutput");
    return 0;
}

int32_t SV_CDECL HostSession::WriteOutput(OutputHandle handle, PcmBlock* block) {
    if (HostSession* session = active_) {
        return session->OnWriteOutput(handle, block);
    }
    ReportOrphan("WriteOutput");
    return 0;
}

void SV_CDECL HostSession::CloseOutput(OutputHandle handle) {
    if (HostSession* session = active_) {
        session->OnCloseOutput(handle);
        return;
    }
    ReportOrphan("CloseOutput");
}

int32_t SV_CDECL HostSession::HostService(int32_t code, int32_t value) {
    if (HostSession* session = active_) {
        return session->OnHostService(code, value);
    }
    ReportOrphan("HostService");
    return 0;
}

void SV_CDECL HostSession::HostRead(void* dest, uint32_t count, uint32_t* got) {
    if (HostSession* session = active_) {
        session->OnHostRead(dest, count, got);
        return;
    }
    ReportOrphan("HostRead");
    // With no session, the fallbacks still leave the plug-in an empty result: zero bytes read
    // here, an empty name in GetFileName.
    if (got != nullptr) {
        *got = 0;
    }
}

int32_t SV_CDECL HostSession::HostSeek(int32_t offset, int32_t origin, uint32_t* previous) {
    if (HostSession* session = active_) {
        return session->OnHostSeek(offset, origin, previous);
    }
    ReportOrphan("HostSeek");
    return 0;
}

void SV_CDECL HostSession::GetFileName(char* buffer, int32_t size) {
    if (HostSession* session = active_) {
        session->OnGetFileName(buffer, size);
        return;
    }
    ReportOrphan("GetFileName");
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
}

// Beyond that limit, a position of 0, or one that moved back as after a seek, is always shown;
// example: positions 0, 100 and 260 show 0 and 260.
void HostSession::ShowProgress(int32_t positionMs, int32_t lengthMs) {
    // At most four updates a second of audio, on one line of the terminal.
    if (positionMs != 0 && positionMs - lastProgressMs_ < 250 && positionMs >= lastProgressMs_)
        return;
    lastProgressMs_ = positionMs;
    const auto clock = [](int32_t ms) {
        char text[16];
        // Negative times show as 00:00; example: 125000 ms is 125 s, printed as 02:05.
        const int32_t seconds = ms < 0 ? 0 : ms / 1000;
        std::snprintf(text, sizeof text, "%02d:%02d", seconds / 60, seconds % 60);
        return std::string(text);
    };
    constexpr int kWidth = 30;
    // The product is taken in 64 bits so a long position times 30 cannot overflow; example: 45000
    // of 180000 ms fills 7 of 30 cells. A zero or negative length leaves the bar empty.
    int filled = lengthMs > 0 ? int(int64_t(positionMs) * kWidth / lengthMs) : 0;
    if (filled < 0) filled = 0;
    if (filled > kWidth) filled = kWidth;
    // The leading carriage return moves back to the start of the line, so each update overwrites
    // the last one.
    std::fprintf(stderr, "\r  %s / %s  [%s%s]", clock(positionMs).c_str(),
                 clock(lengthMs).c_str(), std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(kWidth - filled), '.').c_str());
    std::fflush(stderr);
    progressShown_ = true;
}

void HostSession::EndProgress() {
    if (progressShown_) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    progressShown_ = false;
}
