// What a process holds at one moment: its threads, open handles, heap, committed private memory
// and thread-local storage slots. A host that loads, plays and unloads a plug-in again and again
// compares these before and after to see what the plug-in left behind.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

struct ProcessUsage {
    int threads = 0;
    DWORD handles = 0;
    size_t heapBytes = 0;     // busy blocks of every heap of the process
    size_t privateBytes = 0;  // committed private pages
    uint32_t tlsSlotsInUse = 0;
};

ProcessUsage MeasureProcess();

// The thread-local storage slots in use: the system's slot count less the slots TlsAlloc can
// still give (each taken, then given back).
uint32_t CountTlsSlotsInUse();

// The process's open handles from the system's handle list.
DWORD CountHandles();
