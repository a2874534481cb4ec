// The global allocation functions of allocation_tests: they count what the code under test asks
// of the heap and can refuse it. A program that links CountingAllocator.cpp has every form of
// operator new and delete replaced (and, on glibc without a sanitizer, malloc, calloc and
// realloc counted); nothing is counted or refused while no Watch is alive.
#pragma once

#include <cstdint>

namespace heap {

struct Tally {
    uint64_t news = 0;            // operator new calls, every form
    uint64_t throwingNews = 0;    // of them, the forms that must throw when they fail
    uint64_t mallocs = 0;         // C allocator calls (only where kCountsMalloc)
    uint64_t failed = 0;          // operator new calls made to fail
    uint64_t throwingFailed = 0;  // of them, throwing forms: each would end the DLL's host
};

// Whether the C allocator's calls are counted (glibc, no sanitizer).
extern const bool kCountsMalloc;

// Blocks operator new has handed out and delete has not taken back, counted or not.
int64_t LiveBlocks();

// Counts the allocations made while it lives; with failAt > 0, the failAt-th counted operator
// new fails (a nothrow form returns null, a throwing form throws std::bad_alloc), and with
// onward every one after it too. One at a time.
class Watch {
public:
    explicit Watch(uint64_t failAt = 0, bool onward = false);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    void Stop();
    const Tally& Seen() const;
};

}  // namespace heap
