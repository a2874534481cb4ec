// The decoded fields of the last accepted frame header (ISO/IEC 11172-3 2.4.1.3, 2.4.2.3).
#pragma once

#include <cstdint>

struct FrameHeader {
    // The mode field (ISO/IEC 11172-3 2.4.2.3 "mode").
    static constexpr int32_t kStereo = 0;
    static constexpr int32_t kJointStereo = 1;
    static constexpr int32_t kDualChannel = 2;
    static constexpr int32_t kSingleChannel = 3;

    int32_t versionIndex = 0;    // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int32_t layerIndex = 0;      // 0 Layer I, 1 Layer II, 2 Layer III
    int32_t protectedFrame = 0;  // 1 when a 16-bit CRC word follows the header
    int32_t bitrateIndex = 0;
    int32_t sampleRateIndex = 0;
    int32_t padding = 0;
    int32_t privateBit = 0;
    int32_t mode = 0;  // kStereo, kJointStereo, kDualChannel or kSingleChannel
    int32_t modeExtension = 0;
    int32_t copyright = 0;
    int32_t original = 0;
    int32_t emphasis = 0;
    // Bytes of the frame after the header, the CRC word and (Layer III) the side information.
    int32_t frameDataLength = 0;
    int32_t sideInfoLength = 0;  // Layer III: 32, 17 or 9 bytes
    int32_t channels = 0;
};
