#include "plugin/HostText.h"

#include <new>

#include "platform/Win32Api.h"

namespace {

// The length of the UTF-8 text's first `limit` bytes cut back to a character boundary.
int Utf8Boundary(const char* utf8, int length, int limit) {
    if (length <= limit) return length;
    int cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace

void ToHostText(const char* utf8, char* text, int32_t size) {
    if (size <= 0) return;
    text[0] = '\0';
    const int length = lstrlenA(utf8);
    // Where the ANSI code page is UTF-8 (a choice Windows offers), the text is already right; the
    // conversion below would refuse a default character for it.
    if (GetACP() == CP_UTF8) {
        const int kept = Utf8Boundary(utf8, length, size - 1);
        for (int i = 0; i < kept; ++i) text[i] = utf8[i];
        text[kept] = '\0';
        return;
    }
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8, length, nullptr, 0);
    if (units <= 0) return;
    wchar_t* wide = new (std::nothrow) wchar_t[units];
    if (wide == nullptr) return;
    MultiByteToWideChar(CP_UTF8, 0, utf8, length, wide, units);
    // Character by character, so that a text longer than the buffer is cut between two
    // characters, never inside a double-byte one.
    int used = 0;
    for (int i = 0; i < units;) {
        const bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < units &&
                          wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF;
        const int count = pair ? 2 : 1;
        char bytes[8];
        const int n = WideCharToMultiByte(CP_ACP, 0, wide + i, count, bytes, sizeof bytes, "?",
                                          nullptr);
        if (n <= 0 || used + n > size - 1) break;
        for (int b = 0; b < n; ++b) text[used++] = bytes[b];
        i += count;
    }
    text[used] = '\0';
    delete[] wide;
}
