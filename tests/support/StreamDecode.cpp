/*
 * Runs a byte vector through MemorySource, CachedReader and DecodeSession, appends every played
 * block, and loads whole files for it.
 */
#include "StreamDecode.h"

#include <fstream>
#include <iterator>
#include <memory>

#include "MemorySource.h"
#include "session/DecodeSession.h"
#include "input/CachedReader.h"

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<int16_t> DecodeStream(const std::vector<uint8_t>& bytes, int32_t seekMs,
                                  uint32_t* frames, bool gapless) {
    MemorySource host(bytes);
    auto reader = std::make_unique<CachedReader>(&host);
    DecodeSession session(reader.get());
    session.SetGapless(gapless);
    std::vector<int16_t> out, pcm(32768);
    uint32_t walked = 0;
    bool more = session.Open();
    // After a seek, NextFrame is called before any decode, so the first block decoded comes after
    // the seek.
    if (more && seekMs >= 0) {
        session.Seek(seekMs);
        more = session.NextFrame();
    }
    for (; more; more = session.NextFrame()) {
        // walked counts only the frames decoded in this loop.
        ++walked;
        DecodeSession::Block played;
        session.Decode(pcm.data(), &played);
        out.insert(out.end(), played.data, played.data + played.samples);
    }
    if (frames != nullptr) *frames = walked;
    return out;
}
