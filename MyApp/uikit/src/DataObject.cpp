/*
 * Implements the COM side of OLE drag and drop: a data object that stores one medium per format,
 * an enumerator over those formats, a drop source and a base drop target. SetData files a medium
 * in an entry array and GetData lends it out again, with FindEntry deciding for both which entry a
 * format means. The drop target holds the dragged object from DragEnter until DragLeave or Drop,
 * so its formats can be queried in between. DropFirstFormat fetches dropped data in order of
 * preference, and NotifyDropData wraps such data in a WM_NOTIFY for a control's parent.
 */
#include "uikit/DataObject.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/sync.h"
#include "platform/winuser.h"

namespace {

// QueryInterface of an object with one interface besides IUnknown.
template <typename I>
HRESULT QueryOne(I* self, const GUID& own, const GUID& iid, void** out)
{
    if (!out) return E_INVALIDARG;
    // Both IIDs yield the same pointer, which keeps the COM rule that an object has one IUnknown
    // identity.
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, own)) {
        *out = self;
        self->AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

} // namespace

// The result carries no reference, since the one gained from QueryInterface is dropped at once.
// Use it to compare identities while the object is held elsewhere, not to keep it.
IUnknown* GetCanonicalUnknown(IUnknown* object)
{
    if (!object) return nullptr;
    IUnknown* canonical = nullptr;
    if (object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&canonical)) != S_OK || !canonical)
        return object;
    canonical->Release();
    return canonical;
}

// --- CEnumFORMATETC ----------------------------------------------------------

CEnumFORMATETC::~CEnumFORMATETC() { std::free(m_items); }

HRESULT CEnumFORMATETC::QueryInterface(const GUID& iid, void** out)
{
    return QueryOne<IEnumFORMATETC>(this, IID_IEnumFORMATETC, iid, out);
}

ULONG CEnumFORMATETC::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

ULONG CEnumFORMATETC::Release()
{
    // The new count stays in a local because m_refs is gone once delete has run.
    const LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
}

