// Under a font DPI of 144 or 192 (QT_FONT_DPI) the screen's DPI is what a
// null window gets.
#include <gtest/gtest.h>

#include <cstdlib>

#include "uikit/DwmLoader.h"

TEST(DpiBinding, NoWindowGivesTheScreensDpi)
{
    const int dpi = std::atoi(TVX_UI_TEST_DPI);
    int x = 96, y = 96;
    GetWindowDpiSafe(nullptr, x, y);
    EXPECT_EQ(dpi, x);
    EXPECT_EQ(dpi, y);
    EXPECT_EQ(dpi, g_screenDpiY);
    HFONT font = CreateMenuFont(dpi, 0);
    LOGFONTW lf{};
    ASSERT_TRUE(GetObjectW(font, sizeof lf, &lf));
    NONCLIENTMETRICSW ncm;
    GetNonClientMetricsSafe(ncm, dpi);
    EXPECT_EQ(ncm.lfMenuFont.lfHeight, lf.lfHeight);
    DeleteObject(font);
}
