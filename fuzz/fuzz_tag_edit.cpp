// The tag editor over fuzzer bytes: a file's tags read, edited field by field or wiped, written
// through a file system in memory, and read again.
//
// Input: a control byte (bit 0: wipe instead of save; bit 1: file operation number
// (byte >> 2) + 1 of the edit fails), a mask byte (the fields given new text),
// eight length bytes (the new texts' lengths, modulo 64), the new texts one after another, then
// the file.
// For a tag the editor rewrites, the fields read back are the texts written (as the editor
// normalises text: up to the first zero byte, malformed UTF-8 as '?', a genre by its name), the
// frames of no field keep their bytes and order, and the bytes between the ID3v2 tag and the
// ID3v1 tag stay. A locked tag keeps its bytes. A failed edit leaves the file as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MemoryTagFileSystem.h"
#include "tag/Id3v2Reader.h"
#include "tag/TagEditor.h"
#include "tag/TagLayout.h"

namespace {

namespace te = tag_edit;
using Bytes = std::vector<uint8_t>;

constexpr size_t kPrefix = 10;
const char kPath[] = "fuzz.mp3";

std::string Text(const te::Text& text) { return std::string(text.Get(), text.Length()); }

// Text as the editor keeps it: valid UTF-8 up to the first zero byte.
std::string Normalised(const std::string& raw) {
    std::vector<char> out(raw.size() + 1);
    DecodeId3v2String(3, reinterpret_cast<const uint8_t*>(raw.data()), uint32_t(raw.size()),
                      out.data(), uint32_t(out.size()));
    return out.data();
}

// A genre as the editor shows it: the name the text gives.
std::string GenreShown(const std::string& text) {
    Id3v2Text parsed;
    ParseId3v2Genre(text.c_str(), &parsed);
    return parsed.genre;
}

uint32_t Syncsafe(const uint8_t* p) { return tag_layout::Syncsafe(p); }

bool CommentWithoutDescription(const uint8_t* body, size_t size) {
    if (size < 4 || body[0] > 3) return false;
    const uint32_t rest = uint32_t(size - 4);
    char shown[8];
    DecodeId3v2String(body[0], body + 4, Id3v2StringLength(body[0], body + 4, rest), shown,
                      sizeof shown);
    return shown[0] == '\0';
}

bool FieldFrame(const uint8_t* frame, size_t size, bool v24) {
    static const char* const kIds[] = {"TIT2", "TPE1", "TALB", "TPE2", "TRCK",
                                       "TYER", "TDRC", "TCON"};
    for (const char* id : kIds) {
        if (std::memcmp(frame, id, 4) == 0) return true;
    }
    if (std::memcmp(frame, "COMM", 4) != 0) return false;
    // Stored plainly in an unlocked tag: the data follows the header and the group byte and
    // data length its flags may add.
    const uint32_t flags = tag_layout::BigEndianBytes(frame + 8, 2);
    const size_t prefix = v24 ? ((flags & 0x0040) ? 1 : 0) + ((flags & 0x0001) ? 4 : 0)
                              : ((flags & 0x0020) ? 1 : 0);
    if (size < 10 + prefix) std::abort();  // such a frame locks the tag
    return CommentWithoutDescription(frame + 10 + prefix, size - 10 - prefix);
}

// The frames of no field in an unlocked 2.3 or 2.4 tag at the start of the file, whole.
std::vector<Bytes> OtherFrames(const Bytes& file) {
    std::vector<Bytes> out;
    if (file.size() < 10 || tag_layout::Id3v2TagSize(file.data()) == 0) return out;
    const size_t end = tag_layout::Id3v2TagSize(file.data());
    const bool v24 = file[3] == 4;
    size_t at = 10;
    if (file[5] & 0x40) {
        at += v24 ? Syncsafe(&file[10]) : 4 + tag_layout::BigEndianBytes(&file[10], 4);
    }
    while (at + 10 <= end && file[at] != 0) {
        const size_t size = 10 + (v24 ? Syncsafe(&file[at + 4])
                                      : tag_layout::BigEndianBytes(&file[at + 4], 4));
        if (at + size > end) std::abort();  // an unlocked tag's frames fit it
        if (!FieldFrame(&file[at], size, v24)) out.emplace_back(&file[at], &file[at] + size);
        at += size;
    }
    return out;
}

size_t TagSizeOf(const Bytes& file) {
    return file.size() >= 10 ? tag_layout::Id3v2TagSize(file.data()) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kPrefix) return 0;
    const bool wipe = (data[0] & 1) != 0;
    const uint8_t mask = data[1];
    std::string values[te::kFieldCount];
    size_t at = kPrefix;
    for (int f = 0; f < te::kFieldCount; ++f) {
        if (!(mask & (1u << f))) continue;
        const size_t length = data[2 + f] % 64;
        if (size - at < length) return 0;
        values[f].assign(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    const Bytes before(data + at, data + size);

    MemoryTagFileSystem fs;
    fs.Put(kPath, before);
    te::TagEditor editor;
    if (editor.Load(&fs, kPath) != FileFault::kNone) std::abort();
    const bool hadId3v2 = editor.HasId3v2();
    const bool locked = editor.Lock() != te::Id3v2Lock::kNone;
    const bool hadId3v1 = editor.HasId3v1();
    std::string expected[te::kFieldCount];
    te::Fields fields;
    bool changed = false;
    for (int f = 0; f < te::kFieldCount; ++f) {
        std::string text = Text(editor.Shown().text[f]);
        if (mask & (1u << f)) text = values[f];
        fields.text[f].Assign(text.data(), text.size());
        expected[f] = wipe ? "" : Normalised(text);
        changed = changed || expected[f] != Text(editor.Shown().text[f]);
        // A new genre text reads back as the genre it names; an unchanged one stays as shown.
        const bool unchanged = expected[f] == Text(editor.Shown().text[f]);
        if (f == te::kGenre && !wipe && !unchanged) expected[f] = GenreShown(expected[f]);
    }
    // What ends the file after the edit: an ID3v1 tag, unless wiped; one is added to a file
    // without tags. (A wipe can bare an older ID3v1 tag before the one it removes.)
    const bool id3v1After = !wipe && (hadId3v1 || (!hadId3v2 && changed));
    const std::vector<Bytes> others = locked ? std::vector<Bytes>() : OtherFrames(before);

    // Bit 1: one file operation of the edit fails (the control byte's upper bits number it).
    if (data[0] & 2) {
        fs.operations = 0;
        fs.failAt = (data[0] >> 2) + 1;
        fs.fault = FileFault::kDiskFull;
    }
    const FileFault fault = wipe ? editor.Wipe() : editor.Save(fields, te::Latin1Id3v1Text);
    fs.failAt = 0;
    if (fs.files.size() != 1 || fs.openFiles != 0) std::abort();
    const Bytes& after = fs.files[kPath];
    if (fault == FileFault::kDiskFull && after == before) return 0;
    if (fault != FileFault::kNone) std::abort();

    te::TagEditor check;
    if (check.Load(&fs, kPath) != FileFault::kNone) std::abort();
    if (hadId3v2 && locked) {
        const size_t tag = std::min(TagSizeOf(before), before.size());
        if (after.size() < tag || std::memcmp(after.data(), before.data(), tag) != 0) std::abort();
        return 0;
    }
    for (int f = 0; f < te::kFieldCount && !(wipe && !hadId3v2); ++f) {
        if (Text(check.Shown().text[f]) != expected[f]) {
            std::fprintf(stderr, "%s reads \"%s\", not \"%s\"\n", te::FieldName(f),
                         check.Shown().text[f].Get(), expected[f].c_str());
            std::abort();
        }
    }
    if (check.Lock() != te::Id3v2Lock::kNone) std::abort();
    if (hadId3v2 && OtherFrames(after) != others) std::abort();
    // The bytes between the tags.
    const size_t oldStart = TagSizeOf(before);
    const size_t newStart = TagSizeOf(after);
    const size_t oldEnd = before.size() - (hadId3v1 ? 128 : 0);
    const size_t newEnd = after.size() - (id3v1After ? 128 : 0);
    if (newEnd < newStart || oldEnd - oldStart != newEnd - newStart ||
        !std::equal(before.begin() + std::ptrdiff_t(oldStart),
                    before.begin() + std::ptrdiff_t(oldEnd),
                    after.begin() + std::ptrdiff_t(newStart)))
        std::abort();
    return 0;
}
