#include "plugin/HostText.h"

#include "platform/Win32Api.h"

void ToHostText(const char* utf8, char* text, int32_t size) {
    if (size <= 0) return;
    text[0] = '\0';
    // Where the ANSI code page is UTF-8 (a choice Windows offers), the text is already right; the
    // conversion below would refuse a default character for it.
    if (GetACP() == CP_UTF8) {
        lstrcpynA(text, utf8, size);
        return;
    }
    // The tag texts are at most 255 bytes of UTF-8: as many UTF-16 units at most.
    wchar_t wide[256];
    if (MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 256) == 0) return;
    const int written = WideCharToMultiByte(CP_ACP, 0, wide, -1, text, size, "?", nullptr);
    // A text cut at the buffer's end is kept, terminated.
    if (written == 0) text[size - 1] = '\0';
}
