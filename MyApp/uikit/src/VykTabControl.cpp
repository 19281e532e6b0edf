#include "uikit/VykTabControl.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/resources.h"
#include "uikit/DwmLoader.h"
#include "uikit/HslColor.h"
#include "uikit/KitWindowClass.h"
#include "uikit/ShapeGeometry.h"
#include "uikit/VykThemeDef.h"

namespace {

constexpr int kArrowSize = 20;
constexpr int kArrowsWidth = 44;    // both arrows and the gap between them
constexpr int kRightArrowStop = 60; // the right arrow stops once the last tab ends this far left

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

} // namespace

// --- CVykTabData -------------------------------------------------------------

CVykTabData::~CVykTabData() { delete[] m_text; }

bool CVykTabData::SetText(LPCWSTR text)
{
    size_t length = 0;
    if (text)
        while (text[length]) ++length;
    auto* copy = new (std::nothrow) char16_t[length + 1];
    if (!copy) return false;
    if (length) std::memcpy(copy, text, length * sizeof(char16_t));
    copy[length] = 0;
    delete[] m_text;
    m_text = copy;
    m_textLength = static_cast<int>(length);
    return true;
}

// --- CVykTabControl ----------------------------------------------------------

CVykTabControl::CVykTabControl() = default;

CVykTabControl::~CVykTabControl()
{
    for (int i = 0; i < m_tabs.GetCount(); ++i) delete Tab(i);
    m_tabs.RemoveAll();
    if (m_font) DeleteObject(m_font);
    m_font = nullptr;
    if (m_images) ImageList_Destroy(m_images);
    m_images = nullptr;
}

BOOL CVykTabControl::PreCreateWindow(CREATESTRUCTW& cs)
{
    if (!RegisterKitWindowClass(kVykTabControlClass)) return FALSE;
    cs.lpszClass = kVykTabControlClass;
    return TRUE;
}

int CVykTabControl::Create(CWnd* parent, const RECT& rect, LPCWSTR windowName, DWORD style, UINT id)
{
    if (!CreateEx(0, kVykTabControlClass, windowName, style, rect, parent ? parent->m_hWnd : nullptr, id)) return 0;
    m_id = id;
    m_idKnown = true;
    // The layer sends no WM_SIZE while it creates a window.
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    OnSize(client.right, client.bottom);
    return 1;
}

LRESULT CVykTabControl::Notify(UINT code)
{
    const HWND parent = ::GetParent(m_hWnd);
    if (!parent) return 0;
    if (!m_idKnown) {
        m_id = GetWindowLongPtrW(m_hWnd, GWLP_ID);
        m_idKnown = true;
    }
    NMHDR hdr{};
    hdr.hwndFrom = m_hWnd;
    hdr.idFrom = static_cast<UINT_PTR>(m_id);
    hdr.code = code;
    return ::SendMessageW(parent, WM_NOTIFY, static_cast<WPARAM>(m_id), reinterpret_cast<LPARAM>(&hdr));
}

int CVykTabControl::InsertItem(int index, const TCITEMW* item)
{
    if (!item) return -1;
    auto* tab = new (std::nothrow) CVykTabData;
    if (!tab) return -1;
    if ((item->mask & TCIF_TEXT) && !tab->SetText(item->pszText)) {
        delete tab;
        return -1;
    }
    if (item->mask & TCIF_IMAGE) tab->m_image = item->iImage;
    if (item->mask & TCIF_PARAM) tab->m_param = item->lParam;
    if (item->mask & TCIF_STATE) tab->SetState(item->dwState, item->dwStateMask);
    const int at = m_tabs.InsertAt(tab, ValidIndex(index) ? index : -1);
    if (at < 0) {
        delete tab;
        return -1;
    }
    if (m_curSel < 0) {
        m_curSel = at;
        tab->SetState(1, 1);
    } else if (at <= m_curSel) {
        ++m_curSel;   // the current tab keeps being current
    }
    RecalcLayout();
    InvalidateTabs(FALSE);
    return at;
}

