// mp1-encode: 16-bit PCM WAV in, an MPEG-1 Layer I stream out. It exists because no encoder in
// Debian writes Layer I, and the benchmark corpus and tests want a Layer I stream of real music.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Layer1Encoder.h"

namespace {

// These exit statuses match main's returns: 1 for read and write failures, 2 for bad arguments and
// for formats Supports rejects.
const char kUsageText[] =
    "usage: mp1-encode [-b KBPS] IN.wav OUT.mp1\n"
    "\n"
    "Encodes a 16-bit PCM WAV file (32, 44.1 or 48 kHz, mono or stereo) as MPEG-1 Layer I at\n"
    "KBPS kbit/s (32 to 448 in steps of 32; default 384). Exit status: 0 done, 1 the input\n"
    "cannot be read or the output written, 2 wrong usage or an input it cannot encode.\n";

struct Wav {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved, full scale +-1.0
};

// Little-endian: the bytes 34 12 with bytes = 2 give 0x1234.
uint32_t Le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Reads a RIFF WAVE file of 16-bit PCM (format 1, or the extensible format around it).
bool ReadWav(const std::string& path, Wav* wav, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    // The whole file is read into memory; a file that failed to open leaves the stream false,
    // which picks "cannot read" over "not a WAV file".
    const std::vector<uint8_t> b(std::istreambuf_iterator<char>(in), {});
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
        std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        *error = in ? "not a WAV file" : "cannot read";
        return false;
    }
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const size_t size = Le(&b[at + 4], 4);
        const uint8_t* body = &b[at + 8];
        // The size in the chunk header can run past the end of the file; clamping means a
        // truncated data chunk yields just the samples present.
        const size_t available = std::min(size, b.size() - at - 8);
        if (std::memcmp(&b[at], "fmt ", 4) == 0 && available >= 16) {
            const uint32_t format = Le(body, 2);
            wav->channels = int(Le(body + 2, 2));
            wav->rate = int(Le(body + 4, 4));
            // Offset 14 of the fmt body is bits per sample; the extensible tag is accepted without
            // looking at its subformat.
            if ((format != 1 && format != 0xFFFE) || Le(body + 14, 2) != 16) {
                *error = "not 16-bit PCM";
                return false;
            }
            haveFormat = true;
        } else if (std::memcmp(&b[at], "data", 4) == 0 && haveFormat) {
            // Two bytes per sample, so an odd trailing byte is dropped.
            wav->samples.resize(available / 2);
            for (size_t i = 0; i < wav->samples.size(); ++i)
                wav->samples[i] = float(int16_t(Le(body + 2 * i, 2))) / 32768.0f;
            return true;
        }
        // Chunk bodies are padded to an even length: a size of 5 moves on 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    *error = "no fmt and data chunks";
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int kbps = 384;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A trailing -b with no value falls through to the file list, and the file count check
        // below then reports usage.
        if (arg == "-b" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, and Supports rejects 0.
            kbps = std::atoi(argv[++i]);
        } else if (arg == "--help") {
            std::fputs(kUsageText, stdout);
            return 0;
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) {
        std::fputs(kUsageText, stderr);
        return 2;
    }
    Wav wav;
    std::string error;
    if (!ReadWav(files[0], &wav, &error)) {
        std::fprintf(stderr, "mp1-encode: %s: %s\n", files[0].c_str(), error.c_str());
        return 1;
    }
    if (!Layer1Encoder::Supports(wav.rate, wav.channels, kbps)) {
        std::fprintf(stderr, "mp1-encode: cannot encode %d Hz, %d channels at %d kbit/s\n",
                     wav.rate, wav.channels, kbps);
        return 2;
    }
    // Zeros after the end push the last samples through the analysis filterbank's 512 taps,
    // then up to a whole frame.
    const size_t frameValues = size_t(Layer1Encoder::kSamplesPerFrame) * size_t(wav.channels);
    wav.samples.resize(wav.samples.size() + 512 * size_t(wav.channels), 0.0f);
    // Rounds up to whole frames, e.g. stereo with 2000 values: 2000 + 1024 = 3024, and 768 values
    // per frame gives 4 frames, 3072 values.
    wav.samples.resize((wav.samples.size() + frameValues - 1) / frameValues * frameValues, 0.0f);

    Layer1Encoder encoder(wav.rate, wav.channels, kbps);
    std::vector<uint8_t> stream;
    // Exact, as the length is now a multiple of frameValues.
    const size_t frames = wav.samples.size() / frameValues;
    for (size_t f = 0; f < frames; ++f) encoder.EncodeFrame(&wav.samples[f * frameValues], &stream);

    std::ofstream out(files[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    // Also fails when the output file could not be opened, since the write then sets the stream's
    // error state.
    if (!out.flush()) {
        std::fprintf(stderr, "mp1-encode: cannot write %s\n", files[1].c_str());
        return 1;
    }
    std::printf("encoded frames=%zu rate=%d channels=%d kbps=%d bytes=%zu\n", frames, wav.rate,
                wav.channels, kbps, stream.size());
    return 0;
}
