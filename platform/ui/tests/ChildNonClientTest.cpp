// Child windows with a non-client area: one their procedure computes and
// paints, and the standard scroll bars of a registered class's window,
// clicked and dragged.
#include <QCoreApplication>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "platform/scrollbar.h"

using namespace uitest;

namespace {

// Creates child windows inside a plain parent and compares three views of them: what the Win32
// calls report, what their procedures were sent, and what the toolkit's widgets show. InsetProc
// and ScrollingProc append to g_nc and g_scrolls, which the tests clear just before each step they
// want to observe. Input is synthesized on the Qt widgets, and the queue is pumped before the
// records are read, as messages may arrive later than the click that caused them.
constexpr UINT WM_PUMPED = WM_APP + 91;
// Taken off each side by InsetProc: a child 100 wide keeps a client area of 100 - 2 * 2 = 96.
constexpr int kInset = 2;

// The two halves of WM_VSCROLL's wParam. The position has a meaning only with the thumb codes.
struct CScroll {
    WORD code;
    WORD pos;
};
std::vector<CScroll> g_scrolls;
std::vector<UINT> g_nc;   // WM_NCCALCSIZE, WM_NCPAINT and WM_NCHITTEST seen

LRESULT InsetProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCALCSIZE: {
        g_nc.push_back(message);
        // On entry rgrc[0] is the proposed window rectangle, on return the client area. The cast
        // also holds when wParam is FALSE and lParam points to a plain RECT, because rgrc[0] is
        // the structure's first member.
        RECT& r = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0];
        r = RECT{r.left + kInset, r.top + kInset, r.right - kInset, r.bottom - kInset};
        return 0;
    }
    case WM_NCPAINT: {
        g_nc.push_back(message);
        const HDC dc = GetWindowDC(hwnd);
        RECT wr;
        GetWindowRect(hwnd, &wr);
        // A window DC has its origin at the window's own corner, so the screen rectangle is
        // reduced to its size.
        const RECT all{0, 0, wr.right - wr.left, wr.bottom - wr.top};
        const HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &all, red);
        DeleteObject(red);
        ReleaseDC(hwnd, dc);
        return 0;
    }
    case WM_NCHITTEST:
        g_nc.push_back(message);
        // Only noted; DefWindowProcW below still gives the answer.
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Records the request and sets no new position, which lets the test show that the bar does not
// move by itself.
LRESULT ScrollingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_VSCROLL) {
        g_scrolls.push_back({LOWORD(wParam), HIWORD(wParam)});
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The bar's style option from its public state, for where its thumb lies
// (its own initStyleOption is protected).
QStyleOptionSlider BarOption(const QScrollBar* bar)
{
    QStyleOptionSlider o;
    o.initFrom(bar);
    o.subControls = QStyle::SC_All;
    o.orientation = bar->orientation();
    if (bar->orientation() == Qt::Horizontal) o.state |= QStyle::State_Horizontal;
    o.minimum = bar->minimum();
    o.maximum = bar->maximum();
    // During a drag this can differ from value(), and the thumb is drawn by it.
    o.sliderPosition = bar->sliderPosition();
    o.sliderValue = bar->value();
    o.singleStep = bar->singleStep();
    o.pageStep = bar->pageStep();
    o.upsideDown = bar->invertedAppearance();
    return o;
}

HWND MakeParent()
{
    RegisterTestClass(u"TvxUiNcParent", DefWindowProcW);
    return CreateWindowExW(0, u"TvxUiNcParent", u"Parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 400, 300, nullptr, nullptr,
                           nullptr, nullptr);
}

// Registers the class and returns its name, so the call can stand as an argument of
// CreateWindowExW and is done before the window is made. The white brush gives the client area a
// known colour for the pixel check.
const WCHAR* ClassWithBrush(const WCHAR* name, WNDPROC proc)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
    return name;
}

} // namespace

