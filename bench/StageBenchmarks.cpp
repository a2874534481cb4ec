// Micro-benchmarks of the decoder's stages on real data, once for every code path the processor
// runs: the polyphase synthesis, the IMDCTs and the hybrid filterbank, Layer III Huffman
// decoding and requantization, and whole frames of each layer. Not a test: `make microbench`
// builds and runs it; nothing here checks results.
//
// The Layer III stages run on "parked" records: the stages' records (layer3/Layer3Stages.h) of a
// stream whose main data has been gathered up to a frame, and which have then taken that frame
// through every stage before the polyphase synthesis, granule by granule, as
// Layer3Decoder::Decode does. They then hold the last granule's inputs and outputs of every
// stage, so that a stage can be run again on them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MemorySource.h"
#include "session/DecodeSession.h"
#include "decoder/SynthesisFilter.h"
#include "input/CachedReader.h"
#include "layer3/Layer3Stages.h"
#include "layer3/MainDataReservoir.h"
#include "platform/CodePath.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = SONIVANE_SOURCE_DIR;
const fs::path kCorpus = kSource / "build" / "bench";
const fs::path kConformance = kSource / ".." / "shared" / "conformance";

// The first of the files that exists; empty when none does.
fs::path FirstPresent(std::initializer_list<fs::path> candidates) {
    for (const fs::path& path : candidates)
        if (fs::exists(path)) return path;
    return {};
}

// The Layer III stream of the stage benchmarks: the benchmark corpus's 128 kbit/s joint stereo
// file (`make bench` makes it), else the repository's own demo file (VBR, about 46 kbit/s).
const fs::path kStageStream =
    FirstPresent({kCorpus / "l3-128k-cbr.mp3", kSource / "data" / "demo.mp3"});
// The frames the records are parked at, within the demo file's 309.
constexpr uint32_t kParkFrames[] = {40, 80, 120, 160, 200, 240, 280, 300};

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A stream in memory and the reader and parser over it. MemorySource serves the host made last,
// so a stream reads only until the next one is made; parked records have read all they need.
struct Stream {
    explicit Stream(const std::vector<uint8_t>& bytes)
        : host(bytes), reader(&host), parser(&reader) {}
    MemorySource host;
    CachedReader reader;
    FrameParser parser;
};

// The records of a Layer III stream parked after the stages of one frame, with where each
// channel's main data of the last granule begins.
struct Parked {
    std::unique_ptr<Stream> stream;
    std::unique_ptr<MainDataReservoir> reservoir;
    layer3::FrameLayout frame = {};
    layer3::Kernels kernels = {};
    SideInfo side = {};
    layer3::ChannelLines lines[2] = {};
    float overlap[2][18][32] = {};
    uint32_t granule = 0;
    uint32_t channels = 0;
    uint32_t part2Start[2] = {};
    uint32_t spectrumStart[2] = {};  // reservoir bit position after the scalefactors
    // The last granule's lines as the hybrid filterbank reads them (after alias reduction). The
    // stages before it work in place on the records' xr, so the benchmarks that run them put
    // these back for the ones that read them.
    float hybridInput[2][576] = {};
};

