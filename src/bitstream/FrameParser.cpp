// Frame synchronisation and header parsing (ISO/IEC 11172-3 2.4.2.3, ISO/IEC 13818-3 2.4.2.3).
#include "bitstream/FrameParser.h"

#include <cstring>

#include "bitstream/BigEndian.h"
#include "bitstream/HeaderTables.h"
#include "tag/TagLayout.h"

namespace {

// Version bits 19-20: 11 MPEG-1, 10 MPEG-2, 00 MPEG-2.5, 01 reserved (-1).
int32_t VersionIndexOf(uint32_t header) {
    static const int32_t kVersion[4] = {2, -1, 1, 0};
    return kVersion[(header >> 19) & 3];
}

// Layer bits 17-18: 11 Layer I, 10 Layer II, 01 Layer III, 00 reserved (-1).
int32_t LayerIndexOf(uint32_t header) {
    static const int32_t kLayer[4] = {-1, 2, 1, 0};
    return kLayer[(header >> 17) & 3];
}

// Two headers of one stream: the same sync, version, layer and sampling frequency.
constexpr uint32_t kStreamBits = 0xFFFE0000u | 0x00000C00u;
bool SameStream(uint32_t a, uint32_t b) { return ((a ^ b) & kStreamBits) == 0; }

// Free format: bitrate index 0, the frame size not in the header.
bool FreeFormat(uint32_t header) { return ((header >> 12) & 15) == 0; }

// A header of the free-format stream `header` belongs to.
bool FreeFormatSibling(uint32_t next, uint32_t header) {
    return SameStream(next, header) && FreeFormat(next);
}

// "ID3" in the first three bytes of a header word.
constexpr uint32_t kId3Magic = 0x494433u;

}  // namespace

FrameParser::FrameParser(InputStream* reader) : reader_(reader) {
    const uint32_t size = reader_->Size();
    dataEnd_ = size == 0 ? 0 : tag_layout::AudioEnd(size, ReadStreamAt, reader_);
}

FrameParser::FrameParser(InputStream* reader, uint32_t dataEnd)
    : reader_(reader), dataEnd_(dataEnd) {}

FrameParser::~FrameParser() = default;

bool FrameParser::CrcFails(uint32_t coveredBits) const {
    if (header_.protectedFrame == 0) return false;
    uint32_t size = 0;
    const uint8_t* bits = reader_->BitBuffer(&size);
    return ProtectedBitsCrc(lastHeader_, bits, coveredBits) != crc_.crcWord;
}

int32_t FrameParser::SampleRate() const {
    return int32_t(header_tables::kSampleRate[header_.versionIndex * 3 + header_.sampleRateIndex]);
}

float FrameParser::MsPerFrame() const {
    return header_tables::kMsPerFrame[(header_.versionIndex * 3 + header_.layerIndex) * 3 +
                                      header_.sampleRateIndex];
}

bool FrameParser::PassesBasicTest(uint32_t header) {
    if ((header & 0xFFE00000u) != 0xFFE00000u) return false;  // 11 sync bits
    if (((header >> 17) & 3) == 0) return false;             // reserved layer
    const uint32_t bitrateIndex = (header >> 12) & 15;
    if (bitrateIndex == 15 || bitrateIndex == 0) return false;  // forbidden, free format
    if (((header >> 10) & 3) == 3) return false;                // reserved sampling frequency
    return true;
}

bool FrameParser::PassesCandidateTest(uint32_t header) const {
    // In sync, a frame must agree with the reference in sync, version, layer and sampling
    // frequency; bitrate, padding, protection and mode may change from frame to frame.
    return PassesBasicTest(header) &&
           (referenceHeader_ == 0 || SameStream(header, referenceHeader_));
}

bool FrameParser::FrameLength(uint32_t header, int32_t* length) {
    const int32_t version = VersionIndexOf(header);
    const int32_t layer = LayerIndexOf(header);
    const uint32_t bitrateIndex = (header >> 12) & 15;
    const uint32_t rateIndex = (header >> 10) & 3;
    if (version < 0 || layer < 0 || bitrateIndex == 15 || rateIndex == 3) return false;
    const uint32_t b = header_tables::BitrateRow(version, layer)[bitrateIndex];
    const uint32_t f = header_tables::kSampleRate[version * 3 + rateIndex];
    const uint32_t l = uint32_t(header_tables::FrameBytes(version, layer, b, f, (header >> 9) & 1));
    // A frame must at least hold its header and 32 bytes (which also refuses free format, b 0).
    // Lower sampling frequency Layer III frames at 8 kbit/s are shorter (24 to 26 bytes) and
    // valid: they need only hold their header, CRC word and side information.
    uint32_t minimum = 36;
    if (layer == 2 && version != 0) {
        const bool single = int32_t((header >> 6) & 3) == FrameHeader::kSingleChannel;
        minimum = 4 + header_tables::SideInfoBytes(version, single) +
                  (((header >> 16) & 1) == 0 ? 2 : 0);
        if (b == 0) return false;
    }
    if (l < minimum) return false;
    *length = int32_t(l - 4);
    return true;
}

