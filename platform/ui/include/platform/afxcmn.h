// Control classes in the class-library shape: an object stands for one
// control window (made by Create, or a template's control taken with
// SubclassWindow, SubclassDlgItem or DDX_Control) and each member is the
// control's message. Owner-drawn buttons, list boxes and combo boxes draw
// and measure in DrawItem and MeasureItem: the parent hands the control its
// WM_DRAWITEM and WM_MEASUREITEM back (OnChildNotify).
#pragma once

#include <string>

#include "platform/afxwin.h"
#include "platform/commctrl.h"

// Wraps the standard and common controls so that callers use typed methods in place of raw
// messages. An inline method casts its arguments into WPARAM and LPARAM, sends them through CWnd's
// SendMessage and casts the LRESULT back. The control classes therefore keep no copy of the
// control's state, and an object needs its window attached before such calls mean anything.
// Drawing runs the other way: OnChildNotify is overridden where a class has DrawItem or
// MeasureItem, whose base versions are empty for derived classes to fill in. CImageList stands
// apart, as it holds a handle rather than a window and has ownership to keep straight.
class CEdit;

// Serves push buttons, check boxes and radio buttons alike; the style given to Create decides
// which it is and so which methods have an effect.
class CButton : public CWnd {
public:
    BOOL Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // 0 is clear, 1 checked and 2 the undecided state of a three-state box, so don't treat the
    // result as a plain yes or no.
    int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
    // A set of bits: the check state together with the pushed and focus flags. Test it with a
    // mask; comparing the whole value fails as soon as the button has the focus.
    UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
    // Changes only the pressed look. It neither checks the button nor tells the parent of a click.
    void SetState(BOOL highlight) { SendMessage(BM_SETSTATE, highlight); }
    // The low 16 bits of a window style belong to the control class and the high ones to the
    // window. 0x50010009, a visible child with a tab stop, gives 0x0009, an automatic radio
    // button. Flags such as text alignment are in the result as well as the type.
    UINT GetButtonStyle() const { return GetStyle() & 0xFFFF; }
    void SetButtonStyle(UINT style, BOOL redraw = TRUE) { SendMessage(BM_SETSTYLE, style, redraw); }
    // BM_SETIMAGE and BM_GETIMAGE: the image before, the caller's to keep.
    HBITMAP SetBitmap(HBITMAP bitmap)
    {
        // One message serves bitmaps and icons, and wParam says how the handle in lParam is to be
        // read. IMAGE_BITMAP here must agree with the handle's kind and with the type GetBitmap
        // asks for.
        return reinterpret_cast<HBITMAP>(SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
    }
    HBITMAP GetBitmap() const { return reinterpret_cast<HBITMAP>(SendMessage(BM_GETIMAGE, IMAGE_BITMAP)); }
    HICON SetIcon(HICON icon)
    {
        return reinterpret_cast<HICON>(SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)));
    }
    HICON GetIcon() const { return reinterpret_cast<HICON>(SendMessage(BM_GETIMAGE, IMAGE_ICON)); }
    // BCM_SETSHIELD: the elevation shield beside the text.
    BOOL SetShield(BOOL shield) { return static_cast<BOOL>(SendMessage(BCM_SETSHIELD, 0, shield)); }
    // BS_OWNERDRAW: the button's drawing.
    virtual void DrawItem(DRAWITEMSTRUCT*) {}
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

// An owner-drawn button showing one of its bitmaps by its state.
class CBitmapButton : public CButton {
public:
    // BITMAP resources; 0 for a state without its own.
    BOOL LoadBitmaps(UINT normal, UINT selected = 0, UINT focus = 0, UINT disabled = 0);
    // The button takes the normal bitmap's size.
    void SizeToContent();
    // The pressed, else focused, else disabled bitmap when the state has it
    // and the button a bitmap for it, else the normal one, at the item's
    // top left.
    void DrawItem(DRAWITEMSTRUCT* item) override;

    // Held by value, so these bitmap objects live exactly as long as the button object and must
    // not be needed after it.
    CBitmap m_bitmap, m_bitmapSel, m_bitmapFocus, m_bitmapDisabled;
};

