// hostsim fileinfo: the host side of the file information dialog. The host owns a top-level
// window (HostService code 5 hands it out), calls ExtendedInfo on that window's thread and runs
// a plain message loop that knows nothing of the dialog, as a player's does: the dialog's
// keyboard handling comes from the plug-in's own message hook. Actions go through real window
// messages; button presses are a Space key-down and key-up posted to the focused button and
// taken from the queue by the host's loop, so that the hook sees them.
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "Console.h"
#include "PluginLibrary.h"
#include "platform/Win32Api.h"

namespace {

constexpr const char* kDialogCaption = "Sonivane File Information";
constexpr const char* kHostClass = "HostsimHostWindow";
// The host's file name block is 1024 bytes, as a player's is.
constexpr DWORD kFileNameSize = 1024;
// Texts up to the longest status line (a 1023-character file name in it) and some more.
constexpr int kTextSize = 4096;
// How long the loop waits for more messages before it counts the queue as settled.
constexpr DWORD kSettleMs = 100;
// Bounds the loop when messages keep coming.
constexpr int kMostSettleRounds = 200;
// How many settle rounds (at least kSettleMs each) import gets to write the screenshot.
constexpr int kMostScreenshotRounds = 300;

constexpr int kArtist = 1001, kTitle = 1002, kAlbum = 1003, kComment = 1004, kYear = 1007;
constexpr int kAlbumArtist = 1012, kTrack = 1013;
constexpr int kGenre = 1006, kSave = 2, kWipe = 3, kClose = 8;

int FieldControl(const std::string& field) {
    if (field == "artist") return kArtist;
    if (field == "title") return kTitle;
    if (field == "album") return kAlbum;
    if (field == "albumartist") return kAlbumArtist;
    if (field == "track") return kTrack;
    if (field == "genre") return kGenre;  // the text of the combo box's edit field
    if (field == "comment") return kComment;
    return kYear;
}

// A --set value as UTF-16: its bytes as UTF-8 (the command line reaches wine's programs in the
// ANSI code page, so other characters are spelled \uXXXX, or \UXXXXXXXX beyond the Basic
// Multilingual Plane; \\ is a backslash).
std::wstring Unescape(const std::string& text) {
    std::string utf8;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t digits = text[i] != '\\' || i + 1 >= text.size() ? 0
                              : text[i + 1] == 'u'                  ? 4
                              : text[i + 1] == 'U'                  ? 8
                                                                    : 0;
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            utf8 += '\\';
            ++i;
            continue;
        }
        if (digits == 0 || i + 2 + digits > text.size()) {
            utf8 += text[i];
            continue;
        }
        const uint32_t c = static_cast<uint32_t>(std::stoul(text.substr(i + 2, digits), nullptr, 16));
        if (c < 0x80) {
            utf8 += char(c);
        } else if (c < 0x800) {
            utf8 += char(0xC0 | c >> 6);
            utf8 += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += char(0xE0 | c >> 12);
            utf8 += char(0x80 | (c >> 6 & 0x3F));
            utf8 += char(0x80 | (c & 0x3F));
        } else {
            utf8 += char(0xF0 | c >> 18);
            utf8 += char(0x80 | (c >> 12 & 0x3F));
            utf8 += char(0x80 | (c >> 6 & 0x3F));
            utf8 += char(0x80 | (c & 0x3F));
        }
        i += 1 + digits;
    }
    std::wstring wide(utf8.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0],
                                      static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return wide;
}

int ButtonControl(const std::string& button) {
    return button == "save" ? kSave : button == "wipe" ? kWipe : kClose;
}

// Where the plug-in's callbacks find the run.
class FileInfoRun;
FileInfoRun* activeRun = nullptr;

class FileInfoRun {
public:
    explicit FileInfoRun(const Invocation& invocation)
        : options_(invocation.fileInfo), pluginPath_(invocation.pluginPath) {}

    int Execute();

    int32_t OnHostService(int32_t code, int32_t value);
    void OnGetFileName(char* buffer, int32_t size);
    void Violation(const std::string& what);

private:
    bool CreateHostWindow();
    HWND FindDialog() const;
    // Runs the host's loop until the queue has settled, counting the key messages (WM_KEYDOWN to
    // 0x108) and the null messages it received.
    void Pump();
    void Perform(const FileInfoAction& action);
    void Press(const std::string& button);
    void PrintControls(const std::string& action);
    bool TakeScreenshot();
    void Fail(const std::string& message);

    const FileInfoOptions& options_;
    const std::string& pluginPath_;
    PluginLibrary library_;
    HostContext context_{};
    std::string settingsPath_;
    std::string fullPath_;
    HWND host_ = nullptr;
    HWND dialog_ = nullptr;
    uint32_t keyMessages_ = 0;
    uint32_t nullMessages_ = 0;
    uint32_t errors_ = 0;
    uint32_t violations_ = 0;
};

