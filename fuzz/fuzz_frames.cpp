// One layer's decoder over a few frames, concealment on: the damaged codes, the failed CRCs,
// the loss of sync and the Layer III reservoir's trust and limits, without the session's
// opening walks, timeline and seeks (fuzz_pipeline runs those). One code path an input.
//
// Input: four control bytes, then the stream's bytes.
//   byte 0: bits 0-1 the layer (0 Layer I, 1 Layer II, 2 or 3 Layer III); bits 2-3 the code
//           path (0 plain, 1 sse2, 2 or 3 avx2); bit 4 framed: the frames' headers are made here
//           and only their bodies come from the input; bit 5 (framed) each frame's body is
//           preceded by a byte that sets its header's bitrate index (bits 4-7, 0 and 15 keep
//           the first header's), mode (bits 2-3) and mode extension (bits 0-1); bit 6 a gain
//           (byte 1); bit 7 the decoder reset after frame 4, as a seek resets it
//   byte 1: bits 0-1 the version bits of a made header (01, reserved, reads as 11: MPEG-1), bit
//           2 its protection bit (0: a CRC word follows the header, from the input), bits 3-7
//           the gain in steps of 3 dB from -45 dB
//   bytes 2-3: a made header's last 16 bits (bitrate index 0 or 15 reads as 1 or 14, sampling
//           frequency index 3 as 0)
// Unframed, the bytes after the control bytes are the stream as they stand, to be synchronised
// on; frames of other layers in them are passed over. Framed, the stream is frames of the made
// header, each body filled from the input until it runs out.
//
// Every result must be the frame's samples (Layer III: or none, the reservoir short), whatever
// the stream; no frame may raise the concealed count by more than one, and a frame that loses
// the sync must raise it; and a decoder writes nothing past the samples it returns.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "MemorySource.h"
#include "bitstream/FrameParser.h"
#include "decoder/AudioDecoder.h"
#include "input/CachedReader.h"
#include "platform/CodePath.h"
#include "session/DecoderFactory.h"

