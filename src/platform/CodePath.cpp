#include "platform/CodePath.h"

#include <atomic>
#include <cstring>

namespace {

CodePath Detect() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    // The compiler's check includes the system's support for the wide registers (XGETBV). The
    // AVX2 path also shifts with BMI2, which every processor with AVX2 has.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) return CodePath::Avx2;
    if (__builtin_cpu_supports("sse2")) return CodePath::Sse2;
#endif
    return CodePath::Plain;
}

std::atomic<int> g_active{-1};
// Detected at the first call, without a guarded static: a guard would stay taken for good if the
// plug-in's Stop ended a thread by force inside it. Threads that meet -1 together each detect,
// and store the same answer.
std::atomic<int> g_best{-1};

}  // namespace

CodePath BestCodePath() {
    int best = g_best.load(std::memory_order_relaxed);
    if (best < 0) {
        best = int(Detect());
        g_best.store(best, std::memory_order_relaxed);
    }
    return CodePath(best);
}

CodePath ActiveCodePath() {
    const int active = g_active.load(std::memory_order_relaxed);
    return active < 0 ? BestCodePath() : CodePath(active);
}

CodePath UseCodePath(CodePath path) {
    if (int(path) > int(BestCodePath())) path = BestCodePath();
    if (int(path) < 0) path = CodePath::Plain;
    g_active.store(int(path), std::memory_order_relaxed);
    return path;
}

const char* CodePathName(CodePath path) {
    switch (path) {
        case CodePath::Plain: return "plain";
        case CodePath::Sse2: return "sse2";
        case CodePath::Avx2: return "avx2";
    }
    return "plain";
}

bool ParseCodePath(const char* name, CodePath* path) {
    for (int p = 0; p <= int(CodePath::Avx2); ++p)
        if (std::strcmp(name, CodePathName(CodePath(p))) == 0) {
            *path = CodePath(p);
            return true;
        }
    return false;
}
