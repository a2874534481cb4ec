#include "tag/TagLayout.h"

#include <cstring>

namespace tag_layout {

namespace {

constexpr uint32_t kId3v1Size = 128;
constexpr uint32_t kId3v1ExtendedSize = 227;  // "TAG+", before the ID3v1 tag
constexpr uint32_t kApeFooterSize = 32;
constexpr uint32_t kApeHeaderPresent = 0x80000000u;
constexpr uint32_t kLyricsTrailerSize = 15;  // six size digits and "LYRICS200"
constexpr uint32_t kId3v2FooterFlag = 0x10;

// The size of the tag that ends at `end`, or 0 when none does. An APEv2 tag's items are
// described in *ape; for other tags ape->itemsSize is 0.
uint32_t TagEndingAt(uint32_t end, ReadAtFn readAt, void* context, Apev2Items* ape) {
    *ape = Apev2Items();
    uint8_t b[kApeFooterSize];
    if (end >= kApeFooterSize && readAt(context, end - kApeFooterSize, b, kApeFooterSize) &&
        std::memcmp(b, "APETAGEX", 8) == 0) {
        // The size counts the items and the footer; a header, when present, comes on top.
        const uint32_t itemsAndFooter = LittleEndian32(b + 12);
        const uint64_t size = uint64_t(itemsAndFooter) +
                              ((LittleEndian32(b + 20) & kApeHeaderPresent) ? kApeFooterSize : 0);
        if (size < kApeFooterSize || size > end) return 0;
        // A size below the footer's own is peeled all the same (with its header), itemless.
        if (itemsAndFooter > kApeFooterSize) {
            ape->itemsSize = itemsAndFooter - kApeFooterSize;
            ape->itemsStart = end - itemsAndFooter;
            ape->itemCount = LittleEndian32(b + 16);
        }
        return uint32_t(size);
    }
    if (end >= kLyricsTrailerSize && readAt(context, end - kLyricsTrailerSize, b, 15) &&
        std::memcmp(b + 6, "LYRICS200", 9) == 0) {
        uint32_t size = 0;
        for (int i = 0; i < 6; ++i) {
            if (b[i] < '0' || b[i] > '9') return 0;
            size = size * 10 + uint32_t(b[i] - '0');
        }
        // The size counts from "LYRICSBEGIN" to the start of the trailer.
        uint8_t begin[11];
        if (size < 11 || uint64_t(size) + kLyricsTrailerSize > end ||
            !readAt(context, end - kLyricsTrailerSize - size, begin, 11) ||
            std::memcmp(begin, "LYRICSBEGIN", 11) != 0)
            return 0;
        return size + kLyricsTrailerSize;
    }
    // The longer magics first: "APETAGEX" holds "TAG" too.
    if (end >= kId3v1Size && readAt(context, end - kId3v1Size, b, 4) && IsId3v1Magic(b)) {
        uint8_t extended[4];
        if (end >= kId3v1Size + kId3v1ExtendedSize &&
            readAt(context, end - kId3v1Size - kId3v1ExtendedSize, extended, 4) &&
            std::memcmp(extended, "TAG+", 4) == 0)
            return kId3v1Size + kId3v1ExtendedSize;
        return kId3v1Size;
    }
    // An ID3v2.4 tag appended at the end: its footer "3DI" repeats the header's fields.
    if (end >= 2 * kId3v2HeaderSize && readAt(context, end - kId3v2HeaderSize, b, 10) &&
        std::memcmp(b, "3DI", 3) == 0 && b[3] == 4 && b[4] != 0xFF &&
        (b[5] & kId3v2FooterFlag) != 0 && SyncsafeBytes(b + 6)) {
        const uint64_t size = uint64_t(Syncsafe(b + 6)) + 2 * kId3v2HeaderSize;
        return size <= end ? uint32_t(size) : 0;
    }
    return 0;
}

}  // namespace

uint32_t Id3v2TagSize(const uint8_t* header) {
    if (std::memcmp(header, "ID3", 3) != 0) return 0;
    const uint8_t version = header[3];
    if (version < 2 || version > 4 || header[4] == 0xFF || !SyncsafeBytes(header + 6)) return 0;
    uint32_t size = kId3v2HeaderSize + Syncsafe(header + 6);
    if (version == 4 && (header[5] & kId3v2FooterFlag) != 0) size += kId3v2HeaderSize;
    return size;
}

namespace {

// Peels the tags off the end of the file, one after another, until none is left or an APEv2 tag
// with items is met (then *ape describes them). Returns where the last tag peeled starts.
uint32_t PeelTags(uint32_t fileSize, ReadAtFn readAt, void* context, bool stopAtApe,
                  Apev2Items* ape) {
    uint32_t end = fileSize;
    // Each pass peels one tag; a file holds only a few, so the bound only guards against a
    // damaged file whose fields point into each other.
    for (int tags = 0; tags < 16; ++tags) {
        const uint32_t size = TagEndingAt(end, readAt, context, ape);
        if (size == 0) break;
        if (stopAtApe && ape->itemsSize > 0) break;
        end -= size;
    }
    return end;
}

}  // namespace

uint32_t AudioEnd(uint32_t fileSize, ReadAtFn readAt, void* context) {
    Apev2Items ape;
    return PeelTags(fileSize, readAt, context, false, &ape);
}

bool FindApev2Items(uint32_t fileSize, ReadAtFn readAt, void* context, Apev2Items* items) {
    PeelTags(fileSize, readAt, context, true, items);
    return items->itemsSize > 0;
}

BlockReader::BlockReader(ReadAtFn readAt, void* context, uint32_t start, uint32_t end,
                         uint8_t* buffer)
    : readAt_(readAt),
      context_(context),
      start_(start),
      end_(end),
      readableEnd_(end),
      buffer_(buffer) {}

const uint8_t* BlockReader::Bytes(uint32_t offset, uint32_t count) {
    if (offset < start_ || offset > end_ || count > end_ - offset) return nullptr;
    if (count == 0) return buffer_;
    if (offset >= bufferStart_ && offset - bufferStart_ <= buffered_ &&
        count <= buffered_ - (offset - bufferStart_))
        return buffer_ + (offset - bufferStart_);
    if (count > kBlockSize) return nullptr;
    return Fill(offset, count) ? buffer_ : nullptr;
}

bool BlockReader::Read(uint32_t offset, uint8_t* dest, uint32_t count) {
    const uint8_t* bytes = Bytes(offset, count);
    if (bytes == nullptr) return false;
    std::memcpy(dest, bytes, count);
    return true;
}

// Reads a block that starts at offset and holds at least the count bytes there.
bool BlockReader::Fill(uint32_t offset, uint32_t count) {
    const uint32_t bufferEnd = bufferStart_ + buffered_;
    // Frames larger than the last block, or a small picture among them, are passed by a larger
    // block; only a skip of more than the largest block (a picture) or a step back starts small.
    const bool within = buffered_ > 0 && offset >= bufferStart_ && offset <= bufferEnd;
    const bool near = within || (buffered_ > 0 && offset > bufferEnd &&
                                 offset - bufferEnd <= kBlockSize);
    block_ = !near ? kFirstBlock : block_ < kBlockSize / 2 ? 2 * block_ : kBlockSize;
    // The bytes already read that the new block starts with stay, and are not read again.
    const uint32_t kept = within ? bufferEnd - offset : 0;
    if (kept > 0) std::memmove(buffer_, buffer_ + (offset - bufferStart_), kept);
    bufferStart_ = offset;
    buffered_ = kept;
    if (offset > readableEnd_ || count > readableEnd_ - offset) return false;
    const uint32_t room = readableEnd_ - offset;
    uint32_t piece = (block_ > count ? block_ : count) - kept;
    if (piece > room - kept) piece = room - kept;
    const uint32_t needed = count - kept;  // more than 0: the bytes were not all buffered
    for (;;) {
        if (reads_ == kMostReads || bytes_ > kMostBytes - needed) return false;
        if (piece > kMostBytes - bytes_) piece = kMostBytes - bytes_;
        ++reads_;
        bytes_ += piece;
        if (readAt_(context_, offset + kept, buffer_ + kept, piece)) {
            buffered_ = kept + piece;
            return true;
        }
        // The callback reads all or nothing: smaller pieces find the bytes before the end.
        readableEnd_ = offset + kept + piece - 1;
        if (piece == needed) return false;
        piece = piece / 2 > needed ? piece / 2 : needed;
    }
}

}  // namespace tag_layout
