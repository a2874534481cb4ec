/*
 * Loads a plug-in DLL, resolves its exports and fills a host context with static callbacks that
 * reach the one live TestHost through current_. Each callback records a HostEvent under mutex_ and
 * wakes changed_, on which the Wait methods block. HostRead and HostSeek serve file_ from
 * position_, and HostRead can be held on the release_ event. The host must exist before the DLL
 * calls back and outlive its last callback.
 */
#include "TestHost.h"

#include <algorithm>
#include <cstring>

// Set by the constructor and cleared by the destructor, so only one TestHost can serve the
// callbacks at a time.
TestHost* TestHost::current_ = nullptr;

namespace {

template <typename Function>
void Resolve(HMODULE module, const char* name, Function& function) {
    // The export goes through void* to become the member's pointer type; a missing export leaves
    // it null.
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// EnumThreadWindows calls this for each top-level window of the thread; the caption is cut to 63
// characters, and TRUE keeps the enumeration going.
BOOL CALLBACK CollectDialog(HWND window, LPARAM data) {
    char caption[64] = {};
    GetWindowTextA(window, caption, sizeof caption);
    if (std::strcmp(caption, "Sonivane File Information") == 0)
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
    return TRUE;
}

}  // namespace

std::string PluginPath() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, n);
    // Keeps the executable's folder up to its last slash or backslash; with neither, npos + 1
    // wraps to 0 and the bare DLL name is returned.
    return text.substr(0, text.find_last_of("\\/") + 1) + "sonivane.dll";
}

std::vector<HWND> DialogsOfThisThread() {
    std::vector<HWND> found;
    EnumThreadWindows(GetCurrentThreadId(), CollectDialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

void DispatchPending() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void CloseDialogsOfThisThread() {
    // SendMessageA runs each close to its end; DispatchPending then handles whatever the closing
    // left queued.
    for (HWND dialog : DialogsOfThisThread()) SendMessageA(dialog, WM_CLOSE, 0, 0);
    DispatchPending();
}

TestHost::TestHost(std::vector<uint8_t> file, const std::string& dllPath)
    : file_(std::move(file)) {
    current_ = this;
    // Manual-reset and unsignalled: once Release sets it, this read and every later held read
    // return at once.
    release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    module_ = LoadLibraryA(dllPath.c_str());
    // On a failed load the exports and callbacks stay null, which Loaded() reports.
    if (module_ == nullptr) return;
    Resolve(module_, "Query", Query);
    Resolve(module_, "Initialise", Initialise);
    Resolve(module_, "Shutdown", Shutdown);
    Resolve(module_, "Configure", Configure);
    Resolve(module_, "ExtendedInfo", ExtendedInfo);
    context_.OpenOutput = &TestHost::OpenOutput;
    context_.WriteOutput = &TestHost::WriteOutput;
    context_.CloseOutput = &TestHost::CloseOutput;
    context_.HostService = &TestHost::HostService;
    context_.HostRead = &TestHost::HostRead;
    context_.HostSeek = &TestHost::HostSeek;
    context_.GetFileName = &TestHost::GetFileName;
    context_.settingsPath = "C:\\sonivane-tests.ini";
}

TestHost::~TestHost() {
    // Setting the event first lets a read still held on a DLL thread return before the library is
    // freed.
    Release();
    if (module_ != nullptr) FreeLibrary(module_);
    CloseHandle(release_);
    current_ = nullptr;
}

void TestHost::HoldRead(int n, DWORD holdMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdRead_ = n;
    holdMs_ = holdMs;
}

void TestHost::HoldReadAfter(const std::string& call, DWORD holdMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdAfter_ = call;
    holdMs_ = holdMs;
}

void TestHost::Release() { SetEvent(release_); }

bool TestHost::WaitUntilHeld(DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // held_ is never cleared, so once a read has been held this returns true at once; false means
    // the timeout passed.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return held_; });
}

bool TestHost::WaitForCall(const std::string& call, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this, &call] {
        return std::any_of(events_.begin(), events_.end(),
                           [&call](const HostEvent& e) { return e.call == call; });
    });
}

std::vector<HostEvent> TestHost::Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy taken under the lock, so callers read it while callbacks keep appending.
    return events_;
}

std::vector<HostEvent> TestHost::EventsOf(const std::string& call) {
    std::vector<HostEvent> matching;
    for (const HostEvent& event : Events())
        if (event.call == call) matching.push_back(event);
    return matching;
}

