// A screen of 144 dots per inch (this program's own X server and toolkit
// are told so): the device caps, fonts in points and dialog units follow.
#include <gtest/gtest.h>

#include "UiTestIds.h"
#include "MessageBoxText.h"
#include "UiTestSupport.h"
#include "platform/resources.h"

TEST(HighDpi, DeviceCapsFontsAndDialogUnitsFollowTheScreen)
{
    HDC screen = GetDC(nullptr);
    ASSERT_TRUE(screen);
    EXPECT_EQ(144, GetDeviceCaps(screen, LOGPIXELSX));
    EXPECT_EQ(144, GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(nullptr, screen);

    LOGFONTW lf{};
    ASSERT_TRUE(GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf));
    EXPECT_EQ(-16, lf.lfHeight);   // 8 points

    const HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr,
                                           [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_INITDIALOG; }, 0);
    ASSERT_TRUE(dialog);
    auto* font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    ASSERT_TRUE(GetObjectW(font, sizeof lf, &lf));
    EXPECT_EQ(-16, lf.lfHeight);   // the template's 8 points
    HDC dc = GetDC(dialog);
    SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    ReleaseDC(dialog, dc);
    RECT unit{0, 0, 4, 8};
    ASSERT_TRUE(MapDialogRect(dialog, &unit));
    EXPECT_EQ(tm.tmHeight, unit.bottom);   // eight vertical units are the font's height
    EXPECT_GE(unit.bottom, 18);            // where 96 dots per inch give 13 or so

    // The dialog and its controls are laid out in those units.
    RECT size{0, 0, 200, 110};
    MapDialogRect(dialog, &size);
    RECT client;
    GetClientRect(dialog, &client);
    EXPECT_EQ(size.right, client.right);
    EXPECT_EQ(size.bottom, client.bottom);
    RECT edit{50, 7, 50 + 143, 7 + 14};
    MapDialogRect(dialog, &edit);
    RECT placed;
    GetWindowRect(GetDlgItem(dialog, IDC_NAME), &placed);
    EXPECT_EQ(edit.right - edit.left, placed.right - placed.left);
    EXPECT_EQ(edit.bottom - edit.top, placed.bottom - placed.top);
    DestroyWindow(dialog);
}

namespace {

SIZE g_button{}, g_icon{};

void MeasureAndPress(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(nullptr, timer);
    const HWND box = GetActiveWindow();
    RECT r{};
    GetWindowRect(GetDlgItem(box, IDOK), &r);
    g_button = SIZE{r.right - r.left, r.bottom - r.top};
    GetWindowRect(GetDlgItem(box, 20), &r);   // the icon
    g_icon = SIZE{r.right - r.left, r.bottom - r.top};
    SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
}

} // namespace

// A message box's buttons and icon are one and a half times their size at
// 96 dots per inch.
TEST(HighDpi, MessageBoxMetricsFollowTheScreen)
{
    SetTimer(nullptr, 0, 10, MeasureAndPress);
    EXPECT_EQ(IDOK, MessageBoxW(nullptr, u"Scaled", u"Box", MB_OKCANCEL | MB_ICONINFORMATION));
    EXPECT_NEAR(120, g_button.cx, 1);
    EXPECT_NEAR(36, g_button.cy, 1);
    EXPECT_NEAR(48, g_icon.cx, 1);
    EXPECT_NEAR(48, g_icon.cy, 1);
}

TEST(HighDpi, MessageBoxShowsItsWholeTextAndTheDpisIcon)
{
    uitest::ExpectThreeLineBoxes(144);
}
