// sonivane-decode: the command-line decoder on the portable core.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FileHost.h"
#include "bitstream/FrameParser.h"
#include "decoder/DecodeSession.h"
#include "bitstream/HeaderTables.h"
#include "input/CachedReader.h"

namespace {

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2, kNotMpeg = 3 };

const char kUsageText[] =
    "usage: sonivane-decode --frames FILE\n"
    "\n"
    "Reads an MPEG audio file (MPEG-1, MPEG-2, MPEG-2.5; Layers I, II, III).\n"
    "\n"
    "  --frames FILE   print one line per frame accepted, then a summary line\n"
    "  --help          print this text\n"
    "\n"
    "Exit status: 0 done, 1 the file cannot be read, 2 wrong usage, 3 not an MPEG audio stream.\n";

const char* const kVersionText[3] = {"1", "2", "2.5"};

int ListFrames(const std::string& path) {
    FileHost host;
    std::string error;
    if (!host.Open(path, &error)) {
        std::fprintf(stderr, "sonivane-decode: cannot open %s: %s\n", path.c_str(), error.c_str());
        return kFailed;
    }
    auto reader = std::make_unique<CachedReader>(&host.Context(), 0);
    DecodeSession session(reader.get());
    FrameParser& parser = session.Parser();
    std::vector<int16_t> pcm(32768);
    uint32_t frames = 0;
    // The frames playback would decode, in its order: damaged ones are listed, then skipped.
    for (bool more = session.Open(); more; more = session.NextFrame()) {
        const FrameHeader& h = parser.Header();
        const uint32_t bitrate =
            header_tables::BitrateRow(h.versionIndex, h.layerIndex)[h.bitrateIndex] / 1000;
        std::printf(
            "frame=%u offset=%u version=%s layer=%d rate=%d channels=%d bitrate=%u padding=%d "
            "protected=%d\n",
            frames, parser.FrameOffset(), kVersionText[h.versionIndex], h.layerIndex + 1,
            parser.SampleRate(), h.channels, bitrate, h.padding, h.protectedFrame);
        ++frames;
        if (session.DecodeFrame(pcm.data()) == DecodeSession::kNoDecoder) {
            std::fprintf(stderr, "sonivane-decode: out of memory\n");
            return kFailed;
        }
    }
    if (frames == 0) {
        std::fprintf(stderr, "sonivane-decode: not an MPEG audio stream: %s\n", path.c_str());
        return kNotMpeg;
    }
    std::printf("summary frames=%u length_ms=%d average_kbps=%d vbr_header=%s\n", frames,
                parser.Length(), parser.AverageBitrate(), parser.Vbr().valid ? "yes" : "no");
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    if (args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsageText, stdout);
        return kOk;
    }
    if (args[0] == "--frames" && args.size() == 2) return ListFrames(args[1]);
    std::fprintf(stderr, "sonivane-decode: unexpected arguments\n");
    std::fputs(kUsageText, stderr);
    return kUsage;
}
