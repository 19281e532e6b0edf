/*
 * Replaces the scroll bars that a control draws in its non-client area with themed ones, by
 * subclassing the control's window. Attach puts StaticProc in front of the control's own procedure
 * and records the window in a map, through which messages and scroll changes find their
 * CVykScrollbar. Layout turns window size, style and scroll info into rectangles in window
 * coordinates, which painting, hit testing and mouse handling work from. Press, Move and Release
 * form one gesture held in m_captured, m_hot and m_pressed, and its result goes to the control's
 * former procedure as scroll messages.
 */
#include "uikit/CVykScrollbar.h"

#include <algorithm>
#include <unordered_map>

#include "platform/commctrl.h"
#include "platform/wingdi.h"
#include "uikit/DwmLoader.h"
#include "uikit/VykThemeDef.h"

namespace {

// GUI thread only, as the windows.
std::unordered_map<HWND, CVykScrollbar*>& Map()
{
    static auto* map = new std::unordered_map<HWND, CVykScrollbar*>;
    return *map;
}

// Set with the first CVykScrollbar and not cleared. Installing a second time would hand back
// Observer itself as the previous one, and the chain would then call itself without end.
bool g_observing = false;
UiScrollObserver g_previousObserver = nullptr;

// Windows without a CVykScrollbar are ignored. The earlier observer is called in either case, also
// when change is null.
void Observer(HWND hwnd, int bar, const SCROLLINFO* change, BOOL redraw)
{
    if (change) {
        const auto it = Map().find(hwnd);
        if (it != Map().end()) it->second->OnScrollChange(bar, *change);
    }
    if (g_previousObserver) g_previousObserver(hwnd, bar, change, redraw);
}

constexpr LRESULT kHtHScroll = 6, kHtVScroll = 7;
constexpr LRESULT kValidRects = 0x400;
// kCaption is two bits, one of them kBorder, so a caption is tested by comparing the whole mask.
constexpr DWORD kCaption = 0xC00000, kBorder = 0x800000, kThickFrame = 0x40000, kHScroll = 0x100000,
                kVScroll = 0x200000;

bool InRect(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
bool IsBarCode(LRESULT code) { return code == kHtHScroll || code == kHtVScroll; }

enum class EArrow { kLeft, kRight, kUp, kDown };

// Fills a triangle inset by a quarter of the button's shorter side: 17 by 17 gives an inset of 4,
// so the points run from 4 to 13.
void DrawArrow(HDC dc, const RECT& r, EArrow kind, bool pressed)
{
    CVykTheme* theme = GetAppTheme();
    const int d = std::min(r.right - r.left, r.bottom - r.top), f = d / 4;
    const HPEN pen = CreatePen(PS_SOLID, 1, pressed ? theme->GetHotTextColor() : theme->GetTextColor());
    const HBRUSH brush = CreateSolidBrush(pressed ? theme->GetHotBackgroundColor() : theme->GetBackgroundColor());
    const HGDIOBJ oldPen = SelectObject(dc, pen), oldBrush = SelectObject(dc, brush);
    const int midX = (r.left + r.right) / 2, midY = (r.top + r.bottom) / 2;
    POINT p[3];
    switch (kind) {
    case EArrow::kLeft: p[0] = {r.left + f, midY}, p[1] = {r.right - f, r.bottom - f}, p[2] = {r.right - f, r.top + f}; break;
    case EArrow::kRight: p[0] = {r.right - f, midY}, p[1] = {r.left + f, r.top + f}, p[2] = {r.left + f, r.bottom - f}; break;
    case EArrow::kUp: p[0] = {midX, r.top + f}, p[1] = {r.right - f, r.bottom - f}, p[2] = {r.left + f, r.bottom - f}; break;
    case EArrow::kDown: p[0] = {midX, r.bottom - f}, p[1] = {r.left + f, r.top + f}, p[2] = {r.right - f, r.top + f}; break;
    }
    Polygon(dc, p, 3);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
}

} // namespace

CVykScrollbar::CVykScrollbar()
{
    // The layer reports every change of a control's bars: no code or
    // import table is touched.
    if (!g_observing) {
        g_previousObserver = UiSetScrollObserver(&Observer);
        g_observing = true;
    }
}

CVykScrollbar::~CVykScrollbar()
{
    // An owner that forgot Detach must not leave its control calling here.
    Unhook();
}

int SetScrollPosHook(HWND hwnd, int bar, int pos, BOOL redraw)
{
    // The observer shows the change to the attached bar first.
    return SetScrollPos(hwnd, bar, pos, redraw);
}

int SetScrollInfoHook(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw)
{
    return SetScrollInfo(hwnd, bar, info, redraw);
}

// Moves the drawn thumb when the control's position changes; a change without a position is
// skipped. r.pos stays as it was, since Press and Release read it afresh from the control.
void CVykScrollbar::OnScrollChange(int bar, const SCROLLINFO& info)
{
    if (bar != SB_HORZ && bar != SB_VERT) return;
    if (!(info.fMask & (SIF_POS | SIF_TRACKPOS))) return;
    CRange& r = bar == SB_HORZ ? m_h : m_v;
    if (info.fMask & SIF_PAGE) r.page = std::max(1, static_cast<int>(info.nPage));
    if (info.fMask & SIF_RANGE) {
        r.min = info.nMin;
        r.max = info.nMax;
        if (info.nPos < r.min || info.nPos > r.max) return;
    }
    if (r.min >= r.max) return;
    PlaceThumb(bar, (info.fMask & SIF_TRACKPOS) ? info.nTrackPos : info.nPos);
    Repaint();
}

// Returns 1 when the control is attached, also if it already was, and 0 for a null handle or a
// failed subclassing. An earlier control is let go first.
int CVykScrollbar::Attach(HWND control)
{
    if (!control) return 0;
    if (control == m_hwnd) return 1;
    Unhook();
    WCHAR name[129] = {};
    GetClassNameW(control, name, 128);
    const std::u16string cls(name);
    // Kind 1 makes ThumbStep scroll by LVM_SCROLL; a nonzero kind gets a border of at least one
    // pixel in ReadStyle.
    if (cls == u"SysListView32") m_kind = 1;
    else if (cls == u"SysTreeView32") m_kind = 2;
    m_hwnd = control;
    int dpi = static_cast<int>(GetDpiForWindow(control));
    if (!dpi) dpi = 96;
    ReadMetrics(dpi);
    ReadStyle();
    const auto previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CVykScrollbar::StaticProc)));
    if (!previous) {
        m_hwnd = nullptr;
        return 0;
    }
    m_previous = previous;
    // Must precede SetWindowPos: SWP_FRAMECHANGED sends WM_NCCALCSIZE at once, and StaticProc
    // needs the entry to reserve room for the bars.
    Map()[control] = this;
    SetWindowPos(control, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    RECT wr{};
    GetWindowRect(control, &wr);
    Layout(wr.right - wr.left, wr.bottom - wr.top);
    RedrawWindow(control, nullptr, nullptr, RDW_FRAME | RDW_NOCHILDREN | RDW_ERASE | RDW_INVALIDATE);
    return 1;
}

