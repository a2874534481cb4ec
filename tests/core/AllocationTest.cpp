// Steady-state decoding allocates nothing: once a layer's decoder exists, every further frame of
// a real stream, and a seek, is decoded without a call to the heap. This program replaces the
// global operator new (and, on glibc, malloc, calloc and realloc) with counting versions; the
// counters run only while a test has armed them, and the first test checks that they see an
// allocation made on purpose, so that a replacement that was not linked in cannot pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "MemorySource.h"
#include "TestData.h"
#include "session/DecodeSession.h"
#include "input/CachedReader.h"

namespace {

bool armed = false;
uint64_t newCalls = 0;
uint64_t mallocCalls = 0;

void* CountedNew(std::size_t size) {
    if (armed) ++newCalls;
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}

// Over-aligned types: the block from malloc is kept just before the aligned address.
void* CountedAlignedNew(std::size_t size, std::align_val_t align) {
    const std::size_t alignment = std::max(std::size_t(align), sizeof(void*));
    void* block = CountedNew(size + alignment + sizeof(void*));
    const std::uintptr_t first = std::uintptr_t(block) + sizeof(void*);
    void* p = reinterpret_cast<void*>((first + alignment - 1) / alignment * alignment);
    static_cast<void**>(p)[-1] = block;
    return p;
}

void AlignedDelete(void* p) {
    if (p != nullptr) std::free(static_cast<void**>(p)[-1]);
}

}  // namespace

