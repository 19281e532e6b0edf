#include "uikit/ComboBoxOwnerDrawHScroll.h"

#include <iterator>

#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "uikit/DwmLoader.h"

BOOL CComboBoxOwnerDrawHScroll::AttachCombo(HWND combo) { return SubclassWindow(combo); }

UINT CComboBoxOwnerDrawHScroll::MeasureText(const std::u16string& text)
{
    HDC dc = ::GetDC(m_hWnd);
    if (!dc) return 0;
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SIZE size{};
    UINT width;
    if (GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size))
        width = static_cast<UINT>(size.cx + 2 * tm.tmAveCharWidth);
    else
        width = static_cast<UINT>((text.size() + 2) * tm.tmAveCharWidth);
    if (old) SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
    return width;
}

void CComboBoxOwnerDrawHScroll::Added(const std::u16string& text)
{
    const UINT width = MeasureText(text);
    const int count = ++m_widths[width];
    if (count == 1 && m_widths.rbegin()->first == width) SetHorizontalExtent(width);
}

void CComboBoxOwnerDrawHScroll::Deleted(int index)
{
    const int length = GetLBTextLen(index);
    if (length < 0) return;
    std::u16string text;
    GetLBText(index, text);
    const UINT width = MeasureText(text);
    auto it = m_widths.find(width);
    if (it == m_widths.end()) return;
    if (--it->second > 0) return;
    const bool widest = std::next(it) == m_widths.end();
    m_widths.erase(it);
    if (widest) SetHorizontalExtent(m_widths.empty() ? 0 : m_widths.rbegin()->first);
}

bool CComboBoxOwnerDrawHScroll::DeleteHighlighted()
{
    if (!m_dropped && !GetDroppedState()) return false;
    const int index = GetCurSel();
    if (index == CB_ERR) return false;
    ::SendMessageW(::GetParent(m_hWnd), WM_COMBO_DELETE_ITEM, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(m_hWnd));
    DeleteString(static_cast<UINT>(index));
    const int count = GetCount();
    if (count > 0) SetCurSel(index < count ? index : count - 1);
    ::SetFocus(m_hWnd);
    return true;
}

BOOL CComboBoxOwnerDrawHScroll::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING:
        if (lParam) Added(reinterpret_cast<LPCWSTR>(lParam));
        break;
    case CB_DELETESTRING: Deleted(static_cast<int>(wParam)); break;
    case CB_RESETCONTENT:
        // Every entry goes, so does every width.
        m_widths.clear();
        SetHorizontalExtent(0);
        break;
    case WM_KEYDOWN:
        if (wParam == VK_DELETE && DeleteHighlighted()) {
            *result = 0;
            return TRUE;
        }
        break;
    case WM_REFLECT_BASE + WM_COMMAND:
        if (HIWORD(wParam) == CBN_DROPDOWN) m_dropped = true;
        if (HIWORD(wParam) == CBN_CLOSEUP) m_dropped = false;
        break;
    default: break;
    }
    return CComboBox::OnWndMsg(message, wParam, lParam, result);
}

void CComboBoxOwnerDrawHScroll::MeasureItem(MEASUREITEMSTRUCT* item)
{
    RECT r{};
    if (m_hWnd) ::GetWindowRect(m_hWnd, &r);
    item->itemWidth = m_hWnd ? static_cast<UINT>(r.right - r.left) : 160;
    int dpiX = 96, dpiY = 96;
    if (m_hWnd) GetWindowDpiSafe(m_hWnd, dpiX, dpiY);
    NONCLIENTMETRICSW ncm{};
    GetNonClientMetricsSafe(ncm, dpiY);
    HDC dc = ::GetDC(nullptr);
    HFONT font = CreateFontIndirectW(&ncm.lfMenuFont);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    DeleteObject(font);
    ::ReleaseDC(nullptr, dc);
    item->itemHeight = static_cast<UINT>(tm.tmHeight + tm.tmInternalLeading + tm.tmExternalLeading);
}

void CComboBoxOwnerDrawHScroll::DrawItem(DRAWITEMSTRUCT* item)
{
    HDC dc = item->hDC;
    const int saved = SaveDC(dc);
    // The entry's whole text, however long.
    std::u16string text;
    if (static_cast<int>(item->itemID) >= 0) GetLBText(static_cast<int>(item->itemID), text);
    else {
        const int n = ::GetWindowTextLengthW(m_hWnd);
        text.resize(static_cast<size_t>(n) + 1);
        text.resize(static_cast<size_t>(::GetWindowTextW(m_hWnd, text.data(), n + 1)));
    }
    SetBkMode(dc, TRANSPARENT);
    HBRUSH background = CreateSolidBrush(GetBkColor(dc));
    RECT r = item->rcItem;
    int left = r.left;
    std::u16string rest = text;
    const size_t bar = text.find(u'|');
    if (bar != std::u16string::npos) {
        const std::u16string label = text.substr(0, bar);
        SIZE extent{};
        GetTextExtentPoint32W(dc, label.c_str(), static_cast<int>(label.size()), &extent);
        RECT head{r.left, r.top, r.left + 8 + extent.cx, r.bottom};
        FillRect(dc, &head, background);
        SetTextColor(dc, RGB(255, 0, 0));
        TextOutW(dc, r.left + 2, r.top, label.c_str(), static_cast<int>(label.size()));
        const int barX = r.left + 2 + extent.cx + 2;
        SetTextColor(dc, RGB(0, 0, 255));
        TextOutW(dc, barX, r.top, u"|", 1);
        left = barX + 4;
        rest = text.substr(bar + 1);
    }
    RECT tail{left, r.top, r.right, r.bottom};
    if (item->itemState & ODS_SELECTED) {
        FillRect(dc, &tail, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        TextOutW(dc, left, r.top, rest.c_str(), static_cast<int>(rest.size()));
    } else {
        FillRect(dc, &tail, background);
        SetTextColor(dc, GetSysColor(COLOR_MENUTEXT));
        TextOutW(dc, left + 2, r.top, rest.c_str(), static_cast<int>(rest.size()));
    }
    if (item->itemState & ODS_FOCUS) DrawFocusRect(dc, &item->rcItem);
    DeleteObject(background);
    RestoreDC(dc, saved);
}
