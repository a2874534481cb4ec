/*
 * Measures what the current process holds at one moment. Threads come from a toolhelp snapshot,
 * and handles from the system-wide handle list filtered to this process. Heap bytes are the busy
 * blocks of each heap walked under its lock. Private bytes are the committed private regions found
 * by walking the address space, and TLS slots are counted by taking every free slot and giving it
 * back. MeasureProcess runs these one after another into a single ProcessUsage; while
 * CountTlsSlotsInUse holds every free slot, a TlsAlloc on another thread finds none.
 */
#include "ProcessUsage.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// TLS_MINIMUM_AVAILABLE (64) slots in the thread's own block and 1024 in its expansion block.
constexpr uint32_t kTlsSlots = 64 + 1024;

}  // namespace

uint32_t CountTlsSlotsInUse() {
    std::vector<DWORD> taken;
    taken.reserve(kTlsSlots);
    // Takes slots until TlsAlloc reports none left, so the count taken is exactly the number that
    // were free.
    for (DWORD slot = TlsAlloc(); slot != TLS_OUT_OF_INDEXES; slot = TlsAlloc()) {
        taken.push_back(slot);
    }
    for (DWORD slot : taken) {
        TlsFree(slot);
    }
    // The min keeps the subtraction from wrapping should more slots be free than kTlsSlots. For
    // example, 1000 slots taken gives 1088 - 1000 = 88 in use.
    return kTlsSlots - std::min<uint32_t>(kTlsSlots, uint32_t(taken.size()));
}

// (GetProcessHandleCount answers 0 under wine, and so does the private usage of
// GetProcessMemoryInfo: both are counted from the system's own lists instead.)
DWORD CountHandles() {
    struct HandleEntry {  // SYSTEM_HANDLE_ENTRY
        ULONG process;
        BYTE type;
        BYTE flags;
        USHORT handle;
        void* object;
        ACCESS_MASK access;
    };
    using Query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    // Resolved at run time from ntdll; when it is not found, no query is made and the count is 0.
    const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr LONG kLengthMismatch = LONG(0xC0000004);
    std::vector<uint8_t> buffer(1 << 16);
    LONG status = kLengthMismatch;
    // Starts at 64 KiB and, on a length mismatch, grows to the larger of the size asked for and
    // double the current size (64 KiB with 200000 needed becomes 200000 bytes). The loop gives up
    // once the buffer reaches 64 MiB, leaving the mismatch status, which returns 0.
    while (query != nullptr && status == kLengthMismatch && buffer.size() < (64u << 20)) {
        ULONG needed = 0;
        status = query(kSystemHandleInformation, buffer.data(), ULONG(buffer.size()), &needed);
        if (status == kLengthMismatch) buffer.resize(std::max<size_t>(needed, 2 * buffer.size()));
    }
    if (query == nullptr || status != 0) return 0;
    ULONG count = 0;
    std::memcpy(&count, buffer.data(), sizeof count);
    // The entries follow the count at their own alignment: 4 bytes in on 32-bit Windows, 8 on
    // 64-bit.
    struct HandleList {
        ULONG count;
        HandleEntry first;
    };
    const auto* entries =
        reinterpret_cast<const HandleEntry*>(buffer.data() + offsetof(HandleList, first));
    DWORD mine = 0;
    // The list holds every process's handles, so only entries whose owner id is this process are
    // counted.
    for (ULONG i = 0; i < count; ++i)
        if (entries[i].process == GetCurrentProcessId()) ++mine;
    return mine;
}

ProcessUsage MeasureProcess() {
    ProcessUsage usage;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry = {};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more;
             more = Thread32Next(snapshot, &entry))
            if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++usage.threads;
        CloseHandle(snapshot);
    }
    usage.handles = CountHandles();
    HANDLE heaps[64];
    // GetProcessHeaps returns the total heap count, which can exceed the 64 handles it filled, so
    // at most 64 heaps are walked.
    const DWORD heapCount = std::min<DWORD>(GetProcessHeaps(64, heaps), 64);
    for (DWORD i = 0; i < heapCount; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry = {};
        // A zeroed entry starts the walk at the heap's first block; each call moves on until
        // HeapWalk fails at the end.
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) usage.heapBytes += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    MEMORY_BASIC_INFORMATION region = {};
    // Walks region after region from address 0 until VirtualQuery answers 0 past the last address
    // it can describe.
    for (uintptr_t at = 0;
         VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) != 0;) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            usage.privateBytes += region.RegionSize;
        const uintptr_t next = uintptr_t(region.BaseAddress) + region.RegionSize;
        // Stops if the next base wraps around the top of the address space instead of looping
        // forever.
        if (next <= at) break;
        at = next;
    }
    usage.tlsSlotsInUse = CountTlsSlotsInUse();
    return usage;
}