BOOL CVykTabControl::SetItem(int index, const TCITEMW* item)
{
    if (!ValidIndex(index) || !item) return FALSE;
    CVykTabData* tab = Tab(index);
    bool relayout = false;
    if (item->mask & TCIF_TEXT) {
        if (!tab->SetText(item->pszText)) return FALSE;
        relayout = true;
    }
    if (item->mask & TCIF_IMAGE) {
        relayout = relayout || ((tab->m_image < 0) != (item->iImage < 0));
        tab->m_image = item->iImage;
    }
    if (item->mask & TCIF_PARAM) tab->m_param = item->lParam;
    if (item->mask & TCIF_STATE) tab->SetState(item->dwState, item->dwStateMask);
    if (relayout) RecalcLayout();
    InvalidateTabs(FALSE);
    return TRUE;
}

BOOL CVykTabControl::GetItem(int index, TCITEMW* item) const
{
    if (!ValidIndex(index) || !item) return FALSE;
    const CVykTabData* tab = Tab(index);
    if (item->mask & TCIF_PARAM) item->lParam = static_cast<LPARAM>(tab->m_param);
    if (item->mask & TCIF_IMAGE) item->iImage = tab->m_image;
    if ((item->mask & TCIF_TEXT) && item->pszText && item->cchTextMax > 0) {
        const int n = std::min(tab->m_textLength, item->cchTextMax - 1);
        if (n > 0) std::memcpy(item->pszText, tab->m_text, static_cast<size_t>(n) * sizeof(char16_t));
        item->pszText[n] = 0;
    }
    if (item->mask & TCIF_STATE) item->dwState = tab->m_state;
    return TRUE;
}

BOOL CVykTabControl::DeleteItem(int index)
{
    if (!ValidIndex(index)) return FALSE;
    delete Tab(index);
    m_tabs.RemoveAt(index);
    if (index == m_curSel) m_curSel = -1;
    else if (index < m_curSel) --m_curSel;   // stays on its tab
    if (m_hot >= m_tabs.GetCount()) m_hot = -1;
    if (m_pressed >= m_tabs.GetCount()) m_pressed = -1;
    RecalcLayout();
    InvalidateTabs(FALSE);
    return TRUE;
}

BOOL CVykTabControl::DeleteAllItems()
{
    for (int i = 0; i < m_tabs.GetCount(); ++i) delete Tab(i);
    m_tabs.RemoveAll();
    m_curSel = m_hot = m_pressed = -1;
    m_firstVisible = 0;
    m_overflow = 0;
    InvalidateTabs(TRUE);
    return TRUE;
}

int CVykTabControl::SetCurSel(int index)
{
    if (!ValidIndex(index)) return 0;
    const int old = m_curSel;
    if (ValidIndex(old)) Tab(old)->SetState(0, 1);
    Tab(index)->SetState(1, 1);
    m_curSel = index;
    if (m_hWnd) {
        InvalidateTab(old);
        InvalidateTab(index);
        if (m_overflow) InvalidateArrows();
    }
    return old;
}

int CVykTabControl::HitTest(POINT pt, UINT* part) const
{
    if (part) *part = TCHT_NOWHERE;
    const int top = m_client.top + m_stripInset;
    if (pt.x < m_client.left + m_stripInset || pt.x >= m_client.right - m_stripInset || pt.y < top ||
        pt.y >= top + m_tabHeight)
        return -1;
    for (int i = 0; i < m_tabs.GetCount(); ++i) {
        const CVykTabData* tab = Tab(i);
        if (pt.x < tab->m_rect.left || pt.x >= tab->m_rect.right) continue;
        if (part) {
            if (tab->m_image < 0) *part = TCHT_ONITEM;
            else *part = pt.x < tab->m_rect.left + m_imageWidth + 2 ? TCHT_ONITEMICON : TCHT_ONITEMLABEL;
        }
        return i;
    }
    return -1;
}

RECT CVykTabControl::ArrowRect(int which) const
{
    const int top = m_client.top + m_stripInset + m_tabHeight / 2 - kArrowSize / 2;
    const int right = m_client.right - m_stripInset - (which == 1 ? 0 : kArrowsWidth - kArrowSize);
    return RECT{right - kArrowSize, top, right, top + kArrowSize};
}

