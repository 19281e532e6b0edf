// The window members and control classes of the class library, the
// reflection of a control's notifications to its object, and the dialog
// data exchange.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/afxcmn.h"
#include "platform/afxdlgs.h"
#include "platform/monitors.h"
#include "platform/resources.h"

namespace {

// The control a message from a child is about; null for others.
HWND ChildOf(HWND parent, UINT message, WPARAM, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
    case WM_HSCROLL:
    case WM_VSCROLL:
        return reinterpret_cast<HWND>(lParam);
    case WM_NOTIFY:
        return lParam ? reinterpret_cast<const NMHDR*>(lParam)->hwndFrom : nullptr;
    case WM_DRAWITEM: {
        const auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        return d && d->CtlType != ODT_MENU ? d->hwndItem : nullptr;
    }
    case WM_MEASUREITEM: {
        const auto* m = reinterpret_cast<const MEASUREITEMSTRUCT*>(lParam);
        return m && m->CtlType != ODT_MENU ? GetDlgItem(parent, static_cast<int>(m->CtlID)) : nullptr;
    }
    default:
        return nullptr;
    }
}

template <class T>
BOOL CreateControl(T* self, LPCWSTR cls, LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return self->CWnd::Create(cls, text, style, rect, parent ? parent->m_hWnd : nullptr, id);
}

// A text message pair: the length, then the text into a buffer of it.
template <class Get>
std::u16string ReadText(int length, Get get)
{
    if (length <= 0) return {};
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    const int got = get(text.data());
    text.resize(static_cast<size_t>(std::clamp(got, 0, length)));
    return text;
}

} // namespace

BOOL AfxReflectChildNotify(HWND parent, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const HWND child = ChildOf(parent, message, wParam, lParam);
    if (!child || child == parent) return FALSE;
    CWnd* object = CWnd::FromHandlePermanent(child);
    return object && object->OnChildNotify(message, wParam, lParam, result);
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    return OnWndMsg(WM_REFLECT_BASE + message, wParam, lParam, result);
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    const HWND control = parent ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : nullptr;
    return control && SubclassWindow(control);
}

void CWnd::ClientToScreen(RECT* r) const
{
    ::ClientToScreen(m_hWnd, reinterpret_cast<POINT*>(&r->left));
    ::ClientToScreen(m_hWnd, reinterpret_cast<POINT*>(&r->right));
}

void CWnd::ScreenToClient(RECT* r) const
{
    ::ScreenToClient(m_hWnd, reinterpret_cast<POINT*>(&r->left));
    ::ScreenToClient(m_hWnd, reinterpret_cast<POINT*>(&r->right));
}

void CWnd::CenterWindow(CWnd* alternate)
{
    RECT r{};
    if (!::GetWindowRect(m_hWnd, &r)) return;
    const int w = r.right - r.left, h = r.bottom - r.top;
    const bool child = (GetStyle() & WS_CHILD) != 0;
    HWND against = alternate ? alternate->m_hWnd : child ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER);
    RECT area{}, limit{};
    if (child) {
        // In the parent's client coordinates, kept inside its client area.
        const HWND parent = ::GetParent(m_hWnd);
        ::GetClientRect(parent, &limit);
        area = limit;
        if (against && against != parent) {
            ::GetWindowRect(against, &area);
            ::ScreenToClient(parent, reinterpret_cast<POINT*>(&area.left));
            ::ScreenToClient(parent, reinterpret_cast<POINT*>(&area.right));
        }
    } else {
        if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &limit, 0)) return;
        if (against && ::IsWindowVisible(against) && ::GetWindowRect(against, &area) && area.right > area.left) {
        } else {
            area = limit;
        }
    }
    int x = area.left + (area.right - area.left - w) / 2, y = area.top + (area.bottom - area.top - h) / 2;
    x = std::max<int>(limit.left, std::min<int>(x, limit.right - w));
    y = std::max<int>(limit.top, std::min<int>(y, limit.bottom - h));
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

CFont* CWnd::GetFont() const { return CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT))); }

