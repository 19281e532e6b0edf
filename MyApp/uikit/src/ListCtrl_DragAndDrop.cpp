#include "uikit/ListCtrl_DragAndDrop.h"

#include <algorithm>
#include <new>

#include "foundation/OsVersion.h"

namespace {

// The rows being dragged and their list, for every list of the process
// (one OLE drag runs at a time, on the GUI thread). A drop into the same
// list notes where the parent inserted rows, so that the rows a move
// deletes afterwards are still the dragged ones.
struct CDragSource {
    HWND list = nullptr;
    int item = -1;
    std::vector<int> items;
    int insertAt = -1;
    int inserted = 0;
};
CDragSource g_dragSource;

// Rows never reach past the first column's first 64 pixels in the hit test.
constexpr int kHitTestX = 64;

} // namespace

CListCtrl_DragAndDrop::CListCtrl_DragAndDrop() : m_hrOle(OleInitialize(nullptr)) {}

CListCtrl_DragAndDrop::~CListCtrl_DragAndDrop()
{
    RevokeTarget();
    if (g_dragSource.list == m_hWnd) g_dragSource = CDragSource{};
    if (m_hrOle == S_OK || m_hrOle == S_FALSE) OleUninitialize();
}

HRESULT CListCtrl_DragAndDrop::RegisterDropTarget() { return RegisterTarget(m_hWnd); }

void CListCtrl_DragAndDrop::DisableDrag() { m_bDragEnabled = false; }

int CListCtrl_DragAndDrop::SetDragFormats(int count, const CLIPFORMAT* formats) { return SetFormats(count, formats); }

int CListCtrl_DragAndDrop::RefuseDrag(int) { return 0; }
int CListCtrl_DragAndDrop::CanDragItem(int) { return 1; }

std::vector<int> CListCtrl_DragAndDrop::GetDraggedItems() const
{
    return g_dragSource.list == m_hWnd && m_hWnd ? g_dragSource.items : std::vector<int>{};
}

bool CListCtrl_DragAndDrop::IsDraggedHere(int item) const
{
    return g_dragSource.list == m_hWnd && m_hWnd &&
           std::find(g_dragSource.items.begin(), g_dragSource.items.end(), item) != g_dragSource.items.end();
}

HIMAGELIST CListCtrl_DragAndDrop::CreateDragImage(int item)
{
    NMLDDIMAGE nm{};
    nm.iItem = item;
    Notify(nm.hdr, LDN_DRAGIMAGE);
    if (nm.hImageList) return nm.hImageList;
    POINT corner{};
    return reinterpret_cast<HIMAGELIST>(
        SendMessage(LVM_CREATEDRAGIMAGE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&corner)));
}

