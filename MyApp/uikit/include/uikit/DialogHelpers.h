// Small helpers of the program's windows and dialogs: message boxes from
// string resources (desktop/UiServices.h: ResMessageBox, ResMessageBoxEx,
// TextMessageBox), the open and save dialogs with filter and title from
// string resources, the folder pickers started at a path with the chosen
// path as status text, and a header control with its own one-pixel frame.
#pragma once

#include "desktop/UiServices.h"
#include "platform/afxcmn.h"
#include "platform/wintypes.h"

// The filter resource's '|' separate its pairs ("Text File(*.txt)|*.txt||");
// a title of 0 is none. defaultExt may be a pattern ("*.txt"). The result
// of GetSaveFileNameW (save non-zero) or GetOpenFileNameW.
BOOL ShowFileDialog(HWND owner, WCHAR* file, DWORD fileSize, const WCHAR* initialFolder, UINT filterId, UINT titleId,
                    DWORD flags, const WCHAR* defaultExt, BOOL save);

// path (MAX_PATH characters): in, the folder selected at the start; out,
// the chosen path. 1 when one was chosen. The second one offers files too.
int ShellBrowseForFolder(HWND owner, WCHAR* path, const WCHAR* title);
int ShellBrowseForFileOrFolder(HWND owner, WCHAR* path, const WCHAR* title);

// The pickers' callback: the start path (param) selected when the picker
// opens, each selection's path shown as its status text.
int ShellBrowseCallback(HWND browser, UINT message, LPARAM lParam, LPARAM param);

// Attached to a list's header window: left, top and right sides drawn in
// RGB(127, 185, 185) in place of the default frame.
class CBorderHeaderCtrl : public CHeaderCtrl {
public:
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};