namespace {

BOOL ModifyLong(HWND hwnd, int index, DWORD remove, DWORD add, UINT flags)
{
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, index));
    const DWORD changed = (style & ~remove) | add;
    if (changed == style) return FALSE;
    SetWindowLongPtrW(hwnd, index, static_cast<LONG_PTR>(changed));
    if (flags) SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    return TRUE;
}

} // namespace

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) { return ModifyLong(m_hWnd, GWL_STYLE, remove, add, flags); }

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags)
{
    return ModifyLong(m_hWnd, GWL_EXSTYLE, remove, add, flags);
}

std::u16string CWnd::GetWindowText() const
{
    return ReadText(GetWindowTextLength(), [&](LPWSTR b) { return GetWindowText(b, GetWindowTextLength() + 1); });
}

BOOL CButton::Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateControl(this, u"Button", text, style, rect, parent, id);
}

BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message != WM_DRAWITEM) return CWnd::OnChildNotify(message, wParam, lParam, result);
    DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
    *result = TRUE;
    return TRUE;
}

BOOL CBitmapButton::LoadBitmaps(UINT normal, UINT selected, UINT focus, UINT disabled)
{
    m_bitmap.DeleteObject();
    m_bitmapSel.DeleteObject();
    m_bitmapFocus.DeleteObject();
    m_bitmapDisabled.DeleteObject();
    if (!m_bitmap.LoadBitmap(normal)) return FALSE;
    BOOL all = TRUE;
    if (selected) all &= m_bitmapSel.LoadBitmap(selected);
    if (focus) all &= m_bitmapFocus.LoadBitmap(focus);
    if (disabled) all &= m_bitmapDisabled.LoadBitmap(disabled);
    return all;
}

void CBitmapButton::SizeToContent()
{
    BITMAP bm{};
    if (!m_bitmap.GetBitmap(&bm)) return;
    SetWindowPos(nullptr, 0, 0, bm.bmWidth, bm.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CBitmapButton::DrawItem(DRAWITEMSTRUCT* item)
{
    CBitmap* b = &m_bitmap;
    if ((item->itemState & ODS_SELECTED) && m_bitmapSel.m_hObject) b = &m_bitmapSel;
    else if ((item->itemState & ODS_FOCUS) && m_bitmapFocus.m_hObject) b = &m_bitmapFocus;
    else if ((item->itemState & ODS_DISABLED) && m_bitmapDisabled.m_hObject) b = &m_bitmapDisabled;
    if (!b->m_hObject) return;
    CDC mem;
    if (!mem.Attach(::CreateCompatibleDC(item->hDC))) return;
    const HGDIOBJ old = ::SelectObject(mem.m_hDC, b->m_hObject);
    const RECT& r = item->rcItem;
    ::BitBlt(item->hDC, r.left, r.top, r.right - r.left, r.bottom - r.top, mem.m_hDC, 0, 0, SRCCOPY);
    ::SelectObject(mem.m_hDC, old);
}

BOOL CStatic::Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateControl(this, u"Static", text, style, rect, parent, id);
}

BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateControl(this, u"Edit", nullptr, style, rect, parent, id);
}

void CEdit::GetSel(int& start, int& end) const
{
    DWORD s = 0, e = 0;
    SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
    start = static_cast<int>(s);
    end = static_cast<int>(e);
}

void CEdit::SetSel(int start, int end, BOOL) { SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end); }

BOOL CListBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateControl(this, WC_LISTBOXW, nullptr, style, rect, parent, id);
}

void CListBox::GetText(int index, std::u16string& text) const
{
    text = ReadText(GetTextLen(index), [&](LPWSTR b) { return GetText(index, b); });
}

UINT CListBox::ItemFromPoint(POINT p, BOOL& outside) const
{
    const auto r = static_cast<DWORD>(SendMessage(LB_ITEMFROMPOINT, 0, MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y))));
    outside = HIWORD(r);
    return LOWORD(r);
}

namespace {

// The owner-draw messages a list or combo box takes for itself.
template <class T>
BOOL OwnerDraw(T* self, UINT message, LPARAM lParam, LRESULT* result)
{
    if (message == WM_DRAWITEM) self->DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
    else if (message == WM_MEASUREITEM) self->MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
    else return FALSE;
    *result = TRUE;
    return TRUE;
}

} // namespace

