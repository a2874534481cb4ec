// The few pieces of the C++ runtime the plug-in's code needs, written here so that the DLL links
// neither the compiler's exception runtime nor its POSIX thread library.
//
// Hosts load every plug-in of their folder to list them, and some unload and reload them on
// every refresh, so a load must leave nothing behind. The statically linked runtimes do not
// manage that: the thread library allocates a thread-local storage slot the first time a guarded
// static is initialised and never frees it (the process has 1088 of them), and the exception
// runtime allocates its emergency pool (about 70 KB) when the DLL loads and never frees it. The
// plug-in needs neither: it throws no exceptions (in the Windows build the core and the plug-in
// are compiled with -fno-exceptions), so what remains of the runtime is allocation and the
// guards of function-local statics, defined below with plain Win32 calls. scripts/check-dll.sh
// verifies that nothing of either runtime made it into the DLL.
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/Win32Api.h"

// ---- allocation ------------------------------------------------------------------------------
//
// The plug-in allocates with the nothrow forms and checks for null. The throwing forms cannot
// throw without the exception runtime: an allocation that fails there ends the process, as an
// uncaught std::bad_alloc would.

namespace {

void* Allocate(std::size_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    return _aligned_malloc(size == 0 ? 1 : size, static_cast<std::size_t>(alignment));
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

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { _aligned_free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { _aligned_free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { _aligned_free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    _aligned_free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    _aligned_free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    _aligned_free(block);
}

// ---- guards of function-local statics --------------------------------------------------------
//
// The guard object is the Itanium C++ ABI's 64-bit word: its first byte becomes nonzero once the
// static is initialised (the compiler's inline fast path reads only that byte). The second byte
// here marks an initialisation in progress; a thread that finds it set yields until the first
// byte is set or the initialiser gives up.

namespace {

// The in-progress byte, as a 32-bit word for the interlocked calls (the guard is 8 bytes and at
// least 4-aligned); only its second byte is used.
volatile LONG* Word(int64_t* guard) { return reinterpret_cast<volatile LONG*>(guard); }

constexpr LONG kInitialised = 0x01;
constexpr LONG kInProgress = 0x100;

}  // namespace

extern "C" int __cxa_guard_acquire(int64_t* guard) {
    for (;;) {
        const LONG seen = InterlockedCompareExchange(Word(guard), kInProgress, 0);
        if (seen == 0) return 1;                 // this thread initialises
        if (seen & kInitialised) return 0;       // done by another thread
        Sleep(0);                                // another thread is initialising
    }
}

extern "C" void __cxa_guard_release(int64_t* guard) {
    InterlockedExchange(Word(guard), kInitialised);
}

extern "C" void __cxa_guard_abort(int64_t* guard) {
    InterlockedExchange(Word(guard), 0);
}
