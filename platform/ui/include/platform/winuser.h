// Windows of the desktop program: window handles of the message model
// (platform/messages.h) that are shown on the screen, their input, focus,
// geometry and painting, the built-in controls and dialogs made from
// templates. The calling thread must have been made the GUI thread
// (platform/uiapp.h); on any other thread these windows are message-only.
#pragma once

#include "platform/messages.h"
#include "platform/wingdi.h"
#include "platform/wintypes.h"

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

#define CW_USEDEFAULT (static_cast<int>(0x80000000))

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;
constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
constexpr DWORD WS_EX_LAYERED = 0x00080000;
constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
// Accepted; the shadow is the desktop's to draw (a compositing manager's).
constexpr UINT CS_DROPSHADOW = 0x00020000;

// Messages.
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr WORD WA_INACTIVE = 0;
constexpr WORD WA_ACTIVE = 1;
constexpr WORD WA_CLICKACTIVE = 2;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_CANCELMODE = 0x001F;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_NEXTDLGCTL = 0x0028;
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_MEASUREITEM = 0x002C;
constexpr UINT WM_COMPAREITEM = 0x0039;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
// SetWindowPos sends WINDOWPOS before it acts; the procedure may change
// it (SWP_NOSENDCHANGING: not sent).
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_NOTIFY = 0x004E;
// F1 sends WM_HELP (HELPINFO) to the window with the focus; a child's
// DefWindowProcW passes it to its parent.
constexpr UINT WM_HELP = 0x0053;
constexpr int HELPINFO_WINDOW = 1;
struct HELPINFO {
    UINT cbSize;
    int iContextType;
    int iCtrlId;
    HANDLE hItemHandle;
    DWORD_PTR dwContextId;
    POINT MousePos;
};
// The right button's release, Shift+F10 and the menu key send
// WM_CONTEXTMENU (the window, the screen point; -1 from the keyboard); a
// child's DefWindowProcW passes it to its parent.
constexpr UINT WM_CONTEXTMENU = 0x007B;
// The window's icons (ICON_SMALL, ICON_BIG): WM_SETICON keeps one and
// answers the one it replaced; WM_GETICON answers it.
constexpr UINT WM_GETICON = 0x007F;
constexpr UINT WM_SETICON = 0x0080;
constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;
// Named for the procedures that handle them; the layer itself never
// sends these (no minimised dragging, no session, power or clock events
// of the toolkit reach the windows; the desktop's input method switches
// its languages itself, so no switch is requested).
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_TIMECHANGE = 0x001E;
constexpr UINT WM_QUERYDRAGICON = 0x0037;
constexpr UINT WM_INPUTLANGCHANGEREQUEST = 0x0050;
constexpr UINT WM_POWERBROADCAST = 0x0218;
// The input method's messages (platform/imm.h).
constexpr UINT WM_INPUTLANGCHANGE = 0x0051;   // wParam the character set, lParam the HKL
constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
constexpr UINT WM_IME_ENDCOMPOSITION = 0x010E;
constexpr UINT WM_IME_COMPOSITION = 0x010F;
constexpr UINT WM_IME_NOTIFY = 0x0282;
constexpr UINT WM_IME_CHAR = 0x0286;
constexpr UINT WM_IME_REQUEST = 0x0288;
// A top-level window's screen DPI changed: wParam the new DPI in both
// words, lParam the suggested window rectangle (RECT*).
constexpr UINT WM_DPICHANGED = 0x02E0;
constexpr UINT WM_NCCALCSIZE = 0x0083;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCPAINT = 0x0085;
// wParam TRUE to the window becoming active, FALSE to the one losing it.
constexpr UINT WM_NCACTIVATE = 0x0086;
// Before a top-level window is sized: lParam a MINMAXINFO whose track
// sizes the procedure may change; they become the window's size limits.
constexpr UINT WM_GETMINMAXINFO = 0x0024;
struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCLBUTTONUP = 0x00A2;
constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
constexpr UINT WM_NCRBUTTONUP = 0x00A5;
constexpr UINT WM_NCRBUTTONDBLCLK = 0x00A6;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_KEYLAST = 0x0109;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_INITMENU = 0x0116;
constexpr UINT WM_INITMENUPOPUP = 0x0117;
// The highlighted item changed: wParam the item's id (a popup's position)
// and its MF_ flags with MF_HILITE, lParam the menu that holds it; when
// the menu closes, flags 0xFFFF and no menu.
constexpr UINT WM_MENUSELECT = 0x011F;
constexpr UINT WM_ENTERIDLE = 0x0121;
// A control asks its parent for its colours before it paints: the text
// colour set on the DC is the one it shows (edits: WM_CTLCOLOREDIT, read-only
// edits and statics: WM_CTLCOLORSTATIC).
constexpr UINT WM_CTLCOLOREDIT = 0x0133;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT WM_CTLCOLORDLG = 0x0136;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT DM_GETDEFID = WM_USER + 0;
constexpr UINT DM_SETDEFID = WM_USER + 1;

