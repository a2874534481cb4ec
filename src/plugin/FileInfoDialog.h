// The file information dialog: a modeless window on the host's window thread that shows the
// host's current file, edits its ID3v1 tag and shows the figures of the stream that is playing.
// It gets its keyboard handling through its own message hook, since the host's message loop
// knows nothing of it.
#pragma once

#include "platform/Win32Api.h"
#include "plugin/HostRecords.h"

namespace module {

// The open dialog; null when none is open. KeyboardFilter offers key messages to it.
extern HWND fileInfoDialog;
// The WH_GETMESSAGE hook installed for the dialog's thread while the dialog exists.
extern HHOOK keyboardHook;

}  // namespace module

// ExtendedInfo's work: brings the open dialog to the front, or creates it (resource 101) owned
// by the host's window. Nothing is created when the block for its file name cannot be had.
void OpenFileInfoDialog(HostContext* context);

// The dialog procedure; 0 for every message.
INT_PTR CALLBACK FileInfoDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The message hook: a keyboard message taken from the queue that the dialog accepts is turned
// into a null message for the host's loop. Always 0; the next hook is not called.
LRESULT CALLBACK KeyboardFilter(int code, WPARAM removal, LPARAM message);
