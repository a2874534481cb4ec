#include "plugin/FileInfoDialog.h"

#include <new>

#include "plugin/CoverImage.h"
#include "plugin/FileDetails.h"
#include "plugin/HostText.h"
#include "plugin/Module.h"
#include "plugin/PluginMemory.h"
#include "plugin/Win32TagFileSystem.h"
#include "resources/resource.h"
#include "tag/TagEditor.h"
#include "tag/TagIO.h"

namespace module {
HWND fileInfoDialog;
HHOOK keyboardHook;
}  // namespace module

namespace {

constexpr const char* kCaption = "Sonivane File Information";
constexpr int32_t kFileNameSize = 1024;
constexpr int kGenreNameSize = 199;
// The longest status is the "Error Opening" text around a 1023-character file name and a cause.
// It is put together by concatenation: wsprintfA stops at 1024.
constexpr int kStatusSize = kFileNameSize + 160;
constexpr const char* kOpenErrorBefore = "Error Opening: `";
constexpr const char* kOpenErrorAfter = "` for writing";
// The key messages the hook hands to the dialog: WM_KEYDOWN (0x100) to 0x108.
constexpr UINT kFirstKeyMessage = 0x100;
constexpr UINT kLastKeyMessage = 0x108;
// Posted by the details thread when the file's figures are in.
constexpr UINT kFiguresMessage = WM_APP + 1;
// How long the opening waits for the figures before it shows the dialog without them: a short
// file's are in by then, a long file's come later.
constexpr DWORD kFiguresWaitMs = 250;

// The edit control of each field the dialog edits; the genre is the combo box's edit field.
constexpr int kFieldControls[tag_edit::kFieldCount] = {
    IDC_TITLE, IDC_ARTIST, IDC_ALBUM, IDC_ALBUM_ARTIST, IDC_TRACK, IDC_YEAR, IDC_GENRE,
    IDC_COMMENT};
// Shown for a file without a tag.
constexpr int kDefaultTextFields[] = {IDC_ARTIST, IDC_TITLE, IDC_ALBUM, IDC_COMMENT};
// Disabled together when the file cannot be read: the tag group, its labels and both buttons.
constexpr int kTagControls[] = {IDC_TAG_GROUP,        IDC_ARTIST_LABEL,   IDC_TITLE_LABEL,
                                IDC_ALBUM_LABEL,      IDC_COMMENT_LABEL,  IDC_YEAR_GENRE_LABEL,
                                IDC_ALBUM_ARTIST_LABEL, IDC_TRACK_LABEL, IDC_WIPE, IDC_SAVE};

// What one dialog holds beside its file-name block (the window's user data): the tags read,
// the cover shown and the thread reading the figures. One dialog exists at a time.
struct DialogState {
    tag_edit::TagEditor editor;
    Win32TagFileSystem files;
    FileDetails details;
    HBITMAP cover = nullptr;
    bool loaded = false;
};
DialogState* state;

const char* FileNameOf(HWND window) {
    return reinterpret_cast<const char*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void SetStatus(HWND window, const char* text) { SetDlgItemTextA(window, IDC_STATUS, text); }

// "Error Opening: `name` for writing", and the cause when it is known.
void ShowOpenError(HWND window, const char* fileName, FileFault fault) {
    char status[kStatusSize];
    lstrcpynA(status, kOpenErrorBefore, kStatusSize);
    lstrcatA(status, fileName);  // at most 1023 characters: the block's size less its terminator
    lstrcatA(status, kOpenErrorAfter);
    if (fault != FileFault::kOpen) {
        lstrcatA(status, ": ");
        lstrcatA(status, FileFaultText(fault));
    }
    SetStatus(window, status);
}

// Whether the file opens for writing now: a save that failed on a file that does not is told as
// an opening error.
bool OpensForWriting(const char* fileName) {
    const HANDLE file = CreateFileA(fileName, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// The result of Save or Wipe Tag on the status line.
void ShowResult(HWND window, FileFault fault, const char* done, const char* failed) {
    const bool opening = fault == FileFault::kOpen || fault == FileFault::kReadOnly ||
                         fault == FileFault::kInUse || fault == FileFault::kGone;
    if (fault == FileFault::kNone) {
        SetStatus(window, done);
    } else if (opening && !OpensForWriting(FileNameOf(window))) {
        ShowOpenError(window, FileNameOf(window), fault);
    } else {
        char status[kStatusSize];
        lstrcpynA(status, failed, kStatusSize);
        lstrcatA(status, ": ");
        lstrcatA(status, FileFaultText(fault));
        SetStatus(window, status);
    }
}

// UTF-8 into a control, as wide characters: any text the tag holds is shown.
void SetUtf8Text(HWND window, int id, const char* utf8) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    wchar_t* wide = units > 0 ? new (std::nothrow) wchar_t[units] : nullptr;
    if (wide == nullptr) {
        SetDlgItemTextW(window, id, L"");
        return;
    }
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, units);
    SetDlgItemTextW(window, id, wide);
    delete[] wide;
}

// A control's text as UTF-8 into `text`; false without memory.
bool GetUtf8Text(HWND window, int id, tag_edit::Text* text) {
    const HWND control = GetDlgItem(window, id);
    const int length = GetWindowTextLengthW(control);
    wchar_t* wide = new (std::nothrow) wchar_t[length + 1];
    if (wide == nullptr) return false;
    const int got = GetWindowTextW(control, wide, length + 1);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, got, nullptr, 0, nullptr, nullptr);
    char* utf8 = new (std::nothrow) char[bytes + 1];
    bool ok = utf8 != nullptr;
    if (ok) {
        WideCharToMultiByte(CP_UTF8, 0, wide, got, utf8, bytes, nullptr, nullptr);
        ok = text->Assign(utf8, size_t(bytes));
    }
    delete[] utf8;
    delete[] wide;
    return ok;
}

void ShowDetails(HWND window, const FileFigures& figures) {
    char details[kStatusSize];
    if (!figures.mpeg) {
        wsprintfA(details, "No MPEG audio stream found\r\nLength: %u Bytes", figures.fileSize);
    } else {
        const int32_t version = figures.version;
        const char* versionText = version == 2 ? "MPEG 2.5" : version == 0 ? "MPEG 1" : "MPEG 2";
        wsprintfA(details,
                  "Length: %d Seconds\r\nMPEG Version: %s\r\nLayer: %d\r\nSampleRate: %d\r\n"
                  "BitRate: %d\r\nMode: %s\r\nLength: %d Bytes",
                  static_cast<uint32_t>(figures.lengthMs) / 1000u, versionText, figures.layer,
                  figures.sampleRate, figures.bitrate,
                  figures.channels == 2 ? "Stereo" : "Mono", figures.fileSize);
    }
    SetDlgItemTextA(window, IDC_DETAILS, details);
}

void FillGenres(HWND window) {
    TagIO tagIO;
    char name[kGenreNameSize];
    for (int32_t index = 0; tagIO.GenreName(index, name, kGenreNameSize) == 1; ++index) {
        const LRESULT position = SendDlgItemMessageA(window, IDC_GENRE, CB_ADDSTRING, 0,
                                                     reinterpret_cast<LPARAM>(name));
        SendDlgItemMessageA(window, IDC_GENRE, CB_SETITEMDATA, position, index);
    }
}

// The genre: the list's item when the text names one, else the text as typed.
void ShowGenre(HWND window, const char* utf8) {
    const LRESULT found = utf8[0] != '\0'
                              ? SendDlgItemMessageA(window, IDC_GENRE, CB_FINDSTRINGEXACT,
                                                    static_cast<WPARAM>(-1),
                                                    reinterpret_cast<LPARAM>(utf8))
                              : CB_ERR;
    if (found != CB_ERR) {
        SendDlgItemMessageA(window, IDC_GENRE, CB_SETCURSEL, found, 0);
    } else {
        SendDlgItemMessageA(window, IDC_GENRE, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        SetUtf8Text(window, IDC_GENRE, utf8);
    }
}

void ShowFields(HWND window, const tag_edit::TagEditor& editor) {
    if (editor.FieldSource() == tag_edit::Source::kNone) {
        // A file without a tag: the texts a first Save writes.
        for (int id : kDefaultTextFields) SetDlgItemTextA(window, id, "Edit Me!");
        SetDlgItemTextA(window, IDC_YEAR, "1998");
        ShowGenre(window, "Blues");
        return;
    }
    const tag_edit::Fields& shown = editor.Shown();
    for (int field = 0; field < tag_edit::kFieldCount; ++field) {
        if (field == tag_edit::kGenre) continue;
        SetUtf8Text(window, kFieldControls[field], shown.text[field].Get());
    }
    ShowGenre(window, shown.text[tag_edit::kGenre].Get());
}

// An ID3v2 tag the editor cannot rewrite: its fields are shown read-only, and why.
void ShowLocked(HWND window, tag_edit::Id3v2Lock lock) {
    for (int id : kFieldControls) {
        if (id == IDC_GENRE) {
            EnableWindow(GetDlgItem(window, id), FALSE);
        } else {
            SendDlgItemMessageW(window, id, EM_SETREADONLY, TRUE, 0);
        }
    }
    char status[kStatusSize];
    lstrcpynA(status, "ID3v2 tag read-only: ", kStatusSize);
    lstrcatA(status, tag_edit::Id3v2LockText(lock));
    SetStatus(window, status);
}

void ShowCover(HWND window, const tag_edit::Picture& picture) {
    if (!picture.present) return;
    RECT box;
    const HWND control = GetDlgItem(window, IDC_COVER);
    GetClientRect(control, &box);
    state->cover = DecodeCover(picture.data, picture.size, box.right - box.left,
                               box.bottom - box.top);
    if (state->cover == nullptr) return;
    const HANDLE old = reinterpret_cast<HANDLE>(SendMessageW(
        control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(state->cover)));
    if (old != nullptr && old != state->cover) DeleteObject(old);
}

// What the dialog is created with: the host's context and the block for the file name, which the
// dialog owns (and frees when it is destroyed) once it has taken it.
struct DialogStart {
    HostContext* context;
    char* fileName;
    bool taken;
};

void Open(HWND window, DialogStart* start) {
    module::keyboardHook =
        SetWindowsHookExA(WH_GETMESSAGE, KeyboardFilter, nullptr, GetCurrentThreadId());
    HostContext* context = start->context;

    char* fileName = start->fileName;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(fileName));
    start->taken = true;
    context->GetFileName(fileName, kFileNameSize);

    SetDlgItemTextA(window, IDC_FILE_NAME, fileName);
    SetStatus(window, "Use Me!");
    FillGenres(window);

    const FileFault read = state->editor.Load(&state->files, fileName);
    if (read != FileFault::kNone) {
        for (int id : kTagControls) EnableWindow(GetDlgItem(window, id), FALSE);
        SetStatus(window, "Cannot Edit TAG");
    } else {
        state->loaded = true;
        ShowFields(window, state->editor);
        if (state->editor.Lock() != tag_edit::Id3v2Lock::kNone)
            ShowLocked(window, state->editor.Lock());
        ShowCover(window, state->editor.Cover());
        // The figures of this file, whether or not it is the one playing.
        if (state->details.Start(fileName, window, kFiguresMessage) &&
            state->details.Wait(kFiguresWaitMs)) {
            MSG taken;
            PeekMessageW(&taken, window, kFiguresMessage, kFiguresMessage, PM_REMOVE);
            ShowDetails(window, state->details.Figures());
        }
    }
    ShowWindow(window, SW_SHOW);
}

void Id3v1Text(const char* utf8, char* dest, uint32_t size) {
    ToHostText(utf8, dest, static_cast<int32_t>(size));
}

void Save(HWND window) {
    if (!state->loaded) return;
    tag_edit::Fields* fields = new (std::nothrow) tag_edit::Fields;
    bool ok = fields != nullptr;
    for (int field = 0; ok && field < tag_edit::kFieldCount; ++field)
        ok = GetUtf8Text(window, kFieldControls[field], &fields->text[field]);
    const FileFault fault =
        ok ? state->editor.Save(*fields, Id3v1Text) : FileFault::kNoMemory;
    delete fields;
    // The editor reads the file again after a write, so that the next one checks the file
    // against what is now in it; the fields shown stay as the user left them.
    ShowResult(window, fault, "TAG Saved!", "Error saving TAG");
}

void Wipe(HWND window) {
    if (!state->loaded) return;
    const FileFault fault = state->editor.Wipe();
    ShowResult(window, fault, "TAG Wiped!", "Error Wiping TAG");
}

void Close(HWND window) {
    EndDialog(window, 1);
    DestroyWindow(window);
}

void Destroy(HWND window) {
    UnhookWindowsHookEx(module::keyboardHook);
    module::keyboardHook = nullptr;
    plugin_memory::FreeGlobalBlock(
        reinterpret_cast<void*>(GetWindowLongPtrW(window, GWLP_USERDATA)));
    if (state != nullptr) {
        state->details.Stop();
        if (state->cover != nullptr) DeleteObject(state->cover);
        delete state;
        state = nullptr;
    }
    module::fileInfoDialog = nullptr;
}

}  // namespace

