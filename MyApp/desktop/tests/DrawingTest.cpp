#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "desktop/Drawing.h"
#include "desktop/Foreground.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

TEST(ScaleColorBrightness, TableOfShades)
{
    struct Case {
        COLORREF color;
        int percent;
        COLORREF expected;
    } cases[] = {
        {RGB(0, 0, 0), 50, RGB(111, 111, 111)},         // black counts as grey 64, too dark: lightened
        {RGB(255, 255, 255), 170, RGB(178, 178, 178)},  // near white: darkened to 70 %
        {RGB(100, 150, 200), 170, RGB(70, 105, 140)},
        {RGB(10, 20, 30), 100, RGB(20, 40, 60)},         // doubled until the brightest reaches 48
        {RGB(100, 100, 100), 50, RGB(50, 50, 50)},
        {RGB(100, 100, 100), 150, RGB(177, 177, 177)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.color << " " << std::dec << c.percent);
        EXPECT_EQ(c.expected, ScaleColorBrightness(c.color, c.percent));
    }
    COLORREF light = 0, dark = 0;
    GetLightAndDarkShades(RGB(100, 150, 200), &light, &dark);
    EXPECT_EQ(RGB(70, 105, 140), light);
    EXPECT_EQ(ScaleColorBrightness(RGB(100, 150, 200), 50), dark);
    GetLightAndDarkShades(RGB(1, 2, 3), nullptr, nullptr);
}

TEST(WorkArea, APopupOffTheEdgeMovesBackWithoutResizing)
{
    RECT work;
    const RECT probe = {10, 10, 20, 20};
    ASSERT_TRUE(GetWorkAreaForRect(&probe, &work));
    EXPECT_GT(work.right - work.left, 100);
    RECT r = {work.right - 150, work.top + 10, work.right + 50, work.top + 110};
    ASSERT_EQ(1, KeepRectInWorkArea(&r));
    EXPECT_EQ(work.right - 200, r.left);
    EXPECT_EQ(work.right, r.right);
    EXPECT_EQ(work.top + 10, r.top);
    RECT big = {work.left - 5, work.top - 5, work.right + 100, work.bottom + 100};   // larger than the area
    ASSERT_EQ(1, KeepRectInWorkArea(&big));
    EXPECT_EQ(work.right, big.right);
    EXPECT_EQ(work.bottom, big.bottom);
    RECT fromPoint = {};
    GetWorkAreaForPoint(POINT{work.right + 500, work.top + 1}, &fromPoint);   // off every screen: the nearest
    EXPECT_EQ(work.right, fromPoint.right);
}

namespace {

std::vector<unsigned char> ImageMagickBmp(const TempDir& dir, const std::string& options)
{
    const std::string path = dir.Join("image.bmp");
    EXPECT_EQ(0, RunTool("convert -size 5x3 xc:'rgb(10,200,30)' -fill 'rgb(250,0,0)' -draw 'point 0,0' " + options +
                         " BMP3:'" + path + "'"));
    return ReadFileBytes(path);
}

} // namespace

TEST(CreateDibFromBitmapImage, LoadsTrueColourAndRefusesCompressedOrCut)
{
    TempDir dir;
    const std::vector<unsigned char> bmp = ImageMagickBmp(dir, "-type truecolor");
    ASSERT_GT(bmp.size(), 54u);
    ASSERT_EQ(24, bmp[28]);
    HBITMAP dib = CreateDibFromBitmapImage(bmp.data(), bmp.size());
    ASSERT_NE(nullptr, dib);
    BITMAP bm = {};
    ASSERT_NE(0, GetObjectW(dib, sizeof bm, &bm));
    EXPECT_EQ(5, bm.bmWidth);
    EXPECT_EQ(3, std::abs(bm.bmHeight));
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, dib);
    EXPECT_EQ(RGB(250, 0, 0), GetPixel(dc, 0, 0));     // the top-left point
    EXPECT_EQ(RGB(10, 200, 30), GetPixel(dc, 4, 2));
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(dib);

    const std::vector<unsigned char> rle = ImageMagickBmp(dir, "-type palette -compress RLE");
    ASSERT_GT(rle.size(), 54u);
    ASSERT_EQ(1, rle[30]) << "ImageMagick wrote no RLE";
    EXPECT_EQ(nullptr, CreateDibFromBitmapImage(rle.data(), rle.size()));
    EXPECT_EQ(nullptr, CreateDibFromBitmapImage(bmp.data(), bmp.size() - 1));   // pixels past the end
    EXPECT_EQ(nullptr, CreateDibFromBitmapImage(bmp.data(), 40));
    std::vector<unsigned char> topDown = bmp;
    const int32_t negative = -3;
    std::memcpy(topDown.data() + 22, &negative, 4);
    HBITMAP flipped = CreateDibFromBitmapImage(topDown.data(), topDown.size());
    EXPECT_NE(nullptr, flipped);
    if (flipped) DeleteObject(flipped);
}

TEST(DrawTransparentBitmap, UnstretchedDrawsOnceAtNaturalSize)
{
    HDC screen = CreateCompatibleDC(nullptr);
    BITMAPINFO bi = {};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP source = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(nullptr, source);
    auto* px = static_cast<uint32_t*>(bits);
    for (int i = 0; i < 16; ++i) px[i] = 0x00FF00FF;   // magenta key ...
    px[5] = 0x000000FF;                                // ... and one blue pixel at 1,1
    bi.bmiHeader.biWidth = 10;
    bi.bmiHeader.biHeight = -10;
    HBITMAP target = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(screen, target);
    RECT all = {0, 0, 10, 10};
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(screen, &all, white);
    DeleteObject(white);
    EXPECT_TRUE(DrawTransparentBitmap(screen, &all, source, nullptr, CLR_INVALID, FALSE));
    EXPECT_EQ(RGB(0, 0, 255), GetPixel(screen, 1, 1));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(screen, 0, 0));   // the key stays transparent
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(screen, 5, 5));   // nothing repeated or stretched
    SelectObject(screen, old);
    DeleteDC(screen);
    DeleteObject(source);
    DeleteObject(target);
}

TEST(ForceForegroundWindow, RestoresAMinimisedWindow)
{
    HWND hwnd = CreateWindowExW(0, WC_STATICW, u"front", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr, nullptr,
                                nullptr, nullptr);
    HWND other = CreateWindowExW(0, WC_STATICW, u"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 10, 200, 100,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, hwnd);
    ShowWindow(hwnd, SW_MINIMIZE);
    SetActiveWindow(other);
    ForceForegroundWindow(hwnd);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_EQ(0, GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_MINIMIZE);
    EXPECT_EQ(hwnd, GetForegroundWindow());
    DestroyWindow(other);
    DestroyWindow(hwnd);
    ForceForegroundWindow(hwnd);   // gone: nothing happens
}
