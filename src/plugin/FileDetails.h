// The figures of the dialog's own file, for its details box: read from the file itself (its
// first frame, its VBR header, the length and average bitrate a decode session lays out), on a
// thread of their own, so that a long file whose frames must be walked never holds the window.
#pragma once

#include <cstdint>

#include "platform/Win32Api.h"

struct FileFigures {
    bool mpeg = false;  // an MPEG audio stream was found
    int32_t version = 0;  // 0 = MPEG-1, 1 = MPEG-2, 2 = MPEG-2.5
    int32_t layer = 0;    // 1..3
    int32_t sampleRate = 0;
    int32_t bitrate = 0;  // kbit/s, the average
    int32_t channels = 0;
    int32_t lengthMs = 0;
    uint32_t fileSize = 0;
};

class FileDetails {
public:
    FileDetails() = default;
    ~FileDetails() { Stop(); }
    FileDetails(const FileDetails&) = delete;
    FileDetails& operator=(const FileDetails&) = delete;

    // Starts reading the file (the name is copied); `message` is posted to `window` when the
    // figures are in. False when no thread could be started.
    bool Start(const char* fileName, HWND window, UINT message);
    // Waits up to ms for the figures; true when they are in.
    bool Wait(DWORD ms);
    // Asks the thread to end and waits for it: its reads give nothing from then on.
    void Stop();
    // The figures, once the message came (or Wait said they are in).
    const FileFigures& Figures() const { return figures_; }

    // What the thread does: public for its entry point only.
    void Run();
    volatile LONG cancelled_ = 0;

private:
    char fileName_[1024] = {};
    HWND window_ = nullptr;
    UINT message_ = 0;
    HANDLE thread_ = nullptr;
    FileFigures figures_;
};