namespace {

constexpr size_t kControlBytes = 4;
// Enough for the reservoir to reach back over several frames, a loss of sync and a reset;
// frames of other layers passed over count too. (With 8 the target ran a third slower.)
constexpr uint32_t kFrameLimit = 6;
// The decoders' buffer: 65536 bytes, allocated exactly so that an overrun shows.
constexpr size_t kPcmSamples = 32768;
// The samples after a frame's that are checked for writes: two frames of the longest kind.
constexpr size_t kWatchedSamples = 2 * 2 * 1152;
constexpr int16_t kUnwritten = 0x5A5A;

const int16_t* Unwritten() {
    static const std::vector<int16_t> unwritten(kWatchedSamples, kUnwritten);
    return unwritten.data();
}

struct Control {
    int32_t layerIndex;
    CodePath path;
    bool framed;
    bool headerBytes;
    bool reset;
    double gain;
    uint32_t header;  // the made header
};

Control ControlOf(const uint8_t* c) {
    Control control;
    control.layerIndex = (c[0] & 3) == 3 ? 2 : c[0] & 3;
    const uint32_t pathBits = (c[0] >> 2) & 3;
    control.path = pathBits == 0   ? CodePath::Plain
                   : pathBits == 1 ? CodePath::Sse2
                                   : CodePath::Avx2;
    control.framed = (c[0] & 16) != 0;
    control.headerBytes = (c[0] & 32) != 0;
    control.gain = (c[0] & 64) != 0 ? std::pow(10.0, (3.0 * (c[1] >> 3) - 45.0) / 20.0) : 1.0;
    control.reset = (c[0] & 128) != 0;
    uint32_t version = c[1] & 3;
    if (version == 1) version = 3;
    // Layer bits: 11 Layer I, 10 Layer II, 01 Layer III.
    const uint32_t layerBits = uint32_t(3 - control.layerIndex);
    uint32_t header = 0xFFE00000u | version << 19 | layerBits << 17 |
                      uint32_t(c[1] >> 2 & 1) << 16 | uint32_t(c[2]) << 8 | c[3];
    const uint32_t bitrate = (header >> 12) & 15;
    if (bitrate == 0 || bitrate == 15)
        header = (header & ~0xF000u) | (bitrate == 0 ? 1u : 14u) << 12;
    if (((header >> 10) & 3) == 3) header &= ~0x0C00u;
    control.header = header;
    return control;
}

void PutHeader(std::vector<uint8_t>* stream, uint32_t header) {
    for (int shift = 24; shift >= 0; shift -= 8) stream->push_back(uint8_t(header >> shift));
}

// Frames of the made header, their bodies (a CRC word first when protected) from the input.
std::vector<uint8_t> FramedStream(const Control& control, const uint8_t* data, size_t size) {
    std::vector<uint8_t> stream;
    size_t at = 0;
    for (uint32_t frame = 0; frame < kFrameLimit && at < size; ++frame) {
        uint32_t header = control.header;
        if (control.headerBytes) {
            const uint32_t b = data[at++];
            if ((b >> 4) != 0 && (b >> 4) != 15) header = (header & ~0xF000u) | (b >> 4) << 12;
            header = (header & ~0xF0u) | (b & 15) << 4;
        }
        int32_t length = 0;
        if (!FrameParser::FrameLength(header, &length)) header = control.header;
        if (!FrameParser::FrameLength(header, &length)) break;
        PutHeader(&stream, header);
        const size_t body = std::min(size - at, size_t(length));
        stream.insert(stream.end(), data + at, data + at + body);
        at += body;
    }
    return stream;
}

// The decoder's result for the current frame, checked against what the frame holds.
void CheckFrame(int32_t layerIndex, const FrameParser& parser, int32_t result,
                uint32_t concealedBefore, const AudioDecoder& decoder, const int16_t* pcm) {
    const int32_t samples = parser.SamplesPerFrame() * parser.Channels();
    // Concealing, no layer reports a damaged frame: it is made silent. Only Layer III may
    // write nothing (main data that reaches back past the reservoir).
    if (result != samples && !(layerIndex == 2 && result == AudioDecoder::kNothingWritten))
        std::abort();
    if (decoder.ConcealedFrames() - concealedBefore > 1) std::abort();
    // One comparison of the whole stretch: a loop over the samples would trace every one.
    if (std::memcmp(pcm + result, Unwritten(), (kWatchedSamples - size_t(result)) * 2) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kControlBytes) return 0;
    const Control control = ControlOf(data);
    data += kControlBytes;
    size -= kControlBytes;
    std::vector<uint8_t> stream = control.framed ? FramedStream(control, data, size)
                                                 : std::vector<uint8_t>(data, data + size);

    UseCodePath(control.path);
    MemorySource host(std::move(stream));
    auto reader = std::make_unique<CachedReader>(&host);
    FrameParser parser(reader.get());
    std::unique_ptr<AudioDecoder> decoder(CreateDecoder(control.layerIndex, &parser));
    if (!decoder) std::abort();
    decoder->Reset();
    decoder->SetConceal(true);
    if (control.gain != 1.0) decoder->SetGain(control.gain);
    // Made once: a fresh buffer for each input is fresh pages to fault in, every input.
    static int16_t* const pcm = new int16_t[kPcmSamples];

    for (uint32_t frame = 0; frame < kFrameLimit && parser.ReadNextFrame() == 0; ++frame) {
        if (parser.LayerIndex() != control.layerIndex) {
            parser.SeekToNextFrame();
            continue;
        }
        if (control.reset && frame == kFrameLimit / 2) decoder->Reset();
        std::memcpy(pcm, Unwritten(), kWatchedSamples * 2);
        const uint32_t concealed = decoder->ConcealedFrames();
        const int32_t result = decoder->Decode(pcm);
        CheckFrame(control.layerIndex, parser, result, concealed, *decoder, pcm);
        // As the session does (DecodeSession::DecodeFrame): after a damaged frame the sync is
        // looked for again from one byte after its header.
        if (decoder->TakeLostSync()) {
            // Only a frame concealed whole loses the sync.
            if (decoder->ConcealedFrames() == concealed) std::abort();
            parser.Resync();
            parser.ForgetSync();
        }
    }
    return 0;
}