BOOL CListBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    return OwnerDraw(this, message, lParam, result) || CWnd::OnChildNotify(message, wParam, lParam, result);
}

BOOL CComboBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateControl(this, WC_COMBOBOXW, nullptr, style, rect, parent, id);
}

void CComboBox::GetLBText(int index, std::u16string& text) const
{
    text = ReadText(GetLBTextLen(index), [&](LPWSTR b) { return GetLBText(index, b); });
}

BOOL CComboBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    return OwnerDraw(this, message, lParam, result) || CWnd::OnChildNotify(message, wParam, lParam, result);
}

BOOL CProgressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateControl(this, PROGRESS_CLASSW, nullptr, style, rect, parent, id);
}

void CProgressCtrl::GetRange(int& low, int& high) const
{
    low = static_cast<int>(SendMessage(PBM_GETRANGE, TRUE));
    high = static_cast<int>(SendMessage(PBM_GETRANGE, FALSE));
}

BOOL CAnimateCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateControl(this, ANIMATE_CLASSW, nullptr, style, rect, parent, id);
}

BOOL CAnimateCtrl::Open(UINT id)
{
    const LPCWSTR name = MAKEINTRESOURCEW(static_cast<WORD>(id));
    return static_cast<BOOL>(
        SendMessage(ACM_OPENW, reinterpret_cast<WPARAM>(AfxFindResourceHandle(name, u"AVI")), reinterpret_cast<LPARAM>(name)));
}

BOOL CImageList::Create(UINT bitmapId, int cx, int grow, COLORREF key)
{
    if (m_hImageList) return FALSE;
    const LPCWSTR name = MAKEINTRESOURCEW(static_cast<WORD>(bitmapId));
    return Attach(ImageList_LoadImageW(AfxFindResourceHandle(name, RT_BITMAP), name, cx, grow, key, IMAGE_BITMAP, 0));
}

BOOL CListCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateControl(this, WC_LISTVIEWW, nullptr, style, rect, parent, id);
}

int CListCtrl::InsertColumn(int index, LPCWSTR heading, int format, int width, int subItem)
{
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_FMT;
    c.pszText = const_cast<LPWSTR>(heading);
    c.fmt = format;
    if (width != -1) {
        c.mask |= LVCF_WIDTH;
        c.cx = width;
    }
    if (subItem != -1) {
        c.mask |= LVCF_SUBITEM;
        c.iSubItem = subItem;
    }
    return InsertColumn(index, &c);
}

CImageList* CListCtrl::GetImageList(int which) const
{
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(SendMessage(LVM_GETIMAGELIST, static_cast<WPARAM>(which))));
}

CImageList* CListCtrl::SetImageList(CImageList* list, int which)
{
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(SendMessage(
        LVM_SETIMAGELIST, static_cast<WPARAM>(which), reinterpret_cast<LPARAM>(list ? list->m_hImageList : nullptr))));
}

int CListCtrl::InsertItem(int index, LPCWSTR text)
{
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.pszText = const_cast<LPWSTR>(text);
    return InsertItem(&item);
}

int CListCtrl::InsertItem(int index, LPCWSTR text, int image)
{
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = index;
    item.pszText = const_cast<LPWSTR>(text);
    item.iImage = image;
    return InsertItem(&item);
}

