// Tool-button records and the lists every bar, menu bar, status bar and
// drop-down list shows. A record may own a sub-list (its drop-down) and an
// owner-draw object; lists nest through sub-lists, so a menu tree is a
// tree of lists. Pure data: no window is needed apart from string loading,
// which looks in the language module first, then in the program module.
#pragma once

#include "platform/wingdi.h"

class CVykToolButtonOwnerDraw;
class CVykToolBarBaseData;
class CVykToolButtonDataList;

// Style bits (m_style).
constexpr UINT VTBS_KIND_MASK = 0x001F;   // zero: separator
constexpr UINT VTBS_PUSH = 0x0001;
constexpr UINT VTBS_PUSH2 = 0x0002;
constexpr UINT VTBS_INERT = 0x0004;       // no hot tracking, press or click command
constexpr UINT VTBS_CHILD = 0x0008;       // m_childWnd occupies the text area
constexpr UINT VTBS_SPLIT = 0x0010;       // arrow part; in a drop-down: submenu item
constexpr UINT VTBS_IMAGE = 0x0020;
constexpr UINT VTBS_TEXT = 0x0040;
constexpr UINT VTBS_FRAMED = 0x0080;
constexpr UINT VTBS_LEADING = 0x0100;
constexpr UINT VTBS_FAR_END = 0x0200;
constexpr UINT VTBS_TAIL = 0x0400;        // far-end group, always inserted last
constexpr UINT VTBS_IMAGE_FAR = 0x0800;
constexpr UINT VTBS_FIXED_SIZE = 0x1000;
constexpr UINT VTBS_STRETCH = 0x2000;
constexpr UINT VTBS_NO_OVERFLOW = 0x8000;
constexpr UINT VTBS_NO_COMPACT = 0x10000;

// State bits (m_state).
constexpr UINT VTBST_HOT = 0x00001;
constexpr UINT VTBST_HOT_ARROW = 0x00002;
constexpr UINT VTBST_PRESSED = 0x00004;
constexpr UINT VTBST_PRESSED_ARROW = 0x00008;
constexpr UINT VTBST_CHECKED = 0x00010;
constexpr UINT VTBST_DISABLED = 0x01000;
constexpr UINT VTBST_HIDDEN = 0x02000;
constexpr UINT VTBST_COMPACT = 0x04000;
constexpr UINT VTBST_OVERFLOWED = 0x08000;
constexpr UINT VTBST_DROPPED = 0x10000;

// Reserved command ids.
constexpr UINT VTB_ID_TITLE = 0xFFFF;            // text is a window's title
constexpr UINT VTB_ID_OVERFLOW = 0xFFFA;
constexpr UINT VTB_ID_TURN_PAGE = 0xFFF9;
constexpr UINT VTB_ID_SIZE_GRIP = 0xFFF8;
constexpr UINT VTB_ID_FIRST_SEPARATOR = 0xFFF7;  // and downwards
constexpr UINT VTB_ID_FIRST_SUBMENU = 0xFE00;    // and downwards
constexpr UINT VTB_ID_FIRST_BUILT_IN = 0xFD00;   // 0xFD00-0xFFFF: built-in images

// Copy modes: 0 deep copy of the sub-list, 1 the copy takes over the
// source's sub-list, 2 the copy only refers to it.
constexpr int VTB_COPY_DEEP = 0;
constexpr int VTB_COPY_TAKE = 1;
constexpr int VTB_COPY_REFERENCE = 2;

// Which fields of a description apply.
constexpr UINT VTBDM_ID = 0x001;
constexpr UINT VTBDM_IMAGE = 0x002;
constexpr UINT VTBDM_TEXT_ID = 0x004;
constexpr UINT VTBDM_TEXT = 0x008;
constexpr UINT VTBDM_TIP_ID = 0x010;
constexpr UINT VTBDM_STYLE = 0x020;
constexpr UINT VTBDM_STATE = 0x040;
constexpr UINT VTBDM_ITEM_DATA = 0x200;

struct tagTOOLBUTTON_DESC {
    UINT mask = 0;
    UINT id = 0;
    INT image = 0;
    UINT textId = 0;
    LPCWSTR text = nullptr;   // not owned
    UINT tipId = 0;
    UINT styleMask = 0, styleValue = 0;
    UINT stateMask = 0, stateValue = 0;
    ULONG_PTR itemData = 0;
};

class CVykToolButtonData {
public:
    CVykToolButtonData() = default;
    CVykToolButtonData(const CVykToolButtonData& other);
    CVykToolButtonData& operator=(const CVykToolButtonData&) = delete;
    virtual ~CVykToolButtonData();

