// The common controls of the desktop layer: list view (report view, check
// boxes, its header), tree view (check-state images, label editing), tab
// control, list box, up-down, tool tips, progress bar and combo box, as
// template or CreateWindowEx controls, and image lists. They notify their
// parent with WM_NOTIFY (WM_COMMAND for list and combo boxes); a dialog
// answers through DWLP_MSGRESULT.
#pragma once

#include "platform/winuser.h"

#define WC_LISTVIEWW u"SysListView32"
#define WC_TREEVIEWW u"SysTreeView32"
#define WC_HEADERW u"SysHeader32"

struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};

// Image lists: cells of one size, each with its transparency. The handle
// stays valid until ImageList_Destroy; a list or tree view without
// LVS_SHAREIMAGELISTS destroys the lists it was given when it goes.
struct CImageListCells;
using HIMAGELIST = CImageListCells*;
constexpr UINT ILC_MASK = 0x0001;
constexpr UINT ILC_COLOR = 0x0000;
constexpr UINT ILC_COLOR4 = 0x0004;
constexpr UINT ILC_COLOR8 = 0x0008;
constexpr UINT ILC_COLOR16 = 0x0010;
constexpr UINT ILC_COLOR24 = 0x0018;
constexpr UINT ILC_COLOR32 = 0x0020;
constexpr UINT ILD_NORMAL = 0x0000;
constexpr UINT ILD_TRANSPARENT = 0x0001;
constexpr UINT ILD_BLEND25 = 0x0002;
constexpr UINT ILD_FOCUS = ILD_BLEND25;
constexpr UINT ILD_BLEND50 = 0x0004;
constexpr UINT ILD_SELECTED = ILD_BLEND50;
constexpr UINT ILD_MASK = 0x0010;
constexpr UINT ILD_OVERLAYMASK = 0x0F00;
constexpr UINT INDEXTOOVERLAYMASK(UINT i) { return i << 8; }
constexpr COLORREF CLR_NONE = 0xFFFFFFFFu;
constexpr COLORREF CLR_DEFAULT = 0xFF000000u;

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
// A new list with copies of the images and overlays (a list of one's own
// from the shared system lists); null for no list.
HIMAGELIST ImageList_Duplicate(HIMAGELIST list);
// The colour ImageList_Draw lays under the images' transparent pixels
// (not with ILD_TRANSPARENT or ILD_MASK); CLR_NONE, the default, leaves
// what was drawn before. Returns the previous colour (CLR_NONE for no list);
// a duplicate keeps it.
COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF colour);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// The bitmap is cut into cells of the list's width; mask: a monochrome
// bitmap whose set pixels are transparent (null: none). The first index
// added, -1 on failure.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
// Pixels of the key colour become transparent.
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF key);
// index -1 appends; the index replaced or added, -1 on failure.
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
inline int ImageList_AddIcon(HIMAGELIST list, HICON icon) { return ImageList_ReplaceIcon(list, -1, icon); }
// index -1 removes every image.
BOOL ImageList_Remove(HIMAGELIST list, int index);
// Overlay 1..15 names an image of the list, drawn over another with
// INDEXTOOVERLAYMASK(overlay) in the style.
BOOL ImageList_SetOverlayImage(HIMAGELIST list, int image, int overlay);
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);
// A strip from a bitmap resource (IMAGE_BITMAP) cut into cells cx wide
// (cx 0: square cells of the strip's height); key: the transparent colour,
// CLR_DEFAULT the strip's top-left pixel, CLR_NONE none.
HIMAGELIST ImageList_LoadImageW(HINSTANCE instance, LPCWSTR name, int cx, int grow, COLORREF key, UINT type, UINT flags);

constexpr UINT NM_FIRST = 0U;
constexpr UINT NM_CLICK = NM_FIRST - 2;
constexpr UINT NM_DBLCLK = NM_FIRST - 3;
constexpr UINT NM_RCLICK = NM_FIRST - 5;
constexpr UINT NM_CUSTOMDRAW = NM_FIRST - 12;

// Custom draw (NM_CUSTOMDRAW) of list views, tree views and push buttons:
// the parent answers each stage with CDRF_* flags; hdc draws in the
// control's client coordinates and rc is the part being drawn.
constexpr DWORD CDDS_PREPAINT = 0x00000001;
constexpr DWORD CDDS_POSTPAINT = 0x00000002;
constexpr DWORD CDDS_ITEM = 0x00010000;
constexpr DWORD CDDS_SUBITEM = 0x00020000;
constexpr DWORD CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT;
constexpr DWORD CDDS_ITEMPOSTPAINT = CDDS_ITEM | CDDS_POSTPAINT;
constexpr LRESULT CDRF_DODEFAULT = 0x00000000;
constexpr LRESULT CDRF_NEWFONT = 0x00000002;
constexpr LRESULT CDRF_SKIPDEFAULT = 0x00000004;
constexpr LRESULT CDRF_NOTIFYPOSTPAINT = 0x00000010;
constexpr LRESULT CDRF_NOTIFYITEMDRAW = 0x00000020;
constexpr LRESULT CDRF_NOTIFYSUBITEMDRAW = 0x00000020;
constexpr UINT CDIS_SELECTED = 0x0001;
constexpr UINT CDIS_GRAYED = 0x0002;
constexpr UINT CDIS_DISABLED = 0x0004;
constexpr UINT CDIS_CHECKED = 0x0008;
constexpr UINT CDIS_FOCUS = 0x0010;
constexpr UINT CDIS_DEFAULT = 0x0020;
constexpr UINT CDIS_HOT = 0x0040;
struct NMCUSTOMDRAW {
    NMHDR hdr;
    DWORD dwDrawStage;
    HDC hdc;
    RECT rc;
    DWORD_PTR dwItemSpec;   // the item's index (list view) or HTREEITEM
    UINT uItemState;
    LPARAM lItemlParam;
};
// clrText and clrTextBk: CLR_DEFAULT until the parent sets them.
struct NMLVCUSTOMDRAW {
    NMCUSTOMDRAW nmcd;
    COLORREF clrText;
    COLORREF clrTextBk;
    int iSubItem;
};
struct NMTVCUSTOMDRAW {
    NMCUSTOMDRAW nmcd;
    COLORREF clrText;
    COLORREF clrTextBk;
    int iLevel;
};