void CVykScrollbar::Unhook()
{
    if (!m_hwnd) return;
    Map().erase(m_hwnd);
    if (m_previous) SetWindowLongPtrW(m_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previous));
    m_previous = nullptr;
    m_hwnd = nullptr;
    m_captured = m_hot = 0;
    m_pressed = kNone;
}

// Returns the freed control, or null if none was attached. The style written back is the one
// ReadStyle last saw.
HWND CVykScrollbar::Detach()
{
    const HWND hwnd = m_hwnd;
    if (hwnd) {
        Unhook();
        SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(m_style));
    }
    return hwnd;
}

void CVykScrollbar::ReadMetrics(int dpi)
{
    m_vBarWidth = GetSystemMetricsSafe(SM_CXVSCROLL, dpi);
    m_vThumbMin = GetSystemMetricsSafe(SM_CYVTHUMB, dpi);
    m_hBarHeight = GetSystemMetricsSafe(SM_CYHSCROLL, dpi);
    m_hThumbMin = GetSystemMetricsSafe(SM_CXHTHUMB, dpi);
    m_dpi = dpi;
}

// m_topInset already holds one border besides the caption, and Layout, Paint and WM_NCCALCSIZE
// each add m_vertBorder to it. The three must keep the same sum, or the bars and the client area
// no longer meet.
void CVykScrollbar::ReadStyle()
{
    if (!m_hwnd) return;
    m_style = static_cast<DWORD>(GetWindowLongPtrW(m_hwnd, GWL_STYLE));
    int border = 0;
    if (m_style & kBorder) border += GetSystemMetricsSafe(SM_CXBORDER, m_dpi);
    if (m_style & kThickFrame) border += GetSystemMetricsSafe(SM_CXFRAME, m_dpi);
    m_horzBorder = m_vertBorder = border;
    if (m_kind != 0 && m_vertBorder == 0) m_horzBorder = m_vertBorder = 1;
    m_topInset = ((m_style & kCaption) == kCaption ? GetSystemMetricsSafe(SM_CYCAPTION, m_dpi) : 0) + m_vertBorder;
}

