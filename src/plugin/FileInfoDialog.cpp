#include "plugin/FileInfoDialog.h"

#include <utility>

#include "plugin/HostText.h"
#include "plugin/Module.h"
#include "plugin/PlayerBlock.h"
#include "plugin/PluginMemory.h"
#include "resources/resource.h"
#include "tag/Id3v2Reader.h"
#include "tag/TagIO.h"

namespace module {
HWND fileInfoDialog;
HHOOK keyboardHook;
}  // namespace module

namespace {

constexpr const char* kCaption = "Sonivane File Information";
constexpr int32_t kFileNameSize = 1024;
constexpr int kGenreNameSize = 199;
// The longest status is the "Error Opening" text around a 1023-character file name (1052
// characters and the terminator). It is put together by concatenation: wsprintfA stops at 1024.
constexpr int kStatusSize = kFileNameSize + 64;
constexpr const char* kOpenErrorBefore = "Error Opening: `";
constexpr const char* kOpenErrorAfter = "` for writing";
// The key messages the hook hands to the dialog: WM_KEYDOWN (0x100) to 0x108.
constexpr UINT kFirstKeyMessage = 0x100;
constexpr UINT kLastKeyMessage = 0x108;

constexpr int kTextFields[] = {IDC_ARTIST, IDC_TITLE, IDC_ALBUM, IDC_COMMENT};
// Disabled together when the file cannot be read: the tag group, its labels and both buttons.
constexpr int kTagControls[] = {IDC_TAG_GROUP,     IDC_ARTIST_LABEL,     IDC_TITLE_LABEL,
                                IDC_ALBUM_LABEL,   IDC_COMMENT_LABEL,    IDC_YEAR_GENRE_LABEL,
                                IDC_WIPE,          IDC_SAVE};

const char* FileNameOf(HWND window) {
    return reinterpret_cast<const char*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

HANDLE OpenForWriting(const char* fileName) {
    return CreateFileA(fileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

void ShowOpenError(HWND window, const char* fileName) {
    char status[kStatusSize];
    lstrcpynA(status, kOpenErrorBefore, kStatusSize);
    lstrcatA(status, fileName);  // at most 1023 characters: the block's size less its terminator
    lstrcatA(status, kOpenErrorAfter);
    SetDlgItemTextA(window, IDC_STATUS, status);
}

void ShowDetails(HWND window, const PlayerBlock* block) {
    // The figures as they stand, valid or not, read without a lock.
    const int32_t version = block->version;
    const char* versionText = version == 2 ? "MPEG 2.5" : version == 0 ? "MPEG 1" : "MPEG 2";
    char details[kStatusSize];
    wsprintfA(details,
              "Length: %d Seconds\r\nMPEG Version: %s\r\nLayer: %d\r\nSampleRate: %d\r\n"
              "BitRate: %d\r\nMode: %s\r\nLength: %d Bytes",
              static_cast<uint32_t>(block->length) / 1000u, versionText, block->layer,
              block->sampleRate, block->bitrate, block->channels == 2 ? "Stereo" : "Mono",
              block->fileSize);
    SetDlgItemTextA(window, IDC_DETAILS, details);
}

void FillGenres(HWND window, int32_t selected) {
    TagIO tagIO;
    char name[kGenreNameSize];
    for (int32_t index = 0; tagIO.GenreName(index, name, kGenreNameSize) == 1; ++index) {
        const LRESULT position = SendDlgItemMessageA(window, IDC_GENRE, CB_ADDSTRING, 0,
                                                     reinterpret_cast<LPARAM>(name));
        SendDlgItemMessageA(window, IDC_GENRE, CB_SETITEMDATA, position, index);
        if (index == selected) SendDlgItemMessageA(window, IDC_GENRE, CB_SETCURSEL, position, 0);
    }
}

bool ReadFileAt(void* file, uint32_t offset, uint8_t* dest, uint32_t count) {
    DWORD got = 0;
    return SetFilePointer(file, LONG(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           ReadFile(file, dest, count, &got, nullptr) && got == count;
}

// A file without an ID3v1 tag: the fields start from its ID3v2 tag, when it has one (Save
// then writes them as its ID3v1 tag; the ID3v2 tag is never changed).
bool ShowId3v2Text(HWND window, HANDLE file, int32_t* genre) {
    Id3v2Text text;
    if (!ReadId3v2Text(ReadFileAt, file, 0, &text)) return false;
    const std::pair<int, const char*> fields[] = {
        {IDC_ARTIST, text.artist}, {IDC_TITLE, text.title}, {IDC_ALBUM, text.album},
        {IDC_COMMENT, text.comment}, {IDC_YEAR, text.year},
    };
    char shown[256];
    for (const auto& [id, utf8] : fields) {
        ToHostText(utf8, shown, sizeof shown);
        SetDlgItemTextA(window, id, shown);
    }
    if (text.genreIndex >= 0) *genre = text.genreIndex;
    return true;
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
    const PlayerBlock* block = context->playerBlock;
    Id3v1Tag tag = {};

    char* fileName = start->fileName;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(fileName));
    start->taken = true;
    context->GetFileName(fileName, kFileNameSize);

    SetDlgItemTextA(window, IDC_FILE_NAME, fileName);
    SetDlgItemTextA(window, IDC_STATUS, "Use Me!");

    const HANDLE file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        for (int id : kTagControls) EnableWindow(GetDlgItem(window, id), FALSE);
        SetDlgItemTextA(window, IDC_STATUS, "Cannot Edit TAG");
    } else {
        TagIO tagIO;
        tagIO.ReadTag(file, &tag);
        int32_t genre = tag.present ? tag.genre : 0;
        if (tag.present) {
            SetDlgItemTextA(window, IDC_ARTIST, tag.artist);
            SetDlgItemTextA(window, IDC_TITLE, tag.title);
            SetDlgItemTextA(window, IDC_ALBUM, tag.album);
            SetDlgItemTextA(window, IDC_COMMENT, tag.comment);
            SetDlgItemTextA(window, IDC_YEAR, tag.year);
        } else if (!ShowId3v2Text(window, file, &genre)) {
            for (int id : kTextFields)
                SetDlgItemTextA(window, id, "Edit Me!");
            SetDlgItemTextA(window, IDC_YEAR, "1998");
        }
        CloseHandle(file);
        FillGenres(window, genre);
        ShowDetails(window, block);
    }
    ShowWindow(window, SW_SHOW);
}

// Opens the dialog's file for Save or Wipe Tag, or shows on the status line why it cannot.
HANDLE OpenForWritingOrReport(HWND window) {
    const char* fileName = FileNameOf(window);
    const HANDLE file = OpenForWriting(fileName);
    if (file == INVALID_HANDLE_VALUE) ShowOpenError(window, fileName);
    return file;
}

void Save(HWND window) {
    Id3v1Tag tag = {};
    GetDlgItemTextA(window, IDC_ARTIST, tag.artist, 31);
    GetDlgItemTextA(window, IDC_TITLE, tag.title, 31);
    GetDlgItemTextA(window, IDC_ALBUM, tag.album, 31);
    GetDlgItemTextA(window, IDC_COMMENT, tag.comment, 31);
    GetDlgItemTextA(window, IDC_YEAR, tag.year, 5);
    const LRESULT selection = SendDlgItemMessageA(window, IDC_GENRE, CB_GETCURSEL, 0, 0);
    tag.genre = static_cast<int32_t>(
        SendDlgItemMessageA(window, IDC_GENRE, CB_GETITEMDATA, selection, 0));

    const HANDLE file = OpenForWritingOrReport(window);
    if (file == INVALID_HANDLE_VALUE) return;
    TagIO tagIO;
    const bool saved = tagIO.WriteTag(file, &tag);
    SetDlgItemTextA(window, IDC_STATUS, saved ? "TAG Saved!" : "Error saving TAG");
    CloseHandle(file);
}

void Wipe(HWND window) {
    const HANDLE file = OpenForWritingOrReport(window);
    if (file == INVALID_HANDLE_VALUE) return;
    TagIO tagIO;
    const bool wiped = tagIO.WipeTag(file);
    SetDlgItemTextA(window, IDC_STATUS, wiped ? "TAG Wiped!" : "Error Wiping TAG");
    CloseHandle(file);
}

void Close(HWND window) {
    EndDialog(window, 1);
    DestroyWindow(window);
}

}  // namespace

void OpenFileInfoDialog(HostContext* context) {
    if (const HWND open = FindWindowA(nullptr, kCaption)) {
        // The open dialog comes forward as it is; its fields are not read again.
        ShowWindow(open, SW_SHOW);
        SetForegroundWindow(open);
        return;
    }
    // Without the block for its file name there is no dialog.
    DialogStart start = {context, static_cast<char*>(plugin_memory::GlobalBlock(kFileNameSize)),
                         false};
    if (start.fileName == nullptr) return;
    const auto owner = reinterpret_cast<HWND>(
        static_cast<uintptr_t>(context->HostService(kServiceOwnerWindow, 0)));
    module::fileInfoDialog =
        CreateDialogParamA(module::instance, MAKEINTRESOURCEA(IDD_FILE_INFO), owner,
                           FileInfoDialogProc, reinterpret_cast<LPARAM>(&start));
    if (!start.taken) plugin_memory::FreeGlobalBlock(start.fileName);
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
    case WM_CLOSE:
        Close(window);
        break;
    case WM_DESTROY:
        UnhookWindowsHookEx(module::keyboardHook);
        module::keyboardHook = nullptr;
        plugin_memory::FreeGlobalBlock(
            reinterpret_cast<void*>(GetWindowLongPtrA(window, GWLP_USERDATA)));
        module::fileInfoDialog = nullptr;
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