// Free format. The slot is 4 bytes in Layer I and 1 byte in Layers II and III; the frame size
// of bitrate b is (12 b / f) slots in Layer I, 144 b / f bytes in Layers II and III (72 b / f
// for Layer III at the lower sampling frequencies). The sizes looked for run from 8 kbit/s to
// 448, 384 and 640 kbit/s for Layers I, II and III, and at most to what the look-ahead holds
// twice.
namespace {

uint32_t SlotBytes(int32_t layer) { return layer == 0 ? 4 : 1; }

uint32_t BytesPerFrameAt(uint32_t header, uint32_t kbps) {
    const int32_t version = VersionIndexOf(header);
    const int32_t layer = LayerIndexOf(header);
    const uint32_t f = header_tables::kSampleRate[version * 3 + ((header >> 10) & 3)];
    return uint32_t(header_tables::FrameBytes(version, layer, uint64_t(kbps) * 1000, f, 0));
}

}  // namespace

bool FrameParser::IsFreeFormatCandidate(uint32_t header) const {
    return (header & 0xFFE00000u) == 0xFFE00000u && ((header >> 17) & 3) != 0 &&
           VersionIndexOf(header) >= 0 && FreeFormat(header) &&
           ((header >> 10) & 3) != 3 &&
           (referenceHeader_ == 0 || SameStream(header, referenceHeader_));
}

bool FrameParser::FindFreeFormatSize(uint32_t header) {
    const int32_t layer = LayerIndexOf(header);
    const uint32_t slot = SlotBytes(layer);
    const uint32_t padding = ((header >> 9) & 1) * slot;
    const uint32_t mostKbps = layer == 0 ? 448 : layer == 1 ? 384 : 640;
    const uint32_t least = BytesPerFrameAt(header, 8) > 24 ? BytesPerFrameAt(header, 8) : 24;
    uint32_t most = BytesPerFrameAt(header, mostKbps) + slot;
    if (most > (kLookAheadSize - 8) / 2) most = (kLookAheadSize - 8) / 2;
    uint8_t look[kLookAheadSize];
    // look[i] is the frame's byte i + 4: the reader stands after the header.
    const uint32_t got = reader_->Read(look, 2 * most + 8, false);
    const bool endSeen = got < 2 * most + 8;
    const auto sibling = [&](uint32_t at) {  // a header of the same free-format stream at `at`
        return at >= 4 && at <= got && FreeFormatSibling(BigEndian32(look + at - 4), header);
    };
    for (uint32_t distance = least; distance <= most && distance + 4 <= got + 4; ++distance) {
        if (!sibling(distance)) continue;
        const uint32_t size = distance - padding;
        const uint32_t nextPadding = ((BigEndian32(look + distance - 4) >> 9) & 1) * slot;
        const uint32_t after = distance + size + nextPadding;
        // Confirmed by the header after the next one, or by the end of the data there.
        if (after + 4 <= got + 4 ? !sibling(after) : !(endSeen && after <= got + 4)) continue;
        freeSize_ = size;
        freeStream_ = header;
        return true;
    }
    return false;
}

bool FrameParser::StreamFrameLength(uint32_t header, int32_t* length) const {
    if (!FreeFormat(header)) return FrameLength(header, length);
    if (freeSize_ == 0 || !SameStream(header, freeStream_)) return false;
    const uint32_t padding = ((header >> 9) & 1) * SlotBytes(LayerIndexOf(header));
    *length = int32_t(freeSize_ + padding) - 4;
    return true;
}

int32_t FrameParser::FrameKbps() const {
    if (header_.bitrateIndex != 0)
        return int32_t(header_tables::BitrateRow(header_.versionIndex,
                                                 header_.layerIndex)[header_.bitrateIndex] /
                       1000);
    // The size solved for the bitrate, the padding slot left out.
    const uint32_t f = uint32_t(SampleRate());
    const uint64_t size = freeSize_;
    if (header_.layerIndex == 0) return int32_t(size / 4 * f / 12000);
    const uint64_t perKbps = header_.layerIndex == 2 && header_.versionIndex != 0 ? 72000 : 144000;
    return int32_t(size * f / perKbps);
}