// Copies up to count formats and moves the position past them. S_OK means the full count was
// delivered: with 3 formats and the position at 2, Next(4) copies one and returns S_FALSE. The
// caller may leave out fetched only when asking for a single item, as a short result could not be
// told otherwise.
HRESULT CEnumFORMATETC::Next(ULONG count, FORMATETC* items, ULONG* fetched)
{
    if (fetched) *fetched = 0;
    if (count == 0 || !items || m_pos >= m_count || (!fetched && count != 1)) return S_FALSE;
    ULONG n = 0;
    while (n < count && m_pos < m_count) items[n++] = m_items[m_pos++];
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

HRESULT CEnumFORMATETC::Skip(ULONG count)
{
    // Comparing with what is left avoids adding a huge count to m_pos. With 5 formats at position
    // 3, Skip(4) moves by 2 to the end and returns S_FALSE.
    const ULONG left = static_cast<ULONG>(m_count - m_pos);
    const ULONG n = count < left ? count : left;
    m_pos += static_cast<int>(n);
    return n == count ? S_OK : S_FALSE;
}

HRESULT CEnumFORMATETC::Reset()
{
    m_pos = 0;
    return S_OK;
}

HRESULT CEnumFORMATETC::Clone(IEnumFORMATETC** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* copy = new (std::nothrow) CEnumFORMATETC;
    if (!copy) return E_OUTOFMEMORY;
    if (!copy->Allocate(m_capacity)) {
        copy->Release();
        return E_OUTOFMEMORY;
    }
    for (int i = 0; i < m_count; ++i) copy->Add(&m_items[i]);
    // Add leaves the read position alone, so it is carried over here: a clone continues where the
    // original stands.
    copy->m_pos = m_pos;
    *out = copy;
    return S_OK;
}

// Must succeed before Add can store anything. It drops the old array and position, and if the
// allocation fails the capacity becomes 0, so Add refuses every format.
int CEnumFORMATETC::Allocate(int capacity)
{
    if (capacity <= 0) return 0;
    std::free(m_items);
    m_count = 0;
    m_pos = 0;
    m_items = static_cast<FORMATETC*>(std::calloc(static_cast<size_t>(capacity), sizeof(FORMATETC)));
    m_capacity = m_items ? capacity : 0;
    return m_items ? 1 : 0;
}

int CEnumFORMATETC::Add(const FORMATETC* format)
{
    if (!format || m_count >= m_capacity) return 0;
    // This is a flat copy: a ptd would be shared with the source, and the destructor frees just
    // the array.
    m_items[m_count++] = *format;
    return 1;
}

// --- CDataObject -------------------------------------------------------------

CDataObject::~CDataObject()
{
    for (int i = 0; i < m_count; ++i) {
        CoTaskMemFree(m_entries[i].fe.ptd);
        ReleaseStgMedium(&m_entries[i].stgm);
    }
    CoTaskMemFree(m_entries);
}

HRESULT CDataObject::QueryInterface(const GUID& iid, void** out)
{
    return QueryOne<IDataObject>(this, IID_IDataObject, iid, out);
}

ULONG CDataObject::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

ULONG CDataObject::Release()
{
    const LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
}

// Looks an entry up by clipboard format, aspect and index, all of which must match exactly. With
// add set, a missing entry is appended with an empty medium, and an existing one is returned
// whatever its tymed, because SetData is about to replace its content. The returned pointer is
// good only until the next append, which may move the array.
HRESULT CDataObject::FindEntry(const FORMATETC* format, tagDATA_ENTRY** entry, BOOL add)
{
    *entry = nullptr;
    if (format->ptd) return DV_E_DVTARGETDEVICE;
    for (int i = 0; i < m_count; ++i) {
        tagDATA_ENTRY& e = m_entries[i];
        if (e.fe.cfFormat != format->cfFormat || e.fe.dwAspect != format->dwAspect || e.fe.lindex != format->lindex)
            continue;
        if (!add && !(e.fe.tymed & format->tymed)) return DV_E_TYMED;
        *entry = &e;
        return S_OK;
    }
    if (!add) return DV_E_FORMATETC;
    void* grown = CoTaskMemRealloc(m_entries, sizeof(tagDATA_ENTRY) * static_cast<size_t>(m_count + 1));
    // On failure the old block is still valid and stays in m_entries with its count unchanged.
    if (!grown) return E_OUTOFMEMORY;
    m_entries = static_cast<tagDATA_ENTRY*>(grown);
    tagDATA_ENTRY& e = m_entries[m_count++];
    e.fe = *format;
    std::memset(&e.stgm, 0, sizeof e.stgm);
    *entry = &e;
    return S_OK;
}

// Copies a medium into an entry (copyIn) or out to a receiver. The target is written last, so a
// failure leaves it untouched. If the source already names a pUnkForRelease, its handle is shared
// and that owner gains a reference.
HRESULT CDataObject::CopyMedium(const STGMEDIUM* source, STGMEDIUM* target, const FORMATETC* format, BOOL copyIn)
{
    STGMEDIUM copy = *source;
    const bool shared = source->tymed == TYMED_ISTREAM || source->tymed == TYMED_ISTORAGE;
    if (!source->pUnkForRelease && !shared) {
        if (!copyIn) {
            // The receiver releases the data object, not the handle.
            copy.pUnkForRelease = static_cast<IDataObject*>(this);
        } else {
            switch (source->tymed) {
            case TYMED_HGLOBAL:
            case TYMED_FILE:
            case TYMED_GDI:
            case TYMED_MFPICT:
            case TYMED_ENHMF:
                // A handle without an owner belongs to the caller, so the entry needs a duplicate;
                // the clipboard format tells OleDuplicateData what kind of handle it is.
                copy.hGlobal = OleDuplicateData(source->hGlobal, format->cfFormat, 0);
                if (!copy.hGlobal) return E_OUTOFMEMORY;
                break;
            default:
                return DV_E_TYMED;
            }
        }
    }
    // ReleaseStgMedium on the target drops these references again, one for the interface and one
    // for the owner.
    if (copy.tymed == TYMED_ISTREAM && copy.pstm) copy.pstm->AddRef();
    if (copy.tymed == TYMED_ISTORAGE && copy.pstg) copy.pstg->AddRef();
    if (copy.pUnkForRelease) copy.pUnkForRelease->AddRef();
    *target = copy;
    return S_OK;
}

HRESULT CDataObject::GetData(FORMATETC* format, STGMEDIUM* medium)
{
    if (!format || !medium) return E_INVALIDARG;
    // This only tests the content bit; FindEntry then still wants the whole aspect value to be
    // equal.
    if (!(format->dwAspect & DVASPECT_CONTENT)) return DV_E_DVASPECT;
    tagDATA_ENTRY* entry = nullptr;
    const HRESULT hr = FindEntry(format, &entry, FALSE);
    if (hr != S_OK) return hr;
    return CopyMedium(&entry->stgm, medium, format, FALSE);
}

HRESULT CDataObject::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

HRESULT CDataObject::QueryGetData(FORMATETC* format)
{
    if (!format) return E_INVALIDARG;
    if (!(format->dwAspect & DVASPECT_CONTENT)) return DV_E_DVASPECT;
    tagDATA_ENTRY* entry = nullptr;
    return FindEntry(format, &entry, FALSE);
}

HRESULT CDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) { return E_NOTIMPL; }

