// Window shapes and looks: regions of rounded rectangles and polygons,
// window regions in hit-testing, a layered window's opacity as the desktop
// sees it (xprop), the shape functions of device contexts, locked updates.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "UiTestSupport.h"
#include "platform/errors.h"
#include "platform/shellapi.h"
#include "support/ToolRun.h"

using namespace uitest;

namespace {

// Each window's WM_PAINT count and the union of what they painted.
std::map<HWND, int> g_paints;
std::map<HWND, QRect> g_painted;

LRESULT ShapeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        ++g_paints[hwnd];
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        g_painted[hwnd] |= QRect(ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
                                 ps.rcPaint.bottom - ps.rcPaint.top);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

const WCHAR* ShapeClass()
{
    static const bool registered = RegisterTestClass(u"TvxUiShapeWindow", ShapeProc);
    EXPECT_TRUE(registered);
    return u"TvxUiShapeWindow";
}

HWND Popup(int x, int y, int cx, int cy, DWORD exStyle = 0)
{
    return CreateWindowExW(exStyle, ShapeClass(), u"", WS_POPUP | WS_VISIBLE, x, y, cx, cy, nullptr, nullptr, nullptr,
                           nullptr);
}

// The window's _NET_WM_WINDOW_OPACITY as xprop reads it from the server,
// once it differs from `before` (up to a second); -1 when it has none.
long long Opacity(HWND hwnd, long long before)
{
    const auto id = static_cast<unsigned long>(tvx_ui::TopWidget(*tvx_ui::Find(hwnd))->winId());
    long long value = -1;
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
        std::string out;
        RunTool("xprop -id " + std::to_string(id) + " _NET_WM_WINDOW_OPACITY 2>&1", &out);
        std::smatch m;
        value = std::regex_search(out, m, std::regex(R"(= (\d+))")) ? std::stoll(m[1]) : -1;
        if (value != before) break;
        QTest::qWait(20);
    }
    return value;
}

QImage DcImage(HDC dc, int cx, int cy)
{
    QImage out(cx, cy, QImage::Format_RGB32);
    for (int y = 0; y < cy; ++y)
        for (int x = 0; x < cx; ++x) {
            const COLORREF c = GetPixel(dc, x, y);
            out.setPixel(x, y, qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
        }
    return out;
}

} // namespace

TEST(WindowShape, RegionsOfRoundedRectanglesAndPolygons)
{
    const HRGN round = CreateRoundRectRgn(0, 0, 200, 100, 16, 16);
    ASSERT_TRUE(round);
    struct {
        int x, y;
        bool in;
    } roundCases[] = {{0, 0, false}, {1, 1, false}, {198, 98, false}, {199, 0, false}, {8, 0, true}, {0, 50, true},
                      {100, 50, true}, {199, 50, true}, {100, 99, true}, {200, 50, false}, {100, 100, false}};
    for (const auto& c : roundCases) EXPECT_EQ(c.in, PtInRegion(round, c.x, c.y) != FALSE) << c.x << "," << c.y;
    RECT box;
    EXPECT_EQ(COMPLEXREGION, GetRgnBox(round, &box));
    EXPECT_EQ(0, box.left);
    EXPECT_EQ(200, box.right);
    EXPECT_EQ(100, box.bottom);
    DeleteObject(round);

    const POINT triangle[] = {{0, 0}, {100, 0}, {0, 100}};
    const HRGN tri = CreatePolygonRgn(triangle, 3, ALTERNATE);
    ASSERT_TRUE(tri);
    struct {
        int x, y;
        bool in;
    } triCases[] = {{1, 1, true},   {10, 10, true},  {40, 40, true},  {98, 0, true},  {0, 98, true},
                    {60, 60, false}, {90, 90, false}, {100, 100, false}, {-1, 5, false}, {5, -1, false}};
    for (const auto& c : triCases) EXPECT_EQ(c.in, PtInRegion(tri, c.x, c.y) != FALSE) << c.x << "," << c.y;
    DeleteObject(tri);
    EXPECT_EQ(nullptr, CreatePolygonRgn(triangle, 3, 7));
}

