// pcm-compare A B [--max N] [--scale-b F] [--skip-a N --min-snr DB]: compares two raw signed
// 16-bit little-endian files sample by sample, B's samples first multiplied by F and rounded
// (default 1). Prints "samples=… max=… rms=… differing=…"; exits 1 when the lengths differ or a
// difference exceeds N (default 0: identical), 2 on wrong usage or an unreadable file.
// With --min-snr, A is a lossy copy of B delayed by --skip-a values: the first N values of A
// are dropped, A must then be at least as long as B, the line adds "snr=…" (B's power over the
// difference's, in dB, over B's length), and the exit status is 1 when it is below DB instead.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RawPcm.h"

namespace {

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: pcm-compare A B [--max N] [--scale-b F] [--skip-a N --min-snr DB]\n",
                   stderr);
        return 2;
    }
    long allowed = 0;
    double scale = 1.0;
    size_t skip = 0;
    bool snrMode = false;
    double minSnr = 0.0;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--max") == 0) allowed = std::strtol(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--scale-b") == 0) scale = std::strtod(argv[i + 1], nullptr);
        if (std::strcmp(argv[i], "--skip-a") == 0) skip = std::strtoul(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--min-snr") == 0) {
            snrMode = true;
            minSnr = std::strtod(argv[i + 1], nullptr);
        }
    }
    std::vector<int16_t> a, b;
    if (!ReadRawPcm(argv[1], &a) || !ReadRawPcm(argv[2], &b)) {
        std::fputs("pcm-compare: cannot read the inputs\n", stderr);
        return 2;
    }
    a.erase(a.begin(), a.begin() + long(std::min(skip, a.size())));
    const size_t n = std::min(a.size(), b.size());
    long maxDiff = 0;
    size_t differing = 0;
    double squares = 0.0;
    double power = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double reference = double(std::lround(double(b[i]) * scale));
        const long d = std::labs(long(a[i]) - long(reference));
        if (d != 0) ++differing;
        if (d > maxDiff) maxDiff = d;
        squares += double(d) * double(d);
        power += reference * reference;
    }
    std::printf("samples=%zu/%zu max=%ld rms=%.4f differing=%zu", a.size(), b.size(), maxDiff,
                n ? std::sqrt(squares / double(n)) : 0.0, differing);
    if (!snrMode) {
        std::printf("\n");
        return a.size() == b.size() && maxDiff <= allowed ? 0 : 1;
    }
    const double snr = squares > 0 ? 10.0 * std::log10(power / squares) : 999.0;
    std::printf(" snr=%.2f\n", snr);
    return a.size() >= b.size() && snr >= minSnr ? 0 : 1;
}
