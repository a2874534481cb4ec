#include "tag/TagText.h"

#include <cstring>

#include "tag/GenreList.h"
#include "tag/TagIO.h"

namespace {

// ID3v1 text is ISO-8859-1: each byte above 0x7F becomes two bytes of UTF-8.
void Latin1ToUtf8(const char* latin1, char* utf8, size_t N) {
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
                      Id3v2Text* text, ReplayGainTag* id3v2Gain) {
    *text = Id3v2Text{};
    uint8_t last[TagIO::kTagSize];
    Id3v1Tag v1{};
    TagIO tagIO;
    if (fileSize >= uint32_t(TagIO::kTagSize) &&
        readAt(context, fileSize - TagIO::kTagSize, last, TagIO::kTagSize)) {
        tagIO.ParseTag(last, &v1);
    }
    ReplayGainTag unused;
    const bool hasId3v2 =
        ReadId3v2TextAndGain(readAt, context, text, id3v2Gain != nullptr ? id3v2Gain : &unused);
    if (!hasId3v2) *text = Id3v2Text{};
    if (!v1.present) return hasId3v2 ? TagSource::kId3v2 : TagSource::kNone;

    // Each field from the ID3v2 tag where it has one, else from the ID3v1 tag, which current
    // taggers write cut to 30 characters.
    text->present = true;
    bool tookId3v1 = false;
    auto fill = [&](char* field, size_t size, const char* latin1) {
        if (field[0] != '\0') return;
        Latin1ToUtf8(latin1, field, size);
        tookId3v1 = true;
    };
    fill(text->title, sizeof text->title, v1.title);
    fill(text->artist, sizeof text->artist, v1.artist);
    fill(text->album, sizeof text->album, v1.album);
    fill(text->year, sizeof text->year, v1.year);
    fill(text->comment, sizeof text->comment, v1.comment);
    // A genre byte beyond the list (255 by convention) means no genre.
    if (text->genre[0] == '\0' && last[TagIO::kTagSize - 1] <= TagIO::kLastGenre) {
        Latin1ToUtf8(v1.genreName, text->genre, sizeof text->genre);
        text->genreIndex = v1.genre;
        tookId3v1 = true;
    }
    return hasId3v2 && !tookId3v1 ? TagSource::kId3v2 : TagSource::kId3v1;
}
