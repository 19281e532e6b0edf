#include "uikit/CVykToolBarButtonList.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "desktop/Drawing.h"
#include "foundation/OsVersion.h"
#include "platform/messages.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "platform/winuser.h"
#include "uikit/CVykToolBarButton.h"
#include "uikit/VykThemeDef.h"

namespace {

constexpr UINT_PTR kFocusTimerId = 101;
// The pointer can be held only once the window is on the screen, which a
// window manager makes later than it was shown: the hold is asked again at
// these ticks during the popup's first two seconds.
constexpr UINT_PTR kHoldTimerId = 102;
constexpr int kHoldTicks = 20;

bool RegisterListClass()
{
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        if (IsWindowsXPOrLater() && !IsWindows2000()) wc.style |= CS_DROPSHADOW;
        // The object gets the window's messages from its creation on, so
        // WM_CREATE starts the focus timer.
        wc.lpfnWndProc = AfxWndProc;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = VTB_LIST_CLASS;
        return RegisterClassExW(&wc) != 0;
    }();
    return registered;
}

bool IsListWindow(HWND hwnd)
{
    WCHAR name[32] = {};
    return hwnd && GetClassNameW(hwnd, name, 32) && std::u16string_view(name) == VTB_LIST_CLASS;
}

bool IsKey(UINT message) { return message >= 0x0100 && message <= 0x0109; }

bool IsInput(UINT message)
{
    return (message >= 0x0100 && message <= 0x0109) || (message >= 0x0200 && message <= 0x020E) ||
           (message >= 0x00A0 && message <= 0x00AD);
}

} // namespace

void PlacePopupRect(RECT& rect, const RECT& anchor, int direction)
{
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    RECT work{};
    if (!GetWorkAreaForRect(&rect, &work)) work = {-32768, -32768, 32767, 32767};
    auto place = [&](int left, int top) { rect = {left, top, left + w, top + h}; };
    if (direction == VTB_POPUP_BELOW) {
        place(anchor.left, anchor.bottom);
        if (rect.bottom > work.bottom) place(rect.left, anchor.top - h);
        if (rect.top < work.top) place(rect.left, work.top);
        if (rect.right > work.right) place(work.right - w, rect.top);
    } else {
        place(anchor.right, anchor.top);
        if (rect.right > work.right) place(anchor.left - w, rect.top);
        if (rect.bottom > work.bottom) place(rect.left, work.bottom - h);
        if (rect.top < work.top) place(rect.left, work.top);
    }
}

CVykToolBarButtonList::CVykToolBarButtonList() : CVykWndToolListBase(VTB_KIND_DROP_DOWN) {}

CVykToolBarButtonList::~CVykToolBarButtonList()
{
    if (GetSafeHwnd()) DestroyWindow();
}

bool CVykToolBarButtonList::CreatePopup(HWND owner, const RECT& rect, LPCWSTR name, DWORD exStyle, DWORD style, UINT id)
{
    if (!RegisterListClass()) return false;
    if (!CreateEx(exStyle | WS_EX_TOPMOST, VTB_LIST_CLASS, name, style, rect, owner, id)) return false;
    CVykWndToolListBase::m_hWnd = CWnd::m_hWnd;
    m_baseData.m_hWnd = CWnd::m_hWnd;
    m_rightDown = 0;
    if (!m_baseData.m_hCmdTarget && owner) m_baseData.m_hCmdTarget = owner;
    return true;
}

