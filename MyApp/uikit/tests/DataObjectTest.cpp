// The drag and drop objects without windows: what the data object keeps
// and lends, its format enumerator, the drop source's answers and the
// drop-target base. Every object ends with its count at 0.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "uikit/DataObject.h"

namespace {

// A releasing object that counts what is left of its references.
struct CKeeper final : IUnknown {
    // The count starts at 1 for the reference the test hands on with the object. Release only
    // counts down and deletes nothing, so a keeper can live on the stack and refs can still be
    // read after the last reference has gone.
    long refs = 1;
    HRESULT QueryInterface(const GUID& iid, void** out) override
    {
        if (!out) return E_INVALIDARG;
        *out = IsEqualGUID(iid, IID_IUnknown) ? this : nullptr;
        if (!*out) return E_NOINTERFACE;
        ++refs;
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
};

// The text goes in without a terminating zero, because Read takes its length from GlobalSize. The
// caller owns the handle until a medium passes it on.
HGLOBAL Bytes(const std::string& s)
{
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, s.size());
    std::memcpy(GlobalLock(g), s.data(), s.size());
    GlobalUnlock(g);
    return g;
}

std::string Read(HGLOBAL g)
{
    std::string s(static_cast<const char*>(GlobalLock(g)), GlobalSize(g));
    GlobalUnlock(g);
    return s;
}

FORMATETC Format(CLIPFORMAT cf, LONG index = -1, DWORD tymed = TYMED_HGLOBAL)
{
    return FORMATETC{cf, nullptr, DVASPECT_CONTENT, index, tymed};
}

// Decides who frees the handle later. With no releaser, ReleaseStgMedium frees g itself; with one,
// it calls the releaser's Release and leaves g alone.
STGMEDIUM Medium(HGLOBAL g, IUnknown* releaser = nullptr)
{
    STGMEDIUM m{};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = g;
    m.pUnkForRelease = releaser;
    return m;
}

// Counts by walking a fresh enumerator one entry at a time. A failed EnumFormatEtc also gives 0,
// which suits an object without entries, since it refuses to enumerate.
int Entries(IDataObject* data)
{
    IEnumFORMATETC* e = nullptr;
    if (data->EnumFormatEtc(DATADIR_GET, &e) != S_OK) return 0;
    int n = 0;
    FORMATETC f;
    while (e->Next(1, &f, nullptr) == S_OK) ++n;
    // The enumerator must hold just the one reference handed out here, so this call ends it.
    EXPECT_EQ(0u, e->Release());
    return n;
}

} // namespace

TEST(DataObject, SetDataReplacesByFormatAspectAndIndexAndLendsItsHandle)
{
    auto* data = new CDataObject;
    CKeeper first;
    FORMATETC f = Format(0xC101);
    STGMEDIUM m = Medium(Bytes("one"), &first);   // released through its keeper, handle stays ours
    const HGLOBAL kept = m.hGlobal;
    // TRUE hands the medium over together with the reference it carries. No reference is added, so
    // the keeper still stands at 1 on the next line.
    ASSERT_EQ(S_OK, data->SetData(&f, &m, TRUE));
    EXPECT_EQ(1, first.refs);
    m = Medium(Bytes("two"));
    const HGLOBAL two = m.hGlobal;
    ASSERT_EQ(S_OK, data->SetData(&f, &m, TRUE));
    EXPECT_EQ(0, first.refs);   // the old medium released once
    EXPECT_EQ(1, Entries(data));
    // Releasing a medium that has a releaser does not free its handle, so the replaced block is
    // still the test's to free.
    GlobalFree(kept);

    // Another index is another entry.
    FORMATETC f2 = Format(0xC101, 2);
    m = Medium(Bytes("three"));
    ASSERT_EQ(S_OK, data->SetData(&f2, &m, TRUE));
    EXPECT_EQ(2, Entries(data));

    // GetData lends the same handle with the data object as releaser.
    STGMEDIUM out{};
    ASSERT_EQ(S_OK, data->GetData(&f, &out));
    EXPECT_EQ(two, out.hGlobal);
    EXPECT_EQ(static_cast<IUnknown*>(data), out.pUnkForRelease);
    // Three references: the one from new, the one GetData put into out.pUnkForRelease, and this
    // call's own, which the next line gives back.
    EXPECT_EQ(3u, data->AddRef());
    data->Release();
    ReleaseStgMedium(&out);   // a reference back, the handle still the object's
    EXPECT_EQ("two", Read(two));
    ASSERT_EQ(S_OK, data->GetData(&f2, &out));
    EXPECT_EQ("three", Read(out.hGlobal));
    ReleaseStgMedium(&out);

    // A medium whose releaser is the data object itself does not keep it
    // alive, and the new entry gets a handle of its own.
    for (BOOL release : {FALSE, TRUE}) {
        // The first pass creates the 0xC102 entry from a copy, and the second replaces it with a
        // medium handed over. GetData raises the count to 2 each time.
        ASSERT_EQ(S_OK, data->GetData(&f, &out));
        FORMATETC f3 = Format(0xC102);
        ASSERT_EQ(S_OK, data->SetData(&f3, &out, release));
        // With FALSE the borrowed reference is still the test's to return. With TRUE, SetData has
        // taken it over, and releasing out again would take one reference too many.
        if (!release) ReleaseStgMedium(&out);
        // Back at 1 after either pass, so AddRef gives 2. An entry that kept its own object as
        // releaser would leave 3 here, and the object could not reach 0.
        EXPECT_EQ(2u, data->AddRef());
        data->Release();
        STGMEDIUM again{};
        ASSERT_EQ(S_OK, data->GetData(&f3, &again));
        EXPECT_NE(two, again.hGlobal);
        EXPECT_EQ("two", Read(again.hGlobal));
        ReleaseStgMedium(&again);
    }

    // Without the release flag the object stores a duplicate.
    FORMATETC f4 = Format(0xC103);
    m = Medium(Bytes("four"));
    ASSERT_EQ(S_OK, data->SetData(&f4, &m, FALSE));
    ASSERT_EQ(S_OK, data->GetData(&f4, &out));
    EXPECT_NE(m.hGlobal, out.hGlobal);
    EXPECT_EQ("four", Read(out.hGlobal));
    ReleaseStgMedium(&out);
    // After FALSE the caller still owns its block. The object's duplicate has another handle, so
    // freeing this one does not touch the stored entry.
    GlobalFree(m.hGlobal);
    EXPECT_EQ(0u, data->Release());
}

