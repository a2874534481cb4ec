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
        LARGE_INTEGER frequency;
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(now.QuadPart - start_.QuadPart) * 1000.0 /
               static_cast<double>(frequency.QuadPart);
    }

    int64_t ElapsedWholeMs() const { return static_cast<int64_t>(ElapsedMs() + 0.5); }

private:
    LARGE_INTEGER start_;
};
