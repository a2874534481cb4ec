/*
 * Turns hostsim's command line into an Invocation. Options may appear anywhere, before or after
 * the command word, as "--name value" or "--name=value". Every other word is positional, and the
 * first positional word names the command. ApplyOption stores each option's value and reports
 * which command owns it. ParseCommandLine then checks the command's count of positional words and
 * rejects any play or fileinfo option given to another command. UsageText is the matching help
 * text.
 */
#include "CommandLine.h"

#include <charconv>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>

namespace {

template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, status] = std::from_chars(text.data(), end, value);
    if (text.empty() || status != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// A block or call number: counted from 1.
std::optional<uint32_t> ParseOrdinal(std::string_view text) {
    // Zero is refused because blocks and calls are counted from 1.
    const auto value = ParseNumber<uint32_t>(text);
    if (!value || *value == 0) {
        return std::nullopt;
    }
    return value;
}

// Splits "MS@N" at its first '@': "5000@3" gives PlayFrom(5000) after block 3. "@3" fails on the
// empty milliseconds, and "1@2@3" fails because "2@3" is not a number. A negative MS is accepted.
std::optional<SeekRequest> ParseSeek(std::string_view text) {
    const size_t at = text.find('@');
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const auto ms = ParseNumber<int32_t>(text.substr(0, at));
    const auto block = ParseOrdinal(text.substr(at + 1));
    if (!ms || !block) {
        return std::nullopt;
    }
    return SeekRequest{*ms, *block};
}

// "KIND:N", e.g. "read:2", stalls the second HostRead. The count is checked before the kind, and
// neither field of play changes unless both are good.
bool ParseStall(std::string_view text, PlayOptions& play) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view kind = text.substr(0, colon);
    const auto call = ParseOrdinal(text.substr(colon + 1));
    if (!call) {
        return false;
    }
    if (kind == "read") {
        play.stallAt = StallPoint::Read;
    } else if (kind == "seek") {
        play.stallAt = StallPoint::Seek;
    } else if (kind == "write") {
        play.stallAt = StallPoint::Write;
    } else {
        return false;
    }
    play.stallCall = *call;
    return true;
}

// Decides both whether an option swallows the next word and whether "--name=value" is allowed. A
// value option left off this list would reach ApplyOption with an empty value; the flags --info,
// --progress and --trace are deliberately absent.
bool TakesValue(std::string_view option) {
    for (const char* name : {"--plugin", "--out", "--wav", "--from", "--seek", "--stop-after",
                             "--refuse-write", "--refuse-open", "--write-delay", "--stall",
                             "--settings",
                             "--timeout", "--set", "--genre", "--press", "--screenshot"}) {
        if (option == name) {
            return true;
        }
    }
    return false;
}

bool IsOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
    for (std::string_view candidate : words) {
        if (word == candidate) {
            return true;
        }
    }
    return false;
}

// Applies a fileinfo option; false with a message for a bad value.
bool ApplyFileInfoOption(std::string_view option, std::string_view value,
                         FileInfoOptions& fileInfo, std::string& error) {
    // Each --set, --genre or --press becomes one action, kept in command-line order.
    FileInfoAction action;
    if (option == "--set") {
        const size_t equals = value.find('=');
        action.kind = FileInfoAction::Kind::Set;
        // substr with npos keeps the whole value, so a missing '=' is caught just below.
        // "title=Song" gives the target "title" and the text "Song", and only the first '='
        // splits.
        action.target = value.substr(0, equals);
        if (equals == std::string_view::npos ||
            !IsOneOf(action.target, {"artist", "title", "album", "albumartist", "track", "genre",
                                     "comment", "year"})) {
            error = "bad value '" + std::string(value) +
                    "' for --set: expected FIELD=TEXT, FIELD artist, title, album, albumartist, "
                    "track, genre, comment or year";
            return false;
        }
        action.text = value.substr(equals + 1);
    } else if (option == "--genre") {
        action.kind = FileInfoAction::Kind::Genre;
        // The genre prefix is passed through without checking.
        action.text = value;
    } else if (option == "--press") {
        action.kind = FileInfoAction::Kind::Press;
        action.target = value;
        if (!IsOneOf(value, {"save", "wipe", "close"})) {
            error = "bad value '" + std::string(value) + "' for --press: save, wipe or close";
            return false;
        }
    } else {
        // Only --screenshot reaches here: it is a setting, not an action, and a later one replaces
        // an earlier one.
        fileInfo.screenshotPath = value;
        return true;
    }
    fileInfo.actions.push_back(std::move(action));
    return true;
}

