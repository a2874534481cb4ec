// The tags of a file as a user edits them: the fields of its ID3v2 tag (or of its ID3v1 tag when
// it has no ID3v2 tag), changed and written back so that no byte the editor does not own is
// lost. The file information dialog and sonivane-tag both work through it. Portable code: files
// are reached through a TagFileSystem; memory comes from new (std::nothrow), and every failure
// is a result value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tag/TagFileSystem.h"

namespace tag_edit {

// The fields a user edits. Their ID3v2 frames: TIT2, TPE1, TALB, TPE2, TRCK, TYER (2.3) or TDRC
// (2.4), TCON, and the COMM frame with an empty description.
enum Field : int {
    kTitle,
    kArtist,
    kAlbum,
    kAlbumArtist,
    kTrack,
    kYear,
    kGenre,
    kComment,
    kFieldCount
};

// The field's name as sonivane-tag writes and takes it: "title", "artist", "album",
// "albumartist", "track", "year", "genre", "comment".
const char* FieldName(int field);
// The field of a name (as FieldName gives it, any letter case), or -1.
int FieldByName(const char* name);

// Why an ID3v2 tag is shown but cannot be rewritten: its fields are then read-only.
enum class Id3v2Lock : uint8_t {
    kNone,            // rewritable
    kVersion22,       // an ID3v2.2 tag
    kUnsynchronised,  // the tag, or one of its frames, is unsynchronised
    kCompressed,      // a frame is compressed
    kEncrypted,       // a frame is encrypted
    kFooter,          // a 2.4 tag with a footer
    kExtendedHeader,  // an extended header whose CRC or restrictions a rewrite would break
    kDamaged,         // the frames do not parse to the tag's end
    kTooLarge,        // the tag is larger than the editor reads (kMostTagBytes)
    kCount
};
// The reason in words, for the status line: "ID3v2.2 tags are not written", ...
const char* Id3v2LockText(Id3v2Lock lock);

// The largest ID3v2 tag the editor reads whole.
constexpr uint32_t kMostTagBytes = 64u << 20;

enum class Source : uint8_t { kNone, kId3v1, kId3v2 };

// Owned UTF-8 text; null means empty.
class Text {
public:
    Text() = default;
    ~Text();
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    // Copies length bytes of UTF-8; false (and the text unchanged) without memory.
    bool Assign(const char* utf8, size_t length);
    const char* Get() const { return text_ != nullptr ? text_ : ""; }
    size_t Length() const { return length_; }
    bool Empty() const { return length_ == 0; }

private:
    char* text_ = nullptr;
    size_t length_ = 0;
};

struct Fields {
    Text text[kFieldCount];
};

// A picture from the tag (APIC, or PIC in 2.2): the front cover (type 3), else the first one.
struct Picture {
    bool present = false;
    char mime[64] = {};  // "image/jpeg", "image/png", or 2.2's "JPG" / "PNG" as "image/jpeg"...
    uint8_t type = 0;
    const uint8_t* data = nullptr;  // inside the editor's copy of the tag: valid while it lives
    uint32_t size = 0;
};

// What the editor read of a file, and what a save checks again before it writes.
class TagEditor {
public:
    TagEditor();
    ~TagEditor();
    TagEditor(const TagEditor&) = delete;
    TagEditor& operator=(const TagEditor&) = delete;

    // Reads the file's tags: the ID3v2 tag at its start (whole, up to kMostTagBytes) and the
    // ID3v1 tag at its end. kNone on success (a file without tags included), else the fault.
    FileFault Load(TagFileSystem* fs, const char* path);

    Source FieldSource() const;    // where Fields() came from
    bool HasId3v2() const;
    int Id3v2Version() const;      // 2, 3 or 4; 0 without an ID3v2 tag
    Id3v2Lock Lock() const;        // kNone when the ID3v2 tag can be rewritten (or is absent)
    bool HasId3v1() const;
    // The fields shown: from the ID3v2 tag's frames where it has one, else from the ID3v1 tag
    // (its genre byte as the genre's name, no genre for a byte past the list), else all empty.
    const Fields& Shown() const;
    // Its data lives in the editor's copy of the tag: a Load, and a Save or Wipe (which load
    // the file again), end it.
    const Picture& Cover() const;

    // Writes `fields` (what the user sees) to the file read by Load:
    //  - The ID3v2 tag: changed fields get new frames in the tag's version (2.3: ISO-8859-1, or
    //    UTF-16 with a byte-order mark where a character needs it; 2.4: UTF-8), in the place of
    //    the field's first frame; an emptied field's frames go; a new field's frame goes after
    //    the last frame. Unchanged fields and every other frame keep their bytes and order. A
    //    file without an ID3v2 tag gets a 2.3 tag.
    //  - The ID3v1 tag: rewritten with the same text as far as it fits (toId3v1 converts a
    //    field's UTF-8 into the 8-bit text of the ID3v1 tag, at most `size` - 1 bytes, cut at a
    //    character boundary). A file without an ID3v1 tag gets one only when it had no ID3v2
    //    tag either.
    //  - When the new ID3v2 tag fits the old one's space (padding included) it is written in
    //    place in one write; otherwise the file is written anew beside the original with
    //    kPadding bytes of padding, flushed and put in the original's place in one step.
    // A field is changed when its text (up to a zero byte, malformed UTF-8 as '?') differs from
    // the text shown; with no field changed nothing is written. A file without an ID3v2 tag gets
    // every field in its new tag, changed or not (they may have come from its ID3v1 tag).
    // After a Save or a Wipe, failed or not, the editor holds the file as it then is (Load again),
    // unless the fault is kChanged.
    // A locked ID3v2 tag is left alone (its ID3v1 tag is still written). kNone on success; on
    // any fault the file is as it was and no temporary file is left. kChanged when the file's
    // size, stamp or tag bytes differ from what Load read.
    typedef void (*Id3v1TextFn)(const char* utf8, char* dest, uint32_t size);
    FileFault Save(const Fields& fields, Id3v1TextFn toId3v1);
    // Wipe Tag: the ID3v1 tag is removed; of the ID3v2 tag, the frames of the fields shown
    // (every frame Save would write) are removed and every other frame kept.
    FileFault Wipe();

    // The padding a rewritten file's new tag gets, so that the next edit fits in place.
    static constexpr uint32_t kPadding = 2048;

private:
    void Reload(FileFault fault);

    struct State;
    State* state_;
};

// ISO-8859-1 for ID3v1 text: characters past U+00FF become "?". sonivane-tag's converter.
void Latin1Id3v1Text(const char* utf8, char* dest, uint32_t size);

}  // namespace tag_edit
