// The VBR information header of the first frame (Xing, Info, VBRI, and the encoder's extension
// with its delay, padding and ReplayGain estimate), the average bitrate, and the length estimated
// from them or from the running bitrate average.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "bitstream/BigEndian.h"
#include "bitstream/FrameParser.h"
#include "bitstream/HeaderTables.h"

namespace {

// Truncates toward zero into the int32 range; values beyond it saturate.
int32_t TruncateToInt32(double value) {
    if (!(value > -2147483648.0)) return std::numeric_limits<int32_t>::min();
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    return int32_t(value);
}

bool OneOf(uint8_t byte, const char* letters) {
    for (; *letters != '\0'; ++letters)
        if (byte == uint8_t(*letters)) return true;
    return false;
}

// "Xing", "Lame" or "PvHd", each byte tested on its own; or "Info", which an encoder writes in
// the same layout for a constant-bitrate stream.
bool IsVbrMagic(const uint8_t* m) {
    return (OneOf(m[0], "XLP") && OneOf(m[1], "iav") && OneOf(m[2], "nmH") &&
            OneOf(m[3], "ged")) ||
           std::memcmp(m, "Info", 4) == 0;
}

// The VBRI header always sits 32 bytes after the frame header, whatever the mode.
constexpr uint32_t kVbriOffset = 36;
constexpr uint32_t kVbriFixedSize = 26;  // the magic to the frames-per-entry field

// The encoder's extension starts this far after the Xing or Info magic (the magic, flags,
// frames, bytes, 100-byte table and quality always take that room when it is there). Its delay
// and padding are 21 bytes in, its own CRC-16 is its last field, 34 bytes in.
constexpr uint32_t kEncoderTagOffset = 120;
constexpr uint32_t kEncoderDelayField = 21;
constexpr uint32_t kEncoderTagCrcField = 34;

// CRC-16 with the reflected polynomial 0x8005 (0xA001) and initial value 0, over the frame from
// its sync up to the extension's CRC field.
uint16_t EncoderTagCrc(const uint8_t* bytes, uint32_t count) {
    uint32_t crc = 0;
    for (uint32_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    }
    return uint16_t(crc);
}

// MPEG-1 sampling frequencies by index, with a stand-in for the reserved index 3.
const int32_t kVbrSampleRate[4] = {44100, 48000, 32000, 99999};

}  // namespace

bool FrameParser::ReadVbrHeader() {
    // A file shorter than the probe reads as zeros past its end: a header cut short there has
    // no frame count, and an extension cut short fails its CRC.
    uint8_t b[kVbrProbeSize] = {};
    uint32_t got = 0;
    vbr_.valid = false;
    vbr_.flags = 0;
    vbr_.encoderTag = false;
    vbr_.encoderGain = ReplayGainInfo();
    if (reader_->ReadAt(int32_t(dataStart_), ByteSource::kFromStart, b, kVbrProbeSize, &got) !=
            0 ||
        got < 4)
        return false;

    // Bytes 1 to 3 of the first frame's header; byte 0 is not examined.
    const int32_t mpeg1 = (b[1] >> 3) & 1;
    const int32_t mpeg2 = (b[1] >> 4) & 1;  // with mpeg1 0: 1 for MPEG-2, 0 for MPEG-2.5
    const int32_t rateIndex = (b[2] >> 2) & 3;
    const int32_t mode = (b[3] >> 6) & 3;

    // The magic follows the header and the Layer III side information, and the CRC word when
    // the frame is protected; encoders differ on whether they move the magic for it, so both
    // places are tried.
    const uint32_t magic =
        4 + header_tables::SideInfoBytes(mpeg1 ? 0 : 1, mode == FrameHeader::kSingleChannel);
    const bool protectedFrame = (b[1] & 1) == 0;
    const uint8_t* m = nullptr;
    if (protectedFrame && IsVbrMagic(b + magic + 2))
        m = b + magic + 2;
    else if (IsVbrMagic(b + magic))
        m = b + magic;
    else if (std::memcmp(b + kVbriOffset, "VBRI", 4) != 0)
        return false;

    vbr_.mpeg1 = mpeg1;
    vbr_.constantBitrate = m != nullptr && std::memcmp(m, "Info", 4) == 0;
    if (rateIndex == 3)
        vbr_.sampleRate = mpeg1 ? kVbrSampleRate[3] : kVbrSampleRate[3] >> 1;
    else if (mpeg1)
        vbr_.sampleRate = int32_t(header_tables::kSampleRate[rateIndex]);
    else
        vbr_.sampleRate = int32_t(header_tables::kSampleRate[(mpeg2 ? 3 : 6) + rateIndex]);
    if (m == nullptr) return ReadVbriHeader(b);

    const uint8_t* p = m + 4;
    vbr_.flags = BigEndian32(p);
    p += 4;
    if (vbr_.flags & VbrHeader::kFrames) {
        vbr_.frames = int32_t(BigEndian32(p));
        p += 4;
    }
    if (vbr_.flags & VbrHeader::kBytes) {
        vbr_.bytes = int32_t(BigEndian32(p));
        p += 4;
    }
    if (vbr_.flags & VbrHeader::kToc) {
        std::memcpy(vbr_.toc, p, 100);
        p += 100;
    }
    vbr_.scale = -1;
    if (vbr_.flags & VbrHeader::kScale) vbr_.scale = int32_t(BigEndian32(p));

    // The encoder's extension, trusted only when its CRC checks: other encoders leave other
    // bytes there.
    const uint8_t* tag = m + kEncoderTagOffset;
    const uint32_t crcCovered = uint32_t(tag - b) + kEncoderTagCrcField;
    if (crcCovered + 2 <= kVbrProbeSize &&
        EncoderTagCrc(b, crcCovered) == BigEndian16(tag + kEncoderTagCrcField)) {
        const uint8_t* d = tag + kEncoderDelayField;
        vbr_.encoderTag = true;
        vbr_.encoderDelay = int32_t(d[0] << 4 | d[1] >> 4);
        vbr_.encoderPadding = int32_t((d[1] & 15) << 8 | d[2]);
        vbr_.encoderGain = EncoderTagReplayGain(tag);
    }

    SetVbrAverage();
    vbr_.valid = true;
    return true;
}

