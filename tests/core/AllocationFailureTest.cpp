// Out of memory never ends the program and never changes the sound. Each allocation on the
// paths of opening a file, decoding it and seeking in it is made to fail in turn, alone and
// together with every one after it, as the playback thread meets them: the reader, the ID3v2
// text, the session, its Open, the decoders, the seeks. Every run must refuse (a step reports
// failure) or complete, leave no block behind, never have a throwing operator new refused (in the
// DLL, built without exceptions, that ends the host), and play the PCM of the undisturbed run or,
// when refused, its beginning.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "CountingAllocator.h"
#include "FrameBuilder.h"
#include "MemorySource.h"
#include "StreamDecode.h"
#include "input/CachedReader.h"
#include "session/DecodeSession.h"
#include "tag/Id3v2Reader.h"

namespace {

struct SeekAt {
    uint32_t afterBlock;  // the played blocks before it, counted from the start
    int32_t ms;
};

uint32_t Word(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

std::vector<uint8_t> Demo() {
    return ReadFileBytes(std::filesystem::path(SONIVANE_SOURCE_DIR) / "data" / "demo.mp3");
}

// The demo behind an ID3v2.3 tag unsynchronised as a whole, whose title holds a 0xFF: the text
// reader takes a copy of the tag to resynchronise it, and the frame walk skips the tag.
std::vector<uint8_t> DemoBehindUnsynchronisedTag() {
    const char title[] = "\0Fault \xFF\0 title";  // Latin-1; the 0x00 after 0xFF is inserted
    std::vector<uint8_t> tag = Concat({{'I', 'D', '3', 3, 0, 0x80, 0, 0, 0, 32},
                                       {'T', 'I', 'T', '2', 0, 0, 0, 14, 0, 0},
                                       std::vector<uint8_t>(title, title + sizeof title - 1)});
    tag.resize(10 + 32);  // padding
    return Concat({tag, Demo()});
}

// The demo's audio frames eight times over behind its header frame, whose frame count is made to
// say so: 2465 frames. The room Open makes in the frame index holds 2048 frames, and no walk at
// Open fills it (the count gives the length), so the seek to 60 s grows the index.
std::vector<uint8_t> DemoEightTimes() {
    const std::vector<uint8_t> demo = Demo();
    if (demo.size() < 1024) return {};
    const auto audio = demo.begin() + FrameBytes(Word(demo.data()));
    const auto audioEnd = demo.end() - 128;  // before the ID3v1 tag
    std::vector<uint8_t> file(demo.begin(), audio);
    for (int copy = 0; copy < 8; ++copy) file.insert(file.end(), audio, audioEnd);
    // The count after the magic and the flags word (the frames flag is set in the demo's).
    const size_t magic = 36;
    if (std::memcmp(&file[magic], "Xing", 4) != 0) return {};
    Put(file, magic + 8, BigEndian(8 * Word(&file[magic + 8])));
    return file;
}

struct FileCase {
    const char* what;
    std::vector<uint8_t> (*bytes)();
    const char* title;  // the ID3v2 title, UTF-8; null: the file has no ID3v2 tag
    std::vector<SeekAt> seeks;
};

const FileCase kCases[] = {
    {"demo.mp3: VBR header with encoder delay and padding, ID3v1 tag", Demo, nullptr,
     {{3, 7000}, {12, 1500}}},
    {"demo.mp3 behind an unsynchronised ID3v2.3 tag", DemoBehindUnsynchronisedTag,
     "Fault \xC3\xBF title", {{5, 6500}}},
    {"the demo's audio eight times over", DemoEightTimes, nullptr, {{3, 60000}, {10, 30000}}},
};

constexpr size_t kFrameSamples = 32768;

// What one run played. Its buffers are made before the heap is watched, so that every
// allocation counted is the code's under test.
struct Outcome {
    const char* refusedBy = nullptr;  // the step that refused; null: the run completed
    bool textRead = false;
    Id3v2Text text;
    std::vector<int16_t> pcm;
    size_t samples = 0;
    bool overflowed = false;  // more PCM than the buffer, which the undisturbed run filled

    explicit Outcome(size_t capacity) : pcm(capacity) {}
    void Append(const int16_t* data, int32_t count) {
        if (samples + size_t(count) > pcm.size()) {
            overflowed = true;
            return;
        }
        std::memcpy(pcm.data() + samples, data, sizeof(int16_t) * size_t(count));
        samples += size_t(count);
    }
};

// The playback thread's steps over an in-memory file: the reader and the session made with the
// nothrow new, the ID3v2 text, Open, then every frame decoded and played, with the case's seeks.
void Play(MemorySource& host, const FileCase& c, int16_t* frame, Outcome* out) {
    std::unique_ptr<CachedReader> reader(new (std::nothrow) CachedReader(&host));
    if (reader == nullptr) {
        out->refusedBy = "making the reader";
        return;
    }
    out->textRead = ReadId3v2Text(ReadStreamAt, reader.get(), 0, &out->text);
    std::unique_ptr<DecodeSession> session(new (std::nothrow) DecodeSession(reader.get()));
    if (session == nullptr) {
        out->refusedBy = "making the session";
        return;
    }
    if (!session->Open()) {
        out->refusedBy = "Open";
        return;
    }
    uint32_t blocks = 0;
    size_t seek = 0;
    for (bool more = true; more; more = session->NextFrame()) {
        DecodeSession::Block played;
        if (session->Decode(frame, &played) == DecodeSession::kNoDecoder) {
            out->refusedBy = "Decode";
            return;
        }
        if (played.samples == 0) continue;
        out->Append(played.data, played.samples);
        if (seek < c.seeks.size() && ++blocks == c.seeks[seek].afterBlock)
            session->Seek(c.seeks[seek++].ms);
    }
}

struct WatchedRun {
    explicit WatchedRun(size_t capacity) : outcome(capacity) {}
    Outcome outcome;
    heap::Tally seen;
    int64_t blocksLeft = 0;    // live blocks after everything was destroyed, less those before
    bool threw = false;        // a refused throwing operator new threw out of the code
    size_t hostCalls = 0;
    size_t hostCallRoom = 0;
};

WatchedRun PlayWatched(const std::vector<uint8_t>& bytes, const FileCase& c, size_t capacity,
                uint64_t failAt, bool onward) {
    WatchedRun run(capacity);
    std::vector<int16_t> frame(kFrameSamples);
    MemorySource host(bytes);
    // The host records every call: room for them all, so that it allocates nothing meanwhile.
    host.Calls().reserve(1 << 16);
    const int64_t before = heap::LiveBlocks();
    {
        heap::Watch watch(failAt, onward);
        try {
            Play(host, c, frame.data(), &run.outcome);
        } catch (const std::bad_alloc&) {
            run.threw = true;
        }
        watch.Stop();
        run.seen = watch.Seen();
    }
    run.blocksLeft = heap::LiveBlocks() - before;
    run.hostCalls = host.Calls().size();
    run.hostCallRoom = host.Calls().capacity();
    return run;
}

bool SameText(const Id3v2Text& a, const Id3v2Text& b) {
    return std::strcmp(a.title, b.title) == 0 && std::strcmp(a.artist, b.artist) == 0 &&
           std::strcmp(a.album, b.album) == 0 && std::strcmp(a.year, b.year) == 0 &&
           std::strcmp(a.comment, b.comment) == 0 && std::strcmp(a.genre, b.genre) == 0 &&
           a.genreIndex == b.genreIndex;
}

// The run's verdict against the undisturbed one; empty when it holds.
std::string Fault(const WatchedRun& run, const Outcome& reference) {
    const Outcome& o = run.outcome;
    if (run.threw || run.seen.throwingFailed != 0)
        return "a throwing operator new was refused: in the DLL that ends the host";
    if (heap::kCountsMalloc && run.seen.mallocs != 0)
        return std::to_string(run.seen.mallocs) + " C allocator calls, past operator new";
    if (run.blocksLeft != 0) return std::to_string(run.blocksLeft) + " blocks left behind";
    if (run.hostCalls > run.hostCallRoom) return "the host's call record grew";
    if (run.seen.failed == 0 && o.refusedBy != nullptr)
        return std::string("refused by ") + o.refusedBy + " with nothing refused to it";
    if (o.textRead && !SameText(o.text, reference.text))
        return "the ID3v2 text differs from the undisturbed run's";
    if (o.overflowed) return "more PCM than the undisturbed run";
    const bool prefix = o.samples <= reference.samples &&
                        std::memcmp(o.pcm.data(), reference.pcm.data(),
                                    sizeof(int16_t) * o.samples) == 0;
    if (!prefix) return "PCM that the undisturbed run did not play";
    if (o.refusedBy == nullptr && o.samples != reference.samples)
        return "completed with " + std::to_string(o.samples) + " samples, not " +
               std::to_string(reference.samples);
    return {};
}

TEST(AllocationFailure, EachAllocationRefusedInTurnRefusesOrCompletes) {
    for (const FileCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = c.bytes();
        ASSERT_GT(bytes.size(), 40000u) << "the case's file could not be made from the demo";
        // The undisturbed run: its PCM sizes every later run's buffer.
        const WatchedRun undisturbed = PlayWatched(bytes, c, 1 << 22, 0, false);
        const Outcome& reference = undisturbed.outcome;
        ASSERT_EQ(reference.refusedBy, nullptr);
        ASSERT_GT(reference.samples, 0u);
        ASSERT_FALSE(reference.overflowed);
        ASSERT_EQ(reference.textRead, c.title != nullptr);
        if (c.title != nullptr) {
            EXPECT_STREQ(reference.text.title, c.title);
        }
        EXPECT_EQ(undisturbed.seen.throwingNews, 0u)
            << "throwing operator new calls: in the DLL each one that fails ends the host";
        const uint64_t points = undisturbed.seen.news;

        // The undisturbed run's allocations come in the same order in every run up to the
        // refused one: refusing each of them in turn reaches every allocation point, and the
        // run after the last has nothing refused.
        for (const bool onward : {false, true}) {
            const char* mode = onward ? "with every one after it" : "alone";
            for (uint64_t n = 1; n <= points + 1; ++n) {
                const WatchedRun run = PlayWatched(bytes, c, reference.samples, n, onward);
                const std::string fault = Fault(run, reference);
                EXPECT_TRUE(fault.empty()) << "allocation " << n << " refused " << mode << ": "
                                           << fault;
                EXPECT_EQ(run.seen.failed > 0, n <= points) << "allocation " << n;
            }
            std::printf("%s: %llu allocations refused in turn, %s\n", c.what,
                        static_cast<unsigned long long>(points), mode);
        }
    }
}

}  // namespace