int32_t FrameParser::AllocationBitrateIndex() const {
    if (header_.bitrateIndex != 0) return header_.bitrateIndex;
    const uint32_t* row = header_tables::BitrateRow(header_.versionIndex, header_.layerIndex);
    const uint32_t bps = uint32_t(FrameKbps()) * 1000;
    int32_t index = 1;
    while (index < 14 && row[index + 1] <= bps) ++index;
    return index;
}

bool FrameParser::ParseHeader(uint32_t header) {
    int32_t length = 0;
    if (!StreamFrameLength(header, &length)) return false;
    FillHeader(header, length, &header_);
    return true;
}

bool FrameParser::PeekHeader(uint32_t header, FrameHeader* fields) const {
    int32_t length = 0;
    if (!PassesCandidateTest(header) || !StreamFrameLength(header, &length)) return false;
    FillHeader(header, length, fields);
    return true;
}

bool FrameParser::IsDamage(const uint8_t* bytes, uint32_t size) const {
    if (size < 4) return false;
    const uint32_t header = BigEndian32(bytes);
    FrameHeader fields;
    int32_t length = 0;
    return !PeekHeader(header, &fields) && !IsFrameHeader(header, &length) &&
           !StartsWithTag(bytes, size) && !IsPadding(bytes, size);
}

bool FrameParser::DamageFollows() {
    uint8_t bytes[16];
    return IsDamage(bytes, reader_->Read(bytes, sizeof bytes, false));
}

bool FrameParser::StartsWithTag(const uint8_t* bytes, uint32_t size) {
    static const char* const kTags[] = {"TAG", "ID3", "APETAGEX", "LYRICSBEGIN"};
    for (const char* tag : kTags) {
        const size_t n = std::strlen(tag);
        if (size >= n && std::memcmp(bytes, tag, n) == 0) return true;
    }
    return false;
}

bool FrameParser::IsPadding(const uint8_t* bytes, uint32_t size) {
    if (size == 0 || (bytes[0] != 0x00 && bytes[0] != 0xFF)) return false;
    for (uint32_t i = 1; i < size; ++i)
        if (bytes[i] != bytes[0]) return false;
    return true;
}

bool FrameParser::IsFrameHeader(uint32_t header, int32_t* length) {
    return PassesBasicTest(header) && FrameLength(header, length);
}

void FrameParser::FillHeader(uint32_t header, int32_t length, FrameHeader* fields) {
    FrameHeader& h = *fields;
    h.versionIndex = VersionIndexOf(header);
    h.layerIndex = LayerIndexOf(header);
    h.protectedFrame = ((header >> 16) & 1) == 0 ? 1 : 0;
    h.bitrateIndex = int32_t((header >> 12) & 15);
    h.sampleRateIndex = int32_t((header >> 10) & 3);
    h.padding = int32_t((header >> 9) & 1);
    h.privateBit = int32_t((header >> 8) & 1);
    h.mode = int32_t((header >> 6) & 3);
    h.modeExtension = int32_t((header >> 4) & 3);
    h.copyright = int32_t((header >> 3) & 1);
    h.original = int32_t((header >> 2) & 1);
    h.emphasis = int32_t(header & 3);
    h.channels = h.mode == FrameHeader::kSingleChannel ? 1 : 2;
    h.frameDataLength = length;
    h.sideInfoLength = 0;
    if (h.layerIndex == 2) {
        h.sideInfoLength = int32_t(header_tables::SideInfoBytes(h.versionIndex, h.channels == 1));
        h.frameDataLength -= h.sideInfoLength;
    }
    if (h.protectedFrame) h.frameDataLength -= 2;
}

bool FrameParser::BodyIsComplete(uint32_t bodyStart, int32_t length) {
    return dataEnd_ == 0 || uint64_t(bodyStart) + uint64_t(length) <= dataEnd_;
}

