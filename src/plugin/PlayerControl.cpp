// The table operations that control playback: CountCall, Play, PlayFrom, Stop, SetEqualiser.
#include "plugin/PlayerControl.h"

#include <process.h>

#include "session/DecodeSession.h"
#include "input/InputStream.h"
#include "plugin/HostRecords.h"
#include "plugin/Module.h"
#include "plugin/PlayerBlock.h"

namespace {

constexpr int kPostAttempts = 5;
constexpr DWORD kPostRetrySleepMs = 10;
constexpr DWORD kThreadEndWaitMs = 4000;
constexpr unsigned kThreadStackSize = 16384;
// How long Play waits for a new thread to create its message queue. The thread does that first,
// so this is only reached when the system is starved; playback then still goes on.
constexpr DWORD kQueueReadyWaitMs = 2000;

// Creates the playback thread after fetching the file name; it starts at startMs. Returns 0 when
// it cannot be created.
int32_t StartPlaybackThread(HostContext* context, int32_t startMs) {
    PlayerBlock* block = context->playerBlock;
    // A thread left running would be overwritten here and keep playing unseen: end it first.
    if (block->thread != nullptr) Stop(context);

    context->GetFileName(block->fileName, sizeof block->fileName);
    block->fileName[sizeof block->fileName - 1] = '\0';

    if (block->queueReady != nullptr) ResetEvent(block->queueReady);
    block->postedMessages = 0;  // a new thread, a new queue
    block->startMs = startMs;
    unsigned threadId = 0;
    const uintptr_t thread = _beginthreadex(nullptr, kThreadStackSize, PlaybackThread, context, 0,
                                            &threadId);
    if (thread == 0) return 0;
    block->thread = reinterpret_cast<HANDLE>(thread);
    block->threadId = threadId;
    block->threadStarted = 1;
    if (block->queueReady != nullptr) {
        const HANDLE waits[2] = {block->queueReady, block->thread};
        WaitForMultipleObjects(2, waits, FALSE, kQueueReadyWaitMs);
    }
    return 1;
}

}  // namespace

void PostToPlaybackThread(PlayerBlock* block, UINT message, WPARAM first, LPARAM second) {
    // Counted before it is posted, so that the thread cannot take it unannounced.
    InterlockedIncrement(&block->postedMessages);
    for (int attempt = 0; attempt < kPostAttempts; ++attempt) {
        if (PostThreadMessageA(block->threadId, message, first, second)) return;
        Sleep(kPostRetrySleepMs);
    }
    InterlockedDecrement(&block->postedMessages);
}

void EndPlaybackThread(PlayerBlock* block) {
    PostToPlaybackThread(block, WM_QUIT, 0, 0);
    if (WaitForSingleObject(block->thread, kThreadEndWaitMs) == WAIT_TIMEOUT) {
        TerminateThread(block->thread, 0);
        // TerminateThread returns before the thread is gone; what it leaves in the block may
        // only be released once it is.
        WaitForSingleObject(block->thread, kThreadEndWaitMs);
    }
}

void ReleasePlaybackLeftovers(PlayerBlock* block) {
    if (block->session != nullptr) {
        delete block->session;  // it reads through the reader: it goes first
        block->session = nullptr;
    }
    if (block->reader != nullptr) {
        delete block->reader;
        block->reader = nullptr;
    }
    if (block->pcmBuffer != nullptr) {
        delete[] block->pcmBuffer;
        block->pcmBuffer = nullptr;
    }
}

// Every operation answers 0 and does nothing for a context whose Initialise was refused: it has
// no player block.

int32_t SV_CDECL CountCall(HostContext* context) {
    if (context->playerBlock == nullptr) return 0;
    InterlockedIncrement(&context->playerBlock->callCounter);
    return 1;
}

int32_t SV_CDECL Play(HostContext* context) {
    if (context->playerBlock == nullptr) return 0;
    return StartPlaybackThread(context, 0);
}

int32_t SV_CDECL PlayFrom(HostContext* context, int32_t ms) {
    PlayerBlock* block = context->playerBlock;
    if (block == nullptr) return 0;
    if (block->thread == nullptr) return StartPlaybackThread(context, ms);
    PostToPlaybackThread(block, kSeekMessage, 0, ms);
    return 1;
}

int32_t SV_CDECL Stop(HostContext* context) {
    PlayerBlock* block = context->playerBlock;
    if (block == nullptr) return 0;
    if (block->thread == nullptr) return 1;
    EndPlaybackThread(block);
    CloseHandle(block->thread);
    block->thread = nullptr;
    ReleasePlaybackLeftovers(block);
    return 1;
}

int32_t SV_CDECL SetEqualiser(HostContext* context, int32_t on, const int32_t* values) {
    if (context->playerBlock == nullptr) return 0;
    // The equaliser settings are accepted; decoding does not depend on them.
    return 1;
}
