/*
 * Gathers one file's figures on a worker thread. Start copies the name and starts DetailsThread,
 * which calls Run. Run opens the file and wraps it in a CancellableFile under a CachedReader and a
 * DecodeSession. It copies the parser's and the session's figures into figures_, then posts the
 * message. Stop sets cancelled_, which makes later reads return nothing, and waits for the thread
 * to end. figures_ should be read only after the message or a successful Wait.
 */
#include "plugin/FileDetails.h"

#include <process.h>

#include <new>

#include "input/ByteSource.h"
#include "input/CachedReader.h"
#include "session/DecodeSession.h"

namespace {

// The reader of the figures holds its buffers on the heap; its own stack is small.
constexpr unsigned kThreadStackSize = 64 * 1024;

// The file as the cached reader's source. Once the dialog goes, every read gives nothing, as at
// the end of the file, so that a walk over the frames ends at once.
class CancellableFile : public ByteSource {
public:
    CancellableFile(HANDLE file, volatile LONG* cancelled) : file_(file), cancelled_(cancelled) {}
    void Read(void* dest, uint32_t count, uint32_t* got) override {
        DWORD read = 0;
        // A failed read reports zero bytes, the same as the end of the file.
        if (*cancelled_ == 0 && !ReadFile(file_, dest, count, &read, nullptr)) read = 0;
        *got = read;
    }
    int32_t Seek(int32_t offset, int32_t origin, uint32_t* previous) override {
        // A zero move reads the position first, so previous holds the offset from before the seek.
        const DWORD before = SetFilePointer(file_, 0, nullptr, FILE_CURRENT);
        if (previous != nullptr) *previous = before;
        // origin is passed unchanged as SetFilePointer's method.
        return SetFilePointer(file_, offset, nullptr, DWORD(origin)) != INVALID_SET_FILE_POINTER;
    }

private:
    HANDLE file_;
    volatile LONG* cancelled_;
};

unsigned __stdcall DetailsThread(void* details) {
    static_cast<FileDetails*>(details)->Run();
    return 0;
}

}  // namespace

bool FileDetails::Start(const char* fileName, HWND window, UINT message) {
    lstrcpynA(fileName_, fileName, sizeof fileName_);
    window_ = window;
    message_ = message;
    unsigned id = 0;
    thread_ = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, kThreadStackSize, DetailsThread, this, 0, &id));
    // On failure thread_ stays null, so Wait returns false and Stop does nothing.
    return thread_ != nullptr;
}

bool FileDetails::Wait(DWORD ms) {
    return thread_ != nullptr && WaitForSingleObject(thread_, ms) == WAIT_OBJECT_0;
}

void FileDetails::Stop() {
    if (thread_ == nullptr) return;
    // The thread checks this flag on each read and again before posting.
    InterlockedExchange(&cancelled_, 1);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
}

void FileDetails::Run() {
    FileFigures figures;
    const HANDLE file = CreateFileA(fileName_, GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        // Only the low 32 bits of the size are kept.
        figures.fileSize = GetFileSize(file, nullptr);
        CancellableFile source(file, &cancelled_);
        CachedReader* reader = new (std::nothrow) CachedReader(&source);
        DecodeSession* session =
            reader != nullptr ? new (std::nothrow) DecodeSession(reader) : nullptr;
        // Checked again after Open, so a cancel during the walk leaves the figures empty.
        if (session != nullptr && session->Open() && cancelled_ == 0) {
            FrameParser& parser = session->Parser();
            figures.mpeg = true;
            figures.version = parser.VersionIndex();
            // LayerIndex counts from 0; the figures count layers from 1.
            figures.layer = parser.LayerIndex() + 1;
            figures.sampleRate = parser.SampleRate();
            figures.channels = parser.Channels();
            figures.bitrate = parser.AverageBitrate();
            figures.lengthMs = session->LengthMs();
        }
        // The session goes before the reader it was built on.
        delete session;
        delete reader;
        CloseHandle(file);
    }
    figures_ = figures;
    // No message is posted after Stop, since the window may already be gone.
    if (cancelled_ == 0) PostMessageA(window_, message_, 0, 0);
}