    // Copies every field; the text is duplicated, the owner-draw object is
    // shared and never owned by the copy, the sub-list follows copyMode.
    // With copy mode 1 a sub-list the source owned becomes the copy's (the
    // source keeps only a reference), so no list has two owners.
    bool CopyFrom(CVykToolButtonData& source, int copyMode);
    bool CopyFrom(const CVykToolButtonData& source) { return CopyFrom(const_cast<CVykToolButtonData&>(source), VTB_COPY_DEEP); }

    // The text, loaded from m_textId when none is set (may be null).
    LPCWSTR GetText();
    // Loads m_textId's string (after its first line feed, when it has one);
    // a missing string keeps the current text. Null on allocation failure.
    LPCWSTR LoadText();
    bool SetTextId(UINT textId);
    bool SetText(LPCWSTR text);
    void SetChildWindow(HWND hwnd, bool useWindowSize);
    void SetFixedSize(int cx, int cy);
    bool SetSubList(CVykToolButtonDataList* list, int copyMode);
    bool Apply(const tagTOOLBUTTON_DESC& desc);

    bool IsSeparator() const { return (m_style & VTBS_KIND_MASK) == 0; }

    UINT m_id = 0;
    INT m_image = -1;
    UINT m_tipId = 0;
    RECT m_rect{0, 0, 0, 0};
    SIZE m_fixedSize{0, 0};
    COLORREF m_textColor = static_cast<COLORREF>(-1);
    ULONG_PTR m_itemData = 0;
    UINT m_style = 0;
    UINT m_state = 0;
    UINT m_textId = 0;
    WCHAR* m_text = nullptr;   // owned
    HWND m_childWnd = nullptr;
    BOOL m_ownsSubList = 1;
    CVykToolButtonDataList* m_subList = nullptr;
    CVykToolButtonOwnerDraw* m_ownerDraw = nullptr;
    BOOL m_ownsOwnerDraw = 0;

private:
    bool ReplaceText(LPCWSTR text);
    bool LoadTextResource();   // false only when memory ran out
};

class CVykToolButtonDataList {
public:
    CVykToolButtonDataList() = default;
    CVykToolButtonDataList(const CVykToolButtonDataList& other);
    CVykToolButtonDataList& operator=(const CVykToolButtonDataList&) = delete;

    // A deep copy: every record and, through copy mode 0, every sub-list.
    bool CopyFrom(const CVykToolButtonDataList& source);
    // With deepCopy the list owns copies of the records (copy mode 0);
    // without, it shows the caller's array as it is and owns nothing.
    bool AssignItems(int count, CVykToolButtonData** items, bool deepCopy);

    virtual ~CVykToolButtonDataList();
    virtual int FindIndexById(UINT id) const;
    virtual int GetFirstFlowIndex() const;
    virtual int GetTailStartIndex() const;
    virtual CVykToolButtonData* FindById(UINT id) const;
    // This list's records first, then each record's sub-list, recursively;
    // *holder (when given) receives the list that holds the record.
    virtual CVykToolButtonData* FindByIdDeep(UINT id, CVykToolButtonDataList** holder = nullptr) const;
    virtual int Append(CVykToolButtonData& record, BOOL allowDuplicate, int copyMode);
    virtual int AppendRecord(const tagTOOLBUTTON_DESC& desc, BOOL allowDuplicate);
    // The index of the stored copy, -1 on failure. A record with the id
    // present (and allowDuplicate 0) is copied over the one there.
    virtual int InsertAt(CVykToolButtonData& record, int index, BOOL allowDuplicate, int copyMode);
    virtual int InsertRecord(const tagTOOLBUTTON_DESC& desc, int index, BOOL allowDuplicate);
    virtual int InsertRecords(CVykToolButtonDataList& source, int index, BOOL allowDuplicate, int copyMode);
    virtual int ReplaceAt(CVykToolButtonData& record, int index, int copyMode);
    virtual int MoveById(UINT id, int newIndex);
    // Below 0: the last position; capped at the last position.
    virtual int MoveTo(int index, int newIndex);
    virtual int RemoveById(UINT id);
    virtual int RemoveAt(int index);
    virtual int GetCount() const { return m_count; }
    virtual CVykToolButtonData* GetAt(int index) const;
    virtual void RemoveAll();
    virtual int ShowButton(UINT id, BOOL show);
    virtual int EnableButton(UINT id, BOOL enable);
    virtual int IsButtonEnabled(UINT id) const;
    virtual int CheckButton(UINT id, BOOL check);
    virtual int SetButtonTextColor(UINT id, COLORREF color);
    virtual int SetButtonTextId(UINT id, UINT textId);
    virtual void ReloadTexts();

    BOOL m_ownsItems = 1;
    int m_count = 0;
    CVykToolButtonData** m_items = nullptr;   // exactly m_count slots; a slot may be null
    CVykToolBarBaseData* m_baseData = nullptr;   // not owned; null: the opener's look

private:
    bool BecomeOwning();
    int SetStateBit(UINT id, UINT bit, bool on);
};
