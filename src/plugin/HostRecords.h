// Records shared with the host media player. They are plain data with fixed byte offsets of
// 32-bit words in the 32-bit build (asserted below); the portable core includes this header
// without any Win32 glue, since the reader works over the host's file callbacks in every build.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define SV_CDECL __cdecl
#else
#define SV_CDECL
#endif

struct HostContext;
struct StreamInfo;

// The output handle the host returns from OpenOutput; a 32-bit word in the 32-bit build.
typedef uintptr_t OutputHandle;

// One block of PCM handed to the host's WriteOutput.
struct PcmBlock {
    int32_t position;   // play position in milliseconds at the start of this block
    int32_t length;     // length of the whole stream in milliseconds
    int32_t byteCount;  // PCM bytes: twice the sample count
    const void* data;   // signed 16-bit samples, interleaved
};

// The stream description the host asks for with GetStreamInfo.
struct StreamInfo {
    const char* artist;
    const char* title;
    uintptr_t hostField8;
    const char* bitrateText;
    const char* formatText;
    uintptr_t hostField20;
    int32_t length;
};

typedef OutputHandle(SV_CDECL* OpenOutputFn)(int32_t sampleRate, int32_t channels, int32_t zero);
typedef int32_t(SV_CDECL* WriteOutputFn)(OutputHandle handle, PcmBlock* block);
typedef void(SV_CDECL* CloseOutputFn)(OutputHandle handle);
typedef int32_t(SV_CDECL* HostServiceFn)(int32_t code, int32_t value);
typedef void(SV_CDECL* HostReadFn)(void* dest, uint32_t count, uint32_t* got);
typedef int32_t(SV_CDECL* HostSeekFn)(int32_t offset, int32_t origin, uint32_t* previous);
typedef void(SV_CDECL* GetFileNameFn)(char* buffer, int32_t size);

// HostService codes.
enum : int32_t {
    kServiceFiguresChanged = 4,  // value 0: the stream figures in the player block changed
    kServiceOwnerWindow = 5,     // value 0: returns the window that owns the plug-in's dialogs
};

// The seven operations Initialise stores in the host's context, in this order.
struct PluginFunctions {
    int32_t(SV_CDECL* CountCall)(HostContext* context);
    int32_t(SV_CDECL* Stop)(HostContext* context);
    int32_t(SV_CDECL* Play)(HostContext* context);
    int32_t(SV_CDECL* Stop2)(HostContext* context);
    int32_t(SV_CDECL* PlayFrom)(HostContext* context, int32_t ms);
    int32_t(SV_CDECL* GetStreamInfo)(HostContext* context, StreamInfo* info);
    int32_t(SV_CDECL* SetEqualiser)(HostContext* context, int32_t on, const int32_t* values);
};

struct PlayerBlock;

// The host's context record. The host owns it; the plug-in touches only the named fields.
struct HostContext {
    uint32_t hostWord0;
    OpenOutputFn OpenOutput;     // 4
    WriteOutputFn WriteOutput;   // 8
    CloseOutputFn CloseOutput;   // 12
    uint32_t hostWord16;
    HostServiceFn HostService;   // 20
    const char* settingsPath;    // 24
    uint32_t hostWord28;
    uint32_t hostWord32;
    OutputHandle outputHandle;   // 36
    uint32_t hostWord40;
    PluginFunctions functions;   // 44
    uint32_t hostWords72[7];
    uint32_t hostWordA;          // 100
    uint32_t hostWordB;          // 104
    PlayerBlock* playerBlock;    // 108
    HostReadFn HostRead;         // 112
    HostSeekFn HostSeek;         // 116
    GetFileNameFn GetFileName;   // 120
};

// What Query hands out: a static, read-only record of ten 32-bit words.
struct PluginDescriptor {
    uint32_t reserved0;
    const char* name;
    const char* author;
    const char* notice;
    uint32_t kindWord;
    const char* fileTypes;  // pairs of NUL-terminated strings, closed by an empty string
    uint32_t flagWord1;
    uint32_t flagWord2;
    uint32_t reserved32;
    uint32_t reserved36;
};

