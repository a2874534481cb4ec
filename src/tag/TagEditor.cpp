#include "tag/TagEditor.h"

#include <cstring>
#include <new>

#include "tag/Id3v1Tag.h"
#include "tag/Id3v2Frames.h"
#include "tag/Id3v2Reader.h"
#include "tag/TagIO.h"
#include "tag/TagLayout.h"

namespace tag_edit {

namespace {

constexpr uint32_t kHeaderSize = tag_layout::kId3v2HeaderSize;
constexpr uint32_t kId3v1Size = TagIO::kTagSize;
// The piece a rewrite copies the audio in, and compares the old tag in.
constexpr uint32_t kCopyBlock = 256 * 1024;
constexpr uint32_t kTempPathSize = 4096;
// The largest size an ID3v2 header can state: 28 bits.
constexpr uint32_t kLargestTagBody = 0x0FFFFFFF;
// The ID3v1 genre byte for no genre, and for a genre outside the list ("Other").
constexpr uint8_t kNoGenre = 255;
constexpr uint8_t kOtherGenre = 12;
constexpr uint8_t kNewTagVersion = 3;

constexpr const char* kFieldNames[kFieldCount] = {"title", "artist",  "album", "albumartist",
                                                  "track", "year",    "genre", "comment"};

Fields kNoFields;
const Picture kNoPicture;

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

struct MemoryBytes {
    const uint8_t* bytes;
    uint32_t size;
};

bool ReadMemory(void* context, uint32_t offset, uint8_t* dest, uint32_t count) {
    const MemoryBytes* memory = static_cast<const MemoryBytes*>(context);
    if (offset > memory->size || count > memory->size - offset) return false;
    std::memcpy(dest, memory->bytes + offset, count);
    return true;
}

struct OpenFile {
    TagFileSystem* fs;
    TagFileSystem::File file;
};

bool ReadOpenFile(void* context, uint32_t offset, uint8_t* dest, uint32_t count) {
    const OpenFile* open = static_cast<const OpenFile*>(context);
    return open->fs->ReadAt(open->file, offset, dest, count) == FileFault::kNone;
}

// The fields of a tag that cannot be cut into frames in memory, from the reader's walk (which
// undoes unsynchronisation and skips what it cannot read): the first frame of each field.
class FieldSink final : public Id3v2FrameSink {
public:
    explicit FieldSink(Fields* fields) : fields_(fields) {}

    bool Wants(const uint8_t* id, int version) override {
        const int32_t field = FieldOfId(id, version);
        return field >= 0 && !taken_[field];
    }

    void Take(const uint8_t* id, int version, const uint8_t* data, uint32_t size) override {
        const int32_t field = FrameField(id, version, data, size);
        if (field < 0 || taken_[field]) return;
        taken_[field] = true;
        if (!FrameFieldText(field, data, size, &fields_->text[field])) noMemory_ = true;
    }

