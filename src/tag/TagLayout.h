// Where the tags of an MP3 file sit, so that their bytes are never taken for audio: ID3v2 tags at
// the start of a file (or between concatenated files), and ID3v1, APEv2, Lyrics3v2 and appended
// ID3v2 tags at its end, in any order. Plain data code: the bytes come from the caller.
#pragma once

#include <cstdint>

namespace tag_layout {

// The size of the ID3v2 header every tag starts with.
constexpr uint32_t kId3v2HeaderSize = 10;

// Whether 3 bytes are an ID3v1 tag's "TAG", in any mix of cases: or-ing 0x20 maps exactly the
// upper- and lower-case letter together.
inline bool IsId3v1Magic(const uint8_t* b) {
    return (b[0] | 0x20) == 't' && (b[1] | 0x20) == 'a' && (b[2] | 0x20) == 'g';
}

// An unsigned big-endian integer of `count` bytes (at most 4), as ID3v2 and the encoder's
// extension of the VBR header store their plain numbers.
inline uint32_t BigEndianBytes(const uint8_t* p, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | p[i];
    return value;
}

// An unsigned little-endian 32-bit integer, as APEv2 stores its numbers.
inline uint32_t LittleEndian32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// An ID3v2 syncsafe integer: 4 bytes of 7 bits each, most significant first.
inline uint32_t Syncsafe(const uint8_t* p) {
    return uint32_t(p[0]) << 21 | uint32_t(p[1]) << 14 | uint32_t(p[2]) << 7 | uint32_t(p[3]);
}
// Whether 4 bytes can be a syncsafe integer: no byte has its top bit set.
inline bool SyncsafeBytes(const uint8_t* p) { return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0; }

// The whole size of the ID3v2 tag whose first 10 bytes are `header` (header, extended header,
// frames, padding and the footer when flagged), or 0 when they are not an ID3v2 header of version
// 2.2, 2.3 or 2.4 (the magic, a known version, a revision below 0xFF, syncsafe size bytes).
uint32_t Id3v2TagSize(const uint8_t* header);

// Reads count bytes at offset from the start of the file; false when they cannot all be read.
typedef bool (*ReadAtFn)(void* context, uint32_t offset, uint8_t* dest, uint32_t count);

// Where the audio of a file of fileSize bytes ends: before the tags at its end (ID3v1, with the
// extended "TAG+" block before it; APEv2 with or without its header; Lyrics3v2; an ID3v2 tag
// with a footer), peeled one after another, in any order.
uint32_t AudioEnd(uint32_t fileSize, ReadAtFn readAt, void* context);

// The items of an APEv2 tag: itemsSize bytes from itemsStart of the file (between its optional
// header and its footer), itemCount of them as the footer declares.
struct Apev2Items {
    uint32_t itemsStart = 0;
    uint32_t itemsSize = 0;
    uint32_t itemCount = 0;
};

// Finds the APEv2 tag among the tags at the end of the file, as AudioEnd peels them. False when
// there is none, or it holds no items.
bool FindApev2Items(uint32_t fileSize, ReadAtFn readAt, void* context, Apev2Items* items);

// The most frames or items of one tag that a reader walks. Taggers write a few dozen; a tag of
// thousands is damaged or made to stall the reader, and the walk ends there with what it found.
constexpr uint32_t kMostTagItems = 4096;

// The bytes of one tag, [start, end) of the file, read through the callback in blocks, so that a
// tag of many small frames or items costs a few large reads rather than one or two per item (in
// the plug-in each read is a seek, a read and a seek back through the host). The first block is
// small; each one that carries on where the last ended, or not far past it, is twice as large, up
// to kBlockSize, and one further on (the walk skipped a picture) is small again, so that large
// pictures are not read. What one tag costs is bounded by kMostReads and kMostBytes: once either is spent, reads
// fail, as at the end of the file.
class BlockReader {
public:
    static constexpr uint32_t kBlockSize = 65536;
    // Room for the text frames that come before a picture, and little of the picture itself.
    static constexpr uint32_t kFirstBlock = 256;
    // Each picture skipped costs a read: a tag needs a few, so 256 reads are spent only by a tag
    // made to cost. 2 MB, 40 reads once the blocks have grown, is far more than the text of any
    // tag. make bench-tags times a tag that spends each (a few milliseconds under wine64).
    static constexpr uint32_t kMostReads = 256;
    static constexpr uint32_t kMostBytes = 2u << 20;

    // buffer: kBlockSize bytes, the caller's, kept until the reader is done with.
    BlockReader(ReadAtFn readAt, void* context, uint32_t start, uint32_t end, uint8_t* buffer);

    // The count bytes at offset (at most kBlockSize of them), valid until the next call; null
    // when they are not all inside the tag or could not be read.
    const uint8_t* Bytes(uint32_t offset, uint32_t count);
    // The same bytes copied to dest; false where Bytes gives null.
    bool Read(uint32_t offset, uint8_t* dest, uint32_t count);

private:
    bool Fill(uint32_t offset, uint32_t count);

    ReadAtFn readAt_;
    void* context_;
    uint32_t start_;
    uint32_t end_;
    // Reads that end past this fail: a failed read shows the file ends before its last byte.
    uint32_t readableEnd_;
    uint8_t* buffer_;
    uint32_t bufferStart_ = 0;  // the file offset of buffer_[0]
    uint32_t buffered_ = 0;
    uint32_t block_ = 0;
    uint32_t reads_ = 0;
    uint32_t bytes_ = 0;
};

}  // namespace tag_layout
