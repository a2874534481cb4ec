// Raw PCM as the test tools read it: signed 16-bit little-endian samples, channels interleaved.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

// The samples of the file at path; false when it cannot be read.
inline bool ReadRawPcm(const char* path, std::vector<int16_t>* pcm) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::vector<unsigned char> bytes(std::istreambuf_iterator<char>(in), {});
    pcm->resize(bytes.size() / 2);
    for (size_t i = 0; i < pcm->size(); ++i)
        (*pcm)[i] = int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return true;
}
