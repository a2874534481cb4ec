// MPEG audio frames for tests, made from header fields with the frame length worked out here
// (ISO/IEC 11172-3 2.4.3.1, ISO/IEC 13818-3 2.4.3.1) rather than by the parser under test; and
// a parser over an in-memory stream that walks it frame by frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MemorySource.h"
#include "bitstream/FrameParser.h"
#include "input/CachedReader.h"

struct FrameFields {
    int version = 0;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5, 3 the reserved version bits 01
    int layer = 3;    // 1, 2 or 3; 0 the reserved layer bits 00
    int bitrateIndex = 9;
    int rateIndex = 0;
    bool crc = false;  // protection bit 0: a 16-bit CRC word follows the header
    int padding = 0;
    int mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
};

// The 32-bit header word, first header byte most significant.
uint32_t HeaderWord(const FrameFields& fields);

// Bytes of the whole frame, header included; 0 when the header gives no length (free format,
// reserved or forbidden values, no sync).
uint32_t FrameBytes(uint32_t header);

// Bitrate in bit/s, sampling frequency in Hz and samples per frame of a header FrameBytes
// accepts.
uint32_t BitrateOf(uint32_t header);
uint32_t SampleRateOf(uint32_t header);
uint32_t SamplesPerFrame(uint32_t header);

// A header followed by filler up to the frame's length; `bytes` overrides the length (needed
// for headers without one).
std::vector<uint8_t> BuildFrame(const FrameFields& fields, uint8_t filler = 0x55,
                                uint32_t bytes = 0);

void Append(std::vector<uint8_t>& stream, const std::vector<uint8_t>& bytes);

// Stream pieces for the parser tests.
// MPEG-1 Layer III, 44.1 kHz, stereo at the given bitrate index (9: 128 kbit/s, 417 bytes).
FrameFields Mpeg1Layer3(int bitrateIndex = 9);
constexpr double kMs1152At44k = 1152 * 1000.0 / 44100;
std::vector<uint8_t> Repeat(const std::vector<uint8_t>& frame, int count);
std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts);
// Overwrites bytes from `at` on with `what`.
void Put(std::vector<uint8_t>& bytes, size_t at, const std::vector<uint8_t>& what);
std::vector<uint8_t> BigEndian(uint32_t v);
std::vector<uint8_t> Text(const std::string& s);

// Writes fields most significant bit first, as a frame body holds them (ISO/IEC 11172-3 2.4.1).
class BitWriter {
public:
    // The low `bits` bits of value (bits 0..32).
    void Put(uint32_t value, uint32_t bits);
    // The bytes written so far, the last one filled up with zero bits.
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    size_t BitCount() const { return bitCount_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bitCount_ = 0;
};

// A frame whose body (after the header and, with fields.crc, a zero CRC word) starts with
// `body`; the rest of the frame is filler. Empty when the body does not fit the frame.
std::vector<uint8_t> BuildFrameWithBody(const FrameFields& fields, const std::vector<uint8_t>& body,
                                        uint8_t filler = 0);

// A frame parser over a file held in memory, as the playback thread sets one up.
class ParsedStream {
public:
    explicit ParsedStream(std::vector<uint8_t> file, bool seekable = true);

    // ReadNextFrame, then steps over the body as a decoder would. False at the end of the stream.
    bool NextFrame();
    // Offsets of every frame accepted from here to the end of the stream.
    std::vector<uint32_t> RemainingFrameOffsets();

    MemorySource host;
    std::unique_ptr<CachedReader> reader;
    std::unique_ptr<FrameParser> parser;
};
