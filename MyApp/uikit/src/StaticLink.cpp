/*
 * Makes a static control behave as a web link by replacing its window procedure. SetLink stores
 * the address and caption, Attach hooks the window, and from then on SubclassProc finds the object
 * through the window's user data and passes messages to WindowProc. That procedure draws the text,
 * follows the pointer and handles clicks, either opening the address itself or asking the parent.
 * SetLink belongs before Attach, which puts the stored text on the window.
 */
#include "uikit/StaticLink.h"

#include "foundation/ShellApi.h"
#include "platform/messages.h"
#include "platform/resources.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "platform/wstr.h"

namespace {

HCURSOR HandCursor()
{
    static const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    return hand;
}

// The count of 260 includes the terminator, so longer text is cut to 259 characters; the target
// must have room for 260.
void Copy259(WCHAR* to, LPCWSTR from) { lstrcpynW(to, from, 260); }

}   // namespace

CStaticLink::~CStaticLink()
{
    Attach(nullptr);
    if (m_font) DeleteObject(m_font);
}

void CStaticLink::SetLink(LPCWSTR url, LPCWSTR text, int style)
{
    m_style = style;
    // Counts only the texts given in this call. A null argument leaves the earlier buffer as it
    // was but isn't counted, and hover swapping needs a count of 2.
    m_texts = 0;
    if (url) Copy259(m_url, url), ++m_texts;
    if (text) Copy259(m_text, text), ++m_texts;
}

void CStaticLink::Attach(HWND window)
{
    if (!window) {
        if (m_hWnd && m_previous) {
            SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previous));
            SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
        }
        m_hWnd = nullptr;
        m_previous = nullptr;
        return;
    }
    if (m_hWnd) Attach(nullptr);
    if (m_texts) SetWindowTextW(window, m_text[0] ? m_text : m_url);
    m_hWnd = window;
    // The pointer and m_hWnd are in place before the procedure is switched, because SubclassProc
    // sends messages to DefWindowProcW if either doesn't match.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CStaticLink::SubclassProc)));
}

bool CStaticLink::OpenLink()
{
    if (!m_url[0]) return false;
    // A URL from a server must not open local files or run other schemes.
    if (WcsNICmp(m_url, u"http://", 7) != 0 && WcsNICmp(m_url, u"https://", 8) != 0) return false;
    ShellApi_AddRef();
    const HINSTANCE r = ShellApi_ShellExecute(nullptr, u"open", m_url, nullptr, nullptr, SW_SHOWNORMAL);
    ShellApi_Release();
    // ShellExecute reports success with a value above 32; lower ones are error codes.
    return reinterpret_cast<INT_PTR>(r) > 32;
}

COLORREF CStaticLink::TextColor() const
{
    if (m_hover == 1) return RGB(255, 0, 128);
    return m_visited ? RGB(128, 0, 128) : RGB(0, 0, 255);
}

HFONT CStaticLink::LinkFont()
{
    // Made on first use from the control's font with an underline added, then kept, so a font set
    // on the control later isn't picked up.
    if (!m_font) {
        LOGFONTW lf{};
        HGDIOBJ base = reinterpret_cast<HGDIOBJ>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
        if (!base) base = GetStockObject(DEFAULT_GUI_FONT);
        GetObjectW(base, sizeof lf, &lf);
        lf.lfUnderline = TRUE;
        m_font = CreateFontIndirectW(&lf);
    }
    return m_font;
}

LRESULT CStaticLink::SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<CStaticLink*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self || self->m_hWnd != hwnd) return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->WindowProc(hwnd, message, wParam, lParam);
}

LRESULT CStaticLink::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Kept in a local because Attach(nullptr) clears m_previous during WM_NCDESTROY, and the
    // message must still be passed on afterwards.
    const WNDPROC previous = m_previous;
    const bool swaps = (m_style & kSwapTexts) && m_texts == 2;
    switch (message) {
    case WM_MOUSEMOVE:
        if (swaps && m_hover != 1) {
            m_hover = 1;
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
            // A leave request serves only once, so each new entry asks again; the m_hover test
            // keeps further moves from repeating this and the redraw.
            TrackMouseEvent(&track);
            SetWindowTextW(hwnd, m_text);
            RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
        }
        break;
    case WM_MOUSELEAVE:
        if (swaps) {
            if (m_hover == 1) {
                m_hover = 0;
                SetWindowTextW(hwnd, m_url);
                RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
            }
            return 0;
        }
        break;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r{};
        GetClientRect(hwnd, &r);
        HGDIOBJ oldFont = SelectObject(dc, LinkFont());
        SetTextColor(dc, TextColor());
        SetBkMode(dc, TRANSPARENT);
        // Without texts set, the static's own text.
        WCHAR own[260] = {};
        // With m_hover at 0 the address is drawn, otherwise the caption, or the address if there
        // is no caption.
        LPCWSTR text = m_url[0] || m_text[0] ? (m_hover == 0 || !m_text[0] ? m_url : m_text) : own;
        if (text == own) GetWindowTextW(hwnd, own, 260);
        DrawTextW(dc, text, -1, &r, DT_CENTER | DT_VCENTER | DT_WORDBREAK);
        SelectObject(dc, oldFont);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_SETCURSOR:
        SetCursor(HandCursor());
        return 0;
    // A plain static reports itself as transparent to the mouse, which would send the clicks to
    // the parent.
    case WM_NCHITTEST: return HTCLIENT;
    case WM_CTLCOLORSTATIC: {
        const LRESULT r = CallWindowProcW(previous, hwnd, message, wParam, lParam);
        HDC dc = reinterpret_cast<HDC>(wParam);
        SelectObject(dc, LinkFont());
        SetTextColor(dc, TextColor());
        SetBkMode(dc, TRANSPARENT);
        return r;
    }
    case WM_LBUTTONDOWN:
        // The outcome replaces the earlier state, so a click that fails also clears m_visited.
        // Without kOpenUrl the parent decides: a nonzero answer to WM_USER marks the link as
        // visited.
        if (m_style & kOpenUrl) m_visited = OpenLink();
        else m_visited = SendMessageW(GetParent(hwnd), WM_USER, WM_LBUTTONDOWN, reinterpret_cast<LPARAM>(hwnd)) != 0;
        if (m_visited) RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
        return 0;
    case WM_NCDESTROY:
        // This is the window's last message, so the hook is removed while the handle is still
        // valid.
        Attach(nullptr);
        return CallWindowProcW(previous, hwnd, message, wParam, lParam);
    default:
        break;
    }
    return CallWindowProcW(previous, hwnd, message, wParam, lParam);
}
