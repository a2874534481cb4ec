#include "tag/Id3v2Frames.h"

#include <cstring>
#include <new>

#include "tag/Id3v2Format.h"
#include "tag/Id3v2Reader.h"
#include "tag/TagLayout.h"

namespace tag_edit {

namespace {

using namespace id3v2_format;
using tag_layout::BigEndianBytes;

constexpr uint32_t kHeaderSize = tag_layout::kId3v2HeaderSize;
// The extended header's CRC flag: 2.3 in its 16-bit flags, 2.4 in its flag byte, where the tag
// restrictions have a bit too. A rewrite would leave both stale.
constexpr uint16_t kV23ExtendedCrc = 0x8000;
constexpr uint8_t kV24ExtendedCrc = 0x20;
constexpr uint8_t kV24ExtendedRestrictions = 0x10;

// The frame IDs of the fields, in Field order.
constexpr const char* kV22Ids[kFieldCount] = {"TT2", "TP1", "TAL", "TP2",
                                              "TRK", "TYE", "TCO", "COM"};
constexpr const char* kV23Ids[kFieldCount] = {"TIT2", "TPE1", "TALB", "TPE2",
                                              "TRCK", "TYER", "TCON", "COMM"};
// 2.4 dates the recording with TDRC; TYER belongs to 2.3, but writers mix them up, so both are
// the year in both versions.
constexpr const char kV24Year[] = "TDRC";

constexpr uint32_t kCommentLanguageEnd = 4;  // the encoding byte and the language

void SetLock(TagFrames* tag, Id3v2Lock lock) {
    if (tag->lock == Id3v2Lock::kNone) tag->lock = lock;
}

// Where the extended header ends, or 0 when it does not fit the tag; sets the lock its flags
// call for.
uint32_t SkipExtendedHeader(const uint8_t* tag, TagFrames* out) {
    const uint32_t room = out->framesLimit - kHeaderSize;
    const uint8_t* ext = tag + kHeaderSize;
    if (room < 6) return 0;
    uint64_t size = 0;
    if (out->version == 3) {
        // The size counts the bytes after itself: flags (2), padding size (4), CRC (4).
        size = 4 + uint64_t(BigEndianBytes(ext, 4));
        if (size < 10 || size > room) return 0;
        if (BigEndianBytes(ext + 4, 2) & kV23ExtendedCrc) SetLock(out, Id3v2Lock::kExtendedHeader);
    } else {
        // The size counts the whole header: size (4), flag bytes (1), flags, their data.
        if (!tag_layout::SyncsafeBytes(ext)) return 0;
        size = tag_layout::Syncsafe(ext);
        if (size < 6 || size > room) return 0;
        if (ext[5] & (kV24ExtendedCrc | kV24ExtendedRestrictions))
            SetLock(out, Id3v2Lock::kExtendedHeader);
    }
    return kHeaderSize + uint32_t(size);
}

bool AllZero(const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// Walks the frames from out->framesStart, filling spans when given; returns how many there are.
// Sets framesEnd, and the lock for damage or frames stored other than plain.
uint32_t WalkFrames(const uint8_t* tag, TagFrames* out, FrameSpan* spans) {
    const int version = out->version;
    const uint32_t idLength = version == 2 ? 3 : 4;
    const uint32_t headerSize = version == 2 ? 6 : 10;
    const uint32_t limit = out->framesLimit;
    // In 2.4 the tag's flag stands for every frame's.
    const bool allUnsynchronised = (out->flags & kTagUnsynchronised) != 0;
    uint32_t count = 0;
    uint32_t position = out->framesStart;
    out->framesEnd = position;
    while (position < limit) {
        const uint8_t* h = tag + position;
        if (h[0] == 0) {
            if (!AllZero(h, limit - position)) SetLock(out, Id3v2Lock::kDamaged);
            break;
        }
        if (limit - position < headerSize || !ValidFrameId(h, idLength)) {
            SetLock(out, Id3v2Lock::kDamaged);
            break;
        }
        uint32_t size = 0;
        uint16_t flags = 0;
        uint32_t prefix = 0;
        bool plain = true;
        if (version == 2) {
            size = BigEndianBytes(h + 3, 3);
        } else if (version == 3) {
            size = BigEndianBytes(h + 4, 4);
            flags = uint16_t(BigEndianBytes(h + 8, 2));
            if (flags & kV23Compressed) SetLock(out, Id3v2Lock::kCompressed);
            if (flags & kV23Encrypted) SetLock(out, Id3v2Lock::kEncrypted);
            plain = (flags & (kV23Compressed | kV23Encrypted)) == 0;
            if (flags & kV23Grouped) prefix += 1;
        } else {
            if (!tag_layout::SyncsafeBytes(h + 4)) {
                SetLock(out, Id3v2Lock::kDamaged);
                break;
            }
            size = tag_layout::Syncsafe(h + 4);
            flags = uint16_t(BigEndianBytes(h + 8, 2));
            if (flags & kV24Compressed) SetLock(out, Id3v2Lock::kCompressed);
            if (flags & kV24Encrypted) SetLock(out, Id3v2Lock::kEncrypted);
            if (flags & kV24Unsynchronised) SetLock(out, Id3v2Lock::kUnsynchronised);
            plain = !allUnsynchronised && (flags & (kV24Compressed | kV24Encrypted |
                                                    kV24Unsynchronised)) == 0;
            if (flags & kV24Grouped) prefix += 1;
            if (flags & kV24DataLength) prefix += 4;
        }
        if (size > limit - position - headerSize || prefix > size) {
            SetLock(out, Id3v2Lock::kDamaged);
            break;
        }
        if (spans != nullptr) {
            FrameSpan& span = spans[count];
            span.offset = position;
            span.size = headerSize + size;
            span.dataOffset = position + headerSize + prefix;
            span.plain = plain;
            span.field = plain ? FrameField(h, version, tag + span.dataOffset, size - prefix) : -1;
        }
        ++count;
        position += headerSize + size;
        out->framesEnd = position;
    }
    return count;
}

// ---- Text ----------------------------------------------------------------------------------

// Decodes the first string of n bytes in the frame encoding into out.
bool DecodeInto(uint8_t encoding, const uint8_t* p, uint32_t n, Text* out) {
    // The longest UTF-8 the bytes can give: two bytes for each ISO-8859-1 byte, three for two
    // bytes of UTF-16, at most as many as UTF-8 itself (a malformed sequence becomes one '?').
    const uint64_t room = 2 * uint64_t(n) + 1;
    if (room > UINT32_MAX) return false;
    char* utf8 = new (std::nothrow) char[room];
    if (utf8 == nullptr) return false;
    DecodeId3v2String(encoding, p, n, utf8, uint32_t(room));
    const bool assigned = out->Assign(utf8, std::strlen(utf8));
    delete[] utf8;
    return assigned;
}

bool CommentWithoutDescription(const uint8_t* data, uint32_t size) {
    if (size < kCommentLanguageEnd || data[0] > 3) return false;
    const uint8_t* description = data + kCommentLanguageEnd;
    const uint32_t rest = size - kCommentLanguageEnd;
    // Only whether it is empty matters; a UTF-16 description may be a byte-order mark alone.
    char shown[8];
    DecodeId3v2String(data[0], description, Id3v2StringLength(data[0], description, rest), shown,
                      sizeof shown);
    return shown[0] == '\0';
}

void PutUtf16(uint32_t unit, uint8_t* dest) {
    dest[0] = uint8_t(unit);
    dest[1] = uint8_t(unit >> 8);
}

// A string in the frame encoding of the version: 2.4 UTF-8; 2.3 ISO-8859-1 when every character
// has a code there, else UTF-16LE with a byte-order mark. Returns its size; writes it when dest
// is given. The encoding byte goes to *encoding.
uint32_t EncodeString(int version, const char* utf8, uint32_t length, uint8_t* encoding,
                      uint8_t* dest) {
    if (version == 4) {
        *encoding = 3;
        if (dest != nullptr) std::memcpy(dest, utf8, length);
        return length;
    }
    bool latin1 = true;
    uint32_t units = 0;
    for (uint32_t at = 0; at < length;) {
        const uint32_t c = NextCodePoint(utf8, length, &at);
        if (c > 0xFF) latin1 = false;
        units += c > 0xFFFF ? 2 : 1;
    }
    *encoding = latin1 ? 0 : 1;
    if (dest == nullptr) return latin1 ? units : 2 + 2 * units;
    uint32_t n = 0;
    if (!latin1) {
        PutUtf16(0xFEFF, dest);
        n = 2;
    }
    for (uint32_t at = 0; at < length;) {
        const uint32_t c = NextCodePoint(utf8, length, &at);
        if (latin1) {
            dest[n++] = uint8_t(c);
        } else if (c > 0xFFFF) {
            PutUtf16(0xD800 + ((c - 0x10000) >> 10), dest + n);
            PutUtf16(0xDC00 + ((c - 0x10000) & 0x3FF), dest + n + 2);
            n += 4;
        } else {
            PutUtf16(c, dest + n);
            n += 2;
        }
    }
    return n;
}

// A comment's empty description in an encoding EncodeString chooses: its terminator, after its
// own byte-order mark in UTF-16.
uint32_t EmptyDescriptionSize(uint8_t encoding) { return encoding == 1 ? 4 : 1; }

const char* FrameId(int version, int32_t field) {
    return version == 4 && field == kYear ? kV24Year : kV23Ids[field];
}

}  // namespace

TagFrames::~TagFrames() { delete[] frames; }

uint32_t NextCodePoint(const char* text, uint32_t length, uint32_t* at) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    const uint32_t i = *at;
    const uint8_t lead = p[i];
    *at = i + 1;
    if (lead < 0x80) return lead;
    uint32_t extra = 0;
    uint32_t c = 0;
    uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, c = lead & 0x07, least = 0x10000;
    } else {
        return 0xFFFD;
    }
    if (length - i - 1 < extra) return 0xFFFD;
    for (uint32_t k = 1; k <= extra; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) return 0xFFFD;
        c = c << 6 | (p[i + k] & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
    *at = i + 1 + extra;
    return c;
}

bool ParseTagFrames(const uint8_t* tag, uint32_t size, TagFrames* out) {
    delete[] out->frames;
    out->frames = nullptr;
    out->count = 0;
    out->version = tag[3];
    out->flags = tag[5];
    out->lock = Id3v2Lock::kNone;
    out->framesLimit = size;
    out->framesStart = out->framesEnd = kHeaderSize;
    if (out->version == 2) SetLock(out, Id3v2Lock::kVersion22);
    if (out->flags & kTagUnsynchronised) SetLock(out, Id3v2Lock::kUnsynchronised);
    if (out->version == 4 && (out->flags & kTagFooter)) {
        SetLock(out, Id3v2Lock::kFooter);
        out->framesLimit = size - kHeaderSize;
    }
    // 2.2's flag in this place marks a compressed tag, whose frames cannot be read; before 2.4
    // an unsynchronised tag's frame sizes count the bytes after resynchronising, not the stored
    // ones.
    if ((out->version == 2 && (out->flags & kTagExtendedHeader)) ||
        (out->version < 4 && (out->flags & kTagUnsynchronised)))
        return true;
    if (out->version >= 3 && (out->flags & kTagExtendedHeader)) {
        const uint32_t end = SkipExtendedHeader(tag, out);
        if (end == 0) {
            SetLock(out, Id3v2Lock::kDamaged);
            return true;
        }
        out->framesStart = out->framesEnd = end;
    }
    // Counted first, then listed: a tag of many small frames needs no guess at the list's size.
    TagFrames counted;
    counted.version = out->version;
    counted.flags = out->flags;
    counted.framesStart = out->framesStart;
    counted.framesLimit = out->framesLimit;
    const uint32_t count = WalkFrames(tag, &counted, nullptr);
    out->frames = new (std::nothrow) FrameSpan[count > 0 ? count : 1];
    if (out->frames == nullptr) return false;
    out->count = WalkFrames(tag, out, out->frames);
    return true;
}

int32_t FieldOfId(const uint8_t* id, int version) {
    for (int32_t field = 0; field < kFieldCount; ++field) {
        if (version == 2) {
            if (std::memcmp(id, kV22Ids[field], 3) == 0) return field;
        } else if (std::memcmp(id, kV23Ids[field], 4) == 0) {
            return field;
        }
    }
    if (version != 2 && std::memcmp(id, kV24Year, 4) == 0) return kYear;
    return -1;
}

int32_t FrameField(const uint8_t* id, int version, const uint8_t* data, uint32_t size) {
    const int32_t field = FieldOfId(id, version);
    // A comment with a description belongs to whoever wrote it (players' private notes).
    if (field == kComment && !CommentWithoutDescription(data, size)) return -1;
    return field;
}

bool FrameFieldText(int32_t field, const uint8_t* data, uint32_t size, Text* out) {
    if (size == 0 || data[0] > 3) return out->Assign("", 0);
    const uint8_t encoding = data[0];
    const uint8_t* text = data + 1;
    uint32_t length = size - 1;
    if (field == kComment) {
        if (size < kCommentLanguageEnd) return out->Assign("", 0);
        const uint8_t* description = data + kCommentLanguageEnd;
        const uint32_t rest = size - kCommentLanguageEnd;
        const uint32_t start = Id3v2StringLength(encoding, description, rest) +
                               Id3v2TerminatorSize(encoding);
        text = description + (start < rest ? start : rest);
        length = start < rest ? rest - start : 0;
    }
    if (field != kGenre) return DecodeInto(encoding, text, length, out);
    Text raw;
    if (!DecodeInto(encoding, text, length, &raw)) return false;
    Id3v2Text genre;
    ParseId3v2Genre(raw.Get(), &genre);
    return out->Assign(genre.genre, std::strlen(genre.genre));
}

uint32_t NewFrameSize(int version, int32_t field, const char* utf8, uint32_t length) {
    uint8_t encoding = 0;
    const uint32_t text = EncodeString(version, utf8, length, &encoding, nullptr);
    const uint32_t lead = field == kComment ? kCommentLanguageEnd + EmptyDescriptionSize(encoding)
                                            : 1;
    return kHeaderSize + lead + text;
}

void WriteNewFrame(int version, int32_t field, const char* utf8, uint32_t length,
                   const uint8_t* language, uint8_t* dest) {
    const uint32_t size = NewFrameSize(version, field, utf8, length) - kHeaderSize;
    std::memcpy(dest, FrameId(version, field), 4);
    // 2.4 sizes are syncsafe: 7 bits a byte.
    for (int i = 0; i < 4; ++i) {
        dest[4 + i] = version == 4 ? uint8_t(size >> (7 * (3 - i)) & 0x7F)
                                   : uint8_t(size >> (8 * (3 - i)));
    }
    dest[8] = dest[9] = 0;
    uint8_t* body = dest + kHeaderSize;
    uint8_t encoding = 0;
    EncodeString(version, utf8, length, &encoding, nullptr);
    body[0] = encoding;
    uint8_t* text = body + 1;
    if (field == kComment) {
        std::memcpy(body + 1, language, 3);
        uint8_t* description = body + kCommentLanguageEnd;
        const uint32_t n = EmptyDescriptionSize(encoding);
        std::memset(description, 0, n);
        if (encoding == 1) PutUtf16(0xFEFF, description);
        text = description + n;
    }
    EncodeString(version, utf8, length, &encoding, text);
}

bool ParsePictureFrame(int version, const uint8_t* data, uint32_t size, Picture* out) {
    if (size < 1 || data[0] > 3) return false;
    const uint8_t encoding = data[0];
    uint32_t at = 1;
    char mime[sizeof out->mime] = {};
    if (version == 2) {
        // A 3-character image format in place of the MIME type.
        if (size - at < 3) return false;
        char format[4] = {};
        for (int i = 0; i < 3; ++i) {
            const char c = char(data[at + uint32_t(i)]);
            format[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
            if (format[i] == '\0' || uint8_t(format[i]) >= 0x80) return false;
        }
        const char* subtype = std::strcmp(format, "jpg") == 0 ? "jpeg" : format;
        std::memcpy(mime, "image/", 6);
        std::memcpy(mime + 6, subtype, std::strlen(subtype) + 1);
        at += 3;
    } else {
        const void* end = std::memchr(data + at, 0, size - at);
        if (end == nullptr) return false;
        const uint32_t length = uint32_t(static_cast<const uint8_t*>(end) - (data + at));
        const uint32_t kept = length < sizeof mime - 1 ? length : sizeof mime - 1;
        for (uint32_t i = 0; i < kept; ++i) {
            // Latin-1 by the format; anything else is kept out of a printable field.
            const uint8_t c = data[at + i];
            mime[i] = c >= 0x20 && c < 0x7F ? char(c) : '?';
        }
        at += length + 1;
    }
    if (size - at < 1) return false;
    const uint8_t type = data[at++];
    const uint32_t description = Id3v2StringLength(encoding, data + at, size - at);
    if (description == size - at) return false;  // no terminator: no room for the picture
    at += description + Id3v2TerminatorSize(encoding);
    if (at >= size) return false;
    out->present = true;
    std::memcpy(out->mime, mime, sizeof mime);
    out->type = type;
    out->data = data + at;
    out->size = size - at;
    return true;
}

}  // namespace tag_edit
