// Runs hostsim.exe (next to the test program) with the real DLL and collects what it prints.
#pragma once

#include <windows.h>

#include <string>

struct ProgramRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
    // Whether a line of the output is exactly `line`.
    bool Has(const std::string& line) const;
    // The number after key= (a sign allowed) on the first line that holds it; -1 when absent.
    long long Value(const std::string& key) const;
    // `hostsim fileinfo`: the status line's text after an action ("open", "press save"...).
    std::string StatusAfter(const std::string& action) const;
};

// The folder of the test program, where hostsim.exe and sonivane.dll are.
std::string BinFolder();
// A path of the source tree as wine's Windows programs see it.
std::string SourcePath(const std::string& relative);
// A path in double quotes, as one argument of hostsim's command line.
inline std::string Quoted(const std::string& path) { return "\"" + path + "\""; }
// Runs `hostsim.exe ARGUMENTS` until it ends (limitMs at most, then it is ended).
ProgramRun RunHostsim(const std::string& arguments, DWORD limitMs = 120000);
