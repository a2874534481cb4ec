#include "tag/Id3v2Reader.h"

#include <cstring>
#include <new>

#include "tag/GenreList.h"
#include "tag/Id3v2Format.h"

namespace {

using namespace id3v2_format;
using tag_layout::BigEndianBytes;

constexpr uint32_t kHeaderSize = tag_layout::kId3v2HeaderSize;
// How much of a wanted frame is read: far more than any field holds, so a longer text is only
// cut where the field would cut it anyway.
constexpr uint32_t kFrameReadCap = 4096;
// How much of a tag unsynchronised as a whole is read. Its frame sizes count resynchronised
// bytes, so its frames cannot be skipped in the file and the tag is read into memory; the text
// frames come before the pictures in practice, and a picture is what makes a tag large.
constexpr uint32_t kUnsynchronisedTagCap = 256 * 1024;
// The largest piece the unsynchronised tag is read in, halved when a read fails so that a file
// ending inside the tag still gives the bytes before its end.
constexpr uint32_t kReadChunk = 16 * 1024;

static_assert(sizeof(Id3v2Text::year) > 4, "the year field holds four characters");

bool ValidId(const uint8_t* id, uint32_t length) { return ValidFrameId(id, length); }

// Undoes unsynchronisation in place: the 0x00 after each 0xFF goes. Returns the new length.
uint32_t Resynchronise(uint8_t* bytes, uint32_t count) {
    uint32_t length = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        bytes[length++] = b;
        if (b == 0xFF && i + 1 < count && bytes[i + 1] == 0x00) ++i;
    }
    return length;
}

// Reads up to count bytes at offset; returns how many were read, fewer when the file ends first
// (the callback reads all or nothing, so a failed piece is retried in halves).
uint32_t ReadAvailable(tag_layout::ReadAtFn readAt, void* context, uint32_t offset,
                       uint8_t* dest, uint32_t count) {
    uint32_t got = 0;
    uint32_t piece = kReadChunk;
    while (got < count && piece > 0) {
        const uint32_t n = count - got < piece ? count - got : piece;
        if (readAt(context, offset + got, dest + got, n)) {
            got += n;
        } else {
            piece = n / 2;
        }
    }
    return got;
}

// ---- Text ----------------------------------------------------------------------------------

// A UTF-8 field of fixed size that characters are appended to; the first character that does
// not fit ends it, so a field is always cut at a character boundary and always terminated.
class Utf8Field {
public:
    Utf8Field(char* dest, uint32_t size) : dest_(dest), size_(size) { dest_[0] = '\0'; }

    // False once the field is full.
    bool Append(uint32_t codePoint) {
        if (full_) return false;
        uint8_t bytes[4];
        uint32_t count = 0;
        if (codePoint < 0x80) {
            bytes[count++] = uint8_t(codePoint);
        } else if (codePoint < 0x800) {
            bytes[count++] = uint8_t(0xC0 | codePoint >> 6);
            bytes[count++] = uint8_t(0x80 | (codePoint & 0x3F));
        } else if (codePoint < 0x10000) {
            bytes[count++] = uint8_t(0xE0 | codePoint >> 12);
            bytes[count++] = uint8_t(0x80 | (codePoint >> 6 & 0x3F));
            bytes[count++] = uint8_t(0x80 | (codePoint & 0x3F));
        } else {
            bytes[count++] = uint8_t(0xF0 | codePoint >> 18);
            bytes[count++] = uint8_t(0x80 | (codePoint >> 12 & 0x3F));
            bytes[count++] = uint8_t(0x80 | (codePoint >> 6 & 0x3F));
            bytes[count++] = uint8_t(0x80 | (codePoint & 0x3F));
        }
        if (count > size_ - 1 - length_) {
            full_ = true;
            return false;
        }
        std::memcpy(dest_ + length_, bytes, count);
        length_ += count;
        dest_[length_] = '\0';
        return true;
    }

private:
    char* dest_;
    uint32_t size_;
    uint32_t length_ = 0;
    bool full_ = false;
};