constexpr UINT SC_SIZE = 0xF000;
constexpr UINT SC_MOVE = 0xF010;
constexpr UINT SC_MINIMIZE = 0xF020;
constexpr UINT SC_MAXIMIZE = 0xF030;
constexpr UINT SC_CLOSE = 0xF060;
// Scroll codes of WM_HSCROLL and WM_VSCROLL.
constexpr WORD SB_LINEUP = 0;
constexpr WORD SB_LINELEFT = 0;
constexpr WORD SB_LINEDOWN = 1;
constexpr WORD SB_LINERIGHT = 1;
constexpr WORD SB_PAGEUP = 2;
constexpr WORD SB_PAGEDOWN = 3;
constexpr WORD SB_THUMBPOSITION = 4;
constexpr WORD SB_THUMBTRACK = 5;
constexpr WORD SB_TOP = 6;
constexpr WORD SB_BOTTOM = 7;
constexpr WORD SB_LEFT = 6;
constexpr WORD SB_RIGHT = 7;
constexpr WORD SB_ENDSCROLL = 8;
constexpr UINT SC_RESTORE = 0xF120;
constexpr UINT SC_KEYMENU = 0xF100;
constexpr WPARAM SIZE_RESTORED = 0;

// Virtual keys.
constexpr UINT VK_LBUTTON = 0x01;
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_PRIOR = 0x21;
constexpr UINT VK_NEXT = 0x22;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_INSERT = 0x2D;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_APPS = 0x5D;   // the menu key
constexpr UINT VK_F1 = 0x70;
constexpr UINT VK_F2 = 0x71;
constexpr UINT VK_F4 = 0x73;
constexpr UINT VK_F10 = 0x79;

// Mouse key state of the mouse messages.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

// ShowWindow.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// SetWindowPos. Without SWP_NOZORDER the window is restacked among its
// siblings, and GetWindow (GW_HWNDNEXT, GW_HWNDPREV, ...) follows.
#define HWND_TOP (reinterpret_cast<HWND>(static_cast<intptr_t>(0)))
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<intptr_t>(1)))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-2)))
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOSENDCHANGING = 0x0400;

struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
};

constexpr LONG_PTR MAKELPARAM(WORD lo, WORD hi) { return static_cast<LONG_PTR>(MAKELONG(lo, hi)); }
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return static_cast<WPARAM>(MAKELONG(lo, hi)); }
// The signed coordinates of a mouse message.
constexpr int GET_X_LPARAM(LPARAM lp) { return static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lp))); }
constexpr int GET_Y_LPARAM(LPARAM lp) { return static_cast<short>(HIWORD(static_cast<DWORD_PTR>(lp))); }

// Geometry. Child windows are placed in their parent's client
// coordinates, top-level windows on the screen.
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL IsWindowVisible(HWND hwnd);
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
// A top-level window's state and normal rectangle (44 bytes, as stored).
struct WINDOWPLACEMENT {
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};
static_assert(sizeof(WINDOWPLACEMENT) == 44);
// showCmd: SW_SHOWMINIMIZED, SW_SHOWMAXIMIZED or SW_SHOWNORMAL, whether
// shown or not; rcNormalPosition the rectangle it has when restored.
BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement);
// Moves the window to its normal rectangle (kept on a screen) and shows
// it with showCmd (SW_HIDE hides it).
BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement);
BOOL ClientToScreen(HWND hwnd, POINT* pt);
BOOL ScreenToClient(HWND hwnd, POINT* pt);
// The deepest visible, enabled window at a screen point, or null.
HWND WindowFromPoint(POINT pt);

// Text: WM_SETTEXT and WM_GETTEXT of the window.
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int bufferMax);
int GetWindowTextLengthW(HWND hwnd);