int CVykTabControl::HitTestArrows(POINT pt) const
{
    if (!m_overflow) return -1;
    for (int which : {1, 0}) {
        const RECT r = ArrowRect(which);
        if (pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom) return which;
    }
    return -1;
}

BOOL CVykTabControl::GetItemRect(int index, RECT* rect) const
{
    if (!ValidIndex(index) || !rect) return FALSE;
    *rect = Tab(index)->m_rect;
    return TRUE;
}

void CVykTabControl::AdjustRect(BOOL larger, RECT* rect) const
{
    if (!rect) return;
    const int side = m_stripInset + m_border;
    const int sign = larger ? 1 : -1;
    rect->left -= sign * side;
    rect->right += sign * side;
    rect->bottom += sign * side;
    rect->top -= sign * (side + m_tabHeight);
}

void CVykTabControl::HeightsOf(const TEXTMETRICW& tm, int& textHeight, int& tabHeight)
{
    textHeight = tm.tmHeight + tm.tmExternalLeading + tm.tmInternalLeading + 2;
    tabHeight = textHeight + 2;
}

BOOL CVykTabControl::SetFont(HFONT font, BOOL redraw)
{
    if (!font) return FALSE;
    LOGFONTW lf{};
    if (!GetObjectW(font, sizeof lf, &lf)) return FALSE;
    const HFONT copy = CreateFontIndirectW(&lf);
    if (!copy) return FALSE;
    if (m_font) DeleteObject(m_font);
    m_font = copy;
    m_fontSet = true;
    const HDC dc = ::GetDC(m_hWnd);
    const HGDIOBJ old = SelectObject(dc, m_font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
    HeightsOf(tm, m_textHeight, m_tabHeight);
    if (redraw) InvalidateTabs(TRUE);
    return TRUE;
}

HFONT CVykTabControl::GetFont(BOOL recreate)
{
    if (recreate && m_font) {
        DeleteObject(m_font);
        m_font = nullptr;
    }
    if (!m_font) {
        int dpi = m_hWnd ? static_cast<int>(GetDpiForWindow(m_hWnd)) : 0;
        if (!dpi) {
            InitDpiApi();
            dpi = g_screenDpiY;
        }
        NONCLIENTMETRICSW ncm{};
        ncm.cbSize = sizeof ncm;
        if (GetNonClientMetricsSafe(ncm, dpi)) m_font = CreateFontIndirectW(&ncm.lfMenuFont);
    }
    return m_font;
}

BOOL CVykTabControl::LoadImageList(UINT bitmapId, int imageWidth, int grow, COLORREF mask)
{
    if (m_images) ImageList_Destroy(m_images);
    m_images = ImageList_LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(static_cast<WORD>(bitmapId)), imageWidth,
                                    grow, mask, IMAGE_BITMAP, LR_CREATEDIBSECTION);
    return m_images != nullptr;
}

void CVykTabControl::InvalidateTabs(BOOL erase)
{
    if (!m_hWnd) return;
    const RECT strip{m_client.left, m_client.top, m_client.right, m_client.top + m_border + m_tabHeight + m_stripInset};
    ::InvalidateRect(m_hWnd, &strip, erase);
    if (erase) ::UpdateWindow(m_hWnd);
}

void CVykTabControl::InvalidateTab(int index)
{
    if (!m_hWnd || !ValidIndex(index)) return;
    const RECT& r = Tab(index)->m_rect;
    // The current tab reaches into the body's frame; an empty one is the frame.
    RECT area = IsEmpty(r) ? m_body : RECT{r.left, r.top, r.right + 1, r.bottom + m_border + m_corner};
    if (index == m_curSel && !IsEmpty(r)) area.top = std::min(area.top, m_body.top);
    ::InvalidateRect(m_hWnd, &area, FALSE);
}

void CVykTabControl::InvalidateArrows()
{
    if (!m_hWnd) return;
    for (int which : {0, 1}) {
        const RECT r = ArrowRect(which);
        ::InvalidateRect(m_hWnd, &r, FALSE);
    }
}

void CVykTabControl::OnSize(int cx, int cy)
{
    m_client = RECT{0, 0, cx, cy};
    const int side = m_stripInset + m_border;
    m_body.left = side;
    m_body.top = side + m_tabHeight;
    m_body.right = std::max(cx - side, side);
    m_body.bottom = std::max(cy - side, static_cast<int>(m_body.top));
    RecalcLayout();
}