// Applies one option; false with a message for an unknown option or a bad value. `owner` is the
// command the option belongs to, Help for an option of every command.
bool ApplyOption(std::string_view option, std::string_view value, Invocation& invocation,
                 Command& owner, std::string& error) {
    PlayOptions& play = invocation.play;
    // --plugin belongs to every command, so it is marked Help. Every other option starts as Play
    // and is marked FileInfo just below when it is one of the four fileinfo options. An unknown
    // option also gets Play, but fails anyway.
    owner = option == "--plugin" ? Command::Help : Command::Play;
    const auto badValue = [&] {
        error = "bad value '" + std::string(value) + "' for " + std::string(option);
        return false;
    };
    // Fileinfo options are handed off whole, so that function sets their error messages.
    if (IsOneOf(option, {"--set", "--genre", "--press", "--screenshot"})) {
        owner = Command::FileInfo;
        return ApplyFileInfoOption(option, value, invocation.fileInfo, error);
    }
    if (option == "--plugin") {
        invocation.pluginPath = value;
    } else if (option == "--out") {
        play.outPath = value;
    } else if (option == "--wav") {
        play.wavPath = value;
    } else if (option == "--settings") {
        play.settingsPath = value;
    } else if (option == "--from") {
        const auto ms = ParseNumber<int32_t>(value);
        if (!ms) {
            return badValue();
        }
        play.startFrom = true;
        play.fromMs = *ms;
    } else if (option == "--seek") {
        const auto seek = ParseSeek(value);
        if (!seek) {
            return badValue();
        }
        play.seeks.push_back(*seek);
    } else if (option == "--stop-after" || option == "--refuse-write" ||
               option == "--refuse-open") {
        const auto n = ParseOrdinal(value);
        if (!n) {
            return badValue();
        }
        uint32_t& target = option == "--stop-after"     ? play.stopAfter
                           : option == "--refuse-write" ? play.refuseWrite
                                                        : play.refuseOpen;
        target = *n;
    } else if (option == "--write-delay") {
        // Zero is allowed here, unlike an ordinal, meaning no delay; the upper bound is 10000 ms.
        const auto ms = ParseNumber<uint32_t>(value);
        if (!ms || *ms > 10000) {
            return badValue();
        }
        play.writeDelayMs = *ms;
    } else if (option == "--stall") {
        if (!ParseStall(value, play)) {
            return badValue();
        }
    } else if (option == "--timeout") {
        // From 1 second up to 86400 (one day).
        const auto seconds = ParseNumber<uint32_t>(value);
        if (!seconds || *seconds == 0 || *seconds > 86400) {
            return badValue();
        }
        play.timeoutSeconds = *seconds;
    } else if (option == "--info") {
        play.info = true;
    } else if (option == "--progress") {
        play.progress = true;
    } else if (option == "--trace") {
        play.trace = true;
    } else {
        // Apart from --seek and the fileinfo actions, which accumulate, a repeated option
        // overwrites the earlier value.
        error = "unknown option " + std::string(option);
        return false;
    }
    return true;
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, Invocation& invocation, std::string& error) {
    // Reset first, so no field from an earlier call survives, even when this parse fails partway.
    invocation = Invocation{};
    std::vector<std::string_view> positional;
    // The first option of each command, to report one given to another command.
    std::string_view firstPlayOption;
    std::string_view firstFileInfoOption;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // --help or -h ends parsing at once and ignores the words after it; options before it have
        // already passed their checks.
        if (arg == "--help" || arg == "-h") {
            invocation.command = Command::Help;
            return true;
        }
        // Bare words and single-dash words such as "-o" are positional, and surface later as the
        // command or as an unexpected argument.
        if (arg.size() < 2 || arg.substr(0, 2) != "--") {
            positional.push_back(arg);
            continue;
        }
        std::string_view value;
        const size_t equals = arg.find('=');
        // "--set=title=Song" splits at its first '=' into the option "--set" and the value
        // "title=Song". "--out=" gives an empty value, which is accepted as an empty path.
        if (equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        } else if (TakesValue(arg)) {
            if (i + 1 >= argc) {
                error = "option " + std::string(arg) + " needs a value";
                return false;
            }
            // The next word is taken verbatim, even when it starts with "--".
            value = argv[++i];
        }
        if (equals != std::string_view::npos && !TakesValue(arg)) {
            error = "option " + std::string(arg) + " takes no value";
            return false;
        }
        Command owner = Command::Help;
        if (!ApplyOption(arg, value, invocation, owner, error)) {
            return false;
        }
        // Remembers the first option owned by play and by fileinfo, so a mismatch names it;
        // options owned by Help are not recorded.
        std::string_view& first =
            owner == Command::Play ? firstPlayOption : firstFileInfoOption;
        if (owner != Command::Help && first.empty()) {
            first = arg;
        }
    }

    if (positional.empty()) {
        error = "no command given";
        return false;
    }
    const std::string_view command = positional[0];
    // The number of positional words the command allows, counting the command word itself.
    size_t expected = 1;
    if (command == "query") {
        invocation.command = Command::Query;
    } else if (command == "exports") {
        invocation.command = Command::Exports;
    } else if (command == "play") {
        invocation.command = Command::Play;
        expected = 2;
        if (positional.size() < 2) {
            error = "play needs a FILE";
            return false;
        }
        invocation.play.file = positional[1];
    } else if (command == "fileinfo") {
        invocation.command = Command::FileInfo;
        expected = 2;
        if (positional.size() < 2) {
            error = "fileinfo needs a FILE";
            return false;
        }
        invocation.fileInfo.file = positional[1];
    } else if (command == "configure") {
        invocation.command = Command::Configure;
        if (positional.size() > 1) {
            expected = 2;
            invocation.configureSettings = positional[1];
        }
    } else if (command == "cycles") {
        invocation.command = Command::Cycles;
        // N is required and must be 1 or more; FILE is optional and raises the allowed count to
        // three.
        const auto n = positional.size() > 1 ? ParseOrdinal(positional[1]) : std::nullopt;
        if (!n) {
            error = "cycles needs a count N of 1 or more";
            return false;
        }
        invocation.cycles = *n;
        expected = 2;
        if (positional.size() > 2) {
            expected = 3;
            invocation.cyclesFile = positional[2];
        }
    } else if (command == "help") {
        invocation.command = Command::Help;
        return true;
    } else {
        error = "unknown command '" + std::string(command) + "'";
        return false;
    }
    // The first word past the allowed count is the one reported.
    if (positional.size() > expected) {
        error = "unexpected argument '" + std::string(positional[expected]) + "'";
        return false;
    }
    // Checked only once the command is known, since options may precede it: "query --out x" fails
    // with "option --out applies to play only".
    if (invocation.command != Command::Play && !firstPlayOption.empty()) {
        error = "option " + std::string(firstPlayOption) + " applies to play only";
        return false;
    }
    if (invocation.command != Command::FileInfo && !firstFileInfoOption.empty()) {
        error = "option " + std::string(firstFileInfoOption) + " applies to fileinfo only";
        return false;
    }
    return true;
}

