// The base of the program's property sheets and wizards: pages inserted at
// a position or removed only when present, one button marked as needing
// elevation (the shield, kept while any request holds it, waiting for the
// button with a one-second retry when it does not exist yet), and the
// selected tab kept in view (the layer's strip scrolls the chosen tab into
// view on PSM_SETCURSEL and on a click itself).
#pragma once

#include "platform/afxdlgs.h"

class CMyPropertySheet : public CPropertySheet {
public:
    static constexpr UINT_PTR kShieldTimer = 100;

    CMyPropertySheet();
    explicit CMyPropertySheet(UINT captionId, HWND parent = nullptr, UINT selectPage = 0);
    explicit CMyPropertySheet(LPCWSTR caption, HWND parent = nullptr, UINT selectPage = 0);

    // Index outside 0..count - 1: appended. A page the sheet has: nothing.
    // False when the open sheet refuses the page.
    BOOL InsertPage(int index, CPropertyPage* page);
    void RemovePageIfPresent(CPropertyPage* page);
    void SetElevationShield(UINT buttonId, BOOL on);
    // 1 repainted, 2 waiting for the button (timer), 0 no button.
    int RedrawShieldButton(UINT buttonId, BOOL retry);
    int ShieldRequests() const { return m_shieldCount; }
    bool ShieldTimerRunning() const { return m_timer != 0; }

    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

protected:
    bool TakesSheetMessages() const override { return true; }

private:
    void FindTabControl();
    void ScrollTabIntoView();
    void MarkButton(HWND button);

    HWND m_tab = nullptr;
    UINT_PTR m_timer = 0;
    UINT m_shieldId = 0;
    int m_shieldCount = 0;
};
