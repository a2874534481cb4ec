/*
 * Makes a C string printable on one line by escaping control bytes and backslashes.
 */
#include "TextEscape.h"

#include <cstdio>

std::string Escape(const char* text) {
    if (text == nullptr) {
        return "(null)";
    }
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            // Bytes 0x80 and above pass through unchanged, so UTF-8 text stays readable.
            if (c < 0x20 || c == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}
