/*
 * Runs hostsim.exe from the test program's folder with its standard output and error sent into one
 * pipe, and keeps what it printed in a ProgramRun. The ProgramRun methods then look things up in
 * that text: whole lines, numeric key=value fields, and the status control's text after a dialog
 * action.
 */
#include "HostsimRunner.h"

#include <regex>
#include <sstream>

#include "TestHost.h"

bool ProgramRun::Has(const std::string& line) const {
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l == line) return true;
    }
    return false;
}

// The key must start the output or follow whitespace, so "opens" does not match inside "reopens".
// Only the first match counts.
long long ProgramRun::Value(const std::string& key) const {
    std::smatch match;
    if (std::regex_search(out, match, std::regex("(^|\\s)" + key + "=([-+]?[0-9]+)")))
        return std::stoll(match[2]);
    return -1;
}

// Takes the first status line printed after the action. If no " enabled=" follows it, the rest of
// the output is returned.
std::string ProgramRun::StatusAfter(const std::string& action) const {
    const size_t at = out.find("action=" + action);
    if (at == std::string::npos) return "(no action " + action + ")";
    const std::string key = "control=1011 text=";
    const size_t line = out.find(key, at);
    if (line == std::string::npos) return "(no status)";
    const size_t end = out.find(" enabled=", line);
    return out.substr(line + key.size(), end - line - key.size());
}

std::string BinFolder() {
    const std::string dll = PluginPath();
    // "C:\bin\sonivane.dll" gives "C:\bin\". With no backslash, npos + 1 wraps to 0 and the result
    // is empty.
    return dll.substr(0, dll.find_last_of('\\') + 1);
}

std::string SourcePath(const std::string& relative) {
    // The Unix source directory is reached through wine's Z: drive, so slashes become backslashes.
    std::string path = std::string("Z:") + SONIVANE_SOURCE_DIR + "/" + relative;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

ProgramRun RunHostsim(const std::string& arguments, DWORD limitMs) {
    ProgramRun run;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
    // Only the write end goes to the child. If the child inherited the read end, it would hold a
    // copy of it.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string command = "\"" + BinFolder() + "hostsim.exe\" " + arguments;
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process)) {
        // Our copy of the write end is closed once the child has its own.
        CloseHandle(writeEnd);
        // Read until hostsim has ended, not until the pipe closes: a process wine starts for
        // the first window of a session (its desktop) may keep hostsim's output handle open.
        bool ended = false;
        for (DWORD waited = 0; waited < limitMs; waited += 50) {
            ended = WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0;
            DWORD available = 0;
            char buffer[4096];
            // Reads only what the peek reports, so ReadFile never blocks while the process is
            // still running.
            while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) &&
                   available > 0) {
                DWORD got = 0;
                if (!ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
                run.out.append(buffer, got);
            }
            if (ended) break;
        }
        // Exit code 99 marks a forced end. If CreatePipe fails, exitCode keeps 0xFFFFFFFF.
        if (!ended) TerminateProcess(process.hProcess, 99);
        GetExitCodeProcess(process.hProcess, &run.exitCode);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    } else {
        CloseHandle(writeEnd);
    }
    CloseHandle(readEnd);
    return run;
}
