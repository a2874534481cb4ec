// The few Win32 calls the portable code uses. On Windows they are the real ones; elsewhere this
// layer supplies them with the same names and behaviour, so the core builds and is tested natively.
#pragma once

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#else

#include <pthread.h>

// A critical section is a recursive lock owned by one thread, as on Windows.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

#endif