TEST(WindowShape, AWindowRegionShapesHitTestingAndIsCopiedOut)
{
    const HWND parent = Popup(10, 10, 300, 200);
    const HWND child = CreateWindowExW(0, ShapeClass(), u"", WS_CHILD | WS_VISIBLE, 50, 50, 200, 100, parent, nullptr,
                                       nullptr, nullptr);
    ASSERT_TRUE(child);
    EXPECT_EQ(child, ChildWindowFromPoint(parent, POINT{51, 51}));
    EXPECT_EQ(1, SetWindowRgn(child, CreateRoundRectRgn(0, 0, 200, 100, 16, 16), TRUE));
    QCoreApplication::processEvents();
    EXPECT_EQ(parent, ChildWindowFromPoint(parent, POINT{51, 51}));   // the cut corner is the parent's
    EXPECT_EQ(child, ChildWindowFromPoint(parent, POINT{150, 100}));
    EXPECT_EQ(child, tvx_ui::HwndOf(QApplication::widgetAt(QPoint(10 + 150, 10 + 100))));
    EXPECT_EQ(parent, tvx_ui::HwndOf(QApplication::widgetAt(QPoint(10 + 51, 10 + 51))));

    const HRGN copy = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(COMPLEXREGION, GetWindowRgn(child, copy));
    EXPECT_FALSE(PtInRegion(copy, 1, 1));
    EXPECT_TRUE(PtInRegion(copy, 100, 50));
    EXPECT_EQ(1, SetWindowRgn(child, nullptr, TRUE));
    EXPECT_EQ(RGN_ERROR, GetWindowRgn(child, copy));
    EXPECT_EQ(child, ChildWindowFromPoint(parent, POINT{51, 51}));
    DeleteObject(copy);
    DestroyWindow(parent);
}

TEST(WindowShape, LayeredOpacityIsTheDesktopsWindowOpacity)
{
    const HWND plain = Popup(20, 20, 100, 60);
    EXPECT_FALSE(SetLayeredWindowAttributes(plain, 0, 128, LWA_ALPHA));   // not layered
    DestroyWindow(plain);

    const HWND w = Popup(20, 20, 100, 60, WS_EX_LAYERED | WS_EX_TOOLWINDOW);
    ASSERT_TRUE(w);
    QTest::qWaitForWindowExposed(tvx_ui::TopWidget(*tvx_ui::Find(w)));
    ASSERT_TRUE(SetLayeredWindowAttributes(w, 0, 128, LWA_ALPHA));
    long long value = Opacity(w, -2);
    EXPECT_EQ(0xFFFFFFFFLL * 128 / 255, value);   // half
    BYTE alpha = 0;
    DWORD flags = 0;
    EXPECT_TRUE(GetLayeredWindowAttributes(w, nullptr, &alpha, &flags));
    EXPECT_EQ(128, alpha);
    EXPECT_EQ(LWA_ALPHA, flags);
    EXPECT_FALSE(SetLayeredWindowAttributes(w, RGB(255, 0, 255), 0, LWA_COLORKEY));
    EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());

    // A fade of ten steps: ten values on the server, each the step's.
    std::set<long long> seen;
    for (int step = 1; step <= 10; ++step) {
        const BYTE a = static_cast<BYTE>(step * 25);
        SetLayeredWindowAttributes(w, 0, a, LWA_ALPHA);
        value = Opacity(w, value);
        EXPECT_EQ(qRound64(a / 255.0 * 0xFFFFFFFFLL), value) << step;
        seen.insert(value);
    }
    EXPECT_EQ(10u, seen.size());
    // No longer layered: opaque again.
    SetWindowLongPtrW(w, GWL_EXSTYLE, GetWindowLongPtrW(w, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_LAYERED));
    value = Opacity(w, value);
    EXPECT_TRUE(value == -1 || value == 0xFFFFFFFFLL) << value;
    DestroyWindow(w);
}