bool FrameParser::SkipId3v2Tag(uint32_t at, uint32_t* header) {
    uint8_t bytes[tag_layout::kId3v2HeaderSize];
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(*header >> (24 - 8 * i));
    if (reader_->Read(bytes + 4, 6, false) != 6) return false;
    const uint32_t size = tag_layout::Id3v2TagSize(bytes);
    // A declared size that runs past the file is not trusted: the search goes on through the
    // tag's bytes as through any junk. Otherwise the tag is skipped by its size, never searched
    // through (cover art holds byte pairs that look like frame syncs), and never read.
    const uint32_t fileSize = reader_->Size();
    if (size == 0 || (fileSize != 0 && uint64_t(at) + size > fileSize)) return false;
    reader_->Seek(at + size);
    uint8_t next[4];
    *header = reader_->Read(next, 4, true) == 4 ? BigEndian32(next) : 0;
    return true;
}

bool FrameParser::ConfirmedBySuccessor(uint32_t header, int32_t length, uint32_t bodyStart) {
    uint8_t lookAhead[kLookAheadSize];
    const uint32_t n = uint32_t(length);
    uint32_t got = reader_->Read(lookAhead, n + 4, false);
    bool atEnd = reader_->IsAtEnd();
    // The tags at the end of the file (an ID3v1 tag among them) are not audio: the data ends
    // before them.
    if (dataEnd_ != 0 && uint64_t(bodyStart) + got > dataEnd_) {
        got = dataEnd_ > bodyStart ? dataEnd_ - bodyStart : 0;
        atEnd = true;
    }
    if (got == n + 4) {
        const uint32_t successor = BigEndian32(lookAhead + n);
        // A free-format frame is followed by one of its stream, a frame of a fixed bitrate by
        // one of a fixed bitrate.
        if (FreeFormat(header) ? FreeFormatSibling(successor, header)
                               : PassesCandidateTest(successor))
            return true;
        // The last frame before a change of format (sampling frequency, layer or version): the
        // successor opens a stream of its own, confirmed by the frame after it.
        return referenceHeader_ != 0 && PassesBasicTest(successor) &&
               StartsNewStream(successor, n + 4, lookAhead);
    }
    // The last frame of the data: its body is complete and nothing follows it, or only the
    // first bytes of a header of the same stream (a file cut inside the next header). A read
    // without consume delivers fewer bytes than asked only at the end of the data.
    if (got < n || !atEnd) return false;
    uint32_t cut = 0, present = 0;
    for (uint32_t i = 0; i < got - n; ++i) {
        cut |= uint32_t(lookAhead[n + i]) << (24 - 8 * i);
        present |= 0xFFu << (24 - 8 * i);
    }
    return ((cut ^ header) & present & kStreamBits) == 0;
}

bool FrameParser::StartsNewStream(uint32_t header) {
    uint8_t lookAhead[kLookAheadSize];
    return StartsNewStream(header, 0, lookAhead);
}

bool FrameParser::StartsNewStream(uint32_t header, uint32_t bodyAt, uint8_t* lookAhead) {
    int32_t length = 0;
    if (!FrameLength(header, &length)) return false;
    const uint32_t end = bodyAt + uint32_t(length);
    const uint32_t got = reader_->Read(lookAhead, end + 4, false);
    if (got == end + 4) {
        const uint32_t successor = BigEndian32(lookAhead + end);
        return PassesBasicTest(successor) && SameStream(successor, header);
    }
    return got == end && reader_->IsAtEnd();
}

