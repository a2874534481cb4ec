#include "PcmSink.h"

#include <algorithm>
#include <array>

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
    const uint32_t blockAlign = channels * 2;
    std::array<uint8_t, kWavHeaderSize> header{};
    uint8_t* h = header.data();
    std::copy_n("RIFF", 4, h);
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
        if (!wav_) {
            error = "cannot create " + wavPath;
            return false;
        }
    }
    return true;
}

bool PcmSink::Append(const void* data, uint32_t bytes) {
    const auto* text = static_cast<const char*>(data);
    if (pending_.capacity() < kGatherBytes) pending_.reserve(kGatherBytes);
    pending_.insert(pending_.end(), text, text + bytes);
    if (wav_.is_open()) wavBytes_ += bytes;
    if (pending_.size() >= kGatherBytes) WritePending();
    return !failed_;
}

void PcmSink::WritePending() {
    const auto size = static_cast<std::streamsize>(pending_.size());
    if (raw_.is_open() && !raw_.write(pending_.data(), size)) failed_ = true;
    if (wav_.is_open() && !wav_.write(pending_.data(), size)) failed_ = true;
    pending_.clear();
}

bool PcmSink::Finish(int32_t rate, int32_t channels, std::string& error) {
    WritePending();
    if (raw_.is_open()) {
        raw_.close();
        failed_ = failed_ || raw_.fail();
    }
    if (wav_.is_open()) {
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
