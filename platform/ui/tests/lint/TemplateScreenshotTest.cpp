// Screenshots of the General, Filter and Copy options pages and of the
// target picker with its local folder page, at this program's DPI, against
// golden images (regenerated with TVX_UPDATE_GOLDEN=1, then looked at).
#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "13-settingsui.h"
#include "14-browseui.h"
#include "UiTestSupport.h"
#include "platform/resources.h"
#include "support/TempDir.h"

using namespace uitest;

namespace {

constexpr UINT kPumped = WM_APP + 300;

INT_PTR InitOnly(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

const WCHAR* HostClass()
{
    static const bool registered = RegisterTestClass(u"TvxShotHost", DefWindowProcW);
    return registered ? u"TvxShotHost" : nullptr;
}

std::string Dpi()
{
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return std::to_string(dpi);
}

// The image of a window once everything queued is handled, focus off any
// edit (no caret in the picture).
QImage Shot(HWND shown, HWND focus)
{
    ShowWindow(shown, SW_SHOWNORMAL);
    if (focus) SetFocus(focus);
    PumpTwoRounds(kPumped);
    QWidget* w = WidgetOf(shown);
    return w ? w->grab().toImage() : QImage();
}

void ExpectGolden(const QImage& shot, const std::string& name)
{
    ASSERT_FALSE(shot.isNull()) << name;
    const std::string golden = std::string(TVX_UI_GOLDEN_DIR) + "/templates/" + name + "-" + Dpi() + ".png";
    if (getenv("TVX_UPDATE_GOLDEN")) ASSERT_TRUE(shot.save(QString::fromStdString(golden)));
    TempDir dir;
    const std::string path = dir.Path() + "/" + name + ".png";
    ASSERT_TRUE(shot.save(QString::fromStdString(path)));
    const long differing = CompareImages(golden, path, "10%");
    ASSERT_GE(differing, 0) << "compare (imagemagick) did not run on " << golden;
    // A few glyph edges may come out otherwise; a moved or resized control
    // changes far more.
    EXPECT_LE(differing, shot.width() * shot.height() / 500) << golden;
}

// A page template in a host window of the page's size.
void ExpectPageGolden(WORD id, const std::string& name)
{
    const HWND host = CreateWindowExW(0, HostClass(), u"page", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                                      nullptr);
    ASSERT_TRUE(host);
    const HWND page = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(id), host, InitOnly, 0);
    ASSERT_TRUE(page) << name;
    RECT r;
    GetWindowRect(page, &r);
    SetWindowPos(host, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(page, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(page, SW_SHOW);
    ShowWindow(host, SW_SHOWNORMAL);
    SetFocus(nullptr);
    PumpTwoRounds(kPumped);
    const QImage shot = WidgetOf(page) ? WidgetOf(page)->grab().toImage() : QImage();
    DestroyWindow(host);
    ExpectGolden(shot, name);
}

} // namespace

TEST(TemplateScreenshot, GeneralFilterAndCopyPages)
{
    ExpectPageGolden(IDD_PAGE_GENERAL, "528-general");
    ExpectPageGolden(IDD_PAGE_FILTER, "527-filter");
    ExpectPageGolden(IDD_PAGE_COPY, "549-copy");
}

TEST(TemplateScreenshot, PickerWithTheLocalFolderPage)
{
    const HWND picker = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_BROWSE_FOLDER_ALL), nullptr, InitOnly, 0);
    ASSERT_TRUE(picker);
    const HWND page = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_BROWSE_MY_COMPUTER), picker, InitOnly, 0);
    ASSERT_TRUE(page);
    // Where the picker puts its page: right of the kinds list, above the
    // buttons; the page keeps its template's size.
    RECT area{134, 7, 134 + 327, 7 + 256};
    MapDialogRect(picker, &area);
    SetWindowPos(page, nullptr, area.left, area.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(page, SW_SHOW);
    const QImage shot = Shot(picker, GetDlgItem(picker, IDOK));
    DestroyWindow(picker);
    ExpectGolden(shot, "104-picker");
}