uint32_t FrameParser::ReadNextFrame() {
    uint8_t bytes[4];
    if (reader_->Read(bytes, 4, true) < 4) return 1;
    uint32_t header = BigEndian32(bytes);
    uint32_t offset = reader_->Tell() - 4;
    if (dataEnd_ != 0 && uint64_t(offset) + 4 > dataEnd_) return 1;

    // A header where the last frame ended is taken in sync; look-ahead confirmation is for
    // headers found by searching.
    bool accepted = offset == nextFrameOffset_ && TakeInSync(header, offset);
    uint32_t budget = kSearchBudget;
    uint32_t at = offset;  // where the bytes of `header` start
    while (!accepted) {
        // An ID3v2 tag (at the start of a file, or between concatenated files): the search
        // goes on after it, with a budget of its own.
        if ((header >> 8) == kId3Magic && SkipId3v2Tag(at, &header)) {
            at = reader_->Tell() - 4;
            budget = kSearchBudget;
            if (dataEnd_ != 0 && uint64_t(at) + 4 > dataEnd_) return 1;
            continue;
        }
        if (PassesCandidateTest(header)) {
            int32_t length = 0;
            if (FrameLength(header, &length) && ConfirmedBySuccessor(header, length, at + 4) &&
                ParseHeader(header)) {
                lastHeader_ = header;
                if (referenceHeader_ == 0) referenceHeader_ = header;
                accepted = true;
                break;
            }
            referenceHeader_ = 0;
        } else if (IsFreeFormatCandidate(header)) {
            // The size found for the stream, or (a stream whose size changed, or the first
            // frame) a size found afresh.
            int32_t length = 0;
            const auto confirmed = [&] {
                return StreamFrameLength(header, &length) &&
                       ConfirmedBySuccessor(header, length, at + 4);
            };
            if ((confirmed() || (FindFreeFormatSize(header) && confirmed())) &&
                ParseHeader(header)) {
                lastHeader_ = header;
                if (referenceHeader_ == 0) referenceHeader_ = header;
                accepted = true;
                break;
            }
        } else if (referenceHeader_ != 0 && PassesBasicTest(header)) {
            // A header of another format while in sync: a lone one is refused, but one whose
            // successor one frame further on is of the same new format starts a new stream.
            if (StartsNewStream(header) && ParseHeader(header)) {
                lastHeader_ = header;
                referenceHeader_ = header;
                accepted = true;
                break;
            }
        }
        bool ok = false;
        const uint8_t next = reader_->ReadByte(&ok);
        if (!ok) return 1;
        header = (header << 8) | next;
        ++at;
        if (dataEnd_ != 0 && uint64_t(at) + 4 > dataEnd_) return 1;
        if (budget == 0) return 1;
        --budget;
    }

    Count(at);
    if (header_.protectedFrame) {
        uint8_t crc[2] = {0, 0};
        reader_->Read(crc, 2, true);
        crc_.crcWord = uint16_t((crc[0] << 8) | crc[1]);
    }
    return 0;
}

bool FrameParser::TakeInSync(uint32_t header, uint32_t at) {
    int32_t length = 0;
    if (lastHeader_ == 0 || !PassesCandidateTest(header) || !FrameLength(header, &length) ||
        !BodyIsComplete(at + 4, length) || (header != lastHeader_ && !ParseHeader(header)))
        return false;
    lastHeader_ = header;
    return true;
}

void FrameParser::Count(uint32_t at) {
    frameOffset_ = at;
    if (frameCount_ == 0) dataStart_ = frameOffset_;
    const int32_t frameLength =
        header_.frameDataLength + header_.sideInfoLength + 2 * header_.protectedFrame;
    nextFrameOffset_ = frameOffset_ + 4 + uint32_t(frameLength);
    frameNumber_ = nextNumber_;
    frameSample_ = nextSample_;
    nextNumber_ += 1;
    nextSample_ += uint64_t(SamplesPerFrame());
    if (index_ != nullptr) index_->Note(frameNumber_, frameOffset_, frameSample_);
    bitrateSum_ += uint32_t(FrameKbps());
    frameCount_ += 1;
    position_ += MsPerFrame();
}

uint32_t FrameParser::WalkInSync(const uint8_t* bytes, uint32_t size, uint32_t bytesOffset,
                                 uint64_t stopSample, bool* reached) {
    *reached = false;
    uint32_t walked = 0;
    for (;;) {
        const uint32_t at = nextFrameOffset_;
        if (at < bytesOffset || uint64_t(at - bytesOffset) + 4 > size) break;
        if (dataEnd_ != 0 && uint64_t(at) + 4 > dataEnd_) break;
        if (!TakeInSync(BigEndian32(bytes + (at - bytesOffset)), at)) break;
        Count(at);
        ++walked;
        if (frameSample_ + uint64_t(SamplesPerFrame()) > stopSample) {
            *reached = true;
            break;
        }
    }
    return walked;
}

int32_t FrameParser::SamplesPerFrame() const {
    if (header_.layerIndex == 0) return 384;
    return header_.layerIndex == 2 && header_.versionIndex != 0 ? 576 : 1152;
}

void FrameParser::SeekToNextFrame() { reader_->Seek(nextFrameOffset_); }

void FrameParser::MoveToFrame(uint32_t offset, uint32_t number, uint64_t sample) {
    reader_->Seek(offset);
    // A header there that agrees with the last one is taken as in sync, without look-ahead.
    nextFrameOffset_ = offset;
    nextNumber_ = number;
    nextSample_ = sample;
}

bool FrameParser::Resync() {
    reader_->Seek(frameOffset_ + 1);
    return true;
}

bool FrameParser::ForgetSync() {
    lastHeader_ = 0;
    referenceHeader_ = 0;
    return true;
}
