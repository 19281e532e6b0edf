// The few services of the UI kit, the task settings interface and the
// application shell that these helpers call, in the least form they need:
// message boxes from string resources, the encryption-password dialog and
// service control. Tests script the dialogs through the hooks.
#pragma once

#include "platform/wintypes.h"

// A message box owned by the active window whose text is the string
// resource formatted with the arguments (printf form, %s for wide texts);
// the button pressed.
int ResMessageBox(UINT flags, UINT id, ...);
// Every message box of these helpers goes here: (text, caption, flags) ->
// the button pressed. With a hook set no window is shown.
using MessageBoxHook = int (*)(const WCHAR* text, const WCHAR* caption, UINT flags);
void SetMessageBoxHook(MessageBoxHook hook);
int ShowMessageBox(HWND owner, const WCHAR* text, const WCHAR* caption, UINT flags);

// The encryption-password dialog: the hint (shown and editable) and the
// password, limited to *hintSize and *passwordSize characters; on OK both
// are copied (terminated). IDOK or IDCANCEL.
INT_PTR AskCryptPassword(WCHAR* hint, int* hintSize, WCHAR* password, int* passwordSize, UINT flags, UINT titleId,
                         UINT promptId, void* extra);
// With a hook set it answers instead of the dialog.
using CryptPasswordHook = INT_PTR (*)(WCHAR* hint, int hintSize, WCHAR* password, int passwordSize);
void SetCryptPasswordHook(CryptPasswordHook hook);

// Service control of the system's service through its program's own
// command line ("Start", "Stop", "Install", "UnInstall"): 0 on success,
// else a Win32 error. Operations 1 start, 2 stop, 3 install, 4 remove; 5
// (a control code) is not offered (ERROR_NOT_SUPPORTED). The install and
// start results go to the application log.
DWORD ServiceControlElevated(HWND owner, int operation, DWORD value);

// The main window of a running instance of the desktop program (instance
// -1: any), the dialog window recorded for it. The application shell's
// instance table answers these; until then a finder set here does.
using InstanceWindowFinder = HWND (*)(int instance);
void SetInstanceWindowFinder(InstanceWindowFinder finder, InstanceWindowFinder dialogFinder);
HWND FindInstanceMainWindow(int instance);
HWND GetInstanceDialogWindow();