// Input state. The layer keeps the focus and capture of the GUI thread
// itself, so they are exact whatever the toolkit's window manager does.
BOOL EnableWindow(HWND hwnd, BOOL enable);   // the previous state: TRUE when it was disabled
BOOL IsWindowEnabled(HWND hwnd);
HWND SetFocus(HWND hwnd);   // the previous focus
HWND GetFocus();
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
HWND GetActiveWindow();
HWND SetActiveWindow(HWND hwnd);
BOOL SetForegroundWindow(HWND hwnd);
// The active top-level window of this program, whichever thread asks;
// null when none is (other programs' windows are not seen).
HWND GetForegroundWindow();
// Invert TRUE turns the caption to the other state (an inactive window
// asks the desktop for attention), FALSE back to the real one. Nonzero
// when the caption was drawn active before the call.
BOOL FlashWindow(HWND hwnd, BOOL invert);
// Shift, control and alt (VK_SHIFT, VK_CONTROL, VK_MENU) and the mouse
// buttons: the high bit is set while down.
short GetKeyState(int vk);
short GetAsyncKeyState(int vk);

// The non-client area. A top-level window whose procedure answers
// WM_NCCALCSIZE (sent when the window is made and on SetWindowPos with
// SWP_FRAMECHANGED; wParam TRUE, NCCALCSIZE_PARAMS with the window
// rectangle in rgrc[0]) with a smaller client rectangle loses the window
// manager's frame: the layer keeps that rectangle as the client area, the
// rest is painted by WM_NCPAINT through GetWindowDC. Mouse input is hit
// tested with WM_NCHITTEST (screen point) in the non-client area and, for
// windows of registered classes and dialogs, in the client area too;
// other answers than HTCLIENT come as the WM_NC* mouse messages (wParam
// the answer, lParam the screen point). DefWindowProcW moves the window
// from HTCAPTION, sizes it from the border codes, and closes, minimises or
// maximises it from HTCLOSE, HTMINBUTTON and HTMAXBUTTON.
constexpr LRESULT HTERROR = -2;
constexpr LRESULT HTTRANSPARENT = -1;
constexpr LRESULT HTNOWHERE = 0;
constexpr LRESULT HTCLIENT = 1;
constexpr LRESULT HTCAPTION = 2;
constexpr LRESULT HTSYSMENU = 3;
constexpr LRESULT HTMENU = 5;
constexpr LRESULT HTHSCROLL = 6;
constexpr LRESULT HTVSCROLL = 7;
constexpr LRESULT HTMINBUTTON = 8;
constexpr LRESULT HTMAXBUTTON = 9;
constexpr LRESULT HTLEFT = 10;
constexpr LRESULT HTRIGHT = 11;
constexpr LRESULT HTTOP = 12;
constexpr LRESULT HTTOPLEFT = 13;
constexpr LRESULT HTTOPRIGHT = 14;
constexpr LRESULT HTBOTTOM = 15;
constexpr LRESULT HTBOTTOMLEFT = 16;
constexpr LRESULT HTBOTTOMRIGHT = 17;
constexpr LRESULT HTBORDER = 18;
constexpr LRESULT HTCLOSE = 20;
constexpr LRESULT WVR_VALIDRECTS = 0x0400;
constexpr LRESULT WVR_REDRAW = 0x0300;
struct NCCALCSIZE_PARAMS {
    RECT rgrc[3];
    WINDOWPOS* lppos;
};
// A DC over the whole window (window coordinates); for a window without a
// non-client area of the layer the same as GetDC.
HDC GetWindowDC(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
BOOL IsIconic(HWND hwnd);

// A click on a window of another top-level window than the active one
// asks WM_MOUSEACTIVATE (the top-level window, MAKELPARAM(hit test, the
// mouse message)); DefWindowProcW answers MA_NOACTIVATE for windows with
// WS_EX_NOACTIVATE (tool tips, drop-down lists), MA_ACTIVATE otherwise.
constexpr LRESULT MA_ACTIVATE = 1;
constexpr LRESULT MA_ACTIVATEANDEAT = 2;
constexpr LRESULT MA_NOACTIVATE = 3;
constexpr LRESULT MA_NOACTIVATEANDEAT = 4;

// The mouse hook of the GUI thread (WH_MOUSE only, thread id of the GUI
// thread only; others fail with ERROR_INVALID_PARAMETER): each mouse
// message (client and non-client) is shown to the hooks, newest first,
// with HC_ACTION, the message as wParam and a MOUSEHOOKSTRUCT; a nonzero
// answer drops the message. A hook passes on with CallNextHookEx (its
// handle argument is not needed).
constexpr int WH_MOUSE = 7;
constexpr int HC_ACTION = 0;
using HHOOK = struct CHookTag*;
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);
struct MOUSEHOOKSTRUCT {
    POINT pt;   // screen coordinates
    HWND hwnd;
    UINT wHitTestCode;
    ULONG_PTR dwExtraInfo;
};
HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