void CVykTabControl::RecalcLayout()
{
    // Tabs scrolled out stay reachable: without arrows none is hidden.
    LayOut();
    if (!m_overflow && m_firstVisible > 0) {
        m_firstVisible = 0;
        LayOut();
    }
}

void CVykTabControl::LayOut()
{
    const HFONT font = GetFont(FALSE);
    const HDC dc = ::GetDC(m_hWnd);
    const HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
    m_textHeight = ScaleToWindow(m_hWnd, 16);
    if (!m_fontSet) {
        // The strip is as high as its font needs, at least the 96-dpi
        // height at the window's DPI.
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        int textHeight = 0, tabHeight = 0;
        HeightsOf(tm, textHeight, tabHeight);
        m_tabHeight = std::max(ScaleToWindow(m_hWnd, 24), tabHeight);
    }
    m_overflow = 0;
    int x = m_client.left + m_tabInset + m_stripInset;
    int total = x;
    const int top = m_client.top + m_stripInset;
    for (int i = 0; i < m_tabs.GetCount(); ++i) {
        CVykTabData* tab = Tab(i);
        int width = 2 * (m_tabInset + m_textPadding);
        if (tab->m_textLength > 0) {
            SIZE extent{};
            GetTextExtentPoint32W(dc, tab->m_text, tab->m_textLength, &extent);
            width += extent.cx + 4;
            m_textHeight = std::max(m_textHeight, static_cast<int>(extent.cy));
        }
        if (tab->m_image >= 0) width += m_imageWidth + m_imageGap;
        width = std::max(width, m_minTabWidth);
        tab->m_width = width;
        if (i < m_firstVisible) {
            tab->m_rect = RECT{0, 0, 0, 0};
        } else {
            tab->m_rect = RECT{x, top, x + width, top + m_tabHeight};
            x += width;
        }
        total += width;
        if (total > m_client.right - m_stripInset) m_overflow = 1;
    }
    SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
}

void CVykTabControl::DrawScrollArrow(HDC dc, int which, bool pushed)
{
    RECT r = ArrowRect(which);
    DrawFrameControl(dc, &r, DFC_SCROLL, (which == 1 ? DFCS_SCROLLRIGHT : DFCS_SCROLLLEFT) | (pushed ? DFCS_PUSHED : 0));
}

