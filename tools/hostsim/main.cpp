// hostsim: a stand-in host media player. It loads the plug-in DLL the way a host does, drives
// it from the command line and records every callback the plug-in makes.
#include <cstdio>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "Console.h"
#include "platform/Win32Api.h"

int main(int argc, char** argv) {
    // A DLL that fails to load or a crash must report, not open a dialog and wait.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

    Invocation invocation;
    std::string error;
    if (!ParseCommandLine(argc, argv, invocation, error)) {
        console::Err("hostsim: " + error);
        std::fputs(UsageText(), stderr);
        return kExitUsage;
    }
    switch (invocation.command) {
    case Command::Help:
        std::fputs(UsageText(), stdout);
        return kExitOk;
    case Command::Query:
        return RunQuery(invocation);
    case Command::Exports:
        return RunExports(invocation);
    case Command::Play:
        return RunPlay(invocation);
    case Command::FileInfo:
        return RunFileInfo(invocation);
    case Command::Configure:
        return RunConfigure(invocation);
    case Command::Cycles:
        return RunCycles(invocation);
    }
    return kExitUsage;
}
