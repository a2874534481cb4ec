/*
 * Computes the CRC word of a protected frame from a table built at compile time. MakeCrcTable
 * works out each byte's effect on the register, ShiftByte applies a whole byte through it, and
 * ProtectedBitsCrc feeds the header's low two bytes, then whole bytes, then any leftover bits.
 */
#include "bitstream/FrameCrc.h"

namespace {

constexpr uint32_t kGenerator = 0x8005;

// The register after a byte shifted in, by the register's high byte xor the byte.
struct CrcTable {
    uint16_t byByte[256];
};

constexpr CrcTable MakeCrcTable() {
    CrcTable t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b << 8;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ kGenerator : crc << 1;
        t.byByte[b] = uint16_t(crc);
    }
    return t;
}

constexpr CrcTable kCrcTable = MakeCrcTable();

inline uint32_t ShiftByte(uint32_t crc, uint32_t byte) {
    return ((crc << 8) ^ kCrcTable.byByte[((crc >> 8) ^ byte) & 0xFF]) & 0xFFFF;
}

}  // namespace

uint16_t ProtectedBitsCrc(uint32_t header, const uint8_t* bytes, uint32_t bits) {
    uint32_t crc = 0xFFFF;
    crc = ShiftByte(crc, (header >> 8) & 0xFF);
    crc = ShiftByte(crc, header & 0xFF);
    uint32_t i = 0;
    for (; i < bits / 8; ++i) crc = ShiftByte(crc, bytes[i]);
    // Leftover bits go in one at a time: bits = 13 takes bytes[0] through the table, then the top
    // five bits of bytes[1].
    for (uint32_t b = 0; b < bits % 8; ++b) {
        const uint32_t bit = (bytes[i] >> (7 - b)) & 1;
        crc = (((crc >> 15) ^ bit) & 1) != 0 ? ((crc << 1) ^ kGenerator) & 0xFFFF
                                               : (crc << 1) & 0xFFFF;
    }
    return uint16_t(crc);
}