// ---- callbacks the plug-in is given --------------------------------------------------------

int32_t SV_CDECL HostService(int32_t code, int32_t value) {
    return activeRun != nullptr ? activeRun->OnHostService(code, value) : 0;
}

void SV_CDECL GetFileName(char* buffer, int32_t size) {
    if (activeRun != nullptr) {
        activeRun->OnGetFileName(buffer, size);
    } else if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
}

// The dialog plays nothing: any output or file call is a fault.
void Unexpected(const char* name) {
    if (activeRun != nullptr) {
        activeRun->Violation(std::string(name) + " called by the file information dialog");
    }
}
OutputHandle SV_CDECL OpenOutput(int32_t, int32_t, int32_t) {
    Unexpected("OpenOutput");
    return 0;
}
int32_t SV_CDECL WriteOutput(OutputHandle, PcmBlock*) {
    Unexpected("WriteOutput");
    return 0;
}
void SV_CDECL CloseOutput(OutputHandle) { Unexpected("CloseOutput"); }
void SV_CDECL HostRead(void*, uint32_t, uint32_t* got) {
    Unexpected("HostRead");
    if (got != nullptr) *got = 0;
}
int32_t SV_CDECL HostSeek(int32_t, int32_t, uint32_t*) {
    Unexpected("HostSeek");
    return 0;
}

int32_t FileInfoRun::OnHostService(int32_t code, int32_t value) {
    if (code != kServiceOwnerWindow || value != 0) {
        Violation("HostService(" + std::to_string(code) + ", " + std::to_string(value) +
                  "): expected (5, 0) from the file information dialog");
        return 0;
    }
    console::Out(Fields("call", "HostService").Add("code", code).Add("result", "host_window"));
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(host_));
}

void FileInfoRun::OnGetFileName(char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) {
        Violation("GetFileName with a null buffer or size " + std::to_string(size));
        return;
    }
    lstrcpynA(buffer, fullPath_.c_str(), size);
    console::Out(Fields("call", "GetFileName").Add("size", size));
}

void FileInfoRun::Violation(const std::string& what) {
    ++violations_;
    console::Out("violation=" + what);
}

void FileInfoRun::Fail(const std::string& message) {
    console::Err("error=" + message);
    ++errors_;
}

// ---- the host window and its loop ----------------------------------------------------------

bool FileInfoRun::CreateHostWindow() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
    windowClass.lpszClassName = kHostClass;
    RegisterClassA(&windowClass);
    // The dialog appears at its owner's client origin, over this window.
    host_ = CreateWindowExA(0, kHostClass, "hostsim", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 420,
                            400, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    return host_ != nullptr;
}

// Collects this thread's top-level windows captioned as the dialog.
struct DialogSearch {
    std::vector<HWND> found;
};

BOOL CALLBACK CollectDialog(HWND window, LPARAM data) {
    char caption[64];
    GetWindowTextA(window, caption, sizeof caption);
    if (std::strcmp(caption, kDialogCaption) == 0) {
        reinterpret_cast<DialogSearch*>(data)->found.push_back(window);
    }
    return TRUE;
}

HWND FileInfoRun::FindDialog() const {
    DialogSearch search;
    EnumThreadWindows(GetCurrentThreadId(), CollectDialog, reinterpret_cast<LPARAM>(&search));
    console::Out(Fields("dialogs", static_cast<uint32_t>(search.found.size())));
    if (search.found.size() != 1) return nullptr;
    const HWND dialog = search.found.front();
    console::Out(Fields("dialog_owner_is_host", GetWindow(dialog, GW_OWNER) == host_)
                     .Add("dialog_visible", IsWindowVisible(dialog) != FALSE));
    return dialog;
}

void FileInfoRun::Pump() {
    for (int round = 0; round < kMostSettleRounds; ++round) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message >= WM_KEYDOWN && message.message <= 0x108) {
                ++keyMessages_;
            } else if (message.message == WM_NULL && message.wParam == 0 && message.lParam == 0) {
                ++nullMessages_;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, kSettleMs, QS_ALLINPUT) ==
            WAIT_TIMEOUT) {
            return;
        }
    }
}

// ---- actions -------------------------------------------------------------------------------

