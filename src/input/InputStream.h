// The abstract byte and bit stream the frame parser and the decoders read from. The slot order
// of the virtual operations is fixed: destructor, IsAtEnd, FillBits, GetBits, Read, ReadByte,
// Tell, Seek, BitPosition, Size, ReadAt, BitBuffer.
#pragma once

#include <cstdint>

#include "input/ByteSource.h"

class InputStream {
public:
    virtual ~InputStream() = default;

    // True once the source has no more bytes to give; unread bytes may still wait in a cache.
    virtual bool IsAtEnd() = 0;
    // Loads the next n bytes into the bit buffer and restarts bit reading at its first bit.
    virtual bool FillBits(uint32_t n) = 0;
    // The next n (0..32) bits of the bit buffer, most significant first.
    virtual uint32_t GetBits(uint32_t n) = 0;
    // Copies up to count bytes; with consume false the same bytes come again on the next read.
    virtual uint32_t Read(uint8_t* dest, uint32_t count, bool consume) = 0;
    // One byte; *ok is false when nothing was left to read.
    virtual uint8_t ReadByte(bool* ok) = 0;
    // The logical position in the file: the next byte Read delivers.
    virtual uint32_t Tell() = 0;
    virtual bool Seek(uint32_t position) = 0;
    virtual uint32_t BitPosition() = 0;
    virtual uint32_t Size() = 0;
    // Reads at another place of the file without disturbing the stream: 0 done, 1 failed. The
    // origin is one of ByteSource's (input/ByteSource.h).
    virtual uint32_t ReadAt(int32_t offset, int32_t origin, uint8_t* dest, uint32_t count,
                            uint32_t* got) = 0;
    // The bit buffer GetBits reads, for a bit cursor (bitstream/BitCursor.h: StreamBits): *size
    // receives the bytes it holds, after which at least eight zero bytes follow.
    virtual const uint8_t* BitBuffer(uint32_t* size) = 0;
};

// InputStream::ReadAt as a plain read callback for the tag readers (tag/TagLayout.h), the stream
// as its context: true when all count bytes at offset (from the file's start) were read.
inline bool ReadStreamAt(void* stream, uint32_t offset, uint8_t* dest, uint32_t count) {
    uint32_t got = 0;
    return static_cast<InputStream*>(stream)->ReadAt(int32_t(offset), ByteSource::kFromStart,
                                                     dest, count, &got) ==
               0 &&
           got == count;
}
