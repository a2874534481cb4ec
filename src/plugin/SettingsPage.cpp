// Configure and the page callback: the one page the plug-in asks the host's settings dialog for.
#include "platform/Win32Api.h"
#include "plugin/HostRecords.h"
#include "plugin/Exports.h"
#include "plugin/Module.h"
#include "plugin/PluginMemory.h"
#include "Version.h"

namespace {

constexpr int32_t kPageShown = 259;
constexpr int32_t kPageReleased = 260;

// The host's page callback: it answers 0 for every event and acts only on the two above.
int32_t SV_CDECL PageCallback(uintptr_t page, int32_t event, SettingsPageSet* set,
                              uintptr_t ignored, PageSendFn send) {
    if (event == kPageShown) {
        send(page, 0x10117, 0, 14);
        const intptr_t result = send(page, 0x1011C, 0, 0);
        // The second message's answer is passed on as the third message's last argument.
        send(page, 0x1010D, 0, result);
    } else if (event == kPageReleased) {
        // Frees what Configure handed the host; the page array goes first, since its pointer is
        // read from the set.
        plugin_memory::FreeGlobalBlock(set->pages);
        plugin_memory::FreeGlobalBlock(set);
    }
    return 0;
}

}  // namespace

// Returns 1 with one zero-filled page set for the host, or 0 with a null page set when either
// block is refused.
extern "C" __declspec(dllexport) int32_t __cdecl Configure(ConfigureRecord* record) {
    constexpr int32_t kPages = 1;
    auto* set = static_cast<SettingsPageSet*>(plugin_memory::GlobalBlock(sizeof(SettingsPageSet)));
    auto* pages =
        static_cast<SettingsPage*>(plugin_memory::GlobalBlock(kPages * sizeof(SettingsPage)));
    if (set == nullptr || pages == nullptr) {
        // Refused: the host gets no page set, and nothing is left allocated.
        plugin_memory::FreeGlobalBlock(set);
        plugin_memory::FreeGlobalBlock(pages);
        record->pageSet = nullptr;
        return 0;
    }
    record->pageSet = set;
    set->count = kPages;
    set->pages = pages;
    set->callback = PageCallback;
    // lstrcpynA truncates to kSettingsPathSize and always terminates the copy; a null path stores
    // an empty string.
    lstrcpynA(module::settingsPath, record->settingsPath ? record->settingsPath : "",
              module::kSettingsPathSize);

    // Fields not written here keep the zeros GPTR gave them.
    SettingsPage& page = set->pages[0];
    const int32_t words[6] = {-300, 100, 20, 25, 200, 100};
    for (int i = 0; i < 6; ++i) page.words[i] = words[i];
    page.caption = "Sonivane v" SONIVANE_VERSION_TEXT;
    page.word7 = 0;
    page.word8 = 0x1003;
    page.word9 = 0;
    page.word10 = 0;
    return 1;
}
