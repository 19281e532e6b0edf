/*
 * Gives a combo box a horizontal scroll range, two-colour item drawing, deletion with the Delete
 * key and a tip for entries too wide for the list. AttachCombo subclasses the combo box with its
 * edit and list windows, and those two parts report back through m_combo. Messages that add,
 * delete or reset entries pass through OnWndMsg, which updates m_widths before the base class
 * acts. That map counts entries per text width, and its largest key is the scroll extent.
 */
#include "uikit/ComboBoxOwnerDrawHScroll.h"

#include <iterator>

#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "uikit/CVykToolTip.h"
#include "uikit/DwmLoader.h"

CComboBoxOwnerDrawHScroll::CComboBoxOwnerDrawHScroll()
{
    m_edit.m_combo = this;
    m_list.m_combo = this;
}

// The parts leave the shared tool tip with the object (their windows stay
// with the combo box when the object goes first).
CComboBoxOwnerDrawHScroll::~CComboBoxOwnerDrawHScroll()
{
    for (CWnd* part : {static_cast<CWnd*>(&m_edit), static_cast<CWnd*>(&m_list)})
        if (const HWND hwnd = part->GetSafeHwnd()) GetSharedToolTip()->RemoveTool(hwnd, 0);
}

BOOL CComboBoxOwnerDrawHScroll::AttachCombo(HWND combo)
{
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (GetComboBoxInfo(combo, &info)) {
        CVykToolTip* tip = GetSharedToolTip();
        // A part that already has a window is skipped, so a second call adds neither a second
        // subclass nor a second tool. If the combo box information cannot be had, only the combo
        // box itself is taken over.
        if (info.hwndItem && !m_edit.GetSafeHwnd() && m_edit.SubclassWindow(info.hwndItem)) tip->AddWindowTool(info.hwndItem, 0);
        if (info.hwndList && !m_list.GetSafeHwnd() && m_list.SubclassWindow(info.hwndList)) tip->AddWindowTool(info.hwndList, 0);
    }
    return SubclassWindow(combo);
}

BOOL CComboBoxEdit::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Delete is swallowed only when an entry was removed. With the list closed or nothing
    // highlighted, DeleteHighlighted returns false and the key goes on to edit the text.
    if (message == WM_KEYDOWN && wParam == VK_DELETE && m_combo->DeleteHighlighted()) {
        *result = 0;
        return TRUE;
    }
    // The tool is registered under this window handle, so it goes while m_hWnd still names the
    // window, before the base class sees the message.
    if (message == WM_NCDESTROY) GetSharedToolTip()->RemoveTool(m_hWnd, 0);
    return CEdit::OnWndMsg(message, wParam, lParam, result);
}

BOOL CComboBoxList::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_MOUSEMOVE) {
        // The list's own move first: the highlight follows the pointer, and
        // the tip is of the entry now under it.
        *result = DefWindowProc(message, wParam, lParam);
        m_combo->ShowEntryTip();
        return TRUE;
    }
    if (message == WM_NCDESTROY) GetSharedToolTip()->RemoveTool(m_hWnd, 0);
    return CListBox::OnWndMsg(message, wParam, lParam, result);
}

void CComboBoxOwnerDrawHScroll::ShowEntryTip()
{
    CVykToolTip* tip = GetSharedToolTip();
    const HWND list = m_list.GetSafeHwnd();
    if (!tip->GetSafeHwnd() || !list) return;
    const int index = GetCurSel();
    // Moves within one entry end here, so the tip is not hidden and shown again. After a close
    // m_lastShown is -1, which is also CB_ERR, so a move with nothing highlighted ends here too.
    if (index == m_lastShown) return;
    m_lastShown = index;
    std::u16string text;
    if (index != CB_ERR) GetLBText(index, text);
    RECT client{};
    ::GetClientRect(list, &client);
    tip->Hide();
    // MeasureText includes a margin of two average characters. With a client width of 200 and an
    // average of 6, a text 190 wide measures 202 and gets a tip; one 188 wide measures 200 and
    // gets none.
    if (text.empty() || static_cast<LONG>(MeasureText(text)) <= client.right - client.left) return;
    tip->SetTool(list, 0, nullptr, text.c_str(), 0);
    tip->ShowForFocus(list, 0, nullptr);
}

// The list closed: its tip goes with it, and the next opening shows the
// entry under the pointer again.
void CComboBoxOwnerDrawHScroll::HideEntryTip()
{
    m_lastShown = -1;
    CVykToolTip* tip = GetSharedToolTip();
    // The shared tip may be showing for another window, so it is hidden only when its current tool
    // is the list's.
    if (tip->m_current >= 0 && tip->m_current < tip->m_toolCount && tip->m_tools[tip->m_current].hwnd == m_list.GetSafeHwnd())
        tip->Hide();
}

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
    // Only a new largest width moves the extent. With 120 and 200 held, another 200 raises a count
    // to 2 and changes nothing, while 250 starts at 1, is the last key and becomes the extent.
    if (count == 1 && m_widths.rbegin()->first == width) SetHorizontalExtent(width);
}

// Must run while the entry still exists, since its width is measured again from its text. With one
// entry of 120 and two of 200, deleting a 200 leaves a count of 1; deleting the other erases the
// key and the extent drops to 120.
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

// The parent is told before the entry goes, so the index it receives still names that entry.
// DeleteString then sends CB_DELETESTRING through OnWndMsg, which keeps m_widths in step.
bool CComboBoxOwnerDrawHScroll::DeleteHighlighted()
{
    if (!m_dropped && !GetDroppedState()) return false;
    const int index = GetCurSel();
    if (index == CB_ERR) return false;
    ::SendMessageW(::GetParent(m_hWnd), WM_COMBO_DELETE_ITEM, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(m_hWnd));
    DeleteString(static_cast<UINT>(index));
    const int count = GetCount();
    // The highlight stays at the same index, or moves to the new last entry: deleting index 2 of 3
    // leaves two entries and selects 1.
    if (count > 0) SetCurSel(index < count ? index : count - 1);
    ::SetFocus(m_edit.GetSafeHwnd() ? m_edit.GetSafeHwnd() : m_hWnd);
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
    case WM_REFLECT_BASE + WM_COMMAND:
        if (HIWORD(wParam) == CBN_DROPDOWN) m_dropped = true;
        if (HIWORD(wParam) == CBN_CLOSEUP) {
            m_dropped = false;
            HideEntryTip();
            // Not when the list closed because the focus went elsewhere.
            const HWND focus = ::GetFocus();
            if (m_edit.GetSafeHwnd() && (focus == m_hWnd || focus == m_edit.GetSafeHwnd())) ::SetFocus(m_edit.GetSafeHwnd());
        }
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
    // A negative itemID names no list entry, so the window's own text is drawn instead.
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
        // The label's field and the rest meet without a gap: with r.left 0 and a label 20 wide,
        // head ends at 28, the bar stands at 24 and left becomes 28.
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