TEST(DataObject, RefusalsTable)
{
    auto* data = new CDataObject;
    FORMATETC f = Format(0xC201);
    STGMEDIUM m = Medium(Bytes("x"));
    ASSERT_EQ(S_OK, data->SetData(&f, &m, TRUE));
    DVTARGETDEVICE* device = reinterpret_cast<DVTARGETDEVICE*>(&m);   // only its presence counts
    // Rows after the first change one part of the stored format, so each refusal code can be
    // traced to that part. GetData and QueryGetData are expected to agree.
    struct Case {
        const char* what;
        FORMATETC f;
        HRESULT get, query;
    } cases[] = {
        {"stored", f, S_OK, S_OK},
        {"target device", {0xC201, device, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, DV_E_DVTARGETDEVICE, DV_E_DVTARGETDEVICE},
        {"no content aspect", {0xC201, nullptr, 4, -1, TYMED_HGLOBAL}, DV_E_DVASPECT, DV_E_DVASPECT},
        {"other medium type", Format(0xC201, -1, TYMED_ISTREAM), DV_E_TYMED, DV_E_TYMED},
        {"other format", Format(0xC299), DV_E_FORMATETC, DV_E_FORMATETC},
        {"other index", Format(0xC201, 0), DV_E_FORMATETC, DV_E_FORMATETC},
    };
    for (Case& c : cases) {
        STGMEDIUM out{};
        EXPECT_EQ(c.get, data->GetData(&c.f, &out)) << c.what;
        EXPECT_EQ(c.query, data->QueryGetData(&c.f)) << c.what;
        // Only a successful GetData has filled out with a reference that must go back.
        if (c.get == S_OK) ReleaseStgMedium(&out);
    }
    FORMATETC withDevice = cases[1].f;
    // The handle in m has belonged to the object since SetData with TRUE. From here on m serves as
    // a non-null argument, and the test must not release it.
    EXPECT_EQ(DV_E_DVTARGETDEVICE, data->SetData(&withDevice, &m, FALSE));
    EXPECT_EQ(E_INVALIDARG, data->GetData(nullptr, &m));
    EXPECT_EQ(E_INVALIDARG, data->QueryGetData(nullptr));
    EXPECT_EQ(E_NOTIMPL, data->GetDataHere(&f, &m));
    EXPECT_EQ(E_NOTIMPL, data->GetCanonicalFormatEtc(&f, &f));
    EXPECT_EQ(OLE_E_ADVISENOTSUPPORTED, data->DAdvise(&f, 0, nullptr, nullptr));
    EXPECT_EQ(OLE_E_ADVISENOTSUPPORTED, data->DUnadvise(0));
    EXPECT_EQ(OLE_E_ADVISENOTSUPPORTED, data->EnumDAdvise(nullptr));

    // A medium of no known type cannot be duplicated.
    STGMEDIUM unknown{};
    unknown.tymed = 0x1000;
    FORMATETC odd = Format(0xC202);
    EXPECT_EQ(DV_E_TYMED, data->SetData(&odd, &unknown, FALSE));

    // Starts as a non-null pointer that is not an enumerator, so the null check below proves that
    // the refused call cleared it.
    IEnumFORMATETC* e = reinterpret_cast<IEnumFORMATETC*>(&m);
    EXPECT_EQ(E_NOTIMPL, data->EnumFormatEtc(DATADIR_SET, &e));
    EXPECT_EQ(nullptr, e);
    EXPECT_EQ(E_INVALIDARG, data->EnumFormatEtc(DATADIR_GET, nullptr));
    EXPECT_EQ(0u, data->Release());

    auto* empty = new CDataObject;
    // An object with no entries gives an error here and not an empty enumerator.
    EXPECT_EQ(E_OUTOFMEMORY, empty->EnumFormatEtc(DATADIR_GET, &e));
    EXPECT_EQ(nullptr, e);
    EXPECT_EQ(0u, empty->Release());
}

TEST(DataObject, InterfacesOfTheFourObjects)
{
    auto* data = new CDataObject;
    auto* source = new CDropSource;
    auto* target = new CDropTarget;
    auto* e = new CEnumFORMATETC;
    struct Case {
        IUnknown* object;
        const GUID& own;
    } cases[] = {{data, IID_IDataObject}, {source, IID_IDropSource}, {target, IID_IDropTarget}, {e, IID_IEnumFORMATETC}};
    // Each object starts at 1, and the two successful QueryInterface calls bring it to 3. The
    // failed ones add nothing, so the releases read 2, 1 and 0. The objects are gone after the
    // loop.
    for (const Case& c : cases) {
        void* out = nullptr;
        EXPECT_EQ(S_OK, c.object->QueryInterface(c.own, &out));
        EXPECT_EQ(c.object, out);
        EXPECT_EQ(S_OK, c.object->QueryInterface(IID_IUnknown, &out));
        // The returned pointer carries no reference of its own. If it did, the first Release below
        // would give 3.
        EXPECT_EQ(c.object, GetCanonicalUnknown(c.object));
        EXPECT_EQ(E_NOINTERFACE, c.object->QueryInterface(IID_IStream, &out));
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(E_INVALIDARG, c.object->QueryInterface(c.own, nullptr));
        EXPECT_EQ(2u, c.object->Release());
        EXPECT_EQ(1u, c.object->Release());
        EXPECT_EQ(0u, c.object->Release());
    }
    EXPECT_EQ(nullptr, GetCanonicalUnknown(nullptr));

    // A source's kept object goes with it.
    CKeeper kept;
    (new CDropSource(&kept))->Release();
    EXPECT_EQ(0, kept.refs);
}

TEST(DataObject, EnumeratorTable)
{
    auto* e = new CEnumFORMATETC;
    EXPECT_EQ(0, e->Allocate(0));
    // Allocate fixes the room. Three entries fit, and the fourth Add is refused with 0 and does
    // not grow the list.
    ASSERT_EQ(1, e->Allocate(3));
    for (CLIPFORMAT cf : {CLIPFORMAT(1), CLIPFORMAT(2), CLIPFORMAT(3)}) {
        const FORMATETC f = Format(cf);
        EXPECT_EQ(1, e->Add(&f));
    }
    const FORMATETC extra = Format(4);
    EXPECT_EQ(0, e->Add(&extra));
    EXPECT_EQ(0, e->Add(nullptr));

    FORMATETC items[3] = {};
    // Starts at 99 so that the 0 expected below must have been written by Next.
    ULONG fetched = 99;
    EXPECT_EQ(S_FALSE, e->Next(2, items, nullptr));   // more than one needs the fetched pointer
    EXPECT_EQ(0, items[0].cfFormat);
    EXPECT_EQ(S_FALSE, e->Next(0, items, &fetched));
    EXPECT_EQ(0u, fetched);
    EXPECT_EQ(S_OK, e->Next(1, items, nullptr));
    EXPECT_EQ(1, items[0].cfFormat);

    IEnumFORMATETC* copy = nullptr;
    EXPECT_EQ(E_POINTER, e->Clone(nullptr));
    // Taken after one entry was read, so the copy starts at the second entry and then moves
    // independently of e.
    ASSERT_EQ(S_OK, e->Clone(&copy));
    // A short read still delivers what is left: two entries are written and counted, although the
    // result is S_FALSE.
    EXPECT_EQ(S_FALSE, e->Next(3, items, &fetched));   // two left
    EXPECT_EQ(2u, fetched);
    EXPECT_EQ(2, items[0].cfFormat);
    EXPECT_EQ(3, items[1].cfFormat);
    EXPECT_EQ(S_FALSE, e->Next(1, items, &fetched));   // at the end
    EXPECT_EQ(0u, fetched);

    // The clone stands where the original stood.
    EXPECT_EQ(S_OK, copy->Next(1, items, &fetched));
    EXPECT_EQ(2, items[0].cfFormat);
    // The copy has one entry left, so skipping five falls short. Reset then gives a known
    // position, and Skip(2) from there leads to the third entry.
    EXPECT_EQ(S_FALSE, copy->Skip(5));
    EXPECT_EQ(S_OK, copy->Reset());
    EXPECT_EQ(S_OK, copy->Skip(2));
    EXPECT_EQ(S_OK, copy->Next(1, items, nullptr));
    EXPECT_EQ(3, items[0].cfFormat);
    EXPECT_EQ(0u, copy->Release());
    EXPECT_EQ(0u, e->Release());
}

TEST(DropSource, EscapeCancelsAndAReleasedButtonDrops)
{
    auto* source = new CDropSource;
    // Escape wins whatever the buttons are. Without it only the left button counts: MK_CONTROL
    // alone means the button was let go, so the data is dropped.
    struct Case {
        BOOL escape;
        DWORD keys;
        HRESULT want;
    } cases[] = {
        {TRUE, MK_LBUTTON, DRAGDROP_S_CANCEL},
        {TRUE, 0, DRAGDROP_S_CANCEL},
        {FALSE, 0, DRAGDROP_S_DROP},
        {FALSE, MK_CONTROL, DRAGDROP_S_DROP},
        {FALSE, MK_LBUTTON | MK_CONTROL, S_OK},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, source->QueryContinueDrag(c.escape, c.keys)) << c.keys;
    for (DWORD effect : {DROPEFFECT_NONE, DROPEFFECT_COPY, DROPEFFECT_MOVE})
        EXPECT_EQ(DRAGDROP_S_USEDEFAULTCURSORS, source->GiveFeedback(effect));
    EXPECT_EQ(0u, source->Release());
}

TEST(DropTarget, HoldsTheDataBetweenEnterAndLeaveOrDrop)
{
    // Overrides DragOver to count its calls and leaves the effect untouched, so the test sees what
    // DragEnter does by itself. It lives on the stack, so the test does not call Release on it.
    struct CProbe final : CDropTarget {
        int overs = 0;
        HRESULT DragOver(DWORD, POINTL, DWORD*) override
        {
            ++overs;
            return S_OK;
        }
        IDataObject* Held() const { return m_pDataObject; }
    } target;
    auto* data = new CDataObject;
    FORMATETC f = Format(0xC301);
    STGMEDIUM m = Medium(Bytes("t"));
    ASSERT_EQ(S_OK, data->SetData(&f, &m, TRUE));
    EXPECT_EQ(0, target.QueryDataFormat(0xC301));
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(S_OK, target.DragEnter(data, MK_LBUTTON, POINTL{1, 2}, &effect));
    // DragEnter asks DragOver for its answer once. The override writes no effect, so both offered
    // bits come back unchanged.
    EXPECT_EQ(1, target.overs);
    EXPECT_EQ(DROPEFFECT_COPY | DROPEFFECT_MOVE, effect);
    EXPECT_EQ(data, target.Held());
    EXPECT_EQ(1, target.QueryDataFormat(0xC301));
    EXPECT_EQ(0, target.QueryDataFormat(0xC302));
    EXPECT_EQ(S_OK, target.DragLeave());
    EXPECT_EQ(nullptr, target.Held());
    // A second round on the same target, this time ended by Drop. The base class accepts nothing
    // and sets the effect to DROPEFFECT_NONE.
    EXPECT_EQ(S_OK, target.DragEnter(data, MK_LBUTTON, POINTL{1, 2}, &effect));
    EXPECT_EQ(S_OK, target.Drop(data, 0, POINTL{1, 2}, &effect));
    EXPECT_EQ(DROPEFFECT_NONE, effect);
    EXPECT_EQ(nullptr, target.Held());
    // Reaching 0 here shows that both DragEnter calls had their references returned, one by
    // DragLeave and one by Drop.
    EXPECT_EQ(0u, data->Release());
}
