#include "bitstream/StreamDescription.h"

namespace stream_description {

namespace {

const char* const kVersionText[3] = {"1", "2", "2.5"};

// Appends text at *out (the texts are short and their room known: no bounds to check).
void Put(char** out, const char* text) {
    while (*text != '\0') *(*out)++ = *text++;
}

// Appends a number in decimal. (Written out rather than with the C library's formatting, which
// would bring its locale and wide-character machinery into the DLL.)
void PutNumber(char** out, int32_t value) {
    char digits[12];
    int n = 0;
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *(*out)++ = '-';
    while (n > 0) *(*out)++ = digits[--n];
}

}  // namespace

void FormatText(int32_t versionIndex, int32_t layer, int32_t channels, int32_t sampleRate,
                char* text) {
    Put(&text, "MPEG");
    Put(&text, versionIndex >= 0 && versionIndex <= 2 ? kVersionText[versionIndex] : "?");
    Put(&text, "\nLayer");
    PutNumber(&text, layer);
    Put(&text, channels == 2 ? "\nStereo\n" : "\nMono\n");
    PutNumber(&text, sampleRate);
    Put(&text, "Hz");
    *text = '\0';
}

void BitrateText(int32_t kbps, char* text) {
    PutNumber(&text, kbps);
    Put(&text, "kb/s");
    *text = '\0';
}

}  // namespace stream_description