HGLOBAL CListCtrl_DragAndDrop::RenderDragData(int item, CLIPFORMAT format, FORMATETC* fe, STGMEDIUM* medium)
{
    NMLDDRENDER nm{};
    nm.iItem = item;
    nm.cfFormat = format;
    const std::vector<int> rows = GetDraggedItems().empty() ? std::vector<int>{item} : GetDraggedItems();
    nm.cItems = static_cast<int>(rows.size());
    nm.piItems = rows.data();
    Notify(nm.hdr, LDN_RENDERDATA);
    if (!nm.hData) return nullptr;
    *fe = FORMATETC{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    *medium = STGMEDIUM{};
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = nm.hData;
    medium->pUnkForRelease = nullptr;
    return nm.hData;
}

void CListCtrl_DragAndDrop::DeleteDraggedItem(int item)
{
    NMLDDITEM nm{};
    nm.iItem = item;
    if (!Notify(nm.hdr, LDN_DELETEITEM)) DeleteItem(item);
}

LRESULT CListCtrl_DragAndDrop::InsertDroppedData(int index, CLIPFORMAT format, HGLOBAL data, int copy, BOOL foreign)
{
    return NotifyDropData(m_hWnd, LDN_INSERTDATA, index, format, data, copy, foreign);
}

LRESULT CListCtrl_DragAndDrop::NotifyHeaderCheck(int column, int checked)
{
    NMLDDHEADERCHECK nm{};
    nm.iColumn = column;
    nm.bChecked = checked;
    return Notify(nm.hdr, LDN_HEADERCHECK);
}

HWND CListCtrl_DragAndDrop::Header()
{
    if (!m_hHeader && m_hWnd) m_hHeader = reinterpret_cast<HWND>(SendMessage(LVM_GETHEADER));
    return m_hHeader;
}

LRESULT CListCtrl_DragAndDrop::SetHeaderCheckBox(int column, BOOL show)
{
    if (column > 256 || !IsWindowsVistaOrLater()) return 0;
    const HWND header = Header();
    if (!header) return 0;
    const LONG_PTR style = GetWindowLongPtrW(header, GWL_STYLE);
    if (show && !(style & HDS_CHECKBOXES)) {
        SetWindowLongPtrW(header, GWL_STYLE, style | HDS_CHECKBOXES);
        ::SetWindowPos(header, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    }
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    ::SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
    item.fmt = show ? (item.fmt | HDF_CHECKBOX) : (item.fmt & ~HDF_CHECKBOX);
    ++m_nHeaderChanging;
    const LRESULT r = ::SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
    --m_nHeaderChanging;
    return r;
}

int CListCtrl_DragAndDrop::BeginDrag(int item, POINT)
{
    if (RefuseDrag(item)) return 0;
    g_dragSource = CDragSource{};
    g_dragSource.list = m_hWnd;
    g_dragSource.item = item;
    // The selection moves together when the pressed row is part of it.
    if (GetItemState(item, LVIS_SELECTED) & LVIS_SELECTED) {
        for (int i = GetNextItem(-1, LVNI_SELECTED); i >= 0; i = GetNextItem(i, LVNI_SELECTED))
            g_dragSource.items.push_back(i);
    }
    if (g_dragSource.items.empty()) g_dragSource.items.push_back(item);

    auto* source = new (std::nothrow) CDropSource;
    auto* data = new (std::nothrow) CDataObject;
    int done = 0;
    if (source && data) {
        int held = 0;
        for (CLIPFORMAT format : m_formats) {
            FORMATETC fe{};
            STGMEDIUM medium{};
            if (!RenderDragData(item, format, &fe, &medium)) continue;
            if (data->SetData(&fe, &medium, TRUE) == S_OK) ++held;
            else ReleaseStgMedium(&medium);
        }
        if (held) {
            DWORD effect = DROPEFFECT_NONE;
            const HRESULT hr = DoDragDrop(data, source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
            if (hr == DRAGDROP_S_DROP && effect == DROPEFFECT_MOVE && IsWindow(m_hWnd)) {
                // Last row first, so that the indexes before it stay.
                std::vector<int> rows = g_dragSource.items;
                for (int& r : rows)
                    if (g_dragSource.insertAt >= 0 && r >= g_dragSource.insertAt) r += g_dragSource.inserted;
                std::sort(rows.rbegin(), rows.rend());
                for (int r : rows) DeleteDraggedItem(r);
            }
            done = 1;
        }
    }
    if (data) data->Release();
    if (source) source->Release();
    g_dragSource = CDragSource{};
    return done;
}

bool CListCtrl_DragAndDrop::DropPlace(POINTL screen, int& item, bool& after)
{
    POINT p{screen.x, screen.y};
    ScreenToClient(&p);
    RECT client{};
    GetClientRect(&client);
    p.x = std::min<LONG>(p.x, kHitTestX);
    if (p.x < client.left || p.x >= client.right) p.x = client.right - 1;
    item = 0;
    after = false;
    const int count = GetItemCount();
    if (count == 0) return false;
    LVHITTESTINFO hit{};
    hit.pt = p;
    const int at = HitTest(&hit);
    if (at < 0) {
        item = count - 1;
        after = true;
        return true;
    }
    RECT bounds{};
    GetItemRect(at, &bounds, LVIR_BOUNDS);
    item = at;
    after = p.y > (bounds.top + bounds.bottom) / 2;
    return true;
}

HRESULT CListCtrl_DragAndDrop::DragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect)
{
    m_bDataAcceptable = false;   // the base's DragOver call below does nothing yet
    CDropTarget::DragEnter(data, keyState, pt, effect);
    m_nDropItem = -1;
    m_bDropAfter = false;
    for (CLIPFORMAT format : m_formats)
        if (QueryDataFormat(format)) {
            m_bDataAcceptable = true;
            break;
        }
    if (m_bDataAcceptable) return DragOver(keyState, pt, effect);
    if (effect) *effect = DROPEFFECT_NONE;
    return S_OK;
}

HRESULT CListCtrl_DragAndDrop::DragOver(DWORD keyState, POINTL pt, DWORD* effect)
{
    if (!effect) return E_INVALIDARG;
    if (!m_bDataAcceptable) {
        *effect = DROPEFFECT_NONE;
        return S_OK;
    }
    *effect = (keyState & MK_ALT) ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
    int item = 0;
    bool after = false;
    DropPlace(pt, item, after);
    if (IsDraggedHere(item)) {
        *effect = DROPEFFECT_NONE;
        return S_OK;
    }
    if (item != m_nDropItem || after != m_bDropAfter) {
        LVINSERTMARK mark{sizeof mark, after ? LVIM_AFTER : 0, item, 0};
        if (!SetInsertMark(&mark)) {
            // No insert marks: the row is highlighted instead.
            if (m_nDropItem >= 0) SetItemState(m_nDropItem, 0, LVIS_DROPHILITED);
            SetItemState(item, LVIS_DROPHILITED, LVIS_DROPHILITED);
        }
        UpdateWindow();
        m_nDropItem = item;
        m_bDropAfter = after;
    }
    return S_OK;
}

HRESULT CListCtrl_DragAndDrop::DragLeave()
{
    CDropTarget::DragLeave();
    m_bDataAcceptable = false;
    if (m_nDropItem >= 0) {
        SetItemState(m_nDropItem, 0, LVIS_DROPHILITED);
        LVINSERTMARK mark{sizeof mark, 0, -1, 0};
        SetInsertMark(&mark);
        m_nDropItem = -1;
    }
    return S_OK;
}

HRESULT CListCtrl_DragAndDrop::Drop(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect)
{
    ReleaseData();
    DWORD result = DROPEFFECT_NONE;
    int item = 0;
    bool after = false;
    const bool rows = DropPlace(pt, item, after);
    LVINSERTMARK mark{sizeof mark, 0, -1, 0};
    SetInsertMark(&mark);
    if (m_nDropItem >= 0) SetItemState(m_nDropItem, 0, LVIS_DROPHILITED);
    m_nDropItem = -1;
    const bool acceptable = m_bDataAcceptable;
    m_bDataAcceptable = false;
    // A drop onto a dragged row of this list changes nothing.
    if (data && acceptable && !IsDraggedHere(item)) {
        const int index = rows ? item + (after ? 1 : 0) : 0;
        const int before = GetItemCount();
        result = DropFirstFormat(data, keyState, [&](CLIPFORMAT format, HGLOBAL handle, int copy, BOOL foreign) {
            return InsertDroppedData(index, format, handle, copy, foreign);
        });
        if (g_dragSource.list == m_hWnd && result == DROPEFFECT_MOVE) {
            g_dragSource.insertAt = index;
            g_dragSource.inserted = std::max(0, GetItemCount() - before);
        }
    }
    if (effect) *effect = result;
    return S_OK;
}

BOOL CListCtrl_DragAndDrop::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_REFLECT_BASE + WM_NOTIFY) {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (hdr && hdr->code == LVN_BEGINDRAG && m_bDragEnabled) {
            const auto* nm = reinterpret_cast<const NMLISTVIEW*>(lParam);
            if (!RefuseDrag(nm->iItem) && CanDragItem(nm->iItem)) BeginDrag(nm->iItem, nm->ptAction);
            *result = 0;
            return TRUE;
        }
    } else if (message == WM_NOTIFY) {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (hdr && hdr->hwndFrom == Header() && hdr->code == HDN_ITEMCHANGEDW) {
            const auto* nm = reinterpret_cast<const NMHEADERW*>(lParam);
            if (nm->pitem && (nm->pitem->mask & HDI_FORMAT)) {
                // The list's own change of a check box is not the user's.
                if (!m_nHeaderChanging) NotifyHeaderCheck(nm->iItem, (nm->pitem->fmt & HDF_CHECKED) ? 1 : 0);
                *result = 0;
                return TRUE;
            }
        }
    } else if (message == WM_DESTROY) {
        RevokeTarget();
    }
    return CListCtrl::OnWndMsg(message, wParam, lParam, result);
}