// A string literal, valid for the life of the program.
const char* UsageText() {
    return "usage: hostsim [--plugin PATH] query\n"
           "       hostsim [--plugin PATH] exports\n"
           "       hostsim [--plugin PATH] play FILE [options]\n"
           "       hostsim [--plugin PATH] configure [SETTINGS]\n"
           "       hostsim [--plugin PATH] fileinfo FILE [options]\n"
           "       hostsim [--plugin PATH] cycles N [FILE]\n"
           "\n"
           "--plugin PATH      the plug-in DLL (default: sonivane.dll next to hostsim.exe)\n"
           "\n"
           "play options:\n"
           "  --out PATH         append every accepted PCM block to PATH (raw s16le, interleaved)\n"
           "  --wav PATH         the same as a WAV file (format of the last OpenOutput)\n"
           "  --from MS          start with PlayFrom(MS) instead of Play\n"
           "  --seek MS@N        after block N the host thread calls PlayFrom(MS); repeatable\n"
           "  --stop-after N     after block N call Stop: the run ends there\n"
           "  --refuse-write N   WriteOutput answers 0 to block N (its bytes are not taken)\n"
           "  --refuse-open N    the N-th OpenOutput call answers 0\n"
           "  --write-delay MS   every WriteOutput sleeps MS after taking its block, as a host\n"
           "                     that plays in real time blocks (at most 10000)\n"
           "  --stall KIND:N     KIND read, seek or write: the N-th HostRead, HostSeek or\n"
           "                     WriteOutput call never returns; the host calls Stop and\n"
           "                     prints stall_stop_ms=T\n"
           "  --info             print GetStreamInfo after the first block (at the end if none)\n"
           "  --trace            one key=value line per host callback, block and host call\n"
           "  --progress         show the play position against the length on stderr\n"
           "  --settings PATH    settings file path handed to the plug-in\n"
           "                     (default: hostsim.ini next to hostsim.exe)\n"
           "  --timeout S        fail when the run has not ended after S seconds (default 120)\n"
           "\n"
           "play ends with: summary blocks=B bytes=Y opens=O closes=C rate=R channels=N\n"
           "                length_ms=L last_position_ms=P decode_ms=D first_block_ms=F\n"
           "                decode_cpu_ms=U\n"
           "  D: the plug-in's time from the first block to CloseOutput, less the host's own\n"
           "  time inside its callbacks (-1 when no block was written or no output closed)\n"
           "  F: from the host's Play (or PlayFrom) to the first WriteOutput (-1: no block)\n"
           "  U: the process's CPU time over D's span, the host's callbacks included\n"
           "fileinfo: opens the file information dialog with ExtendedInfo on a host window,\n"
           "  performs the options below in order through window messages, and prints every\n"
           "  control as control=ID text=TEXT enabled=0|1 after the opening and each action\n"
           "  (TEXT in UTF-8), and a picture control's bitmap as control_image=ID width=W\n"
           "  height=H.\n"
           "  Needs a display (run under xvfb-run -a).\n"
           "  --set FIELD=TEXT   set the text of artist, title, album, albumartist, track,\n"
           "                     genre (the combo box's text), comment or year; TEXT is\n"
           "                     UTF-8, \\uXXXX and \\UXXXXXXXX spell any character\n"
           "  --genre NAME       select the first genre starting with NAME (CB_SELECTSTRING)\n"
           "  --press BUTTON     save, wipe or close: the button is focused and given a Space\n"
           "                     key-down and key-up through the host's message loop\n"
           "  --screenshot PATH  after the actions, a PNG of the whole display (X's import)\n"
           "\n"
           "configure: calls Configure with SETTINGS as the settings file (default: hostsim.ini\n"
           "  next to hostsim.exe), prints the page set (page_count, pageP_wordW, pageP_caption),\n"
           "  then sends the page callback events 258 (none), 259 (page shown) and 260 (release)\n"
           "  with a page-message function that prints each call as send=N page= message=\n"
           "  param1= param2= returned= (0x1011C is answered with 77), and page_set_freed=0|1.\n"
           "\n"
           "cycles: N times load the DLL, Query, Initialise, play FILE for its first blocks when\n"
           "  given (Play, Stop after block 3 or at its end), Stop, Shutdown and FreeLibrary;\n"
           "  then: summary cycles=N failed=F tls_slots=+T handles=+H committed_kb=+K\n"
           "  T, H, K: what the process holds more at the end than after the first cycle (its\n"
           "  thread-local storage slots, open handles, committed private memory in KB)\n"
           "\n"
           "exit status: 0 the run went as requested, 1 a failure or a violation=... line,\n"
           "             2 a bad command line\n";
}
