/*
 * Lets the user drag a splitter bar while a separate topmost overlay shows where it would land. A
 * press records the start and shows the overlay, moves shift it within m_limit, and the release
 * sends the parent the final position in SizeBarMessage. The bar itself isn't moved here; that is
 * left to the parent. Escape or a cancelled mode ends the drag without telling the parent.
 * Release, Escape and cancel all go through EndDrag, which gives back capture and focus.
 */
#include "uikit/SizeBar.h"

#include <algorithm>

#include "platform/messages.h"
#include "platform/resources.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"

namespace {

HCURSOR g_sizeWE = nullptr;
HCURSOR g_sizeNS = nullptr;
constexpr WCHAR kTrackerClass[] = u"TvxSizeBarTracker";

}   // namespace

UINT SizeBarMessage()
{
    static const UINT message = RegisterWindowMessageW(u"WM_SIZEBAR");
    return message;
}

CSizeBar::CSizeBar()
{
    if (!g_sizeWE) g_sizeWE = LoadCursorW(nullptr, IDC_SIZEWE);
    if (!g_sizeNS) g_sizeNS = LoadCursorW(nullptr, IDC_SIZENS);
}

CSizeBar::~CSizeBar()
{
    // The overlay is owned by the parent window and keeps a pointer to this object, so it must not
    // outlive the bar.
    if (m_overlay) ::DestroyWindow(m_overlay);
}

void CSizeBar::DrawTracker(HDC dc, const RECT* rect)
{
    // The overlay is white: inverting the face colour over it gives the
    // look the inverted bar had over a dialog.
    HBRUSH brush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    HGDIOBJ old = SelectObject(dc, brush);
    // PATINVERT combines brush and surface by exclusive or: a face colour of 240 per channel over
    // white 255 gives 15.
    PatBlt(dc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, PATINVERT);
    SelectObject(dc, old);
    DeleteObject(brush);
}

bool CSizeBar::IsHorizontal()
{
    // A negative value means not measured yet. The answer is kept from the first call on, so later
    // resizing doesn't change the direction; a square bar counts as vertical.
    if (m_horizontal < 0) {
        RECT r{};
        ::GetWindowRect(m_hWnd, &r);
        m_horizontal = (r.bottom - r.top) < (r.right - r.left) ? 1 : 0;
    }
    return m_horizontal == 1;
}

POINT CSizeBar::ToParent(LPARAM lParam) const
{
    // Under capture the pointer can be left of or above the bar, so the coordinates must be read
    // as signed. m_parent has to be set before this is called, which the button press does.
    POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ::ClientToScreen(m_hWnd, &p);
    ::ScreenToClient(m_parent, &p);
    return p;
}

void CSizeBar::ClampPoint(POINT& p) const
{
    // The limits are in the parent's client coordinates and both ends are allowed. The lower one
    // is applied last and wins if they cross: limits 50 and 20 turn 100 into 50.
    p.x = std::max(m_limit.left, std::min<LONG>(p.x, m_limit.right));
    p.y = std::max(m_limit.top, std::min<LONG>(p.y, m_limit.bottom));
}

LRESULT CSizeBar::TrackerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r{};
        ::GetClientRect(hwnd, &r);
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        if (auto* bar = reinterpret_cast<CSizeBar*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) bar->DrawTracker(dc, &r);
        EndPaint(hwnd, &ps);
        return 0;
    }
    // Lets mouse hits fall through to the windows of this thread underneath.
    if (message == WM_NCHITTEST) return HTTRANSPARENT;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void CSizeBar::ShowTracker()
{
    const int w = m_tracker.right - m_tracker.left, h = m_tracker.bottom - m_tracker.top;
    if (!m_overlay) {
        // The static runs the registration once, however many bars and drags follow.
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = TrackerProc;
            wc.lpszClassName = kTrackerClass;
            return RegisterClassExW(&wc) != 0;
        }();
        (void)registered;
        m_overlay = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kTrackerClass, u"",
                                    WS_POPUP, m_tracker.left, m_tracker.top, w, h, m_parent, nullptr, nullptr, nullptr);
        if (!m_overlay) return;
        // The window is created hidden and shown only after this pointer is stored, so that its
        // first paint can find the bar.
        SetWindowLongPtrW(m_overlay, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ::SetWindowPos(m_overlay, HWND_TOPMOST, m_tracker.left, m_tracker.top, w, h,
                       SWP_NOACTIVATE | SWP_SHOWWINDOW);
        return;
    }
    ::SetWindowPos(m_overlay, HWND_TOPMOST, m_tracker.left, m_tracker.top, w, h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void CSizeBar::EndDrag()
{
    if (m_overlay) {
        ::DestroyWindow(m_overlay);
        m_overlay = nullptr;
    }
    ReleaseCapture();
    // The window that had the focus may have been destroyed during the drag.
    if (m_previousFocus && IsWindow(m_previousFocus)) ::SetFocus(m_previousFocus);
    m_previousFocus = nullptr;
    m_dragging = false;
}

BOOL CSizeBar::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    case WM_LBUTTONDOWN: {
        m_dragging = true;
        m_parent = ::GetParent(m_hWnd);
        const POINT p = ToParent(lParam);
        // Only the axis the bar moves along is kept; the other stays 0 here and in each move, so
        // its difference is 0 as well.
        m_start = m_current = IsHorizontal() ? POINT{0, p.y} : POINT{p.x, 0};
        ::GetWindowRect(m_hWnd, &m_tracker);
        ShowTracker();
        ::SetCapture(m_hWnd);
        // Takes the focus so that Escape reaches this window as WM_CHAR.
        m_previousFocus = ::SetFocus(m_hWnd);
        break;
    }
    case WM_MOUSEMOVE:
        if (m_dragging) {
            POINT p = ToParent(lParam);
            ClampPoint(p);
            if (IsHorizontal()) p.x = 0;
            else p.y = 0;
            // Shifts by the change since the last move: a press at y 100 followed by moves to 130
            // and 120 shifts the tracker by 30, then by -10.
            const LONG dx = p.x - m_current.x, dy = p.y - m_current.y;
            m_tracker.left += dx, m_tracker.right += dx, m_tracker.top += dy, m_tracker.bottom += dy;
            ShowTracker();
            m_current = p;
        }
        break;
    case WM_LBUTTONUP:
        if (m_dragging) {
            // Read before EndDrag, so the overlay is gone by the time the parent gets the message.
            // A click without any movement is reported too.
            POINT p = ToParent(lParam);
            ClampPoint(p);
            EndDrag();
            // Sent, so the parent has laid out its panes when this returns.
            ::SendMessageW(m_parent, SizeBarMessage(), static_cast<WPARAM>(::GetDlgCtrlID(m_hWnd)),
                           IsHorizontal() ? p.y : p.x);
        }
        break;
    case WM_CHAR:
        if (wParam == VK_ESCAPE && m_dragging) EndDrag();
        break;
    case WM_CANCELMODE:
        if (m_dragging) EndDrag();
        break;
    case WM_SETCURSOR:
        SetCursor(IsHorizontal() ? g_sizeNS : g_sizeWE);
        *result = TRUE;
        return TRUE;
    default:
        break;
    }
    return CStatic::OnWndMsg(message, wParam, lParam, result);
}
