// A host for tests of the real DLL: loads sonivane.dll by path as a player would, lends file
// callbacks over bytes in memory and output callbacks that record everything, thread by thread.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/HostRecords.h"

// The DLL next to the test program.
std::string PluginPath();

// The file information dialogs this thread owns. The plug-in looks for an open one by its caption
// on the whole desktop, so a test that opens one closes it before it ends.
std::vector<HWND> DialogsOfThisThread();
// Dispatches the messages waiting for this thread.
void DispatchPending();
// Closes this thread's file information dialogs as a user would, and lets them finish.
void CloseDialogsOfThisThread();

struct HostEvent {
    std::string call;  // "GetFileName", "HostSeek", "HostRead", "OpenOutput", ...
    int64_t a = 0;     // seek: offset; read: count; open: rate; write: position; file name: size
    int64_t b = 0;     // seek: origin; read: got; open: channels; write: bytes; close: handle
    int64_t c = 0;     // seek: result
    DWORD thread = 0;
};

class TestHost {
public:
    // Loads the DLL at dllPath (the product's by default).
    explicit TestHost(std::vector<uint8_t> file, const std::string& dllPath = PluginPath());
    ~TestHost();

    // The DLL's exports, resolved by name.
    const PluginDescriptor* (__cdecl* Query)() = nullptr;
    int32_t(__cdecl* Initialise)(HostContext*) = nullptr;
    int32_t(__cdecl* Shutdown)(HostContext*) = nullptr;
    int32_t(__cdecl* Configure)(ConfigureRecord*) = nullptr;
    int32_t(__cdecl* ExtendedInfo)(int32_t, int32_t*, HostContext*) = nullptr;

    bool Loaded() const { return module_ != nullptr; }
    HostContext& Context() { return context_; }
    PluginFunctions& Functions() { return context_.functions; }

    // The n-th HostRead (1-based) waits until Release() or until holdMs have passed.
    void HoldRead(int n, DWORD holdMs);
    // The first HostRead after the first call of that name waits, as HoldRead's.
    void HoldReadAfter(const std::string& call, DWORD holdMs);
    void Release();
    // Waits until the n-th read has started to be held.
    bool WaitUntilHeld(DWORD timeoutMs);
    // Waits for the run's CloseOutput.
    bool WaitForClose(DWORD timeoutMs) { return WaitForCall("CloseOutput", timeoutMs); }
    // Waits until the host has seen a call of that name.
    bool WaitForCall(const std::string& call, DWORD timeoutMs);
    // OpenOutput answers 0 (failure) from its n-th call on.
    void FailOpenFrom(int n) { failOpenFrom_ = n; }
    // Every HostRead sleeps this long first, so that a run lasts.
    void SlowReads(DWORD ms) { readDelayMs_ = ms; }

    std::vector<HostEvent> Events();
    std::vector<HostEvent> EventsOf(const std::string& call);

private:
    static TestHost* current_;
    static OutputHandle __cdecl OpenOutput(int32_t rate, int32_t channels, int32_t zero);
    static int32_t __cdecl WriteOutput(OutputHandle handle, PcmBlock* block);
    static void __cdecl CloseOutput(OutputHandle handle);
    static int32_t __cdecl HostService(int32_t code, int32_t value);
    static void __cdecl HostRead(void* dest, uint32_t count, uint32_t* got);
    static int32_t __cdecl HostSeek(int32_t offset, int32_t origin, uint32_t* previous);
    static void __cdecl GetFileName(char* buffer, int32_t size);
    void Record(HostEvent event);

    HMODULE module_ = nullptr;
    HostContext context_{};
    std::vector<uint8_t> file_;
    int64_t position_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<HostEvent> events_;
    int reads_ = 0;
    int opens_ = 0;
    int failOpenFrom_ = 0;
    DWORD readDelayMs_ = 0;
    int holdRead_ = 0;
    std::string holdAfter_;  // HoldReadAfter's call; empty: none
    DWORD holdMs_ = 0;
    bool held_ = false;
    HANDLE release_ = nullptr;
};

// Appends `count` frames of one header word, each `frameBytes` long with a body of zeros.
void AppendFrames(std::vector<uint8_t>& file, uint32_t header, size_t frameBytes, int count);
// MPEG-1 Layer III, 128 kbit/s, stereo, no CRC: rateIndex 0 is 44.1 kHz (417-byte frames), 1 is
// 48 kHz (384 bytes).
void AppendMpeg1Frames(std::vector<uint8_t>& file, int count, int rateIndex = 0);
