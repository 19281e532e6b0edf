// The kit's tab strip: owner-painted tabs with round top corners in the
// theme's colours over a framed body, in a window of its own with the
// system tab control's shape (TCITEM records, the current selection, hit
// tests, rectangle adjustment) and its notifications to the parent:
// NM_CLICK on every left press, TCN_SELCHANGING (non-zero keeps the old
// tab) and TCN_SELCHANGE, NM_RCLICK on every right release. When the tabs
// do not fit, two arrows at the right end scroll them.
#pragma once

#include "foundation/Arrays.h"
#include "platform/afxwin.h"
#include "platform/commctrl.h"

// One tab, owned by the control.
class CVykTabData {
public:
    CVykTabData() = default;
    CVykTabData(const CVykTabData&) = delete;
    CVykTabData& operator=(const CVykTabData&) = delete;
    virtual ~CVykTabData();

    // state = (value & mask) | (state & ~mask)
    void SetState(DWORD value, DWORD mask) { m_state = (value & mask) | (m_state & ~mask); }
    // A copy of text (null: none); false when memory runs out.
    bool SetText(LPCWSTR text);

    int m_image = -1;
    LPWSTR m_text = nullptr;
    int m_textLength = 0;
    DWORD m_state = 0;   // bit 0: the current tab; the rest the owner's
    int m_width = 0;
    RECT m_rect{0, 0, 0, 0};   // empty while scrolled out of view
    LONGLONG m_param = 0;
};

// The class registered for the control.
inline constexpr const char16_t* kVykTabControlClass = u"_VYK_TAB_CONTROL_";

class CVykTabControl : public CWnd {
public:
    CVykTabControl();
    ~CVykTabControl() override;

    using CWnd::Create;
    int Create(CWnd* parent, const RECT& rect, LPCWSTR windowName, DWORD style, UINT id);
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;

    // The new index, or -1 (nothing changed). An index outside the tabs
    // appends; the first tab becomes current; a tab inserted before the
    // current one moves the current index with it.
    int InsertItem(int index, const TCITEMW* item);
    BOOL SetItem(int index, const TCITEMW* item);
    // The text is copied into the caller's buffer (cchTextMax), always
    // terminated; the state is the whole word.
    BOOL GetItem(int index, TCITEMW* item) const;
    // Deleting the current tab leaves no selection; an earlier tab moves
    // the current index down with its tab.
    BOOL DeleteItem(int index);
    BOOL DeleteAllItems();
    int GetItemCount() const { return m_tabs.GetCount(); }
    int GetCurSel() const { return m_curSel; }
    // The previous index, or 0 for a bad index; no notification, no layout.
    int SetCurSel(int index);
    // The tab under the client point (part: TCHT_*), or -1.
    int HitTest(POINT pt, UINT* part) const;
    // 1 the right arrow, 0 the left one, -1 none (always without overflow).
    int HitTestArrows(POINT pt) const;
    BOOL GetItemRect(int index, RECT* rect) const;
    // larger: body to window rectangle; else window to body.
    void AdjustRect(BOOL larger, RECT* rect) const;
    // A copy of the font; the next layout takes its height.
    BOOL SetFont(HFONT font, BOOL redraw);
    HFONT GetFont(BOOL recreate);
    BOOL LoadImageList(UINT bitmapId, int imageWidth, int grow, COLORREF mask);
    void InvalidateTabs(BOOL erase);
    // Tab widths and places; with every tab fitting, none stays scrolled out.
    void RecalcLayout();

    // A hook for derived classes; the control never calls it.
    virtual void OnTabsChanged() {}

    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // What the layout and painting use (pixels).
    int GetTabHeight() const { return m_tabHeight; }
    int GetTextHeight() const { return m_textHeight; }
    int GetFirstVisible() const { return m_firstVisible; }
    bool HasOverflow() const { return m_overflow != 0; }
    const RECT& GetBodyRect() const { return m_body; }

protected:
    // The text and tab heights of a font's metrics.
    static void HeightsOf(const TEXTMETRICW& tm, int& textHeight, int& tabHeight);
    void OnSize(int cx, int cy);
    void LayOut();
    void OnPaint();
    void OnLButtonDown(POINT pt);
    void OnLButtonUp(POINT pt);
    void OnMouseMove(POINT pt);
    void OnMouseLeave();
    LRESULT Notify(UINT code);
    void DrawTab(HDC dc, int index);
    void DrawScrollArrow(HDC dc, int which, bool pushed);
    void InvalidateTab(int index);
    void InvalidateArrows();
    RECT ArrowRect(int which) const;
    CVykTabData* Tab(int index) const { return m_tabs.GetAt(index); }
    bool ValidIndex(int index) const { return index >= 0 && index < m_tabs.GetCount(); }

    RECT m_client{0, 0, 0, 0};
    RECT m_body{0, 0, 0, 0};
    HIMAGELIST m_images = nullptr;
    HFONT m_font = nullptr;
    int m_curSel = -1;
    int m_hot = -1;
    int m_pressed = -1;
    int m_pressedArrow = -1;
    CArrayT<CVykTabData*> m_tabs;
    int m_firstVisible = 0;
    int m_overflow = 0;
    int m_textHeight = 16;
    int m_stripInset = 0;
    int m_tabInset = 1;
    int m_textPadding = 5;
    int m_imageGap = 3;
    int m_corner = 4;
    int m_drop = 3;
    int m_frameWidth = 1;
    int m_imageWidth = 16;
    int m_tabHeight = 24;
    bool m_fontSet = false;   // SetFont gave the heights
    int m_minTabWidth = 16;
    int m_border = 2;
    LONGLONG m_id = 0;
    bool m_idKnown = false;
};
