// The tag editor out of memory: each allocation of a load and a save (or a wipe) refused in
// turn. Every run reports no memory (or succeeds where the refused block was not needed), leaves
// the file as it was or as the undisturbed run wrote it, and leaves no block behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "CountingAllocator.h"
#include "Id3v2Bytes.h"
#include "MemoryTagFileSystem.h"
#include "tag/TagEditor.h"

namespace {

namespace te = tag_edit;
using id3v2_bytes::B;
using id3v2_bytes::Bytes;
using id3v2_bytes::Cat;
using id3v2_bytes::Frame;

const char kEditedPath[] = "edited.mp3";

// The files in memory, where a refused allocation of their own bookkeeping is an operation that
// fails for want of memory, as a real file system's would.
class RefusingFileSystem final : public TagFileSystem {
public:
    explicit RefusingFileSystem(MemoryTagFileSystem* files) : files_(files) {}

    FileFault Open(const char* path, bool write, File* file) override {
        return Guard([&] { return files_->Open(path, write, file); });
    }
    void Close(File file) override { files_->Close(file); }
    FileFault Size(File file, uint64_t* size) override {
        return Guard([&] { return files_->Size(file, size); });
    }
    FileFault Stamp(File file, uint64_t* stamp) override {
        return Guard([&] { return files_->Stamp(file, stamp); });
    }
    FileFault ReadAt(File file, uint64_t offset, uint8_t* dest, uint32_t count) override {
        return Guard([&] { return files_->ReadAt(file, offset, dest, count); });
    }
    FileFault WriteAt(File file, uint64_t offset, const uint8_t* src, uint32_t count) override {
        return Guard([&] { return files_->WriteAt(file, offset, src, count); });
    }
    FileFault Truncate(File file, uint64_t size) override {
        return Guard([&] { return files_->Truncate(file, size); });
    }
    FileFault Flush(File file) override {
        return Guard([&] { return files_->Flush(file); });
    }
    FileFault CreateBeside(const char* path, File* file, char* tempPath,
                           uint32_t tempSize) override {
        return Guard([&] { return files_->CreateBeside(path, file, tempPath, tempSize); });
    }
    FileFault Replace(const char* path, const char* tempPath) override {
        return Guard([&] { return files_->Replace(path, tempPath); });
    }
    void Remove(const char* tempPath) override { files_->Remove(tempPath); }

private:
    template <typename Operation>
    static FileFault Guard(Operation operation) {
        try {
            return operation();
        } catch (const std::bad_alloc&) {
            return FileFault::kNoMemory;
        }
    }

    MemoryTagFileSystem* files_;
};

struct EditRun {
    FileFault fault;
    Bytes file;
    size_t files;
    uint64_t allocations;
};

// Loads the file and saves a new title into it (or wipes it), the refuse-th allocation refused.
EditRun Edit(const Bytes& file, bool wipe, uint64_t refuse) {
    MemoryTagFileSystem files;
    files.Put(kEditedPath, file);
    RefusingFileSystem fs(&files);
    heap::Watch watch(refuse);
    FileFault fault = FileFault::kNone;
    {
        te::TagEditor editor;
        fault = editor.Load(&fs, kEditedPath);
        if (fault == FileFault::kNone) {
            if (wipe) {
                fault = editor.Wipe();
            } else {
                te::Fields fields;
                // No std::string here: its allocation would be counted and refused too.
                static const char kTitle[] = "\xD0\x9D\xD0\xBE\xD0\xB2\xD1\x8B\xD0\xB9 title";
                fault = fields.text[te::kTitle].Assign(kTitle, sizeof kTitle - 1)
                            ? editor.Save(fields, te::Latin1Id3v1Text)
                            : FileFault::kNoMemory;
            }
        }
    }
    const uint64_t allocations = watch.Seen().news;
    watch.Stop();
    return {fault, files.files[kEditedPath], files.files.size(), allocations};
}

TEST(TagEditorAllocation, EachAllocationRefusedInTurnFailsCleanly) {
    const Bytes audio(3000, 0x55);
    const Frame cover = {"APIC", Cat({{0}, B("image/png"), {0, 3, 0}, Bytes(500, 0x89)})};
    const Frame title = {"TIT2", id3v2_bytes::Latin1("old")};
    const Frame genre = {"TCON", id3v2_bytes::Latin1("(13)")};
    const Bytes id3v1 = Cat({B("TAG"), Bytes(124, ' '), {13}});
    struct Case {
        const char* what;
        Bytes file;
        bool wipe;
    };
    const Case cases[] = {
        {"save in place", Cat({id3v2_bytes::Build(3, {title, genre, cover}, 0, 100), audio, id3v1}),
         false},
        {"save into a new file", Cat({id3v2_bytes::Build(4, {title, cover}), audio}), false},
        {"save a first tag", Cat({audio, id3v1}), false},
        {"save beside a locked tag", Cat({id3v2_bytes::Build(2, {Frame{"TT2", id3v2_bytes::Latin1("old")}}),
                                          audio, id3v1}),
         false},
        {"wipe", Cat({id3v2_bytes::Build(3, {title, genre, cover}, 0, 10), audio, id3v1}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EditRun undisturbed = Edit(c.file, c.wipe, 0);
        // Counted with the undisturbed run's copy of the file alive.
        const int64_t blocks = heap::LiveBlocks();
        ASSERT_EQ(undisturbed.fault, FileFault::kNone);
        ASSERT_NE(undisturbed.file, c.file);
        for (uint64_t n = 1; n <= undisturbed.allocations; ++n) {
            const EditRun run = Edit(c.file, c.wipe, n);
            EXPECT_EQ(heap::LiveBlocks(), blocks + 1) << "allocation " << n << ": blocks left";
            EXPECT_TRUE(run.fault == FileFault::kNone || run.fault == FileFault::kNoMemory)
                << "allocation " << n << ": " << FileFaultText(run.fault);
            EXPECT_EQ(run.file, run.fault == FileFault::kNone ? undisturbed.file : c.file)
                << "allocation " << n;
            EXPECT_EQ(run.files, 1u) << "allocation " << n;
        }
        EXPECT_EQ(heap::LiveBlocks(), blocks);
        std::printf("%s: %llu allocations refused in turn\n", c.what,
                    static_cast<unsigned long long>(undisturbed.allocations));
    }
}

}  // namespace