HRESULT CDataObject::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release)
{
    if (!format || !medium) return E_INVALIDARG;
    tagDATA_ENTRY* entry = nullptr;
    HRESULT hr = FindEntry(format, &entry, TRUE);
    if (hr != S_OK) return hr;
    // The old medium is released first, and the cleared struct is a valid empty medium in case the
    // copy below fails.
    if (entry->stgm.tymed != TYMED_NULL || entry->stgm.pUnkForRelease) {
        ReleaseStgMedium(&entry->stgm);
        std::memset(&entry->stgm, 0, sizeof entry->stgm);
    }
    if (release) {
        // The entry takes over the medium with its references, so the caller must no longer
        // release it.
        entry->stgm = *medium;
    } else {
        hr = CopyMedium(medium, &entry->stgm, format, TRUE);
    }
    // A medium released by this object itself would keep it alive, and its
    // handle is another entry's: the entry gets a handle of its own.
    if (entry->stgm.pUnkForRelease &&
        GetCanonicalUnknown(entry->stgm.pUnkForRelease) == GetCanonicalUnknown(static_cast<IDataObject*>(this))) {
        IUnknown* self = entry->stgm.pUnkForRelease;
        entry->stgm.pUnkForRelease = nullptr;
        const bool shared = entry->stgm.tymed == TYMED_ISTREAM || entry->stgm.tymed == TYMED_ISTORAGE;
        // Streams and storages are counted by themselves, so without the owner the entry simply
        // keeps its interface reference.
        if (!shared) {
            entry->stgm.hGlobal = OleDuplicateData(entry->stgm.hGlobal, format->cfFormat, 0);
            if (!entry->stgm.hGlobal) {
                // The undupicated handle must not stay behind, since this entry would later free
                // what another entry owns.
                std::memset(&entry->stgm, 0, sizeof entry->stgm);
                hr = E_OUTOFMEMORY;
            }
        }
        self->Release();
    }
    // The entry advertises what it really holds. After a failed copy that is TYMED_NULL, which is
    // 0 and shares no bit with a request, so a lookup gives DV_E_TYMED.
    entry->fe.tymed = entry->stgm.tymed;
    return hr;
}

HRESULT CDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (direction != DATADIR_GET) return E_NOTIMPL;
    auto* e = new (std::nothrow) CEnumFORMATETC;
    if (!e) return E_OUTOFMEMORY;
    if (!e->Allocate(m_count)) {
        e->Release();
        return E_OUTOFMEMORY;
    }
    for (int i = 0; i < m_count; ++i) e->Add(&m_entries[i].fe);
    *out = e;
    return S_OK;
}

HRESULT CDataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT CDataObject::DUnadvise(DWORD) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT CDataObject::EnumDAdvise(IEnumSTATDATA**) { return OLE_E_ADVISENOTSUPPORTED; }

// --- CDropSource -------------------------------------------------------------

CDropSource::~CDropSource()
{
    if (m_keep) m_keep->Release();
    m_keep = nullptr;
}

HRESULT CDropSource::QueryInterface(const GUID& iid, void** out)
{
    return QueryOne<IDropSource>(this, IID_IDropSource, iid, out);
}

ULONG CDropSource::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

ULONG CDropSource::Release()
{
    const LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
}

// Escape wins over the button state. Otherwise letting go of the left button drops, and S_OK keeps
// the drag going.
HRESULT CDropSource::QueryContinueDrag(BOOL escapePressed, DWORD keyState)
{
    if (escapePressed) return DRAGDROP_S_CANCEL;
    if (!(keyState & MK_LBUTTON)) return DRAGDROP_S_DROP;
    return S_OK;
}

HRESULT CDropSource::GiveFeedback(DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }

// --- CDropTarget -------------------------------------------------------------

CDropTarget::~CDropTarget()
{
    ReleaseData();
    if (m_hTargetWnd) RevokeDragDrop(m_hTargetWnd);
    m_hTargetWnd = nullptr;
}

HRESULT CDropTarget::QueryInterface(const GUID& iid, void** out)
{
    return QueryOne<IDropTarget>(this, IID_IDropTarget, iid, out);
}

ULONG CDropTarget::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