TEST(WindowShape, AnOpacityChangeReachesTheServerAtOnce)
{
    // A quiet window: no event of the server's would make the toolkit send
    // what it has buffered.
    const HWND w = Popup(20, 20, 100, 60, WS_EX_LAYERED | WS_EX_TOOLWINDOW);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tvx_ui::TopWidget(*tvx_ui::Find(w))));
    QTest::qWait(200);
    const std::string id = std::to_string(tvx_ui::TopWidget(*tvx_ui::Find(w))->winId());
    auto opacity = [&] {
        std::string out;
        RunTool("xprop -id " + id + " _NET_WM_WINDOW_OPACITY 2>&1", &out);
        return out;
    };
    // A fade that sleeps between its steps shows each step at once.
    for (const int a : {50, 100, 150}) {
        ASSERT_TRUE(SetLayeredWindowAttributes(w, 0, static_cast<BYTE>(a), LWA_ALPHA));
        EXPECT_NE(std::string::npos, opacity().find("= " + std::to_string(qRound64(a / 255.0 * 0xFFFFFFFFLL)))) << a;
    }
    DestroyWindow(w);
}

TEST(WindowShape, ShapesFocusRectanglesPointsAndDibRows)
{
    const HDC dc = CreateCompatibleDC(nullptr);
    const HBITMAP bmp = CreateCompatibleBitmap(dc, 40, 40);
    SelectObject(dc, bmp);
    const RECT all{0, 0, 40, 40};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

    // The focus outline: every other pixel of the edge inverted, and gone
    // again when drawn twice.
    const QImage before = DcImage(dc, 40, 40);
    const RECT focus{5, 5, 25, 15};
    ASSERT_TRUE(DrawFocusRect(dc, &focus));
    const QImage once = DcImage(dc, 40, 40);
    int changed = 0, inside = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if (once.pixel(x, y) != before.pixel(x, y)) {
                ++changed;
                inside += x > 5 && x < 24 && y > 5 && y < 14;
                EXPECT_TRUE(x >= 5 && x <= 24 && y >= 5 && y <= 14) << x << "," << y;
            }
    EXPECT_EQ(0, inside);
    EXPECT_EQ((2 * 20 + 2 * 8) / 2, changed);
    DrawFocusRect(dc, &focus);
    EXPECT_EQ(before, DcImage(dc, 40, 40));

    // A filled triangle and a rounded rectangle in the brush, outlined
    // with the pen.
    const HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    SelectObject(dc, red);
    SelectObject(dc, GetStockObject(BLACK_PEN));
    const POINT tri[] = {{0, 0}, {30, 0}, {0, 30}};
    ASSERT_TRUE(Polygon(dc, tri, 3));
    EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 5, 5));
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 0, 10));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 25, 25));
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    ASSERT_TRUE(RoundRect(dc, 0, 0, 40, 30, 16, 16));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 0, 0));   // the cut corner
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 20, 0));
    EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 20, 15));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 20, 35));

    // FillRgn and FrameRgn over a region.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    const HRGN r = CreateRectRgn(10, 10, 30, 30);
    ASSERT_TRUE(FrameRgn(dc, r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), 1, 1));
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 10, 20));
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 29, 29));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 11, 20));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 30, 20));
    ASSERT_TRUE(FillRgn(dc, r, red));
    EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 10, 10));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 30, 30));
    DeleteObject(r);

    // Device points back to logical ones.
    SetViewportOrgEx(dc, 7, -3, nullptr);
    POINT pts[] = {{7, -3}, {10, 10}};
    ASSERT_TRUE(DPtoLP(dc, pts, 2));
    EXPECT_EQ(0, pts[0].x);
    EXPECT_EQ(0, pts[0].y);
    EXPECT_EQ(3, pts[1].x);
    EXPECT_EQ(13, pts[1].y);
    SetViewportOrgEx(dc, 0, 0, nullptr);

    // A 2 x 2 bottom-up 24-bit DIB: memory row 0 is the bottom image row
    // (blue, green), row 1 the top one (red, white). Source y 1 with height
    // 1 is the top row, scaled to 8 x 4.
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = 2;
    bi.bmiHeader.biHeight = 2;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    const BYTE bits[] = {255, 0, 0, 0, 255, 0, 0, 0, /* row 0: blue, green */ 0, 0, 255, 255, 255, 255, 0, 0};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(1, StretchDIBits(dc, 0, 0, 8, 4, 0, 1, 2, 1, bits, &bi, DIB_RGB_COLORS, SRCCOPY));
    EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 1, 1));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 6, 3));
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 1, 5));
    // The whole DIB upright.
    EXPECT_EQ(2, StretchDIBits(dc, 0, 10, 2, 2, 0, 0, 2, 2, bits, &bi, DIB_RGB_COLORS, SRCCOPY));
    EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 0, 10));
    EXPECT_EQ(RGB(0, 0, 255), GetPixel(dc, 0, 11));
    EXPECT_EQ(RGB(0, 255, 0), GetPixel(dc, 1, 11));

    DeleteDC(dc);
    DeleteObject(bmp);
    DeleteObject(red);
}

