// The hostsim commands. Each returns the process exit status.
#pragma once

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
