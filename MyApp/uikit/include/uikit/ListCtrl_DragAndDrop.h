// A list view that drags its rows and takes drops between rows over OLE
// drag and drop. What the data means is its parent's: the list asks it,
// with WM_NOTIFY (wParam the list's id), to render the dragged rows, to
// take dropped data and to delete moved rows.
#pragma once

#include <vector>

#include "platform/afxcmn.h"
#include "uikit/DataObject.h"

// The list's notifications.
constexpr UINT LDN_INSERTDATA = static_cast<UINT>(-191);   // NMDDDATA (DataObject.h): 0 refused, 2 taken as a copy, else taken
constexpr UINT LDN_DELETEITEM = static_cast<UINT>(-192);   // NMLDDITEM: non-zero, the parent removed the row
constexpr UINT LDN_DRAGIMAGE = static_cast<UINT>(-193);    // NMLDDIMAGE: the parent stores an image list
constexpr UINT LDN_RENDERDATA = static_cast<UINT>(-194);   // NMLDDRENDER: the parent stores a handle
constexpr UINT LDN_HEADERCHECK = static_cast<UINT>(-195);  // NMLDDHEADERCHECK

struct NMLDDITEM {
    NMHDR hdr;
    int iItem;
};

struct NMLDDIMAGE {
    NMHDR hdr;
    int iItem;
    HIMAGELIST hImageList;   // out, preset null
};

// Rendering a drag: iItem is the pressed row, piItems the rows dragged
// (the selection when the pressed row is selected, else the pressed row),
// in list order. The parent allocates hData (movable global memory); the
// data object owns it from then on.
struct NMLDDRENDER {
    NMHDR hdr;
    int iItem;
    CLIPFORMAT cfFormat;
    HGLOBAL hData;   // out, preset null
    int cItems;
    const int* piItems;
};

struct NMLDDHEADERCHECK {
    NMHDR hdr;
    int iColumn;
    int bChecked;
};

class CListCtrl_DragAndDrop : public CListCtrl, public CDropTarget {
public:
    CListCtrl_DragAndDrop();
    ~CListCtrl_DragAndDrop() override;

    // RegisterDragDrop's result for the list's window.
    virtual HRESULT RegisterDropTarget();
    // No more drags start from the list; it stays a drop target.
    virtual void DisableDrag();
    // The formats to render and accept, in order of preference; 1 when
    // the list was replaced, 0 for none (the list kept) or no memory
    // (no formats left).
    virtual int SetDragFormats(int count, const CLIPFORMAT* formats);
    // A drag of the row (and the selection it belongs to) from the point;
    // 1 when one took place.
    virtual int BeginDrag(int item, POINT pt);
    // Hooks consulted when a drag begins.
    virtual int RefuseDrag(int item);
    virtual int CanDragItem(int item);
    // The parent's drag image (LDN_DRAGIMAGE), else the list's own.
    virtual HIMAGELIST CreateDragImage(int item);
    // LDN_RENDERDATA; the handle (null: none), with the entry's format and
    // medium filled.
    virtual HGLOBAL RenderDragData(int item, CLIPFORMAT format, FORMATETC* fe, STGMEDIUM* medium);
    // LDN_DELETEITEM; a parent that does not remove the row leaves it to
    // the list (LVM_DELETEITEM).
    virtual void DeleteDraggedItem(int item);
    // LDN_INSERTDATA's result.
    virtual LRESULT InsertDroppedData(int index, CLIPFORMAT format, HGLOBAL data, int copy, BOOL foreign);
    virtual LRESULT NotifyHeaderCheck(int column, int checked);

    // A check box in the column's header item (show) or none; 0 for
    // columns above 256 and lists without a header.
    LRESULT SetHeaderCheckBox(int column, BOOL show);
    // The rows of the drag in progress from this list (empty else).
    std::vector<int> GetDraggedItems() const;

    HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) override;
    HRESULT DragOver(DWORD keyState, POINTL pt, DWORD* effect) override;
    HRESULT DragLeave() override;
    HRESULT Drop(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) override;

    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

protected:
    LRESULT Notify(NMHDR& hdr, UINT code) { return NotifyParentOf(m_hWnd, hdr, code); }
    // Where a point over the list drops: the row and whether after it;
    // false when the list has no rows (then row 0, before).
    bool DropPlace(POINTL screen, int& item, bool& after);
    bool IsDraggedHere(int item) const;
    HWND Header();

    HWND m_hHeader = nullptr;
    int m_nHeaderChanging = 0;
    int m_nDropItem = -1;
    bool m_bDropAfter = false;
    bool m_bDragEnabled = true;
    bool m_bDataAcceptable = false;
    HRESULT m_hrOle;
};
