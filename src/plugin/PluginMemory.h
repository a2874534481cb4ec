// Every block the plug-in takes comes through here: operator new's (RuntimeSupport.cpp) and the
// GlobalAlloc blocks it shares with the host. Each may be refused, and every caller copes.
//
// The fault-injection build of the DLL (sonivane-faultinject.dll, SONIVANE_FAULT_INJECTION)
// refuses the N-th block, N from the environment, and reports at unload the blocks still held
// (plugin/FaultInjection.cpp), so that tests can refuse each block in turn. In the product the
// hooks below are empty inline functions: it has none of that code.
#pragma once

#include <cstddef>

#include "platform/Win32Api.h"

namespace plugin_memory {

#ifdef SONIVANE_FAULT_INJECTION
// False when this block is to be refused.
bool Grant();
// A block handed out (null: none) and one given back.
void Taken(const void* block);
void Given(const void* block);
// At the DLL's load and unload.
void Attached();
void Detached();
// True when the tag editor's file operation of this kind ("open", "read", "write", "flush",
// "truncate", "create", "replace", "diskfull") is to fail: SONIVANE_FAIL_FILE_OP names the kind,
// and the count of that kind's calls after which it fails ("write:2" fails the second write;
// "write" the first).
bool FileOpFails(const char* kind);
#else
inline bool Grant() { return true; }
inline void Taken(const void*) {}
inline void Given(const void*) {}
inline void Attached() {}
inline void Detached() {}
inline bool FileOpFails(const char*) { return false; }
#endif

// GlobalAlloc(GPTR, size): zero-filled; null when refused.
inline void* GlobalBlock(std::size_t size) {
    if (!Grant()) return nullptr;
    void* block = GlobalAlloc(GPTR, size);
    Taken(block);
    return block;
}

// Frees a GlobalBlock (null: nothing).
inline void FreeGlobalBlock(void* block) {
    if (block == nullptr) return;
    Given(block);
    GlobalFree(block);
}

}  // namespace plugin_memory