class CStatic : public CWnd {
public:
    // 0xFFFF is the usual id of a label nobody looks up. Several labels may share it, so give one
    // its own id if it has to be found by id later.
    BOOL Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
    // STM_SETIMAGE and STM_GETIMAGE (SS_BITMAP, SS_ICON): the image before,
    // the caller's to keep.
    HBITMAP SetBitmap(HBITMAP bitmap)
    {
        return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
    }
    HBITMAP GetBitmap() const { return reinterpret_cast<HBITMAP>(SendMessage(STM_GETIMAGE, IMAGE_BITMAP)); }
    // STM_SETICON takes the icon in wParam, unlike the STM_SETIMAGE of SetBitmap, which takes its
    // handle in lParam.
    HICON SetIcon(HICON icon) { return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon))); }
    HICON GetIcon() const { return reinterpret_cast<HICON>(SendMessage(STM_GETICON)); }
};

// Positions in the text count UTF-16 units from 0, so a character outside the BMP takes two.
class CEdit : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // end is one past the last selected unit, so start == end means a bare caret with nothing
    // selected.
    void GetSel(int& start, int& end) const;
    // By the EM_SETSEL rules 0 and -1 select the whole text, and a start of -1 drops the
    // selection.
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    // With nothing selected the text goes in at the caret. By default the user can't undo the
    // change; pass TRUE to allow it.
    void ReplaceSel(LPCWSTR text, BOOL canUndo = FALSE)
    {
        SendMessage(EM_REPLACESEL, canUndo, reinterpret_cast<LPARAM>(text));
    }
    // Sends the same message as LimitText. The limit holds back what the user types or pastes, not
    // text the program sets, and 0 asks for the largest limit the control has.
    void SetLimitText(UINT max) { SendMessage(EM_LIMITTEXT, max); }
    void LimitText(int max = 0) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(max)); }
    BOOL SetReadOnly(BOOL readOnly = TRUE) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, readOnly)); }
    // The control raises this flag when the user edits and lowers it when the program sets the
    // whole text. After saving, clear it with SetModify(FALSE), or the text still counts as
    // changed.
    BOOL GetModify() const { return static_cast<BOOL>(SendMessage(EM_GETMODIFY)); }
    void SetModify(BOOL modified = TRUE) { SendMessage(EM_SETMODIFY, modified); }
};

