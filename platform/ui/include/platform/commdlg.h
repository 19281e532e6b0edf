// The common dialogs of the desktop layer: open, save and colour, in the
// shape of the system's, shown as the toolkit's own (non-native) dialogs,
// and a folder picker. Each runs modally on the GUI thread; FALSE with
// CommDlgExtendedError 0 when the user cancels.
#pragma once

#include "platform/winuser.h"

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_ENABLEHOOK = 0x00000020;
constexpr DWORD OFN_NOVALIDATE = 0x00000100;
constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_CREATEPROMPT = 0x00002000;
constexpr DWORD OFN_NOREADONLYRETURN = 0x00008000;
constexpr DWORD OFN_EXPLORER = 0x00080000;
constexpr DWORD OFN_NODEREFERENCELINKS = 0x00100000;
constexpr DWORD OFN_LONGNAMES = 0x00200000;
constexpr DWORD OFN_ENABLESIZING = 0x00800000;
constexpr DWORD OFN_DONTADDTORECENT = 0x02000000;
constexpr DWORD OFN_FORCESHOWHIDDEN = 0x10000000;

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// lpstrFilter: pairs of description and patterns ("*.txt;*.log"), each
// terminated, the list ended by an empty string. lpstrFile: in, the name
// to start with; out, the chosen path, or with OFN_ALLOWMULTISELECT and
// more than one file the folder, then each name, each terminated, and one
// terminator more. A result that does not fit fails with
// FNERR_BUFFERTOOSMALL and the characters needed in the first two cells.
struct OPENFILENAMEW {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCWSTR lpstrFilter;
    LPWSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;   // 1-based; 0 the first
    LPWSTR lpstrFile;
    DWORD nMaxFile;
    LPWSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCWSTR lpstrInitialDir;
    LPCWSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCWSTR lpstrDefExt;   // added to a name without extension ("*.txt" counts as "txt")
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;   // not called: the dialog is the toolkit's
    LPCWSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
};

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);

constexpr DWORD CC_RGBINIT = 0x00000001;
constexpr DWORD CC_FULLOPEN = 0x00000002;
constexpr DWORD CC_PREVENTFULLOPEN = 0x00000004;
constexpr DWORD CC_SHOWHELP = 0x00000008;
constexpr DWORD CC_ENABLEHOOK = 0x00000010;
constexpr DWORD CC_SOLIDCOLOR = 0x00000080;
constexpr DWORD CC_ANYCOLOR = 0x00000100;

using LPCCHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct CHOOSECOLORW {
    DWORD lStructSize;
    HWND hwndOwner;
    HWND hInstance;
    COLORREF rgbResult;       // in with CC_RGBINIT, out
    COLORREF* lpCustColors;   // 16 colours, in and out
    DWORD Flags;
    LPARAM lCustData;
    LPCCHOOKPROC lpfnHook;
    LPCWSTR lpTemplateName;
};

BOOL ChooseColorW(CHOOSECOLORW* cc);

constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
constexpr DWORD CDERR_INITIALIZATION = 0x0002;
constexpr DWORD FNERR_INVALIDFILENAME = 0x3002;
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
// The reason the last common dialog of this thread failed; 0 after a cancel.
DWORD CommDlgExtendedError();

// The folder picker behind the shell's folder browser. path: MAX_PATH
// characters, in the folder to start in (may be empty), out the chosen
// folder. The callback, when set, hears 1 (initialised) and 2 (selection
// changed, lParam the folder as LPCWSTR) with the picker's window handle,
// which takes WM_USER + 103 (select: wParam TRUE, lParam the path) and
// WM_USER + 104 (status text, lParam) as the shell's browser does.
constexpr UINT UIBF_FOLDERSONLY = 0x0001;     // only folders of the file system
constexpr UINT UIBF_STATUSTEXT = 0x0004;      // a status line below the list that WM_USER + 104 sets
constexpr UINT UIBF_EDITBOX = 0x0010;         // a box the user may type a path into
constexpr UINT UIBF_INCLUDEFILES = 0x4000;    // files may be chosen as well
constexpr UINT UIBF_SHAREABLE = 0x8000;       // the mounted network shares among the places
using UIBROWSECALLBACK = int (*)(HWND, UINT, LPARAM, LPARAM);
struct UIBROWSEFOLDERW {
    HWND owner;
    LPCWSTR title;
    UINT flags;
    LPWSTR path;
    UIBROWSECALLBACK callback;
    LPARAM param;
};
// TRUE when a folder (or file) was chosen; FALSE when cancelled or the
// choice does not fit MAX_PATH (ERROR_FILENAME_EXCED_RANGE).
BOOL UiBrowseForFolderW(UIBROWSEFOLDERW* info);
