// The calling conventions and sizes that the host and Windows assume of the 32-bit DLL, checked
// when it is compiled. A caller that assumes another convention than the callee's leaves the
// stack off by the arguments' size on every call, which nothing notices until a player crashes.
// GCC keeps the convention in the function type on i686, so std::is_same tells __cdecl from
// __stdcall there; on x86-64 there is one convention and the attributes are ignored.
#pragma once

#if defined(__i386__)

#include <process.h>

#include <cstdint>
#include <type_traits>

#include "platform/Win32Api.h"
#include "plugin/Exports.h"
#include "plugin/FileInfoDialog.h"
#include "plugin/HostRecords.h"
#include "plugin/Module.h"

namespace abi {
// True when every one of Types is exactly Expected.
template <typename Expected, typename... Types>
inline constexpr bool kAllAre = (std::is_same_v<Expected, Types> && ...);
}  // namespace abi

// The exports, called by the host through the pointers GetProcAddress returns.
static_assert(abi::kAllAre<const PluginDescriptor*(__cdecl*)(), decltype(&Query)>,
              "Query: __cdecl, no arguments");
static_assert(abi::kAllAre<int32_t(__cdecl*)(HostContext*), decltype(&Initialise),
                           decltype(&Shutdown)>,
              "Initialise, Shutdown: __cdecl (HostContext*)");
static_assert(abi::kAllAre<int32_t(__cdecl*)(ConfigureRecord*), decltype(&Configure)>,
              "Configure: __cdecl (ConfigureRecord*)");
static_assert(abi::kAllAre<int32_t(__cdecl*)(int32_t, int32_t*, HostContext*),
                           decltype(&ExtendedInfo)>,
              "ExtendedInfo: __cdecl (int32_t, int32_t*, HostContext*)");

// The operation table: each entry as the host calls it, and the function Initialise stores there.
static_assert(abi::kAllAre<int32_t(__cdecl*)(HostContext*), decltype(PluginFunctions::CountCall),
                           decltype(PluginFunctions::Stop), decltype(PluginFunctions::Play),
                           decltype(PluginFunctions::Stop2), decltype(&CountCall),
                           decltype(&Stop), decltype(&Play)>,
              "CountCall, Stop, Play, Stop2: __cdecl (HostContext*)");
static_assert(abi::kAllAre<int32_t(__cdecl*)(HostContext*, int32_t),
                           decltype(PluginFunctions::PlayFrom), decltype(&PlayFrom)>,
              "PlayFrom: __cdecl (HostContext*, int32_t)");
static_assert(abi::kAllAre<int32_t(__cdecl*)(HostContext*, StreamInfo*),
                           decltype(PluginFunctions::GetStreamInfo), decltype(&GetStreamInfo)>,
              "GetStreamInfo: __cdecl (HostContext*, StreamInfo*)");
static_assert(abi::kAllAre<int32_t(__cdecl*)(HostContext*, int32_t, const int32_t*),
                           decltype(PluginFunctions::SetEqualiser), decltype(&SetEqualiser)>,
              "SetEqualiser: __cdecl (HostContext*, int32_t, const int32_t*)");

// The host's callbacks, and the page callback the host calls back. Configure's assignment of
// the page callback to a PageCallbackFn already refuses a function of another convention.
static_assert(abi::kAllAre<OutputHandle(__cdecl*)(int32_t, int32_t, int32_t), OpenOutputFn>,
              "OpenOutputFn: __cdecl");
static_assert(abi::kAllAre<int32_t(__cdecl*)(OutputHandle, PcmBlock*), WriteOutputFn>,
              "WriteOutputFn: __cdecl");
static_assert(abi::kAllAre<void(__cdecl*)(OutputHandle), CloseOutputFn>, "CloseOutputFn: __cdecl");
static_assert(abi::kAllAre<int32_t(__cdecl*)(int32_t, int32_t), HostServiceFn>,
              "HostServiceFn: __cdecl");
static_assert(abi::kAllAre<void(__cdecl*)(void*, uint32_t, uint32_t*), HostReadFn>,
              "HostReadFn: __cdecl");
static_assert(abi::kAllAre<int32_t(__cdecl*)(int32_t, int32_t, uint32_t*), HostSeekFn>,
              "HostSeekFn: __cdecl");
static_assert(abi::kAllAre<void(__cdecl*)(char*, int32_t), GetFileNameFn>,
              "GetFileNameFn: __cdecl");
static_assert(abi::kAllAre<intptr_t(__cdecl*)(uintptr_t, uint32_t, uintptr_t, intptr_t),
                           PageSendFn>,
              "PageSendFn: __cdecl");
static_assert(abi::kAllAre<int32_t(__cdecl*)(uintptr_t, int32_t, SettingsPageSet*, uintptr_t,
                                             PageSendFn),
                           PageCallbackFn>,
              "PageCallbackFn: __cdecl");

// Windows' callbacks, which Windows calls __stdcall.
static_assert(abi::kAllAre<_beginthreadex_proc_type, decltype(&PlaybackThread)>,
              "PlaybackThread: _beginthreadex's __stdcall thread procedure");
static_assert(abi::kAllAre<DLGPROC, decltype(&FileInfoDialogProc)>,
              "FileInfoDialogProc: a DLGPROC");
static_assert(abi::kAllAre<HOOKPROC, decltype(&KeyboardFilter)>, "KeyboardFilter: a HOOKPROC");

static_assert(sizeof(void*) == 4, "the host's records hold 32-bit pointers");
// msvcrt's malloc returns blocks aligned to 8 bytes on 32-bit Windows; plain new must promise
// no more, so that a type aligned above 8 goes through the aligned operator new (-faligned-new=8).
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ <= 8,
              "plain operator new returns msvcrt's 8-aligned blocks: build with -faligned-new=8");

#endif
