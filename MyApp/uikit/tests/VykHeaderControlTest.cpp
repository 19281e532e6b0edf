// The themed header over a list view's header under Xvfb, driven by QTest:
// check boxes flip and notify once, other clicks and moves only set the
// hot item, leaving clears it; the sort arrow probed on the screen.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <vector>

#include "ListTestSupport.h"
#include "UiTestSupport.h"
#include "uikit/VykHeaderControl.h"
#include "uikit/VykThemeDef.h"

namespace {

// The formats the control's own HDN_ITEMCHANGEDW carried (its item record
// has the mask 0x2A7; the system header's own notice of HDM_SETITEMW has
// the setter's).
std::vector<int> g_changedFormats;

LRESULT HeaderParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY) {
        const auto* h = reinterpret_cast<const NMHEADERW*>(lParam);
        if (h->hdr.code == HDN_ITEMCHANGEDW && h->pitem && h->pitem->mask == 0x2A7 && h->iButton == 0)
            g_changedFormats.push_back(h->pitem->fmt);
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

struct HeaderTest : testing::Test {
    HWND parent = nullptr, list = nullptr, header = nullptr;
    CVykHeaderControl control;

    void SetUp() override
    {
        g_changedFormats.clear();
        uitest::RegisterTestClass(u"TvxHeaderParent", HeaderParentProc);
        parent = CreateWindowExW(0, u"TvxHeaderParent", u"Header", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 30, 30, 420, 220,
                                 nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(parent);
        list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 10, 10, 380, 160, parent,
                               reinterpret_cast<HMENU>(40), nullptr, nullptr);
        ASSERT_TRUE(list);
        const WCHAR* names[] = {u"Name", u"Size", u"Time"};
        for (int i = 0; i < 3; ++i) {
            LVCOLUMNW column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH;
            column.pszText = const_cast<LPWSTR>(names[i]);
            column.cx = 100;
            SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
        }
        header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
        ASSERT_TRUE(header);
        ASSERT_TRUE(control.SubclassWindow(header));
        SetFormat(0, HDF_LEFT | HDF_STRING | HDF_CHECKBOX);
        SetFormat(1, HDF_LEFT | HDF_STRING | HDF_SORTUP);
        listtest::Pump(200);
    }
    void TearDown() override
    {
        control.UnsubclassWindow();
        DestroyWindow(parent);
    }
    void SetFormat(int index, int format)
    {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        item.fmt = format;
        SendMessageW(header, HDM_SETITEMW, index, reinterpret_cast<LPARAM>(&item));
    }
    int Format(int index)
    {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        SendMessageW(header, HDM_GETITEMW, index, reinterpret_cast<LPARAM>(&item));
        return item.fmt;
    }
    RECT ItemRect(int index)
    {
        RECT r{};
        SendMessageW(header, HDM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r));
        return r;
    }
    QWidget* W() const { return uitest::WidgetOf(header); }
};

TEST_F(HeaderTest, ACheckBoxClickFlipsItAndNotifiesOnceOtherClicksOnlySetTheHotItem)
{
    const RECT first = ItemRect(0), second = ItemRect(1);
    const int mid = (first.top + first.bottom) / 2;
    QTest::mouseClick(W(), Qt::LeftButton, {}, QPoint(first.left + 10, mid));
    listtest::Pump(100);
    EXPECT_TRUE(Format(0) & HDF_CHECKED);
    ASSERT_EQ(1u, g_changedFormats.size());
    EXPECT_EQ(Format(0), g_changedFormats[0]);
    QTest::mouseClick(W(), Qt::LeftButton, {}, QPoint(first.left + 10, mid));
    listtest::Pump(100);
    EXPECT_FALSE(Format(0) & HDF_CHECKED);
    EXPECT_EQ(2u, g_changedFormats.size());

    // In the item but beside its box, and in an item without one.
    QTest::mousePress(W(), Qt::LeftButton, {}, QPoint(first.left + 60, mid));
    for (int i = 0; i < 250 && control.m_hot != 0; ++i) listtest::Pump(20);   // a loaded machine
    EXPECT_EQ(0, control.m_hot);
    QTest::mouseRelease(W(), Qt::LeftButton, {}, QPoint(first.left + 60, mid));
    QTest::mousePress(W(), Qt::LeftButton, {}, QPoint(second.left + 40, mid));
    for (int i = 0; i < 250 && control.m_hot != 1; ++i) listtest::Pump(20);   // a loaded machine
    EXPECT_EQ(1, control.m_hot);
    QTest::mouseRelease(W(), Qt::LeftButton, {}, QPoint(second.left + 40, mid));
    listtest::Pump(100);
    EXPECT_EQ(2u, g_changedFormats.size());
    EXPECT_FALSE(Format(0) & HDF_CHECKED);

    // Moving sets the hot item; leaving the header clears it.
    QTest::mouseMove(W(), QPoint(second.left + 40, mid));
    listtest::Pump(100);
    EXPECT_EQ(1, control.m_hot);
    SendMessageW(header, WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(-1, control.m_hot);
}

TEST_F(HeaderTest, TheSortArrowOfALeftItemStandsAQuarterLeftOfItsMiddle)
{
    const RECT second = ItemRect(1);   // 100 px, HDF_SORTUP | HDF_LEFT
    RedrawWindow(header, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    listtest::Pump(300);
    POINT origin{0, 0};
    ClientToScreen(header, &origin);
    const int x = origin.x + (second.left + second.right) / 2 - 25, top = origin.y + second.top;
    TempDir shots;
    const COLORREF ink = GetAppTheme()->GetTextColor();
    char expected[8];
    std::snprintf(expected, sizeof expected, "#%02X%02X%02X", GetRValue(ink), GetGValue(ink), GetBValue(ink));
    EXPECT_EQ(expected, listtest::ScreenPixel(shots, x, top + 4, "header-arrow"));       // the base's middle
    EXPECT_EQ(expected, listtest::ScreenPixel(shots, x - 3, top + 4, "header-arrow"));   // its left end
    EXPECT_EQ(expected, listtest::ScreenPixel(shots, x, top + 1, "header-arrow"));       // the apex
    EXPECT_NE(expected, listtest::ScreenPixel(shots, x + 25, top + 4, "header-arrow"));  // not at the middle
}

}   // namespace
