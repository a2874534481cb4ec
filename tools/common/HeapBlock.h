// Whether a block of memory is still in use on the process heap, where the platform's global
// memory comes from: how a host can see that the plug-in released what it allocated.
#pragma once

#include <windows.h>

inline bool HeapBlockInUse(const void* block) {
    HANDLE heap = GetProcessHeap();
    if (!HeapLock(heap)) return false;
    PROCESS_HEAP_ENTRY entry = {};
    bool inUse = false;
    while (HeapWalk(heap, &entry)) {
        if (entry.lpData == block) {
            inUse = (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0;
            break;
        }
    }
    HeapUnlock(heap);
    return inUse;
}
