// hostsim configure: asks the plug-in for its settings pages as the host's settings dialog does,
// shows the page (event 259) through a page-message function that records every call, and
// releases it (event 260). Every contract the host relies on is checked.
#include <cstring>
#include <string>
#include <vector>

#include "HeapBlock.h"
#include "Commands.h"
#include "Console.h"
#include "PluginLibrary.h"

namespace {

// The events given to the page callback as its second argument; Send prints each with its result
// and the page messages it caused.
constexpr int32_t kPageShown = 259;
constexpr int32_t kPageReleased = 260;
// An event the callback has no use for: it must do nothing.
constexpr int32_t kOtherEvent = 258;
// The page handle Send passes to the callback; any recorded message addressed to a different page
// counts as a violation.
constexpr uintptr_t kPageHandle = 0x00C0FFEE;
// What the recording page-message function answers to 0x1011C; the third message must carry it.
constexpr intptr_t kAnswer1011C = 77;
// Caps how many pages PrintPageSet prints. A count of 1000 prints 16 pages and a negative count
// prints none; any count other than 1 is already a violation.
constexpr int32_t kMostPages = 16;

// One call to RecordPageMessage: its four arguments and what it returned. Keeping the result lets
// CheckShown match message 3's param2 against message 2's answer.
struct PageMessage {
    uintptr_t page;
    uint32_t message;
    uintptr_t param1;
    intptr_t param2;
    intptr_t result;
};

// Shared by RecordPageMessage and ConfigureCheck because the callback receives a plain function
// pointer with no context. Send clears it before each event, so it holds only that event's
// messages.
std::vector<PageMessage> messages;

intptr_t SV_CDECL RecordPageMessage(uintptr_t page, uint32_t message, uintptr_t param1,
                                    intptr_t param2) {
    // Only 0x1011C gets a nonzero answer, so a third message carrying 77 must have taken it from
    // this return.
    const intptr_t result = message == 0x1011C ? kAnswer1011C : 0;
    messages.push_back({page, message, param1, param2, result});
    return result;
}

// "0x" plus at most eight hex digits and the terminator fit in 16 bytes: 0x1011C prints as
// "0x1011C".
std::string Hex(uint32_t value) {
    char text[16];
    wsprintfA(text, "0x%X", value);
    return text;
}


// Counts contract violations. Each one is printed to stdout as a violation= line, and RunConfigure
// exits with failure once any has been counted.
class ConfigureCheck {
public:
    void Violation(const std::string& what) {
        console::Out("violation=" + what);
        ++faults_;
    }
    bool Clean() const { return faults_ == 0; }

    // Prints the page set; false when it cannot be used further.
    bool PrintPageSet(SettingsPageSet* set) {
        if (set == nullptr) {
            Violation("Configure stored no page set");
            return false;
        }
        console::Out(Fields("page_count", set->count));
        if (set->count != 1) Violation("page count " + std::to_string(set->count) + ", not 1");
        if (set->callback == nullptr) Violation("the page set has no callback");
        // Without pages nothing below can be read, so the set is unusable.
        if (set->pages == nullptr) {
            Violation("the page set has no pages");
            return false;
        }
        if (!HeapBlockInUse(set) || !HeapBlockInUse(set->pages))
            Violation("the page set or its pages are not global memory");
        // Clamps the count to 0..kMostPages so a bad count never indexes beyond what is printed:
        // -3 gives 0, 40 gives 16.
        const int32_t count =
            set->count < 0 ? 0 : set->count > kMostPages ? kMostPages : set->count;
        for (int32_t p = 0; p < count; ++p) PrintPage(p, set->pages[p]);
        // A missing callback stops the run, because Send calls it unconditionally.
        return set->callback != nullptr;
    }

    // Sends one event to the page callback; prints its result and the page messages it sent.
    int32_t Send(SettingsPageSet* set, int32_t event) {
        messages.clear();
        // The set itself goes in as the third argument, 0 as the fourth, and RecordPageMessage as
        // the page-message function.
        const int32_t result = set->callback(kPageHandle, event, set, 0, &RecordPageMessage);
        console::Out(Fields("event", event).Add("result", result).Add("sends", messages.size()));
        for (size_t i = 0; i < messages.size(); ++i) {
            const PageMessage& m = messages[i];
            console::Out(Fields("send", i + 1)
                             .Add("page", Hex(uint32_t(m.page)))
                             .Add("message", Hex(m.message))
                             .Add("param1", static_cast<long long>(m.param1))
                             .Add("param2", static_cast<long long>(m.param2))
                             .Add("returned", static_cast<long long>(m.result)));
            if (m.page != kPageHandle) Violation("a page message to another page");
        }
        // Every event must return 0; the result is still returned so the caller can see it.
        if (result != 0) Violation("event " + std::to_string(event) + " returned " +
                                   std::to_string(result) + ", not 0");
        return result;
    }

