// The VBR information header of the first frame (with the encoder's extension), parsed from
// fuzzer bytes through the in-memory host, and every figure derived from it: length, average
// bitrate, the timeline of gapless playback, and seeking by time through the decoding session.
// The first frame is then read so that the figures are also taken with a current header.
//
// Input: two control bytes (a seek target in units of 64 ms, big-endian), then the file. A file
// shorter than the 512 bytes the probe reads is padded with zeros, so that every input reaches
// the parser.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "MemorySource.h"
#include "bitstream/FrameParser.h"
#include "session/DecodeSession.h"
#include "input/CachedReader.h"

namespace {

void Figures(FrameParser& parser) {
    const VbrHeader& vbr = parser.Vbr();
    if (vbr.valid) {
        if (vbr.HasAverage() && vbr.averageBitrate <= 0) std::abort();
    }
    parser.Length();
    parser.AverageBitrate();
    if (std::isnan(parser.MsPerFrame())) std::abort();
}

// Seeking never moves the reader past the end of the file, and the frame walk goes on from
// wherever it lands, at the frame the seek found.
void Seeks(DecodeSession& session, int32_t ms) {
    for (const int32_t target : {ms, 0, 2147483647, ms / 2}) {
        session.Seek(target);
        InputStream* reader = session.Parser().Reader();
        if (reader->Tell() > reader->Size()) std::abort();
        if (session.NextFrame()) Figures(session.Parser());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int32_t ms = int32_t((uint32_t(data[0]) << 8 | data[1]) * 64);
    std::vector<uint8_t> file(data + 2, data + size);
    if (file.size() < FrameParser::kVbrProbeSize) file.resize(FrameParser::kVbrProbeSize, 0);

    MemorySource host(file);
    auto reader = std::make_unique<CachedReader>(&host);
    auto parser = std::make_unique<FrameParser>(reader.get());
    const bool found = parser->ReadVbrHeader();
    if (found != parser->Vbr().valid) std::abort();
    const VbrHeader& vbr = parser->Vbr();
    if (vbr.encoderTag && (vbr.encoderDelay > 4095 || vbr.encoderPadding > 4095)) std::abort();
    Figures(*parser);
    if (parser->ReadNextFrame() == 0) Figures(*parser);

    // The same file through the session: the timeline's cuts lie inside the stream.
    MemorySource sessionHost(file);
    auto sessionReader = std::make_unique<CachedReader>(&sessionHost);
    DecodeSession session(sessionReader.get());
    if (session.Open()) {
        const Timeline& t = session.GetTimeline();
        if (t.playStart > t.paddingStart || t.paddingStart > t.paddingEnd) std::abort();
        if (session.LengthMs() < 0) std::abort();
        Seeks(session, ms);
    }
    return 0;
}
