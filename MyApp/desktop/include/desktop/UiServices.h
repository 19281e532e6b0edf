// The few services of the UI kit, the task settings interface and the
// application shell that these helpers call, in the least form they need:
// message boxes from string resources, the encryption-password dialog and
// service control. Tests script the dialogs through the hooks.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"
#include "platform/winuser.h"

// Message boxes; each gives the button pressed. Texts and captions are
// string resources of the language module, else of the program's own
// module; caption 0 (or an empty one) is the product name. A resource
// text is formatted (printf form, %s for wide texts) only when arguments
// are given and it holds a '%' that is not doubled; without arguments it
// is shown as it stands, "%%" and "%s" included. A translated text whose
// conversions differ from the program module's is not used as a format:
// the program module's is. The result is cut to 2047 characters.
int ResMessageBoxArgs(HWND owner, UINT captionId, UINT type, UINT textId, int argCount, ...);
// Owned by the active window.
template <class... A>
int ResMessageBox(UINT type, UINT textId, A... args)
{
    return ResMessageBoxArgs(GetActiveWindow(), 0, type, textId, int(sizeof...(A)), args...);
}
template <class... A>
int ResMessageBoxEx(HWND owner, UINT captionId, UINT type, UINT textId, A... args)
{
    return ResMessageBoxArgs(owner, captionId, type, textId, int(sizeof...(A)), args...);
}
// The text exactly as given (never a format: it may hold names or a
// server's words), owned by the active window, the product name as caption.
int TextMessageBox(UINT type, const WCHAR* text);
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

// Service control (kinds of ControlServiceByKind): tried with this
// process's rights first; ERROR_ACCESS_DENIED (and no other failure) is
// repeated through the elevation helper as command 4 + kind with the
// value, whose answer is the result.
DWORD ServiceControlElevated(HWND owner, int operation, DWORD value);

// The elevation helper "TarvenixSvr" in the program folder runs one
// numbered command with administrator rights: arguments "IoControl",
// the command and its value; it prints the result as a decimal number on
// a line of its own. Without those rights it is started through pkexec.
// *result is its answer, ERROR_CANCELLED when the user refused, or
// ERROR_ACCESS_DENIED when it gave none; FALSE when there is no helper or
// pkexec to start.
constexpr const WCHAR* kElevationHelperName = u"TarvenixSvr";
BOOL RunElevationHelper(const std::vector<std::u16string>& args, DWORD* result);
// With a runner set, it takes the helper's place (tests).
using ElevationRunner = BOOL (*)(const std::vector<std::u16string>& args, DWORD* result);
void SetElevationRunner(ElevationRunner runner);

// The main window of a running instance of the desktop program (instance
// -1: any), the dialog window recorded for it. The application shell's
// instance table answers these; until then a finder set here does.
using InstanceWindowFinder = HWND (*)(int instance);
void SetInstanceWindowFinder(InstanceWindowFinder finder, InstanceWindowFinder dialogFinder);
HWND FindInstanceMainWindow(int instance);
HWND GetInstanceDialogWindow();
