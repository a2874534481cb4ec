/*
 * Builds MPEG audio frames as byte vectors from header fields, and works out frame lengths from
 * the header word on its own terms. HeaderWord packs the fields into a header word. Decode unpacks
 * a header word and rejects it on bad sync, reserved values or free format. BitrateOf,
 * SampleRateOf and SamplesPerFrame look up the decoded fields, and FrameBytes combines them into
 * the length that BuildFrame uses unless it is given one. ParsedStream chains a MemorySource, a
 * CachedReader and a FrameParser, each pointing at the one before it.
 */
#include "FrameBuilder.h"

#include <algorithm>
#include <cstring>

namespace {

// Bitrates in kbit/s by bitrate index 1 to 14.
const uint32_t kMpeg1Kbps[3][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
};
// Rows for MPEG-2 and MPEG-2.5, chosen whenever the version is not 0; Layers II and III share one
// row.
const uint32_t kLsfLayer1Kbps[14] = {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
const uint32_t kLsfLayer23Kbps[14] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

const uint32_t kMpeg1Hz[3] = {44100, 48000, 32000};

// Version bits 19-20 by version field; layer bits 17-18 by layer number.
const uint32_t kVersionBits[4] = {3, 2, 0, 1};
// Indexed by layer number, so layer 0 writes the reserved bits 00; Decode inverts this with 4 -
// bits.
const uint32_t kLayerBits[4] = {0, 3, 2, 1};

struct Decoded {
    int version;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int layer;    // 1..3
    uint32_t bitrateIndex;
    uint32_t rateIndex;
    uint32_t padding;
};

bool Decode(uint32_t h, Decoded* d) {
    // The top 11 bits must all be ones (frame sync).
    if ((h >> 21) != 0x7FF) return false;
    const uint32_t versionBits = (h >> 19) & 3;
    if (versionBits == 1) return false;
    // Version bits 3, 2 and 0 map to 0, 1 and 2.
    d->version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
    const uint32_t layerBits = (h >> 17) & 3;
    if (layerBits == 0) return false;
    d->layer = int(4 - layerBits);
    d->bitrateIndex = (h >> 12) & 15;
    d->rateIndex = (h >> 10) & 3;
    d->padding = (h >> 9) & 1;
    // Index 0 (free format), index 15 and rate index 3 give no length; d is still filled when this
    // returns false.
    return d->bitrateIndex != 0 && d->bitrateIndex != 15 && d->rateIndex != 3;
}

}  // namespace

uint32_t HeaderWord(const FrameFields& f) {
    // The protection bit is inverted, so crc true writes 0; the private bit and the low six bits
    // stay zero.
    return 0xFFE00000u | kVersionBits[f.version] << 19 | kLayerBits[f.layer] << 17 |
           uint32_t(f.crc ? 0 : 1) << 16 | uint32_t(f.bitrateIndex) << 12 |
           uint32_t(f.rateIndex) << 10 | uint32_t(f.padding) << 9 | uint32_t(f.mode) << 6;
}

uint32_t BitrateOf(uint32_t header) {
    Decoded d;
    if (!Decode(header, &d)) return 0;
    const uint32_t* row = d.version == 0   ? kMpeg1Kbps[d.layer - 1]
                          : d.layer == 1 ? kLsfLayer1Kbps
                                         : kLsfLayer23Kbps;
    return row[d.bitrateIndex - 1] * 1000;
}

uint32_t SampleRateOf(uint32_t header) {
    Decoded d;
    if (!Decode(header, &d)) return 0;
    // For example, rate index 0 gives 44100 Hz in MPEG-1, 22050 in MPEG-2 and 11025 in MPEG-2.5.
    return kMpeg1Hz[d.rateIndex] >> d.version;  // halved for MPEG-2, quartered for MPEG-2.5
}

uint32_t SamplesPerFrame(uint32_t header) {
    Decoded d;
    if (!Decode(header, &d)) return 0;
    if (d.layer == 1) return 384;
    return d.layer == 3 && d.version != 0 ? 576 : 1152;
}

uint32_t FrameBytes(uint32_t header) {
    Decoded d;
    if (!Decode(header, &d)) return 0;
    // A frame is a whole number of slots: 4 bytes in Layer I, 1 byte otherwise.
    const uint32_t slotBytes = d.layer == 1 ? 4 : 1;
    const uint32_t slots =
        SamplesPerFrame(header) / 8 / slotBytes * BitrateOf(header) / SampleRateOf(header);
    return (slots + d.padding) * slotBytes;
}

std::vector<uint8_t> BuildFrame(const FrameFields& fields, uint8_t filler, uint32_t bytes) {
    const uint32_t h = HeaderWord(fields);
    if (bytes == 0) bytes = FrameBytes(h);
    // At least 4 bytes, so the header fits even when FrameBytes returns 0.
    std::vector<uint8_t> frame(bytes < 4 ? 4 : bytes, filler);
    // The header bytes are stored most significant first.
    for (int i = 0; i < 4; ++i) frame[i] = uint8_t(h >> (24 - 8 * i));
    return frame;
}

void Append(std::vector<uint8_t>& stream, const std::vector<uint8_t>& bytes) {
    stream.insert(stream.end(), bytes.begin(), bytes.end());
}

void BitWriter::Put(uint32_t value, uint32_t bits) {
    for (uint32_t i = bits; i-- > 0;) {
        if (bitCount_ % 8 == 0) bytes_.push_back(0);
        // Bits go from bit bits-1 down, and a zeroed byte is added at each byte boundary; for
        // example, Put(5, 3) on an empty writer yields 0xA0.
        if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (bitCount_ % 8));
        ++bitCount_;
    }
}