// Painting. The client area of a window of a registered class is drawn by
// its WM_PAINT (BeginPaint / EndPaint, platform/wingdi.h); the built-in
// controls draw themselves.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
BOOL UpdateWindow(HWND hwnd);
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);

// RedrawWindow: the rectangle, else the region, else the client area.
constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_INTERNALPAINT = 0x0002;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_VALIDATE = 0x0008;
constexpr UINT RDW_NOINTERNALPAINT = 0x0010;
constexpr UINT RDW_NOERASE = 0x0020;
constexpr UINT RDW_NOCHILDREN = 0x0040;
constexpr UINT RDW_ALLCHILDREN = 0x0080;
constexpr UINT RDW_UPDATENOW = 0x0100;
constexpr UINT RDW_ERASENOW = 0x0200;
constexpr UINT RDW_FRAME = 0x0400;
constexpr UINT RDW_NOFRAME = 0x0800;
BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags);
// Moves the client area's pixels inside the scroll rectangle (the client
// area when null) by dx, dy, keeping to the clip rectangle; the part left
// uncovered is the update region (into region and rect when given; with
// SW_INVALIDATE it waits for WM_PAINT, with SW_ERASE erased first).
// SW_SCROLLCHILDREN moves the child windows too. The region's type
// (NULLREGION, SIMPLEREGION, COMPLEXREGION) or ERROR.
constexpr UINT SW_SCROLLCHILDREN = 0x0001;
constexpr UINT SW_INVALIDATE = 0x0002;
constexpr UINT SW_ERASE = 0x0004;
int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN region, RECT* update,
                   UINT flags);
// As ScrollWindowEx with SW_INVALIDATE | SW_ERASE, and the children too
// when rect is null.
BOOL ScrollWindow(HWND hwnd, int dx, int dy, const RECT* rect, const RECT* clip);

// The caret: one for the GUI thread, owned by the window that made it,
// hidden until ShowCaret (the calls nest with HideCaret), drawn inverted
// over the client area and blinking every GetCaretBlinkTime milliseconds
// (INFINITE: no blinking). The bitmap argument is not used: the caret is a
// solid block of width by height (0 is 1 pixel).
BOOL CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height);
BOOL DestroyCaret();
BOOL ShowCaret(HWND hwnd);   // null: the caret's own window
BOOL HideCaret(HWND hwnd);
BOOL SetCaretPos(int x, int y);
BOOL GetCaretPos(POINT* pt);
UINT GetCaretBlinkTime();
BOOL SetCaretBlinkTime(UINT ms);

// Built-in control classes (WC_ names of the templates' ordinals).
constexpr const WCHAR* WC_BUTTONW = u"Button";
constexpr const WCHAR* WC_EDITW = u"Edit";
constexpr const WCHAR* WC_STATICW = u"Static";
constexpr const WCHAR* WC_DIALOGW = u"#32770";

// Buttons.
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_RADIOBUTTON = 0x4;
constexpr DWORD BS_3STATE = 0x5;
constexpr DWORD BS_AUTO3STATE = 0x6;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
constexpr DWORD BS_OWNERDRAW = 0xB;
constexpr DWORD BS_TYPEMASK = 0xF;
constexpr DWORD BS_MULTILINE = 0x2000;   // the text wraps within the button
// The button shows its BM_SETIMAGE image alone, without its text.
constexpr DWORD BS_ICON = 0x0040;
constexpr DWORD BS_BITMAP = 0x0080;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_GETSTATE = 0x00F2;
constexpr UINT BM_SETSTATE = 0x00F3;
constexpr UINT BM_SETSTYLE = 0x00F4;
constexpr UINT BM_CLICK = 0x00F5;
// wParam IMAGE_BITMAP or IMAGE_ICON, lParam the handle (the caller's); the
// one before back. Without BS_ICON or BS_BITMAP it shows beside the text.
constexpr UINT BM_GETIMAGE = 0x00F6;
constexpr UINT BM_SETIMAGE = 0x00F7;
// lParam TRUE: the elevation shield beside the text, FALSE: none.
constexpr UINT BCM_SETSHIELD = 0x160C;
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;
constexpr UINT BST_INDETERMINATE = 2;
constexpr UINT BST_PUSHED = 4;
constexpr UINT BST_FOCUS = 8;
constexpr WORD BN_CLICKED = 0;