void CVykTabControl::DrawTab(HDC dc, int index)
{
    CVykThemeDef* theme = GetAppTheme();
    CVykTabData* tab = Tab(index);
    const bool current = index == m_curSel;
    const bool hot = index == m_hot;
    const RECT body = m_body;
    const RECT inner{body.left + m_border, body.top + m_border, body.right - m_border, body.bottom - m_border};
    if (IsEmpty(tab->m_rect)) {
        // Scrolled out of view: the body keeps its rounded frame.
        if (!current) return;
        const HRGN frame = CreateRoundRectRgn(body.left, body.top, body.right, body.bottom, m_corner, m_corner);
        const HBRUSH brush = CreateSolidBrush(theme->GetBarBorderColor1());
        FrameRgn(dc, frame, brush, m_frameWidth, m_frameWidth);
        DeleteObject(brush);
        DeleteObject(frame);
        return;
    }
    FillRect(dc, &tab->m_rect, theme->GetBackgroundBrush());
    RECT r{tab->m_rect.left + m_tabInset, tab->m_rect.top, tab->m_rect.right - m_tabInset, tab->m_rect.bottom};
    const HRGN hole = CreateRectRgn(inner.left, inner.top, inner.right, inner.bottom);
    tagHSLCOLOR hsl{};
    if (current) {
        r.bottom = inner.top;
        r.right += 1;
        const HRGN outline = CreateRoundRectRgn(r.left, r.top, r.right, r.bottom + 2 * m_corner, m_corner, m_corner);
        const HRGN frame = CreateRoundRectRgn(body.left, body.top, body.right, body.bottom, m_corner, m_corner);
        CombineRgn(outline, outline, frame, RGN_OR);
        const HRGN clip = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(clip, outline, hole, RGN_DIFF);
        SelectClipRgn(dc, clip);
        r.bottom += m_corner;
        const COLORREF base = hot ? theme->GetHotBackgroundColor() : theme->GetBackgroundColor();
        FillGradientRect(dc, &r, HslColorScaleLightness(MakeHslColor(hsl, base), 1.25), base, TRUE);
        SelectClipRgn(dc, nullptr);
        const HBRUSH brush = CreateSolidBrush(theme->GetBarBorderColor1());
        FrameRgn(dc, outline, brush, 1, 1);
        DeleteObject(brush);
        DeleteObject(clip);
        DeleteObject(frame);
        DeleteObject(outline);
    } else {
        r.top += m_drop;
        r.bottom = inner.top - 2;
        CArrayT<tagPOINT> points;
        TabPoints(r.left, r.top, r.right, r.bottom, m_corner, m_corner, points);
        const HRGN shape = CreatePolygonRgn(points.GetData(), points.GetCount(), WINDING);
        const HRGN clip = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(clip, shape, hole, RGN_DIFF);
        SelectClipRgn(dc, clip);
        if (hot) {
            const COLORREF base = theme->GetHotBackgroundColor();
            FillGradientRect(dc, &r, HslColorScaleLightness(MakeHslColor(hsl, base), 1.25), base, TRUE);
        } else {
            const COLORREF base = theme->GetBackgroundColor();
            // A black background stays black.
            const COLORREF dark = base == 0 ? 0 : HslColorScaleLightness(MakeHslColor(hsl, base), 0.7);
            FillGradientRect(dc, &r, base, dark, TRUE);
        }
        DrawTabShaded(dc, r.left, r.top, r.right, r.bottom, m_corner, m_corner, 1, theme->GetBarBorderColor2(),
                      theme->GetBarBorderColor2(), theme->GetBarBorderColor3(), 135);
        SelectClipRgn(dc, nullptr);
        DeleteObject(clip);
        DeleteObject(shape);
    }
    DeleteObject(hole);

    const int t = tab->m_rect.top + (current ? 0 : m_drop);
    const int b = tab->m_rect.bottom;
    int x = tab->m_rect.left + m_tabInset + m_textPadding;
    if (m_images && tab->m_image >= 0) {
        ImageList_Draw(m_images, tab->m_image, dc, x, (t + b - m_imageWidth) / 2, ILD_TRANSPARENT);
        x += m_imageWidth + m_imageGap;
    }
    if (tab->m_textLength > 0) {
        SetTextColor(dc, hot ? theme->GetHotTextColor() : theme->GetTextColor());
        SetBkMode(dc, TRANSPARENT);
        const HGDIOBJ old = SelectObject(dc, m_font ? static_cast<HGDIOBJ>(m_font) : GetStockObject(DEFAULT_GUI_FONT));
        RECT text{x, (t + b - m_textHeight) / 2, tab->m_rect.right - m_tabInset - m_textPadding, b};
        DrawTextW(dc, tab->m_text, tab->m_textLength, &text, DT_NOPREFIX | DT_VCENTER);
        SelectObject(dc, old);
    }
}

void CVykTabControl::OnPaint()
{
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(m_hWnd, &ps);
    CVykThemeDef* theme = GetAppTheme();
    ExcludeClipRect(dc, m_body.left + m_border, m_body.top + m_border, m_body.right - m_border, m_body.bottom - m_border);
    FillRect(dc, &m_client, theme->GetBackgroundBrush());
    for (int i = m_firstVisible; i < m_tabs.GetCount(); ++i) {
        if (Tab(i)->m_rect.left >= m_client.right) break;
        if (i != m_curSel) DrawTab(dc, i);
    }
    if (ValidIndex(m_curSel)) {
        const RECT& r = Tab(m_curSel)->m_rect;
        // A current tab cut by the right end is not drawn, nor the body's frame.
        if (IsEmpty(r) || (r.left > m_client.left + m_stripInset && r.right < m_client.right - m_stripInset))
            DrawTab(dc, m_curSel);
    }
    if (m_overflow) {
        DrawScrollArrow(dc, 0, false);
        DrawScrollArrow(dc, 1, false);
    }
    EndPaint(m_hWnd, &ps);
}