    bool NoMemory() const { return noMemory_; }

private:
    Fields* fields_;
    bool taken_[kFieldCount] = {};
    bool noMemory_ = false;
};

// The text a field holds as the editor compares and writes it: valid UTF-8 up to the first zero
// byte, each malformed sequence a '?', as a frame's UTF-8 reads back.
bool Normalise(const Text& in, Text* out) {
    if (in.Length() > kMostTagBytes) return false;
    const uint32_t length = uint32_t(in.Length());
    char* utf8 = new (std::nothrow) char[length + 1];
    if (utf8 == nullptr) return false;
    DecodeId3v2String(3, reinterpret_cast<const uint8_t*>(in.Get()), length, utf8, length + 1);
    const bool assigned = out->Assign(utf8, std::strlen(utf8));
    delete[] utf8;
    return assigned;
}

bool SameText(const Text& a, const Text& b) {
    return a.Length() == b.Length() && std::memcmp(a.Get(), b.Get(), a.Length()) == 0;
}

uint8_t Id3v1Genre(const Text& genre) {
    if (genre.Empty()) return kNoGenre;
    Id3v2Text parsed;
    ParseId3v2Genre(genre.Get(), &parsed);
    return parsed.genreIndex >= 0 ? uint8_t(parsed.genreIndex) : kOtherGenre;
}

// Whether the last 128 bytes of a file are its ID3v1 tag. An APEv2 footer or a Lyrics3v2
// trailer ending the file comes first: their bytes can hold "TAG" where an ID3v1 tag would start.
bool EndsWithId3v1(const uint8_t* last) {
    constexpr uint32_t kApeFooter = 32;
    constexpr uint32_t kLyricsMagic = 9;
    if (std::memcmp(last + kId3v1Size - kApeFooter, "APETAGEX", 8) == 0) return false;
    if (std::memcmp(last + kId3v1Size - kLyricsMagic, "LYRICS200", kLyricsMagic) == 0) return false;
    return tag_layout::IsId3v1Magic(last);
}

bool AssignLatin1(const char* latin1, Text* out) {
    // Two bytes of UTF-8 at most for each byte of the longest field.
    char utf8[2 * sizeof Id3v1Tag::genreName + 1];
    static_assert(sizeof Id3v1Tag::genreName >= sizeof Id3v1Tag::title &&
                      sizeof Id3v1Tag::genreName >= sizeof Id3v1Tag::comment,
                  "the longest field");
    DecodeId3v2String(0, reinterpret_cast<const uint8_t*>(latin1), uint32_t(std::strlen(latin1)),
                      utf8, sizeof utf8);
    return out->Assign(utf8, std::strlen(utf8));
}

void PutSyncsafe(uint32_t value, uint8_t* dest) {
    for (int i = 0; i < 4; ++i) dest[i] = uint8_t(value >> (7 * (3 - i)) & 0x7F);
}

// What the editor read: TagEditor::State, kept apart from the class so that the functions
// below may reach it.
struct EditorState {
    ~EditorState() { Clear(); }

    void Clear() {
        delete[] path;
        path = nullptr;
        delete[] tag;
        tag = nullptr;
        delete[] frames.frames;
        frames.frames = nullptr;
        frames.count = 0;
        loaded = hasId3v2 = hasId3v1 = haveLast = false;
        fileSize = stamp = 0;
        tagSize = 0;
        version = 0;
        lock = Id3v2Lock::kNone;
        source = Source::kNone;
        for (Text& text : shown.text) text.Assign("", 0);
        cover = Picture();
    }

    // The bytes of a frame's data.
    const uint8_t* Data(const FrameSpan& span) const { return tag + span.dataOffset; }
    uint32_t DataSize(const FrameSpan& span) const {
        return span.size - (span.dataOffset - span.offset);
    }

    TagFileSystem* fs = nullptr;
    char* path = nullptr;
    bool loaded = false;
    uint64_t fileSize = 0;
    uint64_t stamp = 0;

    bool hasId3v2 = false;
    uint32_t tagSize = 0;  // the whole tag
    uint8_t header[kHeaderSize] = {};
    uint8_t* tag = nullptr;  // all of it, when it was read whole
    TagFrames frames;
    int version = 0;
    Id3v2Lock lock = Id3v2Lock::kNone;

    bool hasId3v1 = false;
    bool haveLast = false;  // the file has 128 bytes for `last`
    uint8_t last[kId3v1Size] = {};

