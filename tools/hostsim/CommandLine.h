// The hostsim command line: a command (query, exports, play, fileinfo) and its options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Command { Help, Query, Exports, Play, FileInfo, Configure, Cycles };

// --seek MS@N: after block N the host's main thread calls PlayFrom(MS).
struct SeekRequest {
    int32_t ms;
    uint32_t afterBlock;
};

// --stall KIND:N: the N-th call of that callback never returns by itself.
enum class StallPoint { None, Read, Seek, Write };

struct PlayOptions {
    std::string file;
    std::string outPath;       // raw PCM, empty: none
    std::string wavPath;       // WAV, empty: none
    std::string settingsPath;  // empty: hostsim.ini next to the executable
    bool startFrom = false;
    int32_t fromMs = 0;
    std::vector<SeekRequest> seeks;
    uint32_t stopAfter = 0;    // block number; 0: play to the end
    uint32_t refuseWrite = 0;  // block number answered with 0; 0: none
    uint32_t refuseOpen = 0;   // OpenOutput call answered with 0; 0: none
    uint32_t writeDelayMs = 0;  // every WriteOutput sleeps this long after taking its block
    StallPoint stallAt = StallPoint::None;
    uint32_t stallCall = 0;
    bool info = false;
    bool trace = false;
    bool progress = false;
    bool quiet = false;         // no summary line (each cycle of the cycles command)
    bool stopMayEndEarly = false;  // a run that ends before stopAfter is not a failure
    uint32_t timeoutSeconds = 120;
};

// One step of fileinfo, performed on the open dialog in command-line order.
struct FileInfoAction {
    enum class Kind { Set, Genre, Press };
    Kind kind = Kind::Set;
    std::string target;  // Set: artist, title, album, comment or year; Press: save, wipe, close
    std::string text;    // Set: the new text; Genre: the genre name
};

struct FileInfoOptions {
    std::string file;
    std::vector<FileInfoAction> actions;
    std::string screenshotPath;  // empty: none
};

struct Invocation {
    Command command = Command::Help;
    std::string pluginPath;  // empty: sonivane.dll next to the executable
    PlayOptions play;
    FileInfoOptions fileInfo;
    std::string configureSettings;  // configure SETTINGS; empty: hostsim.ini next to the executable
    uint32_t cycles = 0;            // cycles N
    std::string cyclesFile;         // cycles N FILE; empty: no playback in a cycle
};

// Fills `invocation` from the arguments; false with a message in `error` for a bad command line.
bool ParseCommandLine(int argc, char** argv, Invocation& invocation, std::string& error);

const char* UsageText();
