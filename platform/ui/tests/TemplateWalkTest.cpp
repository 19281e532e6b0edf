// The program's own templates under the keyboard: Tab and Shift+Tab through
// the General page of a sheet of fourteen, Ctrl+Tab and Ctrl+PageDown
// turning it (wrapping), Tab into the folder picker's local page, the
// Copy and Filter pages' drop-down lists, and the log view's long line.
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

#include "TemplateSheet.h"
#include "UiTestSupport.h"

using namespace uitest;

namespace {

// Looks the focus up afresh at each press, so a series of calls follows it from control to
// control. A failed ASSERT leaves only this function; the calling step goes on.
void Key(Qt::Key key, Qt::KeyboardModifiers mods = {})
{
    QWidget* w = WidgetOf(GetFocus());
    ASSERT_TRUE(w);
    QTest::keyClick(w, key, mods);
}

// The right and bottom of a RECT lie just outside the window, so plain differences give the width
// and height that QRect takes.
QRect WindowRect(HWND hwnd)
{
    RECT r{};
    GetWindowRect(hwnd, &r);
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// Turns vertical dialog units into pixels using the dialog's own font. With a font 16 pixels high,
// 80 units become 80 * 16 / 8 = 160. The top is 0, so the mapped bottom is the height.
int DluHeight(HWND dialog, int dlu)
{
    RECT r{0, 0, 0, dlu};
    MapDialogRect(dialog, &r);
    return r.bottom;
}

// Steps that press a key and note where the focus was before: n presses.
void AddWalk(CScript& s, std::vector<int>& into, size_t n, Qt::Key key, Qt::KeyboardModifiers mods)
{
    // The id is noted before the press, so n presses need one more step to note where the last one
    // led: 9 presses give the 10 ids of kGeneralWalk. The vector is held by reference and must
    // outlive the script's run; key and mods are copied, as they are gone by then.
    for (size_t i = 0; i < n; ++i)
        s.steps.push_back([&into, key, mods](HWND) -> bool {
            into.push_back(FocusId());
            Key(key, mods);
            return true;
        });
    s.steps.push_back([&into](HWND) -> bool {
        into.push_back(FocusId());
        return true;
    });
}

// A drop-down list of a page: an edit's height of its font, over nothing
// else of the page, its list the template's height.
void ExpectFieldHeight(HWND page, int id, int listDlu)
{
    const HWND combo = GetDlgItem(page, id);
    ASSERT_TRUE(combo);
    const QRect c = WindowRect(combo);
    // An edit field that is never shown, used only to ask what height the combo box's font calls
    // for. Two pixels of difference are allowed.
    QLineEdit probe;
    probe.setFont(WidgetOf(combo)->font());
    EXPECT_NEAR(probe.sizeHint().height(), c.height(), 2) << id;
    for (HWND other = GetWindow(page, GW_CHILD); other; other = GetWindow(other, GW_HWNDNEXT)) {
        if (other == combo || !IsWindowVisible(other)) continue;
        WCHAR cls[32] = {};
        GetClassNameW(other, cls, 32);
        // Group boxes are of class Button too and are told apart by their type bits. They are left
        // out because a frame may rightly surround the field.
        const bool group = std::u16string(cls) == u"Button" && (GetWindowLongPtrW(other, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
        if (!group) {
            EXPECT_FALSE(c.intersects(WindowRect(other))) << id << " covers " << GetDlgCtrlID(other);
        }
    }
    // The height a template gives a drop-down list is that of the box with its list open, so it is
    // compared with the dropped rectangle and not with the closed field.
    RECT dropped{};
    EXPECT_TRUE(SendMessageW(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped)));
    EXPECT_EQ(DluHeight(page, listDlu), dropped.bottom - dropped.top) << id;
}

} // namespace

TEST(TemplateWalk, SettingsSheetTabsThroughTheGeneralPageAndTurnsWithCtrlTab)
{
    ASSERT_TRUE(ProgramModule());
    CScript s;
    CTemplateSheet sheet;
    HWND sheetWindow = nullptr;
    std::vector<int> walk, back, turned;
    // ScriptProc takes its script from the lParam of WM_INITDIALOG, but a property page gets its
    // PROPSHEETPAGEW there, so the script is put in its place for that one message. PageProc has
    // read the page number before it calls the hook, and it answers PSN_SETACTIVE itself.
    sheet.hook = [&s](HWND page, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) -> INT_PTR {
        handled = true;
        return ScriptProc(page, message, wParam, message == WM_INITDIALOG ? reinterpret_cast<LPARAM>(&s) : lParam);
    };
    s.steps.push_back([&](HWND page) -> bool {
        sheetWindow = GetParent(page);
        // Tab skips a disabled button, so without this ID_APPLY_NOW would be missing from both
        // walks.
        SendMessageW(sheetWindow, PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);   // Apply can be used
        SetFocus(GetDlgItem(page, IDC_GENERAL_BROWSE1));
        return true;
    });
    AddWalk(s, walk, kGeneralWalk.size() - 1, Qt::Key_Tab, {});
    s.steps.push_back([&](HWND page) -> bool {
        // Sets the start again, so that the walk back doesn't depend on where the first walk
        // ended.
        SetFocus(GetDlgItem(page, IDC_GENERAL_BROWSE1));
        return true;
    });
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier still set.
    AddWalk(s, back, kGeneralWalkBack.size() - 1, Qt::Key_Backtab, Qt::ShiftModifier);
    // Presses in one step and reads the page in the next, so that the sheet can finish turning in
    // between. The inner lambda copies key and mods because it runs long after this call has
    // returned.
    auto turn = [&](Qt::Key key, Qt::KeyboardModifiers mods) {
        s.steps.push_back([&, key, mods](HWND) -> bool {
            Key(key, mods);
            return true;
        });
        s.steps.push_back([&](HWND) -> bool {
            turned.push_back(CurrentPage(sheetWindow));
            return true;
        });
    };
    // Opening the sheet has already activated the first page; clearing here leaves only the turns
    // that follow.
    s.steps.push_back([&](HWND) -> bool {
        sheet.activated.clear();
        return true;
    });
    turn(Qt::Key_Tab, Qt::ControlModifier);
    turn(Qt::Key_PageDown, Qt::ControlModifier);
    // This jump isn't noted in turned but does activate a page, which is why four pages are
    // expected there and five activations in the sheet: 1, 2, 13, 0, 13.
    s.steps.push_back([&](HWND) -> bool {
        SendMessageW(sheetWindow, PSM_SETCURSEL, kSheetPages - 1, 0);
        return true;
    });
    turn(Qt::Key_Tab, Qt::ControlModifier);   // wraps to the first
    turn(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);   // and back to the last
    // Posted and not sent, so the sheet closes after this step has returned.
    s.steps.push_back([&](HWND) -> bool {
        PostMessageW(sheetWindow, WM_COMMAND, IDCANCEL, 0);
        return true;
    });
    sheet.Run();
    // Shows that the script ran to its end; a sheet that closed early would leave steps over.
    EXPECT_EQ(s.steps.size(), s.next);
    EXPECT_EQ(kGeneralWalk, walk);
    EXPECT_EQ(kGeneralWalkBack, back);
    EXPECT_EQ(kTurnedPages, turned);
    EXPECT_EQ(kTurnActivations, sheet.activated);
}

TEST(TemplateWalk, CopyAndFilterPagesDropDownListsAreFieldsOverNothing)
{
    ASSERT_TRUE(ProgramModule());
    CScript s;
    CTemplateSheet sheet;
    HWND sheetWindow = nullptr, copy = nullptr;
    sheet.hook = [&s](HWND page, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) -> INT_PTR {
        handled = true;
        return ScriptProc(page, message, wParam, message == WM_INITDIALOG ? reinterpret_cast<LPARAM>(&s) : lParam);
    };
    s.steps = {
        [&](HWND page) -> bool {
            sheetWindow = GetParent(page);
            // Pages count from 0, so 1 is Filter and 2 is Copy. The message is sent, so the turn
            // is done before the next line asks for the page's window.
            SendMessageW(sheetWindow, PSM_SETCURSEL, 1, 0);
            const HWND filter = reinterpret_cast<HWND>(SendMessageW(sheetWindow, PSM_GETCURRENTPAGEHWND, 0, 0));
            ExpectFieldHeight(filter, IDC_FILTER_TYPES, 80);
            SendMessageW(sheetWindow, PSM_SETCURSEL, 2, 0);
            copy = reinterpret_cast<HWND>(SendMessageW(sheetWindow, PSM_GETCURRENTPAGEHWND, 0, 0));
            ExpectFieldHeight(copy, IDC_COPY_PRIORITY, 80);
            const HWND c = GetDlgItem(copy, IDC_COPY_PRIORITY);
            for (const char16_t* text : {u"Normal", u"Low", u"Idle"}) SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
            SetFocus(c);
            // Alt+Down opens the list of a combo box. The next step checks it, once the key has
            // been handled.
            Key(Qt::Key_Down, Qt::AltModifier);
            return true;
        },
        [&](HWND) -> bool {
            const HWND c = GetDlgItem(copy, IDC_COPY_PRIORITY);
            EXPECT_TRUE(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0));
            // The open list is a window of its own, so Escape goes straight to its view and not
            // through Key, which would send it to the control with the focus.
            QTest::keyClick(qobject_cast<QComboBox*>(WidgetOf(c))->view(), Qt::Key_Escape);
            return true;
        },
        [&](HWND) -> bool {
            // Escape closed the list alone.
            EXPECT_FALSE(SendMessageW(GetDlgItem(copy, IDC_COPY_PRIORITY), CB_GETDROPPEDSTATE, 0, 0));
            EXPECT_TRUE(IsWindowVisible(sheetWindow));
            PostMessageW(sheetWindow, WM_COMMAND, IDCANCEL, 0);
            return true;
        },
    };
    sheet.Run();
    EXPECT_EQ(s.steps.size(), s.next);
}

TEST(TemplateWalk, TabWalksIntoThePickersLocalPage)
{
    ASSERT_TRUE(ProgramModule());
    CScript s;
    std::vector<int> walk;
    s.steps.push_back([&](HWND d) -> bool {
        // The local page has to be in place before the walk starts, since four of the stops belong
        // to it or follow it directly.
        EXPECT_TRUE(PlaceLocalPage(d));
        SetFocus(GetDlgItem(d, IDC_BROWSE_KINDS));
        return true;
    });
    AddWalk(s, walk, kPickerWalk.size() - 1, Qt::Key_Tab, {});
    s.steps.push_back([&](HWND d) -> bool {
        EndDialog(d, IDOK);
        return true;
    });
    EXPECT_EQ(IDOK, DialogBoxParamW(ProgramModule(), MAKEINTRESOURCEW(IDD_BROWSE_FOLDER_ALL), nullptr, ScriptProc,
                                    reinterpret_cast<LPARAM>(&s)));
    EXPECT_EQ(s.steps.size(), s.next);
    EXPECT_EQ(kPickerWalk, walk);
}

TEST(TemplateWalk, LogViewKeepsALineOfThreeHundredCharactersOnOneLine)
{
    ASSERT_TRUE(ProgramModule());
    CScript s;
    // Stays -1 if the text widget isn't found, so the check at the end can't pass by accident.
    int lines = -1;
    s.steps = {
        [&](HWND d) -> bool {
            // One unbroken run of a wide letter: if the view wrapped its text, this line would
            // take up several rows.
            SetDlgItemTextW(d, IDC_LOG_FILE_TEXT, std::u16string(300, u'w').c_str());
            return true;
        },
        [&](HWND d) -> bool {
            auto* text = qobject_cast<QPlainTextEdit*>(WidgetOf(GetDlgItem(d, IDC_LOG_FILE_TEXT)));
            EXPECT_TRUE(text);
            if (text) {
                // Lets pending layout work finish before the rows are counted. A text block stays
                // one block however often it wraps, so the count is taken from its layout.
                QCoreApplication::processEvents();
                lines = text->document()->firstBlock().layout()->lineCount();
            }
            EndDialog(d, IDOK);
            return true;
        },
    };
    EXPECT_EQ(IDOK, DialogBoxParamW(ProgramModule(), MAKEINTRESOURCEW(IDD_VIEW_LOG_FILE), nullptr, ScriptProc,
                                    reinterpret_cast<LPARAM>(&s)));
    EXPECT_EQ(1, lines);
}