    Source source = Source::kNone;
    Fields shown;
    Picture cover;
};

}  // namespace

// ---- Text and names ------------------------------------------------------------------------

Text::~Text() { delete[] text_; }

bool Text::Assign(const char* utf8, size_t length) {
    char* copy = nullptr;
    if (length > 0) {
        copy = new (std::nothrow) char[length + 1];
        if (copy == nullptr) return false;
        std::memcpy(copy, utf8, length);
        copy[length] = '\0';
    }
    delete[] text_;
    text_ = copy;
    length_ = length;
    return true;
}

const char* FieldName(int field) {
    return field >= 0 && field < kFieldCount ? kFieldNames[field] : "";
}

int FieldByName(const char* name) {
    for (int field = 0; field < kFieldCount; ++field) {
        const char* a = name;
        const char* b = kFieldNames[field];
        while (*a != '\0' && AsciiLower(*a) == *b) ++a, ++b;
        if (*a == '\0' && *b == '\0') return field;
    }
    return -1;
}

const char* Id3v2LockText(Id3v2Lock lock) {
    switch (lock) {
        case Id3v2Lock::kNone: return "the tag can be written";
        case Id3v2Lock::kVersion22: return "ID3v2.2 tags are not written";
        case Id3v2Lock::kUnsynchronised: return "unsynchronised tags are not written";
        case Id3v2Lock::kCompressed: return "tags with compressed frames are not written";
        case Id3v2Lock::kEncrypted: return "tags with encrypted frames are not written";
        case Id3v2Lock::kFooter: return "tags with a footer are not written";
        case Id3v2Lock::kExtendedHeader:
            return "tags whose extended header holds a CRC or restrictions are not written";
        case Id3v2Lock::kDamaged: return "damaged tags are not written";
        case Id3v2Lock::kTooLarge: return "tags over 64 MB are not written";
        case Id3v2Lock::kCount: break;
    }
    return "the tag is not written";
}

void Latin1Id3v1Text(const char* utf8, char* dest, uint32_t size) {
    if (size == 0) return;
    const uint32_t length = uint32_t(std::strlen(utf8));
    uint32_t n = 0;
    for (uint32_t at = 0; at < length && n + 1 < size;) {
        const uint32_t c = NextCodePoint(utf8, length, &at);
        dest[n++] = c <= 0xFF ? char(c) : '?';
    }
    dest[n] = '\0';
}

// ---- The editor ----------------------------------------------------------------------------

struct TagEditor::State : EditorState {};

namespace {

// What a save or a wipe writes. A tag of the old tag's size goes in its place; any other goes
// at the start of a new file. The ID3v1 bytes replace the old tag, or follow the file's end.
struct Plan {
    const uint8_t* tag = nullptr;
    uint32_t tagSize = 0;
    bool rewrite = false;
    const uint8_t* id3v1 = nullptr;
    bool appendId3v1 = false;
    bool removeId3v1 = false;
};

}  // namespace

TagEditor::TagEditor() : state_(new (std::nothrow) State) {}

TagEditor::~TagEditor() { delete state_; }

Source TagEditor::FieldSource() const { return state_ != nullptr ? state_->source : Source::kNone; }
bool TagEditor::HasId3v2() const { return state_ != nullptr && state_->hasId3v2; }
int TagEditor::Id3v2Version() const { return state_ != nullptr ? state_->version : 0; }
Id3v2Lock TagEditor::Lock() const { return state_ != nullptr ? state_->lock : Id3v2Lock::kNone; }
bool TagEditor::HasId3v1() const { return state_ != nullptr && state_->hasId3v1; }
const Fields& TagEditor::Shown() const { return state_ != nullptr ? state_->shown : kNoFields; }
const Picture& TagEditor::Cover() const {
    return state_ != nullptr ? state_->cover : kNoPicture;
}

namespace {

// The fields of the ID3v2 tag: from its frames when it was cut into them, else through the walk.
FileFault ReadId3v2Fields(EditorState* s, TagFileSystem::File file) {
    s->source = Source::kId3v2;
    if (s->lock == Id3v2Lock::kNone) {
        bool taken[kFieldCount] = {};
        for (uint32_t i = 0; i < s->frames.count; ++i) {
            const FrameSpan& span = s->frames.frames[i];
            if (span.field < 0 || taken[span.field]) continue;
            taken[span.field] = true;
            if (!FrameFieldText(span.field, s->Data(span), s->DataSize(span),
                                &s->shown.text[span.field]))
                return FileFault::kNoMemory;
        }
        return FileFault::kNone;
    }
    FieldSink sink(&s->shown);
    MemoryBytes memory = {s->tag, s->tagSize};
    OpenFile open = {s->fs, file};
    const bool walked = s->tag != nullptr ? WalkId3v2Frames(ReadMemory, &memory, 0, &sink)
                                          : WalkId3v2Frames(ReadOpenFile, &open, 0, &sink);
    return walked && !sink.NoMemory() ? FileFault::kNone : FileFault::kNoMemory;
}

// The front cover, else the first picture that parses.
void FindCover(EditorState* s) {
    Picture first;
    for (uint32_t i = 0; i < s->frames.count; ++i) {
        const FrameSpan& span = s->frames.frames[i];
        const uint8_t* id = s->tag + span.offset;
        const bool picture = s->version == 2 ? std::memcmp(id, "PIC", 3) == 0
                                             : std::memcmp(id, "APIC", 4) == 0;
        Picture found;
        if (!span.plain || !picture ||
            !ParsePictureFrame(s->version, s->Data(span), s->DataSize(span), &found))
            continue;
        if (found.type == 3) {
            s->cover = found;
            return;
        }
        if (!first.present) first = found;
    }
    s->cover = first;
}

FileFault ReadId3v1Fields(EditorState* s) {
    s->source = Source::kId3v1;
    Id3v1Tag v1{};
    TagIO().ParseTag(s->last, &v1);
    const uint8_t genre = s->last[kId3v1Size - 1];
    // A genre byte past the list (255 by convention) is no genre.
    const char* genreName = genre <= TagIO::kLastGenre ? v1.genreName : "";
    const bool ok = AssignLatin1(v1.title, &s->shown.text[kTitle]) &&
                    AssignLatin1(v1.artist, &s->shown.text[kArtist]) &&
                    AssignLatin1(v1.album, &s->shown.text[kAlbum]) &&
                    AssignLatin1(v1.year, &s->shown.text[kYear]) &&
                    AssignLatin1(v1.comment, &s->shown.text[kComment]) &&
                    AssignLatin1(genreName, &s->shown.text[kGenre]);
    return ok ? FileFault::kNone : FileFault::kNoMemory;
}

FileFault ReadTags(EditorState* s, TagFileSystem::File file) {
    TagFileSystem* fs = s->fs;
    FileFault fault = fs->Size(file, &s->fileSize);
    if (fault == FileFault::kNone) fault = fs->Stamp(file, &s->stamp);
    if (fault == FileFault::kNone && s->fileSize >= kHeaderSize)
        fault = fs->ReadAt(file, 0, s->header, kHeaderSize);
    if (fault != FileFault::kNone) return fault;
    s->tagSize = s->fileSize >= kHeaderSize ? tag_layout::Id3v2TagSize(s->header) : 0;
    if (s->tagSize != 0) {
        s->hasId3v2 = true;
        s->version = s->header[3];
        if (s->tagSize > s->fileSize) {
            s->lock = Id3v2Lock::kDamaged;  // it runs past the file's end
        } else if (s->tagSize > kMostTagBytes) {
            s->lock = Id3v2Lock::kTooLarge;
        } else {
            s->tag = new (std::nothrow) uint8_t[s->tagSize];
            if (s->tag == nullptr) return FileFault::kNoMemory;
            fault = fs->ReadAt(file, 0, s->tag, s->tagSize);
            if (fault != FileFault::kNone) return fault;
            if (!ParseTagFrames(s->tag, s->tagSize, &s->frames)) return FileFault::kNoMemory;
            s->lock = s->frames.lock;
        }
    }
    if (s->fileSize >= kId3v1Size) {
        fault = fs->ReadAt(file, s->fileSize - kId3v1Size, s->last, kId3v1Size);
        if (fault != FileFault::kNone) return fault;
        s->haveLast = true;
        // Its last 128 bytes are not an ID3v1 tag where they overlap the ID3v2 tag.
        s->hasId3v1 = s->fileSize - kId3v1Size >= s->tagSize && EndsWithId3v1(s->last);
    }
    if (s->hasId3v2) {
        fault = ReadId3v2Fields(s, file);
        if (s->tag != nullptr) FindCover(s);
        return fault;
    }
    return s->hasId3v1 ? ReadId3v1Fields(s) : FileFault::kNone;
}

// The frames of a rewritten tag: every frame in its order, except that each field in `replaced`
// has its first frame replaced by one holding its value (none for an empty value) and its other
// frames dropped; a replaced field without a frame gets one after the last. Returns their size;
// writes them when dest is given.
uint32_t EmitFrames(const EditorState& s, int version, const Fields& values,
                    const bool* replaced, uint8_t* dest) {
    static const uint8_t kNewLanguage[3] = {'e', 'n', 'g'};
    bool done[kFieldCount] = {};
    uint32_t n = 0;
    auto emitNew = [&](int32_t field, const uint8_t* language) {
        const Text& value = values.text[field];
        if (value.Empty()) return;
        const uint32_t length = uint32_t(value.Length());
        if (dest != nullptr) WriteNewFrame(version, field, value.Get(), length, language, dest + n);
        n += NewFrameSize(version, field, value.Get(), length);
    };
    for (uint32_t i = 0; i < s.frames.count; ++i) {
        const FrameSpan& span = s.frames.frames[i];
        const int32_t field = span.field;
        if (field >= 0 && replaced[field]) {
            // A comment keeps the language of the frame it replaces.
            if (!done[field]) emitNew(field, field == kComment ? s.Data(span) + 1 : kNewLanguage);
            done[field] = true;
            continue;
        }
        if (dest != nullptr) std::memcpy(dest + n, s.tag + span.offset, span.size);
        n += span.size;
    }
    for (int32_t field = 0; field < kFieldCount; ++field) {
        if (replaced[field] && !done[field]) emitNew(field, kNewLanguage);
    }
    return n;
}

// The new ID3v2 tag: in the old one's place when the frames fit its size, else with kPadding
// of padding for a new file. *size stays 0 when there is nothing to write.
FileFault BuildTag(const EditorState& s, const Fields& values, const bool* replaced,
                   uint8_t** tag, uint32_t* size, bool* rewrite) {
    *tag = nullptr;
    *size = 0;
    *rewrite = false;
    if (s.hasId3v2 && s.lock != Id3v2Lock::kNone) return FileFault::kNone;
    const int version = s.hasId3v2 ? s.version : kNewTagVersion;
    const uint32_t prefix = s.hasId3v2 ? s.frames.framesStart : kHeaderSize;
    const uint64_t body = uint64_t(prefix) + EmitFrames(s, version, values, replaced, nullptr);
    // A file without a tag gets one only for a field to hold.
    if (!s.hasId3v2 && body == prefix) return FileFault::kNone;
    uint64_t whole = s.tagSize;
    if (!s.hasId3v2 || body > s.frames.framesLimit) {
        whole = body + TagEditor::kPadding;
        *rewrite = true;
    }
    if (whole - kHeaderSize > kLargestTagBody) return FileFault::kNoMemory;
    uint8_t* bytes = new (std::nothrow) uint8_t[whole];
    if (bytes == nullptr) return FileFault::kNoMemory;
    std::memset(bytes, 0, whole);
    if (s.hasId3v2) {
        std::memcpy(bytes, s.tag, prefix);
    } else {
        std::memcpy(bytes, "ID3", 3);
        bytes[3] = kNewTagVersion;
    }
    PutSyncsafe(uint32_t(whole - kHeaderSize), bytes + 6);
    EmitFrames(s, version, values, replaced, bytes + prefix);
    // A 2.3 extended header states the padding's size.
    if (version == 3 && prefix >= kHeaderSize + 10) {
        const uint32_t padding = uint32_t(whole - body);
        for (int i = 0; i < 4; ++i) bytes[16 + i] = uint8_t(padding >> (8 * (3 - i)));
    }
    *tag = bytes;
    *size = uint32_t(whole);
    return FileFault::kNone;
}

void BuildId3v1(const Fields& values, TagEditor::Id3v1TextFn toId3v1, uint8_t* bytes) {
    Id3v1Tag v1{};
    // Each field's width on disk plus its terminator.
    toId3v1(values.text[kTitle].Get(), v1.title, 31);
    toId3v1(values.text[kArtist].Get(), v1.artist, 31);
    toId3v1(values.text[kAlbum].Get(), v1.album, 31);
    toId3v1(values.text[kYear].Get(), v1.year, 5);
    toId3v1(values.text[kComment].Get(), v1.comment, 31);
    TagIO::BuildTag(&v1, bytes);
    bytes[kId3v1Size - 1] = Id3v1Genre(values.text[kGenre]);
}

// Whether the open file is still the one Load read: its size, its stamp, the old tag's bytes
// and its last 128 bytes.
FileFault Verify(const EditorState& s, TagFileSystem::File file, uint8_t* block) {
    TagFileSystem* fs = s.fs;
    uint64_t size = 0;
    uint64_t stamp = 0;
    FileFault fault = fs->Size(file, &size);
    if (fault != FileFault::kNone) return fault;
    if (size != s.fileSize) return FileFault::kChanged;
    fault = fs->Stamp(file, &stamp);
    if (fault != FileFault::kNone) return fault;
    if (stamp != s.stamp) return FileFault::kChanged;
    if (s.hasId3v2) {
        const uint8_t* old = s.tag != nullptr ? s.tag : s.header;
        const uint32_t length = s.tag != nullptr ? s.tagSize : kHeaderSize;
        for (uint32_t at = 0; at < length;) {
            const uint32_t n = length - at < kCopyBlock ? length - at : kCopyBlock;
            fault = fs->ReadAt(file, at, block, n);
            if (fault != FileFault::kNone) return fault;
            if (std::memcmp(block, old + at, n) != 0) return FileFault::kChanged;
            at += n;
        }
    }
    if (s.haveLast) {
        fault = fs->ReadAt(file, s.fileSize - kId3v1Size, block, kId3v1Size);
        if (fault != FileFault::kNone) return fault;
        if (std::memcmp(block, s.last, kId3v1Size) != 0) return FileFault::kChanged;
    }
    return FileFault::kNone;
}

// Writes the plan into the file itself. A fault puts back every byte the plan touched, as far as
// the file lets it.
FileFault WriteInPlace(const EditorState& s, TagFileSystem::File file, const Plan& plan) {
    TagFileSystem* fs = s.fs;
    const uint64_t tail = s.fileSize - (plan.appendId3v1 ? 0 : kId3v1Size);
    bool tagTouched = false;
    bool tailTouched = false;
    FileFault fault = FileFault::kNone;
    if (plan.tag != nullptr) {
        tagTouched = true;
        fault = fs->WriteAt(file, 0, plan.tag, plan.tagSize);
    }
    if (fault == FileFault::kNone && plan.id3v1 != nullptr) {
        tailTouched = true;
        fault = fs->WriteAt(file, tail, plan.id3v1, kId3v1Size);
    }
    if (fault == FileFault::kNone && plan.removeId3v1) {
        tailTouched = true;
        fault = fs->Truncate(file, tail);
    }
    if (fault == FileFault::kNone) fault = fs->Flush(file);
    if (fault != FileFault::kNone) {
        if (tagTouched) fs->WriteAt(file, 0, s.tag, s.tagSize);
        if (tailTouched) {
            if (plan.appendId3v1) {
                fs->Truncate(file, s.fileSize);
            } else {
                fs->WriteAt(file, tail, s.last, kId3v1Size);
            }
        }
        fs->Flush(file);
    }
    fs->Close(file);
    return fault;
}

// Writes a new file beside the original: the new tag, the original's bytes after its old tag up
// to its ID3v1 tag, the new ID3v1 tag; then puts it in the original's place.
FileFault Rewrite(const EditorState& s, TagFileSystem::File file, const Plan& plan,
                  uint8_t* block) {
    TagFileSystem* fs = s.fs;
    char tempPath[kTempPathSize];
    TagFileSystem::File out = nullptr;
    FileFault fault = fs->CreateBeside(s.path, &out, tempPath, sizeof tempPath);
    if (fault != FileFault::kNone) {
        fs->Close(file);
        return fault;
    }
    fault = fs->WriteAt(out, 0, plan.tag, plan.tagSize);
    uint64_t written = plan.tagSize;
    uint64_t from = s.hasId3v2 ? s.tagSize : 0;
    const uint64_t to = plan.id3v1 != nullptr && !plan.appendId3v1 ? s.fileSize - kId3v1Size
                                                                     : s.fileSize;
    while (fault == FileFault::kNone && from < to) {
        const uint32_t n = to - from < kCopyBlock ? uint32_t(to - from) : kCopyBlock;
        fault = fs->ReadAt(file, from, block, n);
        if (fault == FileFault::kNone) fault = fs->WriteAt(out, written, block, n);
        from += n;
        written += n;
    }
    if (fault == FileFault::kNone && plan.id3v1 != nullptr)
        fault = fs->WriteAt(out, written, plan.id3v1, kId3v1Size);
    if (fault == FileFault::kNone) fault = fs->Flush(out);
    fs->Close(out);
    fs->Close(file);
    if (fault == FileFault::kNone) fault = fs->Replace(s.path, tempPath);
    if (fault != FileFault::kNone) fs->Remove(tempPath);
    return fault;
}

FileFault Apply(const EditorState& s, const Plan& plan) {
    uint8_t* block = new (std::nothrow) uint8_t[kCopyBlock];
    if (block == nullptr) return FileFault::kNoMemory;
    TagFileSystem::File file = nullptr;
    FileFault fault = s.fs->Open(s.path, true, &file);
    if (fault == FileFault::kNone) {
        fault = Verify(s, file, block);
        if (fault != FileFault::kNone) {
            s.fs->Close(file);
        } else if (plan.rewrite) {
            fault = Rewrite(s, file, plan, block);
        } else {
            fault = WriteInPlace(s, file, plan);
        }
    }
    delete[] block;
    return fault;
}

}  // namespace

FileFault TagEditor::Load(TagFileSystem* fs, const char* path) {
    if (state_ == nullptr) return FileFault::kNoMemory;
    // The path is copied before the old state goes: a reload passes the state's own.
    const size_t length = std::strlen(path);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy == nullptr) return FileFault::kNoMemory;
    std::memcpy(copy, path, length + 1);
    state_->Clear();
    state_->fs = fs;
    state_->path = copy;
    TagFileSystem::File file = nullptr;
    FileFault fault = fs->Open(copy, false, &file);
    if (fault == FileFault::kNone) {
        fault = ReadTags(state_, file);
        fs->Close(file);
    }
    if (fault != FileFault::kNone) {
        state_->Clear();
        return fault;
    }
    state_->loaded = true;
    return FileFault::kNone;
}

