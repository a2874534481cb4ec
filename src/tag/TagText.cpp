#include "tag/TagText.h"

#include <cstring>

#include "tag/GenreList.h"
#include "tag/TagIO.h"

namespace {

// ID3v1 text is ISO-8859-1: each byte above 0x7F becomes two bytes of UTF-8.
template <size_t N>
void Latin1ToUtf8(const char* latin1, char (&utf8)[N]) {
    size_t n = 0;
    for (const char* p = latin1; *p != '\0'; ++p) {
        const uint8_t c = uint8_t(*p);
        if (c < 0x80) {
            if (n + 1 >= N) break;
            utf8[n++] = char(c);
        } else {
            if (n + 2 >= N) break;
            utf8[n++] = char(0xC0 | c >> 6);
            utf8[n++] = char(0x80 | (c & 0x3F));
        }
    }
    utf8[n] = '\0';
}

}  // namespace

TagSource ReadTagText(tag_layout::ReadAtFn readAt, void* context, uint32_t fileSize,
                      Id3v2Text* text) {
    *text = Id3v2Text{};
    uint8_t last[TagIO::kTagSize];
    Id3v1Tag v1{};
    TagIO tagIO;
    if (fileSize >= uint32_t(TagIO::kTagSize) &&
        readAt(context, fileSize - TagIO::kTagSize, last, TagIO::kTagSize)) {
        tagIO.ParseTag(last, &v1);
    }
    if (v1.present) {
        text->present = true;
        Latin1ToUtf8(v1.title, text->title);
        Latin1ToUtf8(v1.artist, text->artist);
        Latin1ToUtf8(v1.album, text->album);
        Latin1ToUtf8(v1.year, text->year);
        Latin1ToUtf8(v1.comment, text->comment);
        // A genre byte beyond the list (255 by convention) means no genre.
        if (last[TagIO::kTagSize - 1] <= TagIO::kLastGenre) {
            Latin1ToUtf8(v1.genreName, text->genre);
            text->genreIndex = v1.genre;
        }
        return TagSource::kId3v1;
    }
    if (ReadId3v2Text(readAt, context, 0, text)) return TagSource::kId3v2;
    *text = Id3v2Text{};
    return TagSource::kNone;
}
