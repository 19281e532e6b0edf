// Message boxes from string resources, formatted only when arguments come
// with a resource text; the file dialog's filter from its string.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <string>

#include "11-uikit.h"
#include "ResourceIds.h"
#include "platform/codepage.h"
#include "platform/commdlg.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "ListTestSupport.h"
#include "desktop/FilesAndFolders.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "support/ToolRun.h"
#include "uikit/DialogHelpers.h"

namespace {

// What the real box showed: its caption and its text, read inside its own
// loop, then OK pressed.
struct CShown {
    std::u16string caption, text;
};
// A timer callback gets no pointer to the caller's data, so the result and the timer's id pass
// through globals.
CShown g_shown;
UINT_PTR g_timer = 0;

void ReadAndClose(HWND, UINT, UINT_PTR, DWORD)
{
    // The timer repeats every 10 ms until it is killed, so it goes first, before another tick can
    // run this again.
    KillTimer(nullptr, g_timer);
    const HWND box = GetActiveWindow();
    WCHAR text[2100] = {};
    GetWindowTextW(box, text, 2100);
    g_shown.caption = text;
    GetWindowTextW(GetDlgItem(box, 0xFFFF), text, 2100);
    g_shown.text = text;
    // The click ends the box's modal loop. That lets the blocked show() in Shown return IDOK.
    SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
}

template <class F>
CShown Shown(F show)
{
    // Cleared first, so a box that was not read leaves empty strings and not the texts of the case
    // before.
    g_shown = {};
    // Must be set before show(), which blocks until the box closes. With no window SetTimer
    // ignores the id passed in and returns a new one, which KillTimer needs.
    g_timer = SetTimer(nullptr, 0, 10, ReadAndClose);
    EXPECT_EQ(IDOK, show());
    return g_shown;
}

// Makes the test language module the source of resources for one scope. A failed load leaves
// module null, which the test checks before going on.
struct ActiveLanguage {
    ActiveLanguage()
    {
        module = LoadLibraryExW(WideFromUtf8(TVX_TEST_LANGUAGE_MODULE).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        AfxSetResourceHandle(module);
    }
    ~ActiveLanguage()
    {
        // The resource handle is reset before the library goes, so no lookup can reach an unloaded
        // module.
        AfxSetResourceHandle(nullptr);
        FreeLibrary(module);
    }
    HMODULE module;
};

} // namespace

TEST(DialogHelpers, MessageBoxesFormatOnlyResourceTextsWithArguments)
{
    ActiveLanguage lang;
    ASSERT_TRUE(lang.module);
    // Texts 40 and 41 come from the language module. Text 40 is "%% %d": with 3 it is formatted to
    // "% 3", without arguments both signs stay. Text 41 has no real placeholder, so it stays
    // doubled even though 7 is passed.
    const struct {
        const char* what;
        std::function<int()> show;
        const char16_t* caption;
        const char16_t* text;
    } cases[] = {
        {"missing from the language module: English; caption 0: the product",
         [] { return ResMessageBox(MB_OK, IDS_COMPARE_TOOL_FAILED); }, u"Tarvenix 2026",
         u"Failed to start the comparing tool."},
        {"a doubled sign before %d, with 3", [] { return ResMessageBox(MB_OK, 40, 3); }, u"Tarvenix 2026", u"% 3"},
        {"only doubled signs, with an argument", [] { return ResMessageBox(MB_OK, 41, 7); }, u"Tarvenix 2026",
         u"Nur 100%% doppelt, 50%% davon"},
        {"no arguments: shown as it stands", [] { return ResMessageBox(MB_OK, 40); }, u"Tarvenix 2026", u"%% %d"},
        {"a translation asking for other arguments: the English format",
         [] { return ResMessageBox(MB_OK, IDS_DUPLICATES_DELETED, 3); }, u"Tarvenix 2026",
         u"3 duplicated messages have been deleted."},
        {"a caption id from the language module",
         [] { return ResMessageBoxEx(nullptr, IDS_CANCELED, MB_OK | MB_ICONINFORMATION, 40, 5); }, u"Abgebrochen",
         u"% 5"},
        {"a literal text is never a format", [] { return TextMessageBox(MB_OK, u"50%s done %n"); }, u"Tarvenix 2026",
         u"50%s done %n"},
    };
    for (const auto& c : cases) {
        const CShown shown = Shown(c.show);
        EXPECT_EQ(std::u16string(c.caption), shown.caption) << c.what;
        EXPECT_EQ(std::u16string(c.text), shown.text) << c.what;
    }
}

TEST(DialogHelpers, FileDialogOffersTheFilterOfItsString)
{
    QStringList filters;
    QString folder;
    // Queued before ShowFileDialog, because that call blocks in the dialog's own loop and the
    // lambda can run only inside it. The captured locals are still alive then.
    QTimer::singleShot(0, [&] {
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())); }, 20000));
        filters = dialog->nameFilters();
        folder = dialog->directory().path();
        dialog->reject();
    });
    WCHAR name[260] = u"Log20261217-20.txt";
    // The lambda rejects the dialog, hence FALSE.
    EXPECT_FALSE(ShowFileDialog(nullptr, name, 260, u"/tmp", IDS_FILTER_TEXT_FILE, 0,
                                OFN_OVERWRITEPROMPT | OFN_EXPLORER | OFN_LONGNAMES | OFN_ENABLESIZING | OFN_DONTADDTORECENT,
                                u"*.txt", TRUE));
    // The name from the resource string already ends in "(*.txt)", and the pattern follows once
    // more in Qt's own form.
    EXPECT_EQ(QStringList{QStringLiteral("Text File(*.txt) (*.txt)")}, filters);
    EXPECT_EQ(QStringLiteral("/tmp"), folder);
}

