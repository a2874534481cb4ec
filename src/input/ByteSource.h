// Whatever holds the file the reader reads: a player's file callbacks, a file on disk, bytes in
// memory. Two operations, with the meaning of the C library's read and seek.
#pragma once

#include <cstdint>

class ByteSource {
public:
    // Where a seek's offset counts from.
    static constexpr int32_t kFromStart = 0;
    static constexpr int32_t kFromCurrent = 1;
    static constexpr int32_t kFromEnd = 2;

    virtual ~ByteSource() = default;
    // Copies up to count bytes from the position on into dest and moves past them; *got
    // receives how many (fewer only at the end of the file, or on a failure).
    virtual void Read(void* dest, uint32_t count, uint32_t* got) = 0;
    // Moves the position to offset from the origin; *previous receives the position before the
    // move. Returns 0 when the source
    // cannot move, any other value when it moved.
    virtual int32_t Seek(int32_t offset, int32_t origin, uint32_t* previous) = 0;
};
