// Owns one platform critical section for the lifetime of the object; its owner enters and
// leaves the section itself (see ScopedLock).
#pragma once

#include "platform/Win32Api.h"

class LockHolder {
public:
    LockHolder() { InitializeCriticalSection(&section_); }
    virtual ~LockHolder() { DeleteCriticalSection(&section_); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

protected:
    // Holds the section from construction to the end of the scope, on every way out.
    class ScopedLock {
    public:
        explicit ScopedLock(LockHolder& holder) : section_(&holder.section_) {
            EnterCriticalSection(section_);
        }
        ~ScopedLock() { LeaveCriticalSection(section_); }
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;

    private:
        CRITICAL_SECTION* section_;
    };

private:
    CRITICAL_SECTION section_;
};
