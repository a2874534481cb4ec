// damage-metrics CLEAN DAMAGED CHANNELS [--block N]: measures how a decoder came through a
// damaged stream, given its decode of the clean stream and of a damaged copy (raw signed 16-bit
// little-endian, CHANNELS interleaved). Prints one line
//   fullscale=… bad_blocks=… blocks=… snr=…
// fullscale: the samples at full scale in DAMAGED less those in CLEAN (at least 0), the mark of
// a decoder that clips on garbage. The damaged decode is cut into blocks of N samples per channel
// (default 1152; the last block may be shorter). A damaged stream can lose or repeat whole frames,
// so each block is set against the clean decode at the shift, a whole number of 576 samples per
// channel (the shortest Layer III frame, ISO/IEC 13818-3) and at most 64 of them either way from
// its own position, where the largest difference is smallest; the clean decode counts as silence
// outside its length. A block is bad when that difference still exceeds 1000. snr is the power of
// the clean samples over that of the differences, at each block's shift, in dB ("inf" when none
// differs). Exit status 0, or 2 on wrong usage or an unreadable file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "RawPcm.h"

namespace {

constexpr long kShiftUnit = 576;   // samples per channel
constexpr long kMaxShifts = 64;    // units either way
constexpr long kBadDifference = 1000;

long FullScale(const std::vector<int16_t>& pcm) {
    long n = 0;
    for (const int16_t v : pcm) n += (v >= 32767 || v <= -32768) ? 1 : 0;
    return n;
}

// The clean decode seen from a block: value index i, silence outside the decode.
struct Clean {
    const std::vector<int16_t>& pcm;
    long At(long i) const { return i >= 0 && i < long(pcm.size()) ? pcm[size_t(i)] : 0; }
};

// The largest difference between damaged[start, start + length) and the clean decode from
// cleanStart, or a value above `limit` as soon as it is certain to exceed it.
long MaxDifference(const std::vector<int16_t>& damaged, long start, long length, const Clean& clean,
                   long cleanStart, long limit) {
    long most = 0;
    for (long i = 0; i < length; ++i) {
        const long d = std::labs(long(damaged[size_t(start + i)]) - clean.At(cleanStart + i));
        if (d > most) {
            most = d;
            if (most > limit) return most;
        }
    }
    return most;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 6 && std::strcmp(argv[4], "--block") == 0)) {
        std::fputs("usage: damage-metrics CLEAN.raw DAMAGED.raw CHANNELS [--block N]\n", stderr);
        return 2;
    }
    const long channels = std::strtol(argv[3], nullptr, 10);
    const long blockSamples = argc == 6 ? std::strtol(argv[5], nullptr, 10) : 1152;
    if (channels < 1 || channels > 2 || blockSamples < 1) {
        std::fputs("damage-metrics: CHANNELS is 1 or 2, N at least 1\n", stderr);
        return 2;
    }
    std::vector<int16_t> cleanPcm, damaged;
    if (!ReadRawPcm(argv[1], &cleanPcm) || !ReadRawPcm(argv[2], &damaged)) {
        std::fputs("damage-metrics: cannot read the inputs\n", stderr);
        return 2;
    }
    const Clean clean{cleanPcm};
    const long block = blockSamples * channels;
    const long unit = kShiftUnit * channels;
    const long total = long(damaged.size());

    long badBlocks = 0, blocks = 0;
    double power = 0.0, noise = 0.0;
    long previous = 0;  // the last block's shift, in units: tried first
    for (long start = 0; start < total; start += block, ++blocks) {
        const long length = std::min(block, total - start);
        long bestShift = previous;
        long best = MaxDifference(damaged, start, length, clean, start + previous * unit, 1L << 20);
        // Then the nearest shifts first: of equal ones, the last block's or else the smallest.
        for (long k = 0; k <= kMaxShifts && best > 0; ++k) {
            for (const long sign : {1L, -1L}) {
                const long shift = sign * k;
                if ((k == 0 && sign < 0) || shift == previous || best == 0) continue;
                const long d =
                    MaxDifference(damaged, start, length, clean, start + shift * unit, best - 1);
                if (d < best) {
                    best = d;
                    bestShift = shift;
                }
            }
        }
        previous = bestShift;
        if (best > kBadDifference) ++badBlocks;
        const long cleanStart = start + bestShift * unit;
        for (long i = 0; i < length; ++i) {
            const double c = double(clean.At(cleanStart + i));
            const double d = double(damaged[size_t(start + i)]) - c;
            power += c * c;
            noise += d * d;
        }
    }
    const long fullscale = std::max(0L, FullScale(damaged) - FullScale(cleanPcm));
    std::printf("fullscale=%ld bad_blocks=%ld blocks=%ld snr=", fullscale, badBlocks, blocks);
    if (noise == 0.0)
        std::printf("inf\n");
    else
        std::printf("%.2f\n", 10.0 * std::log10(power / noise));
    return 0;
}