void TagEditor::Reload(FileFault fault) {
    // After a save the editor holds the file as written, and after a failed one the file as it
    // is (its stamp moved on by the bytes put back), so that the user's next save can go ahead.
    // A file changed by someone else is left for the user to load again. A failed reload leaves
    // the editor unloaded, and its next save says so.
    if (fault != FileFault::kChanged) Load(state_->fs, state_->path);
}

FileFault TagEditor::Save(const Fields& fields, Id3v1TextFn toId3v1) {
    if (state_ == nullptr) return FileFault::kNoMemory;
    State& s = *state_;
    if (!s.loaded) return FileFault::kOpen;
    Fields values;
    bool changed[kFieldCount] = {};
    bool any = false;
    for (int field = 0; field < kFieldCount; ++field) {
        if (!Normalise(fields.text[field], &values.text[field])) return FileFault::kNoMemory;
        changed[field] = !SameText(values.text[field], s.shown.text[field]);
        // Without an ID3v2 tag, a field shown from the ID3v1 tag is not yet where current
        // players look: Save gives the file its ID3v2 tag even when nothing was edited.
        any = any || changed[field] || (!s.hasId3v2 && !values.text[field].Empty());
    }
    if (!any) return FileFault::kNone;
    // A new tag carries every field shown, not only the changed ones: they may have come from
    // the ID3v1 tag, and the new tag is what the next Load shows.
    bool replaced[kFieldCount];
    for (int field = 0; field < kFieldCount; ++field)
        replaced[field] = s.hasId3v2 ? changed[field] : true;
    Plan plan;
    uint8_t* tag = nullptr;
    FileFault fault = BuildTag(s, values, replaced, &tag, &plan.tagSize, &plan.rewrite);
    if (fault != FileFault::kNone) return fault;
    plan.tag = tag;
    uint8_t id3v1[kId3v1Size];
    if (s.hasId3v1 || !s.hasId3v2) {
        BuildId3v1(values, toId3v1 != nullptr ? toId3v1 : Latin1Id3v1Text, id3v1);
        plan.id3v1 = id3v1;
        plan.appendId3v1 = !s.hasId3v1;
    }
    if (plan.tag == nullptr && plan.id3v1 == nullptr) return FileFault::kNone;
    fault = Apply(s, plan);
    delete[] tag;
    Reload(fault);
    return fault;
}