// Errors come back as the message's own negative values, LB_ERR (-1) and LB_ERRSPACE (-2), so
// check for a negative result before using one as an index or count.
class CListBox : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // With LBS_SORT the item lands in its sorted place, so use the returned index and don't assume
    // the last one. InsertString ignores the sorting and appends for an index of -1.
    int AddString(LPCWSTR text) { return Int(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
    int InsertString(int index, LPCWSTR text)
    {
        return Int(SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
    }
    // Returns how many items are left. Later items move down by one, so delete several from the
    // highest index: removing 2 first would turn item 5 into item 4.
    int DeleteString(UINT index) { return Int(SendMessage(LB_DELETESTRING, index)); }
    void ResetContent() { SendMessage(LB_RESETCONTENT); }
    int GetCount() const { return Int(SendMessage(LB_GETCOUNT)); }
    // No size is passed, so buffer must have room for GetTextLen(index) + 1 units, the last for
    // the terminator. The overload with a string needs no such care.
    int GetText(int index, LPWSTR buffer) const
    {
        return Int(SendMessage(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer)));
    }
    // LB_GETTEXTLEN, then LB_GETTEXT; empty for a bad index.
    void GetText(int index, std::u16string& text) const;
    int GetTextLen(int index) const { return Int(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(index))); }
    // Meant for single selection. In a multiple-selection list it gives the item with the focus,
    // selected or not; use GetSel or GetSelItems there.
    int GetCurSel() const { return Int(SendMessage(LB_GETCURSEL)); }
    // -1 clears the selection, and the result is then -1 although nothing failed.
    int SetCurSel(int index) { return Int(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(index))); }
    int GetSel(int index) const { return Int(SendMessage(LB_GETSEL, static_cast<WPARAM>(index))); }
    // For multiple-selection lists only. The flag goes in wParam and the index in lParam, the
    // reverse of the methods around it; an index of -1 changes every item.
    int SetSel(int index, BOOL select = TRUE) { return Int(SendMessage(LB_SETSEL, select, index)); }
    int GetSelCount() const { return Int(SendMessage(LB_GETSELCOUNT)); }
    // items must have room for max indexes; the result says how many were written. Size it from
    // GetSelCount.
    int GetSelItems(int max, int* items) const
    {
        return Int(SendMessage(LB_GETSELITEMS, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(items)));
    }
    // A bad index gives LB_ERR, which as a DWORD_PTR has all bits set. Stored data of that same
    // value can't be told from the error.
    DWORD_PTR GetItemData(int index) const
    {
        return static_cast<DWORD_PTR>(SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(index)));
    }
    int SetItemData(int index, DWORD_PTR data)
    {
        return Int(SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
    }
    int GetItemRect(int index, RECT* rect) const
    {
        return Int(SendMessage(LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(rect)));
    }
    // The index matters only for lists whose items differ in height; otherwise pass 0.
    int GetItemHeight(int index) const { return Int(SendMessage(LB_GETITEMHEIGHT, static_cast<WPARAM>(index))); }
    int SetItemHeight(int index, UINT height)
    {
        return Int(SendMessage(LB_SETITEMHEIGHT, static_cast<WPARAM>(index), static_cast<LPARAM>(height)));
    }
    int GetTopIndex() const { return Int(SendMessage(LB_GETTOPINDEX)); }
    int SetTopIndex(int index) { return Int(SendMessage(LB_SETTOPINDEX, static_cast<WPARAM>(index))); }
    int GetCaretIndex() const { return Int(SendMessage(LB_GETCARETINDEX)); }
    // scroll is not an on/off switch in Win32: TRUE is content with an item partly in view, FALSE
    // scrolls until all of it shows.
    int SetCaretIndex(int index, BOOL scroll = TRUE) { return Int(SendMessage(LB_SETCARETINDEX, index, scroll)); }
    // Matches the start of an item's text without regard to case. The search begins after start
    // and wraps round, so -1 looks from the first item; FindStringExact wants the whole text.
    int FindString(int start, LPCWSTR text) const
    {
        return Int(SendMessage(LB_FINDSTRING, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
    }
    int FindStringExact(int start, LPCWSTR text) const
    {
        return Int(SendMessage(LB_FINDSTRINGEXACT, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
    }
    int SelectString(int start, LPCWSTR text)
    {
        return Int(SendMessage(LB_SELECTSTRING, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
    }
    // The item at a client point; outside: TRUE when below or beside the items.
    UINT ItemFromPoint(POINT p, BOOL& outside) const;
    virtual void DrawItem(DRAWITEMSTRUCT*) {}
    // In Win32 a list box of fixed-height owner-drawn items asks for the height while it is being
    // created. One attached to an object afterwards has already asked, so set its height with
    // SetItemHeight.
    virtual void MeasureItem(MEASUREITEMSTRUCT*) {}
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

protected:
    // Narrows the pointer-sized result. The error values survive it: -1 in 64 bits is still -1 as
    // an int.
    static int Int(LRESULT r) { return static_cast<int>(r); }
};

// The list part follows the list box's rules, with CB_ERR as the -1 to check for; the calls on the
// text field and the drop-down come on top.
class CComboBox : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int AddString(LPCWSTR text) { return Int(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
    int InsertString(int index, LPCWSTR text)
    {
        return Int(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
    }
    int DeleteString(UINT index) { return Int(SendMessage(CB_DELETESTRING, index)); }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    int GetCount() const { return Int(SendMessage(CB_GETCOUNT)); }
    // As with a list box, buffer needs GetLBTextLen(index) + 1 units.
    int GetLBText(int index, LPWSTR buffer) const
    {
        return Int(SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer)));
    }
    // CB_GETLBTEXTLEN, then CB_GETLBTEXT; empty for a bad index.
    void GetLBText(int index, std::u16string& text) const;
    int GetLBTextLen(int index) const { return Int(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index))); }
    // -1 when no item is selected, which is also the case while the user has typed a text of their
    // own.
    int GetCurSel() const { return Int(SendMessage(CB_GETCURSEL)); }
    // Also puts the item's text in the field; -1 empties it. The parent gets no selection-change
    // notice, so do by hand what its handler would do.
    int SetCurSel(int index) { return Int(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
    DWORD_PTR GetItemData(int index) const
    {
        return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index)));
    }
    int SetItemData(int index, DWORD_PTR data)
    {
        return Int(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
    }
    int FindString(int start, LPCWSTR text) const
    {
        return Int(SendMessage(CB_FINDSTRING, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
    }
    int FindStringExact(int start, LPCWSTR text) const
    {
        return Int(SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
    }
    int SelectString(int start, LPCWSTR text)
    {
        return Int(SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
    }
    // -1 asks for the height of the selection field and 0 for that of the list's items;
    // SetItemHeight takes the same indexes. Other values matter only when items differ in height.
    int GetItemHeight(int index) const { return Int(SendMessage(CB_GETITEMHEIGHT, static_cast<WPARAM>(index))); }
    int SetItemHeight(int index, UINT height)
    {
        return Int(SendMessage(CB_SETITEMHEIGHT, static_cast<WPARAM>(index), static_cast<LPARAM>(height)));
    }
    BOOL GetDroppedState() const { return static_cast<BOOL>(SendMessage(CB_GETDROPPEDSTATE)); }
    void ShowDropDown(BOOL show = TRUE) { SendMessage(CB_SHOWDROPDOWN, show); }
    // The rectangle is in screen coordinates and covers the list as dropped, whether or not it is
    // open.
    void GetDroppedControlRect(RECT* rect) const
    {
        SendMessage(CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(rect));
    }
    // Start in the low word and end in the high one: 0x00050002 means units 2 up to, but not
    // including, 5.
    DWORD GetEditSel() const { return static_cast<DWORD>(SendMessage(CB_GETEDITSEL)); }
    // The width the drop-down list scrolls across.
    UINT GetHorizontalExtent() const { return static_cast<UINT>(SendMessage(CB_GETHORIZONTALEXTENT)); }
    // A horizontal scroll bar also needs WS_HSCROLL in the style, and shows when this width is
    // more than the list's own.
    void SetHorizontalExtent(UINT extent) { SendMessage(CB_SETHORIZONTALEXTENT, extent); }
    virtual void DrawItem(DRAWITEMSTRUCT*) {}
    virtual void MeasureItem(MEASUREITEMSTRUCT*) {}
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

protected:
    static int Int(LRESULT r) { return static_cast<int>(r); }
};

class CProgressCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // Packs both ends into one LPARAM, 16 bits each. For ends that don't fit a short use
    // SetRange32, which gives each a parameter of its own.
    void SetRange(short low, short high) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(low, high)); }
    void SetRange32(int low, int high) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(low), high); }
    void GetRange(int& low, int& high) const;
    // Returns the position before the call, as OffsetPos and StepIt do; use GetPos for the new
    // one.
    int SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
    int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
    int OffsetPos(int delta) { return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta))); }
    int SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step))); }
    // Moves on by the SetStep amount and starts again from the low end once past the high one, so
    // a loop of steps doesn't stop at full.
    int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
    // Needs PBS_MARQUEE in the style. The bar then shows activity rather than a position.
    BOOL SetMarquee(BOOL on, int intervalMs) { return static_cast<BOOL>(SendMessage(PBM_SETMARQUEE, on, intervalMs)); }
};

class CAnimateCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // An "AVI" resource of the program's modules, or a file path.
    BOOL Open(UINT id);
    BOOL Open(LPCWSTR path) { return static_cast<BOOL>(SendMessage(ACM_OPENW, 0, reinterpret_cast<LPARAM>(path))); }
    // The open message with a null name closes the clip, so no separate close message is needed.
    BOOL Close() { return static_cast<BOOL>(SendMessage(ACM_OPENW, 0, 0)); }
    // from and to are cut to 16 bits and share one LPARAM. A to of -1 becomes 0xFFFF, the last
    // frame, and a repeat of -1 plays until stopped: Play(0, -1, -1) runs the whole clip over and
    // over.
    BOOL Play(UINT from, UINT to, UINT repeat)
    {
        return static_cast<BOOL>(SendMessage(ACM_PLAY, repeat, MAKELPARAM(static_cast<WORD>(from), static_cast<WORD>(to))));
    }
    BOOL Stop() { return static_cast<BOOL>(SendMessage(ACM_STOP)); }
    // Playing from a frame to that same frame once leaves it on show.
    BOOL Seek(UINT frame) { return Play(frame, frame, 1); }
    BOOL IsPlaying() const { return static_cast<BOOL>(SendMessage(ACM_ISPLAYING)); }
};