void FileInfoRun::Press(const std::string& button) {
    const HWND control = GetDlgItem(dialog_, ButtonControl(button));
    if (control == nullptr || !IsWindowEnabled(control)) {
        // A disabled button takes no focus and no keys.
        console::Out(Fields("press", button).Add("skipped", "disabled"));
        return;
    }
    SendMessageA(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    const UINT scanCode = MapVirtualKeyA(VK_SPACE, 0);
    const LPARAM down = 1 | static_cast<LPARAM>(scanCode << 16);
    const LPARAM up = down | (1L << 30) | static_cast<LPARAM>(1UL << 31);
    keyMessages_ = 0;
    nullMessages_ = 0;
    PostMessageA(control, WM_KEYDOWN, VK_SPACE, down);
    PostMessageA(control, WM_KEYUP, VK_SPACE, up);
    Pump();
    console::Out(Fields("press", button)
                     .Add("focused", GetFocus() == control || !IsWindow(control))
                     .Add("host_key_messages", keyMessages_)
                     .Add("host_null_messages", nullMessages_));
}

void FileInfoRun::Perform(const FileInfoAction& action) {
    switch (action.kind) {
    case FileInfoAction::Kind::Set:
        SetDlgItemTextW(dialog_, FieldControl(action.target), Unescape(action.text).c_str());
        Pump();
        PrintControls("set " + action.target);
        return;
    case FileInfoAction::Kind::Genre: {
        const LRESULT index = SendDlgItemMessageA(dialog_, kGenre, CB_SELECTSTRING,
                                                  static_cast<WPARAM>(-1),
                                                  reinterpret_cast<LPARAM>(action.text.c_str()));
        if (index == CB_ERR) Fail("--genre " + action.text + ": no such genre in the list");
        Pump();
        PrintControls("genre");
        return;
    }
    case FileInfoAction::Kind::Press:
        Press(action.target);
        PrintControls("press " + action.target);
        return;
    }
}

void FileInfoRun::PrintControls(const std::string& action) {
    console::Out(Fields("action", action));
    if (!IsWindow(dialog_)) {
        console::Out(Fields("dialog", "closed"));
        return;
    }
    // Children in Z order, which for a dialog is its template order and its tab order.
    for (HWND child = GetWindow(dialog_, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        // The text in UTF-8, whatever the code page: the dialog's controls hold Unicode.
        std::vector<wchar_t> wide(kTextSize);
        SendMessageW(child, WM_GETTEXT, wide.size(), reinterpret_cast<LPARAM>(wide.data()));
        std::vector<char> text(kTextSize * 4);
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, text.data(),
                            static_cast<int>(text.size()), nullptr, nullptr);
        console::Out(Fields("control", static_cast<int>(static_cast<short>(GetDlgCtrlID(child))))
                         .Add("text", Escape(text.data()))
                         .Add("enabled", IsWindowEnabled(child) != FALSE));
        // A picture control's bitmap, by its size.
        const auto image = reinterpret_cast<HBITMAP>(SendMessageW(child, STM_GETIMAGE, IMAGE_BITMAP, 0));
        BITMAP bitmap = {};
        if (image != nullptr && GetObjectW(image, sizeof bitmap, &bitmap) == sizeof bitmap) {
            console::Out(Fields("control_image", static_cast<int>(GetDlgCtrlID(child)))
                             .Add("width", static_cast<int>(bitmap.bmWidth))
                             .Add("height", static_cast<int>(bitmap.bmHeight)));
        }
    }
}

// Wine's own names of a file: its Unix name for a Windows one and the other way round, from
// kernel32's wine_get_unix_file_name and wine_get_dos_file_name; empty outside wine.
std::string WineFileName(const std::string& path, bool toUnix) {
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const std::string empty;
    wchar_t wide[kFileNameSize];
    if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, kFileNameSize) == 0) return empty;
    if (toUnix) {
        typedef char*(CDECL * UnixNameFn)(LPCWSTR);
        const auto unixName = reinterpret_cast<UnixNameFn>(reinterpret_cast<void (*)()>(
            GetProcAddress(kernel, "wine_get_unix_file_name")));
        char* name = unixName != nullptr ? unixName(wide) : nullptr;
        if (name == nullptr) return empty;
        const std::string result = name;
        HeapFree(GetProcessHeap(), 0, name);
        return result;
    }
    typedef wchar_t*(CDECL * DosNameFn)(const char*);
    const auto dosName = reinterpret_cast<DosNameFn>(reinterpret_cast<void (*)()>(
        GetProcAddress(kernel, "wine_get_dos_file_name")));
    wchar_t* name = dosName != nullptr ? dosName(path.c_str()) : nullptr;
    if (name == nullptr) return empty;
    char narrow[kFileNameSize];
    const int length =
        WideCharToMultiByte(CP_ACP, 0, name, -1, narrow, kFileNameSize, nullptr, nullptr);
    HeapFree(GetProcessHeap(), 0, name);
    return length > 0 ? std::string(narrow) : empty;
}

// Whether the file is a whole PNG: it ends with the IEND chunk, which is written last.
bool IsCompletePng(const std::string& path) {
    static const unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    unsigned char tail[sizeof kEnd] = {};
    DWORD got = 0;
    const bool read = SetFilePointer(file, -static_cast<LONG>(sizeof tail), nullptr, FILE_END) !=
                          INVALID_SET_FILE_POINTER &&
                      ReadFile(file, tail, sizeof tail, &got, nullptr) && got == sizeof tail;
    CloseHandle(file);
    return read && std::memcmp(tail, kEnd, sizeof kEnd) == 0;
}