TEST(ChildNonClient, TheProcedurePlacesTheClientAreaAndPaintsTheRest)
{
    const HWND parent = MakeParent();
    // Cleared before the creation, since WM_NCCALCSIZE is sent while the window is being created.
    g_nc.clear();
    const HWND child = CreateWindowExW(0, ClassWithBrush(u"TvxUiInsetChild", InsetProc), u"", WS_CHILD | WS_VISIBLE, 20, 30,
                                       100, 80, parent, nullptr, nullptr, nullptr);
    ASSERT_TRUE(child);
    EXPECT_NE(g_nc.end(), std::find(g_nc.begin(), g_nc.end(), UINT(WM_NCCALCSIZE)));
    RECT cr{}, wr{};
    GetClientRect(child, &cr);
    GetWindowRect(child, &wr);
    EXPECT_EQ(100 - 2 * kInset, cr.right);
    EXPECT_EQ(80 - 2 * kInset, cr.bottom);
    EXPECT_EQ(100, wr.right - wr.left);
    POINT origin{0, 0};
    ClientToScreen(child, &origin);
    EXPECT_EQ(wr.left + kInset, origin.x);
    EXPECT_EQ(wr.top + kInset, origin.y);
    // The window sits where it was put in its parent.
    POINT at{wr.left, wr.top};
    ScreenToClient(parent, &at);
    EXPECT_EQ(20, at.x);
    EXPECT_EQ(30, at.y);
    // Painting waits for the toolkit's loop, so WM_NCPAINT can be expected only after this.
    QCoreApplication::processEvents();
    EXPECT_NE(g_nc.end(), std::find(g_nc.begin(), g_nc.end(), UINT(WM_NCPAINT)));
    const QImage shot = WidgetOf(parent)->grab().toImage();
    EXPECT_EQ(qRgb(255, 0, 0), shot.pixel(20, 30));   // the inset as WM_NCPAINT drew it
    // The last pixel of the 100 by 80 child, in the parent's client coordinates.
    EXPECT_EQ(qRgb(255, 0, 0), shot.pixel(20 + 99, 30 + 79));
    EXPECT_EQ(qRgb(255, 255, 255), shot.pixel(20 + 50, 30 + 40));   // the client area as WM_PAINT left it
    // A point of the inset is asked about as on a top-level window.
    g_nc.clear();
    // The child's parent widget holds the non-client area, and (1, 1) lies within the inset of 2.
    QTest::mouseClick(WidgetOf(child)->parentWidget(), Qt::LeftButton, {}, QPoint(1, 1));
    PumpTwoRounds(WM_PUMPED);
    EXPECT_NE(g_nc.end(), std::find(g_nc.begin(), g_nc.end(), UINT(WM_NCHITTEST)));
    // Moved and sized, the inset stays.
    MoveWindow(child, 10, 10, 150, 100, TRUE);
    GetClientRect(child, &cr);
    EXPECT_EQ(150 - 2 * kInset, cr.right);
    EXPECT_EQ(100 - 2 * kInset, cr.bottom);
    DestroyWindow(parent);
}

TEST(ChildNonClient, AWindowWithWsVscrollGetsABarThatSendsWmVscroll)
{
    const HWND parent = MakeParent();
    const HWND child = CreateWindowExW(0, ClassWithBrush(u"TvxUiScrollingChild", ScrollingProc), u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL,
                                       10, 10, 200, 200, parent, nullptr, nullptr, nullptr);
    ASSERT_TRUE(child);
    RECT cr{};
    GetClientRect(child, &cr);
    EXPECT_EQ(200 - GetSystemMetrics(SM_CXVSCROLL), cr.right);
    EXPECT_EQ(200, cr.bottom);
    // With a range of 0 to 99 and a page of 10, the last position that still shows a full page is
    // 99 - 10 + 1 = 90, the bar's maximum below.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 0, 0};
    SetScrollInfo(child, SB_VERT, &si, TRUE);
    auto* bar = WidgetOf(child)->parentWidget()->findChild<QScrollBar*>();
    ASSERT_TRUE(bar);
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(0, bar->minimum());
    EXPECT_EQ(90, bar->maximum());
    EXPECT_EQ(10, bar->pageStep());
    const int w = bar->width(), h = bar->height();
    // The down arrow, then the trough below the thumb.
    g_scrolls.clear();
    // Four pixels above the bottom edge is inside the down arrow.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(w / 2, h - 4));
    PumpTwoRounds(WM_PUMPED);
    // The thumb is still at the top and covers about a tenth of the trough, so three quarters down
    // is a page click.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(w / 2, h * 3 / 4));
    PumpTwoRounds(WM_PUMPED);
    ASSERT_EQ(2u, g_scrolls.size());
    EXPECT_EQ(SB_LINEDOWN, g_scrolls[0].code);
    EXPECT_EQ(SB_PAGEDOWN, g_scrolls[1].code);
    // The position is the program's to set: nothing moved by itself.
    EXPECT_EQ(0, GetScrollPos(child, SB_VERT));
    EXPECT_EQ(0, bar->value());
    // The thumb dragged down reports where it is.
    g_scrolls.clear();
    const QStyleOptionSlider o = BarOption(bar);
    // The press has to land on the thumb; beside it, it would be a trough click and not start a
    // drag.
    const QPoint from = bar->style()->subControlRect(QStyle::CC_ScrollBar, &o, QStyle::SC_ScrollBarSlider, bar).center();
    QTest::mousePress(bar, Qt::LeftButton, {}, from);
    PumpTwoRounds(WM_PUMPED);
    QTest::mouseMove(bar, from + QPoint(0, 40));
    PumpTwoRounds(WM_PUMPED);
    // Read while the button is still down, since ScrollingProc does not store the position and the
    // release ends the drag.
    const int dragged = bar->sliderPosition();
    QTest::mouseRelease(bar, Qt::LeftButton, {}, from + QPoint(0, 40));
    PumpTwoRounds(WM_PUMPED);
    // A drag may send more than one SB_THUMBTRACK, so the closing pair is counted from the end of
    // the list.
    ASSERT_GE(g_scrolls.size(), 2u);
    EXPECT_EQ(SB_THUMBTRACK, g_scrolls[0].code);
    EXPECT_GT(dragged, 0);
    EXPECT_EQ(dragged, g_scrolls[0].pos);
    EXPECT_EQ(SB_THUMBPOSITION, g_scrolls[g_scrolls.size() - 2].code);
    EXPECT_EQ(SB_ENDSCROLL, g_scrolls.back().code);
    // SetScrollPos moves the thumb.
    SetScrollPos(child, SB_VERT, 42, TRUE);
    EXPECT_EQ(42, bar->value());
    DestroyWindow(parent);
}
