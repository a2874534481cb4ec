// The five functions the host finds by name. All __cdecl, exported undecorated (sonivane.def).
#include "platform/Win32Api.h"
#include "plugin/HostRecords.h"
#include "plugin/Exports.h"
#include "plugin/Module.h"
#include "plugin/PlayerBlock.h"
#include "plugin/PluginMemory.h"
#include "plugin/PluginDescriptor.h"
#include "plugin/PlayerControl.h"
#include "plugin/FileInfoDialog.h"

namespace module {
char settingsPath[kSettingsPathSize];
HMODULE instance;
}  // namespace module

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    // The first notice that carries a handle decides; later ones keep it.
    if (module::instance == nullptr && instance != nullptr) module::instance = instance;
    if (reason == DLL_PROCESS_ATTACH) plugin_memory::Attached();
    if (reason == DLL_PROCESS_DETACH) plugin_memory::Detached();
    return TRUE;
}

__declspec(dllexport) const PluginDescriptor* __cdecl Query() { return &kPluginDescriptor; }

__declspec(dllexport) int32_t __cdecl Initialise(HostContext* context) {
    PluginFunctions& functions = context->functions;
    functions.CountCall = CountCall;
    functions.Stop = Stop;
    functions.Play = Play;
    functions.Stop2 = Stop;
    functions.PlayFrom = PlayFrom;
    functions.GetStreamInfo = GetStreamInfo;
    functions.SetEqualiser = SetEqualiser;
    context->hostWordA = 0;
    context->hostWordB = 0;

    auto* block = static_cast<PlayerBlock*>(plugin_memory::GlobalBlock(sizeof(PlayerBlock)));
    context->playerBlock = block;
    // Refused: the table stays filled, and each operation does nothing without a block.
    if (block == nullptr) return 0;
    block->threadStarted = 0;
    block->thread = nullptr;
    block->threadId = 0;
    block->figuresValid = 0;
    block->callCounter = 0;
    // Manual reset: Play resets it before each thread start, the new thread sets it.
    block->queueReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    lstrcpynA(module::settingsPath, context->settingsPath ? context->settingsPath : "",
              module::kSettingsPathSize);
    return 1;
}

__declspec(dllexport) int32_t __cdecl Shutdown(HostContext* context) {
    PlayerBlock* block = context->playerBlock;
    if (block == nullptr) return 1;
    if (block->thread != nullptr) {
        EndPlaybackThread(block);
        CloseHandle(block->thread);
        block->thread = nullptr;
    }
    // A reader the last playback left behind goes with the block.
    ReleasePlaybackLeftovers(block);
    if (block->queueReady != nullptr) CloseHandle(block->queueReady);
    plugin_memory::FreeGlobalBlock(block);
    context->playerBlock = nullptr;
    return 1;
}

__declspec(dllexport) int32_t __cdecl Configure(ConfigureRecord* record);

__declspec(dllexport) int32_t __cdecl ExtendedInfo(int32_t unused, int32_t* result,
                                                   HostContext* context) {
    if (result != nullptr) *result = 0;
    // The dialog shows the figures of the context's player block: none, no dialog.
    if (context->playerBlock != nullptr) OpenFileInfoDialog(context);
    return 0;
}

}  // extern "C"