void FrameParser::SetVbrAverage() {
    // The frame length formula solved for the bitrate. Without a frame count and a byte count
    // there is no average: the running average serves instead.
    vbr_.averageBitrate = 0;
    if ((vbr_.flags & VbrHeader::kFrames) && (vbr_.flags & VbrHeader::kBytes) && vbr_.frames > 0 &&
        vbr_.bytes > 0) {
        const float c = vbr_.mpeg1 ? 1.0f / 144.0f : 1.0f / 72.0f;
        vbr_.averageBitrate = TruncateToInt32(double(vbr_.bytes) / double(vbr_.frames) *
                                              double(vbr_.sampleRate) * double(c));
    }
}

bool FrameParser::ReadVbriHeader(const uint8_t* frame) {
    // "VBRI", version, delay, quality (2 bytes each after the magic), bytes, frames (4 each),
    // then the seek table's entry count, scale, entry size in bytes and frames per entry (2
    // each), then the table: entry i times the scale is the byte length of its stretch of
    // frames.
    const uint8_t* v = frame + kVbriOffset;
    const uint32_t bytes = BigEndian32(v + 10);
    const uint32_t frames = BigEndian32(v + 14);
    const uint32_t entries = BigEndian16(v + 18);
    const uint32_t scale = BigEndian16(v + 20);
    const uint32_t entrySize = BigEndian16(v + 22);
    const uint32_t framesPerEntry = BigEndian16(v + 24);
    if (frames == 0 || frames > 0x7FFFFFFFu || bytes == 0 || bytes > 0x7FFFFFFFu) return false;
    vbr_.flags = VbrHeader::kFrames | VbrHeader::kBytes;
    vbr_.frames = int32_t(frames);
    vbr_.bytes = int32_t(bytes);
    vbr_.scale = -1;
    // The table, where it is whole and consistent, becomes the percent table of contents: entry
    // p the byte position of p percent of the frames, in 256ths of the stream.
    const uint32_t tableEnd = kVbriOffset + kVbriFixedSize + entries * entrySize;
    if (entries > 0 && entrySize >= 1 && entrySize <= 4 && framesPerEntry > 0 && scale > 0 &&
        tableEnd <= kVbrProbeSize) {
        const uint8_t* e = v + kVbriFixedSize;
        uint64_t position = 0;
        uint32_t entry = 0;
        for (int p = 0; p < 100; ++p) {
            const uint64_t frameAt = uint64_t(frames) * uint64_t(p) / 100;
            while (entry < entries && uint64_t(entry + 1) * framesPerEntry <= frameAt) {
                const uint8_t* field = e + entry * entrySize;
                uint32_t value = 0;
                for (uint32_t k = 0; k < entrySize; ++k) value = value << 8 | field[k];
                position += uint64_t(value) * scale;
                ++entry;
            }
            const uint64_t toc = position * 256 / bytes;
            vbr_.toc[p] = uint8_t(toc > 255 ? 255 : toc);
        }
        vbr_.flags |= VbrHeader::kToc;
    }
    SetVbrAverage();
    vbr_.valid = true;
    return true;
}

int32_t FrameParser::AverageBitrate() const {
    if (vbr_.HasAverage()) return vbr_.averageBitrate / 1000;
    if (frameCount_ == 0) return 0;
    return TruncateToInt32(double(bitrateSum_) / double(frameCount_));
}

uint32_t FrameParser::EstimatedFrameLength(int32_t kbps) const {
    if (kbps <= 0) return 0;
    const uint64_t length =
        header_tables::FrameBytes(header_.versionIndex, header_.layerIndex, uint64_t(kbps) * 1000,
                                  uint64_t(SampleRate()), 0);
    return length > UINT32_MAX ? UINT32_MAX : uint32_t(length);
}

int32_t FrameParser::Length() {
    const float msPerFrame = MsPerFrame();
    if (vbr_.HasFrames()) return TruncateToInt32(double(vbr_.frames) * double(msPerFrame));

    const uint32_t size = dataEnd_;
    if (size == 0) return 0;
    const uint32_t frameLength = EstimatedFrameLength(AverageBitrate());
    const uint32_t tell = reader_->Tell();
    // Without an estimate, or past the measured end, nothing is left to add.
    const uint32_t framesLeft = frameLength == 0 || tell >= size ? 0 : (size - tell) / frameLength;
    const double msLeft = std::trunc(double(framesLeft) * double(msPerFrame));
    return TruncateToInt32(msLeft + position_);
}
