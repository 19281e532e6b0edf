// The buttons' state value (a paint counter shows which stores repaint)
// and the strip images probed by pixels, the narrow rectangle's 9 columns
// included.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "UikitCanvas.h"
#include "uikit/OwnerDrawHelpers.h"

namespace {

using uikit_test::CCanvas;
using uikit_test::Hex;

int g_paints = 0;

LRESULT CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        ++g_paints;
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(OwnerDrawHelpers, TheStateValueRepaintsOnlyWhenItChanges)
{
    uitest::RegisterTestClass(u"TvxOwnerDrawButton", CountingProc);
    const HWND dialog = CreateWindowExW(0, u"STATIC", u"dialog", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 200, 100,
                                        nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(dialog);
    const HWND button = CreateWindowExW(0, u"TvxOwnerDrawButton", u"Less", WS_CHILD | WS_VISIBLE, 10, 10, 80, 24, dialog,
                                        reinterpret_cast<HMENU>(1007), nullptr, nullptr);
    ASSERT_TRUE(button);
    uitest::PumpTwoRounds(WM_APP + 11);
    EXPECT_EQ(0, GetDlgItemDrawData(dialog, 1007));
    EXPECT_EQ(0, GetDlgItemDrawData(dialog, 4242));   // no such control
    g_paints = 0;
    SetDlgItemDrawData(dialog, 1007, 1, TRUE);
    EXPECT_EQ(1, GetDlgItemDrawData(dialog, 1007));
    EXPECT_EQ(1, g_paints);
    SetDlgItemDrawData(dialog, 1007, 1, TRUE);   // stored already
    SetDlgItemDrawData(dialog, 1007, 0, FALSE);
    uitest::PumpTwoRounds(WM_APP + 11);
    EXPECT_EQ(1, g_paints);
    EXPECT_EQ(0, GetDlgItemDrawData(dialog, 1007));
    SetDlgItemDrawData(dialog, 1007, 3, FALSE);
    RemoveDlgItemDrawData(dialog, 1007);
    EXPECT_EQ(0, GetDlgItemDrawData(dialog, 1007));
    DestroyWindow(dialog);
}

TEST(OwnerDrawHelpers, StripCellsAreCentredTransparentAndCutToNineColumnsWhenNarrow)
{
    // A strip of 8 x 2 cells: magenta (its top-left pixel) around each
    // cell's 12 x 12 square of the cell's own colour.
    const auto colourOf = [](int index) { return RGB(10 * index, 100, 200 - 10 * index); };
    CCanvas strip(128, 32, RGB(255, 0, 255));
    for (int i = 1; i < 16; ++i) strip.Fill(colourOf(i), RECT{i % 8 * 16 + 2, i / 8 * 16 + 2, i % 8 * 16 + 14, i / 8 * 16 + 14});
    SelectObject(strip.dc, strip.old);   // the bitmap is drawn from another DC

    CCanvas target(40, 40, RGB(1, 2, 3));
    DrawStripImage(target.dc, strip.bitmap, 9, RECT{0, 0, 40, 40});   // cell at (12, 12)
    EXPECT_EQ(Hex(colourOf(9)), Hex(target.At(12 + 2, 12 + 2)));
    EXPECT_EQ(Hex(colourOf(9)), Hex(target.At(12 + 13, 12 + 13)));
    EXPECT_EQ(Hex(RGB(1, 2, 3)), Hex(target.At(12 + 1, 12 + 1)));   // the key colour left the target alone

    CCanvas narrow(40, 40, RGB(1, 2, 3));
    DrawStripImage(narrow.dc, strip.bitmap, 9, RECT{10, 0, 20, 40});   // 10 wide: cell at x 7, 9 columns
    EXPECT_EQ(Hex(colourOf(9)), Hex(narrow.At(7 + 8, 12 + 5)));
    EXPECT_EQ(Hex(RGB(1, 2, 3)), Hex(narrow.At(7 + 10, 12 + 5)));

    CCanvas coloured(40, 40, RGB(1, 2, 3));
    DrawStripImageOnColor(coloured.dc, strip.bitmap, 3, RECT{0, 0, 40, 40}, RGB(9, 9, 9));
    EXPECT_EQ(Hex(RGB(9, 9, 9)), Hex(coloured.At(3, 3)));
    EXPECT_EQ(Hex(RGB(1, 2, 3)), Hex(coloured.At(2, 2)));
    EXPECT_EQ(Hex(RGB(9, 9, 9)), Hex(coloured.At(13, 13)));   // the cell's own transparent rim
    EXPECT_EQ(Hex(colourOf(3)), Hex(coloured.At(15, 15)));
    strip.old = SelectObject(strip.dc, strip.bitmap);
}

}   // namespace