// An image list handle; one the object made, loaded or attached is
// destroyed with it.
class CImageList : public CObject {
public:
    CImageList() = default;
    // A copy would hold the same handle, and the second destructor would destroy a list already
    // gone.
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;
    ~CImageList() override { DeleteImageList(); }
    static CImageList* FromHandle(HIMAGELIST list);
    BOOL Attach(HIMAGELIST list);
    // Lets go of the handle without destroying it; from then on the caller has to.
    HIMAGELIST Detach();
    HIMAGELIST GetSafeHandle() const { return m_hImageList; }
    operator HIMAGELIST() const { return m_hImageList; }
    BOOL Create(int cx, int cy, UINT flags, int initial, int grow)
    {
        // The test comes first so that no list is made when the object already holds one: a new
        // list that couldn't be attached would have no owner. Call DeleteImageList before creating
        // again.
        return !m_hImageList && Attach(ImageList_Create(cx, cy, flags, initial, grow));
    }
    // A bitmap strip of the program's modules cut into cells cx wide.
    BOOL Create(UINT bitmapId, int cx, int grow, COLORREF key);
    BOOL DeleteImageList();
    int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
    // image must not be null, as its handle is read unchecked; mask may be, for a list without
    // masks. The result is the first new index, or -1.
    int Add(CBitmap* image, CBitmap* mask)
    {
        return ImageList_Add(m_hImageList, image->m_hObject, mask ? mask->m_hObject : nullptr);
    }
    // Pixels of the key colour become the transparent part, so no mask bitmap is needed.
    int Add(CBitmap* image, COLORREF key) { return ImageList_AddMasked(m_hImageList, image->m_hObject, key); }
    int Add(HICON icon) { return ImageList_AddIcon(m_hImageList, icon); }
    // An index of -1 appends the icon, which makes it the same as Add(icon).
    int Replace(int index, HICON icon) { return ImageList_ReplaceIcon(m_hImageList, index, icon); }
    // Images after the removed one move down by one, so indexes kept elsewhere go stale; -1
    // removes them all.
    BOOL Remove(int index) { return ImageList_Remove(m_hImageList, index); }
    // Overlay numbers start at 1, as 0 in a draw style or item state means no overlay.
    BOOL SetOverlayImage(int image, int overlay) { return ImageList_SetOverlayImage(m_hImageList, image, overlay); }
    BOOL Draw(CDC* dc, int image, POINT p, UINT style)
    {
        return ImageList_Draw(m_hImageList, image, dc->m_hDC, p.x, p.y, style);
    }

    // Null while the object holds no list. Create(int, ...) tests this, while the image methods
    // pass it on as it is.
    HIMAGELIST m_hImageList = nullptr;
};

