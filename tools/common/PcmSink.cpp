/*
 * Writes PCM to an optional raw file and an optional WAV file at once, gathering appends in one
 * buffer. Open writes a zeroed 44-byte header first. Append counts the WAV data bytes. Finish
 * flushes, then rewrites that header with the rate, channels and size. A failed write on either
 * stream sets a flag that stays set.
 */
#include "PcmSink.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr uint32_t kWavHeaderSize = 44;

void Put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
    Put16(at, value & 0xFFFF);
    Put16(at + 2, value >> 16);
}

std::array<uint8_t, kWavHeaderSize> WavHeader(uint32_t rate, uint32_t channels,
                                              uint32_t dataBytes) {
    // 16-bit samples take 2 bytes per channel, e.g. stereo gives 4 bytes a frame, and at 44100 Hz
    // a byte rate of 176400.
    const uint32_t blockAlign = channels * 2;
    std::array<uint8_t, kWavHeaderSize> header{};
    uint8_t* h = header.data();
    std::copy_n("RIFF", 4, h);
    // The RIFF size counts everything after its own field: the 36 header bytes that follow, plus
    // the data.
    Put32(h + 4, 36 + dataBytes);
    std::copy_n("WAVEfmt ", 8, h + 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);  // PCM
    Put16(h + 22, channels);
    Put32(h + 24, rate);
    Put32(h + 28, rate * blockAlign);
    Put16(h + 32, blockAlign);
    Put16(h + 34, 16);
    std::copy_n("data", 4, h + 36);
    Put32(h + 40, dataBytes);
    return header;
}

}  // namespace

bool PcmSink::Open(const std::string& rawPath, const std::string& wavPath, std::string& error) {
    rawPath_ = rawPath;
    wavPath_ = wavPath;
    if (!rawPath.empty()) {
        raw_.open(rawPath, std::ios::binary | std::ios::trunc);
        if (!raw_) {
            error = "cannot create " + rawPath;
            return false;
        }
    }
    if (!wavPath.empty()) {
        wav_.open(wavPath, std::ios::binary | std::ios::trunc);
        const auto placeholder = WavHeader(0, 0, 0);
        wav_.write(reinterpret_cast<const char*>(placeholder.data()), placeholder.size());
        // Checked after the write, so a failed create and a failed header write are reported
        // alike.
        if (!wav_) {
            error = "cannot create " + wavPath;
            return false;
        }
    }
    return true;
}

bool PcmSink::Append(const void* data, uint32_t bytes) {
    const auto* block = static_cast<const char*>(data);
    if (wav_.is_open()) wavBytes_ += bytes;
    // A block that already lies in the buffer's free part, as when the caller filled it in place,
    // fits by construction and causes no flush.
    const bool inRoom = block >= gathered_ + size_ && block + bytes <= gathered_ + kCapacity;
    if (!inRoom && size_ + bytes > kCapacity) {
        WritePending();
        if (bytes > kCapacity) {  // larger than the gathering: written as it is
            Write(block, bytes);
            return !failed_;
        }
    }
    char* const at = gathered_ + size_;
    // memmove, because the block may overlap the free area; a block already at the fill point
    // needs no copy.
    if (block != at) std::memmove(at, block, bytes);
    size_ += bytes;
    if (size_ >= kGatherBytes) WritePending();
    return !failed_;
}

void PcmSink::Write(const char* bytes, size_t size) {
    const auto length = static_cast<std::streamsize>(size);
    if (raw_.is_open() && !raw_.write(bytes, length)) failed_ = true;
    if (wav_.is_open() && !wav_.write(bytes, length)) failed_ = true;
}

void PcmSink::WritePending() {
    Write(gathered_, size_);
    size_ = 0;
}

bool PcmSink::Finish(int32_t rate, int32_t channels, std::string& error) {
    WritePending();
    if (raw_.is_open()) {
        raw_.close();
        failed_ = failed_ || raw_.fail();
    }
    if (wav_.is_open()) {
        // The RIFF size field holds 36 plus the data in 32 bits, so more data than this cannot be
        // described.
        if (wavBytes_ > 0xFFFFFFFFu - 36) {
            error = "wav: more data than a WAV file holds";
            return false;
        }
        const auto header = WavHeader(static_cast<uint32_t>(rate), static_cast<uint32_t>(channels),
                                      static_cast<uint32_t>(wavBytes_));
        wav_.seekp(0);
        wav_.write(reinterpret_cast<const char*>(header.data()), header.size());
        wav_.close();
        failed_ = failed_ || wav_.fail();
    }
    if (failed_) {
        error = "writing the PCM output failed";
        return false;
    }
    return true;
}