// Owner draw (WM_MEASUREITEM, then WM_DRAWITEM to the parent) of buttons
// with BS_OWNERDRAW, list and combo boxes with the owner-draw styles.
constexpr UINT ODT_LISTBOX = 2;
constexpr UINT ODT_COMBOBOX = 3;
constexpr UINT ODT_BUTTON = 4;
constexpr UINT ODA_DRAWENTIRE = 0x0001;
constexpr UINT ODA_SELECT = 0x0002;
constexpr UINT ODA_FOCUS = 0x0004;
constexpr UINT ODS_SELECTED = 0x0001;
constexpr UINT ODS_GRAYED = 0x0002;
constexpr UINT ODS_DISABLED = 0x0004;
constexpr UINT ODS_CHECKED = 0x0008;
constexpr UINT ODS_FOCUS = 0x0010;
constexpr UINT ODS_DEFAULT = 0x0020;
constexpr UINT ODS_COMBOBOXEDIT = 0x1000;
constexpr UINT ODS_HOTLIGHT = 0x0040;
struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;   // -1 for an empty list or combo box
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
};
struct MEASUREITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemWidth;
    UINT itemHeight;
    ULONG_PTR itemData;
};

// Header: a window of its own that paints through WM_PAINT (a subclass
// may paint it); the visible header of report list views is one.
// Dragging a divider sends HDN_BEGINTRACK (TRUE refuses), HDN_TRACK and
// HDN_ENDTRACK; every change of an item (HDM_SETITEM, a drag, a check box)
// HDN_ITEMCHANGING (TRUE refuses) and HDN_ITEMCHANGED.
constexpr DWORD HDS_HORZ = 0x0000;
constexpr DWORD HDS_BUTTONS = 0x0002;      // items press and send HDN_ITEMCLICK
constexpr DWORD HDS_HOTTRACK = 0x0004;     // the item under the pointer is drawn hot
constexpr DWORD HDS_FULLDRAG = 0x0080;     // items take their width while the divider moves
constexpr DWORD HDS_CHECKBOXES = 0x0400;   // HDF_CHECKBOX items show a box that a click flips
constexpr UINT HDM_FIRST = 0x1200;
constexpr UINT HDM_GETITEMCOUNT = HDM_FIRST + 0;
constexpr UINT HDM_DELETEITEM = HDM_FIRST + 2;
constexpr UINT HDM_LAYOUT = HDM_FIRST + 5;          // lParam HDLAYOUT*: the header's place at the top of the rectangle
constexpr UINT HDM_GETITEMW = HDM_FIRST + 11;
constexpr UINT HDM_SETITEMW = HDM_FIRST + 12;
constexpr UINT HDM_INSERTITEMW = HDM_FIRST + 10;    // wParam the index; the index it got, -1
// In the header's own coordinates: where a point lies; a column's rectangle.
constexpr UINT HDM_HITTEST = HDM_FIRST + 6;       // lParam HDHITTESTINFO*; the item or -1
constexpr UINT HDM_GETITEMRECT = HDM_FIRST + 7;   // wParam the item, lParam RECT*
constexpr UINT HHT_NOWHERE = 0x0001;
constexpr UINT HHT_ONHEADER = 0x0002;
constexpr UINT HHT_ONDIVIDER = 0x0004;   // within a few pixels of an item's right edge
constexpr UINT HHT_TORIGHT = 0x0400;
struct HDHITTESTINFO {
    POINT pt;
    UINT flags;
    int iItem;
};
struct HDLAYOUT {
    RECT* prc;
    WINDOWPOS* pwpos;
};
constexpr UINT HDI_WIDTH = 0x0001;
constexpr UINT HDI_TEXT = 0x0002;
constexpr UINT HDI_FORMAT = 0x0004;
constexpr UINT HDI_LPARAM = 0x0008;
constexpr UINT HDI_IMAGE = 0x0020;
constexpr UINT HDI_ORDER = 0x0080;
constexpr UINT HDI_STATE = 0x0200;
constexpr int HDF_LEFT = 0x0000;
constexpr int HDF_RIGHT = 0x0001;
constexpr int HDF_CENTER = 0x0002;
constexpr int HDF_JUSTIFYMASK = 0x0003;
constexpr int HDF_CHECKBOX = 0x0040;
constexpr int HDF_CHECKED = 0x0080;
constexpr int HDF_SORTDOWN = 0x0200;
constexpr int HDF_SORTUP = 0x0400;
constexpr int HDF_STRING = 0x4000;
struct HDITEMW {
    UINT mask;
    int cxy;
    LPWSTR pszText;
    HBITMAP hbm;
    int cchTextMax;
    int fmt;
    LPARAM lParam;
    int iImage;
    int iOrder;
    UINT type;
    void* pvFilter;
    UINT state;
};
constexpr UINT HDN_FIRST = 0U - 300U;
constexpr UINT HDN_ITEMCHANGINGW = HDN_FIRST - 20;
constexpr UINT HDN_ITEMCHANGEDW = HDN_FIRST - 21;
constexpr UINT HDN_ITEMCLICKW = HDN_FIRST - 22;
constexpr UINT HDN_BEGINTRACKW = HDN_FIRST - 26;   // pitem: the width before
constexpr UINT HDN_ENDTRACKW = HDN_FIRST - 27;     // pitem: the width at the end
constexpr UINT HDN_TRACKW = HDN_FIRST - 28;        // pitem: the width now; TRUE ends the drag
constexpr UINT HDN_ITEMSTATEICONCLICK = HDN_FIRST - 16;   // TRUE keeps the box as it is
struct NMHEADERW {
    NMHDR hdr;
    int iItem;
    int iButton;   // 0 the left button
    HDITEMW* pitem;
};