// The X display's root window, written by imagemagick's import. Wine starts an ELF executable
// given to CreateProcess as a Unix process but hands back no handle to wait on, so the picture
// counts as taken once the file is a complete PNG.
bool FileInfoRun::TakeScreenshot() {
    const std::string& path = options_.screenshotPath;
    const bool unixGiven = path[0] == '/';
    const std::string unixPath = unixGiven ? path : WineFileName(path, true);
    const std::string windowsPath = unixGiven ? WineFileName(path, false) : path;
    if (unixPath.empty() || windowsPath.empty()) {
        Fail("--screenshot needs wine to run X's import (no Unix name for " + path + ")");
        return false;
    }
    DeleteFileA(windowsPath.c_str());
    std::string command = "Z:\\usr\\bin\\import -window root \"" + unixPath + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        Fail("--screenshot: could not start import, error " + std::to_string(GetLastError()));
        return false;
    }
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    if (process.hThread != nullptr) CloseHandle(process.hThread);
    // Bounded by import's own time; the dialog keeps being served meanwhile.
    bool written = false;
    for (int round = 0; round < kMostScreenshotRounds && !written; ++round) {
        Pump();
        written = IsCompletePng(windowsPath);
    }
    console::Out(Fields("screenshot", Escape(path.c_str())).Add("written", written));
    if (!written) Fail("--screenshot: import did not write " + unixPath);
    return written;
}

int FileInfoRun::Execute() {
    activeRun = this;
    char fullPath[kFileNameSize];
    const DWORD length =
        GetFullPathNameA(options_.file.c_str(), kFileNameSize, fullPath, nullptr);
    fullPath_ = length > 0 && length < kFileNameSize ? fullPath : options_.file;
    console::Out(Fields("file", Escape(fullPath_.c_str())));

    if (!LoadPlugin(pluginPath_, library_)) return kExitFailure;
    if (!CreateHostWindow()) {
        Fail("could not create the host window, error " + std::to_string(GetLastError()));
        return kExitFailure;
    }
    Pump();

    settingsPath_ = ExecutableDirectory() + "hostsim.ini";
    context_.settingsPath = settingsPath_.c_str();
    context_.OpenOutput = OpenOutput;
    context_.WriteOutput = WriteOutput;
    context_.CloseOutput = CloseOutput;
    context_.HostService = HostService;
    context_.HostRead = HostRead;
    context_.HostSeek = HostSeek;
    context_.GetFileName = GetFileName;
    const int32_t initialised = library_.Exports().Initialise(&context_);
    console::Out(Fields("host", "Initialise").Add("result", initialised));
    if (initialised == 0) {
        console::Out(Fields("refused", "Initialise"));
        DestroyWindow(host_);
        if (!library_.Unload()) Fail("FreeLibrary failed");
        activeRun = nullptr;
        return kExitFailure;
    }

    int32_t stored = -1;
    const int32_t result = library_.Exports().ExtendedInfo(0, &stored, &context_);
    console::Out(Fields("host", "ExtendedInfo").Add("result", result).Add("stored", stored));
    dialog_ = FindDialog();
    if (dialog_ == nullptr) {
        Fail("ExtendedInfo did not leave exactly one file information dialog");
    } else {
        Pump();
        PrintControls("open");
        for (const FileInfoAction& action : options_.actions) Perform(action);
        if (!options_.screenshotPath.empty()) TakeScreenshot();
        if (IsWindow(dialog_)) {
            // The host closes the dialog as a user closing its window would.
            SendMessageA(dialog_, WM_CLOSE, 0, 0);
            Pump();
            console::Out(Fields("closed_by", "WM_CLOSE"));
        }
        console::Out(Fields("dialog_destroyed", !IsWindow(dialog_)));
        if (IsWindow(dialog_)) Violation("the dialog still exists after WM_CLOSE");
    }

    const int32_t shutdown = library_.Exports().Shutdown(&context_);
    console::Out(Fields("host", "Shutdown").Add("result", shutdown));
    DestroyWindow(host_);
    // A dialog or hook left behind would call into an unmapped library: keep it mapped then.
    if (dialog_ != nullptr && IsWindow(dialog_)) {
        library_.Pin();
    } else if (!library_.Unload()) {
        Fail("FreeLibrary failed");
    }
    activeRun = nullptr;
    return errors_ == 0 && violations_ == 0 ? kExitOk : kExitFailure;
}

}  // namespace

int RunFileInfo(const Invocation& invocation) {
    FileInfoRun run(invocation);
    return run.Execute();
}
