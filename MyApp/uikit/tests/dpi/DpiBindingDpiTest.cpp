// Under a screen of 144 dpi (QT_FONT_DPI=144) the screen's DPI is what a
// null window gets.
#include <gtest/gtest.h>

#include "uikit/DwmLoader.h"

TEST(DpiBinding144, NoWindowGivesTheScreensDpi)
{
    int x = 96, y = 96;
    GetWindowDpiSafe(nullptr, x, y);
    EXPECT_EQ(144, x);
    EXPECT_EQ(144, y);
    EXPECT_EQ(144, g_screenDpiY);
    HFONT font = CreateMenuFont(144, 0);
    LOGFONTW lf{};
    ASSERT_TRUE(GetObjectW(font, sizeof lf, &lf));
    NONCLIENTMETRICSW ncm;
    GetNonClientMetricsSafe(ncm, 144);
    EXPECT_EQ(ncm.lfMenuFont.lfHeight, lf.lfHeight);
    DeleteObject(font);
}