// List view.
constexpr DWORD LVS_ICON = 0x0000;
constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_SMALLICON = 0x0002;
constexpr DWORD LVS_LIST = 0x0003;
constexpr DWORD LVS_TYPEMASK = 0x0003;
constexpr DWORD LVS_SINGLESEL = 0x0004;
constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
constexpr DWORD LVS_SHAREIMAGELISTS = 0x0040;
constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
constexpr DWORD LVS_NOSORTHEADER = 0x8000;
constexpr int LVSIL_NORMAL = 0;
constexpr int LVSIL_SMALL = 1;
constexpr int LVSIL_STATE = 2;
constexpr DWORD LVS_EX_CHECKBOXES = 0x00000004;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x00000020;
constexpr DWORD LVS_EX_GRIDLINES = 0x00000001;

constexpr UINT LVM_FIRST = 0x1000;
constexpr UINT LVM_GETIMAGELIST = LVM_FIRST + 2;
constexpr UINT LVM_SETIMAGELIST = LVM_FIRST + 3;   // the old list back
constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;
constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
constexpr UINT LVM_GETNEXTITEM = LVM_FIRST + 12;
constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
constexpr UINT LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;
constexpr UINT LVM_GETHEADER = LVM_FIRST + 31;
// wParam the item, lParam POINT*: the row's picture as a one-image list
// (the caller's to destroy) and its top-left corner in the list.
constexpr UINT LVM_CREATEDRAGIMAGE = LVM_FIRST + 33;
constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;
constexpr UINT LVM_GETITEMSTATE = LVM_FIRST + 44;
constexpr UINT LVM_GETSELECTEDCOUNT = LVM_FIRST + 50;
constexpr UINT LVM_GETTOPINDEX = LVM_FIRST + 39;       // the first row shown
constexpr UINT LVM_GETCOUNTPERPAGE = LVM_FIRST + 40;   // the rows that fit the client area
// The items' callback texts are asked again (LVN_GETDISPINFOW).
constexpr UINT LVM_REDRAWITEMS = LVM_FIRST + 21;   // wParam first, lParam last
constexpr UINT LVM_UPDATE = LVM_FIRST + 42;        // wParam the item
constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;
constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
constexpr UINT LVM_GETITEMW = LVM_FIRST + 75;
constexpr UINT LVM_SETITEMW = LVM_FIRST + 76;
constexpr UINT LVM_INSERTITEMW = LVM_FIRST + 77;
constexpr UINT LVM_INSERTCOLUMNW = LVM_FIRST + 97;
constexpr UINT LVM_SETCOLUMNW = LVM_FIRST + 96;     // the given fields of an existing column
constexpr UINT LVM_DELETECOLUMN = LVM_FIRST + 28;
constexpr UINT LVM_GETITEMTEXTW = LVM_FIRST + 115;
constexpr UINT LVM_SETITEMTEXTW = LVM_FIRST + 116;

constexpr UINT LVIF_TEXT = 0x0001;
constexpr UINT LVIF_IMAGE = 0x0002;
constexpr UINT LVIF_PARAM = 0x0004;
constexpr UINT LVIF_STATE = 0x0008;
constexpr UINT LVIS_FOCUSED = 0x0001;
constexpr UINT LVIS_SELECTED = 0x0002;
constexpr UINT LVIS_OVERLAYMASK = 0x0F00;
constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
constexpr UINT LVNI_ALL = 0x0000;
constexpr UINT LVNI_FOCUSED = 0x0001;
constexpr UINT LVNI_SELECTED = 0x0002;
constexpr UINT LVCF_FMT = 0x0001;
constexpr UINT LVCF_WIDTH = 0x0002;
constexpr UINT LVCF_TEXT = 0x0004;
constexpr UINT LVCF_SUBITEM = 0x0008;
constexpr int LVCFMT_LEFT = 0x0000;
constexpr int LVCFMT_RIGHT = 0x0001;
constexpr int LVCFMT_CENTER = 0x0002;

// State image 1 is "unchecked", 2 "checked" (check boxes).
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT i) { return i << 12; }