void* operator new(std::size_t size) { return CountedNew(size); }
void* operator new[](std::size_t size) { return CountedNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (armed) ++newCalls;
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void* operator new(std::size_t size, std::align_val_t align) {
    return CountedAlignedNew(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return CountedAlignedNew(size, align);
}
// The library's own nothrow forms call the throwing ones, but a sanitizer's run-time library
// replaces them too: the whole set is replaced here, so that every block meets its own delete.
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return CountedAlignedNew(size, align);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
    return operator new(size, align, tag);
}
void operator delete(void* p, std::align_val_t) noexcept { AlignedDelete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    AlignedDelete(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    AlignedDelete(p);
}
void operator delete[](void* p, std::align_val_t) noexcept { AlignedDelete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { AlignedDelete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { AlignedDelete(p); }

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// glibc's own entry points stay reachable under these names, so the C allocator can be counted
// too. (The win32 build links the C runtime statically and counts operator new only; so does the
// AddressSanitizer build, whose run-time library must own malloc from before main.)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* malloc(std::size_t size) {
    if (armed) ++mallocCalls;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    if (armed) ++mallocCalls;
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    if (armed) ++mallocCalls;
    return __libc_realloc(p, size);
}
}
constexpr bool kCountsMalloc = true;
#else
constexpr bool kCountsMalloc = false;
#endif

namespace {

namespace fs = std::filesystem;

// Counts the allocations made between its construction and Stop.
class AllocationCounter {
public:
    AllocationCounter() {
        newCalls = mallocCalls = 0;
        armed = true;
    }
    ~AllocationCounter() { armed = false; }
    void Stop() { armed = false; }
    uint64_t News() const { return newCalls; }
    uint64_t Mallocs() const { return mallocCalls; }
};

// A conformance stream opened through the in-memory host, its first frames decoded so that the
// decoder of its layer exists.
class OpenStream {
public:
    OpenStream(const fs::path& path, int warmUpFrames) {
        std::ifstream in(path, std::ios::binary);
        host_ = std::make_unique<MemorySource>(
            std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
        // The host records every call; room for them all is made now.
        host_->Calls().reserve(1 << 16);
        reader_ = std::make_unique<CachedReader>(host_.get());
        session_ = std::make_unique<DecodeSession>(reader_.get());
        pcm_.resize(32768);
        opened_ = session_->Open();
        for (int i = 0; opened_ && i < warmUpFrames; ++i) {
            session_->DecodeFrame(pcm_.data());
            opened_ = session_->NextFrame();
        }
    }
    bool Opened() const { return opened_; }
    DecodeSession& Session() { return *session_; }

    // Decodes up to `limit` frames from the current one on; returns the samples written.
    uint64_t Decode(uint32_t limit, uint32_t* frames) {
        uint64_t samples = 0;
        *frames = 0;
        bool more = true;
        while (more && *frames < limit) {
            const int32_t n = session_->DecodeFrame(pcm_.data());
            if (n > 0) samples += uint64_t(n);
            ++*frames;
            more = session_->NextFrame();
        }
        return samples;
    }

private:
    std::unique_ptr<MemorySource> host_;
    std::unique_ptr<CachedReader> reader_;
    std::unique_ptr<DecodeSession> session_;
    std::vector<int16_t> pcm_;
    bool opened_ = false;
};

// Where the allocations made on purpose are kept, so that the compiler cannot leave them out.
void* volatile kept[3];

TEST(Allocation, TheCountersSeeAnAllocationMadeOnPurpose) {
    AllocationCounter counter;
    std::unique_ptr<int> made(new int(7));
    kept[0] = made.get();
    kept[1] = std::malloc(64);
    struct alignas(64) Wide {
        float lanes[16];
    };
    std::unique_ptr<Wide> wide(new Wide());
    kept[2] = wide.get();
    counter.Stop();
    std::free(kept[1]);
    EXPECT_EQ(counter.News(), 2u) << "the replacement operator new is not the one in use";
    EXPECT_EQ(std::uintptr_t(kept[2]) % 64, 0u) << "an over-aligned object is misaligned";
    // On glibc operator new itself calls malloc: three calls in all.
    if (kCountsMalloc) {
        EXPECT_EQ(counter.Mallocs(), 3u) << "the counting malloc is not in use";
    }
}

struct StreamCase {
    const char* file;
    const char* what;
    uint32_t minimumFrames;  // the frames decoded after the warm-up, at least
};

const StreamCase kStreams[] = {
    {"iso/l1-fl8.bit", "Layer I stereo 44.1 kHz", 40},
    {"iso/l2-fl16.bit", "Layer II stereo 48 kHz", 55},
    {"iso/l3-sin1k0db.bit", "Layer III joint stereo, reservoir from before the file", 300},
    {"iso/l3-he_mode.bit", "Layer III mono, dual, stereo and joint frames in turn", 120},
    {"lsf/M2L3_noise.bit", "MPEG-2 Layer III joint stereo 22.05 kHz", 370},
};

// The frames before the counting starts: the decoder is made at the first one.
constexpr int kWarmUpFrames = 3;

TEST(Allocation, DecodingFramesAfterTheFirstAllocatesNothing) {
    SV_REQUIRE_TEST_DATA(testdata::ConformanceDir());
    for (const StreamCase& stream : kStreams) {
        SCOPED_TRACE(std::string(stream.file) + ": " + stream.what);
        OpenStream open(testdata::ConformanceDir() / stream.file, kWarmUpFrames);
        ASSERT_TRUE(open.Opened());
        uint32_t frames = 0;
        AllocationCounter counter;
        const uint64_t samples = open.Decode(UINT32_MAX, &frames);
        counter.Stop();
        EXPECT_GE(frames, stream.minimumFrames);
        EXPECT_GT(samples, 0u);
        EXPECT_EQ(counter.News(), 0u) << "operator new calls in " << frames << " frames";
        EXPECT_EQ(counter.Mallocs(), 0u) << "malloc calls in " << frames << " frames";
    }
}

TEST(Allocation, SeekingAndDecodingOnAllocatesNothing) {
    SV_REQUIRE_TEST_DATA(testdata::ConformanceDir());
    // Forward, back, and to the start, each followed by frames: the frame index, the walker
    // and its buffer were made when the stream was opened.
    const int32_t targets[] = {5000, 1200, 0};
    for (const StreamCase& stream : kStreams) {
        SCOPED_TRACE(std::string(stream.file) + ": " + stream.what);
        OpenStream open(testdata::ConformanceDir() / stream.file, kWarmUpFrames);
        ASSERT_TRUE(open.Opened());
        AllocationCounter counter;
        uint64_t samples = 0;
        for (int32_t ms : targets) {
            open.Session().Seek(ms);
            uint32_t frames = 0;
            samples += open.Decode(10, &frames);
        }
        counter.Stop();
        EXPECT_GT(samples, 0u);
        EXPECT_EQ(counter.News(), 0u) << "operator new calls in seeks and the frames after";
        EXPECT_EQ(counter.Mallocs(), 0u) << "malloc calls in seeks and the frames after";
    }
}

}  // namespace