void CVykScrollbar::Layout(int width, int height)
{
    ReadStyle();
    const RECT inner{m_horzBorder, m_topInset + m_vertBorder, width - m_horzBorder, height - m_vertBorder};
    const bool hasH = m_style & kHScroll, hasV = m_style & kVScroll;
    m_hBar = m_vBar = m_leftArrow = m_rightArrow = m_upArrow = m_downArrow = RECT{};
    if (hasH) {
        m_hBar = RECT{inner.left, inner.bottom - m_hBarHeight, inner.right - (hasV ? m_vBarWidth : 0), inner.bottom};
        m_leftArrow = RECT{m_hBar.left, m_hBar.top, m_hBar.left + m_vBarWidth, m_hBar.bottom};
        m_rightArrow = RECT{m_hBar.right - m_vBarWidth, m_hBar.top, m_hBar.right, m_hBar.bottom};
    }
    if (hasV) {
        m_vBar = RECT{inner.right - m_vBarWidth, inner.top, inner.right, inner.bottom - (hasH ? m_hBarHeight : 0)};
        m_upArrow = RECT{m_vBar.left, m_vBar.top, m_vBar.right, m_vBar.top + m_hBarHeight};
        m_downArrow = RECT{m_vBar.left, m_vBar.bottom - m_hBarHeight, m_vBar.right, m_vBar.bottom};
    }
    for (const int bar : {SB_HORZ, SB_VERT}) {
        if (!(bar == SB_HORZ ? hasH : hasV)) continue;
        SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
        if (!GetScrollInfo(m_hwnd, bar, &si)) continue;
        CRange& r = bar == SB_HORZ ? m_h : m_v;
        r.min = si.nMin;
        r.max = si.nMax;
        r.page = std::max(1, static_cast<int>(si.nPage));
        r.pos = si.nPos;
        PlaceThumb(bar, si.nPos);
    }
}

int CVykScrollbar::TrackStart(int bar) const { return bar == SB_HORZ ? m_leftArrow.right : m_upArrow.bottom; }
int CVykScrollbar::TrackEnd(int bar) const { return bar == SB_HORZ ? m_rightArrow.left : m_downArrow.top; }

// Maps the position and the position plus page to pixels, then lengthens a short thumb by moving
// its start back. With a track of 20..120, range 0..100, page 10 and minimum length 17, position
// 50 gives 70..80 and becomes 63..80. Position 0 gives 20..30, whose start would fall to 13, so it
// becomes 20..37. An empty range puts a minimum-length thumb at the track's start.
void CVykScrollbar::PlaceThumb(int bar, int pos)
{
    const CRange& r = bar == SB_HORZ ? m_h : m_v;
    const int s = TrackStart(bar), e = TrackEnd(bar);
    const int minLength = bar == SB_HORZ ? m_hThumbMin : m_vThumbMin;
    int a = s, b = s + minLength;
    if (r.min < r.max) {
        const auto toPixel = [&](int p) {
            // The product is 64-bit because track length times a large range can overflow an int.
            return s + static_cast<int>(static_cast<long long>(e - s) * (std::clamp(p, r.min, r.max) - r.min) / (r.max - r.min));
        };
        a = toPixel(pos);
        b = toPixel(pos + r.page);
        const int length =
            std::max(minLength, static_cast<int>(static_cast<long long>(r.page) * (e - s) / (r.max - r.min)));
        if (b - a < length) {
            a = b - length;
            if (a < s) a = s, b = s + length;
        }
    }
    if (bar == SB_HORZ) m_hThumb = RECT{a, m_hBar.top, b, m_hBar.bottom};
    else m_vThumb = RECT{m_vBar.left, a, m_vBar.right, b};
}

