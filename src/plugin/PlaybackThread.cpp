// The playback thread: opens the host's file through the cached reader, reads the tag bytes,
// walks and decodes the frames, and hands each block of PCM to the host.
#include <new>

#include "input/CachedReader.h"
#include "plugin/HostRecords.h"
#include "plugin/Module.h"
#include "plugin/PlayerBlock.h"

namespace {

constexpr uint32_t kPcmBufferSize = 65536;
constexpr uint32_t kTagSize = 128;
constexpr int32_t kDefaultMemCache = 0x12000;

// The state of one run of the thread. It lives on the thread's small stack; the PCM buffer is
// allocated once at the start and kept in the block.
class PlaybackRun {
public:
    explicit PlaybackRun(HostContext* context)
        : context_(context), block_(context->playerBlock) {}

    // Start-up; false when there is nothing to play.
    bool StartUp();
    // Clean-up, on every way out.
    void CleanUp();

private:
    HostContext* context_;
    PlayerBlock* block_;
    CachedReader* reader_ = nullptr;
    OutputHandle output_ = 0;
    bool outputOpen_ = false;
};

bool PlaybackRun::StartUp() {
    const UINT memCache =
        GetPrivateProfileIntA("Sonivane", "MemCache", kDefaultMemCache, module::settingsPath);

    // No other thread uses a reader the block still holds: the block owns it, so it goes.
    if (block_->reader != nullptr) {
        delete block_->reader;
        block_->reader = nullptr;
    }
    reader_ = new (std::nothrow) CachedReader(context_, memCache);
    if (reader_ == nullptr) return false;
    block_->reader = reader_;

    delete[] block_->pcmBuffer;
    block_->pcmBuffer = new (std::nothrow) uint8_t[kPcmBufferSize];
    if (block_->pcmBuffer == nullptr) return false;

    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);

    uint8_t tagBytes[kTagSize] = {};
    uint32_t got = 0;
    const uint32_t tagRead = reader_->ReadAt(-static_cast<int32_t>(kTagSize), 2, tagBytes,
                                              kTagSize, &got);
    // The tag record is filled from tagBytes once the tag parser is built; until then every
    // file counts as untagged.
    (void)tagRead;
    block_->tag.present = 0;

    // No frame parser yet: a file is treated as one with no valid frame.
    return false;
}

void PlaybackRun::CleanUp() {
    block_->figuresValid = 0;
    context_->CloseOutput(outputOpen_ ? output_ : 0);
    delete[] block_->pcmBuffer;
    block_->pcmBuffer = nullptr;
}

}  // namespace

unsigned __stdcall PlaybackThread(void* argument) {
    auto* context = static_cast<HostContext*>(argument);
    // Create this thread's message queue before anything else and say so: a position that
    // PlayFrom posts right after starting the thread must not be refused.
    MSG message;
    PeekMessageA(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    if (context->playerBlock->queueReady != nullptr) SetEvent(context->playerBlock->queueReady);

    PlaybackRun run(context);
    if (run.StartUp()) {
        // The frame loop goes here.
    }
    run.CleanUp();
    return 0;
}
