// pcm-compare A B [--max N] [--scale-b F]: compares two raw signed 16-bit little-endian files
// sample by sample, B's samples first multiplied by F and rounded (default 1). Prints
// "samples=… max=… rms=… differing=…"; exits 1 when the lengths differ or a difference exceeds
// N (default 0: identical), 2 on wrong usage or an unreadable file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool Read(const char* path, std::vector<int16_t>* pcm) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::vector<unsigned char> bytes(std::istreambuf_iterator<char>(in), {});
    pcm->resize(bytes.size() / 2);
    for (size_t i = 0; i < pcm->size(); ++i)
        (*pcm)[i] = int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: pcm-compare A B [--max N]\n", stderr);
        return 2;
    }
    long allowed = 0;
    double scale = 1.0;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--max") == 0) allowed = std::strtol(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--scale-b") == 0) scale = std::strtod(argv[i + 1], nullptr);
    }
    std::vector<int16_t> a, b;
    if (!Read(argv[1], &a) || !Read(argv[2], &b)) {
        std::fputs("pcm-compare: cannot read the inputs\n", stderr);
        return 2;
    }
    const size_t n = std::min(a.size(), b.size());
    long maxDiff = 0;
    size_t differing = 0;
    double squares = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const long d = std::labs(long(a[i]) - std::lround(double(b[i]) * scale));
        if (d != 0) ++differing;
        if (d > maxDiff) maxDiff = d;
        squares += double(d) * double(d);
    }
    std::printf("samples=%zu/%zu max=%ld rms=%.4f differing=%zu\n", a.size(), b.size(), maxDiff,
                n ? std::sqrt(squares / double(n)) : 0.0, differing);
    return a.size() == b.size() && maxDiff <= allowed ? 0 : 1;
}
