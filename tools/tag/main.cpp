// sonivane-tag: the tag editor of the plug-in's file information dialog on the command line. It
// prints a file's tag fields, and writes them (ID3v2 and ID3v1) the way the dialog saves them.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "PosixTagFileSystem.h"
#include "TextEscape.h"
#include "tag/TagEditor.h"

namespace {

// The process exit statuses; kFailed is also returned after a successful save when the ID3v2 tag
// was locked, because only the ID3v1 part was written then.
enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2, kNotReadable = 3 };

const char kUsageText[] =
    "usage: sonivane-tag FILE\n"
    "       sonivane-tag [--remove] [--set FIELD=VALUE]... FILE\n"
    "\n"
    "Prints or writes the tags of an MPEG audio file.\n"
    "\n"
    "Without options it prints, in UTF-8, one line per field: title=, artist=, album=,\n"
    "albumartist=, track=, year=, genre=, comment= (from the ID3v2 tag, or the ID3v1 tag when\n"
    "there is no ID3v2 tag); then id3v2=2.2|2.3|2.4|none, locked= with the reason when the\n"
    "ID3v2 tag cannot be written, id3v1=yes|no, and cover=MIME BYTES when the tag holds a\n"
    "picture.\n"
    "\n"
    "  --set FIELD=VALUE  sets the field (UTF-8; an empty value removes it) in the ID3v2 tag, in\n"
    "                     its version (a file without one gets an ID3v2.3 tag), and in the\n"
    "                     ID3v1 tag as far as ISO-8859-1 and its widths allow (a file gets one\n"
    "                     only when it had no tag at all); the other frames and the audio keep\n"
    "                     their bytes\n"
    "  --remove           removes the ID3v1 tag and the fields' frames from the ID3v2 tag\n"
    "                     (before any --set)\n"
    "  --help             prints this text\n"
    "\n"
    "Exit status: 0 done, 1 not written (a locked ID3v2 tag: the ID3v1 tag is still written),\n"
    "2 wrong usage, 3 the file cannot be read.\n";

// sets keeps each --set in command-line order as a field index from FieldByName plus its raw UTF-8
// value, so a later --set for the same field overrides an earlier one.
struct Options {
    bool remove = false;
    std::vector<std::pair<int, std::string>> sets;
    std::string file;
};

// Returns false, which leads to the usage text and kUsage, on any unknown option, a missing or
// unknown field name, a VALUE without '=', a second FILE, or no FILE at all.
bool ParseArguments(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--remove") {
            options->remove = true;
        } else if (arg == "--set" && i + 1 < argc) {
            const std::string assignment = argv[++i];
            // Only the first '=' splits, so "comment=a=b" sets comment to "a=b", and "title="
            // gives an empty value.
            const size_t equals = assignment.find('=');
            if (equals == std::string::npos) return false;
            const int field = tag_edit::FieldByName(assignment.substr(0, equals).c_str());
            if (field < 0) return false;
            options->sets.emplace_back(field, assignment.substr(equals + 1));
        } else if (!arg.empty() && arg[0] != '-' && options->file.empty()) {
            options->file = arg;
        } else {
            return false;
        }
    }
    return !options->file.empty();
}

// Any version other than 2, 3 or 4, such as 0 for a file without an ID3v2 tag, prints as none.
const char* VersionText(int version) {
    switch (version) {
        case 2: return "2.2";
        case 3: return "2.3";
        case 4: return "2.4";
        default: return "none";
    }
}

void Print(const tag_edit::TagEditor& editor) {
    // Fields are printed by index in FieldByName's order, from the editor's Shown() texts,
    // whichever tag they came from.
    for (int field = 0; field < tag_edit::kFieldCount; ++field) {
        std::printf("%s=%s\n", tag_edit::FieldName(field),
                    Escape(editor.Shown().text[field].Get()).c_str());
    }
    std::printf("id3v2=%s\n", VersionText(editor.Id3v2Version()));
    if (editor.Lock() != tag_edit::Id3v2Lock::kNone)
        std::printf("locked=%s\n", tag_edit::Id3v2LockText(editor.Lock()));
    std::printf("id3v1=%s\n", editor.HasId3v1() ? "yes" : "no");
    const tag_edit::Picture& cover = editor.Cover();
    if (cover.present) std::printf("cover=%s %u\n", Escape(cover.mime).c_str(), cover.size);
}

int Failed(const Options& options, FileFault fault) {
    std::fprintf(stderr, "sonivane-tag: %s: %s\n", options.file.c_str(), FileFaultText(fault));
    return kFailed;
}

// Runs the removal first and then one Save with every field, stopping at the first fault.
int Write(const Options& options, tag_edit::TagEditor* editor) {
    // Whether the ID3v2 tag stays as it was for want of a rewritable one.
    const bool locked = editor->Lock() != tag_edit::Id3v2Lock::kNone;
    // Both the flag and the reason are taken before Wipe and Save run, so the warning and the exit
    // status follow the lock found at load.
    const tag_edit::Id3v2Lock lock = editor->Lock();
    if (options.remove) {
        const FileFault fault = editor->Wipe();
        if (fault != FileFault::kNone) return Failed(options, fault);
    }
    if (!options.sets.empty()) {
        // Every field starts from its shown text, so a Save that names only one field keeps the
        // others as they were displayed.
        tag_edit::Fields fields;
        for (int field = 0; field < tag_edit::kFieldCount; ++field) {
            const tag_edit::Text& shown = editor->Shown().text[field];
            // Assign reports false only as an allocation failure, which is mapped to kNoMemory.
            if (!fields.text[field].Assign(shown.Get(), shown.Length()))
                return Failed(options, FileFault::kNoMemory);
        }
        for (const auto& set : options.sets) {
            if (!fields.text[set.first].Assign(set.second.data(), set.second.size()))
                return Failed(options, FileFault::kNoMemory);
        }
        // Latin1Id3v1Text is passed as the converter for the ID3v1 copy of the fields.
        const FileFault fault = editor->Save(fields, tag_edit::Latin1Id3v1Text);
        if (fault != FileFault::kNone) return Failed(options, fault);
    }
    // A locked tag still exits with kFailed after an ID3v1 write succeeds.
    if (locked) {
        std::fprintf(stderr, "sonivane-tag: warning: %s: the ID3v2 tag was left as it was: %s\n",
                     options.file.c_str(), tag_edit::Id3v2LockText(lock));
        return kFailed;
    }
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    // --help is only recognized as the sole argument; combined with anything else it is a usage
    // error.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsageText, stdout);
        return kOk;
    }
    Options options;
    if (!ParseArguments(argc, argv, &options)) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    PosixTagFileSystem fs;
    tag_edit::TagEditor editor;
    const FileFault fault = editor.Load(&fs, options.file.c_str());
    if (fault != FileFault::kNone) {
        std::fprintf(stderr, "sonivane-tag: cannot read %s: %s\n", options.file.c_str(),
                     FileFaultText(fault));
        return kNotReadable;
    }
    // With neither --remove nor --set, the file is only read and printed, never written.
    if (!options.remove && options.sets.empty()) {
        Print(editor);
        return kOk;
    }
    return Write(options, &editor);
}