std::unique_ptr<Parked> Park(const std::vector<uint8_t>& bytes, uint32_t frame, CodePath path) {
    auto parked = std::make_unique<Parked>();
    parked->stream = std::make_unique<Stream>(bytes);
    FrameParser& parser = parked->stream->parser;
    parser.ReadVbrHeader();
    if (parser.ReadNextFrame() != 0) return nullptr;
    parked->reservoir = std::make_unique<MainDataReservoir>(parser.Reader());
    MainDataReservoir& reservoir = *parked->reservoir;
    Parked& p = *parked;
    p.kernels = layer3::KernelsFor(path);
    // The frames before: their main data only, as the decoder gathers it.
    for (uint32_t i = 0;; ++i) {
        parser.ReadSideInfo(&p.side);
        const int32_t mainData = parser.FrameDataLength();
        const bool held =
            reservoir.Append(mainData > 0 ? uint32_t(mainData) : 0, p.side.main_data_begin);
        if (i == frame) {
            if (!held) return nullptr;
            break;
        }
        if (parser.ReadNextFrame() != 0) return nullptr;
    }
    // The stages of Layer3Decoder::Decode up to the hybrid filterbank, in its order.
    p.frame = layer3::FrameLayout::Of(parser);
    p.channels = p.frame.channels;
    const uint32_t granules = p.frame.mpeg1 ? 2 : 1;
    for (uint32_t gr = 0; gr < granules; ++gr) {
        for (uint32_t ch = 0; ch < p.channels; ++ch) {
            const GranuleInfo& gi = p.side.granules[gr][ch];
            p.part2Start[ch] = reservoir.BitPosition();
            BitCursor in = reservoir.Bits();
            layer3::ReadScalefactors(in, p.frame, p.side, gr, ch);
            p.spectrumStart[ch] = in.Position();
            const uint32_t end = p.part2Start[ch] + gi.part2_3_length;
            layer3::DecodeSpectrum(p.kernels, in, end, gi, p.frame, p.lines[ch]);
            reservoir.SetBitPosition(end);
            layer3::Requantize(p.kernels, gi, p.frame.set, p.lines[ch]);
            layer3::ReorderShort(gi, p.frame.set, p.lines[ch].xr);
        }
        layer3::ProcessStereo(p.kernels, p.frame, p.side.granules[gr][0], p.side.granules[gr][1],
                              p.lines[0].xr, p.lines[1].xr);
        for (uint32_t ch = 0; ch < p.channels; ++ch) {
            const GranuleInfo& gi = p.side.granules[gr][ch];
            layer3::ReduceAliases(p.kernels, gi, p.frame.set, p.lines[ch].xr);
            layer3::HybridSynthesis(p.kernels, gi, p.lines[ch].xr, p.lines[ch].subbandOut,
                                    p.overlap[ch]);
        }
    }
    p.granule = granules - 1;
    for (uint32_t ch = 0; ch < 2; ++ch)
        std::memcpy(p.hybridInput[ch], p.lines[ch].xr, sizeof p.hybridInput[ch]);
    return parked;
}

// The parked records of one code path.
const std::vector<std::unique_ptr<Parked>>& ParkedRecords(CodePath path) {
    static std::map<CodePath, std::vector<std::unique_ptr<Parked>>> made;
    std::vector<std::unique_ptr<Parked>>& list = made[path];
    if (list.empty()) {
        const std::vector<uint8_t> bytes = ReadFile(kStageStream);
        for (uint32_t frame : kParkFrames)
            if (std::unique_ptr<Parked> parked = Park(bytes, frame, path))
                list.push_back(std::move(parked));
    }
    return list;
}

// Runs `stage` on the parked records in turn, one per iteration; false (the benchmark skipped)
// when there are none.
template <typename Stage>
void OverParked(benchmark::State& state, CodePath path, Stage stage) {
    const auto& parked = ParkedRecords(path);
    if (parked.empty()) {
        state.SkipWithError(("no Layer III frames from " + kStageStream.string()).c_str());
        return;
    }
    uint64_t channels = 0;
    size_t next = 0;
    for (auto _ : state) {
        Parked& p = *parked[next];
        stage(p);
        channels += p.channels;
        next = next + 1 == parked.size() ? 0 : next + 1;
    }
    // Items: granules of one channel (576 lines).
    state.SetItemsProcessed(int64_t(channels));
}

void Huffman(benchmark::State& state, CodePath path) {
    OverParked(state, path, [](Parked& p) {
        for (uint32_t ch = 0; ch < p.channels; ++ch) {
            const GranuleInfo& gi = p.side.granules[p.granule][ch];
            p.reservoir->SetBitPosition(p.spectrumStart[ch]);
            layer3::DecodeSpectrum(p.kernels, p.reservoir->Bits(),
                                   p.part2Start[ch] + gi.part2_3_length, gi, p.frame,
                                   p.lines[ch]);
        }
        benchmark::DoNotOptimize(p.lines);
    });
}

void Requantize(benchmark::State& state, CodePath path) {
    OverParked(state, path, [](Parked& p) {
        for (uint32_t ch = 0; ch < p.channels; ++ch)
            layer3::Requantize(p.kernels, p.side.granules[p.granule][ch], p.frame.set,
                               p.lines[ch]);
        benchmark::DoNotOptimize(p.lines);
    });
    for (const auto& p : ParkedRecords(path))
        for (uint32_t ch = 0; ch < 2; ++ch)
            std::memcpy(p->lines[ch].xr, p->hybridInput[ch], sizeof p->hybridInput[ch]);
}

void HybridSynthesis(benchmark::State& state, CodePath path) {
    OverParked(state, path, [](Parked& p) {
        for (uint32_t ch = 0; ch < p.channels; ++ch)
            layer3::HybridSynthesis(p.kernels, p.side.granules[p.granule][ch], p.lines[ch].xr,
                                    p.lines[ch].subbandOut, p.overlap[ch]);
        benchmark::DoNotOptimize(p.lines);
    });
}

