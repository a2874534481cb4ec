// The hostsim commands. Each returns the process exit status.
#pragma once

#include <string>

#include "CommandLine.h"

enum ExitStatus : int {
    kExitOk = 0,
    kExitFailure = 1,  // the plug-in failed to load, broke a contract, or the run went wrong
    kExitUsage = 2,
};

// Prints the descriptor Query returns, one key=value per line.
int RunQuery(const Invocation& invocation);

// Prints every name in the DLL's export directory and names the required ones missing.
int RunExports(const Invocation& invocation);

// Plays one file through the plug-in as a host does and records every callback.
int RunPlay(const Invocation& invocation);

// Opens the file information dialog on a host window and drives it (FileInfoRun.cpp).
int RunFileInfo(const Invocation& invocation);

// Asks the plug-in for its settings pages, shows and releases them with a recording page-message
// function, and checks each step (ConfigureRun.cpp).
int RunConfigure(const Invocation& invocation);

// Loads, initialises, plays (when given a file), shuts down and unloads the DLL N times and prints
// what the process holds more afterwards.
int RunCycles(const Invocation& invocation);

class PluginLibrary;
// Loads the DLL and resolves its five exports, reporting on stderr what went wrong.
bool LoadPlugin(const std::string& path, PluginLibrary& library);