constexpr uint32_t kReplacement = '?';

void DecodeLatin1(const uint8_t* p, uint32_t n, Utf8Field* out) {
    for (uint32_t i = 0; i < n && p[i] != 0; ++i) {
        if (!out->Append(p[i])) return;
    }
}

// UTF-16 in the byte order its byte-order mark gives, big-endian without one. A surrogate pair is
// one character; a surrogate without its partner is a replacement character.
void DecodeUtf16(const uint8_t* p, uint32_t n, Utf8Field* out) {
    bool bigEndian = true;
    uint32_t i = 0;
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        bigEndian = false;
        i = 2;
    } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        i = 2;
    }
    auto unitAt = [&](uint32_t at) -> uint32_t {
        return bigEndian ? uint32_t(p[at]) << 8 | p[at + 1] : uint32_t(p[at + 1]) << 8 | p[at];
    };
    for (; i + 1 < n; i += 2) {
        const uint32_t unit = unitAt(i);
        if (unit == 0) return;
        uint32_t codePoint = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const uint32_t next = i + 3 < n ? unitAt(i + 2) : 0;
            if (next >= 0xDC00 && next <= 0xDFFF) {
                codePoint = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
                i += 2;
            } else {
                codePoint = kReplacement;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            codePoint = kReplacement;
        }
        if (!out->Append(codePoint)) return;
    }
}

// UTF-8 checked as it is copied: each malformed sequence (a stray continuation byte, a lead byte
// whose sequence breaks off, an overlong form, a surrogate, a value past U+10FFFF) becomes one
// replacement character, and decoding resumes at the byte that broke it.
void DecodeUtf8(const uint8_t* p, uint32_t n, Utf8Field* out) {
    uint32_t i = 0;
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) i = 3;  // a byte-order mark
    while (i < n && p[i] != 0) {
        const uint8_t lead = p[i++];
        if (lead < 0x80) {
            if (!out->Append(lead)) return;
            continue;
        }
        uint32_t extra = 0;
        uint32_t codePoint = 0;
        // The range of the byte after the lead, narrowed where the lead alone would allow an
        // overlong form, a surrogate or a value past U+10FFFF.
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            codePoint = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            codePoint = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            if (!out->Append(kReplacement)) return;
            continue;
        }
        uint32_t matched = 0;
        while (matched < extra && i < n && p[i] >= low && p[i] <= high) {
            codePoint = codePoint << 6 | (p[i] & 0x3F);
            ++i;
            ++matched;
            low = 0x80;
            high = 0xBF;
        }
        if (!out->Append(matched == extra ? codePoint : kReplacement)) return;
    }
}

bool KnownEncoding(uint8_t encoding) { return encoding <= 3; }

// The first string of n bytes in the frame encoding `encoding` (0 ISO-8859-1, 1 UTF-16 with a
// byte-order mark, 2 UTF-16BE, 3 UTF-8): it ends at its terminator or at the end of the bytes.
void DecodeString(uint8_t encoding, const uint8_t* p, uint32_t n, Utf8Field* out) {
    switch (encoding) {
        case 0: DecodeLatin1(p, n, out); break;
        case 1:
        case 2: DecodeUtf16(p, n, out); break;  // a mark in UTF-16BE text is honoured too
        case 3: DecodeUtf8(p, n, out); break;
        default: break;
    }
}

}  // namespace

uint32_t Id3v2StringLength(uint8_t encoding, const uint8_t* p, uint32_t n) {
    if (encoding == 1 || encoding == 2) {
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            if (p[i] == 0 && p[i + 1] == 0) return i;
        }
        return n;
    }
    const void* terminator = std::memchr(p, 0, n);
    return terminator != nullptr ? uint32_t(static_cast<const uint8_t*>(terminator) - p) : n;
}