class CHeaderCtrl : public CWnd {
public:
    int GetItemCount() const { return static_cast<int>(SendMessage(HDM_GETITEMCOUNT)); }
    // Set item->mask first: it says which fields to fill. For the text, pszText and cchTextMax
    // must describe a buffer of the caller's.
    BOOL GetItem(int index, HDITEMW* item) const
    {
        return static_cast<BOOL>(SendMessage(HDM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item)));
    }
    BOOL SetItem(int index, HDITEMW* item)
    {
        return static_cast<BOOL>(SendMessage(HDM_SETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item)));
    }
    BOOL GetItemRect(int index, RECT* rect) const
    {
        return static_cast<BOOL>(
            SendMessage(HDM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(rect)));
    }
    // info->pt goes in as client coordinates of the header, not of the list around it; the flags
    // and item come back in info.
    int HitTest(HDHITTESTINFO* info) const
    {
        return static_cast<int>(SendMessage(HDM_HITTEST, 0, reinterpret_cast<LPARAM>(info)));
    }
};

// Rows go by index and cells by row and subitem, where subitem 0 is the item itself. Inserting,
// deleting and sorting shift the indexes, so don't keep one across such a call; item data is what
// stays with a row.
class CListCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    DWORD GetExtendedStyle() const { return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
    // The mask in wParam is 0, which means all styles: those missing from style are switched off.
    // To add one, pass GetExtendedStyle() | LVS_EX_FULLROWSELECT. Returns the styles before.
    DWORD SetExtendedStyle(DWORD style)
    {
        return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style)));
    }
    int InsertColumn(int index, const LVCOLUMNW* column)
    {
        return Int(SendMessage(LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(column)));
    }
    int InsertColumn(int index, LPCWSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
    BOOL SetColumn(int index, const LVCOLUMNW* column)
    {
        return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(column)));
    }
    BOOL DeleteColumn(int index) { return static_cast<BOOL>(SendMessage(LVM_DELETECOLUMN, static_cast<WPARAM>(index))); }
    int GetColumnWidth(int column) const { return Int(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column))); }
    // Besides pixels, width may be LVSCW_AUTOSIZE to fit the cells or LVSCW_AUTOSIZE_USEHEADER to
    // fit the heading too.
    BOOL SetColumnWidth(int column, int width)
    {
        return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), width));
    }
    CHeaderCtrl* GetHeaderCtrl() const;
    CImageList* GetImageList(int which) const;
    CImageList* SetImageList(CImageList* list, int which);

    int GetItemCount() const { return Int(SendMessage(LVM_GETITEMCOUNT)); }
    // Makes a row, so iSubItem must be 0; fill the other cells afterwards with SetItemText. Use
    // the returned index, since a sorted list may place the row elsewhere than iItem asks.
    int InsertItem(const LVITEMW* item) { return Int(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(item))); }
    int InsertItem(int index, LPCWSTR text);
    int InsertItem(int index, LPCWSTR text, int image);
    BOOL DeleteItem(int index) { return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(index))); }
    BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
    BOOL GetItem(LVITEMW* item) const { return static_cast<BOOL>(SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(item))); }
    BOOL SetItem(const LVITEMW* item) { return static_cast<BOOL>(SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(item))); }
    // LVM_GETITEMTEXTW into buffer; the characters copied.
    int GetItemText(int index, int subItem, LPWSTR buffer, int bufferMax) const;
    // The whole text, however long.
    std::u16string GetItemText(int index, int subItem) const;
    BOOL SetItemText(int index, int subItem, LPCWSTR text);
    DWORD_PTR GetItemData(int index) const;
    BOOL SetItemData(int index, DWORD_PTR data);
    UINT GetItemState(int index, UINT mask) const
    {
        return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(index), mask));
    }
    BOOL SetItemState(int index, UINT state, UINT mask);
    // The state image: checked is image 2.
    BOOL GetCheck(int index) const { return ((GetItemState(index, LVIS_STATEIMAGEMASK) >> 12) - 1) == 1; }
    // INDEXTOSTATEIMAGEMASK(2) is 0x2000, which GetCheck turns back into 2 - 1 = 1; image 1 gives
    // 0, unchecked. A row with no state image gives 0 - 1, which wraps to a huge UINT and so also
    // reads as unchecked. The mask keeps selection and focus as they are.
    BOOL SetCheck(int index, BOOL check = TRUE)
    {
        return SetItemState(index, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), LVIS_STATEIMAGEMASK);
    }
    // The search begins after index, so -1 takes in the first row. To visit the selection, start
    // with GetNextItem(-1, LVNI_SELECTED) and pass each result back in until -1.
    int GetNextItem(int index, UINT flags) const
    {
        return Int(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(index), static_cast<LPARAM>(flags)));
    }
    UINT GetSelectedCount() const { return static_cast<UINT>(SendMessage(LVM_GETSELECTEDCOUNT)); }
    BOOL EnsureVisible(int index, BOOL partialOk)
    {
        return static_cast<BOOL>(SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), partialOk));
    }
    // cx and cy are distances in pixels from the present position, not a place to go to.
    BOOL Scroll(SIZE size) { return static_cast<BOOL>(SendMessage(LVM_SCROLL, static_cast<WPARAM>(size.cx), size.cy)); }
    int GetTopIndex() const { return Int(SendMessage(LVM_GETTOPINDEX)); }
    int GetCountPerPage() const { return Int(SendMessage(LVM_GETCOUNTPERPAGE)); }
    int HitTest(LVHITTESTINFO* info) const { return Int(SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(info))); }
    int HitTest(POINT p, UINT* flags = nullptr) const;
    // Also fills in info->iSubItem, the column under the point.
    int SubItemHitTest(LVHITTESTINFO* info)
    {
        return Int(SendMessage(LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(info)));
    }
    // code: LVIR_*.
    BOOL GetItemRect(int index, RECT* rect, UINT code) const;
    BOOL GetSubItemRect(int index, int subItem, int code, RECT& rect) const;
    // The search starts after start, so the default of -1 includes row 0.
    int FindItem(const LVFINDINFOW* info, int start = -1) const
    {
        return Int(SendMessage(LVM_FINDITEMW, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(info)));
    }
    // compare gets the item data of two rows, not their indexes, and data as its third argument.
    // Give the rows distinct data before sorting, or compare can't tell them apart.
    BOOL SortItems(PFNLVCOMPARE compare, DWORD_PTR data)
    {
        return static_cast<BOOL>(SendMessage(LVM_SORTITEMS, data, reinterpret_cast<LPARAM>(compare)));
    }
    BOOL SetInsertMark(const LVINSERTMARK* mark)
    {
        return static_cast<BOOL>(SendMessage(LVM_SETINSERTMARK, 0, reinterpret_cast<LPARAM>(mark)));
    }
    BOOL GetInsertMark(LVINSERTMARK* mark) const
    {
        return static_cast<BOOL>(SendMessage(LVM_GETINSERTMARK, 0, reinterpret_cast<LPARAM>(mark)));
    }
    // Only marks the rows for painting; follow it with UpdateWindow if they must be drawn at once.
    BOOL RedrawItems(int first, int last)
    {
        return static_cast<BOOL>(SendMessage(LVM_REDRAWITEMS, static_cast<WPARAM>(first), last));
    }
    BOOL Update(int index) { return static_cast<BOOL>(SendMessage(LVM_UPDATE, static_cast<WPARAM>(index))); }

