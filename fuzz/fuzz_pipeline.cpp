// The whole portable pipeline over fuzzer bytes: the in-memory host, the cached reader, and the
// decode session (VBR header, frame walk, every layer's decoder with the concealment of damage
// on, as playback runs them, the timeline's cuts, seeking).
//
// Input: four control bytes, then the file.
//   byte 0: bits 0-1 the code path (0 plain, 1 sse2, 2 or 3 avx2), bit 2 a second seek, bit 3
//           a host that cannot seek (a stream), bit 4 the file repeated to 40000 bytes or more
//           (reads across the reader's window, seeks far from the start)
//   byte 1: the number of frames decoded before the seek (0 to 63)
//   bytes 2-3: the seek target, in units of 4 ms (big-endian)
// A fast path's run is repeated on the plain path and the two must agree on every result and
// every sample: the paths are one decoder, byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "MemorySource.h"
#include "session/DecodeSession.h"
#include "input/CachedReader.h"
#include "platform/CodePath.h"

namespace {

constexpr size_t kControlBytes = 4;
// Enough frames to carry the Layer III reservoir across many frames and to change layers
// mid-stream, few enough to keep a run short.
constexpr uint32_t kFrameLimit = 96;
// DecodeFrame's buffer: 65536 bytes, allocated exactly so that an overrun shows.
constexpr size_t kPcmSamples = 32768;
// Longer than the reader's window and its search budget, which short inputs never leave.
constexpr size_t kRepeatedSize = 40000;

struct Control {
    CodePath path;
    bool secondSeek;
    bool unseekable;
    uint32_t framesBeforeSeek;
    int32_t seekMs;
};

// What a run produced, in order: every result, every sample, every figure.
struct Trace {
    std::vector<int64_t> events;
    std::vector<int16_t> pcm;

    void Figure(double value) {
        int64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        events.push_back(bits);
    }
};

void DecodeOne(DecodeSession& session, int16_t* pcm, Trace* trace) {
    DecodeSession::Block played;
    const int32_t n = session.Decode(pcm, &played);
    trace->events.push_back(n);
    if (n > 0 && size_t(n) > kPcmSamples) std::abort();
    if (played.samples > 0) {
        // The part played lies inside what the decoder wrote.
        if (played.data < pcm || played.data + played.samples > pcm + n) std::abort();
        trace->events.push_back(played.positionMs);
        trace->pcm.insert(trace->pcm.end(), played.data, played.data + played.samples);
    }
}

void SeekAndDecode(DecodeSession& session, int32_t ms, uint32_t* frames, int16_t* pcm,
                   Trace* trace) {
    trace->Figure(session.Seek(ms));
    trace->events.push_back(session.LengthMs());
    for (; *frames < kFrameLimit && session.NextFrame(); ++*frames) DecodeOne(session, pcm, trace);
}

Trace Run(const Control& control, const uint8_t* file, size_t size) {
    UseCodePath(control.path);
    Trace trace;
    MemorySource host(std::vector<uint8_t>(file, file + size));
    host.seekable = !control.unseekable;
    auto reader = std::make_unique<CachedReader>(&host);
    DecodeSession session(reader.get());
    std::unique_ptr<int16_t[]> pcm(new int16_t[kPcmSamples]);

    if (!session.Open()) return trace;
    FrameParser& parser = session.Parser();
    trace.events.push_back(session.LengthMs());
    trace.events.push_back(parser.AverageBitrate());

    uint32_t frames = 0;
    // The first frame is current after Open.
    bool more = true;
    for (; more && frames < control.framesBeforeSeek && frames < kFrameLimit; ++frames) {
        DecodeOne(session, pcm.get(), &trace);
        more = session.NextFrame();
    }
    trace.events.push_back(session.LengthMs());
    trace.Figure(parser.PositionMs());

    SeekAndDecode(session, control.seekMs, &frames, pcm.get(), &trace);
    if (control.secondSeek) {
        // Back near the start: the reservoir and the synthesis state must be forgotten.
        frames = kFrameLimit / 2;
        SeekAndDecode(session, control.seekMs / 3, &frames, pcm.get(), &trace);
    }
    trace.events.push_back(parser.AverageBitrate());
    trace.events.push_back(int32_t(session.ConcealedFrames()));
    return trace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kControlBytes) return 0;
    Control control;
    const uint32_t pathBits = data[0] & 3;
    control.path = pathBits == 0 ? CodePath::Plain : pathBits == 1 ? CodePath::Sse2 : CodePath::Avx2;
    control.secondSeek = (data[0] & 4) != 0;
    control.unseekable = (data[0] & 8) != 0;
    control.framesBeforeSeek = data[1] & 63;
    control.seekMs = int32_t((uint32_t(data[2]) << 8 | data[3]) * 4);
    std::vector<uint8_t> bytes(data + kControlBytes, data + size);
    if ((data[0] & 16) != 0 && !bytes.empty()) {
        const std::vector<uint8_t> once(bytes);
        while (bytes.size() < kRepeatedSize) bytes.insert(bytes.end(), once.begin(), once.end());
    }
    const uint8_t* file = bytes.data();
    const size_t fileSize = bytes.size();

    const Trace chosen = Run(control, file, fileSize);
    if (UseCodePath(control.path) != CodePath::Plain) {
        Control plain = control;
        plain.path = CodePath::Plain;
        const Trace reference = Run(plain, file, fileSize);
        if (chosen.events != reference.events || chosen.pcm != reference.pcm) std::abort();
    }
    return 0;
}
