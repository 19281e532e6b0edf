// The flat, theme-coloured header of report lists: subclassed over a list
// view's header, it paints every item itself (background, the bottom
// fifth's gradient, sort arrow, check box, text, a two-pixel separator),
// tracks the item under the mouse and flips item check boxes itself,
// telling the parent with HDN_ITEMCHANGEDW. Sizing, dragging and clicks
// stay the system header's.
#pragma once

#include "platform/afxcmn.h"

class CVykHeaderControl : public CHeaderCtrl {
public:
    ~CVykHeaderControl() override = default;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    HFONT m_font = nullptr;   // the last WM_SETFONT's, not owned
    int m_hot = -1;           // the item under the mouse, also the one pressed last
    int m_textHeight = 16;
    int m_textPadding = 5;
    int m_ctrlId = 0;         // GWL_ID, read when first needed

private:
    void PaintItem(HDC hdc, int index);
    void RepaintItem(int index);
    void ToggleCheckBox(POINT point);
    void TrackHot(POINT point);
};
