// Elapsed time from the performance counter (GetTickCount moves in 16 ms steps under wine).
#pragma once

#include <cstdint>

#include "platform/Win32Api.h"

class Stopwatch {
public:
    Stopwatch() { Restart(); }

    void Restart() { QueryPerformanceCounter(&start_); }

    double ElapsedMs() const {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return static_cast<double>(now.QuadPart - start_.QuadPart) * 1000.0 / Frequency();
    }

    int64_t ElapsedWholeMs() const { return static_cast<int64_t>(ElapsedMs() + 0.5); }

private:
    // Fixed at boot, so asked once.
    static double Frequency() {
        static const double frequency = [] {
            LARGE_INTEGER f;
            QueryPerformanceFrequency(&f);
            return static_cast<double>(f.QuadPart);
        }();
        return frequency;
    }

    LARGE_INTEGER start_;
};

// CPU time (user and kernel) of the whole process so far, in ms. Under wine it moves in steps of
// the kernel's clock tick (10 ms), so it suits runs of a few hundred ms or more.
inline double ProcessCpuMs() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return -1.0;
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;  // 100 ns units
}