// Edits.
constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_CENTER = 0x0001;
constexpr DWORD ES_RIGHT = 0x0002;
constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD ES_PASSWORD = 0x0020;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_READONLY = 0x0800;
constexpr DWORD ES_WANTRETURN = 0x1000;
constexpr DWORD ES_NUMBER = 0x2000;
constexpr UINT EM_GETSEL = 0x00B0;
constexpr UINT EM_SETSEL = 0x00B1;
constexpr UINT EM_REPLACESEL = 0x00C2;
constexpr UINT EM_LIMITTEXT = 0x00C5;
constexpr UINT EM_SETREADONLY = 0x00CF;
// The user's (or EM_REPLACESEL's) change sets the flag, WM_SETTEXT clears it.
constexpr UINT EM_GETMODIFY = 0x00B8;
constexpr UINT EM_SETMODIFY = 0x00B9;
constexpr WORD EN_SETFOCUS = 0x0100;
constexpr WORD EN_KILLFOCUS = 0x0200;
constexpr WORD EN_CHANGE = 0x0300;
constexpr WORD EN_UPDATE = 0x0400;   // before EN_CHANGE, the text already changed
constexpr WORD EN_MAXTEXT = 0x0501;

// Statics.
constexpr DWORD SS_LEFT = 0x00;
constexpr DWORD SS_CENTER = 0x01;
constexpr DWORD SS_RIGHT = 0x02;
constexpr DWORD SS_ICON = 0x03;
constexpr DWORD SS_BLACKRECT = 0x04;
constexpr DWORD SS_GRAYRECT = 0x05;
constexpr DWORD SS_WHITERECT = 0x06;
constexpr DWORD SS_LEFTNOWORDWRAP = 0x0C;
constexpr DWORD SS_BITMAP = 0x0E;
constexpr DWORD SS_ETCHEDHORZ = 0x10;
constexpr DWORD SS_ETCHEDVERT = 0x11;
constexpr DWORD SS_ETCHEDFRAME = 0x12;
constexpr DWORD SS_TYPEMASK = 0x1F;
constexpr DWORD SS_NOPREFIX = 0x80;
constexpr DWORD SS_NOTIFY = 0x0100;
constexpr DWORD SS_CENTERIMAGE = 0x0200;
constexpr DWORD SS_REALSIZECONTROL = 0x0040;   // an image static keeps its size
constexpr DWORD SS_SUNKEN = 0x1000;
// One line, cut to fit as DrawTextW's DT_END_ELLIPSIS, DT_PATH_ELLIPSIS
// and DT_WORD_ELLIPSIS cut it.
constexpr DWORD SS_ENDELLIPSIS = 0x4000;
constexpr DWORD SS_PATHELLIPSIS = 0x8000;
constexpr DWORD SS_WORDELLIPSIS = 0xC000;
constexpr DWORD SS_ELLIPSISMASK = 0xC000;
// wParam IMAGE_BITMAP, IMAGE_ICON or IMAGE_CURSOR, lParam the handle; the
// one before back. SS_ICON statics take icons and cursors, SS_BITMAP
// statics bitmaps; both take the image's size unless SS_CENTERIMAGE or
// SS_REALSIZECONTROL. From a template, the title names the resource.
constexpr UINT STM_SETICON = 0x0170;
constexpr UINT STM_GETICON = 0x0171;
constexpr UINT STM_SETIMAGE = 0x0172;
constexpr UINT STM_GETIMAGE = 0x0173;

