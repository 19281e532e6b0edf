/*
 * Wraps the common file dialog and the shell's folder picker, and gives a header control a thin
 * frame of its own. Both folder functions go through Browse, which passes the start path to
 * ShellBrowseCallback so that the dialog opens there. The header control reserves one pixel per
 * side in WM_NCCALCSIZE and draws into that margin in WM_NCPAINT.
 */
#include "uikit/DialogHelpers.h"

#include <algorithm>
#include <string>

#include "foundation/ShellApi.h"
#include "platform/commdlg.h"
#include "platform/istream.h"
#include "platform/resources.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"

// The file buffer works both ways: its text on entry is the suggested name, so it must be
// terminated, and fileSize counts characters. Without a title or filter text the dialog gets null
// and uses its defaults.
BOOL ShowFileDialog(HWND owner, WCHAR* file, DWORD fileSize, const WCHAR* initialFolder, UINT filterId, UINT titleId,
                    DWORD flags, const WCHAR* defaultExt, BOOL save)
{
    WCHAR title[128] = {};
    if (titleId) AfxLoadString(titleId, title, 128);
    // Room for the list's second terminator after the resource's last '|'.
    WCHAR filter[262] = {};
    AfxLoadString(filterId, filter, 260);
    // The dialog wants pairs of strings separated by zeros: "Text|*.txt|" becomes "Text", "*.txt"
    // and an empty string that ends the list.
    std::replace(filter, filter + 260, u'|', u'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = 152;
    ofn.hwndOwner = owner;
    ofn.hInstance = AfxGetResourceHandle();
    ofn.lpstrFilter = filter[0] ? filter : nullptr;
    ofn.lpstrFile = file;
    ofn.nMaxFile = fileSize;
    ofn.lpstrInitialDir = initialFolder;
    ofn.lpstrTitle = title[0] ? title : nullptr;
    ofn.Flags = flags;
    ofn.lpstrDefExt = defaultExt;
    const BOOL chosen = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    if (!chosen) CommDlgExtendedError();
    return chosen;
}

int ShellBrowseCallback(HWND browser, UINT message, LPARAM lParam, LPARAM param)
{
    if (message == BFFM_INITIALIZED) {
        // TRUE says that param is a path string and not an item list.
        SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, param);
    } else if (message == BFFM_SELCHANGED && lParam) {
        WCHAR path[264] = {};
        if (ShellApi_GetPathFromIDList(reinterpret_cast<LPCITEMIDLIST>(lParam), path))
            SendMessageW(browser, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(path));
    }
    return 0;
}

namespace {

// The path buffer must hold MAX_PATH characters. Its content counts only when the result is 1,
// because the picker may already have overwritten the start path.
int Browse(HWND owner, WCHAR* path, const WCHAR* title, UINT flags)
{
    if (!path) return 0;
    // The shell binding stands for the shell allocator: without it, nothing.
    if (ShellApi_AddRef() <= 0) return 0;
    // The picker writes its display name into the caller's buffer, which
    // also holds the start path: the callback gets a copy.
    const std::u16string start(path);
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.pszDisplayName = path;
    info.lpszTitle = title;
    info.ulFlags = flags;
    info.lpfn = ShellBrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(start.c_str());
    int result = 0;
    if (LPITEMIDLIST chosen = ShellApi_BrowseForFolder(&info)) {
        result = ShellApi_GetPathFromIDList(chosen, path) ? 1 : 0;
        // The item list belongs to the caller of the picker, even if it has no file system path.
        CoTaskMemFree(chosen);
    }
    ShellApi_Release();
    return result;
}

} // namespace

int ShellBrowseForFolder(HWND owner, WCHAR* path, const WCHAR* title)
{
    return Browse(owner, path, title, BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT | BIF_EDITBOX | BIF_NEWDIALOGSTYLE);
}

int ShellBrowseForFileOrFolder(HWND owner, WCHAR* path, const WCHAR* title)
{
    // Without BIF_RETURNONLYFSDIRS, files can be confirmed as well as folders.
    return Browse(owner, path, title,
                  BIF_STATUSTEXT | BIF_EDITBOX | BIF_NEWDIALOGSTYLE | BIF_BROWSEINCLUDEFILES | BIF_SHAREABLE);
}

BOOL CBorderHeaderCtrl::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_NCCALCSIZE && wParam && (GetStyle() & WS_BORDER)) {
        // The one-pixel frame of WS_BORDER, which the desktop layer does
        // not keep for its controls: here is where the frame is drawn.
        *result = DefWindowProc(message, wParam, lParam);
        RECT& r = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0];
        // The clamps keep a tiny window from getting an inverted client area: left 0 and right 1
        // become 1 and 1, which is empty.
        r.left = std::min(r.left + 1, r.right);
        r.top = std::min(r.top + 1, r.bottom);
        r.right = std::max(r.right - 1, r.left);
        r.bottom = std::max(r.bottom - 1, r.top);
        return TRUE;
    }
    if (message != WM_NCPAINT) return CHeaderCtrl::OnWndMsg(message, wParam, lParam, result);
    RECT r;
    ::GetWindowRect(m_hWnd, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    const HRGN region = reinterpret_cast<HRGN>(wParam);
    // A wParam of 1 means the whole frame; other values are a region that limits the painting.
    const HDC dc = region == reinterpret_cast<HRGN>(1) ? GetDCEx(m_hWnd, nullptr, DCX_WINDOW)
                                                       : GetDCEx(m_hWnd, region, DCX_WINDOW | DCX_INTERSECTRGN);
    if (dc) {
        const HPEN pen = CreatePen(PS_SOLID, 1, RGB(127, 185, 185));
        const HGDIOBJ old = SelectObject(dc, pen);
        // LineTo leaves out its end point, which the next segment then draws as its start. The
        // lines cover the left, top and right sides.
        MoveToEx(dc, 0, height, nullptr);
        LineTo(dc, 0, 0);
        LineTo(dc, width - 1, 0);
        LineTo(dc, width - 1, height);
        SelectObject(dc, old);
        ::ReleaseDC(m_hWnd, dc);
        DeleteObject(pen);
    }
    *result = 0;
    return TRUE;
}