struct SettingsPageSet;

// The host's page-message function and the page callback the plug-in hands it.
typedef intptr_t(SV_CDECL* PageSendFn)(uintptr_t page, uint32_t message, uintptr_t param1,
                                       intptr_t param2);
typedef int32_t(SV_CDECL* PageCallbackFn)(uintptr_t page, int32_t event, SettingsPageSet* set,
                                          uintptr_t ignored, PageSendFn send);

// One settings page: eleven 32-bit words.
struct SettingsPage {
    int32_t words[6];
    const char* caption;
    int32_t word7;
    int32_t word8;
    int32_t word9;
    int32_t word10;
};

struct SettingsPageSet {
    SettingsPage* pages;
    int32_t count;
    PageCallbackFn callback;
};

// What the host passes to Configure.
struct ConfigureRecord {
    uint32_t hostWord0;
    const char* settingsPath;  // 4
    SettingsPageSet* pageSet;  // 8
};

#if defined(__i386__)
static_assert(sizeof(PcmBlock) == 16 && offsetof(PcmBlock, position) == 0 &&
                  offsetof(PcmBlock, length) == 4 && offsetof(PcmBlock, byteCount) == 8 &&
                  offsetof(PcmBlock, data) == 12,
              "PcmBlock layout");
static_assert(sizeof(StreamInfo) == 28 && offsetof(StreamInfo, artist) == 0 &&
                  offsetof(StreamInfo, title) == 4 && offsetof(StreamInfo, bitrateText) == 12 &&
                  offsetof(StreamInfo, formatText) == 16 && offsetof(StreamInfo, length) == 24,
              "StreamInfo layout");
static_assert(sizeof(PluginFunctions) == 28, "PluginFunctions: seven entries");
static_assert(offsetof(HostContext, OpenOutput) == 4 && offsetof(HostContext, WriteOutput) == 8 &&
                  offsetof(HostContext, CloseOutput) == 12 &&
                  offsetof(HostContext, HostService) == 20 &&
                  offsetof(HostContext, settingsPath) == 24 &&
                  offsetof(HostContext, outputHandle) == 36 &&
                  offsetof(HostContext, functions) == 44 &&
                  offsetof(HostContext, hostWordA) == 100 &&
                  offsetof(HostContext, hostWordB) == 104 &&
                  offsetof(HostContext, playerBlock) == 108 &&
                  offsetof(HostContext, HostRead) == 112 &&
                  offsetof(HostContext, HostSeek) == 116 &&
                  offsetof(HostContext, GetFileName) == 120 && sizeof(HostContext) == 124,
              "HostContext layout");
static_assert(sizeof(PluginDescriptor) == 40 && offsetof(PluginDescriptor, name) == 4 &&
                  offsetof(PluginDescriptor, author) == 8 &&
                  offsetof(PluginDescriptor, notice) == 12 &&
                  offsetof(PluginDescriptor, kindWord) == 16 &&
                  offsetof(PluginDescriptor, fileTypes) == 20 &&
                  offsetof(PluginDescriptor, flagWord1) == 24 &&
                  offsetof(PluginDescriptor, flagWord2) == 28,
              "PluginDescriptor layout");
static_assert(sizeof(SettingsPage) == 44 && offsetof(SettingsPage, caption) == 24 &&
                  offsetof(SettingsPage, word8) == 32,
              "SettingsPage layout");
static_assert(sizeof(SettingsPageSet) == 12 && offsetof(SettingsPageSet, count) == 4 &&
                  offsetof(SettingsPageSet, callback) == 8,
              "SettingsPageSet layout");
static_assert(offsetof(ConfigureRecord, settingsPath) == 4 &&
                  offsetof(ConfigureRecord, pageSet) == 8,
              "ConfigureRecord layout");
#endif