TEST(DialogHelpers, FolderPickerStartsAtThePathAndShowsItAsStatus)
{
    TempDir dir;
    // A blank, a # and letters outside ASCII: the path must come through each conversion
    // unchanged.
    RunTool("mkdir '" + dir.Join("Ünï #1") + "'");
    BindDesktopFolderBrowser();
    const QString start = QString::fromStdString(dir.Join("Ünï #1"));
    QString status;
    QTimer::singleShot(0, [&] {
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())); }, 20000));
        // Waits until a visible label shows exactly the start path. After a timeout status stays
        // empty, and the comparison at the end fails.
        QTest::qWaitFor([&] {
            for (QLabel* label : dialog->findChildren<QLabel*>())
                if (label->isVisible() && label->text() == start) status = label->text();
            return !status.isEmpty();
        }, 20000);
        // QFileDialog::accept is protected, so it is called by name through the meta-object. The
        // direct connection runs it before the lambda returns.
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
    WCHAR path[MAX_PATH] = {};
    const std::u16string wide = WideFromUtf8(dir.Join("Ünï #1"));
    // The array is zero-filled, so the copied path is terminated. The same buffer passes in the
    // start folder and receives the chosen one.
    std::copy(wide.begin(), wide.end(), path);
    EXPECT_EQ(1, ShellBrowseForFolder(nullptr, path, u"Pick a folder"));
    EXPECT_EQ(start, status);
    EXPECT_EQ(dir.Join("Ünï #1"), U8(path)) << U8(path);
}

TEST(DialogHelpers, TheBorderHeaderDrawsThreeSidesOfItsFrame)
{
    const HWND parent = listtest::MakeParent(400, 200);
    const HWND header = CreateWindowExW(0, WC_HEADERW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER, 20, 20, 300, 40, parent,
                                        nullptr, nullptr, nullptr);
    ASSERT_TRUE(header);
    CBorderHeaderCtrl frame;
    ASSERT_TRUE(frame.SubclassWindow(header));
    // The header got its frame before it was subclassed. SWP_FRAMECHANGED makes it work the frame
    // out again through the new window procedure, while the other flags keep place, size and
    // order.
    SetWindowPos(header, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    RedrawWindow(header, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    listtest::Pump(300);
    RECT r;
    // Screen coordinates, with right and bottom one past the last pixel, hence the - 1 below. The
    // header is 300 x 40, so + 150 and + 20 hit the middle of each side.
    GetWindowRect(header, &r);
    TempDir shots;
    const std::string colour = "#7FB9B9";
    EXPECT_EQ(colour, listtest::ScreenPixel(shots, r.left, r.top + 20, "border-header"));       // left
    EXPECT_EQ(colour, listtest::ScreenPixel(shots, r.left + 150, r.top, "border-header"));      // top
    EXPECT_EQ(colour, listtest::ScreenPixel(shots, r.right - 1, r.top + 20, "border-header"));  // right
    EXPECT_NE(colour, listtest::ScreenPixel(shots, r.left + 150, r.bottom - 1, "border-header"));   // no bottom
    // frame is a local object, so it lets go of the window before that is destroyed along with its
    // parent.
    frame.UnsubclassWindow();
    DestroyWindow(parent);
}
