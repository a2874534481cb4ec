// The plug-in's state for one host context, allocated zero-filled by Initialise.
#pragma once

#include <cstdint>

#include "platform/Win32Api.h"
#include "tag/Id3v1Tag.h"

class DecodeSession;
class InputStream;

struct PlayerBlock {
    char fileName[1024];
    uint8_t threadStarted;
    HANDLE thread;      // 0 when no thread exists
    DWORD threadId;     // target of the thread messages
    InputStream* reader;  // created by the thread, destroyed by Stop
    Id3v1Tag tag;
    // The title and artist of the ID3v2 tag at the file's start, in the ANSI code page, each when
    // the tag has that frame (its flag 1): the host is given them before the ID3v1 tag's, which
    // a current tagger writes cut to 30 characters. Written by the thread at its start.
    uint8_t id3v2HasTitle;
    uint8_t id3v2HasArtist;
    char id3v2Title[256];
    char id3v2Artist[256];
    // Stream figures: written by the playback thread, valid while figuresValid is 1. The thread
    // writes figuresValid after the figures and clears it at its end.
    volatile uint8_t figuresValid;
    volatile int32_t version;  // 0 = MPEG-1, 1 = MPEG-2, 2 = MPEG-2.5
    volatile int32_t bitrate;  // kbit/s
    volatile int32_t channels;
    volatile int32_t sampleRate;
    volatile int32_t layer;   // 1..3
    volatile int32_t length;  // ms
    volatile uint32_t fileSize;
    volatile LONG callCounter;
    // Set by a new playback thread once it has its message queue, so that a position posted by
    // PlayFrom right after the thread's creation is not refused.
    HANDLE queueReady;
    // Messages posted to the playback thread and not yet taken: the thread looks at its queue
    // at once when this is not 0, and otherwise only now and then (a queue check costs a
    // server round trip under wine, as much as decoding a frame).
    volatile LONG postedMessages;
    // The thread's 65536-byte PCM buffer: allocated at the thread's start, freed at its clean-up,
    // or by Stop when the thread had to be terminated.
    uint8_t* pcmBuffer;
    // The thread's decoding session (the frame parser and the decoder): freed by the thread's
    // clean-up, or by Stop when the thread had to be terminated.
    DecodeSession* session;
    // The position a PlayFrom that started the thread asked for (0: the start), set before the
    // thread is created.
    int32_t startMs;
};
