// Screenshots of the General, Filter and Copy options pages and of the
// target picker with its local folder page, at this program's DPI, against
// golden images (regenerated with TVX_UPDATE_GOLDEN=1, then looked at).
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QPainter>
#include <string>

#include "13-settingsui.h"
#include "14-browseui.h"
#include "15-views.h"
#include "MessageBoxText.h"
#include "UiTestSupport.h"
#include "platform/resources.h"
#include "support/TempDir.h"

using namespace uitest;

namespace {

// Lies in the WM_APP range, which is kept for an application's own messages, so it can't be
// mistaken for a system or control message.
constexpr UINT kPumped = WM_APP + 300;

// Stands in for the dialogs' procedures: none of the program's own page logic runs, and whatever a
// picture shows beyond the template is set by the helpers below.
INT_PTR InitOnly(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

const WCHAR* HostClass()
{
    static const bool registered = RegisterTestClass(u"TvxShotHost", DefWindowProcW);
    return registered ? u"TvxShotHost" : nullptr;
}

// Becomes part of the golden file's name, so each DPI has its own image, such as
// "528-general-96.png".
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
    // The order matters: the window is shown, then focused, then its queued messages are handled,
    // and only then is it grabbed. A window without a widget gives a null image, which
    // ExpectGolden reports as a failure.
    ShowWindow(shown, SW_SHOWNORMAL);
    if (focus) SetFocus(focus);
    PumpTwoRounds(kPumped);
    QWidget* w = WidgetOf(shown);
    return w ? w->grab().toImage() : QImage();
}

// Saves the shot to a temporary file, since the comparison works on paths, and allows one pixel in
// 500 to differ: 480 for an image of 600 x 400. A failed ASSERT returns from this function only,
// so the calling test goes on.
void ExpectGolden(const QImage& shot, const std::string& name)
{
    ASSERT_FALSE(shot.isNull()) << name;
    const std::string golden = std::string(TVX_UI_GOLDEN_DIR) + "/templates/" + name + "-" + Dpi() + ".png";
    // In an updating run the golden is overwritten first and the shot is then compared with its
    // own copy, so such a run says nothing about changes to the look.
    if (getenv("TVX_UPDATE_GOLDEN")) ASSERT_TRUE(shot.save(QString::fromStdString(golden)));
    TempDir dir;
    const std::string path = dir.Path() + "/" + name + ".png";
    ASSERT_TRUE(shot.save(QString::fromStdString(path)));
    // A negative count means that the comparison itself failed, which is kept apart from images
    // that differ.
    const long differing = CompareImages(golden, path, "10%");
    ASSERT_GE(differing, 0) << "compare (imagemagick) did not run on " << golden;
    // A few glyph edges may come out otherwise; a moved or resized control
    // changes far more.
    EXPECT_LE(differing, shot.width() * shot.height() / 500) << golden;
}

void SetText(HWND dialog, int id, const char16_t* text) { SetDlgItemTextW(dialog, id, text); }

void Check(HWND dialog, int id) { CheckDlgButton(dialog, id, BST_CHECKED); }

void AddStrings(HWND combo, std::initializer_list<const char16_t*> texts)
{
    for (const char16_t* t : texts) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
}

// The pages as a user sees them with a task in them: long paths, names in
// other scripts, options chosen.
void FillGeneral(HWND page)
{
    SetText(page, IDC_GENERAL_TASK_ID, u"1024");
    SetText(page, IDC_GENERAL_TASK_NAME, u"写真のバックアップ · Photos 2025 → archive drive (NAS)");
    // The arguments are first, last and chosen: each button with an id in that range is cleared
    // except the chosen one, so the ids of the group have to be consecutive.
    CheckRadioButton(page, IDC_GENERAL_ONE_WAY, IDC_GENERAL_TWO_WAY, IDC_GENERAL_TWO_WAY);
}

void FillFilter(HWND page)
{
    const HWND types = GetDlgItem(page, IDC_FILTER_TYPES);
    AddStrings(types, {u"*.doc;*.docx;*.xls;*.xlsx;*.ppt;*.pptx;*.pdf;*.odt;*.ods", u"*.jpg;*.png"});
    SendMessageW(types, CB_SETCURSEL, 0, 0);
    Check(page, IDC_FILTER_INCLUDE_DIR);
    Check(page, IDC_FILTER_TIME_RANGE);
    // The third argument is the one that ends up checked; the first two only bound the group.
    CheckRadioButton(page, IDC_FILTER_AFTER_LAST, IDC_FILTER_ASK_RANGE, IDC_FILTER_IN_PAST);
    SetText(page, IDC_FILTER_LAST_TIME, u"2026-12-29 21:45:07");
    SetText(page, IDC_FILTER_PAST, u"7-30");
    Check(page, IDC_FILTER_IGNORE_CHANGING);
    SetText(page, IDC_FILTER_CHANGING_SECONDS, u"120");
    Check(page, IDC_FILTER_LARGE_FILES);
    SetText(page, IDC_FILTER_LARGE_SIZE, u"4096");
}

void FillCopy(HWND page)
{
    for (int id : {IDC_COPY_EMPTY_FOLDER, IDC_COPY_TEMP_FILE, IDC_COPY_THREADS, IDC_COPY_VERIFY, IDC_COPY_RETRY}) Check(page, id);
    SetText(page, IDC_COPY_THREAD_COUNT, u"8");
    SetText(page, IDC_COPY_RETRY_COUNT, u"3");
    const HWND priority = GetDlgItem(page, IDC_COPY_PRIORITY);
    AddStrings(priority, {u"Lowest", u"Below normal", u"Normal", u"Above normal"});
    // The index counts from zero, so 2 is "Normal" as long as the list keeps the order in which
    // the strings were added.
    SendMessageW(priority, CB_SETCURSEL, 2, 0);
}

// A page template in a host window of the page's size.
void ExpectPageGolden(WORD id, const std::string& name, void (*fill)(HWND))
{
    // The size is provisional. The page's size in pixels depends on its font and is known only
    // once the page exists, so the host is resized to it afterwards.
    const HWND host = CreateWindowExW(0, HostClass(), u"page", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                                      nullptr);
    ASSERT_TRUE(host);
    const HWND page = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(id), host, InitOnly, 0);
    ASSERT_TRUE(page) << name;
    RECT r;
    GetWindowRect(page, &r);
    SetWindowPos(host, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // Moves the page to the host's corner, since a position from the template would push part of
    // it outside a host of exactly its size. SWP_NOSIZE makes the zero sizes ignored.
    SetWindowPos(page, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    fill(page);
    ShowWindow(page, SW_SHOW);
    ShowWindow(host, SW_SHOWNORMAL);
    SetFocus(nullptr);
    PumpTwoRounds(kPumped);
    // Grabbed before the host is destroyed, because that destroys the page as well. The image
    // keeps its own pixels and can be compared later.
    const QImage shot = WidgetOf(page) ? WidgetOf(page)->grab().toImage() : QImage();
    DestroyWindow(host);
    ExpectGolden(shot, name);
}

} // namespace

// Each page gets its own host, and a mismatch in one doesn't keep the following pages from being
// compared.
TEST(TemplateScreenshot, GeneralFilterAndCopyPages)
{
    ExpectPageGolden(IDD_PAGE_GENERAL, "528-general", FillGeneral);
    ExpectPageGolden(IDD_PAGE_FILTER, "527-filter", FillFilter);
    ExpectPageGolden(IDD_PAGE_COPY, "549-copy", FillCopy);
}

namespace {

// Both handles are null when either dialog could not be made. The page is created with the picker
// as its parent, so destroying the picker is enough to release both.
struct FilledPicker {
    HWND picker = nullptr;
    HWND page = nullptr;
};

// The picker with its local folder page as a user sees it: the kinds, a
// long path and a tree a few levels deep with a CJK name.
FilledPicker MakeFilledPicker()
{
    const HWND picker = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_BROWSE_FOLDER_ALL), nullptr, InitOnly, 0);
    if (!picker) return {};
    const HWND page = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_BROWSE_MY_COMPUTER), picker, InitOnly, 0);
    if (!page) return {};
    // Where the picker puts its page: right of the kinds list, above the
    // buttons; the page keeps its template's size.
    RECT area{134, 7, 134 + 327, 7 + 256};
    // Uses the picker's units, not the page's, because the position is measured in the picker.
    // With base units of 8 x 16 px, the corner (134, 7) becomes (268, 14). Only this corner is
    // used afterwards.
    MapDialogRect(picker, &area);
    SetWindowPos(page, nullptr, area.left, area.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const HWND kinds = GetDlgItem(picker, IDC_BROWSE_KINDS);
    LVCOLUMNW column{};
    // Only the width is marked as valid, so the column gets no heading. It is inserted before the
    // items because a list in report view shows their text through its columns.
    column.mask = LVCF_WIDTH;
    RECT list{};
    GetClientRect(kinds, &list);
    column.cx = list.right - 4;
    SendMessageW(kinds, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    int row = 0;
    for (const char16_t* kind : {u"My Computer", u"Network share", u"FTP / SFTP server", u"WebDAV", u"Amazon S3", u"OneDrive"}) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = row++;
        // The cast is harmless to the literal, as inserting an item only reads the text.
        item.pszText = const_cast<LPWSTR>(kind);
        SendMessageW(kinds, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    LVITEMW chosen{};
    // stateMask names the bits to change and state gives their new values, so both need the flag;
    // with an empty mask nothing would be selected. The message's 0 is the first row.
    chosen.stateMask = chosen.state = LVIS_SELECTED;
    SendMessageW(kinds, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&chosen));
    SetDlgItemTextW(page, IDC_BROWSE_PATH, u"/home/alex/Documents/Projects/2025/Client archive/Invoices and receipts");
    const HWND tree = GetDlgItem(page, IDC_BROWSE_TREE);
    auto add = [tree](HTREEITEM parent, const char16_t* text) { return AddNode(tree, parent, text); };
    // Parents come before their children, because each child needs the handle its parent's
    // insertion returned.
    const HTREEITEM root = add(TVI_ROOT, u"/");
    const HTREEITEM home = add(root, u"home");
    const HTREEITEM alex = add(home, u"alex");
    for (const char16_t* t : {u"Desktop", u"Documents", u"写真 2025", u"Music", u"Videos"}) add(alex, t);
    add(root, u"media");
    add(root, u"srv");
    // Expanding waits until the children exist, since an item without children has nothing to
    // expand. All three levels must be open for the folders under "alex" to show.
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(home));
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(alex));
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(alex));
    return {picker, page};
}

} // namespace

