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