// Inverse of PlaceThumb's mapping: on a track of 20..120 with range 0..200, pixel 70 gives 100.
// Pixels past the track give more than r.max, which ThumbStep caps. A track without length gives 0
// instead of dividing by zero.
int CVykScrollbar::PixelToPosition(int bar, int x) const
{
    const CRange& r = bar == SB_HORZ ? m_h : m_v;
    const int s = TrackStart(bar), e = TrackEnd(bar);
    if (e <= s) return 0;
    return r.min + static_cast<int>(static_cast<long long>(r.max - r.min) * (std::max(x, s) - s) / (e - s));
}

void CVykScrollbar::Paint(HDC given)
{
    if (!m_hwnd) return;
    const HDC dc = given ? given : GetWindowDC(m_hwnd);
    if (!dc) return;
    RECT wr{};
    GetWindowRect(m_hwnd, &wr);
    const int width = wr.right - wr.left, height = wr.bottom - wr.top;
    const bool hasH = m_style & kHScroll, hasV = m_style & kVScroll;
    RECT client{m_horzBorder, m_topInset + m_vertBorder, width - m_horzBorder, height - m_vertBorder};
    if (hasV) client.right = m_vBar.left;
    if (hasH) client.bottom = m_hBar.top;
    const int saved = SaveDC(dc);
    // Takes the client area out of the clip region, so the frame drawing cannot cover the
    // control's content.
    ExcludeClipRect(dc, client.left, client.top, client.right, client.bottom);
    CVykTheme* theme = GetAppTheme();
    if (hasH) {
        theme->DrawStateFrame(dc, &m_hBar, 0, 4);
        DrawArrow(dc, m_leftArrow, EArrow::kLeft, m_pressed == kLeft);
        DrawArrow(dc, m_rightArrow, EArrow::kRight, m_pressed == kRight);
        theme->DrawStateFrame(dc, &m_hThumb, 2, 4);
    }
    if (hasV) {
        theme->DrawStateFrame(dc, &m_vBar, 0, 5);
        DrawArrow(dc, m_upArrow, EArrow::kUp, m_pressed == kUp);
        DrawArrow(dc, m_downArrow, EArrow::kDown, m_pressed == kDown);
        theme->DrawStateFrame(dc, &m_vThumb, 2, 5);
    }
    if (m_style & kBorder) {
        const RECT all{0, 0, width, height};
        theme->DrawCaptionOutline(dc, &all);
    }
    RestoreDC(dc, saved);
    if (!given) ReleaseDC(m_hwnd, dc);
}

POINT CVykScrollbar::ToWindow(POINT screen) const
{
    RECT wr{};
    GetWindowRect(m_hwnd, &wr);
    return POINT{screen.x - wr.left, screen.y - wr.top};
}

// Refreshes just the fields named in mask; a failed query leaves them as they were.
void CVykScrollbar::ReadInfo(int bar, UINT mask)
{
    SCROLLINFO si{sizeof si, mask, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(m_hwnd, bar, &si)) return;
    CRange& r = bar == SB_HORZ ? m_h : m_v;
    if (mask & SIF_RANGE) r.min = si.nMin, r.max = si.nMax;
    if (mask & SIF_PAGE) r.page = std::max(1, static_cast<int>(si.nPage));
    if (mask & SIF_POS) r.pos = si.nPos;
}

// Takes the scroll position from the pointer and sends the control there. The last position is max
// - page + 1: range 0..99 with page 10 stops at 90.
void CVykScrollbar::ThumbStep(int bar, POINT window, bool tracking)
{
    CRange& r = bar == SB_HORZ ? m_h : m_v;
    const int along = std::max(bar == SB_HORZ ? window.x : window.y, TrackStart(bar));
    const int p = std::min(PixelToPosition(bar, along), r.max - r.page + 1);
    PlaceThumb(bar, p);
    // An unchanged position sends nothing, except at the range's start, where the request goes out
    // again.
    if (p == r.pos && p != r.min) return;
    if (m_kind == 1) {
        if (bar == SB_VERT) {
            if (!m_itemHeight) {
                RECT item{LVIR_BOUNDS, 0, 0, 0};
                if (SendMessageW(m_hwnd, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item)))
                    m_itemHeight = item.bottom - item.top;
            }
            // LVM_SCROLL takes a distance in pixels, not a target, while the position counts rows:
            // from row 10 to 13 with rows of 20 pixels sends 60.
            CallPrevious(LVM_SCROLL, 0, static_cast<LPARAM>(m_itemHeight * (p - r.pos)));
        } else {
            CallPrevious(LVM_SCROLL, static_cast<WPARAM>(p - r.pos), 0);
        }
    } else {
        // The message has room for 16 bits of position; SetScrollPos stores the full value once
        // the control has handled it.
        CallPrevious(bar == SB_HORZ ? WM_HSCROLL : WM_VSCROLL,
                     MAKEWPARAM(tracking ? SB_THUMBTRACK : SB_THUMBPOSITION, static_cast<WORD>(p)), 0);
        SetScrollPos(m_hwnd, bar, p, FALSE);
    }
    r.pos = p;
}