TEST(TemplateScreenshot, PickerWithTheLocalFolderPage)
{
    const auto [picker, page] = MakeFilledPicker();
    ASSERT_TRUE(picker && page);
    // Focus goes to the OK button, which keeps the caret out of the path field.
    const QImage shot = Shot(picker, GetDlgItem(picker, IDOK));
    DestroyWindow(picker);
    ExpectGolden(shot, "104-picker");
}

TEST(TemplateScreenshot, PickerWithItsPathListOpen)
{
    const auto [picker, page] = MakeFilledPicker();
    ASSERT_TRUE(picker && page);
    // A history of 200 folders, long and CJK names among them, dropped down.
    const HWND path = GetDlgItem(page, IDC_BROWSE_PATH);
    // i % 3 == 1 holds for 1, 4 and so on up to 199, giving 67 CJK entries and 133 Latin ones. The
    // number at the end makes each entry distinct.
    for (int i = 0; i < 200; ++i) {
        std::u16string folder = i % 3 == 1 ? u"/home/alex/写真/2025/家族 " : u"/home/alex/Documents/Projects/2025/Client archive ";
        // The digits are ASCII, so each one can be widened to UTF-16 by a plain cast.
        for (char c : std::to_string(i)) folder += static_cast<char16_t>(c);
        SendMessageW(path, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(folder.c_str()));
    }
    ASSERT_EQ(200, SendMessageW(path, CB_GETCOUNT, 0, 0));
    ShowWindow(picker, SW_SHOWNORMAL);
    // The focus is set before the list is dropped, because a combo box closes its list when it
    // loses the focus.
    SetFocus(path);
    SendMessageW(path, CB_SHOWDROPDOWN, TRUE, 0);
    PumpTwoRounds(kPumped);
    // Confirms that the list is still open after the messages were handled; otherwise the picture
    // would show a closed combo box.
    ASSERT_TRUE(SendMessageW(path, CB_GETDROPPEDSTATE, 0, 0));
    // The open list is a window of its own: drawn over the picker where the
    // screen shows it.
    auto* combo = qobject_cast<QComboBox*>(WidgetOf(path));
    ASSERT_TRUE(combo && combo->view());
    // The view is only the inside of the list; its window is the whole popup, frame included.
    QWidget* popup = combo->view()->window();
    QWidget* dialog = WidgetOf(picker);
    ASSERT_TRUE(dialog);
    QImage shot = dialog->grab().toImage();
    {
        // The inner block ends the painter before the image is used again, since an image must not
        // be copied or saved while a painter is active on it.
        QPainter painter(&shot);
        // The popup's corner goes through screen coordinates: at (300, 250) on the screen, with
        // the dialog at (100, 50), it is drawn at (200, 200). Whatever lies outside the dialog's
        // image is clipped.
        painter.drawPixmap(dialog->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
    }
    SendMessageW(path, CB_SHOWDROPDOWN, FALSE, 0);
    DestroyWindow(picker);
    ExpectGolden(shot, "104-picker-open");
}

namespace {

// The timer callback has no parameter for data of the caller, so the picture and the timer's id
// pass through these globals.
QImage g_boxShot;
UINT_PTR g_boxShotTimer = 0;

void ShootBoxAndClose(HWND, UINT, UINT_PTR, DWORD)
{
    // The timer is stopped first because pumping messages below could otherwise deliver it again
    // and enter this function a second time.
    KillTimer(nullptr, g_boxShotTimer);
    const HWND box = GetActiveWindow();
    PumpTwoRounds(kPumped);
    g_boxShot = WidgetOf(box) ? WidgetOf(box)->grab().toImage() : QImage();
    // The click ends the box's modal loop; without it MessageBoxW would not return to the test.
    SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
}

} // namespace

TEST(TemplateScreenshot, MessageBoxesOfThreeLinesWithEachIcon)
{
    const std::pair<UINT, const char*> icons[] = {{MB_ICONHAND, "stop"},
                                                  {MB_ICONQUESTION, "question"},
                                                  {MB_ICONEXCLAMATION, "warning"},
                                                  {MB_ICONASTERISK, "information"}};
    for (const auto& [icon, name] : icons) {
        // Cleared for each icon, so a box that was never photographed fails on a null image
        // instead of being compared with the previous picture.
        g_boxShot = QImage();
        // Set before the call because MessageBoxW blocks until the box closes; its modal loop
        // delivers the timer. Without a window the passed id is ignored, and the returned one is
        // needed to stop the timer.
        g_boxShotTimer = SetTimer(nullptr, 0, 10, ShootBoxAndClose);
        EXPECT_EQ(IDOK, MessageBoxW(nullptr, uitest::kBoxTexts[0], u"Unsaved changes", MB_OK | icon));
        ExpectGolden(g_boxShot, std::string("message-box-") + name);
    }
}

TEST(TemplateScreenshot, LogViewWithARunsLines)
{
    // Made hidden (its template shows it) and filled before it is shown.
    const HWND log = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_VIEW_LOG_FILE), nullptr, InitOnly, 0);
    ASSERT_TRUE(log);
    ShowWindow(log, SW_HIDE);
    SetDlgItemTextW(log, IDC_LOG_FILE_PATH, u"/home/alex/.local/share/Tarvenix/Logs/写真のバックアップ/2026-12-29.log");
    std::u16string text;
    const char16_t* const lines[] = {
        u"2026-12-29 21:40:02  Start: 写真のバックアップ (Photos 2025 -> archive drive)",
        u"2026-12-29 21:40:03  Scanning /home/alex/Pictures/2025 ... 1,204 files",
        u"2026-12-29 21:40:09  Copied  /home/alex/Pictures/2025/07/Lake Constance, day 3 (panorama).jpg -> /media/archive/Photos/2025/07/Lake Constance, day 3 (panorama).jpg",
        u"2026-12-29 21:40:10  Copied  /home/alex/Pictures/2025/08/家族写真_001.heic",
        u"2026-12-29 21:40:11  Skipped /home/alex/Pictures/2025/08/.thumbnails (excluded by filter)",
        u"2026-12-29 21:40:12  Failed  /home/alex/Pictures/2025/09/IMG_5121.CR3: the file is in use by another program",
        u"2026-12-29 21:40:15  Retry 1 of 3: /home/alex/Pictures/2025/09/IMG_5121.CR3 ... copied",
        u"2026-12-29 21:40:20  Deleted /media/archive/Photos/2025/01/duplicate (1).png",
        u"2026-12-29 21:40:21  End: 37 copied, 1 deleted, 0 failed, 1.8 GB in 19 s",
    };
    // A multi-line edit control breaks lines at CR LF, not at a lone LF.
    for (const char16_t* line : lines) text += std::u16string(line) + u"\r\n";
    SetDlgItemTextW(log, IDC_LOG_FILE_TEXT, text.c_str());
    const QImage shot = Shot(log, GetDlgItem(log, IDOK));
    DestroyWindow(log);
    ExpectGolden(shot, "548-log");
}
