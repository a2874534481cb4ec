#include "layer3/MainDataReservoir.h"

#include <cstring>

MainDataReservoir::MainDataReservoir(InputStream* stream) : stream_(stream) { Reset(); }

void MainDataReservoir::Reset() {
    std::memset(buffer_, 0, sizeof buffer_);
    start_ = kSize;
    held_ = 0;
    bitPosition_ = 0;
}

bool MainDataReservoir::Append(uint32_t n, uint32_t mainDataBegin) {
    if (n > kSize) n = kSize;
    // Keep the newest bytes held, the underflowed frames' too, so that the count stays true: as
    // many as a main_data_begin can point back (9 bits), not more, which would only be moved.
    uint32_t keep = held_ < kSize - n ? held_ : kSize - n;
    if (keep > kLongestBack) keep = kLongestBack;
    std::memmove(buffer_ + kSize - n - keep, buffer_ + kSize - keep, keep);
    uint8_t* fresh = buffer_ + kSize - n;
    uint32_t got = 0;
    while (got < n) {
        const uint32_t delivered = stream_->Read(fresh + got, n - got, true);
        if (delivered == 0) break;
        got += delivered;
    }
    std::memset(fresh + got, 0, n - got);
    held_ = keep + n;

    // The frame's main data starts main_data_begin bytes before its own: that many must be
    // held from earlier frames (ISO/IEC 11172-3 2.4.3.4.3).
    if (mainDataBegin > keep) {
        underflow_ = true;
        start_ = kSize;
        bitPosition_ = 0;
        return false;
    }
    underflow_ = false;
    start_ = kSize - n - mainDataBegin;
    bitPosition_ = 0;
    return true;
}
