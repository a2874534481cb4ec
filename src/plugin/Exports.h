// The five functions the host finds by name with GetProcAddress; sonivane.def exports them
// undecorated. One declaration for their definitions and for the ABI checks (AbiChecks.h).
#pragma once

#include <cstdint>

#include "plugin/HostRecords.h"

extern "C" {

__declspec(dllexport) const PluginDescriptor* __cdecl Query();
__declspec(dllexport) int32_t __cdecl Initialise(HostContext* context);
__declspec(dllexport) int32_t __cdecl Shutdown(HostContext* context);
__declspec(dllexport) int32_t __cdecl Configure(ConfigureRecord* record);
__declspec(dllexport) int32_t __cdecl ExtendedInfo(int32_t unused, int32_t* result,
                                                   HostContext* context);

}  // extern "C"