bool CVykToolBarButtonList::ShowPopup(CVykWndToolListBase* opener, HWND ownerWnd, int direction, const RECT& anchor,
                                      bool modal, bool keyboardMode)
{
    m_baseData.m_flags &= ~VTBL_VERTICAL;
    m_baseData.m_imageMode = VTB_IMAGES_NORMAL;
    m_opener = opener;
    if (opener) {
        ClosePopupsAbove(opener);
        m_baseData.m_kind = VTB_KIND_DROP_DOWN;
        m_hNotifyParent = opener->m_hWnd;
    } else {
        CloseAllPopups();
        m_baseData.m_kind = VTB_KIND_POPUP;
        m_baseData.m_hCmdTarget = ownerWnd;
        m_hNotifyParent = ownerWnd;
    }
    m_modal = modal;
    m_captured = 0;
    // A list shown again hears the pointer where it last was: no earlier
    // position makes its first move a small one.
    m_lastMouse = POINT{-1, -1};
    m_hot = -1;
    m_openIndex = -1;
    HFONT font = CVykWndToolListBase::GetFont(true);

    // Every item shows its text; all are as wide as the widest.
    HDC dc = ::GetDC(m_hNotifyParent);
    HGDIOBJ oldFont = SelectObject(dc, font);
    int w = 0, h = 0;
    std::vector<int> separatorText(m_list->GetCount(), 0);
    for (int i = 0; i < m_list->GetCount(); ++i) {
        CVykToolButtonData* b = m_list->GetAt(i);
        if (!b) continue;
        b->m_style = (b->m_style & ~VTBS_FIXED_SIZE) | VTBS_TEXT;
        b->m_state &= ~(VTBST_COMPACT | VTBST_OVERFLOWED);
        SIZE size{0, 0};
        CVykToolBarButton painter;
        painter.Bind(&m_baseData, b);
        if (b->IsSeparator()) {
            if (LPCWSTR text = b->GetText(); text && *text) {
                painter.GetTextExtent(dc, &size, text);
                separatorText[i] = size.cy;
            }
        } else {
            painter.Measure(dc, &size, false);
            h = std::max(h, static_cast<int>(size.cy));
        }
        w = std::max(w, static_cast<int>(size.cx));
    }
    SelectObject(dc, oldFont);
    ::ReleaseDC(m_hNotifyParent, dc);

    int L, T, R, B, l2, t2, r2, b2;
    GetAppTheme()->GetPanelMargins(L, T, R, B);
    GetAppTheme()->GetFrameBandWidths(l2, t2, r2, b2);
    int y = T;
    for (int i = 0; i < m_list->GetCount(); ++i) {
        CVykToolButtonData* b = m_list->GetAt(i);
        if (!b) continue;
        b->m_style |= VTBS_FIXED_SIZE;
        b->m_rect.top = y;
        if (b->IsSeparator()) {
            b->m_style &= ~VTBS_IMAGE;
            b->m_image = -1;
            y += t2 + b2 + (separatorText[i] ? separatorText[i] : 8);
        } else {
            y += h;
        }
        b->m_rect.bottom = y;
        b->m_rect.left = L;
        b->m_rect.right = L + w;
    }
    RECT rect{anchor.left, anchor.top, anchor.left + w + L + R, anchor.top + y + B};
    PlacePopupRect(rect, anchor, direction);
    // No tray overflow window exists on this desktop, so its rule never applies.

    m_keyboardMode = keyboardMode;
    if (!CreatePopup(m_hNotifyParent, rect, u"", WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, WS_POPUP, 0))
        return false;
    ::SetWindowPos(CWnd::m_hWnd, nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    PushPopup(this);
    if (m_keyboardMode) ::SetFocus(CWnd::m_hWnd);
    CaptureMouse();
    if (m_modal) RunModalLoop();
    return true;
}

void CVykToolBarButtonList::RunModalLoop()
{
    // Only input meant for other windows is dropped: posted wake-ups and
    // timers of the rest of the program keep flowing, and a quit request
    // is handed on to the outer loop.
    MSG msg;
    while (m_modal) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got < 0) break;
        // The toolkit leaves the keyboard with the owner, as a popup that
        // takes no activation never gets it: keys go to the focus window
        // when that is a list.
        if (IsKey(msg.message) && msg.hwnd != CWnd::m_hWnd)
            if (const HWND focus = ::GetFocus(); IsListWindow(focus)) msg.hwnd = focus;
        const bool forList = msg.hwnd && (msg.hwnd == CWnd::m_hWnd || IsListWindow(msg.hwnd));
        if (IsInput(msg.message) && !forList) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool CVykToolBarButtonList::ShowAt(UINT flags, int x, int y, HWND ownerWnd)
{
    m_sysCommand = (flags & VTB_SHOW_SYSCOMMAND) ? 1 : 0;
    const RECT anchor{x, y, x, y};
    return ShowPopup(nullptr, ownerWnd, VTB_POPUP_RIGHT, anchor, (flags & VTB_SHOW_MODAL) != 0, true);
}

void CVykToolBarButtonList::CaptureMouse()
{
    if (CWnd::m_hWnd) ::SetCapture(CWnd::m_hWnd);
    m_captured = 1;
}

void CVykToolBarButtonList::ReleaseMouse()
{
    if (!m_captured) return;
    if (GetCapture() == CWnd::m_hWnd) ReleaseCapture();
    m_captured = 0;
}

BOOL CVykToolBarButtonList::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    HWND self = CWnd::m_hWnd;
    switch (message) {
    case WM_CREATE:
        m_holdTicks = 0;
        ::SetTimer(self, kHoldTimerId, 100, nullptr);
        if (m_keyboardMode) {
            m_focusTicks = 0;
            m_focusTimer = ::SetTimer(self, kFocusTimerId, 500, nullptr);
        }
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    case WM_ERASEBKGND: {
        RECT client;
        GetClientRect(&client);
        GetAppTheme()->DrawPopupBackground(reinterpret_cast<HDC>(wParam), &client, m_baseData.m_iconSize.cx);
        *result = 1;
        return TRUE;
    }
    case WM_PAINT:
        OnPaint();
        *result = 0;
        return TRUE;
    case WM_LBUTTONDOWN:
        OnLButtonDown(static_cast<UINT>(wParam), pt);
        *result = 0;
        return TRUE;
    case WM_MOUSEMOVE:
        if (m_keyboardMode) m_focusTicks = 1;
        OnMouseMove(static_cast<UINT>(wParam), pt);
        *result = 0;
        return TRUE;
    case WM_LBUTTONUP: {
        RECT client;
        GetClientRect(&client);
        if (!(pt.x >= client.left && pt.x < client.right && pt.y >= client.top && pt.y < client.bottom) && m_opener && m_opener->m_dropDown == this) {
            POINT screen = pt;
            ClientToScreen(&screen);
            // A press on the opener's button dragged into the list and
            // released back over the button.
            if (WindowFromPoint(screen) == m_opener->m_hWnd) {
                *result = 0;
                return TRUE;
            }
        }
        OnLButtonUp(static_cast<UINT>(wParam), pt);
        *result = 0;
        return TRUE;
    }
    case WM_MOUSELEAVE:
        OnMouseLeave();
        *result = 0;
        return TRUE;
    case WM_RBUTTONDOWN:
        m_rightDown = 1;
        CaptureMouse();
        *result = 0;
        return TRUE;
    case WM_RBUTTONUP:
        if (m_rightDown) {
            m_rightDown = 0;
            ReleaseMouse();
            CloseChain();
        }
        *result = 0;
        return TRUE;
    case WM_SETFOCUS:
        if (!m_keyboardMode && wParam) ::SetFocus(reinterpret_cast<HWND>(wParam));
        *result = 0;
        return TRUE;
    case WM_KILLFOCUS:
        if (m_keyboardMode && m_focusTicks > 3) DestroyWindow();
        *result = 0;
        return TRUE;
    case WM_KEYDOWN:
        if (m_openedByKey && static_cast<UINT>(wParam) == m_openedByKey && GetTickCount() - m_openedAt < 250) {
            m_openedByKey = 0;
        } else if (m_keyboardMode) {
            m_openedByKey = 0;
            OnKeyDown(static_cast<UINT>(wParam));
        }
        *result = 0;
        return TRUE;
    case WM_TIMER:
        if (wParam == kHoldTimerId) {
            if (++m_holdTicks >= kHoldTicks) ::KillTimer(self, kHoldTimerId);
            if (m_captured && ::GetCapture() == self) ::SetCapture(self);
            *result = 0;
            return TRUE;
        }
        if (wParam != kFocusTimerId) return CWnd::OnWndMsg(message, wParam, lParam, result);
        ++m_focusTicks;
        if (m_focusTicks < 4) ::SetFocus(self);
        // The popup is never activated here, so its owner in the
        // foreground still counts as the popup.
        if (m_focusTicks >= 9) {
            const HWND front = GetForegroundWindow();
            if (front != self && front != ::GetWindow(self, GW_OWNER)) DestroyWindow();
        }
        *result = 0;
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == 1 && HIWORD(wParam) == VTB_NOTIFY_CLOSE) {
            CloseDropDown();
            *result = 0;
            return TRUE;
        }
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    case WM_DESTROY: {
        // The modal loop sleeps in GetMessageW and looks at m_modal only
        // when a message comes: a close from a toolkit callback (a lost
        // focus or capture sent while it waits) must wake it.
        const bool wasModal = m_modal != 0;
        CancelMode();
        if (wasModal) PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
        if (m_focusTimer) ::KillTimer(self, m_focusTimer);
        ::KillTimer(self, kHoldTimerId);
        m_focusTimer = 0;
        if (m_opener && m_opener->m_dropDown == this) {
            // The opener's button is no longer dropped.
            if (CVykToolButtonData* b = m_opener->GetList()->GetAt(m_opener->m_openIndex)) {
                b->m_state &= ~VTBST_DROPPED;
                m_opener->RedrawButton(m_opener->m_openIndex);
            }
            m_opener->m_openIndex = -1;
        }
        CVykWndToolListBase::m_hWnd = nullptr;
        m_baseData.m_hWnd = nullptr;
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    }
    default:
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    }
}
