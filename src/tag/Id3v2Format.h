// The flag bits of ID3v2 headers and frames and the alphabet of frame IDs: what the reader and
// the tag editor both go by.
#pragma once

#include <cstdint>

namespace id3v2_format {

constexpr uint8_t kTagUnsynchronised = 0x80;
// 2.3 and 2.4: an extended header follows the header. 2.2: the tag is compressed, by a method
// the version never defined, so its frames cannot be read.
constexpr uint8_t kTagExtendedHeader = 0x40;
constexpr uint8_t kTagFooter = 0x10;  // 2.4

// 2.3 frame flags.
constexpr uint16_t kV23Compressed = 0x0080;
constexpr uint16_t kV23Encrypted = 0x0040;
constexpr uint16_t kV23Grouped = 0x0020;
// 2.4 frame flags.
constexpr uint16_t kV24Grouped = 0x0040;
constexpr uint16_t kV24Compressed = 0x0008;
constexpr uint16_t kV24Encrypted = 0x0004;
constexpr uint16_t kV24Unsynchronised = 0x0002;
constexpr uint16_t kV24DataLength = 0x0001;

// Whether `length` bytes are a frame ID: capital letters and digits only.
inline bool ValidFrameId(const uint8_t* id, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        const bool letter = id[i] >= 'A' && id[i] <= 'Z';
        const bool digit = id[i] >= '0' && id[i] <= '9';
        if (!letter && !digit) return false;
    }
    return true;
}

}  // namespace id3v2_format