int CListCtrl::GetItemText(int index, int subItem, LPWSTR buffer, int bufferMax) const
{
    LVITEMW item{};
    item.iSubItem = subItem;
    item.pszText = buffer;
    item.cchTextMax = bufferMax;
    return Int(SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}

std::u16string CListCtrl::GetItemText(int index, int subItem) const
{
    // Grown until the text leaves room: the message tells no length.
    std::u16string text;
    for (int size = 256;; size *= 2) {
        text.assign(static_cast<size_t>(size), u'\0');
        const int got = GetItemText(index, subItem, text.data(), size);
        if (got < size - 1) {
            text.resize(static_cast<size_t>(std::max(got, 0)));
            return text;
        }
    }
}

BOOL CListCtrl::SetItemText(int index, int subItem, LPCWSTR text)
{
    LVITEMW item{};
    item.iSubItem = subItem;
    item.pszText = const_cast<LPWSTR>(text);
    return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}

DWORD_PTR CListCtrl::GetItemData(int index) const
{
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = index;
    return GetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
}

BOOL CListCtrl::SetItemData(int index, DWORD_PTR data)
{
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = index;
    item.lParam = static_cast<LPARAM>(data);
    return SetItem(&item);
}

BOOL CListCtrl::SetItemState(int index, UINT state, UINT mask)
{
    LVITEMW item{};
    item.state = state;
    item.stateMask = mask;
    return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}

int CListCtrl::HitTest(POINT p, UINT* flags) const
{
    LVHITTESTINFO info{};
    info.pt = p;
    const int item = HitTest(&info);
    if (flags) *flags = info.flags;
    return item;
}

BOOL CListCtrl::GetItemRect(int index, RECT* rect, UINT code) const
{
    rect->left = static_cast<LONG>(code);
    return static_cast<BOOL>(SendMessage(LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(rect)));
}

BOOL CListCtrl::GetSubItemRect(int index, int subItem, int code, RECT& rect) const
{
    rect.top = subItem;
    rect.left = code;
    return static_cast<BOOL>(SendMessage(LVM_GETSUBITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&rect)));
}

BOOL CTreeCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateControl(this, WC_TREEVIEWW, nullptr, style, rect, parent, id);
}

HTREEITEM CTreeCtrl::InsertItem(LPCWSTR text, HTREEITEM parent, HTREEITEM after)
{
    TVINSERTSTRUCTW in{};
    in.hParent = parent;
    in.hInsertAfter = after;
    in.item.mask = TVIF_TEXT;
    in.item.pszText = const_cast<LPWSTR>(text);
    return InsertItem(&in);
}

HTREEITEM CTreeCtrl::InsertItem(LPCWSTR text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after)
{
    TVINSERTSTRUCTW in{};
    in.hParent = parent;
    in.hInsertAfter = after;
    in.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    in.item.pszText = const_cast<LPWSTR>(text);
    in.item.iImage = image;
    in.item.iSelectedImage = selectedImage;
    return InsertItem(&in);
}

std::u16string CTreeCtrl::GetItemText(HTREEITEM item) const
{
    std::u16string text;
    for (int size = 256;; size *= 2) {
        text.assign(static_cast<size_t>(size), u'\0');
        TVITEMW tv{};
        tv.mask = TVIF_HANDLE | TVIF_TEXT;
        tv.hItem = item;
        tv.pszText = text.data();
        tv.cchTextMax = size;
        if (!GetItem(&tv)) return {};
        const size_t got = std::char_traits<char16_t>::length(text.c_str());
        if (got < static_cast<size_t>(size) - 1) {
            text.resize(got);
            return text;
        }
    }
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, LPCWSTR text)
{
    TVITEMW tv{};
    tv.mask = TVIF_HANDLE | TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = const_cast<LPWSTR>(text);
    return SetItem(&tv);
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const
{
    TVITEMW tv{};
    tv.mask = TVIF_HANDLE | TVIF_PARAM;
    tv.hItem = item;
    return GetItem(&tv) ? static_cast<DWORD_PTR>(tv.lParam) : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data)
{
    TVITEMW tv{};
    tv.mask = TVIF_HANDLE | TVIF_PARAM;
    tv.hItem = item;
    tv.lParam = static_cast<LPARAM>(data);
    return SetItem(&tv);
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selectedImage) const
{
    TVITEMW tv{};
    tv.mask = TVIF_HANDLE | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    tv.hItem = item;
    if (!GetItem(&tv)) return FALSE;
    image = tv.iImage;
    selectedImage = tv.iSelectedImage;
    return TRUE;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int selectedImage)
{
    TVITEMW tv{};
    tv.mask = TVIF_HANDLE | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    tv.hItem = item;
    tv.iImage = image;
    tv.iSelectedImage = selectedImage;
    return SetItem(&tv);
}

BOOL CTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask)
{
    TVITEMW tv{};
    tv.mask = TVIF_HANDLE | TVIF_STATE;
    tv.hItem = item;
    tv.state = state;
    tv.stateMask = mask;
    return SetItem(&tv);
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const
{
    TVITEMW tv{};
    tv.mask = TVIF_HANDLE | TVIF_CHILDREN;
    tv.hItem = item;
    return GetItem(&tv) && tv.cChildren != 0;
}

HTREEITEM CTreeCtrl::HitTest(POINT p, UINT* flags) const
{
    TVHITTESTINFO info{};
    info.pt = p;
    const HTREEITEM item = HitTest(&info);
    if (flags) *flags = info.flags;
    return item;
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM item, RECT* rect, BOOL textOnly) const
{
    std::memcpy(rect, &item, sizeof item);   // the message finds the item in the rectangle
    return static_cast<BOOL>(SendMessage(TVM_GETITEMRECT, textOnly, reinterpret_cast<LPARAM>(rect)));
}

CImageList* CTreeCtrl::GetImageList(int which) const
{
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(SendMessage(TVM_GETIMAGELIST, static_cast<WPARAM>(which))));
}