struct LVITEMW {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
    int iIndent;
};
struct LVCOLUMNW {
    UINT mask;
    int fmt;
    int cx;
    LPWSTR pszText;
    int cchTextMax;
    int iSubItem;
    int iImage;
    int iOrder;
};
constexpr UINT LVN_FIRST = 0U - 100U;
constexpr UINT LVN_ITEMCHANGING = LVN_FIRST - 0;
constexpr UINT LVN_ITEMCHANGED = LVN_FIRST - 1;
constexpr UINT LVN_COLUMNCLICK = LVN_FIRST - 8;
// A text set as LPSTR_TEXTCALLBACKW is the parent's: asked as the item
// shows and for LVM_GETITEMTEXTW; LVIF_DI_SETITEM in the answer's mask
// makes the control keep it.
constexpr UINT LVN_GETDISPINFOW = LVN_FIRST - 77;
constexpr UINT LVIF_DI_SETITEM = 0x1000;
struct NMLVDISPINFOW {
    NMHDR hdr;
    LVITEMW item;
};
struct NMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
};
// Where a point lies (LVM_HITTEST, LVM_SUBITEMHITTEST): the item, its
// column and the part of it; -1 and LVHT_NOWHERE off every item.
constexpr UINT LVM_GETITEMRECT = LVM_FIRST + 14;      // lParam RECT*, left = LVIR_*
constexpr UINT LVM_HITTEST = LVM_FIRST + 18;
constexpr UINT LVM_ENSUREVISIBLE = LVM_FIRST + 19;    // wParam item, lParam partial ok
constexpr UINT LVM_SCROLL = LVM_FIRST + 20;           // wParam dx, lParam dy in pixels (whole rows)
constexpr UINT LVM_SORTITEMS = LVM_FIRST + 48;        // wParam lParamSort, lParam PFNLVCOMPARE
constexpr UINT LVM_GETSUBITEMRECT = LVM_FIRST + 56;   // lParam RECT*, top = column, left = LVIR_*
constexpr UINT LVM_SUBITEMHITTEST = LVM_FIRST + 57;
constexpr UINT LVM_FINDITEMW = LVM_FIRST + 83;        // wParam start (-1: the first), lParam LVFINDINFOW*
constexpr UINT LVM_SETINSERTMARK = LVM_FIRST + 166;   // lParam LVINSERTMARK*
constexpr UINT LVM_GETINSERTMARK = LVM_FIRST + 167;
constexpr UINT LVIS_DROPHILITED = 0x0008;
constexpr int LVIR_BOUNDS = 0;
constexpr int LVIR_ICON = 1;
constexpr int LVIR_LABEL = 2;
constexpr int LVIR_SELECTBOUNDS = 3;
constexpr UINT LVHT_NOWHERE = 0x0001;
constexpr UINT LVHT_ONITEMICON = 0x0002;
constexpr UINT LVHT_ONITEMLABEL = 0x0004;
constexpr UINT LVHT_ONITEMSTATEICON = 0x0008;
constexpr UINT LVHT_ONITEM = LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON;
constexpr UINT LVHT_BELOW = 0x0010;
struct LVHITTESTINFO {
    POINT pt;
    UINT flags;
    int iItem;
    int iSubItem;
    int iGroup;
};
constexpr UINT LVFI_PARAM = 0x0001;
constexpr UINT LVFI_STRING = 0x0002;
constexpr UINT LVFI_PARTIAL = 0x0008;   // with LVFI_STRING: a prefix, case-insensitive
constexpr UINT LVFI_WRAP = 0x0020;      // on from the first item after the last
struct LVFINDINFOW {
    UINT flags;
    LPCWSTR psz;
    LPARAM lParam;
    POINT pt;
    UINT vkDirection;
};
using PFNLVCOMPARE = int (*)(LPARAM, LPARAM, LPARAM);
constexpr DWORD LVIM_AFTER = 0x00000001;
struct LVINSERTMARK {
    UINT cbSize;
    DWORD dwFlags;
    int iItem;   // -1: none
    DWORD dwReserved;
};
// Before the list acts on a key.
constexpr UINT LVN_KEYDOWN = LVN_FIRST - 55;
struct NMLVKEYDOWN {
    NMHDR hdr;
    WORD wVKey;
    UINT flags;
};
// Once per item as it goes (NMLISTVIEW: iItem, lParam); LVM_DELETEALLITEMS
// asks LVN_DELETEALLITEMS first, TRUE there spares the per-item ones.
constexpr UINT LVN_DELETEITEM = LVN_FIRST - 3;
constexpr UINT LVN_DELETEALLITEMS = LVN_FIRST - 4;
// The left button held on an item moved past the drag distance (NMLISTVIEW:
// iItem, ptAction); once per press.
constexpr UINT LVN_BEGINDRAG = LVN_FIRST - 9;

// Tree view.
struct CTreeItem;
using HTREEITEM = CTreeItem*;
#define TVI_ROOT (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x10000)))
#define TVI_FIRST (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFF)))
#define TVI_LAST (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFE)))
#define TVI_SORT (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFD)))

constexpr DWORD TVS_HASBUTTONS = 0x0001;
constexpr DWORD TVS_HASLINES = 0x0002;
constexpr DWORD TVS_LINESATROOT = 0x0004;
constexpr DWORD TVS_EDITLABELS = 0x0008;
constexpr DWORD TVS_SHOWSELALWAYS = 0x0020;
constexpr DWORD TVS_CHECKBOXES = 0x0100;
constexpr DWORD TVS_INFOTIP = 0x0800;        // hovering asks TVN_GETINFOTIPW for a tip
constexpr DWORD TVS_FULLROWSELECT = 0x1000;  // the whole row selects and highlights

constexpr UINT TVM_FIRST = 0x1100;
constexpr UINT TVM_DELETEITEM = TVM_FIRST + 1;
constexpr UINT TVM_EXPAND = TVM_FIRST + 2;
constexpr UINT TVM_GETCOUNT = TVM_FIRST + 5;
constexpr UINT TVM_GETIMAGELIST = TVM_FIRST + 8;
constexpr UINT TVM_SETIMAGELIST = TVM_FIRST + 9;   // the old list back
constexpr int TVSIL_NORMAL = 0;
constexpr int TVSIL_STATE = 2;
constexpr UINT TVM_GETNEXTITEM = TVM_FIRST + 10;
constexpr UINT TVM_SELECTITEM = TVM_FIRST + 11;
constexpr UINT TVM_GETEDITCONTROL = TVM_FIRST + 15;
constexpr UINT TVM_HITTEST = TVM_FIRST + 17;
constexpr UINT TVM_ENDEDITLABELNOW = TVM_FIRST + 22;
constexpr UINT TVM_GETITEMSTATE = TVM_FIRST + 39;
constexpr UINT TVM_INSERTITEMW = TVM_FIRST + 50;
constexpr UINT TVM_GETITEMW = TVM_FIRST + 62;
constexpr UINT TVM_SETITEMW = TVM_FIRST + 63;
constexpr UINT TVM_EDITLABELW = TVM_FIRST + 65;
constexpr UINT TVM_GETITEMRECT = TVM_FIRST + 4;      // wParam TRUE: the label only; lParam RECT* holding the item
constexpr UINT TVM_SORTCHILDREN = TVM_FIRST + 19;    // wParam recurse, lParam the parent; by text
constexpr UINT TVM_ENSUREVISIBLE = TVM_FIRST + 20;   // its parents expand, the view scrolls to it
constexpr UINT TVM_SORTCHILDRENCB = TVM_FIRST + 21;  // lParam TVSORTCB*
using PFNTVCOMPARE = int (*)(LPARAM, LPARAM, LPARAM);
struct TVSORTCB {
    struct CTreeItem* hParent;
    PFNTVCOMPARE lpfnCompare;
    LPARAM lParam;
};

