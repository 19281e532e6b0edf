// At a font DPI of 144 or 192 a bitmap label and its picture grow with the
// window's DPI: the strip's 96-dpi cells are drawn scaled, not at 16 px.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/afxwin.h"
#include "platform/wingdi.h"
#include "uikit/BitmapLabel.h"

namespace {

const int kLabelDpi = std::atoi(TVX_UI_TEST_DPI);

}   // namespace

TEST(BitmapLabelDpi, TheLabelAndItsShieldAreScaledToTheWindowsDpi)
{
    CWnd host;
    ASSERT_TRUE(host.CreateEx(0, nullptr, u"Labels", WS_OVERLAPPEDWINDOW, RECT{40, 40, 640, 440}, nullptr, 0));
    const HWND edit = CreateWindowExW(0, u"EDIT", u"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 60, 120, 30,
                                      host.m_hWnd, reinterpret_cast<HMENU>(1), nullptr, nullptr);
    ASSERT_EQ(1, AttachBitmapLabel(edit, 1 | kBitmapLabelShield, 0));
    RECT label{};
    GetWindowRect(GetBitmapLabelWindow(edit), &label);
    EXPECT_EQ(MulDiv(50, kLabelDpi, 96), label.right - label.left);
    EXPECT_EQ(MulDiv(21, kLabelDpi, 96), label.bottom - label.top);

    // The picture on magenta: its painted columns reach past the 96-dpi
    // image and shield (49 px) into the scaled width.
    const int width = 200, height = 80;
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bmp);
    HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
    RECT all{0, 0, width, height};
    FillRect(dc, &all, magenta);
    ASSERT_EQ(1, DrawBitmapLabelImage(dc, 0, 0, 1 | kBitmapLabelShield, 0, kLabelDpi));
    int right = -1, bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (GetPixel(dc, x, y) != RGB(255, 0, 255)) right = std::max(right, x), bottom = std::max(bottom, y);
    EXPECT_GT(right, MulDiv(49, kLabelDpi, 96) - MulDiv(4, kLabelDpi, 96)) << "the shield is drawn scaled";
    EXPECT_LT(right, MulDiv(50, kLabelDpi, 96));
    EXPECT_GT(bottom, 21) << "the rows are drawn scaled";
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteObject(magenta);
    DeleteDC(dc);
    DetachBitmapLabels(host.m_hWnd);
    host.DestroyWindow();
}
