// The shell functions for special folders, folder browsing and opening
// documents, behind one process-wide, reference-counted binding. A caller
// takes a reference for the duration of its work; without one every
// function gives its failure value (0, null or E_FAIL).
// Documents and URLs are opened by the opener program: the per-user
// registry value "Opener" under the product key, else "xdg-open". It gets
// the file as one argument of its argument vector; no shell runs.
#pragma once

#include "platform/shellfolders.h"
#include "platform/wintypes.h"

constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// ShellExecute's failures (values up to 32 are failures).
constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_PNF = 3;
constexpr int SE_ERR_ACCESSDENIED = 5;
constexpr int SE_ERR_OOM = 8;
constexpr int SE_ERR_NOASSOC = 31;

constexpr ULONG SEE_MASK_DEFAULT = 0x0;
constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x40;

struct SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;   // out: above 32, or an SE_ERR_ value
    HANDLE hProcess;      // out with SEE_MASK_NOCLOSEPROCESS (the caller closes it)
};

// The folder browser's record. pszDisplayName (MAX_PATH) receives the
// chosen folder's name; pidlRoot limits the browsing to a folder.
using BFFCALLBACK = int (*)(HWND, UINT, LPARAM, LPARAM);
struct BROWSEINFOW {
    HWND hwndOwner;
    LPCITEMIDLIST pidlRoot;
    LPWSTR pszDisplayName;
    LPCWSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};
constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_STATUSTEXT = 0x0004;
constexpr UINT BIF_EDITBOX = 0x0010;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
constexpr UINT BIF_USENEWUI = BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
constexpr UINT BIF_BROWSEINCLUDEFILES = 0x4000;
constexpr UINT BIF_SHAREABLE = 0x8000;   // the mounted network shares among the places
constexpr UINT BFFM_INITIALIZED = 1;
constexpr UINT BFFM_SELCHANGED = 2;
// Sent to the browser's window by its callback.
constexpr UINT BFFM_SETSTATUSTEXTW = 0x0400 + 104;   // lParam: the text (BIF_STATUSTEXT)
constexpr UINT BFFM_SETSELECTIONW = 0x0400 + 103;    // wParam TRUE, lParam: the path

// The folder browser is a desktop window: a desktop program binds one at
// start-up (null unbinds); without it ShellApi_BrowseForFolder gives null.
using ShellFolderBrowser = LPITEMIDLIST (*)(BROWSEINFOW* info);
void ShellApi_SetFolderBrowser(ShellFolderBrowser browser);

// The count after the change. The first reference binds, the last release
// unbinds; both happen under one lock.
LONG ShellApi_AddRef();
LONG ShellApi_Release();

// Verb null, "open", "explore" or "edit": an executable file runs with the
// parameters split as a command line; anything else (a document, a folder,
// a URL) goes to the opener. "runas" runs a program only when this process
// is root (else SE_ERR_ACCESSDENIED). A relative file is taken in folder.
// Above 32 when started; SE_ERR_FNF for a missing file, SE_ERR_NOASSOC
// when the opener cannot be started; 0 when not bound.
HINSTANCE ShellApi_ShellExecute(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR folder,
                                int show);
// The same through the record; FALSE on failure (hInstApp says why).
BOOL ShellApi_ShellExecuteEx(SHELLEXECUTEINFOW* info);
// The folder the user chose (free with CoTaskMemFree), or null.
LPITEMIDLIST ShellApi_BrowseForFolder(BROWSEINFOW* info);

// The special folder into path (MAX_PATH units) without creating it,
// whatever the flags: 0 on success; E_INVALIDARG for a folder this system
// does not have, HRESULT_FROM_WIN32(206) when it does not fit, E_FAIL when
// not bound.
HRESULT ShellApi_GetFolderPath(HWND hwnd, int csidl, DWORD flags, LPWSTR path);
// Path and display name (the folder's last part) into the buffers that
// are not null (MAX_PATH units each); 1 when both are null.
HRESULT ShellApi_GetSpecialFolder(HWND hwnd, int csidl, LPWSTR path, LPWSTR displayName);
HRESULT ShellApi_GetFolderLocation(HWND hwnd, int csidl, LPITEMIDLIST* list);
// An existing file or folder's item list; HRESULT_FROM_WIN32(2) when it
// does not exist. attributesOut (when given) is set to 0.
HRESULT ShellApi_ParseDisplayName(LPCWSTR name, void* bindContext, LPITEMIDLIST* list, ULONG attributesWanted,
                                  ULONG* attributesOut);
// The path of an item list into path (MAX_PATH units); FALSE when it does
// not fit or the list is null.
BOOL ShellApi_GetPathFromIDList(LPCITEMIDLIST list, LPWSTR path);
// A new item list for a path (free with CoTaskMemFree), null without memory.
LPITEMIDLIST ShellApi_IDListFromPath(LPCWSTR path);
