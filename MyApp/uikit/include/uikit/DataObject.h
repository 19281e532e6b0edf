// The four small COM objects of every drag and drop of the desktop
// program: a data object holding the dragged data in memory, the drop
// source handed to DoDragDrop, the drop-target base of the kit's
// drag-and-drop controls and the format enumerator the data object gives
// out. Plain objects of the GUI thread, never created through COM; each
// starts with one reference and deletes itself when the last one goes.
#pragma once

#include <functional>
#include <vector>

#include "platform/commctrl.h"
#include "platform/ole2.h"

// One format held by a CDataObject and the medium stored for it.
struct tagDATA_ENTRY {
    FORMATETC fe;
    STGMEDIUM stgm;
};

// The object itself as IUnknown (its query for IID_IUnknown), so that two
// interface pointers of one object compare equal; null and objects that
// refuse the query come back unchanged.
IUnknown* GetCanonicalUnknown(IUnknown* object);

class CEnumFORMATETC : public IEnumFORMATETC {
public:
    CEnumFORMATETC() = default;
    CEnumFORMATETC(const CEnumFORMATETC&) = delete;
    CEnumFORMATETC& operator=(const CEnumFORMATETC&) = delete;

    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // Without a fetched pointer only one record may be asked for (else
    // S_FALSE, nothing copied). Target devices are not duplicated.
    HRESULT Next(ULONG count, FORMATETC* items, ULONG* fetched) override;
    HRESULT Skip(ULONG count) override;
    HRESULT Reset() override;
    // The copy keeps the capacity, the records and the position.
    HRESULT Clone(IEnumFORMATETC** out) override;

    // Room for capacity records, empty, at position 0; 0 for a capacity
    // of 0 or less or when memory runs out.
    int Allocate(int capacity);
    // A copy appended while there is room: 1, else 0.
    int Add(const FORMATETC* format);

protected:
    virtual ~CEnumFORMATETC();

private:
    volatile LONG m_refs = 1;
    FORMATETC* m_items = nullptr;
    int m_pos = 0;
    int m_count = 0;
    int m_capacity = 0;
};

class CDataObject : public IDataObject {
public:
    CDataObject() = default;
    CDataObject(const CDataObject&) = delete;
    CDataObject& operator=(const CDataObject&) = delete;

    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // The stored medium lent out: the data object is its releasing object
    // (unless the medium had one of its own), the handle stays its own.
    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT QueryGetData(FORMATETC* format) override;
    HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
    // One entry per format, aspect and index: a second call replaces (and
    // releases) the first medium. release TRUE: the object takes the
    // caller's medium; FALSE: it stores a duplicate.
    HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
    // DATADIR_GET only; no entries give E_OUTOFMEMORY.
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
    HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
    HRESULT DUnadvise(DWORD connection) override;
    HRESULT EnumDAdvise(IEnumSTATDATA** out) override;

protected:
    virtual ~CDataObject();

private:
    // The entry of the format's clipboard format, aspect and index; with
    // add a missing one is appended with an empty medium.
    HRESULT FindEntry(const FORMATETC* format, tagDATA_ENTRY** entry, BOOL add);
    HRESULT CopyMedium(const STGMEDIUM* source, STGMEDIUM* target, const FORMATETC* format, BOOL copyIn);

    tagDATA_ENTRY* m_entries = nullptr;
    int m_count = 0;
    volatile LONG m_refs = 1;
};

// Escape cancels, a released left button drops; default cursors.
class CDropSource : public IDropSource {
public:
    // keep: an object held (and released) with the source; may be null.
    explicit CDropSource(IUnknown* keep = nullptr) : m_keep(keep) {}
    CDropSource(const CDropSource&) = delete;
    CDropSource& operator=(const CDropSource&) = delete;

    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT QueryContinueDrag(BOOL escapePressed, DWORD keyState) override;
    HRESULT GiveFeedback(DWORD effect) override;

protected:
    virtual ~CDropSource();

private:
    volatile LONG m_refs = 1;
    IUnknown* m_keep;
};

// Dropped data as the kit's drag-and-drop controls hand it to their
// parent (the list's LDN_INSERTDATA, the tab strip's TDN_INSERTDATA). The
// handle is the drop's, released after the parent returns; its bytes are
// cbData (GlobalSize) long. bForeign: the drag did not start in this
// process, so the data came from another program and must be checked (and
// the user asked) before anything of it is used.
struct NMDDDATA {
    NMHDR hdr;
    int bCopy;     // Ctrl held
    int iIndex;    // the list: the insert index; the tab strip: the tab
    CLIPFORMAT cfFormat;
    HGLOBAL hData;
    SIZE_T cbData;
    BOOL bForeign;
};

// WM_NOTIFY from a control to its parent (wParam and idFrom the control's
// id); 0 without a parent.
LRESULT NotifyParentOf(HWND control, NMHDR& hdr, UINT code);
// An NMDDDATA notification.
LRESULT NotifyDropData(HWND control, UINT code, int index, CLIPFORMAT format, HGLOBAL data, int copy, BOOL foreign);

// The base of the kit's drop targets. A control embeds it; the control's
// lifetime governs it, not the reference count (its first reference is
// never released). It holds the data object of a drag from DragEnter to
// DragLeave or Drop.
class CDropTarget : public IDropTarget {
public:
    CDropTarget() = default;
    CDropTarget(const CDropTarget&) = delete;
    CDropTarget& operator=(const CDropTarget&) = delete;
    // Releases a data object still held and revokes the registration.
    virtual ~CDropTarget();

    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // Holds the data object, then the virtual DragOver.
    HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) override;
    HRESULT DragOver(DWORD keyState, POINTL pt, DWORD* effect) override;
    HRESULT DragLeave() override;
    // Lets the data object go; the effect is DROPEFFECT_NONE.
    HRESULT Drop(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) override;

    // RegisterDragDrop's result for the window, which is remembered.
    virtual HRESULT RegisterTarget(HWND hwnd);
    virtual void RevokeTarget();
    virtual void OnDragScroll() {}
    // 1 when the held data object offers the format as TYMED_HGLOBAL.
    virtual int QueryDataFormat(CLIPFORMAT format);

protected:
    void HoldData(IDataObject* data);
    void ReleaseData();
    // The controls' accepted formats, in order of preference: 1 when
    // replaced; 0 for none (kept) or no memory (none left).
    int SetFormats(int count, const CLIPFORMAT* formats);
    // A drop: the first accepted format the data object gives goes to take
    // (format, handle, copy, foreign), and its answer makes the effect: 0
    // none, a copy with Ctrl or an answer of 2, else a move.
    DWORD DropFirstFormat(IDataObject* data, DWORD keyState,
                          const std::function<LRESULT(CLIPFORMAT, HGLOBAL, int, BOOL)>& take);
    IDataObject* m_pDataObject = nullptr;
    HWND m_hTargetWnd = nullptr;
    std::vector<CLIPFORMAT> m_formats;

private:
    volatile LONG m_refs = 1;
};
