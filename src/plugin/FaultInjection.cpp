// The fault-injection build's side of plugin/PluginMemory.h. SONIVANE_FAIL_ALLOCATION=N refuses
// the N-th block the DLL takes after its load (counting operator new and GlobalAlloc blocks in
// the order they are asked for, on any thread); when the DLL unloads, a line
//   allocations=A refused=R live=L
// goes to the file SONIVANE_FAULT_REPORT names: the blocks asked for, those refused and those
// still held. Only kernel32 is called, as DllMain allows.
#include "plugin/PluginMemory.h"

namespace {

volatile LONG asked;
volatile LONG refused;
volatile LONG live;
LONG failAt;  // 0: none refused

// SONIVANE_FAIL_FILE_OP: the kind of file operation to fail, and at which of its calls.
char failKind[32];
LONG failKindAt;
volatile LONG kindCalls;

constexpr DWORD kValueSize = 1024;

// The decimal digits of value at out; returns the position after them.
char* Decimal(LONG value, char* out) {
    if (value < 0) {
        *out++ = '-';
        value = -value;
    }
    char digits[12];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) *out++ = digits[--n];
    return out;
}

void ReadFileOpFault() {
    char value[64];
    const DWORD length = GetEnvironmentVariableA("SONIVANE_FAIL_FILE_OP", value, sizeof value);
    if (length == 0 || length >= sizeof value) return;
    DWORD i = 0;
    for (; i < length && value[i] != ':' && i + 1 < sizeof failKind; ++i) failKind[i] = value[i];
    failKind[i] = '\0';
    failKindAt = 1;
    if (i < length && value[i] == ':') {
        LONG n = 0;
        for (const char* p = value + i + 1; *p >= '0' && *p <= '9' && n < 100000; ++p)
            n = n * 10 + (*p - '0');
        failKindAt = n;
    }
}

char* Append(const char* text, char* out) {
    while (*text != '\0') *out++ = *text++;
    return out;
}

}  // namespace

namespace plugin_memory {

bool Grant() {
    if (InterlockedIncrement(&asked) != failAt) return true;
    InterlockedIncrement(&refused);
    return false;
}

void Taken(const void* block) {
    if (block != nullptr) InterlockedIncrement(&live);
}

void Given(const void* block) {
    if (block != nullptr) InterlockedDecrement(&live);
}

void Attached() {
    char value[kValueSize];
    const DWORD length = GetEnvironmentVariableA("SONIVANE_FAIL_ALLOCATION", value, kValueSize);
    ReadFileOpFault();
    if (length == 0 || length >= kValueSize) return;
    LONG n = 0;
    for (const char* p = value; *p >= '0' && *p <= '9' && n < 100000000; ++p)
        n = n * 10 + (*p - '0');
    failAt = n;
}

bool FileOpFails(const char* kind) {
    if (failKind[0] == '\0' || lstrcmpA(kind, failKind) != 0) return false;
    return InterlockedIncrement(&kindCalls) == failKindAt;
}

void Detached() {
    char path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("SONIVANE_FAULT_REPORT", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    char line[96];
    char* end = Append("allocations=", line);
    end = Decimal(asked, end);
    end = Append(" refused=", end);
    end = Decimal(refused, end);
    end = Append(" live=", end);
    end = Decimal(live, end);
    end = Append("\r\n", end);
    const HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, DWORD(end - line), &written, nullptr);
    CloseHandle(file);
}

}  // namespace plugin_memory
