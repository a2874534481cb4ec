// ID3v2 tags for tests, built byte by byte: frames of each version with their size and flag
// variants, whole tags with unsynchronisation, the text encodings; APEv2 tags; and a file in
// memory that counts what a reader asks of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace id3v2_bytes {

using Bytes = std::vector<uint8_t>;

inline Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Bytes with zero bytes among them.
inline Bytes B(const char* s, size_t size) { return Bytes(s, s + size); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes BigEndian(uint32_t value, int count) {
    Bytes out;
    for (int i = count - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

inline Bytes Syncsafe(uint32_t value) {
    return {uint8_t(value >> 21 & 0x7F), uint8_t(value >> 14 & 0x7F), uint8_t(value >> 7 & 0x7F),
            uint8_t(value & 0x7F)};
}

// What a writer stores: a 0x00 after each 0xFF that a byte of 0xE0 or more or 0x00 follows, and
// after a final 0xFF.
inline Bytes Unsynchronise(const Bytes& in) {
    Bytes out;
    for (size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] >= 0xE0 || in[i + 1] == 0x00))
            out.push_back(0x00);
    }
    return out;
}

// ---- Frame bodies ---------------------------------------------------------------------------

enum class Order { kLittleWithMark, kBigWithMark, kBigWithoutMark };

inline Bytes Utf16(const std::u16string& s, Order order) {
    Bytes out;
    if (order == Order::kLittleWithMark) out = {0xFF, 0xFE};
    if (order == Order::kBigWithMark) out = {0xFE, 0xFF};
    for (char16_t unit : s) {
        if (order == Order::kLittleWithMark) {
            out.push_back(uint8_t(unit & 0xFF));
            out.push_back(uint8_t(unit >> 8));
        } else {
            out.push_back(uint8_t(unit >> 8));
            out.push_back(uint8_t(unit & 0xFF));
        }
    }
    return out;
}

// A text frame's body: the encoding byte, then the string's bytes as given.
inline Bytes Text(uint8_t encoding, const Bytes& string) { return Cat({{encoding}, string}); }
inline Bytes Latin1(const std::string& s) { return Text(0, B(s)); }

// ---- Tags -----------------------------------------------------------------------------------

struct Frame {
    std::string id;
    Bytes body;
    uint16_t flags = 0;
    bool plainSize = false;     // 2.4: the size written as a plain 32-bit number
    int64_t declaredSize = -1;  // the size field, when it is not the body's size
};

inline Bytes FrameBytes(int version, const Frame& frame) {
    const uint32_t size =
        frame.declaredSize >= 0 ? uint32_t(frame.declaredSize) : uint32_t(frame.body.size());
    Bytes out = B(frame.id);
    if (version == 2) {
        out = Cat({out, BigEndian(size, 3)});
    } else {
        const Bytes sizeBytes =
            version == 4 && !frame.plainSize ? Syncsafe(size) : BigEndian(size, 4);
        out = Cat({out, sizeBytes, BigEndian(frame.flags, 2)});
    }
    return Cat({out, frame.body});
}

struct Tag {
    int version = 3;
    std::vector<Frame> frames;
    uint8_t flags = 0;
    size_t padding = 0;
    Bytes extendedHeader;
    int64_t declaredSize = -1;  // the header's size field, when it is not the body's size
};

// The tag's bytes. With the unsynchronisation flag, 2.2 and 2.3 tags are unsynchronised here as
// a whole (after their frame sizes were written); 2.4 frames come unsynchronised from the case.
inline Bytes Build(const Tag& tag) {
    Bytes body = tag.extendedHeader;
    // Appended in place: the tags of the budget tests hold thousands of frames.
    for (const Frame& frame : tag.frames) {
        const Bytes bytes = FrameBytes(tag.version, frame);
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    body.resize(body.size() + tag.padding, 0);
    if ((tag.flags & 0x80) && tag.version < 4) body = Unsynchronise(body);
    const uint32_t size =
        tag.declaredSize >= 0 ? uint32_t(tag.declaredSize) : uint32_t(body.size());
    const Bytes fields = Cat({{uint8_t(tag.version), 0, tag.flags}, Syncsafe(size)});
    Bytes out = Cat({B("ID3"), fields, body});
    if (tag.version == 4 && (tag.flags & 0x10)) out = Cat({out, B("3DI"), fields});
    return out;
}

inline Bytes Build(int version, std::vector<Frame> frames, uint8_t flags = 0, size_t padding = 0) {
    Tag tag;
    tag.version = version;
    tag.frames = std::move(frames);
    tag.flags = flags;
    tag.padding = padding;
    return Build(tag);
}

// ---- APEv2 ----------------------------------------------------------------------------------

inline Bytes LittleEndian32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Value size, flags (bits 1-2: 0 text, 1 binary), the key and its terminator, the value.
inline Bytes ApeItem(const std::string& key, const Bytes& value, uint32_t flags = 0) {
    return Cat({LittleEndian32(uint32_t(value.size())), LittleEndian32(flags), B(key), {0}, value});
}

// The header or footer of a tag whose items take `itemsSize` bytes: the size counts items and
// footer.
inline Bytes ApeBlock(uint32_t itemsSize, uint32_t itemCount, uint32_t flags) {
    return Cat({B("APETAGEX"), LittleEndian32(2000), LittleEndian32(itemsSize + 32),
                LittleEndian32(itemCount), LittleEndian32(flags), Bytes(8, 0)});
}

// The items between an optional header and the footer.
inline Bytes ApeTag(const std::vector<Bytes>& items, bool withHeader = true) {
    Bytes body;
    for (const Bytes& item : items) body.insert(body.end(), item.begin(), item.end());
    const uint32_t count = uint32_t(items.size());
    const uint32_t kHasHeader = 0x80000000u, kIsHeader = 0x20000000u;
    if (!withHeader) return Cat({body, ApeBlock(uint32_t(body.size()), count, 0)});
    return Cat({ApeBlock(uint32_t(body.size()), count, kHasHeader | kIsHeader), body,
                ApeBlock(uint32_t(body.size()), count, kHasHeader)});
}

// ---- Reading --------------------------------------------------------------------------------

// The file in memory, with a count of what the reader asked of it.
struct MemoryFile {
    Bytes bytes;
    uint64_t bytesAsked = 0;
    uint32_t largestRead = 0;
    uint32_t reads = 0;
};

inline bool ReadMemory(void* context, uint32_t offset, uint8_t* dest, uint32_t count) {
    MemoryFile* file = static_cast<MemoryFile*>(context);
    ++file->reads;
    file->bytesAsked += count;
    file->largestRead = std::max(file->largestRead, count);
    if (uint64_t(offset) + count > file->bytes.size()) return false;
    std::memcpy(dest, file->bytes.data() + offset, count);
    return true;
}

}  // namespace id3v2_bytes