// The 32 long-block transforms of a granule's lines.
void Imdct36(benchmark::State& state, CodePath path) {
    OverParked(state, path, [](Parked& p) {
        float out[36];
        for (uint32_t ch = 0; ch < p.channels; ++ch)
            for (uint32_t sb = 0; sb < 32; ++sb) {
                layer3::Imdct36(p.hybridInput[ch] + 18 * sb, out);
                benchmark::DoNotOptimize(out);
            }
    });
}

// The 96 short-block transforms of a granule's lines, read as three windows per subband.
void Imdct12(benchmark::State& state, CodePath path) {
    OverParked(state, path, [](Parked& p) {
        float out[12];
        for (uint32_t ch = 0; ch < p.channels; ++ch)
            for (uint32_t sb = 0; sb < 32; ++sb)
                for (uint32_t w = 0; w < 3; ++w) {
                    const float* x = p.hybridInput[ch] + 18 * sb;
                    const float y[6] = {x[w], x[3 + w], x[6 + w], x[9 + w], x[12 + w], x[15 + w]};
                    layer3::Imdct12(y, out);
                    benchmark::DoNotOptimize(out);
                }
    });
}

// The polyphase synthesis of a granule (18 time slots per channel) from the subband samples the
// hybrid filterbank made.
void Synthesis(benchmark::State& state, CodePath path) {
    UseCodePath(path);
    SynthesisFilter filter;
    int16_t pcm[1152];
    OverParked(state, path, [&filter, &pcm](Parked& p) {
        filter.SynthesizeSlots(p.lines[0].subbandOut[0], p.lines[p.channels - 1].subbandOut[0],
                               18, p.channels, pcm);
        benchmark::DoNotOptimize(pcm);
    });
}

// Whole frames through the decode session, as the playback thread decodes them, the stream
// starting over at its end. Items: frames.
void WholeFrames(benchmark::State& state, CodePath path, const fs::path& file) {
    const std::vector<uint8_t> bytes = ReadFile(file);
    UseCodePath(path);
    Stream stream(bytes);
    DecodeSession session(&stream.reader);
    if (!session.Open()) {
        state.SkipWithError(("cannot open " + file.string()).c_str());
        return;
    }
    std::vector<int16_t> pcm(32768);
    int64_t samples = 0;
    for (auto _ : state) {
        samples += session.DecodeFrame(pcm.data());
        if (!session.NextFrame()) session.Seek(0);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["samples_per_frame"] = double(samples) / double(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    // Whole frames: the corpus's streams, else conformance streams of the same layer.
    const std::pair<const char*, fs::path> frameStreams[] = {
        {"L1", FirstPresent({kCorpus / "l1-384k.mp1", kConformance / "iso" / "l1-fl7.bit"})},
        {"L2", FirstPresent({kCorpus / "l2-192k.mp2", kConformance / "iso" / "l2-fl16.bit"})},
        {"L3", kStageStream},
    };
    // Imdct36 and Imdct12 are the plain transforms only: the fast paths' transforms work inside
    // HybridSynthesis, over several subbands at once, and are measured there.
    struct Stage {
        const char* name;
        void (*run)(benchmark::State&, CodePath);
        bool everyPath;
    };
    const Stage stages[] = {
        {"Synthesis", Synthesis, true},   {"Imdct36", Imdct36, false},
        {"Imdct12", Imdct12, false},      {"HybridSynthesis", HybridSynthesis, true},
        {"Huffman", Huffman, true},       {"Requantize", Requantize, true},
    };
    for (int p = 0; p <= int(BestCodePath()); ++p) {
        const CodePath path = CodePath(p);
        const std::string suffix = std::string("/") + CodePathName(path);
        for (const Stage& stage : stages)
            if (stage.everyPath || path == CodePath::Plain)
                benchmark::RegisterBenchmark((stage.name + suffix).c_str(), stage.run, path);
        for (const auto& [layer, file] : frameStreams)
            if (!file.empty())
                benchmark::RegisterBenchmark((std::string("Frame") + layer + suffix).c_str(),
                                             WholeFrames, path, file);
    }
    benchmark::AddCustomContext("stage_stream", kStageStream.string());
    for (const auto& [layer, file] : frameStreams)
        benchmark::AddCustomContext(std::string("frame_stream_") + layer,
                                    file.empty() ? "(none)" : file.string());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
