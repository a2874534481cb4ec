#include "tag/TagLayout.h"

#include <cstring>

namespace tag_layout {

namespace {

uint32_t LittleEndian32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr uint32_t kId3v1Size = 128;
constexpr uint32_t kId3v1ExtendedSize = 227;  // "TAG+", before the ID3v1 tag
constexpr uint32_t kApeFooterSize = 32;
constexpr uint32_t kApeHeaderPresent = 0x80000000u;
constexpr uint32_t kLyricsTrailerSize = 15;  // six size digits and "LYRICS200"
constexpr uint32_t kId3v2FooterFlag = 0x10;

// The size of the tag that ends at `end`, or 0 when none does.
uint32_t TagEndingAt(uint32_t end, ReadAtFn readAt, void* context) {
    uint8_t b[kApeFooterSize];
    if (end >= kApeFooterSize && readAt(context, end - kApeFooterSize, b, kApeFooterSize) &&
        std::memcmp(b, "APETAGEX", 8) == 0) {
        // The size counts the items and the footer; a header, when present, comes on top.
        const uint64_t size = uint64_t(LittleEndian32(b + 12)) +
                              ((LittleEndian32(b + 20) & kApeHeaderPresent) ? kApeFooterSize : 0);
        return size >= kApeFooterSize && size <= end ? uint32_t(size) : 0;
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

uint32_t AudioEnd(uint32_t fileSize, ReadAtFn readAt, void* context) {
    uint32_t end = fileSize;
    // Each pass peels one tag; a file holds only a few, so the bound only guards against a
    // damaged file whose fields point into each other.
    for (int tags = 0; tags < 16; ++tags) {
        const uint32_t size = TagEndingAt(end, readAt, context);
        if (size == 0) break;
        end -= size;
    }
    return end;
}

}  // namespace tag_layout