void TestHost::Record(HostEvent event) {
    // The thread is stamped here, so tests can tell the DLL's threads from the caller's.
    event.thread = GetCurrentThreadId();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    changed_.notify_all();
}

OutputHandle __cdecl TestHost::OpenOutput(int32_t rate, int32_t channels, int32_t zero) {
    TestHost& host = *current_;
    const int n = ++host.opens_;
    // failOpenFrom_ 0 never fails; with FailOpenFrom(2) the first call answers 0x5151 and every
    // later one 0, and handles that succeed are never 0.
    const OutputHandle handle =
        host.failOpenFrom_ != 0 && n >= host.failOpenFrom_ ? 0 : OutputHandle(0x5150 + n);
    host.Record({"OpenOutput", rate, channels, int64_t(handle)});
    return handle;
}

int32_t __cdecl TestHost::WriteOutput(OutputHandle handle, PcmBlock* block) {
    current_->Record({"WriteOutput", block->position, block->byteCount, int64_t(handle)});
    return 1;
}

void __cdecl TestHost::CloseOutput(OutputHandle handle) {
    current_->Record({"CloseOutput", 0, int64_t(handle)});
}

int32_t __cdecl TestHost::HostService(int32_t code, int32_t value) {
    current_->Record({"HostService", code, value});
    return 0;
}

void __cdecl TestHost::HostRead(void* dest, uint32_t count, uint32_t* got) {
    TestHost& host = *current_;
    bool hold = false;
    DWORD holdMs = 0;
    {
        std::lock_guard<std::mutex> lock(host.mutex_);
        // reads_ counts from 1, so holdRead_ 0 never holds.
        hold = ++host.reads_ == host.holdRead_;
        // Holds once only: after any held read, held_ stops the after-call rule from holding
        // again.
        if (!host.holdAfter_.empty() && !host.held_ &&
            std::any_of(host.events_.begin(), host.events_.end(),
                        [&host](const HostEvent& e) { return e.call == host.holdAfter_; }))
            hold = true;
        holdMs = host.holdMs_;
        if (hold) host.held_ = true;
    }
    // Waited for outside the lock, so other callbacks and Release go on; the wait ends at Release
    // or after holdMs.
    if (hold) {
        host.changed_.notify_all();
        WaitForSingleObject(host.release_, holdMs);
    }
    if (host.readDelayMs_ != 0) Sleep(host.readDelayMs_);
    const int64_t size = static_cast<int64_t>(host.file_.size());
    // For example, size 1000, position 900, count 256 gives 100 bytes; at or past the end it gives
    // 0.
    int64_t n = host.position_ < size ? std::min<int64_t>(count, size - host.position_) : 0;
    if (n > 0) std::memcpy(dest, host.file_.data() + host.position_, static_cast<size_t>(n));
    host.position_ += n;
    *got = static_cast<uint32_t>(n);
    host.Record({"HostRead", count, n});
}

int32_t __cdecl TestHost::HostSeek(int32_t offset, int32_t origin, uint32_t* previous) {
    TestHost& host = *current_;
    // Origin 0 counts from the start, 1 from the current position, any other value from the end.
    const int64_t base = origin == 0 ? 0 : origin == 1 ? host.position_ : int64_t(host.file_.size());
    const int64_t target = base + offset;
    int32_t result = 0;
    // A negative target answers 0 and leaves position_ and previous untouched; a target past the
    // end is taken, and reads there get 0 bytes.
    if (target >= 0) {
        *previous = static_cast<uint32_t>(host.position_);
        host.position_ = target;
        result = 1;
    }
    host.Record({"HostSeek", offset, origin, result});
    return result;
}

void __cdecl TestHost::GetFileName(char* buffer, int32_t size) {
    lstrcpynA(buffer, "C:\\music\\test.mp3", size);
    current_->Record({"GetFileName", size});
}

void AppendFrames(std::vector<uint8_t>& file, uint32_t header, size_t frameBytes, int count) {
    for (int i = 0; i < count; ++i) {
        const size_t start = file.size();
        file.resize(start + frameBytes, 0);
        // The header word is written big-endian into each frame's first four bytes.
        for (int b = 0; b < 4; ++b) file[start + b] = uint8_t(header >> (24 - 8 * b));
    }
}

void AppendMpeg1Frames(std::vector<uint8_t>& file, int count, int rateIndex) {
    // The rate index goes into bits 10 and 11 of the header word; any index other than 0 gets
    // 384-byte frames.
    AppendFrames(file, 0xFFFB9000u | (uint32_t(rateIndex) << 10), rateIndex == 0 ? 417 : 384,
                 count);
}
