#include "CountingAllocator.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// glibc's own entry points stay reachable under these names, so the C allocator can be counted
// too. (The Windows build links the C runtime statically and counts operator new only; so does
// the AddressSanitizer build, whose run-time library must own malloc from before main.)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
}
#define SV_COUNTS_MALLOC 1
#endif

namespace {

bool armed = false;
uint64_t failAt = 0;
bool failOnward = false;
heap::Tally tally;
std::atomic<int64_t> live{0};

// The blocks behind operator new, taken past the counting malloc: operator new is counted once.
void* RawAllocate(std::size_t size) {
#ifdef SV_COUNTS_MALLOC
    return __libc_malloc(size);
#else
    return std::malloc(size);
#endif
}

// One operator new call: null when the watch makes it fail or the heap is out.
void* Take(std::size_t size, bool throwing) {
    if (armed) {
        ++tally.news;
        if (throwing) ++tally.throwingNews;
        if (failAt != 0 && (tally.news == failAt || (failOnward && tally.news > failAt))) {
            ++tally.failed;
            if (throwing) ++tally.throwingFailed;
            return nullptr;
        }
    }
    void* p = RawAllocate(size != 0 ? size : 1);
    if (p != nullptr) ++live;
    return p;
}

void Give(void* p) {
    if (p == nullptr) return;
    --live;
    std::free(p);
}

void* OrThrow(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// Over-aligned types: the block is kept just before the aligned address.
void* TakeAligned(std::size_t size, std::align_val_t align, bool throwing) {
    const std::size_t alignment = std::max(std::size_t(align), sizeof(void*));
    void* block = Take(size + alignment + sizeof(void*), throwing);
    if (block == nullptr) return nullptr;
    const std::uintptr_t first = std::uintptr_t(block) + sizeof(void*);
    void* p = reinterpret_cast<void*>((first + alignment - 1) / alignment * alignment);
    static_cast<void**>(p)[-1] = block;
    return p;
}

void GiveAligned(void* p) {
    if (p != nullptr) Give(static_cast<void**>(p)[-1]);
}

}  // namespace

namespace heap {

#ifdef SV_COUNTS_MALLOC
const bool kCountsMalloc = true;
#else
const bool kCountsMalloc = false;
#endif

int64_t LiveBlocks() { return live.load(); }

Watch::Watch(uint64_t failAtCall, bool onward) {
    tally = Tally();
    failAt = failAtCall;
    failOnward = onward;
    armed = true;
}

Watch::~Watch() { Stop(); }

void Watch::Stop() {
    armed = false;
    failAt = 0;
}

const Tally& Watch::Seen() const { return tally; }

}  // namespace heap

// The whole set is replaced, nothrow and aligned forms too (the library's own nothrow forms call
// the throwing ones, and a sanitizer's run-time library replaces them all), so that every block
// meets its own delete.
void* operator new(std::size_t size) { return OrThrow(Take(size, true)); }
void* operator new[](std::size_t size) { return OrThrow(Take(size, true)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Take(size, false); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Take(size, false);
}
void* operator new(std::size_t size, std::align_val_t align) {
    return OrThrow(TakeAligned(size, align, true));
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return OrThrow(TakeAligned(size, align, true));
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return TakeAligned(size, align, false);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return TakeAligned(size, align, false);
}
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, std::size_t) noexcept { Give(p); }
void operator delete[](void* p, std::size_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete(void* p, std::align_val_t) noexcept { GiveAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { GiveAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { GiveAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { GiveAligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    GiveAligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    GiveAligned(p);
}

#ifdef SV_COUNTS_MALLOC
extern "C" {
void* malloc(std::size_t size) {
    if (armed) ++tally.mallocs;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    if (armed) ++tally.mallocs;
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    if (armed) ++tally.mallocs;
    return __libc_realloc(p, size);
}
}
#endif
