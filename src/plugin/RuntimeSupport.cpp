// The few pieces of the C++ runtime the plug-in's code needs, written here so that the DLL links
// neither the compiler's exception runtime nor its POSIX thread library.
//
// Hosts load every plug-in of their folder to list them, and some unload and reload them on
// every refresh, so a load must leave nothing behind. The statically linked runtimes do not
// manage that: the thread library allocates a thread-local storage slot the first time a guarded
// static is initialised and never frees it (the process has 1088 of them), and the exception
// runtime allocates its emergency pool (about 70 KB) when the DLL loads and never frees it. The
// plug-in needs neither: it throws no exceptions (in the Windows build the core and the plug-in
// are compiled with -fno-exceptions), and it has no guarded statics (its tables are built when
// the DLL loads: tests/dll/guarded-statics.sh), so what remains of the runtime is allocation,
// defined below. scripts/check-dll.sh verifies that nothing of either runtime made it into the
// DLL.
#include <malloc.h>

#include <cstdlib>
#include <new>

#include "plugin/PluginMemory.h"

// ---- allocation ------------------------------------------------------------------------------
//
// The plug-in allocates with the nothrow forms and checks for null. The throwing forms cannot
// throw without the exception runtime: an allocation that fails there ends the process, as an
// uncaught std::bad_alloc would, so none of the plug-in's code may use them. Every block goes
// through plugin_memory, which may refuse it.

namespace {

void* Allocate(std::size_t size) {
    if (!plugin_memory::Grant()) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    plugin_memory::Taken(block);
    return block;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    if (!plugin_memory::Grant()) return nullptr;
    void* block = _aligned_malloc(size == 0 ? 1 : size, static_cast<std::size_t>(alignment));
    plugin_memory::Taken(block);
    return block;
}

void Free(void* block) {
    plugin_memory::Given(block);
    std::free(block);
}

void FreeAligned(void* block) {
    plugin_memory::Given(block);
    _aligned_free(block);
}

void* OrAbort(void* block) {
    if (block == nullptr) std::abort();
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return OrAbort(Allocate(size)); }
void* operator new[](std::size_t size) { return OrAbort(Allocate(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return OrAbort(AllocateAligned(size, alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return OrAbort(AllocateAligned(size, alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}

void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete(void* block, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    FreeAligned(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    FreeAligned(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    FreeAligned(block);
}