// Dialogs.
constexpr DWORD DS_SETFONT = 0x40;
constexpr DWORD DS_MODALFRAME = 0x80;
constexpr DWORD DS_FIXEDSYS = 0x0008;
constexpr DWORD DS_CONTROL = 0x0400;
constexpr DWORD DS_CENTER = 0x0800;
constexpr DWORD DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDCLOSE = 8;
constexpr int IDHELP = 9;
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_DLGPROC = 8;
constexpr int DWLP_USER = 16;
constexpr int DLGWINDOWEXTRA = 30;
constexpr WORD DC_HASDEFID = 0x534B;
constexpr LRESULT DLGC_WANTARROWS = 0x0001;
constexpr LRESULT DLGC_WANTTAB = 0x0002;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
constexpr LRESULT DLGC_WANTMESSAGE = 0x0004;
constexpr LRESULT DLGC_HASSETSEL = 0x0008;
constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
constexpr LRESULT DLGC_RADIOBUTTON = 0x0040;
constexpr LRESULT DLGC_WANTCHARS = 0x0080;
constexpr LRESULT DLGC_STATIC = 0x0100;
constexpr LRESULT DLGC_BUTTON = 0x2000;

// A dialog from a template in a module (a .res module of
// platform/resources.h; null is the program module). The template is
// DLGTEMPLATE or DLGTEMPLATEEX as Windows documents them; the dialog's size
// comes from its font's dialog units. The modal forms disable the owner,
// run a message loop (posts, sends, timers and nested modal loops go on;
// IsDialogMessageW gives the keyboard navigation; a WM_QUIT ends the loop
// and is posted again) and return EndDialog's result, or -1 when the
// template is missing or damaged (ERROR_RESOURCE_NAME_NOT_FOUND,
// ERROR_INVALID_DATA) or the dialog could not be made.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const void* dialogTemplate, HWND owner, DLGPROC proc,
                                LPARAM param);
// Modeless forms: the dialog's handle, null on failure.
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param);
HWND CreateDialogIndirectParamW(HINSTANCE instance, const void* dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Tab, shift-tab, arrows within a group, Enter (the default button, IDOK)
// and Escape (IDCANCEL) for msg when it belongs to dialog or its
// controls; any other such message is translated and dispatched. TRUE when
// the message was taken.
BOOL IsDialogMessageW(HWND dialog, MSG* msg);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);
// Dialog units of the dialog's font to pixels.
BOOL MapDialogRect(HWND dialog, RECT* rect);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int bufferMax);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId);

// Message boxes: a modal dialog of the layer with the text, an icon and
// the buttons of the type; the id of the button pressed.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_TYPEMASK = 0xF;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x40;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_ICONMASK = 0xF0;
constexpr UINT MB_DEFBUTTON1 = 0x000;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr UINT MB_DEFMASK = 0xF00;
// The buttons' texts are these strings of the active resource module (a
// language module first, then the program's; English when neither has
// one); lang/ResourceIds.h gives the program's resource scripts the same
// numbers (the same definitions, so both may be included).
#define IDS_MB_OK 800
#define IDS_MB_CANCEL 801
#define IDS_MB_ABORT 802
#define IDS_MB_RETRY 803
#define IDS_MB_IGNORE 804
#define IDS_MB_YES 805
#define IDS_MB_NO 806
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// Images from resources: RT_BITMAP (any bit depth the format has),
// RT_GROUP_ICON / RT_ICON and RT_GROUP_CURSOR / RT_CURSOR (bitmap or PNG
// entries; the entry nearest the asked size). A null instance with an
// IDC_ or IDI_ id gives the system's pointer shapes and icons.
constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT IMAGE_ICON = 1;
constexpr UINT IMAGE_CURSOR = 2;
constexpr UINT LR_DEFAULTCOLOR = 0x0000;
constexpr UINT LR_CREATEDIBSECTION = 0x2000;
constexpr UINT LR_DEFAULTSIZE = 0x0040;
constexpr UINT LR_SHARED = 0x8000;
#define IDC_ARROW (MAKEINTRESOURCEW(32512))
#define IDC_IBEAM (MAKEINTRESOURCEW(32513))
#define IDC_WAIT (MAKEINTRESOURCEW(32514))
#define IDC_CROSS (MAKEINTRESOURCEW(32515))
#define IDC_SIZENWSE (MAKEINTRESOURCEW(32642))
#define IDC_SIZENESW (MAKEINTRESOURCEW(32643))
#define IDC_SIZEWE (MAKEINTRESOURCEW(32644))
#define IDC_SIZENS (MAKEINTRESOURCEW(32645))
#define IDC_SIZEALL (MAKEINTRESOURCEW(32646))
#define IDC_NO (MAKEINTRESOURCEW(32648))
#define IDC_HAND (MAKEINTRESOURCEW(32649))
#define IDI_APPLICATION (MAKEINTRESOURCEW(32512))
#define IDI_ERROR (MAKEINTRESOURCEW(32513))
#define IDI_QUESTION (MAKEINTRESOURCEW(32514))
#define IDI_WARNING (MAKEINTRESOURCEW(32515))
#define IDI_INFORMATION (MAKEINTRESOURCEW(32516))
// Null with ERROR_RESOURCE_NAME_NOT_FOUND / ERROR_RESOURCE_TYPE_NOT_FOUND,
// or ERROR_INVALID_DATA for a damaged image.
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyIcon(HICON icon);
BOOL DestroyCursor(HCURSOR cursor);
constexpr UINT DI_NORMAL = 0x0003;
// Draws the icon with its alpha (or mask) at cx by cy (0: its own size).
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker, UINT flags);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
// The pointer shape over the GUI thread's windows; the previous one.
HCURSOR SetCursor(HCURSOR cursor);
BOOL GetCursorPos(POINT* pt);

