// Starting, repositioning and ending the playback thread of a player block.
#pragma once

#include "platform/Win32Api.h"

struct PlayerBlock;

// Posts a thread message to the block's playback thread: at most five attempts, each refused one
// followed by a 10 ms sleep. A message that cannot be posted is dropped.
void PostToPlaybackThread(PlayerBlock* block, UINT message, WPARAM first, LPARAM second);

// Posts the quit message, waits up to 4000 ms for the thread, then terminates it. The handle
// stays open and set.
void EndPlaybackThread(PlayerBlock* block);

// Frees what a playback leaves in the block once its thread is gone: the reader and, of a thread
// that was terminated before its clean-up, the decoding session and the PCM buffer.
void ReleasePlaybackLeftovers(PlayerBlock* block);