CImageList* CTreeCtrl::SetImageList(CImageList* list, int which)
{
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(SendMessage(
        TVM_SETIMAGELIST, static_cast<WPARAM>(which), reinterpret_cast<LPARAM>(list ? list->m_hImageList : nullptr))));
}

CEdit* CTreeCtrl::EditLabel(HTREEITEM item)
{
    SendMessage(TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(item));
    return GetEditControl();
}

namespace {

HWND Item(CDataExchange* dx, int id)
{
    const HWND control = dx->m_pDlgWnd ? ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id) : nullptr;
    if (!control) dx->Fail();
    return control;
}

template <class T>
void Number(CDataExchange* dx, int id, T& value, BOOL isSigned)
{
    const HWND control = Item(dx, id);
    if (!control) return;
    const HWND dialog = dx->m_pDlgWnd->m_hWnd;
    if (!dx->m_bSaveAndValidate) {
        SetDlgItemInt(dialog, id, static_cast<UINT>(value), isSigned);
        return;
    }
    BOOL parsed = FALSE;
    const UINT v = GetDlgItemInt(dialog, id, &parsed, isSigned);
    if (!parsed) {
        ::SetFocus(control);
        dx->Fail();
        return;
    }
    value = static_cast<T>(v);
}

} // namespace

void DDX_Text(CDataExchange* dx, int id, std::u16string& value)
{
    const HWND control = Item(dx, id);
    if (!control) return;
    if (!dx->m_bSaveAndValidate) {
        SetWindowTextW(control, value.c_str());
        return;
    }
    const int length = GetWindowTextLengthW(control);
    value = ReadText(length, [&](LPWSTR b) { return GetWindowTextW(control, b, length + 1); });
}

void DDX_Text(CDataExchange* dx, int id, int& value) { Number(dx, id, value, TRUE); }

void DDX_Text(CDataExchange* dx, int id, UINT& value) { Number(dx, id, value, FALSE); }

void DDX_Check(CDataExchange* dx, int id, int& value)
{
    const HWND control = Item(dx, id);
    if (!control) return;
    if (dx->m_bSaveAndValidate) value = static_cast<int>(SendMessageW(control, BM_GETCHECK, 0, 0));
    else SendMessageW(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

void DDX_Radio(CDataExchange* dx, int id, int& value)
{
    const HWND first = Item(dx, id);
    if (!first) return;
    if (dx->m_bSaveAndValidate) value = -1;
    int index = 0;
    for (HWND h = first; h; h = GetWindow(h, GW_HWNDNEXT)) {
        if (h != first && (GetWindowLongPtrW(h, GWL_STYLE) & WS_GROUP)) break;
        if (!(SendMessageW(h, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)) continue;
        if (dx->m_bSaveAndValidate) {
            if (SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED) value = index;
        } else {
            SendMessageW(h, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        ++index;
    }
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index)
{
    const HWND control = Item(dx, id);
    if (!control) return;
    if (dx->m_bSaveAndValidate) index = static_cast<int>(SendMessageW(control, CB_GETCURSEL, 0, 0));
    else SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control)
{
    if (control.m_hWnd) return;
    const HWND item = Item(dx, id);
    if (item && !control.SubclassWindow(item)) dx->Fail();
}
