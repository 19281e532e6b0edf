// Drag and drop objects of the tests: a data object holding byte blocks by
// format, a drop source as the kit's (Escape cancels, a released left
// button drops) and a target that records what it hears. Each counts its
// references, so a test sees them end at 0.
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/ole2.h"

namespace oletest {

// Gives tests COM objects whose reference counts they can read. CCounted holds the count, which
// starts at 1 for the creator, and answers QueryInterface for IUnknown and the one interface a
// subclass names through Iid(). A drop target takes its bytes from CData, where GetData copies a
// block into new global memory and EnumFormatEtc lists the formats through a CEnum. CSource
// decides when the drag ends. CEnum is the one type here that deletes itself at 0; CData and
// CSource only count, so they can be globals or locals.
template <typename I>
struct CCounted : I {
    std::atomic<long> refs{1};
    HRESULT QueryInterface(const GUID& iid, void** out) override
    {
        if (!out) return E_INVALIDARG;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, Iid())) {
            *out = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }   // the test owns the object
    virtual const GUID& Iid() const = 0;
};

struct CEnum final : CCounted<IEnumFORMATETC> {
    std::vector<FORMATETC> items;
    size_t at = 0;
    const GUID& Iid() const override { return IID_IEnumFORMATETC; }
    // The enumerator is made with new and handed to the caller, so the last Release has to free
    // it. The count is kept in n because refs is gone after the delete.
    ULONG Release() override
    {
        const long n = --refs;
        if (!n) delete this;
        return static_cast<ULONG>(n);
    }
    HRESULT Next(ULONG count, FORMATETC* out, ULONG* fetched) override
    {
        ULONG n = 0;
        while (n < count && at < items.size()) out[n++] = items[at++];
        if (fetched) *fetched = n;
        // S_FALSE tells the caller that the list ran out. With three items, Next(2) gives two and
        // S_OK, and a second Next(2) gives one and S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override
    {
        at = std::min(items.size(), at + count);
        return S_OK;
    }
    HRESULT Reset() override
    {
        at = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumFORMATETC**) override { return E_NOTIMPL; }
};

struct CData final : CCounted<IDataObject> {
    std::vector<std::pair<UINT, std::string>> blocks;
    const GUID& Iid() const override { return IID_IDataObject; }
    const std::string* Find(const FORMATETC* f) const
    {
        for (const auto& b : blocks)
            if (b.first == f->cfFormat) return &b.second;
        return nullptr;
    }
    HRESULT GetData(FORMATETC* f, STGMEDIUM* m) override
    {
        const std::string* b = f ? Find(f) : nullptr;
        if (!b || !(f->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
        m->tymed = TYMED_HGLOBAL;
        // Each call allocates a new block, and the null pUnkForRelease below leaves it to the
        // receiver to free through ReleaseStgMedium.
        m->hGlobal = GlobalAlloc(GMEM_MOVEABLE, b->size());
        std::memcpy(GlobalLock(m->hGlobal), b->data(), b->size());
        GlobalUnlock(m->hGlobal);
        m->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT QueryGetData(FORMATETC* f) override { return f && Find(f) ? S_OK : DV_E_FORMATETC; }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override
    {
        if (direction != DATADIR_GET) return E_NOTIMPL;
        // Starts with one reference, which passes to the caller. It copies the formats, so it does
        // not depend on this object afterwards.
        auto* e = new CEnum;
        for (const auto& b : blocks)
            e->items.push_back(FORMATETC{static_cast<CLIPFORMAT>(b.first), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL});
        *out = e;
        return S_OK;
    }
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
};

struct CSource final : CCounted<IDropSource> {
    int asked = 0;
    const GUID& Iid() const override { return IID_IDropSource; }
    HRESULT QueryContinueDrag(BOOL escape, DWORD keys) override
    {
        ++asked;
        // Escape is tested first, so it cancels even when the button is released at the same
        // moment.
        if (escape) return DRAGDROP_S_CANCEL;
        return (keys & MK_LBUTTON) ? S_OK : DRAGDROP_S_DROP;
    }
    HRESULT GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

// A DROPFILES record of paths.
inline std::string HDropBytes(const std::vector<std::u16string>& paths)
{
    // Each path ends in a NUL and one more NUL ends the list: "ab" and "c" become 6 UTF-16 units,
    // so 12 bytes after the header. The header's first field is the offset of the paths, and its
    // last marks them as wide.
    std::u16string all;
    for (const auto& p : paths) all += p + u'\0';
    all += u'\0';
    DROPFILES df{sizeof(DROPFILES), POINT{0, 0}, FALSE, TRUE};
    std::string out(reinterpret_cast<const char*>(&df), sizeof df);
    out.append(reinterpret_cast<const char*>(all.data()), all.size() * 2);
    return out;
}

} // namespace oletest
