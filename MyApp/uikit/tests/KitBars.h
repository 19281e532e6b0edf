// The bars of a frame as the kit's tests set them up.
#pragma once

#include <initializer_list>
#include <utility>

#include "uikit/CVykStatusBar.h"
#include "uikit/CVykToolBar.h"

namespace kittest {

// A push button of text on the bar for each id.
inline void AddTextButtons(CVykToolBar& bar, std::initializer_list<std::pair<UINT, const char16_t*>> items)
{
    for (const auto& [id, text] : items) {
        tagTOOLBUTTON_DESC d;
        d.mask = VTBDM_ID | VTBDM_TEXT | VTBDM_STYLE;
        d.id = id;
        d.text = text;
        d.styleMask = ~0u;
        d.styleValue = VTBS_PUSH | VTBS_TEXT;
        bar.AppendRecord(d, FALSE);
    }
}

// The status bar along the bottom of the frame's client area: the message
// pane, a pane paneWidth wide with paneText, and the size grip.
inline bool MakeStatusBar(CVykStatusBar& status, HWND frame, int paneWidth, const char16_t* paneText)
{
    RECT client{};
    GetClientRect(frame, &client);
    status.SetBarStyle(CBRS_ALIGN_BOTTOM | 0x0004);
    if (!status.Create(frame, RECT{0, client.bottom - 24, client.right, client.bottom}, u"status",
                       WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, AFX_IDW_STATUS_BAR))
        return false;
    const UINT ids[] = {1, 5};
    status.SetIndicators(ids, 2);
    status.SetPaneWidth(1, paneWidth);
    status.SetPaneText(1, paneText, TRUE);
    status.AddSizeGrip();
    return true;
}

} // namespace kittest
