// A dialog from a resource template with the kit's table buttons, the
// themed header and scroll bars on its report list and a percentage bar,
// against its golden image (TVX_UPDATE_GOLDEN writes it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KitTestSupport.h"
#include "ListTestSupport.h"
#include "platform/afxwin.h"
#include "platform/commctrl.h"
#include "platform/resources.h"
#include "uikit/CDrawPercentage.h"
#include "uikit/CVykScrollbar.h"
#include "uikit/OwnerDrawHelpers.h"
#include "uikit/VykHeaderControl.h"

namespace {

// Builds a dialog from a resource module, skins its list, and compares a grab of the whole window
// with a stored image. SkinnedProc draws the buttons and the bar whenever the dialog is painted,
// so the controls must be filled and attached before the final repaint that is grabbed.
constexpr RECT kBarRect{10, 250, 380, 268};

INT_PTR SkinnedProc(HWND dialog, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_DRAWITEM) {
        const auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        DrawSkinnedButton(dialog, d->hDC, static_cast<int>(d->CtlID), d->rcItem, d->itemState, -1);
        return TRUE;
    }
    if (message == WM_PAINT) {
        // BeginPaint also validates the update region; without it WM_PAINT would keep coming.
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(dialog, &ps);
        CDrawPercentage bar;
        bar.Draw(dc, kBarRect, 0, 50, 200);
        EndPaint(dialog, &ps);
        return TRUE;
    }
    return FALSE;
}

TEST(SkinnedDialog, MatchesItsGoldenImage)
{
    const std::string path = TVX_UIKIT_TEST_LANGUAGE;
    // Loaded as data: the module serves only for its resources.
    HMODULE module = LoadLibraryExW(std::u16string(path.begin(), path.end()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, module);
    const HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(61000), nullptr, &SkinnedProc, 0);
    ASSERT_TRUE(dialog);
    const HWND list = GetDlgItem(dialog, 1100);
    ASSERT_TRUE(list);
    const WCHAR* names[] = {u"Name", u"Size", u"Time"};
    for (int i = 0; i < 3; ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = const_cast<LPWSTR>(names[i]);
        column.cx = 180;
        SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
    for (int i = 0; i < 40; ++i) {
        std::u16string text = u"File ";
        // Digits are ASCII, so widening each char gives valid UTF-16.
        for (const char c : std::to_string(i)) text += static_cast<char16_t>(c);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = text.data();
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    CVykHeaderControl header;
    ASSERT_TRUE(header.SubclassWindow(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0))));
    CVykScrollbar bars;
    ASSERT_EQ(1, bars.Attach(list));
    SetDlgItemDrawData(dialog, 1007, 1, FALSE);
    SetWindowPos(dialog, nullptr, 60, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(dialog, SW_SHOW);
    ASSERT_TRUE(kittest::ShowAndWait(dialog));
    listtest::Pump(400);
    // Repaints everything once the first round of messages has settled, so that the grab shows the
    // final state.
    InvalidateRect(dialog, nullptr, TRUE);
    listtest::Pump(200);

    RECT r{};
    GetClientRect(dialog, &r);
    // Any widget at the dialog's centre will do, as window() climbs from it to the top-level one.
    QWidget* w = kittest::WidgetAt(dialog, POINT{r.right / 2, r.bottom / 2});
    ASSERT_NE(nullptr, w);
    const QImage shot = w->window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    kittest::KeepShot(shot, "skinned-dialog.png");
    const std::string golden = std::string(TVX_SOURCE_DIR) + "/MyApp/uikit/tests/golden/skinned-dialog.png";
    // When updating, the golden is replaced first, so the comparison below runs against this same
    // shot.
    if (std::getenv("TVX_UPDATE_GOLDEN")) ASSERT_TRUE(shot.save(QString::fromStdString(golden)));
    TempDir dir;
    const std::string taken = dir.Path() + "/skinned-dialog.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(taken)));
    std::string out;
    const int rc = RunTool("compare -metric AE -fuzz 10% '" + golden + "' '" + taken + "' null: 2>&1", &out);
    // compare exits with 0 for similar images, 1 for different ones and 2 for an error, so 1 still
    // leaves a usable count.
    EXPECT_TRUE(rc == 0 || rc == 1) << out;
    // AE counts the pixels that differ by more than the 10% fuzz: 200 pass, 201 fail. The count
    // goes to stderr, hence the redirection above.
    EXPECT_LE(std::atol(out.c_str()), 200) << out;

    // The scroll bars and the header let go of their windows while these still exist; the module
    // goes last, after the dialog made from it.
    bars.Detach();
    header.UnsubclassWindow();
    DestroyWindow(dialog);
    FreeLibrary(module);
}

} // namespace
