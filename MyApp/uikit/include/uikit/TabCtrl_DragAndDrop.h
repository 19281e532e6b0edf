// The kit's tab strip with tabs reordered by dragging them and with OLE
// drops onto a tab. The parent moves the tabs and takes the data, asked
// with WM_NOTIFY (wParam the control's id).
#pragma once

#include <vector>

#include "uikit/DataObject.h"
#include "uikit/VykTabControl.h"

// The tab control's notifications.
constexpr UINT TDN_MOVETAB = static_cast<UINT>(-577);     // NMTDDMOVE: 1 + the moved tab's new index, 0 not moved
constexpr UINT TDN_INSERTDATA = static_cast<UINT>(-578);  // NMDDDATA (DataObject.h; iIndex the tab): as the list's
constexpr UINT TDN_QUERYDROP = static_cast<UINT>(-579);   // NMTDDQUERY: non-zero, the tab takes the format

struct NMTDDMOVE {
    NMHDR hdr;
    int iPressed;   // the tab being dragged
    int iHover;     // the tab under the pointer
};

struct NMTDDQUERY {
    NMHDR hdr;
    int iTab;
    CLIPFORMAT cfFormat;
};

class CTabCtrl_DragAndDrop : public CVykTabControl, public CDropTarget {
public:
    CTabCtrl_DragAndDrop();
    ~CTabCtrl_DragAndDrop() override;

    virtual HRESULT RegisterDropTarget();
    // As the list's: 1 when replaced; 0 for none or no memory.
    virtual int SetDragFormats(int count, const CLIPFORMAT* formats);
    virtual LRESULT QueryTabDrop(int tab, CLIPFORMAT format);
    virtual LRESULT InsertDroppedData(int tab, CLIPFORMAT format, HGLOBAL data, int copy, BOOL foreign);
    virtual LRESULT NotifyTabMoved(int pressed, int hover);

    HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) override;
    HRESULT DragOver(DWORD keyState, POINTL pt, DWORD* effect) override;
    HRESULT DragLeave() override;
    HRESULT Drop(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) override;

    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

protected:
    LRESULT NotifyRecord(NMHDR& hdr, UINT code) { return NotifyParentOf(m_hWnd, hdr, code); }

    int m_dropTab = -1;
    CLIPFORMAT m_dropFormat = 0;
    HRESULT m_hrOle;
    POINT m_pressPt{0, 0};
    int m_pressedTab = -1;
    bool m_dragging = false;
    DWORD m_pressTime = 0;
};