FileFault TagEditor::Wipe() {
    if (state_ == nullptr) return FileFault::kNoMemory;
    State& s = *state_;
    if (!s.loaded) return FileFault::kOpen;
    bool ownsFrames = false;
    for (uint32_t i = 0; i < s.frames.count; ++i) {
        if (s.frames.frames[i].field >= 0) ownsFrames = true;
    }
    Plan plan;
    uint8_t* tag = nullptr;
    if (ownsFrames) {
        Fields none;
        bool replaced[kFieldCount];
        for (bool& r : replaced) r = true;
        const FileFault fault = BuildTag(s, none, replaced, &tag, &plan.tagSize, &plan.rewrite);
        if (fault != FileFault::kNone) return fault;
        plan.tag = tag;
    }
    plan.removeId3v1 = s.hasId3v1;
    if (plan.tag == nullptr && !plan.removeId3v1) return FileFault::kNone;
    const FileFault fault = Apply(s, plan);
    delete[] tag;
    Reload(fault);
    return fault;
}

}  // namespace tag_edit

const char* FileFaultText(FileFault fault) {
    switch (fault) {
        case FileFault::kNone: return "no fault";
        case FileFault::kOpen: return "the file could not be opened";
        case FileFault::kRead: return "the file could not be read";
        case FileFault::kWrite: return "the file could not be written";
        case FileFault::kFlush: return "the written bytes could not be flushed to the disk";
        case FileFault::kReplace: return "the new file could not take the original's place";
        case FileFault::kReadOnly: return "the file is read-only";
        case FileFault::kInUse: return "the file is in use by another program";
        case FileFault::kDiskFull: return "the disk is full";
        case FileFault::kGone: return "the file is no longer there";
        case FileFault::kChanged: return "the file changed since its tags were read";
        case FileFault::kNoMemory: return "no memory for the tag";
        case FileFault::kCount: break;
    }
    return "the file could not be written";
}
