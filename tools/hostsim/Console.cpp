/*
 * Writes whole lines to stdout or stderr under one process-wide lock, so each line's bytes,
 * newline and flush finish before another thread writes; DecimalAndHex formats a value as decimal
 * followed by eight-digit hex.
 */
#include "Console.h"

#include <cstdio>

#include "platform/Win32Api.h"

namespace {

SRWLOCK outputLock = SRWLOCK_INIT;

void WriteLine(std::FILE* stream, const std::string& line) {
    AcquireSRWLockExclusive(&outputLock);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    ReleaseSRWLockExclusive(&outputLock);
}

}  // namespace

namespace console {

void Out(const std::string& line) {
    WriteLine(stdout, line);
}

void Out(const Fields& fields) {
    WriteLine(stdout, fields.Text());
}

void Err(const std::string& line) {
    WriteLine(stderr, line);
}

}  // namespace console

std::string DecimalAndHex(uint32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%u (0x%08X)", static_cast<unsigned>(value),
                  static_cast<unsigned>(value));
    return text;
}
