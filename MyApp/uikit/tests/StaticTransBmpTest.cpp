// The transparent bitmap static: sized to its picture, the key colour left
// out when painted, the loaded bitmap kept for the same id; and the item
// lists filling a dialog's combo box.
#include <gtest/gtest.h>

#include "11-uikit.h"
#include "KitTestSupport.h"
#include "platform/afxwin.h"
#include "platform/commctrl.h"
#include "platform/wingdi.h"
#include "uikit/ItemMngr.h"
#include "uikit/StaticTransBmp.h"

// Puts CStaticTransBmp on a real static control and fills a real combo box from CItemMngr, then
// checks window size, screen pixels and list contents. The picture test attaches first, shows the
// host and pumps messages so that painting has happened, then reads a screenshot. Only afterwards
// does it switch to another cell of the same bitmap. The list test runs one filtered and one full
// fill against the same combo box.
TEST(StaticTransBmp, SizedToItsPictureKeyedAndKeptForTheSameId)
{
    CWnd host;
    ASSERT_TRUE(host.CreateEx(0, nullptr, u"Bitmap", WS_OVERLAPPEDWINDOW, RECT{80, 80, 400, 300}, nullptr, 0));
    // Created at 10 by 10, so the 32 by 21 found later can only have come from the attached cell.
    HWND s = CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE, 20, 20, 10, 10, host.m_hWnd, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(nullptr, s);
    CStaticTransBmp bmp;
    const RECT cell{0, 0, 32, 21};   // the first label image
    ASSERT_TRUE(bmp.Attach(s, IDB_LABEL_STRIP, &cell, static_cast<COLORREF>(-1), TRUE, FALSE));
    RECT r{};
    GetClientRect(s, &r);
    EXPECT_EQ(32, r.right);
    EXPECT_EQ(21, r.bottom);
    HBITMAP loaded = bmp.Bitmap();
    ASSERT_NE(nullptr, loaded);
    ASSERT_TRUE(kittest::ShowAndWait(host.m_hWnd));
    QTest::qWait(200);
    kittest::PumpMessages();
    const QImage shot = kittest::Screenshot();
    kittest::KeepShot(shot, "trans-bmp.png");
    // The shot is of the screen, so client points have to be turned into screen positions before
    // they index it.
    const POINT corner = kittest::ScreenPoint(s, 1, 1);
    const POINT disc = kittest::ScreenPoint(s, 10, 10);
    EXPECT_NE(qRgb(255, 0, 255), shot.pixel(corner.x, corner.y));
    EXPECT_EQ(qRgb(40, 90, 200), shot.pixel(disc.x, disc.y));
    const RECT second{32, 0, 64, 21};
    EXPECT_TRUE(bmp.SetBitmap(IDB_LABEL_STRIP, &second));
    // An equal handle shows that another cell of the same id reuses the bitmap already loaded.
    EXPECT_EQ(loaded, bmp.Bitmap());
    EXPECT_FALSE(bmp.SetBitmap(9999, nullptr));
    host.DestroyWindow();
}

TEST(ItemMngr, FillsADialogsComboBoxWithAllOrTheUsersItems)
{
    CWnd host;
    ASSERT_TRUE(host.CreateEx(0, nullptr, u"Combo", WS_OVERLAPPEDWINDOW, RECT{80, 80, 400, 300}, nullptr, 0));
    HWND combo = CreateWindowExW(0, u"COMBOBOX", u"", WS_CHILD | CBS_DROPDOWN | CBS_HASSTRINGS, 10, 10, 200, 200,
                                 host.m_hWnd, reinterpret_cast<HMENU>(77), nullptr, nullptr);
    ASSERT_NE(nullptr, combo);
    CItemMngr list;
    list.AddItem(u"Docs|/home/ann/docs", 0, FALSE);
    list.AddItem(u"Home|/home/ann", 5, FALSE);
    list.AddItem(u"/srv", 0, FALSE);
    EXPECT_FALSE(list.FillComboBox(host.m_hWnd, 78, TRUE));
    ASSERT_TRUE(list.FillComboBox(host.m_hWnd, 77, FALSE));
    ASSERT_EQ(2, SendMessageW(combo, CB_GETCOUNT, 0, 0));
    // CB_GETLBTEXT is given no buffer length, so the array must hold the longest item, here 14
    // characters and the terminator.
    WCHAR text[64] = {};
    // With FALSE the item added with 5 is left out, so index 1 is the third one added.
    SendMessageW(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(std::u16string(u"/srv"), text);
    // Emptied first, so that the count of 3 comes from the next fill alone.
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    list.FillComboBox(host.m_hWnd, 77, TRUE);
    EXPECT_EQ(3, SendMessageW(combo, CB_GETCOUNT, 0, 0));
    SendMessageW(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(std::u16string(u"Home|/home/ann"), text);
    host.DestroyWindow();
}