constexpr UINT TVIF_TEXT = 0x0001;
constexpr UINT TVIF_IMAGE = 0x0002;
constexpr UINT TVIF_PARAM = 0x0004;
constexpr UINT TVIF_STATE = 0x0008;
constexpr UINT TVIF_HANDLE = 0x0010;
constexpr UINT TVIF_SELECTEDIMAGE = 0x0020;
constexpr UINT TVIF_CHILDREN = 0x0040;
constexpr UINT TVIS_SELECTED = 0x0002;
constexpr UINT TVIS_EXPANDED = 0x0020;
constexpr UINT TVIS_EXPANDEDONCE = 0x0040;   // set by the first expansion
constexpr UINT TVIS_EXPANDPARTIAL = 0x0080;
constexpr UINT TVIS_OVERLAYMASK = 0x0F00;
constexpr UINT TVIS_STATEIMAGEMASK = 0xF000;
constexpr UINT TVE_COLLAPSE = 0x0001;
constexpr UINT TVE_EXPAND = 0x0002;
constexpr UINT TVE_TOGGLE = 0x0003;
constexpr UINT TVGN_ROOT = 0x0000;
constexpr UINT TVGN_NEXT = 0x0001;
constexpr UINT TVGN_PREVIOUS = 0x0002;
constexpr UINT TVGN_PARENT = 0x0003;
constexpr UINT TVGN_CHILD = 0x0004;
constexpr UINT TVGN_CARET = 0x0009;
constexpr UINT TVC_UNKNOWN = 0x0000;
constexpr UINT TVC_BYMOUSE = 0x0001;
constexpr UINT TVC_BYKEYBOARD = 0x0002;
constexpr UINT TVHT_NOWHERE = 0x0001;
constexpr UINT TVHT_ONITEMICON = 0x0002;
constexpr UINT TVHT_ONITEMLABEL = 0x0004;
constexpr UINT TVHT_ONITEMBUTTON = 0x0010;
constexpr UINT TVHT_ONITEMRIGHT = 0x0020;   // on the row, right of the label
constexpr UINT TVHT_ONITEMSTATEICON = 0x0040;

struct TVITEMW {
    UINT mask;
    HTREEITEM hItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    int iSelectedImage;
    int cChildren;
    LPARAM lParam;
};
struct TVINSERTSTRUCTW {
    HTREEITEM hParent;
    HTREEITEM hInsertAfter;
    TVITEMW item;
};
struct TVHITTESTINFO {
    POINT pt;
    UINT flags;
    HTREEITEM hItem;
};
// cChildren: the parent answers TVN_GETDISPINFOW when the item shows.
constexpr int I_CHILDRENCALLBACK = -1;
constexpr UINT TVN_FIRST = 0U - 400U;
constexpr UINT TVN_KEYDOWN = TVN_FIRST - 12;
constexpr UINT TVN_GETDISPINFOW = TVN_FIRST - 52;   // NMTVDISPINFOW: fill in what item.mask asks
constexpr UINT TVN_ITEMCHANGEDW = TVN_FIRST - 19;
constexpr UINT TVN_SELCHANGINGW = TVN_FIRST - 50;
constexpr UINT TVN_SELCHANGEDW = TVN_FIRST - 51;
constexpr UINT TVN_ITEMEXPANDINGW = TVN_FIRST - 54;
constexpr UINT TVN_ITEMEXPANDEDW = TVN_FIRST - 55;
constexpr UINT TVN_DELETEITEMW = TVN_FIRST - 58;
constexpr UINT TVN_BEGINLABELEDITW = TVN_FIRST - 59;
constexpr UINT TVN_ENDLABELEDITW = TVN_FIRST - 60;
// Before a state change (check box, ...): TRUE refuses it (NMTVITEMCHANGE).
constexpr UINT TVN_ITEMCHANGINGW = TVN_FIRST - 17;
// With TVS_INFOTIP, the tip of the item under the mouse.
constexpr UINT TVN_GETINFOTIPW = TVN_FIRST - 14;
struct NMTVGETINFOTIPW {
    NMHDR hdr;
    LPWSTR pszText;
    int cchTextMax;
    struct CTreeItem* hItem;
    LPARAM lParam;
};
struct NMTREEVIEWW {
    NMHDR hdr;
    UINT action;
    TVITEMW itemOld;
    TVITEMW itemNew;
    POINT ptDrag;
};
struct NMTVDISPINFOW {
    NMHDR hdr;
    TVITEMW item;
};
struct NMTVITEMCHANGE {
    NMHDR hdr;
    UINT uChanged;
    HTREEITEM hItem;
    UINT uStateNew;
    UINT uStateOld;
    LPARAM lParam;
};

// Progress bar.
#define PROGRESS_CLASSW u"msctls_progress32"
constexpr DWORD PBS_SMOOTH = 0x01;
constexpr DWORD PBS_VERTICAL = 0x04;
constexpr DWORD PBS_MARQUEE = 0x08;
constexpr UINT PBM_SETRANGE = WM_USER + 1;    // LOWORD min, HIWORD max; the old range back
constexpr UINT PBM_SETPOS = WM_USER + 2;      // the old position back
constexpr UINT PBM_DELTAPOS = WM_USER + 3;
constexpr UINT PBM_SETSTEP = WM_USER + 4;
constexpr UINT PBM_STEPIT = WM_USER + 5;
constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
constexpr UINT PBM_GETRANGE = WM_USER + 7;    // wParam TRUE: the low end, else the high
constexpr UINT PBM_GETPOS = WM_USER + 8;
constexpr UINT PBM_SETMARQUEE = WM_USER + 10;