ULONG CDropTarget::Release()
{
    const LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
}

void CDropTarget::HoldData(IDataObject* data)
{
    // The new reference comes first: if data is the object already held, releasing it beforehand
    // could destroy it.
    if (data) data->AddRef();
    ReleaseData();
    m_pDataObject = data;
}

void CDropTarget::ReleaseData()
{
    if (m_pDataObject) m_pDataObject->Release();
    m_pDataObject = nullptr;
}

HRESULT CDropTarget::DragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect)
{
    HoldData(data);
    // DragOver is virtual, so a derived target sets the effect for entering and moving in one
    // place, with the data already held.
    DragOver(keyState, pt, effect);
    return S_OK;
}

HRESULT CDropTarget::DragOver(DWORD, POINTL, DWORD*) { return S_OK; }

HRESULT CDropTarget::DragLeave()
{
    ReleaseData();
    return S_OK;
}

HRESULT CDropTarget::Drop(IDataObject*, DWORD, POINTL, DWORD* effect)
{
    ReleaseData();
    if (effect) *effect = DROPEFFECT_NONE;
    return S_OK;
}

HRESULT CDropTarget::RegisterTarget(HWND hwnd)
{
    m_hTargetWnd = hwnd;
    return RegisterDragDrop(hwnd, this);
}

void CDropTarget::RevokeTarget()
{
    if (!m_hTargetWnd) return;
    RevokeDragDrop(m_hTargetWnd);
    m_hTargetWnd = nullptr;
}

// The order of the list is the order of preference in DropFirstFormat. A bad argument leaves the
// previous list in place, while running out of memory empties it.
int CDropTarget::SetFormats(int count, const CLIPFORMAT* formats)
{
    if (count <= 0 || !formats) return 0;
    try {
        m_formats.assign(formats, formats + count);
    } catch (const std::bad_alloc&) {
        m_formats.clear();
        return 0;
    }
    return 1;
}

// Offers take the first listed format that the object can deliver, and no further one even if take
// refuses it. A result of 0 means refused, 2 forces a copy, and other values follow the Ctrl key:
// 1 gives a move without Ctrl and a copy with it.
DWORD CDropTarget::DropFirstFormat(IDataObject* data, DWORD keyState,
                                   const std::function<LRESULT(CLIPFORMAT, HGLOBAL, int, BOOL)>& take)
{
    if (!data) return DROPEFFECT_NONE;
    const int copy = (keyState & MK_CONTROL) ? 1 : 0;
    const BOOL foreign = !UiIsOwnProcessDrag(data);
    for (CLIPFORMAT format : m_formats) {
        FORMATETC fe{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium{};
        if (data->GetData(&fe, &medium) != S_OK) continue;
        const LRESULT r = take(format, medium.hGlobal, copy, foreign);
        // The handle dies here, so take must copy whatever it wants to keep.
        ReleaseStgMedium(&medium);
        if (r == 0) return DROPEFFECT_NONE;
        return (copy || r == 2) ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
    }
    return DROPEFFECT_NONE;
}

// SendMessageW returns only after the parent has handled the message, so hdr may live on the
// caller's stack. Without a parent the result is 0, the same as a parent that ignores the code.
LRESULT NotifyParentOf(HWND control, NMHDR& hdr, UINT code)
{
    const HWND parent = GetParent(control);
    if (!parent) return 0;
    hdr.hwndFrom = control;
    hdr.idFrom = static_cast<UINT_PTR>(GetWindowLongPtrW(control, GWLP_ID));
    hdr.code = code;
    return SendMessageW(parent, WM_NOTIFY, hdr.idFrom, reinterpret_cast<LPARAM>(&hdr));
}

LRESULT NotifyDropData(HWND control, UINT code, int index, CLIPFORMAT format, HGLOBAL data, int copy, BOOL foreign)
{
    NMDDDATA nm{};
    nm.bCopy = copy;
    nm.iIndex = index;
    nm.cfFormat = format;
    nm.hData = data;
    // GlobalSize reports the size of the block, which can be larger than the size once asked for.
    nm.cbData = data ? GlobalSize(data) : 0;
    nm.bForeign = foreign;
    return NotifyParentOf(control, nm.hdr, code);
}

int CDropTarget::QueryDataFormat(CLIPFORMAT format)
{
    // There is an object to ask only between DragEnter and DragLeave or Drop.
    if (!m_pDataObject) return 0;
    FORMATETC f{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return m_pDataObject->QueryGetData(&f) == S_OK ? 1 : 0;
}
