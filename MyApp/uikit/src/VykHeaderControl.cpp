#include "uikit/VykHeaderControl.h"

#include "uikit/HslColor.h"
#include "uikit/VykThemeDef.h"

namespace {

constexpr UINT kPaintMask = HDI_TEXT | HDI_FORMAT | HDI_IMAGE | HDI_STATE;
constexpr UINT kToggleMask = HDI_WIDTH | HDI_TEXT | HDI_FORMAT | HDI_IMAGE | HDI_ORDER | HDI_STATE;

RECT CheckBoxRect(const RECT& item)
{
    const int mid = (item.top + item.bottom) / 2;
    return RECT{item.left + 2, mid - 8, item.left + 18, mid + 8};
}

}   // namespace

void CVykHeaderControl::PaintItem(HDC hdc, int index)
{
    WCHAR text[257] = {};
    HDITEMW item{};
    item.mask = kPaintMask;
    item.pszText = text;
    item.cchTextMax = 256;
    RECT r{};
    if (!GetItem(index, &item) || !GetItemRect(index, &r)) return;
    CVykThemeDef* theme = GetAppTheme();
    FillRect(hdc, &r, theme->GetBackgroundBrush());
    const bool hot = index == m_hot;
    const COLORREF back = theme->GetBackgroundColor();
    tagHSLCOLOR hsl;
    MakeHslColor(hsl, back);
    const COLORREF textColor = hot ? theme->GetHotTextColor() : theme->GetTextColor();
    const COLORREF bottom = hot ? theme->GetHotBackgroundColor() : HslColorWithLightness(hsl, 0.7);
    const int height = r.bottom - r.top, width = r.right - r.left;
    const RECT fifth{r.left, r.top + 4 * height / 5, r.right, r.bottom};
    FillGradientRect(hdc, &fifth, back, bottom, TRUE);
    if (item.fmt & (HDF_SORTUP | HDF_SORTDOWN)) {
        int x = (r.left + r.right) / 2;
        if ((item.fmt & HDF_JUSTIFYMASK) == HDF_LEFT) x -= width / 4;
        else if ((item.fmt & HDF_JUSTIFYMASK) == HDF_RIGHT) x += width / 4;
        const bool up = item.fmt & HDF_SORTUP;
        const int apex = up ? r.top + 1 : r.top + 4, base = up ? r.top + 4 : r.top + 1;
        const POINT triangle[] = {{x, apex}, {x - 3, base}, {x + 3, base}};
        HPEN pen = CreatePen(PS_SOLID, 1, textColor);
        HGDIOBJ oldPen = SelectObject(hdc, pen), oldBrush = SelectObject(hdc, GetStockObject(NULL_BRUSH));
        Polygon(hdc, triangle, 3);
        SelectObject(hdc, oldBrush);
        SelectObject(hdc, oldPen);
        DeleteObject(pen);
    }
    int textLeft = r.left + m_textPadding;
    if (item.fmt & HDF_CHECKBOX) {
        RECT box = CheckBoxRect(r);
        DrawFrameControl(hdc, &box, DFC_BUTTON, DFCS_BUTTONCHECK | (item.fmt & HDF_CHECKED ? DFCS_CHECKED : 0));
        textLeft += 20;
    }
    if (text[0]) {
        RECT t{textLeft, (r.top + r.bottom - m_textHeight) / 2, r.right - m_textPadding, r.bottom};
        const int mode = SetBkMode(hdc, TRANSPARENT);
        const COLORREF oldColor = SetTextColor(hdc, textColor);
        HGDIOBJ oldFont = SelectObject(hdc, m_font ? static_cast<HGDIOBJ>(m_font) : GetStockObject(DEFAULT_GUI_FONT));
        UINT format = DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;
        if ((item.fmt & HDF_JUSTIFYMASK) == HDF_RIGHT) format |= DT_RIGHT;
        else if ((item.fmt & HDF_JUSTIFYMASK) == HDF_CENTER) format |= DT_CENTER;
        DrawTextW(hdc, text, -1, &t, format);
        SelectObject(hdc, oldFont);
        SetTextColor(hdc, oldColor);
        SetBkMode(hdc, mode);
    }
    const RECT separator{r.right - 2, r.top, r.right, r.bottom};
    FillGradientRect(hdc, &separator, back, HslColorWithLightness(hsl, 1.0), TRUE);
}

void CVykHeaderControl::RepaintItem(int index)
{
    if (index < 0) return;
    HDC hdc = ::GetDC(m_hWnd);
    PaintItem(hdc, index);
    ::ReleaseDC(m_hWnd, hdc);
}

void CVykHeaderControl::ToggleCheckBox(POINT point)
{
    HDHITTESTINFO hit{};
    hit.pt = point;
    m_hot = HitTest(&hit);
    if (m_hot < 0) return;
    WCHAR text[257] = {};
    HDITEMW item{};
    item.mask = kToggleMask;
    item.pszText = text;
    item.cchTextMax = 256;
    RECT r{};
    if (!GetItem(m_hot, &item) || !GetItemRect(m_hot, &r) || !(item.fmt & HDF_CHECKBOX)) return;
    const RECT box = CheckBoxRect(r);
    if (point.x < box.left || point.x >= box.right || point.y < box.top || point.y >= box.bottom) return;
    item.fmt ^= HDF_CHECKED;
    HDITEMW format{};
    format.mask = HDI_FORMAT;
    format.fmt = item.fmt;
    SetItem(m_hot, &format);
    if (!m_ctrlId) m_ctrlId = static_cast<int>(::GetWindowLongPtrW(m_hWnd, GWLP_ID));
    NMHEADERW notify{};
    notify.hdr.hwndFrom = m_hWnd;
    notify.hdr.idFrom = static_cast<UINT_PTR>(m_ctrlId);
    notify.hdr.code = HDN_ITEMCHANGEDW;
    notify.iItem = m_hot;
    notify.iButton = 0;
    notify.pitem = &item;
    ::SendMessageW(::GetParent(m_hWnd), WM_NOTIFY, static_cast<WPARAM>(m_ctrlId), reinterpret_cast<LPARAM>(&notify));
}

void CVykHeaderControl::TrackHot(POINT point)
{
    HDHITTESTINFO hit{};
    hit.pt = point;
    const int index = HitTest(&hit);
    if (index >= 0) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_hWnd, 0};
        ::TrackMouseEvent(&track);
    }
    if (index == m_hot) return;
    const int old = m_hot;
    m_hot = index;
    RepaintItem(old);
    RepaintItem(index);
}

BOOL CVykHeaderControl::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = ::BeginPaint(m_hWnd, &ps);
        for (int i = 0, n = GetItemCount(); i < n; ++i) PaintItem(hdc, i);
        ::EndPaint(m_hWnd, &ps);
        *result = 0;
        return TRUE;
    }
    case WM_ERASEBKGND: {
        RECT client;
        ::GetClientRect(m_hWnd, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, GetAppTheme()->GetBackgroundBrush());
        *result = 1;
        return TRUE;
    }
    case WM_SETFONT:
        m_font = reinterpret_cast<HFONT>(wParam);
        break;
    case WM_LBUTTONDOWN:
        ToggleCheckBox(point);
        break;
    case WM_MOUSEMOVE:
        TrackHot(point);
        break;
    case WM_LBUTTONUP:
    case WM_MOUSELEAVE:
        if (m_hot >= 0) {
            const int old = m_hot;
            m_hot = -1;
            RepaintItem(old);
        }
        break;
    default:
        break;
    }
    return CHeaderCtrl::OnWndMsg(message, wParam, lParam, result);
}