protected:
    static int Int(LRESULT r) { return static_cast<int>(r); }
};

// Items go by handle rather than index. A handle holds good while siblings come and go, until its
// own item or an ancestor is deleted.
class CTreeCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    HTREEITEM InsertItem(const TVINSERTSTRUCTW* insert)
    {
        return reinterpret_cast<HTREEITEM>(SendMessage(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(insert)));
    }
    HTREEITEM InsertItem(LPCWSTR text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
    HTREEITEM InsertItem(LPCWSTR text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST);
    // Takes the whole branch below the item along, so handles to its descendants are dead too.
    // TVI_ROOT stands for the whole tree, which DeleteAllItems uses.
    BOOL DeleteItem(HTREEITEM item) { return static_cast<BOOL>(SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item))); }
    BOOL DeleteAllItems() { return DeleteItem(TVI_ROOT); }
    UINT GetCount() const { return static_cast<UINT>(SendMessage(TVM_GETCOUNT)); }
    // item->hItem picks the item and item->mask the fields to fill, so both must be set before the
    // call.
    BOOL GetItem(TVITEMW* item) const { return static_cast<BOOL>(SendMessage(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(item))); }
    BOOL SetItem(const TVITEMW* item) { return static_cast<BOOL>(SendMessage(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(item))); }
    // TVM_GETITEMW with TVIF_TEXT; the whole text, however long.
    std::u16string GetItemText(HTREEITEM item) const;
    BOOL SetItemText(HTREEITEM item, LPCWSTR text);
    DWORD_PTR GetItemData(HTREEITEM item) const;
    BOOL SetItemData(HTREEITEM item, DWORD_PTR data);
    BOOL GetItemImage(HTREEITEM item, int& image, int& selectedImage) const;
    BOOL SetItemImage(HTREEITEM item, int image, int selectedImage);
    UINT GetItemState(HTREEITEM item, UINT mask) const
    {
        return static_cast<UINT>(SendMessage(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), mask));
    }
    BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);
    // The state image: checked is image 2.
    BOOL GetCheck(HTREEITEM item) const { return ((GetItemState(item, TVIS_STATEIMAGEMASK) >> 12) - 1) == 1; }
    // The same sums as in the list: 2 becomes 0x2000 and reads back as checked, 1 becomes 0x1000
    // and reads as clear. The tree needs TVS_CHECKBOXES for the boxes to show.
    BOOL SetCheck(HTREEITEM item, BOOL check = TRUE)
    {
        return SetItemState(item, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), TVIS_STATEIMAGEMASK);
    }
    // TVIF_CHILDREN: its cChildren is not 0.
    BOOL ItemHasChildren(HTREEITEM item) const;
    // The relation goes in wParam and the item in lParam. The named getters below are this call
    // with a fixed code. Walk one level with GetChildItem, then GetNextSiblingItem until null.
    HTREEITEM GetNextItem(HTREEITEM item, UINT code) const
    {
        return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
    }
    HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
    HTREEITEM GetChildItem(HTREEITEM item) const { return GetNextItem(item, TVGN_CHILD); }
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXT); }
    HTREEITEM GetPrevSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PREVIOUS); }
    HTREEITEM GetParentItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PARENT); }
    HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
    // Null clears the selection. Otherwise the parent hears of the change as it would for a click,
    // so a handler calling this can be entered again.
    BOOL SelectItem(HTREEITEM item)
    {
        return static_cast<BOOL>(SendMessage(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)));
    }
    BOOL Expand(HTREEITEM item, UINT code)
    {
        return static_cast<BOOL>(SendMessage(TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)));
    }
    // Opens collapsed parents where needed and then scrolls, so it can change what is expanded.
    BOOL EnsureVisible(HTREEITEM item)
    {
        return static_cast<BOOL>(SendMessage(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item)));
    }
    HTREEITEM HitTest(TVHITTESTINFO* info) const
    {
        return reinterpret_cast<HTREEITEM>(SendMessage(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(info)));
    }
    HTREEITEM HitTest(POINT p, UINT* flags = nullptr) const;
    // FALSE when the item isn't on show, as under a collapsed parent; rect then holds nothing to
    // use.
    BOOL GetItemRect(HTREEITEM item, RECT* rect, BOOL textOnly) const;
    BOOL SortChildren(HTREEITEM item, BOOL recurse = FALSE)
    {
        return static_cast<BOOL>(SendMessage(TVM_SORTCHILDREN, recurse, reinterpret_cast<LPARAM>(item)));
    }
    // Sorts the direct children of sort->hParent only. The callback gets the two items' lParam
    // values, so these must carry what the order depends on.
    BOOL SortChildrenCB(const TVSORTCB* sort)
    {
        return static_cast<BOOL>(SendMessage(TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(sort)));
    }
    CImageList* GetImageList(int which) const;
    CImageList* SetImageList(CImageList* list, int which);
    // The edit control exists only while the label is being edited, so don't keep the pointer past
    // that; GetEditControl asks for the current one.
    CEdit* EditLabel(HTREEITEM item);
    CEdit* GetEditControl() const;
};