void OpenFileInfoDialog(HostContext* context) {
    if (const HWND open = FindWindowA(nullptr, kCaption)) {
        // The open dialog comes forward as it is; its fields are not read again.
        ShowWindow(open, SW_SHOW);
        SetForegroundWindow(open);
        return;
    }
    // Without the block for its file name, or its state, there is no dialog.
    DialogStart start = {context, static_cast<char*>(plugin_memory::GlobalBlock(kFileNameSize)),
                         false};
    if (start.fileName == nullptr) return;
    state = new (std::nothrow) DialogState;
    if (state == nullptr) {
        plugin_memory::FreeGlobalBlock(start.fileName);
        return;
    }
    const auto owner = reinterpret_cast<HWND>(
        static_cast<uintptr_t>(context->HostService(kServiceOwnerWindow, 0)));
    // The wide-character dialog: its edit controls hold any text a tag holds.
    module::fileInfoDialog =
        CreateDialogParamW(module::instance, MAKEINTRESOURCEW(IDD_FILE_INFO), owner,
                           FileInfoDialogProc, reinterpret_cast<LPARAM>(&start));
    if (!start.taken) {
        plugin_memory::FreeGlobalBlock(start.fileName);
        delete state;
        state = nullptr;
    }
}

INT_PTR CALLBACK FileInfoDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        Open(window, reinterpret_cast<DialogStart*>(lParam));
        break;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_SAVE: Save(window); break;
        case IDC_WIPE: Wipe(window); break;
        case IDC_CLOSE: Close(window); break;
        default: break;
        }
        break;
    case kFiguresMessage:
        if (state != nullptr) ShowDetails(window, state->details.Figures());
        break;
    case WM_CLOSE:
        Close(window);
        break;
    case WM_DESTROY:
        Destroy(window);
        break;
    default:
        break;
    }
    return 0;
}

LRESULT CALLBACK KeyboardFilter(int code, WPARAM removal, LPARAM message) {
    if (code < 0 || removal != PM_REMOVE) return 0;
    auto* record = reinterpret_cast<MSG*>(message);
    if (record->message < kFirstKeyMessage || record->message > kLastKeyMessage) return 0;
    if (IsDialogMessageA(module::fileInfoDialog, record)) {
        record->message = 0;
        record->wParam = 0;
        record->lParam = 0;
    }
    return 0;
}