uint32_t Id3v2TerminatorSize(uint8_t encoding) { return encoding == 1 || encoding == 2 ? 2 : 1; }

void DecodeId3v2String(uint8_t encoding, const uint8_t* p, uint32_t n, char* dest, uint32_t size) {
    Utf8Field field(dest, size);
    DecodeString(encoding, p, n, &field);
}

namespace {

// Keeps the first `characters` characters of a UTF-8 string.
void KeepCharacters(char* text, uint32_t characters) {
    uint32_t seen = 0;
    for (char* c = text; *c != '\0'; ++c) {
        if ((uint8_t(*c) & 0xC0) == 0x80) continue;
        if (seen++ == characters) {
            *c = '\0';
            return;
        }
    }
}

// Copies a UTF-8 string into a field of `size` bytes, cut at a character boundary.
void CopyUtf8(char* dest, uint32_t size, const char* source) {
    const size_t whole = std::strlen(source);
    size_t length = whole < size - 1 ? whole : size - 1;
    while (length > 0 && length < whole && (uint8_t(source[length]) & 0xC0) == 0x80) --length;
    std::memcpy(dest, source, length);
    dest[length] = '\0';
}

// ---- Genre ---------------------------------------------------------------------------------

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (AsciiLower(*a) != AsciiLower(*b)) return false;
    }
    return *a == *b;
}

int32_t GenreByName(const char* name) {
    for (int32_t i = 0; i < kGenreCount; ++i) {
        if (EqualIgnoringCase(name, kGenreNames[i])) return i;
    }
    return -1;
}