// Only notes what was pressed: arrows act in Release, the thumb from Move on. The track between an
// arrow and the thumb counts as that arrow, so a click there scrolls by a line.
LRESULT CVykScrollbar::Press(WPARAM code, LPARAM lParam)
{
    if (!IsBarCode(static_cast<LRESULT>(code))) {
        m_captured = m_hot = 0;
        m_pressed = kNone;
        return CallPrevious(WM_NCLBUTTONDOWN, code, lParam);
    }
    m_captured = m_hot = static_cast<int>(code);
    m_pressed = kNone;
    const int bar = code == kHtHScroll ? SB_HORZ : SB_VERT;
    ReadInfo(bar, SIF_POS | SIF_PAGE | SIF_RANGE);
    const POINT p = ToWindow(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    if (bar == SB_HORZ) {
        if (p.x > m_leftArrow.left && p.x < m_hThumb.left) m_pressed = kLeft;
        else if (p.x > m_hThumb.right && p.x < m_rightArrow.right) m_pressed = kRight;
        else if (InRect(m_hThumb, p)) m_pressed = kHThumb;
    } else {
        if (p.y > m_upArrow.top && p.y < m_vThumb.top) m_pressed = kUp;
        else if (p.y > m_vThumb.bottom && p.y < m_downArrow.bottom) m_pressed = kDown;
        else if (InRect(m_vThumb, p)) m_pressed = kVThumb;
    }
    if (m_pressed != kNone) {
        // With capture the mouse keeps reporting outside the window, as client messages that
        // WindowProc turns back into screen points.
        SetCapture(m_hwnd);
        Repaint();
    }
    return 0;
}

// A held thumb scrolls the control at each move. Captured moves are swallowed, so the control does
// not react to the drag itself.
LRESULT CVykScrollbar::Move(LRESULT code, POINT screen, bool nonClient, WPARAM wParam, LPARAM lParam)
{
    const bool captured = m_captured != 0;
    bool repaint = false;
    if (code != m_hot) {
        repaint = IsBarCode(code) || IsBarCode(m_hot);
        m_hot = static_cast<int>(code);
    }
    if (m_pressed == kHThumb || m_pressed == kVThumb) {
        const int bar = m_pressed == kHThumb ? SB_HORZ : SB_VERT;
        const CRange& r = bar == SB_HORZ ? m_h : m_v;
        if (r.min < r.max) {
            const int before = r.pos;
            ThumbStep(bar, ToWindow(screen), true);
            repaint = repaint || r.pos != before;
        }
    }
    if (repaint) Repaint();
    if (captured) return 0;
    return nonClient ? CallPrevious(WM_NCMOUSEMOVE, wParam, lParam) : CallPrevious(WM_MOUSEMOVE, wParam, lParam);
}

LRESULT CVykScrollbar::Release(LRESULT code, POINT screen, bool nonClient, WPARAM wParam, LPARAM lParam)
{
    // m_hot and m_captured are zeroed below, so whether the control sees the message is decided
    // first.
    const bool consumed = IsBarCode(m_hot) || (m_captured && code == m_captured);
    if (m_captured) ReleaseCapture();
    if (m_pressed != kNone) {
        // Depends on the enum's order: kLeft, kRight and kHThumb must come before the vertical
        // values.
        const bool horizontal = m_pressed <= kHThumb;
        const int bar = horizontal ? SB_HORZ : SB_VERT;
        ReadInfo(bar, SIF_ALL);
        const CRange& r = horizontal ? m_h : m_v;
        if (r.min < r.max) {
            const UINT message = horizontal ? WM_HSCROLL : WM_VSCROLL;
            if (m_pressed == kHThumb || m_pressed == kVThumb) {
                ThumbStep(bar, ToWindow(screen), false);
            } else if (m_pressed == kLeft || m_pressed == kUp) {
                // SB_LEFT and SB_LINELEFT equal SB_TOP and SB_LINEUP, so they serve both bars. A
                // step that reaches the limit is sent as a jump: with minimum 0, position 1 sends
                // SB_LEFT and position 5 SB_LINELEFT.
                CallPrevious(message, r.pos - 1 <= r.min ? SB_LEFT : SB_LINELEFT, 0);
            } else {
                const int last = r.max - r.page + 1;
                const int n = std::min(r.pos + 1, last);
                // For range 0..99 and page 10, position 89 sends SB_RIGHT, and at 90 nothing is
                // sent.
                if (n != r.pos) CallPrevious(message, n == last ? SB_RIGHT : SB_LINERIGHT, 0);
            }
        }
        m_captured = m_hot = 0;
        m_pressed = kNone;
        Repaint();
    } else {
        const bool wasBar = IsBarCode(m_hot);
        m_captured = m_hot = 0;
        if (wasBar) Repaint();
    }
    if (consumed) return 0;
    return nonClient ? CallPrevious(WM_NCLBUTTONUP, wParam, lParam) : CallPrevious(WM_LBUTTONUP, wParam, lParam);
}

LRESULT CVykScrollbar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCALCSIZE: {
        // Read first, because a bar's style bit may have changed since the last layout.
        ReadStyle();
        if (!lParam) return 0;
        RECT& r = wParam ? reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0] : *reinterpret_cast<RECT*>(lParam);
        r.left += m_horzBorder;
        r.right -= m_horzBorder;
        r.top += m_topInset + m_vertBorder;
        r.bottom -= m_vertBorder;
        if (m_style & kVScroll) r.right -= m_vBarWidth;
        if (m_style & kHScroll) r.bottom -= m_hBarHeight;
        if (!wParam) return 0;
        auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
        // With WVR_VALIDRECTS the second rectangle says where old content goes and the third, left
        // as received, where it comes from, so Windows can copy the pixels.
        params->rgrc[1] = params->rgrc[0];
        return kValidRects;
    }
    case WM_NCHITTEST: {
        const POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        RECT wr{};
        GetWindowRect(m_hwnd, &wr);
        if (!InRect(wr, screen)) return 0;
        const POINT p = ToWindow(screen);
        if ((m_style & kVScroll) && InRect(m_vBar, p)) return kHtVScroll;
        if ((m_style & kHScroll) && InRect(m_hBar, p)) return kHtHScroll;
        return CallPrevious(message, wParam, lParam);
    }
    // Replaces the control's own frame painting, which would draw the standard bars over these.
    case WM_NCPAINT:
        Paint(nullptr);
        return 0;
    case WM_NCLBUTTONDOWN:
        return Press(wParam, lParam);
    case WM_NCMOUSEMOVE:
        return Move(static_cast<LRESULT>(wParam), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, true, wParam, lParam);
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP: {
        // Without a gesture begun on a bar, client mouse input goes to the control. Otherwise the
        // point is converted, as Move and Release expect screen coordinates.
        if (!m_captured) break;
        POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ClientToScreen(m_hwnd, &screen);
        const LRESULT code = SendMessageW(m_hwnd, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
        return message == WM_MOUSEMOVE ? Move(code, screen, false, wParam, lParam)
                                       : Release(code, screen, false, wParam, lParam);
    }
    case WM_NCLBUTTONUP:
        return Release(static_cast<LRESULT>(wParam), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, true, wParam, lParam);
    case WM_DPICHANGED:
        ReadMetrics(HIWORD(wParam));
        break;
    case WM_WINDOWPOSCHANGED: {
        RECT wr{};
        GetWindowRect(m_hwnd, &wr);
        Layout(wr.right - wr.left, wr.bottom - wr.top);
        break;
    }
    default:
        break;
    }
    return CallPrevious(message, wParam, lParam);
}

// Goes straight to the former procedure, so a forwarded message does not enter WindowProc again.
LRESULT CVykScrollbar::CallPrevious(UINT message, WPARAM wParam, LPARAM lParam)
{
    return m_previous ? CallWindowProcW(m_previous, m_hwnd, message, wParam, lParam)
                      : DefWindowProcW(m_hwnd, message, wParam, lParam);
}

// A window not in the map, as in Attach between subclassing and the map entry, gets default
// handling.
LRESULT CVykScrollbar::StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto it = Map().find(hwnd);
    if (it == Map().end()) return DefWindowProcW(hwnd, message, wParam, lParam);
    return it->second->WindowProc(message, wParam, lParam);
}
