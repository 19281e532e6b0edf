// The drag and drop calls that need no pointer: OLE's per-thread start,
// registrations and their errors, media release and duplication.
#include <gtest/gtest.h>

#include <cstring>

#include "UiTestSupport.h"
#include "peer/TestOle.h"

using namespace uitest;

TEST(DragDrop, RegistrationsAndTheirErrors)
{
    EXPECT_EQ(S_OK, OleInitialize(nullptr));
    EXPECT_EQ(S_FALSE, OleInitialize(nullptr));
    static const bool registered = RegisterTestClass(u"TvxUiDropWindow", DefWindowProcW);
    ASSERT_TRUE(registered);
    const HWND w = CreateWindowExW(0, u"TvxUiDropWindow", u"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                   nullptr, nullptr);
    struct CTarget final : oletest::CCounted<IDropTarget> {
        const GUID& Iid() const override { return IID_IDropTarget; }
        HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
        HRESULT DragOver(DWORD, POINTL, DWORD*) override { return S_OK; }
        HRESULT DragLeave() override { return S_OK; }
        HRESULT Drop(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
    } target;
    EXPECT_EQ(DRAGDROP_E_INVALIDHWND, RegisterDragDrop(reinterpret_cast<HWND>(0x7777), &target));
    EXPECT_EQ(DRAGDROP_E_NOTREGISTERED, RevokeDragDrop(w));
    ASSERT_EQ(S_OK, RegisterDragDrop(w, &target));
    EXPECT_EQ(2, target.refs.load());
    // The window's end gives the reference back.
    DestroyWindow(w);
    EXPECT_EQ(1, target.refs.load());
    // Without a drag running, nothing is the process's own.
    oletest::CData data;
    EXPECT_FALSE(UiIsOwnProcessDrag(&data));
    OleUninitialize();
    OleUninitialize();
}

TEST(DragDrop, MediaAreReleasedAndDuplicated)
{
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, 5);
    std::memcpy(GlobalLock(g), "hello", 5);
    GlobalUnlock(g);
    HGLOBAL copy = OleDuplicateData(g, CF_TEXT, 0);
    ASSERT_NE(nullptr, copy);
    ASSERT_EQ(5u, GlobalSize(copy));
    EXPECT_EQ(0, std::memcmp(GlobalLock(copy), "hello", 5));
    GlobalUnlock(copy);
    EXPECT_EQ(nullptr, OleDuplicateData(nullptr, CF_TEXT, 0));

    // A releasing object is released instead of the handle being freed.
    oletest::CData owner;
    owner.AddRef();
    STGMEDIUM m{};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = g;
    m.pUnkForRelease = &owner;
    ReleaseStgMedium(&m);
    EXPECT_EQ(1, owner.refs.load());
    EXPECT_EQ(TYMED_NULL, m.tymed);
    EXPECT_EQ(5u, GlobalSize(g));   // still the owner's
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = copy;
    m.pUnkForRelease = nullptr;
    ReleaseStgMedium(&m);
    EXPECT_EQ(nullptr, m.hGlobal);
    GlobalFree(g);
}
