// Icons in the desktop's tray (its status notifier host), with their tip,
// balloon messages and the mouse events the owner window hears.
#pragma once

#include <cstddef>

#include "platform/winuser.h"

constexpr DWORD NIM_ADD = 0x0;
constexpr DWORD NIM_MODIFY = 0x1;
constexpr DWORD NIM_DELETE = 0x2;
constexpr DWORD NIM_SETFOCUS = 0x3;
constexpr DWORD NIM_SETVERSION = 0x4;

constexpr UINT NIF_MESSAGE = 0x01;
constexpr UINT NIF_ICON = 0x02;
constexpr UINT NIF_TIP = 0x04;
constexpr UINT NIF_STATE = 0x08;
constexpr UINT NIF_INFO = 0x10;
constexpr UINT NIF_GUID = 0x20;
constexpr UINT NIF_SHOWTIP = 0x80;

constexpr DWORD NIS_HIDDEN = 0x1;

constexpr DWORD NIIF_NONE = 0x0;
constexpr DWORD NIIF_INFO = 0x1;
constexpr DWORD NIIF_WARNING = 0x2;
constexpr DWORD NIIF_ERROR = 0x3;
constexpr DWORD NIIF_USER = 0x4;
constexpr DWORD NIIF_ICON_MASK = 0xF;
constexpr DWORD NIIF_NOSOUND = 0x10;
constexpr DWORD NIIF_LARGE_ICON = 0x20;

constexpr UINT NOTIFYICON_VERSION = 3;
constexpr UINT NOTIFYICON_VERSION_4 = 4;

// Events besides the mouse messages, in the low word of lParam.
constexpr UINT NIN_SELECT = WM_USER + 0;
constexpr UINT NIN_KEYSELECT = WM_USER + 1;
constexpr UINT NIN_BALLOONSHOW = WM_USER + 2;
constexpr UINT NIN_BALLOONHIDE = WM_USER + 3;
constexpr UINT NIN_BALLOONTIMEOUT = WM_USER + 4;
constexpr UINT NIN_BALLOONUSERCLICK = WM_USER + 5;

struct NOTIFYICONDATAW {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    WCHAR szInfo[256];
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
    HICON hBalloonIcon;
};

// The record without the balloon icon, as older callers fill it.
constexpr DWORD NOTIFYICONDATAW_V3_SIZE = offsetof(NOTIFYICONDATAW, hBalloonIcon);

// An icon is (hWnd, uID); the window must be of the calling thread, the
// GUI thread. Its owner is posted uCallbackMessage (NIF_MESSAGE) for each
// event: with NOTIFYICON_VERSION_4 lParam holds the event and uID in its
// high word and wParam the screen point, otherwise wParam is uID and
// lParam the event. The host's activation (its primary click) comes as
// WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT and WM_LBUTTONDBLCLK, as hosts
// have no double click of their own; its menu request as WM_RBUTTONDOWN,
// WM_RBUTTONUP and WM_CONTEXTMENU; a click on a balloon as
// NIN_BALLOONUSERCLICK. NIM_ADD fails with ERROR_NOT_SUPPORTED when the
// desktop has no tray, ERROR_ALREADY_EXISTS for an icon added before;
// the others with ERROR_NOT_FOUND for an icon never added.
BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data);

// Files dropped from the desktop's file manager. A window that accepts
// them (DragAcceptFiles, WS_EX_ACCEPTFILES) gets WM_DROPFILES (wParam the
// drop) for a drop on it or on a child of it that does not accept files;
// only local paths count. The receiver reads the drop and ends it with
// DragFinish.
constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010;
constexpr UINT WM_DROPFILES = 0x0233;
struct HDROP__;
using HDROP = HDROP__*;
void DragAcceptFiles(HWND hwnd, BOOL accept);
// index 0xFFFFFFFF: the number of paths; no buffer: a path's length;
// otherwise the path cut to size - 1 characters, and the count copied.
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size);
// The drop point in the receiver's client coordinates; TRUE when it lies
// in the client area.
BOOL DragQueryPoint(HDROP drop, POINT* point);
void DragFinish(HDROP drop);
// The child of parent under a point of its client area (the top one in
// the stacking order); parent itself when none is there, null outside.
// The Real form skips hidden children and takes a group box only when
// nothing else is under the point.
HWND ChildWindowFromPoint(HWND parent, POINT pt);
HWND RealChildWindowFromPoint(HWND parent, POINT pt);
