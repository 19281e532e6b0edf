// The menu bar: buttons from a menu resource (none from a missing one), the
// command images of an image-strip resource, and its keyboard rules as the
// frame's PreTranslateMessage offers it the keys.
#include <gtest/gtest.h>

#include "KitTestSupport.h"
#include "ToolButtonTestSupport.h"
#include "platform/resources.h"
#include "uikit/CVykMenuBar.h"
#include "uikit/CVykToolBarButtonList.h"

using namespace kittest;

namespace {

// Kept by the fixture: not deleted when its window goes.
class CKeptFrame : public CFrameWnd {
public:
    void PostNcDestroy() override {}
};

constexpr UINT kMenu = 600;
constexpr UINT kImages = 875;

struct CMenuFixture {
    tbtest::CTestModule module;
    CKeptFrame frame;
    CKeptFrame other;
    CVykMenuBar bar;
    CMenuFixture()
    {
        AfxSetResourceHandle(module.module);
        frame.CreateEx(0, nullptr, u"frame", WS_POPUP | WS_VISIBLE, RECT{60, 60, 560, 260}, nullptr, 0);
        other.CreateEx(0, nullptr, u"other", WS_POPUP, RECT{600, 60, 700, 160}, nullptr, 0);
        bar.Create(frame, RECT{0, 0, 500, 24}, u"menu", WS_CHILD | WS_VISIBLE | CBRS_TOP, AFX_IDW_TOOLBAR);
        bar.LoadMenuResource(module.module, MAKEINTRESOURCEW(kMenu));
    }
    ~CMenuFixture()
    {
        CloseAllPopups();
        bar.DestroyWindow();
        other.DestroyWindow();
        frame.DestroyWindow();
        AfxSetResourceHandle(nullptr);
    }
    BOOL Key(HWND hwnd, UINT message, UINT key)
    {
        MSG msg{hwnd, message, key, 0, 0, {0, 0}};
        return bar.PreTranslateMessage(&msg);
    }
};

} // namespace

TEST(MenuBar, ButtonsFromTheMenuAndCommandImages)
{
    CMenuFixture f;
    ASSERT_TRUE(f.module.module);
    ASSERT_EQ(f.bar.GetList()->GetCount(), 3);
    EXPECT_TRUE(std::u16string(f.bar.GetList()->GetAt(0)->GetText()) == u"&File");
    EXPECT_TRUE(std::u16string(f.bar.GetList()->GetAt(2)->GetText()) == u"&View");

    // 64 items with one separator: the 21st gets image 20, a command
    // listed twice its later number.
    EXPECT_TRUE(f.bar.LoadCommandImages(f.module.module, kImages, RGB(255, 0, 255), 96));
    EXPECT_EQ(f.bar.FindCommandImage(57665), 20);
    EXPECT_EQ(f.bar.FindCommandImage(57664), 38);
    EXPECT_EQ(f.bar.FindCommandImage(40001), 0);
    EXPECT_EQ(f.bar.m_commandImages.size(), 62u);
    EXPECT_EQ(f.bar.GetList()->GetCount(), 3);   // no buttons made
    EXPECT_FALSE(f.bar.LoadCommandImages(f.module.module, 876, RGB(255, 0, 255), 96));

    // A missing menu leaves an empty bar.
    EXPECT_EQ(f.bar.LoadMenuResource(f.module.module, MAKEINTRESOURCEW(699)), 0);
    EXPECT_EQ(f.bar.GetList()->GetCount(), 0);
}

// Reloading the menu while another window holds the update lock leaves
// that lock in place; the bar's own lock is released again.
TEST(MenuBar, ReloadingKeepsAnotherWindowsUpdateLock)
{
    CMenuFixture f;
    const HWND other = f.other.GetSafeHwnd();
    ASSERT_TRUE(other);
    ASSERT_TRUE(LockWindowUpdate(other));
    EXPECT_EQ(f.bar.LoadMenuResource(f.module.module, MAKEINTRESOURCEW(kMenu)), 0);
    EXPECT_EQ(f.bar.GetList()->GetCount(), 3);
    EXPECT_FALSE(LockWindowUpdate(f.frame.GetSafeHwnd()));   // still held by the other window
    ASSERT_TRUE(LockWindowUpdate(nullptr));
    EXPECT_EQ(f.bar.LoadMenuResource(f.module.module, MAKEINTRESOURCEW(kMenu)), 0);
    EXPECT_TRUE(LockWindowUpdate(other));   // the bar's lock is gone
    LockWindowUpdate(nullptr);
}

TEST(MenuBar, KeyboardRules)
{
    CMenuFixture f;
    const HWND frame = f.frame.GetSafeHwnd();
    ASSERT_TRUE(frame);
    // Alt or F10 with no list open: the first item hot, again: cleared.
    EXPECT_TRUE(f.Key(frame, WM_SYSKEYDOWN, VK_MENU));
    EXPECT_EQ(f.bar.m_hot, 0);
    EXPECT_TRUE(f.Key(frame, WM_SYSKEYUP, VK_MENU));
    EXPECT_TRUE(f.Key(frame, WM_SYSKEYDOWN, VK_MENU));
    EXPECT_EQ(f.bar.m_hot, -1);
    EXPECT_FALSE(f.Key(frame, WM_SYSKEYUP, VK_MENU));
    EXPECT_TRUE(f.Key(f.bar.GetSafeHwnd(), WM_SYSKEYDOWN, VK_F10));
    EXPECT_EQ(f.bar.m_hot, 0);
    // Keys act on release: Right moves the hot item.
    EXPECT_TRUE(f.Key(frame, WM_KEYDOWN, VK_RIGHT));
    EXPECT_TRUE(f.Key(frame, WM_KEYUP, VK_RIGHT));
    EXPECT_EQ(f.bar.m_hot, 1);
    // Another top-level window's key is not the bar's.
    EXPECT_FALSE(f.Key(f.other.GetSafeHwnd(), WM_SYSKEYDOWN, VK_MENU));
    EXPECT_FALSE(f.Key(f.other.GetSafeHwnd(), WM_KEYUP, VK_RIGHT));
    EXPECT_EQ(f.bar.m_hot, 1);
    EXPECT_FALSE(f.Key(frame, WM_CHAR, 'a'));

    // Down opens the hot item's list; Right released in it (the list does
    // not use it) moves to the neighbouring list.
    EXPECT_TRUE(f.Key(frame, WM_KEYUP, VK_DOWN));
    ASSERT_TRUE(PumpUntil([&] { return PopupStackSize() > 0; }));
    ASSERT_TRUE(f.bar.m_dropDown);
    EXPECT_EQ(f.bar.m_openIndex, 1);
    const HWND list = f.bar.m_dropDown->GetSafeHwnd();
    EXPECT_TRUE(f.Key(list, WM_KEYDOWN, VK_RIGHT));
    EXPECT_TRUE(f.Key(list, WM_KEYUP, VK_RIGHT));
    EXPECT_TRUE(PumpUntil([&] { return f.bar.m_openIndex == 2 && PopupStackSize() > 0; }));
    EXPECT_TRUE(f.Key(f.bar.m_dropDown->GetSafeHwnd(), WM_KEYUP, VK_LEFT));
    EXPECT_TRUE(PumpUntil([&] { return f.bar.m_openIndex == 1 && PopupStackSize() > 0; }));
    // Alt with lists open closes them all.
    EXPECT_TRUE(f.Key(frame, WM_SYSKEYDOWN, VK_MENU));
    EXPECT_EQ(PopupStackSize(), 0);
}