// Combo box (drop-down list and drop-down with an edit part).
#define WC_COMBOBOXW u"ComboBox"
constexpr DWORD CBS_SIMPLE = 0x0001;
constexpr DWORD CBS_DROPDOWN = 0x0002;
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr DWORD CBS_AUTOHSCROLL = 0x0040;
constexpr DWORD CBS_OWNERDRAWFIXED = 0x0010;
constexpr DWORD CBS_OWNERDRAWVARIABLE = 0x0020;
constexpr DWORD CBS_SORT = 0x0100;
constexpr DWORD CBS_HASSTRINGS = 0x0200;
constexpr UINT CB_GETEDITSEL = 0x0140;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_FINDSTRING = 0x014C;
constexpr UINT CB_SELECTSTRING = 0x014D;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CB_SHOWDROPDOWN = 0x014F;
constexpr UINT CB_GETITEMDATA = 0x0150;
constexpr UINT CB_SETITEMDATA = 0x0151;
// Owner-drawn combo boxes (CBS_OWNERDRAWFIXED, CBS_OWNERDRAWVARIABLE): the
// parent measures the items (WM_MEASUREITEM: once for a fixed one, as each
// item comes for a variable one; itemID -1 is the selection field) and
// draws them (WM_DRAWITEM, ODS_COMBOBOXEDIT for the field). Without
// CBS_HASSTRINGS the lParam of CB_ADDSTRING is the item's data.
constexpr UINT CB_SETITEMHEIGHT = 0x0153;
constexpr UINT CB_GETITEMHEIGHT = 0x0154;
constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
constexpr UINT CB_GETDROPPEDCONTROLRECT = 0x0152;   // lParam RECT*, screen coordinates of the field and its list
constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
// The width in pixels the drop-down list scrolls across (WS_HSCROLL combo
// boxes show a bar when it is wider than the list).
constexpr UINT CB_GETHORIZONTALEXTENT = 0x015D;
constexpr UINT CB_SETHORIZONTALEXTENT = 0x015E;
constexpr LRESULT CB_ERR = -1;
// The combo box's parts, each a window of its own: the edit line of a
// CBS_DROPDOWN box (class "Edit", id 1001, a child of the combo box) and
// the drop-down list (class "ComboLBox", id 1000, a child of the desktop:
// no parent). The list answers the list box's read messages (LB_GETCOUNT,
// LB_GETTEXT, LB_GETTEXTLEN, LB_GETCURSEL, LB_GETTOPINDEX, LB_GETITEMRECT,
// LB_ITEMFROMPOINT, in its client coordinates); both get their pointer
// input as messages, and the keys of the open list go to the edit line
// or the combo box, whichever has the focus. While the list is open,
// CB_GETCURSEL is the entry highlighted in it.
#define WC_COMBOLBOXW u"ComboLBox"
constexpr UINT CB_GETCOMBOBOXINFO = 0x0164;
constexpr DWORD STATE_SYSTEM_PRESSED = 0x00000008;
constexpr DWORD STATE_SYSTEM_INVISIBLE = 0x00008000;
struct COMBOBOXINFO {
    DWORD cbSize;
    RECT rcItem;        // the selection field, client coordinates
    RECT rcButton;      // the arrow button
    DWORD stateButton;  // STATE_SYSTEM_PRESSED while the list is open
    HWND hwndCombo;
    HWND hwndItem;      // the edit line; null for CBS_DROPDOWNLIST
    HWND hwndList;
};
// FALSE with ERROR_INVALID_PARAMETER when cbSize is not the record's, and
// for a window that is no combo box.
BOOL GetComboBoxInfo(HWND combo, COMBOBOXINFO* info);
constexpr WORD CBN_SELCHANGE = 1;
constexpr WORD CBN_DBLCLK = 2;
constexpr WORD CBN_SETFOCUS = 3;
constexpr WORD CBN_KILLFOCUS = 4;
constexpr WORD CBN_EDITCHANGE = 5;
constexpr WORD CBN_DROPDOWN = 7;
constexpr WORD CBN_CLOSEUP = 8;
constexpr WORD CBN_SELENDOK = 9;

// Animation: clips (RIFF AVI, uncompressed or RLE8 frames) from a file
// path or an "AVI" resource (ACM_OPENW: wParam the module, lParam the
// name). ACM_PLAY: wParam the repeat count (-1 endless), lParam
// MAKELPARAM(first, last frame; 0xFFFF the last); first == last shows that
// frame. ACS_TRANSPARENT draws the first frame's top-left colour as the
// parent's background. ACN_START and ACN_STOP come as WM_COMMAND.
#define ANIMATE_CLASSW u"SysAnimate32"
constexpr DWORD ACS_CENTER = 0x0001;
constexpr DWORD ACS_TRANSPARENT = 0x0002;
constexpr DWORD ACS_AUTOPLAY = 0x0004;
constexpr DWORD ACS_TIMER = 0x0008;
constexpr UINT ACM_PLAY = WM_USER + 101;
constexpr UINT ACM_STOP = WM_USER + 102;
constexpr UINT ACM_OPENW = WM_USER + 103;
constexpr UINT ACM_ISPLAYING = WM_USER + 104;
constexpr WORD ACN_START = 1;
constexpr WORD ACN_STOP = 2;

// Date and time picker over the toolkit's date-time editor (calendar popup
// for dates unless DTS_UPDOWN). DTN_DATETIMECHANGE comes for the user's
// changes only. DTS_SHOWNONE has no check box here: the value is always
// valid.
#define DATETIMEPICK_CLASSW u"SysDateTimePick32"
constexpr DWORD DTS_UPDOWN = 0x0001;
constexpr DWORD DTS_SHOWNONE = 0x0002;
constexpr DWORD DTS_SHORTDATEFORMAT = 0x0000;
constexpr DWORD DTS_LONGDATEFORMAT = 0x0004;
constexpr DWORD DTS_SHORTDATECENTURYFORMAT = 0x000C;
constexpr DWORD DTS_TIMEFORMAT = 0x0009;
constexpr UINT DTM_FIRST = 0x1000;
constexpr UINT DTM_GETSYSTEMTIME = DTM_FIRST + 1;
constexpr UINT DTM_SETSYSTEMTIME = DTM_FIRST + 2;
constexpr UINT DTM_GETRANGE = DTM_FIRST + 3;
constexpr UINT DTM_SETRANGE = DTM_FIRST + 4;
constexpr UINT DTM_SETFORMATW = DTM_FIRST + 50;
constexpr LRESULT GDT_ERROR = -1;
constexpr WPARAM GDT_VALID = 0;
constexpr WPARAM GDT_NONE = 1;
constexpr DWORD GDTR_MIN = 0x0001;
constexpr DWORD GDTR_MAX = 0x0002;
constexpr UINT DTN_FIRST2 = 0U - 753U;
constexpr UINT DTN_DATETIMECHANGE = DTN_FIRST2 - 6;
struct NMDATETIMECHANGE {
    NMHDR nmhdr;
    DWORD dwFlags;
    SYSTEMTIME st;
};

