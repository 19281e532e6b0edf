/*
 * Adds, changes, focuses and removes one notification-area icon through Shell_NotifyIconW. AddIcon
 * keeps the accepted record in m_data and the other methods work on copies of it, so they succeed
 * only after an add and only for the same index. The object owns the icon handles in m_data:
 * ModifyIcon swaps the small one, DeleteIcon destroys both and clears the record, and the
 * destructor relies on DeleteIcon.
 */
#include "shell/TrayIcon.h"

#include <string>

#include "platform/resources.h"
#include "platform/winuser.h"
#include "shell/ShellState.h"

namespace {

// At most size - 1 characters and the terminator.
template <size_t N>
void CopyTrayText(WCHAR (&to)[N], const std::u16string& text)
{
    const size_t n = text.copy(to, N - 1);
    to[n] = 0;
}

std::u16string WithInstance(std::u16string text)
{
    // Instance 0 leaves the text unchanged; instance 2 turns "Name" into "Name:2".
    if (const unsigned n = ShellState().nInstance) {
        text += u':';
        for (char c : std::to_string(n)) text += static_cast<char16_t>(c);
    }
    return text;
}

HICON LoadTrayIcon(UINT id, bool large)
{
    const int size = GetSystemMetrics(large ? SM_CXICON : SM_CXSMICON);
    return static_cast<HICON>(
        LoadImageW(ShellState().hProgramModule, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
}

}   // namespace

CShellNotifyIcon::~CShellNotifyIcon()
{
    if (IsAdded()) DeleteIcon(m_data.uID - 1);
}

BOOL CShellNotifyIcon::AddIcon(UINT index, HWND owner, UINT callbackMessage, UINT iconId, UINT balloonIconId,
                               BOOL balloon, UINT tipId, UINT balloonTitleId, UINT balloonTextId)
{
    NOTIFYICONDATAW d{};
    // The desktop's tray always takes the full record.
    d.cbSize = sizeof d;
    d.hWnd = owner;
    // Index 0 becomes ID 1. The other methods compare with index + 1, and the destructor subtracts
    // the 1 again.
    d.uID = index + 1;
    d.uFlags = NIF_TIP | NIF_ICON | NIF_MESSAGE | (balloon ? NIF_INFO : 0);
    d.uCallbackMessage = callbackMessage;
    d.hIcon = LoadTrayIcon(iconId, false);
    // Texts of the language in use when the icon is added.
    CopyTrayText(d.szTip, WithInstance(ShellString(tipId)));
    if (balloon) {
        CopyTrayText(d.szInfoTitle, WithInstance(ShellString(balloonTitleId)));
        CopyTrayText(d.szInfo, ShellString(balloonTextId));
        d.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
        d.hBalloonIcon = LoadTrayIcon(balloonIconId, true);
    }
    d.uTimeout = 5000;
    if (!Shell_NotifyIconW(NIM_ADD, &d)) {
        // After a refused add m_data does not hold these handles, so they have to go here.
        if (d.hIcon) DestroyIcon(d.hIcon);
        if (d.hBalloonIcon) DestroyIcon(d.hBalloonIcon);
        return FALSE;
    }
    NOTIFYICONDATAW v = d;
    v.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &v);
    m_data = d;
    m_data.uVersion = NOTIFYICON_VERSION_4;
    return TRUE;
}

BOOL CShellNotifyIcon::ModifyIcon(UINT index, UINT iconId)
{
    if (!IsAdded() || m_data.uID != index + 1) return FALSE;
    NOTIFYICONDATAW d = m_data;
    d.uFlags = NIF_ICON;
    d.hIcon = LoadTrayIcon(iconId, false);
    if (!Shell_NotifyIconW(NIM_MODIFY, &d)) {
        if (d.hIcon) DestroyIcon(d.hIcon);
        return FALSE;
    }
    // The old handle goes only after the tray has accepted the new one; a refused change leaves
    // m_data as it was.
    if (m_data.hIcon) DestroyIcon(m_data.hIcon);
    m_data.hIcon = d.hIcon;
    return TRUE;
}

BOOL CShellNotifyIcon::DeleteIcon(UINT index)
{
    if (!IsAdded() || m_data.uID != index + 1) return FALSE;
    NOTIFYICONDATAW d = m_data;
    const BOOL ok = Shell_NotifyIconW(NIM_DELETE, &d);
    // The handles and the record go even when the tray refuses the delete, so no later call can
    // destroy them twice.
    if (m_data.hIcon) DestroyIcon(m_data.hIcon);
    if (m_data.hBalloonIcon) DestroyIcon(m_data.hBalloonIcon);
    m_data = NOTIFYICONDATAW{};
    return ok;
}

BOOL CShellNotifyIcon::FocusIcon(UINT index)
{
    if (!IsAdded() || m_data.uID != index + 1) return FALSE;
    NOTIFYICONDATAW d = m_data;
    return Shell_NotifyIconW(NIM_SETFOCUS, &d);
}