// Menus: menu handles with their items, from MENU and MENUEX templates or
// built item by item. Positions count from 0.
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_MENUBARBREAK = 0x0020;
constexpr UINT MF_MENUBREAK = 0x0040;
constexpr UINT MF_HILITE = 0x0080;
constexpr UINT MF_OWNERDRAW = 0x0100;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_DEFAULT = 0x1000;
constexpr UINT MFT_RADIOCHECK = 0x0200;
// Owner-drawn items (MF_OWNERDRAW; the "text" of AppendMenuW is the item
// data): before a popup shows, its owner window gets WM_MEASUREITEM
// (ODT_MENU, the id, the data; the check mark's width is added to the
// width it gives) and draws each item on WM_DRAWITEM (hwndItem is the
// menu, rcItem the whole item; ODS_SELECTED while highlighted).
constexpr UINT MFT_OWNERDRAW = MF_OWNERDRAW;
constexpr UINT ODT_MENU = 1;
HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);   // with its submenus
BOOL IsMenu(HMENU menu);
// item is the command id, or the submenu's handle with MF_POPUP.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR item, LPCWSTR text);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text);
BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);   // destroys a submenu
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);   // keeps it
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);   // -1 for submenus and bad positions
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int bufferMax, UINT flags);
// The previous state, -1 when there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// Items as MENUITEMINFOW: the fields fMask names are read or written.
// GetMenuItemInfoW copies at most cch - 1 characters of the text and sets
// cch to the text's length; with no buffer it only sets cch.
constexpr UINT MIIM_STATE = 0x0001;
constexpr UINT MIIM_ID = 0x0002;
constexpr UINT MIIM_SUBMENU = 0x0004;
constexpr UINT MIIM_DATA = 0x0020;
constexpr UINT MIIM_TYPE = 0x0010;
constexpr UINT MIIM_STRING = 0x0040;
constexpr UINT MIIM_FTYPE = 0x0100;
constexpr UINT MFT_STRING = 0x0000;
constexpr UINT MFT_SEPARATOR = 0x0800;
constexpr UINT MFS_GRAYED = 0x0003;
constexpr UINT MFS_CHECKED = 0x0008;
constexpr UINT MFS_DEFAULT = 0x1000;
struct MENUITEMINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPWSTR dwTypeData;
    UINT cch;
    HBITMAP hbmpItem;
};
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);
HMENU LoadMenuIndirectW(const void* menuTemplate);
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;
// Shows the popup at the screen point and waits (the thread's queue goes
// on being pumped) until an item is chosen or the menu closes. With
// TPM_RETURNCMD the chosen id (0 for none); otherwise WM_COMMAND is posted
// to owner and the result is TRUE when an item was chosen.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);