// List box.
#define WC_LISTBOXW u"ListBox"
constexpr DWORD LBS_NOTIFY = 0x0001;
constexpr DWORD LBS_SORT = 0x0002;
constexpr DWORD LBS_MULTIPLESEL = 0x0008;
// Owner-drawn list boxes: measured (WM_MEASUREITEM, ODT_LISTBOX: once when
// fixed, each item as it comes when variable) and drawn (WM_DRAWITEM) by
// the parent; without LBS_HASSTRINGS an added item's lParam is its data.
constexpr DWORD LBS_OWNERDRAWFIXED = 0x0010;
constexpr DWORD LBS_OWNERDRAWVARIABLE = 0x0020;
constexpr DWORD LBS_HASSTRINGS = 0x0040;
constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
constexpr DWORD LBS_EXTENDEDSEL = 0x0800;
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETSEL = 0x0185;        // wParam TRUE selects; lParam the item, -1 all
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETSEL = 0x0187;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;       // the buffer holds LB_GETTEXTLEN + 1 characters
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_SELECTSTRING = 0x018C;
constexpr UINT LB_GETTOPINDEX = 0x018E;
constexpr UINT LB_FINDSTRING = 0x018F;
constexpr UINT LB_GETSELCOUNT = 0x0190;
constexpr UINT LB_GETSELITEMS = 0x0191;   // wParam the room, lParam an int array
constexpr UINT LB_SETTOPINDEX = 0x0197;
constexpr UINT LB_GETITEMRECT = 0x0198;
constexpr UINT LB_GETITEMDATA = 0x0199;
constexpr UINT LB_SETITEMDATA = 0x019A;
constexpr UINT LB_SETCARETINDEX = 0x019E;
constexpr UINT LB_GETCARETINDEX = 0x019F;
constexpr UINT LB_SETITEMHEIGHT = 0x01A0;
constexpr UINT LB_GETITEMHEIGHT = 0x01A1;
constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
constexpr UINT LB_ITEMFROMPOINT = 0x01A9;   // LOWORD the item, HIWORD 1 when outside
constexpr LRESULT LB_ERR = -1;
constexpr WORD LBN_SELCHANGE = 1;
constexpr WORD LBN_DBLCLK = 2;
constexpr WORD LBN_SELCANCEL = 3;
constexpr WORD LBN_SETFOCUS = 4;
constexpr WORD LBN_KILLFOCUS = 5;

// Tab control.
#define WC_TABCONTROLW u"SysTabControl32"
constexpr DWORD TCS_BOTTOM = 0x0002;
constexpr DWORD TCS_BUTTONS = 0x0100;
constexpr DWORD TCS_MULTILINE = 0x0200;
constexpr DWORD TCS_FIXEDWIDTH = 0x0400;
constexpr DWORD TCS_TOOLTIPS = 0x4000;
constexpr DWORD TCS_FOCUSNEVER = 0x8000;
constexpr UINT TCM_FIRST = 0x1300;
constexpr UINT TCM_GETIMAGELIST = TCM_FIRST + 2;
constexpr UINT TCM_SETIMAGELIST = TCM_FIRST + 3;
constexpr UINT TCM_GETITEMCOUNT = TCM_FIRST + 4;
constexpr UINT TCM_DELETEITEM = TCM_FIRST + 8;
constexpr UINT TCM_DELETEALLITEMS = TCM_FIRST + 9;
constexpr UINT TCM_GETITEMRECT = TCM_FIRST + 10;
constexpr UINT TCM_GETCURSEL = TCM_FIRST + 11;
constexpr UINT TCM_SETCURSEL = TCM_FIRST + 12;   // no notification; the old index back
constexpr UINT TCM_HITTEST = TCM_FIRST + 13;
constexpr UINT TCM_ADJUSTRECT = TCM_FIRST + 40;  // wParam FALSE: window to display rectangle
constexpr UINT TCM_GETCURFOCUS = TCM_FIRST + 47;
constexpr UINT TCM_SETCURFOCUS = TCM_FIRST + 48;
constexpr UINT TCM_GETITEMW = TCM_FIRST + 60;
constexpr UINT TCM_SETITEMW = TCM_FIRST + 61;
constexpr UINT TCM_INSERTITEMW = TCM_FIRST + 62;
constexpr UINT TCIF_TEXT = 0x0001;
constexpr UINT TCIF_IMAGE = 0x0002;
constexpr UINT TCIF_PARAM = 0x0008;
constexpr UINT TCIF_STATE = 0x0010;
constexpr DWORD TCIS_BUTTONPRESSED = 0x0001;
constexpr DWORD TCIS_HIGHLIGHTED = 0x0002;
struct TCITEMW {
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};
constexpr UINT TCHT_NOWHERE = 0x0001;
constexpr UINT TCHT_ONITEMICON = 0x0002;
constexpr UINT TCHT_ONITEMLABEL = 0x0004;
constexpr UINT TCHT_ONITEM = TCHT_ONITEMICON | TCHT_ONITEMLABEL;
struct TCHITTESTINFO {
    POINT pt;
    UINT flags;
};
constexpr UINT TCN_FIRST = 0U - 550U;
constexpr UINT TCN_KEYDOWN = TCN_FIRST - 0;
constexpr UINT TCN_SELCHANGE = TCN_FIRST - 1;
constexpr UINT TCN_SELCHANGING = TCN_FIRST - 2;   // TRUE keeps the current tab

// Up-down control: its buddy is the window before it in the Z order with
// UDS_AUTOBUDDY; with UDS_SETBUDDYINT the buddy's text is the position.
#define UPDOWN_CLASSW u"msctls_updown32"
constexpr DWORD UDS_WRAP = 0x0001;
constexpr DWORD UDS_SETBUDDYINT = 0x0002;
constexpr DWORD UDS_ALIGNRIGHT = 0x0004;
constexpr DWORD UDS_ALIGNLEFT = 0x0008;
constexpr DWORD UDS_AUTOBUDDY = 0x0010;
constexpr DWORD UDS_ARROWKEYS = 0x0020;
constexpr DWORD UDS_HORZ = 0x0040;
constexpr DWORD UDS_NOTHOUSANDS = 0x0080;
constexpr UINT UDM_SETRANGE = WM_USER + 101;   // LOWORD the high end, HIWORD the low
constexpr UINT UDM_GETRANGE = WM_USER + 102;
constexpr UINT UDM_SETPOS = WM_USER + 103;
constexpr UINT UDM_GETPOS = WM_USER + 104;
constexpr UINT UDM_SETBUDDY = WM_USER + 105;
constexpr UINT UDM_GETBUDDY = WM_USER + 106;
constexpr UINT UDM_SETRANGE32 = WM_USER + 111;
constexpr UINT UDM_GETRANGE32 = WM_USER + 112;  // wParam, lParam: int* low and high
constexpr UINT UDM_SETPOS32 = WM_USER + 113;
constexpr UINT UDM_GETPOS32 = WM_USER + 114;    // lParam: BOOL* set when the buddy's text is no number
constexpr UINT UDN_FIRST = 0U - 721U;
constexpr UINT UDN_DELTAPOS = UDN_FIRST - 1;    // TRUE refuses the step
struct NMUPDOWN {
    NMHDR hdr;
    int iPos;
    int iDelta;
};