void CVykTabControl::OnLButtonDown(POINT pt)
{
    m_pressed = -1;
    m_pressedArrow = -1;
    if (m_overflow) {
        m_pressedArrow = HitTestArrows(pt);
        if (m_pressedArrow >= 0) {
            const HDC dc = ::GetDC(m_hWnd);
            DrawScrollArrow(dc, m_pressedArrow, true);
            ::ReleaseDC(m_hWnd, dc);
        }
    }
    // Under the arrows no tab is pressed.
    if (m_pressedArrow < 0 && (!m_overflow || pt.x < m_client.right - m_stripInset - kArrowsWidth))
        m_pressed = HitTest(pt, nullptr);
    if (m_pressed >= 0 || m_pressedArrow >= 0) SetCapture();
    Notify(NM_CLICK);
    if (m_pressed >= 0 && m_pressed != m_curSel && IsWindow(m_hWnd)) {
        if (!Notify(TCN_SELCHANGING)) {
            SetCurSel(m_pressed);
            Notify(TCN_SELCHANGE);
        }
    }
}

void CVykTabControl::OnLButtonUp(POINT)
{
    if (m_pressed >= 0 || m_pressedArrow >= 0) ReleaseCapture();
    if (ValidIndex(m_pressed)) PostMessage(WM_COMMAND, static_cast<WPARAM>(Tab(m_pressed)->m_param), 0);
    if (m_pressedArrow >= 0) {
        const HDC dc = ::GetDC(m_hWnd);
        DrawScrollArrow(dc, m_pressedArrow, false);
        ::ReleaseDC(m_hWnd, dc);
        int first = m_firstVisible;
        if (m_pressedArrow == 0) {
            if (first > 0) --first;
        } else if (m_tabs.GetCount() > 0) {
            const CVykTabData* last = Tab(m_tabs.GetCount() - 1);
            if (last->m_rect.right >= m_client.right - kRightArrowStop) first = std::min(first + 1, m_tabs.GetCount() - 1);
        }
        if (first != m_firstVisible) {
            m_firstVisible = first;
            RecalcLayout();
            InvalidateTabs(TRUE);
        }
    }
    m_pressed = -1;
    m_pressedArrow = -1;
}

void CVykTabControl::OnMouseMove(POINT pt)
{
    const int hit = HitTest(pt, nullptr);
    if (hit >= 0) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_hWnd, 0};
        TrackMouseEvent(&track);
    }
    if (hit != m_hot) {
        const int old = m_hot;
        m_hot = hit;
        InvalidateTab(old);
        InvalidateTab(hit);
        if (m_overflow) InvalidateArrows();
    }
}

void CVykTabControl::OnMouseLeave()
{
    if (m_hot < 0) return;
    const int old = m_hot;
    m_hot = -1;
    InvalidateTab(old);
    if (m_overflow) InvalidateArrows();
}

BOOL CVykTabControl::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
    case WM_SIZE:
        OnSize(LOWORD(lParam), HIWORD(lParam));
        return FALSE;
    case WM_PAINT:
        OnPaint();
        *result = 0;
        return TRUE;
    case WM_ERASEBKGND:
        *result = 1;
        return TRUE;
    case WM_LBUTTONDOWN:
        OnLButtonDown(pt);
        *result = 0;
        return TRUE;
    case WM_LBUTTONUP:
        OnLButtonUp(pt);
        return FALSE;
    case WM_MOUSEMOVE:
        OnMouseMove(pt);
        *result = 0;
        return TRUE;
    case WM_MOUSELEAVE:
        OnMouseLeave();
        *result = 0;
        return TRUE;
    case WM_RBUTTONUP:
        Notify(NM_RCLICK);
        *result = 0;
        return TRUE;
    case WM_DESTROY:
        for (int i = 0; i < m_tabs.GetCount(); ++i) delete Tab(i);
        m_tabs.RemoveAll();
        m_curSel = m_hot = m_pressed = -1;
        if (m_images) ImageList_Destroy(m_images);
        m_images = nullptr;
        return FALSE;
    default:
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    }
}
