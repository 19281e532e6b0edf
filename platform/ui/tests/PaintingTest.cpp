// Repainting on request, scrolling a window's pixels, the caret, and the
// stacking of sibling windows.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "UiTestSupport.h"

using namespace uitest;

namespace {

// Shared by every window made with PaintProc, parent and children alike. Entries carry no window
// handle, so tests tell windows apart by order and by each one's own client coordinates. It
// outlives each test, so SetUp empties it, and tests empty it again before later counts.
std::vector<RECT> g_paints;   // rcPaint of each WM_PAINT

// Paints white and nothing else, so white is the ground every pixel probe compares with. Anything
// drawn outside WM_PAINT stays only until its area is repainted.
LRESULT PaintProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        // BeginPaint validates the waiting area and clips the DC to it. Without it WM_PAINT would
        // keep coming back.
        HDC dc = BeginPaint(hwnd, &ps);
        FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        EndPaint(hwnd, &ps);
        g_paints.push_back(ps.rcPaint);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

const WCHAR* PaintClass()
{
    // The static makes registration happen once per process, though every window creation calls
    // this. A failure is remembered and reported on each call.
    static const bool registered = RegisterTestClass(u"TvxUiPaintTest", PaintProc);
    EXPECT_TRUE(registered);
    return u"TvxUiPaintTest";
}

bool Same(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Reads through a window DC, so it sees what was painted or scrolled but not the caret. The caret
// test sets this against QWidget::grab().
COLORREF PixelAt(HWND hwnd, int x, int y)
{
    HDC dc = GetDC(hwnd);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(hwnd, dc);
    return c;
}

// The tests count on the client area being the full 100 by 80 and already painted white when they
// start.
struct CPaintFixture : ::testing::Test {
    HWND hwnd = nullptr;
    void SetUp() override
    {
        hwnd = CreateWindowExW(0, PaintClass(), u"Paint", WS_OVERLAPPED | WS_VISIBLE, 30, 30, 100, 80, nullptr,
                               nullptr, nullptr, nullptr);
        ASSERT_TRUE(hwnd);
        // Forces the first paint now and then forgets it. Left waiting, it would mix with the
        // paints a test counts.
        InvalidateRect(hwnd, nullptr, FALSE);
        UpdateWindow(hwnd);
        g_paints.clear();
    }
    void TearDown() override
    {
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
    }
    // Takes parent client coordinates. Destroying the parent destroys these windows too, so tests
    // need not clean them up.
    HWND Child(int x, int y, int cx, int cy)
    {
        return CreateWindowExW(0, PaintClass(), u"", WS_CHILD | WS_VISIBLE, x, y, cx, cy, hwnd, nullptr, nullptr,
                               nullptr);
    }
};

} // namespace

TEST_F(CPaintFixture, RedrawWindowInvalidatesValidatesAndPaintsNow)
{
    const RECT part{10, 20, 40, 30};
    ASSERT_TRUE(RedrawWindow(hwnd, &part, nullptr, RDW_INVALIDATE | RDW_UPDATENOW));
    ASSERT_EQ(1u, g_paints.size());   // painted before the call returned
    EXPECT_TRUE(Same(part, g_paints[0]));

    HRGN region = CreateRectRgn(5, 5, 15, 25);
    // No RDW_UPDATENOW here, so the area keeps waiting and GetUpdateRect can read it.
    RedrawWindow(hwnd, nullptr, region, RDW_INVALIDATE);
    RECT waiting;
    ASSERT_TRUE(GetUpdateRect(hwnd, &waiting, FALSE));
    EXPECT_TRUE(Same(RECT{5, 5, 15, 25}, waiting));
    // With neither rectangle nor region the whole client area is meant, so the waiting part is
    // dropped without a WM_PAINT.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_VALIDATE);
    EXPECT_FALSE(GetUpdateRect(hwnd, &waiting, FALSE));
    DeleteObject(region);

    // Children take part only when asked, in their own coordinates.
    const HWND child = Child(50, 40, 30, 20);
    // Gets the child's own first paint out of the way before counting.
    InvalidateRect(child, nullptr, FALSE);
    UpdateWindow(child);
    g_paints.clear();
    const RECT overChild{45, 45, 90, 70};
    RedrawWindow(hwnd, &overChild, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_EQ(1u, g_paints.size());
    g_paints.clear();
    RedrawWindow(hwnd, &overChild, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    ASSERT_EQ(2u, g_paints.size());
    // The child covers x 50-80, y 40-60 and overChild x 45-90, y 45-70. They share x 50-80, y
    // 45-60, which less the child's corner (50, 40) gives 0, 5, 30, 20.
    EXPECT_TRUE(Same(RECT{0, 5, 30, 20}, g_paints[1]));
}

TEST_F(CPaintFixture, ScrollWindowExMovesThePixelsAndRepaintsOnlyTheUncoveredBand)
{
    {
        HDC dc = GetDC(hwnd);
        // Drawn directly, not in PaintProc, so a repaint would turn it white. Red found further
        // down can only have been moved there.
        const RECT top{0, 0, 100, 10};
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &top, red);
        DeleteObject(red);
        ReleaseDC(hwnd, dc);
    }
    struct Case {
        int dy;
        bool clip;
        RECT expected;
        int type;
    };
    // Down by 20: the band of rows 0-19 is uncovered; with a clip of rows
    // 0-24 the red rows land at 20-24 only. Up by 20 from there: rows 60-79.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    RECT update;
    const RECT clip{0, 0, 100, 25};
    // The region must exist beforehand, since the call replaces its contents. SIMPLEREGION says
    // the uncovered part is one rectangle.
    EXPECT_EQ(SIMPLEREGION, ScrollWindowEx(hwnd, 0, 20, nullptr, &clip, region, &update, SW_INVALIDATE));
    EXPECT_TRUE(Same(RECT{0, 0, 100, 20}, update));
    RECT box;
    GetRgnBox(region, &box);
    EXPECT_TRUE(Same(update, box));
    EXPECT_EQ(RGB(255, 0, 0), PixelAt(hwnd, 5, 22));
    EXPECT_EQ(RGB(255, 255, 255), PixelAt(hwnd, 5, 30));   // outside the clip nothing moved
    RECT waiting;
    ASSERT_TRUE(GetUpdateRect(hwnd, &waiting, FALSE));
    EXPECT_TRUE(Same(update, waiting));
    ASSERT_TRUE(UpdateWindow(hwnd));
    ASSERT_EQ(1u, g_paints.size());
    EXPECT_TRUE(Same(update, g_paints[0]));
    // Row 5 was red and is now repainted, while row 22 lies outside the update area and keeps its
    // moved pixels.
    EXPECT_EQ(RGB(255, 255, 255), PixelAt(hwnd, 5, 5));
    EXPECT_EQ(RGB(255, 0, 0), PixelAt(hwnd, 5, 22));

    // Nothing moves when the pixels leave the area entirely; without
    // SW_INVALIDATE nothing waits for WM_PAINT.
    g_paints.clear();
    EXPECT_EQ(SIMPLEREGION, ScrollWindowEx(hwnd, 0, -200, nullptr, nullptr, nullptr, &update, 0));
    EXPECT_TRUE(Same(RECT{0, 0, 100, 80}, update));
    EXPECT_FALSE(GetUpdateRect(hwnd, &waiting, FALSE));
    DeleteObject(region);

    // Children move along when asked.
    const HWND child = Child(10, 10, 20, 20);
    // The child's corner goes from (10, 10) to (15, 17). Measuring against the parent's origin
    // keeps the parent's place on the screen out of the result.
    ScrollWindowEx(hwnd, 5, 7, nullptr, nullptr, nullptr, nullptr, SW_SCROLLCHILDREN);
    POINT at{0, 0};
    ClientToScreen(child, &at);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    EXPECT_EQ(15, at.x - origin.x);
    EXPECT_EQ(17, at.y - origin.y);
}

TEST_F(CPaintFixture, TheCaretIsInvertedOverTheWindowAndNestsItsVisibility)
{
    ASSERT_TRUE(SetCaretBlinkTime(INFINITE));   // a steady caret for the probes
    ASSERT_TRUE(CreateCaret(hwnd, nullptr, 2, 10));
    ASSERT_TRUE(SetCaretPos(5, 6));
    QWidget* w = WidgetOf(hwnd);
    EXPECT_EQ(qRgb(255, 255, 255), w->grab().toImage().pixel(5, 6));   // hidden until shown
    ASSERT_TRUE(ShowCaret(hwnd));
    QImage shot = w->grab().toImage();
    EXPECT_EQ(qRgb(0, 0, 0), shot.pixel(5, 6));
    // A 2 by 10 caret at (5, 6) covers x 5-6 and y 6-15, so this is its last pixel; the next two
    // probes lie just outside.
    EXPECT_EQ(qRgb(0, 0, 0), shot.pixel(6, 15));
    EXPECT_EQ(qRgb(255, 255, 255), shot.pixel(7, 6));
    EXPECT_EQ(qRgb(255, 255, 255), shot.pixel(5, 16));
    EXPECT_EQ(RGB(255, 255, 255), PixelAt(hwnd, 5, 6));   // not in what the window's DCs see

    // Moving and blinking the caret repaints no part of the window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w->window()));
    // Handles the paints that exposure brings before the list is emptied, so only the caret could
    // add one.
    QCoreApplication::processEvents();
    g_paints.clear();
    SetCaretPos(20, 30);
    QCoreApplication::processEvents();
    EXPECT_TRUE(g_paints.empty());
    POINT pt;
    ASSERT_TRUE(GetCaretPos(&pt));
    EXPECT_EQ(20, pt.x);
    EXPECT_EQ(30, pt.y);

    // Hides add up: two hides and one show leave one outstanding, and the second show clears it.
    HideCaret(hwnd);
    HideCaret(hwnd);
    ShowCaret(hwnd);
    EXPECT_EQ(qRgb(255, 255, 255), w->grab().toImage().pixel(20, 30));   // one hide still stands
    ShowCaret(hwnd);
    EXPECT_EQ(qRgb(0, 0, 0), w->grab().toImage().pixel(20, 30));

    ASSERT_TRUE(DestroyCaret());
    EXPECT_FALSE(ShowCaret(hwnd));
    EXPECT_EQ(qRgb(255, 255, 255), w->grab().toImage().pixel(20, 30));
    // The blink time does not belong to the window, so a steady caret would carry over to later
    // tests.
    SetCaretBlinkTime(530);
}

TEST_F(CPaintFixture, SetWindowPosRestacksSiblingsForGetWindow)
{
    const HWND a = Child(0, 0, 40, 40);
    const HWND b = Child(20, 20, 40, 40);
    const HWND c = Child(60, 0, 20, 20);
    // Walks from GW_CHILD, the top sibling, downwards.
    auto order = [this] {
        std::vector<HWND> v;
        for (HWND h = GetWindow(hwnd, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) v.push_back(h);
        return v;
    };
    EXPECT_EQ((std::vector<HWND>{a, b, c}), order());   // each new one below the others
    // The zero position and size arguments are ignored under these flags, so restacking leaves the
    // overlap of a and b as it was.
    constexpr UINT kOnlyZ = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    ASSERT_TRUE(SetWindowPos(c, HWND_TOP, 0, 0, 0, 0, kOnlyZ));
    EXPECT_EQ((std::vector<HWND>{c, a, b}), order());
    ASSERT_TRUE(SetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, kOnlyZ));
    EXPECT_EQ((std::vector<HWND>{a, b, c}), order());
    // The second argument names the sibling to go directly below, so a, b, c becomes b, a, c.
    ASSERT_TRUE(SetWindowPos(a, b, 0, 0, 0, 0, kOnlyZ));
    EXPECT_EQ((std::vector<HWND>{b, a, c}), order());
    EXPECT_EQ(b, GetWindow(a, GW_HWNDPREV));
    EXPECT_EQ(c, GetWindow(a, GW_HWNDLAST));
    const HWND d = Child(0, 60, 10, 10);
    EXPECT_EQ(d, GetWindow(a, GW_HWNDLAST));
    EXPECT_FALSE(SetWindowPos(a, hwnd, 0, 0, 0, 0, kOnlyZ));   // not a sibling

    // The stacking shows: the top one of two overlapping siblings gets the
    // point they share.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(WidgetOf(hwnd)->window()));
    // a covers 0-39 and b 20-59 both ways, so (30, 30) lies in both. WindowFromPoint takes screen
    // coordinates.
    POINT shared{30, 30};
    ClientToScreen(hwnd, &shared);
    SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, kOnlyZ);
    EXPECT_EQ(a, WindowFromPoint(shared));
    SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, kOnlyZ);
    EXPECT_EQ(b, WindowFromPoint(shared));
}
