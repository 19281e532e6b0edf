#include "uikit/MyPropertySheet.h"

#include "foundation/OsVersion.h"
#include "platform/commctrl.h"
#include "platform/prsht.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "uikit/OwnerDrawHelpers.h"

namespace {

std::u16string LoadCaption(UINT id)
{
    WCHAR text[260] = {};
    AfxLoadString(id, text, 260);
    return text;
}

}   // namespace

CMyPropertySheet::CMyPropertySheet() : CPropertySheet(u"") {}

CMyPropertySheet::CMyPropertySheet(UINT captionId, HWND parent, UINT selectPage)
    : CPropertySheet(LoadCaption(captionId).c_str(), parent, selectPage)
{
}

CMyPropertySheet::CMyPropertySheet(LPCWSTR caption, HWND parent, UINT selectPage)
    : CPropertySheet(caption, parent, selectPage)
{
}

BOOL CMyPropertySheet::InsertPage(int index, CPropertyPage* page)
{
    if (!page || GetPageIndex(page) >= 0) return TRUE;
    if (index < 0 || index >= GetPageCount()) {
        const int before = GetPageCount();
        AddPage(page);
        return GetPageCount() > before;
    }
    return InsertPageAt(index, page);
}

void CMyPropertySheet::RemovePageIfPresent(CPropertyPage* page)
{
    const int index = GetPageIndex(page);
    if (index >= 0) RemovePage(index);
}

void CMyPropertySheet::SetElevationShield(UINT buttonId, BOOL on)
{
    if (!IsWindowsVistaOrLater()) return;
    if (on) ++m_shieldCount;
    else if (m_shieldCount > 0) --m_shieldCount;
    m_shieldId = buttonId;
    RedrawShieldButton(buttonId, m_shieldCount > 0);
}

void CMyPropertySheet::MarkButton(HWND button)
{
    // The layer's own shield mark, and the skinned look by custom draw.
    ::SendMessageW(button, BCM_SETSHIELD, 0, m_shieldCount > 0);
    ::InvalidateRect(button, nullptr, TRUE);
    ::UpdateWindow(button);
}

int CMyPropertySheet::RedrawShieldButton(UINT buttonId, BOOL retry)
{
    HWND button = m_hWnd ? ::GetDlgItem(m_hWnd, static_cast<int>(buttonId)) : nullptr;
    if (!button) {
        if (retry && !m_timer && m_hWnd) {
            m_timer = SetTimer(kShieldTimer, 1000);
            return 2;
        }
        return 0;
    }
    MarkButton(button);
    return 1;
}

void CMyPropertySheet::FindTabControl()
{
    if (m_hWnd) m_tab = reinterpret_cast<HWND>(::SendMessageW(m_hWnd, PSM_GETTABCONTROL, 0, 0));
}

void CMyPropertySheet::ScrollTabIntoView()
{
    // The strip has no arrow window to click: it brings the chosen tab
    // into view itself, so there is nothing left to do here.
}

BOOL CMyPropertySheet::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (!m_tab) FindTabControl();
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header && header->hwndFrom == m_tab && m_tab && header->code == TCN_SELCHANGE) {
        ScrollTabIntoView();
        return CPropertySheet::OnNotify(wParam, lParam, result);
    }
    if (header && header->code == NM_CUSTOMDRAW && IsWindowsVistaOrLater() && m_shieldCount > 0 &&
        header->idFrom == m_shieldId) {
        *result = OnButtonCustomDraw(m_hWnd, reinterpret_cast<NMCUSTOMDRAW*>(lParam), 0);
        return TRUE;
    }
    return CPropertySheet::OnNotify(wParam, lParam, result);
}

BOOL CMyPropertySheet::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    case WM_CREATE:
        if (m_shieldCount > 0) RedrawShieldButton(m_shieldId, TRUE);
        break;
    case WM_TIMER:
        if (wParam == kShieldTimer && m_timer) {
            if (HWND button = ::GetDlgItem(m_hWnd, static_cast<int>(m_shieldId))) {
                KillTimer(m_timer);
                m_timer = 0;
                MarkButton(button);
            }
            *result = 0;
            return TRUE;
        }
        break;
    case WM_DESTROY:
        if (m_timer) {
            KillTimer(m_timer);
            m_timer = 0;
        }
        m_tab = nullptr;
        break;
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (item && item->CtlType == ODT_BUTTON && item->CtlID == m_shieldId && item->itemAction && m_shieldCount > 0) {
            DrawSkinnedButton(m_hWnd, item->hDC, static_cast<int>(item->CtlID), item->rcItem, item->itemState, 0);
            *result = TRUE;
            return TRUE;
        }
        break;
    }
    default: break;
    }
    return CPropertySheet::OnWndMsg(message, wParam, lParam, result);
}