// The menu bar of a top-level window (the hMenu of CreateWindowExW, or
// SetMenu): a strip above the client area, which shrinks by its height
// while the window keeps its size. Before a popup of the bar opens the
// window gets WM_INITMENUPOPUP (the popup, its position); the item chosen
// is posted as WM_COMMAND (the id, 0). Alt and a mnemonic letter, or Alt
// or F10 alone, open a popup from the keyboard (DefWindowProcW turns them
// into WM_SYSCOMMAND SC_KEYMENU). The window does not own the menu: it
// stays the caller's to destroy. DrawMenuBar shows changes to the bar's
// own items; the popups are read again each time they open.
BOOL SetMenu(HWND hwnd, HMENU menu);
// The window's own copy of the standard window commands (SC_RESTORE,
// SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_CLOSE; the sizing ones
// only with WS_THICKFRAME or a box), greyed as the window's state asks at
// each call. revert TRUE destroys the copy and answers null.
HMENU GetSystemMenu(HWND hwnd, BOOL revert);
HMENU GetMenu(HWND hwnd);
BOOL DrawMenuBar(HWND hwnd);

// System metrics: one DPI for every window (the screen's). The scroll bar
// sizes and SM_CYMENU are measured from the toolkit's style; the rest are
// the usual sizes at 96 DPI, scaled. For another DPI the sizes are scaled
// from the screen's (SM_CXBORDER stays 1, the screen size stays as is).
// Unknown indexes answer 0.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXFIXEDFRAME = 7;
constexpr int SM_CYFIXEDFRAME = 8;
constexpr int SM_CYVTHUMB = 9;
constexpr int SM_CXHTHUMB = 10;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXCURSOR = 13;
constexpr int SM_CYCURSOR = 14;
constexpr int SM_CYMENU = 15;
constexpr int SM_CYVSCROLL = 20;
constexpr int SM_CXHSCROLL = 21;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;
constexpr int SM_CYSMCAPTION = 51;
constexpr int SM_CXMENUCHECK = 71;
constexpr int SM_CYMENUCHECK = 72;
int GetSystemMetrics(int index);
int GetSystemMetricsForDpi(int index, UINT dpi);   // 0 and ERROR_INVALID_PARAMETER for DPI 0
UINT GetDpiForWindow(HWND hwnd);                     // 0 for no window
UINT GetDoubleClickTime();                           // milliseconds

// Window properties: named values on a window, gone with it.
BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE value);
HANDLE GetPropW(HWND hwnd, LPCWSTR name);
HANDLE RemovePropW(HWND hwnd, LPCWSTR name);

// WM_MOUSELEAVE once the pointer leaves the window's client area.
constexpr DWORD TME_LEAVE = 0x00000002;
constexpr DWORD TME_CANCEL = 0x80000000;
struct TRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
};
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

// Window shapes and looks (WindowShape.cpp).
// The window's region (in window coordinates) becomes its shape on the
// screen: drawing and hit-testing (clicks outside it reach the window
// below) follow it. The layer owns the region from then on; null removes
// the shape. GetWindowRgn copies it into an existing region (ERROR when
// there is none).
int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw);
int GetWindowRgn(HWND hwnd, HRGN region);
// Opacity of a top-level WS_EX_LAYERED window (the desktop's window
// opacity); removing WS_EX_LAYERED makes it opaque again. A colour key is
// not supported (ERROR_NOT_SUPPORTED).
constexpr DWORD LWA_COLORKEY = 0x00000001;
constexpr DWORD LWA_ALPHA = 0x00000002;
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);
BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags);
// DCX_WINDOW: the whole window as GetWindowDC; DCX_INTERSECTRGN and
// DCX_EXCLUDERGN clip by region (screen coordinates), which the layer then
// owns (and deletes). Other flags are accepted.
constexpr DWORD DCX_WINDOW = 0x00000001;
constexpr DWORD DCX_CACHE = 0x00000002;
constexpr DWORD DCX_CLIPCHILDREN = 0x00000008;
constexpr DWORD DCX_CLIPSIBLINGS = 0x00000010;
constexpr DWORD DCX_PARENTCLIP = 0x00000020;
constexpr DWORD DCX_EXCLUDERGN = 0x00000040;
constexpr DWORD DCX_INTERSECTRGN = 0x00000080;
HDC GetDCEx(HWND hwnd, HRGN region, DWORD flags);
// At most one window at a time draws nothing until unlocked (null), when
// it is painted again. FALSE with this error while another window is locked.
constexpr DWORD ERROR_SCREEN_ALREADY_LOCKED = 1440;
BOOL LockWindowUpdate(HWND hwnd);
// The desktop's bell, whatever the type.
BOOL MessageBeep(UINT type);
// Moves the pointer (screen coordinates).
BOOL SetCursorPos(int x, int y);