    void CheckShown() {
        // Showing the page must send exactly these three messages, in this order.
        const uint32_t expected[3] = {0x10117, 0x1011C, 0x1010D};
        if (messages.size() != 3) {
            Violation("event 259 sent " + std::to_string(messages.size()) +
                      " page messages, not 3");
            return;
        }
        for (int i = 0; i < 3; ++i)
            if (messages[i].message != expected[i])
                Violation("page message " + std::to_string(i + 1) + " is " +
                          Hex(messages[i].message) + ", not " + Hex(expected[i]));
        if (messages[0].param1 != 0 || messages[0].param2 != 14)
            Violation("page message 1 parameters are not 0, 14");
        if (messages[1].param1 != 0 || messages[1].param2 != 0)
            Violation("page message 2 parameters are not 0, 0");
        // For example, RecordPageMessage answered 77 to message 2, so message 3 must carry param2
        // = 77.
        if (messages[2].param1 != 0 || messages[2].param2 != messages[1].result)
            Violation("page message 3 does not carry the result of page message 2");
    }

private:
    void PrintPage(int32_t p, const SettingsPage& page) {
        const std::string prefix = "page" + std::to_string(p) + "_";
        // Slot 6 has no word of its own: the loop prints and checks the caption there instead, so
        // expected[6] is never compared.
        const int32_t words[11] = {page.words[0], page.words[1], page.words[2], page.words[3],
                                   page.words[4], page.words[5], 0,          page.word7,
                                   page.word8,    page.word9,    page.word10};
        const int32_t expected[11] = {-300, 100, 20, 25, 200, 100, 0, 0, 4099, 0, 0};
        for (int w = 0; w < 11; ++w) {
            if (w == 6) {
                console::Out(Fields(prefix + "caption", Escape(page.caption)));
                if (page.caption == nullptr || std::string(page.caption) != "Sonivane v4.70")
                    Violation(prefix + "caption is not \"Sonivane v4.70\"");
                continue;
            }
            console::Out(Fields(prefix + "word" + std::to_string(w), words[w]));
            if (words[w] != expected[w])
                Violation(prefix + "word" + std::to_string(w) + " is " +
                          std::to_string(words[w]) + ", not " + std::to_string(expected[w]));
        }
    }

    int faults_ = 0;
};

}  // namespace

int RunConfigure(const Invocation& invocation) {
    PluginLibrary library;
    std::string error;
    if (!library.Load(invocation.pluginPath, error)) {
        console::Err("error=" + error);
        return kExitFailure;
    }
    const std::vector<std::string> missing = library.Resolve();
    for (const std::string& name : missing)
        console::Err("error=missing export " + name + " in " + library.Path());
    if (!missing.empty()) return kExitFailure;
    // Without an explicit settings path, hostsim.ini beside the executable is used.
    const std::string settingsPath = invocation.configureSettings.empty()
                                         ? ExecutableDirectory() + "hostsim.ini"
                                         : invocation.configureSettings;
    console::Out(Fields("settings_path", settingsPath));

    ConfigureCheck check;
    // Zeroed so pageSet stays null unless Configure stores one, which is what the refusal check
    // relies on.
    ConfigureRecord record = {};
    record.settingsPath = settingsPath.c_str();
    const int32_t result = library.Exports().Configure(&record);
    console::Out(Fields("configure_result", result));
    if (result == 0) {
        // A refusal (the plug-in could not allocate the page set) leaves no page set behind.
        console::Out(Fields("refused", "Configure"));
        if (record.pageSet != nullptr) check.Violation("Configure refused but stored a page set");
        return kExitFailure;
    }
    if (result != 1) check.Violation("Configure returned " + std::to_string(result) + ", not 1");
    SettingsPageSet* set = record.pageSet;
    if (!check.PrintPageSet(set)) return kExitFailure;

    // Copies of the set and its first page taken before event 258, so memcmp afterwards shows
    // whether that event changed either.
    const SettingsPageSet setBefore = *set;
    const SettingsPage pageBefore = set->pages[0];
    check.Send(set, kOtherEvent);
    if (!messages.empty()) check.Violation("event 258 sent page messages");
    if (std::memcmp(set, &setBefore, sizeof setBefore) != 0 ||
        std::memcmp(set->pages, &pageBefore, sizeof pageBefore) != 0)
        check.Violation("event 258 changed the page set");

    check.Send(set, kPageShown);
    check.CheckShown();

    // Saved before event 260, since that event may free the set and set->pages could then no
    // longer be read.
    const SettingsPage* pages = set->pages;
    check.Send(set, kPageReleased);
    // Both the pages block and the set block must be released by event 260.
    const bool freed = !HeapBlockInUse(pages) && !HeapBlockInUse(set);
    console::Out(Fields("page_set_freed", freed));
    if (!messages.empty()) check.Violation("event 260 sent page messages");
    if (!freed) check.Violation("event 260 did not free the pages and the page set");
    // Any violation counted along the way turns the exit status into failure, even if every step
    // ran to the end.
    return check.Clean() ? kExitOk : kExitFailure;
}