TEST(WindowShape, WindowDcClippedByAScreenRegionAndLockedUpdates)
{
    const HWND w = Popup(40, 30, 120, 80);
    ASSERT_TRUE(w);
    QTest::qWaitForWindowExposed(tvx_ui::TopWidget(*tvx_ui::Find(w)));
    RECT wr;
    GetWindowRect(w, &wr);
    HDC dc = GetDCEx(w, nullptr, DCX_WINDOW);
    const RECT all{0, 0, wr.right - wr.left, wr.bottom - wr.top};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(w, dc);
    // The region is in screen coordinates: 10 x 10 at the window's 5, 5.
    dc = GetDCEx(w, CreateRectRgn(wr.left + 5, wr.top + 5, wr.left + 15, wr.top + 15), DCX_WINDOW | DCX_INTERSECTRGN);
    ASSERT_TRUE(dc);
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    ReleaseDC(w, dc);
    dc = GetDCEx(w, nullptr, DCX_WINDOW);
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 5, 5));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 14, 14));
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 4, 5));
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 15, 15));
    ReleaseDC(w, dc);

    // Locked right away: no WM_PAINT for it or its child until it is
    // unlocked, neither for what the server still owes the new windows nor
    // for what another window passing over it uncovers, nor on
    // UpdateWindow; then the held-back area is painted. One lock at a time.
    const HWND other = Popup(200, 30, 50, 50);
    const HWND child =
        CreateWindowExW(0, ShapeClass(), u"", WS_CHILD | WS_VISIBLE, 5, 60, 30, 15, w, nullptr, nullptr, nullptr);
    ASSERT_TRUE(child);
    g_paints.clear();
    g_painted.clear();
    ASSERT_TRUE(LockWindowUpdate(w));
    EXPECT_FALSE(LockWindowUpdate(other));
    EXPECT_EQ(ERROR_SCREEN_ALREADY_LOCKED, GetLastError());
    const RECT owed{70, 50, 110, 70};
    InvalidateRect(w, &owed, TRUE);
    InvalidateRect(child, nullptr, TRUE);
    UpdateWindow(w);
    UpdateWindow(child);
    SetWindowPos(other, nullptr, wr.left + 10, wr.top + 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    QTest::qWait(100);
    SetWindowPos(other, nullptr, 200, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    QTest::qWait(100);
    EXPECT_EQ(0, g_paints[w]);
    EXPECT_EQ(0, g_paints[child]);
    RECT held{};
    EXPECT_TRUE(GetUpdateRect(w, &held, FALSE));
    const QRect owedArea(70, 50, 40, 20);
    const QRect uncovered(10, 10, 50, 50);
    EXPECT_TRUE(QRect(held.left, held.top, held.right - held.left, held.bottom - held.top).contains(owedArea | uncovered));
    ASSERT_TRUE(LockWindowUpdate(nullptr));
    for (int i = 0; i < 100 && (g_paints[w] == 0 || g_paints[child] == 0); ++i) QTest::qWait(10);
    EXPECT_GT(g_paints[w], 0);
    EXPECT_GT(g_paints[child], 0);
    EXPECT_TRUE(g_painted[w].contains(owedArea | uncovered));
    EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
    EXPECT_TRUE(LockWindowUpdate(other));
    LockWindowUpdate(nullptr);

    EXPECT_TRUE(MessageBeep(MB_ICONWARNING));
    ASSERT_TRUE(SetCursorPos(123, 77));
    POINT pt{0, 0};
    for (int i = 0; i < 50 && (pt.x != 123 || pt.y != 77); ++i) {
        QTest::qWait(10);
        GetCursorPos(&pt);
    }
    EXPECT_EQ(123, pt.x);
    EXPECT_EQ(77, pt.y);
    DestroyWindow(other);
    DestroyWindow(w);
}