// Tool tips: tools are windows (TTF_IDISHWND) or rectangles of a window;
// the text may come from the owner (LPSTR_TEXTCALLBACKW: TTN_GETDISPINFOW).
#define TOOLTIPS_CLASSW u"tooltips_class32"
#define LPSTR_TEXTCALLBACKW (reinterpret_cast<LPWSTR>(static_cast<INT_PTR>(-1)))
constexpr DWORD TTS_ALWAYSTIP = 0x01;
constexpr DWORD TTS_NOPREFIX = 0x02;
constexpr DWORD TTS_BALLOON = 0x40;
constexpr UINT TTF_IDISHWND = 0x0001;
constexpr UINT TTF_CENTERTIP = 0x0002;
constexpr UINT TTF_SUBCLASS = 0x0010;
constexpr UINT TTF_TRACK = 0x0020;
constexpr UINT TTF_ABSOLUTE = 0x0080;
constexpr UINT TTF_TRANSPARENT = 0x0100;
struct TOOLINFOW {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPWSTR lpszText;   // a string resource id with hinst
    LPARAM lParam;
    void* lpReserved;
};
constexpr UINT TTM_ACTIVATE = WM_USER + 1;
constexpr UINT TTM_SETDELAYTIME = WM_USER + 3;
constexpr UINT TTM_RELAYEVENT = WM_USER + 7;   // lParam: the MSG of a mouse message
constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
constexpr UINT TTM_TRACKACTIVATE = WM_USER + 17;
constexpr UINT TTM_TRACKPOSITION = WM_USER + 18;   // lParam MAKELPARAM(x, y) on the screen
constexpr UINT TTM_SETMAXTIPWIDTH = WM_USER + 24;
constexpr UINT TTM_POP = WM_USER + 28;
constexpr UINT TTM_POPUP = WM_USER + 34;
constexpr UINT TTM_ADDTOOLW = WM_USER + 50;
constexpr UINT TTM_DELTOOLW = WM_USER + 51;
constexpr UINT TTM_NEWTOOLRECTW = WM_USER + 52;
constexpr UINT TTM_GETTOOLINFOW = WM_USER + 53;
constexpr UINT TTM_SETTOOLINFOW = WM_USER + 54;
constexpr UINT TTM_GETTEXTW = WM_USER + 56;
constexpr UINT TTM_UPDATETIPTEXTW = WM_USER + 57;
constexpr UINT TTN_FIRST = 0U - 520U;
constexpr UINT TTN_NEEDTEXTA = TTN_FIRST - 0;
constexpr UINT TTN_SHOW = TTN_FIRST - 1;
constexpr UINT TTN_POP = TTN_FIRST - 2;
constexpr UINT TTN_GETDISPINFOW = TTN_FIRST - 10;
constexpr UINT TTN_NEEDTEXTW = TTN_GETDISPINFOW;
struct NMTTDISPINFOW {
    NMHDR hdr;
    LPWSTR lpszText;   // or a string id with hinst, or szText
    WCHAR szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
};

// The neutral names programs use are the wide forms.
constexpr UINT LVM_INSERTITEM = LVM_INSERTITEMW;
constexpr UINT LVM_SETITEMTEXT = LVM_SETITEMTEXTW;
constexpr UINT LVM_FINDITEM = LVM_FINDITEMW;
constexpr UINT LVN_GETDISPINFO = LVN_GETDISPINFOW;
constexpr UINT TVM_INSERTITEM = TVM_INSERTITEMW;
constexpr UINT TVM_GETITEM = TVM_GETITEMW;
constexpr UINT TVM_SETITEM = TVM_SETITEMW;
constexpr UINT TVN_SELCHANGING = TVN_SELCHANGINGW;
constexpr UINT TVN_SELCHANGED = TVN_SELCHANGEDW;
constexpr UINT TVN_GETDISPINFO = TVN_GETDISPINFOW;
constexpr UINT TVN_ITEMEXPANDING = TVN_ITEMEXPANDINGW;
constexpr UINT TVN_ITEMEXPANDED = TVN_ITEMEXPANDEDW;
constexpr UINT TVN_DELETEITEM = TVN_DELETEITEMW;
constexpr UINT TVN_BEGINLABELEDIT = TVN_BEGINLABELEDITW;
constexpr UINT TVN_ENDLABELEDIT = TVN_ENDLABELEDITW;
constexpr UINT TVN_ITEMCHANGING = TVN_ITEMCHANGINGW;
constexpr UINT TVN_ITEMCHANGED = TVN_ITEMCHANGEDW;
constexpr UINT TVN_GETINFOTIP = TVN_GETINFOTIPW;
constexpr UINT HDN_ITEMCLICK = HDN_ITEMCLICKW;
constexpr UINT HDN_ITEMCHANGING = HDN_ITEMCHANGINGW;
constexpr UINT HDN_ITEMCHANGED = HDN_ITEMCHANGEDW;
constexpr UINT HDN_BEGINTRACK = HDN_BEGINTRACKW;
constexpr UINT HDN_TRACK = HDN_TRACKW;
constexpr UINT HDN_ENDTRACK = HDN_ENDTRACKW;
using HDITEM = HDITEMW;
using NMHEADER = NMHEADERW;
using NMTVGETINFOTIP = NMTVGETINFOTIPW;
