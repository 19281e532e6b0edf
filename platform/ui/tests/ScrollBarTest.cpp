// Scroll bar values of windows and controls, and the observer that hears
// every change, the controls' own ones too.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <gtest/gtest.h>
#include <vector>

#include "UiTestSupport.h"
#include "platform/commctrl.h"
#include "platform/errors.h"
#include "platform/scrollbar.h"

using namespace uitest;

namespace {

struct CHeard {
    HWND hwnd;
    int bar;
    SCROLLINFO info;
};
std::vector<CHeard> g_heard;

void Observer(HWND hwnd, int bar, const SCROLLINFO* info, BOOL) { g_heard.push_back({hwnd, bar, *info}); }

struct CScrollFixture : ::testing::Test {
    HWND top = nullptr;
    void SetUp() override
    {
        g_heard.clear();
        UiSetScrollObserver(Observer);
        top = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(top);
    }
    void TearDown() override
    {
        UiSetScrollObserver(nullptr);
        DestroyWindow(top);
    }
};

HWND PlainWindow()
{
    static const bool registered = RegisterTestClass(u"TvxScrollPlain", DefWindowProcW);
    EXPECT_TRUE(registered);
    return CreateWindowExW(0, u"TvxScrollPlain", u"", WS_OVERLAPPEDWINDOW | WS_VSCROLL, 0, 0, 200, 100, nullptr,
                           nullptr, nullptr, nullptr);
}

} // namespace

TEST_F(CScrollFixture, AWindowKeepsItsValuesWithinTheRange)
{
    const HWND hwnd = PlainWindow();
    ASSERT_TRUE(hwnd);
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 99, 10, 0, 0};
    EXPECT_EQ(0, SetScrollInfo(hwnd, SB_VERT, &si, TRUE));
    struct Case {
        int pos;
        int kept;
    };
    const Case cases[] = {{5, 5}, {90, 90}, {95, 90}, {-3, 0}};   // the last page starts at 90
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos);
        si.fMask = SIF_POS;
        si.nPos = c.pos;
        EXPECT_EQ(c.kept, SetScrollInfo(hwnd, SB_VERT, &si, TRUE));
        EXPECT_EQ(c.kept, GetScrollPos(hwnd, SB_VERT));
    }
    EXPECT_EQ(0, SetScrollPos(hwnd, SB_VERT, 42, FALSE));   // the previous one
    SCROLLINFO got{sizeof got, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(hwnd, SB_VERT, &got));
    EXPECT_EQ(0, got.nMin);
    EXPECT_EQ(99, got.nMax);
    EXPECT_EQ(10u, got.nPage);
    EXPECT_EQ(42, got.nPos);
    ASSERT_TRUE(SetScrollRange(hwnd, SB_VERT, 0, 20, TRUE));
    EXPECT_EQ(11, GetScrollPos(hwnd, SB_VERT));   // pulled into the smaller range
    int lo = -1, hi = -1;
    ASSERT_TRUE(GetScrollRange(hwnd, SB_HORZ, &lo, &hi));
    EXPECT_EQ(0, lo);   // a bar never set has the default range
    EXPECT_EQ(100, hi);

    // The observer heard each call as it was made, before it took effect.
    ASSERT_EQ(7u, g_heard.size());
    EXPECT_EQ(SIF_RANGE | SIF_PAGE, g_heard[0].info.fMask);
    EXPECT_EQ(95, g_heard[3].info.nPos);   // as asked, not as kept
    EXPECT_EQ(SIF_POS, g_heard[5].info.fMask);
    EXPECT_EQ(42, g_heard[5].info.nPos);
    EXPECT_EQ(SIF_RANGE, g_heard[6].info.fMask);
    for (const CHeard& h : g_heard) EXPECT_EQ(hwnd, h.hwnd);

    SetLastError(0);
    EXPECT_EQ(0, SetScrollInfo(hwnd, SB_CTL, &si, TRUE));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_FALSE(GetScrollInfo(nullptr, SB_VERT, &got));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
    DestroyWindow(hwnd);
}

TEST_F(CScrollFixture, AListViewReportsTheChangesItMakesItself)
{
    const HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 200, 80, top,
                                      nullptr, nullptr, nullptr);
    ASSERT_TRUE(list);
    ShowWindow(top, SW_SHOW);
    LVCOLUMNW col{LVCF_TEXT | LVCF_WIDTH, 0, 150, const_cast<LPWSTR>(u"Name"), 0, 0, 0, 0};
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
    g_heard.clear();
    for (int i = 0; i < 40; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<LPWSTR>(u"row");
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    QApplication::processEvents();   // the toolkit lays the rows out
    QApplication::processEvents();
    auto* area = qobject_cast<QAbstractScrollArea*>(WidgetOf(list));
    ASSERT_TRUE(area);
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // The new rows gave the vertical bar a range: reported as it happened.
    ASSERT_FALSE(g_heard.empty());
    const CHeard last = g_heard.back();
    EXPECT_EQ(list, last.hwnd);
    EXPECT_EQ(SB_VERT, last.bar);
    EXPECT_EQ(SIF_ALL, last.info.fMask);
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &si));
    EXPECT_EQ(si.nMax, last.info.nMax);
    EXPECT_EQ(si.nPage, last.info.nPage);
    EXPECT_EQ(bar->maximum(), si.nMax - static_cast<int>(si.nPage) + 1);

    // A program's change moves the control's bar and is heard once.
    g_heard.clear();
    EXPECT_EQ(0, SetScrollPos(list, SB_VERT, 3, TRUE));
    EXPECT_EQ(3, bar->value());
    QApplication::processEvents();
    ASSERT_EQ(1u, g_heard.size());
    EXPECT_EQ(SIF_POS, g_heard[0].info.fMask);
    // The user's scrolling is heard with the whole state.
    g_heard.clear();
    bar->setValue(5);
    QApplication::processEvents();
    ASSERT_EQ(1u, g_heard.size());
    EXPECT_EQ(5, g_heard[0].info.nPos);
    EXPECT_EQ(5, GetScrollPos(list, SB_VERT));
}