std::vector<uint8_t> BuildFrameWithBody(const FrameFields& fields, const std::vector<uint8_t>& body,
                                        uint8_t filler) {
    std::vector<uint8_t> frame = BuildFrame(fields, filler);
    // With CRC, bytes 4 and 5 hold the CRC word, so the body starts after them.
    const size_t start = fields.crc ? 6 : 4;
    if (start + body.size() > frame.size()) return {};
    if (fields.crc) frame[4] = frame[5] = 0;
    std::copy(body.begin(), body.end(), frame.begin() + start);
    return frame;
}

// host must be declared before reader and parser, because each later member keeps a pointer to the
// one before it.
ParsedStream::ParsedStream(std::vector<uint8_t> file, bool seekable) : host(std::move(file)) {
    host.seekable = seekable;
    reader = std::make_unique<CachedReader>(&host);
    parser = std::make_unique<FrameParser>(reader.get());
}

bool ParsedStream::NextFrame() {
    if (parser->ReadNextFrame() != 0) return false;
    // This skips the main data and side info, as a decoder would consume them; a body of zero or
    // less skips nothing.
    const int32_t body = parser->FrameDataLength() + parser->Header().sideInfoLength;
    if (body > 0) reader->FillBits(uint32_t(body));
    return true;
}

std::vector<uint32_t> ParsedStream::RemainingFrameOffsets() {
    std::vector<uint32_t> offsets;
    while (NextFrame()) offsets.push_back(parser->FrameOffset());
    return offsets;
}

FrameFields Mpeg1Layer3(int bitrateIndex) {
    // The other fields keep their defaults: MPEG-1, Layer III, 44.1 kHz, no CRC, stereo.
    FrameFields f;
    f.bitrateIndex = bitrateIndex;
    return f;
}

std::vector<uint8_t> Repeat(const std::vector<uint8_t>& frame, int count) {
    std::vector<uint8_t> stream;
    for (int i = 0; i < count; ++i) Append(stream, frame);
    return stream;
}

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> stream;
    for (const auto& part : parts) Append(stream, part);
    return stream;
}

void Put(std::vector<uint8_t>& bytes, size_t at, const std::vector<uint8_t>& what) {
    // at + what.size() must not exceed bytes.size(); the vector is not grown.
    std::memcpy(bytes.data() + at, what.data(), what.size());
}

std::vector<uint8_t> BigEndian(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