// The number `text` spells in decimal digits only, or -1 (also for more digits than any index
// has, so that a long number cannot overflow).
int32_t GenreNumber(const char* text, size_t length) {
    if (length == 0 || length > 3) return -1;
    int32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The names 2.3 writes as "(RX)" and "(CR)" and 2.4 as "RX" and "CR".
const char* SpecialGenre(const char* text, size_t length) {
    if (length != 2) return nullptr;
    if (text[0] == 'R' && text[1] == 'X') return "Remix";
    if (text[0] == 'C' && text[1] == 'R') return "Cover";
    return nullptr;
}

// The genre of a TCON frame's text: a reference to the list in parentheses ("(13)", "(RX)"),
// perhaps followed by a refinement ("(13)Pop") or more references ("(13)(17)"); a number alone
// ("13"); or a name ("Pop", and "((Name)" for a name that starts with a parenthesis).
void ParseGenre(const char* text, Id3v2Text* out) {
    int32_t index = -1;
    const char* name = nullptr;
    const char* close = text[0] == '(' && text[1] != '(' ? std::strchr(text, ')') : nullptr;
    if (close != nullptr) {
        const char* reference = text + 1;
        const size_t length = size_t(close - reference);
        const int32_t number = GenreNumber(reference, length);
        if (number >= 0 && number < kGenreCount) index = number;
        name = SpecialGenre(reference, length);
        const char* refinement = close + 1;
        if (refinement[0] == '(') refinement = refinement[1] == '(' ? refinement + 1 : "";
        if (refinement[0] != '\0') {
            name = refinement;
        } else if (index >= 0) {
            name = kGenreNames[index];
        } else if (name == nullptr) {
            name = text;  // an index past the list: kept as written
        }
    } else {
        const char* plain = text[0] == '(' && text[1] == '(' ? text + 1 : text;
        const size_t length = std::strlen(plain);
        const int32_t number = GenreNumber(plain, length);
        if (number >= 0 && number < kGenreCount) index = number;
        name = index >= 0 ? kGenreNames[index] : SpecialGenre(plain, length);
        if (name == nullptr) name = plain;
    }
    if (index < 0) index = GenreByName(name);
    if (name[0] == '\0') return;
    CopyUtf8(out->genre, sizeof out->genre, name);
    out->genreIndex = index;
}

// ---- Frames --------------------------------------------------------------------------------

enum class Field { kNone, kTitle, kArtist, kAlbum, kYear, kDate, kComment, kGenre };

struct FrameName {
    const char* id;
    Field field;
};

constexpr FrameName kV22Frames[] = {
    {"TT2", Field::kTitle}, {"TP1", Field::kArtist}, {"TAL", Field::kAlbum},
    {"TYE", Field::kYear},  {"COM", Field::kComment}, {"TCO", Field::kGenre},
};
// TYER belongs to 2.3 and TDRC to 2.4, but writers mix them up, so both are read in both.
constexpr FrameName kV23Frames[] = {
    {"TIT2", Field::kTitle}, {"TPE1", Field::kArtist},  {"TALB", Field::kAlbum},
    {"TYER", Field::kYear},  {"TDRC", Field::kDate},    {"COMM", Field::kComment},
    {"TCON", Field::kGenre},
};

Field FieldOf(const uint8_t* id, int version) {
    if (version == 2) {
        for (const FrameName& f : kV22Frames) {
            if (std::memcmp(id, f.id, 3) == 0) return f.field;
        }
        return Field::kNone;
    }
    for (const FrameName& f : kV23Frames) {
        if (std::memcmp(id, f.id, 4) == 0) return f.field;
    }
    return Field::kNone;
}

// Takes the text of the wanted frames into the record: the first frame of each kind that gives
// text, except for the comment, where one without a description is preferred.
class TextCollector final : public Id3v2FrameSink {
public:
    explicit TextCollector(Id3v2Text* text) : text_(text) {}

    bool Wants(const uint8_t* id, int version) override {
        const Field field = FieldOf(id, version);
        return field != Field::kNone && Wants(field);
    }

    void Take(const uint8_t* id, int version, const uint8_t* data, uint32_t size) override {
        Take(FieldOf(id, version), data, size);
    }

private:
    // Whether a frame for `field` could still change the record; the others are not read.
    bool Wants(Field field) const {
        switch (field) {
            case Field::kTitle: return text_->title[0] == '\0';
            case Field::kArtist: return text_->artist[0] == '\0';
            case Field::kAlbum: return text_->album[0] == '\0';
            case Field::kYear:
            case Field::kDate: return text_->year[0] == '\0';
            case Field::kComment: return !commentWithoutDescription_;
            case Field::kGenre: return text_->genre[0] == '\0';
            case Field::kNone: break;
        }
        return false;
    }

    // The frame's data (its encoding byte first), with any flag bytes already removed.
    void Take(Field field, const uint8_t* data, uint32_t size) {
        if (size == 0 || !KnownEncoding(data[0])) return;
        switch (field) {
            case Field::kTitle: TakeText(data, size, text_->title, sizeof text_->title); break;
            case Field::kArtist: TakeText(data, size, text_->artist, sizeof text_->artist); break;
            case Field::kAlbum: TakeText(data, size, text_->album, sizeof text_->album); break;
            case Field::kYear: TakeText(data, size, text_->year, sizeof text_->year); break;
            case Field::kDate:
                // A 2.4 timestamp ("2004-05-06T12:00"): its year.
                TakeText(data, size, text_->year, sizeof text_->year);
                KeepCharacters(text_->year, 4);
                break;
            case Field::kComment: TakeComment(data, size); break;
            case Field::kGenre: {
                char genre[256];
                TakeText(data, size, genre, sizeof genre);
                ParseGenre(genre, text_);
                break;
            }
            case Field::kNone: break;
        }
    }

    static void Decode(uint8_t encoding, const uint8_t* p, uint32_t n, char* dest, uint32_t size) {
        DecodeId3v2String(encoding, p, n, dest, size);
    }

    // A text frame: the encoding byte, then the string.
    static void TakeText(const uint8_t* data, uint32_t size, char* dest, uint32_t destSize) {
        Decode(data[0], data + 1, size - 1, dest, destSize);
    }

    // Encoding, a 3-byte language, a description terminated in the frame's encoding, the text.
    void TakeComment(const uint8_t* data, uint32_t size) {
        constexpr uint32_t kLanguageEnd = 4;
        if (size < kLanguageEnd) return;
        const uint8_t encoding = data[0];
        const uint8_t* description = data + kLanguageEnd;
        const uint32_t rest = size - kLanguageEnd;
        const uint32_t descriptionLength = Id3v2StringLength(encoding, description, rest);
        // Only whether the description is empty matters; a UTF-16 one may be a mark alone.
        char shown[8];
        Decode(encoding, description, descriptionLength, shown, sizeof shown);
        const bool withoutDescription = shown[0] == '\0';
        if (haveComment_ && !withoutDescription) return;
        const uint32_t textStart = descriptionLength + Id3v2TerminatorSize(encoding);
        const uint32_t textLength = textStart < rest ? rest - textStart : 0;
        char comment[sizeof text_->comment];
        Decode(encoding, description + (textLength > 0 ? textStart : 0), textLength, comment,
               sizeof comment);
        // A comment frame without text gives nothing, and so takes no one's place.
        if (comment[0] == '\0') return;
        std::memcpy(text_->comment, comment, sizeof comment);
        haveComment_ = true;
        commentWithoutDescription_ = withoutDescription;
    }

    Id3v2Text* text_;
    bool haveComment_ = false;
    bool commentWithoutDescription_ = false;
};

// The bytes of a tag after its header, positions counted from there: read from the file in
// blocks, or from a resynchronised copy in memory. Positions past `end` are outside the tag,
// whatever the file holds there.
struct TagBytes {
    tag_layout::BlockReader* blocks;
    uint32_t base;          // the file offset of position 0; base + end fits in 32 bits
    const uint8_t* memory;  // the copy, or null
    uint32_t end;

    // False unless all count bytes are inside the tag and were read.
    bool Read(uint32_t position, uint8_t* dest, uint32_t count) const {
        if (position > end || count > end - position) return false;
        if (memory != nullptr) {
            std::memcpy(dest, memory + position, count);
            return true;
        }
        return blocks->Read(base + position, dest, count);
    }
};

struct Layout {
    int version;
    uint32_t idLength;
    uint32_t headerSize;
    bool extendedHeader;
    bool allFramesUnsynchronised;  // 2.4: the tag flag stands for every frame's flag
};

// Whether a frame body of `size` bytes at bodyStart ends where something valid begins: the end
// of the tag, padding, or another frame ID.
bool LandsOnFrameBoundary(const TagBytes& tag, const Layout& layout, uint32_t bodyStart,
                          uint32_t size) {
    if (size > tag.end - bodyStart) return false;
    const uint32_t next = bodyStart + size;
    if (next == tag.end) return true;
    const uint32_t left = tag.end - next;
    const uint32_t count = left < layout.idLength ? left : layout.idLength;
    uint8_t id[4];
    if (!tag.Read(next, id, count)) return false;
    if (id[0] == 0) return true;
    return count == layout.idLength && ValidId(id, count);
}

// A 2.4 frame size is syncsafe, but some writers store it plain. The syncsafe reading is kept
// unless it leads nowhere and the plain one leads to a frame boundary.
uint32_t V24FrameSize(const TagBytes& tag, const Layout& layout, const uint8_t* sizeBytes,
                      uint32_t bodyStart) {
    const uint32_t plain = BigEndianBytes(sizeBytes, 4);
    if (!tag_layout::SyncsafeBytes(sizeBytes)) return plain;
    const uint32_t syncsafe = tag_layout::Syncsafe(sizeBytes);
    if (syncsafe == plain || LandsOnFrameBoundary(tag, layout, bodyStart, syncsafe) ||
        !LandsOnFrameBoundary(tag, layout, bodyStart, plain))
        return syncsafe;
    return plain;
}

// Reads one wanted frame's body (its first kFrameReadCap bytes) into work and hands its data on.
void ReadFrame(const TagBytes& tag, const Layout& layout, const uint8_t* id, uint16_t flags,
               uint32_t bodyStart, uint32_t size, uint8_t* work, Id3v2FrameSink* sink) {
    bool unsynchronised = false;
    uint32_t prefix = 0;  // the bytes the flags add before the data
    if (layout.version == 3) {
        if (flags & (kV23Compressed | kV23Encrypted)) return;
        if (flags & kV23Grouped) prefix += 1;
    } else if (layout.version == 4) {
        if (flags & (kV24Compressed | kV24Encrypted)) return;
        if (flags & kV24Grouped) prefix += 1;
        if (flags & kV24DataLength) prefix += 4;
        unsynchronised = layout.allFramesUnsynchronised || (flags & kV24Unsynchronised) != 0;
    }
    uint32_t count = size < kFrameReadCap ? size : kFrameReadCap;
    if (!tag.Read(bodyStart, work, count)) return;
    // Unsynchronisation covers everything after the frame header, the flag bytes included.
    if (unsynchronised) count = Resynchronise(work, count);
    if (count <= prefix) return;
    sink->Take(id, layout.version, work + prefix, count - prefix);
}

void WalkFrames(const TagBytes& tag, const Layout& layout, uint8_t* work, Id3v2FrameSink* sink) {
    uint32_t position = 0;
    if (layout.extendedHeader) {
        uint8_t sizeBytes[4];
        if (!tag.Read(0, sizeBytes, 4)) return;
        // 2.3 counts the bytes after the size field, 2.4 the whole extended header.
        const uint64_t skip = layout.version == 3 ? 4 + uint64_t(BigEndianBytes(sizeBytes, 4))
                                                  : uint64_t(tag_layout::Syncsafe(sizeBytes));
        if (skip < 4 || skip > tag.end) return;
        position = uint32_t(skip);
    }
    uint8_t header[10];
    for (uint32_t frames = 0;
         frames < tag_layout::kMostTagItems && tag.end - position >= layout.headerSize; ++frames) {
        if (!tag.Read(position, header, layout.headerSize)) return;
        // Padding starts with a zero byte; anything else outside the ID alphabet is damage.
        if (!ValidId(header, layout.idLength)) return;
        const uint32_t bodyStart = position + layout.headerSize;
        uint32_t size = 0;
        uint16_t flags = 0;
        if (layout.version == 2) {
            size = BigEndianBytes(header + 3, 3);
        } else {
            size = layout.version == 3 ? BigEndianBytes(header + 4, 4)
                                       : V24FrameSize(tag, layout, header + 4, bodyStart);
            flags = uint16_t(BigEndianBytes(header + 8, 2));
        }
        // A frame that overruns its tag is damaged, and so is every size after it.
        if (size > tag.end - bodyStart) return;
        if (sink->Wants(header, layout.version))
            ReadFrame(tag, layout, header, flags, bodyStart, size, work, sink);
        position = bodyStart + size;
    }
}

// The text collector and another sink over one walk: each frame goes to those that want it.
class BothSinks final : public Id3v2FrameSink {
public:
    BothSinks(Id3v2FrameSink* first, Id3v2FrameSink* second) : first_(first), second_(second) {}

    bool Wants(const uint8_t* id, int version) override {
        return Asks(first_, id, version) || Asks(second_, id, version);
    }

    void Take(const uint8_t* id, int version, const uint8_t* data, uint32_t size) override {
        if (Asks(first_, id, version)) first_->Take(id, version, data, size);
        if (Asks(second_, id, version)) second_->Take(id, version, data, size);
    }

private:
    static bool Asks(Id3v2FrameSink* sink, const uint8_t* id, int version) {
        return sink != nullptr && sink->Wants(id, version);
    }

    Id3v2FrameSink* first_;
    Id3v2FrameSink* second_;
};

Id3v2Walk Walk(tag_layout::ReadAtFn readAt, void* context, uint32_t offset,
               Id3v2FrameSink* sink) {
    uint8_t header[kHeaderSize];
    if (!readAt(context, offset, header, kHeaderSize)) return Id3v2Walk::kNoTag;
    if (tag_layout::Id3v2TagSize(header) == 0) return Id3v2Walk::kNoTag;

    const int version = header[3];
    const uint8_t flags = header[5];
    if (version == 2 && (flags & kTagExtendedHeader)) return Id3v2Walk::kWalked;
    const uint64_t base = uint64_t(offset) + kHeaderSize;
    if (base > UINT32_MAX) return Id3v2Walk::kWalked;
    // The size excludes the header and a 2.4 footer. It is only a bound: reads past the end of
    // the file fail, and nothing is allocated by it.
    uint64_t end = tag_layout::Syncsafe(header + 6);
    if (end > UINT32_MAX - base) end = UINT32_MAX - base;

    const Layout layout = {version,
                           version == 2 ? 3u : 4u,
                           version == 2 ? 6u : 10u,
                           version >= 3 && (flags & kTagExtendedHeader) != 0,
                           version == 4 && (flags & kTagUnsynchronised) != 0};
    TagBytes tag = {nullptr, uint32_t(base), nullptr, uint32_t(end)};
    // 2.2 and 2.3 unsynchronise the finished tag, so their frame sizes count resynchronised
    // bytes and the tag is read into a copy to resynchronise; 2.4 unsynchronises each frame's
    // body and its sizes count the stored bytes. Either way one allocation holds the wanted
    // frame's bytes, then the copy or the blocks.
    const bool wholeTagUnsynchronised = (flags & kTagUnsynchronised) != 0 && version < 4;
    const uint32_t stored = tag.end < kUnsynchronisedTagCap ? tag.end : kUnsynchronisedTagCap;
    const uint32_t room =
        kFrameReadCap + (wholeTagUnsynchronised ? stored : tag_layout::BlockReader::kBlockSize);
    uint8_t* work = new (std::nothrow) uint8_t[room];
    if (work == nullptr) return Id3v2Walk::kNoMemory;
    uint8_t* bytes = work + kFrameReadCap;
    tag_layout::BlockReader blocks(readAt, context, tag.base, tag.base + tag.end, bytes);
    if (wholeTagUnsynchronised) {
        const uint32_t got = ReadAvailable(readAt, context, tag.base, bytes, stored);
        tag.memory = bytes;
        tag.end = Resynchronise(bytes, got);
    } else {
        tag.blocks = &blocks;
    }
    WalkFrames(tag, layout, work, sink);
    delete[] work;
    return Id3v2Walk::kWalked;
}

}  // namespace

Id3v2Walk ReadId3v2(tag_layout::ReadAtFn readAt, void* context, uint32_t offset, Id3v2Text* text,
                    Id3v2FrameSink* other) {
    if (text != nullptr) *text = Id3v2Text();
    TextCollector collector(text);
    BothSinks sinks(text != nullptr ? &collector : nullptr, other);
    const Id3v2Walk walk = Walk(readAt, context, offset, &sinks);
    if (text != nullptr) text->present = walk == Id3v2Walk::kWalked;
    return walk;
}

bool WalkId3v2Frames(tag_layout::ReadAtFn readAt, void* context, uint32_t offset,
                     Id3v2FrameSink* sink) {
    return Walk(readAt, context, offset, sink) == Id3v2Walk::kWalked;
}

bool ReadId3v2Text(tag_layout::ReadAtFn readAt, void* context, uint32_t offset, Id3v2Text* text) {
    // Without the memory the text is not read at all, rather than read in part.
    return ReadId3v2(readAt, context, offset, text, nullptr) == Id3v2Walk::kWalked;
}

void ParseId3v2Genre(const char* text, Id3v2Text* out) { ParseGenre(text, out); }
