// Module-wide state of the plug-in and the operations the exports share.
#pragma once

#include "platform/Win32Api.h"
#include "plugin/HostRecords.h"

namespace module {

constexpr int kSettingsPathSize = 2048;

// The host's private-profile settings file, rewritten by every Initialise and Configure.
extern char settingsPath[kSettingsPathSize];
// The library's own module handle, for its resources.
extern HMODULE instance;

}  // namespace module

// The table operations Initialise stores in the host's context.
int32_t SV_CDECL CountCall(HostContext* context);
int32_t SV_CDECL Stop(HostContext* context);
int32_t SV_CDECL Play(HostContext* context);
int32_t SV_CDECL PlayFrom(HostContext* context, int32_t ms);
int32_t SV_CDECL GetStreamInfo(HostContext* context, StreamInfo* info);
int32_t SV_CDECL SetEqualiser(HostContext* context, int32_t on, const int32_t* values);

// The playback thread's procedure; its argument is the HostContext*.
unsigned __stdcall PlaybackThread(void* context);

// The thread message that repositions playback; the second parameter is the time in ms.
constexpr UINT kSeekMessage = 0x8000;
