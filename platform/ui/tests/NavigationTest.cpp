// Keyboard navigation of dialogs: Tab into and out of the pages of a
// property sheet (children with WS_EX_CONTROLPARENT), Ctrl+Tab and
// Ctrl+PageDown turning its pages, the focus cue of keyboard focus, and
// mnemonics (underlined, Alt+letter).
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>

#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/commctrl.h"
#include "platform/resources.h"
#include "platform/prsht.h"

using namespace uitest;

namespace {

// A script drives each test: most steps press a key, and a later step or the checks after the
// dialog look at its effect. In the sheet test only page 1 runs the script, which PageProc finds
// through g_script, because a page's creation parameter is its PROPSHEETPAGEW. PageProc also notes
// the activations of all three pages in g_activated, to be set against the tab strip's own
// selection. Key always types into the window that has the focus, so each step depends on where
// the one before left it.
std::vector<int> g_activated;   // PSN_SETACTIVE, by page number
// Points to a local of the running test, so it has to be set before PropertySheetW creates page 1.
CScript* g_script = nullptr;

// Serves the three pages, telling them apart by the lParam of their PROPSHEETPAGEW. Messages that
// arrive before WM_INITDIALOG find number 0 and are left to the default handling.
INT_PTR PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        const auto* psp = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
        // Later messages don't carry the PROPSHEETPAGEW, so the number is kept with the window.
        SetWindowLongPtrW(page, GWLP_USERDATA, psp->lParam);
        // Swaps the page structure for the script, the parameter ScriptProc also gets from
        // DialogBoxParamW.
        if (psp->lParam == 1) return ScriptProc(page, message, wParam, reinterpret_cast<LPARAM>(g_script));
        return TRUE;
    }
    const LONG_PTR number = GetWindowLongPtrW(page, GWLP_USERDATA);
    if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == PSN_SETACTIVE) {
        g_activated.push_back(static_cast<int>(number));
        // Zero accepts the activation; -1 would refuse it and another value would name a different
        // page.
        SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
        return TRUE;
    }
    if (number == 1) return ScriptProc(page, message, wParam, lParam);
    return FALSE;
}

// ASSERT_TRUE leaves only this function, so a step whose key found no focused widget still runs
// on. The macro also requires the void return type.
void Key(Qt::Key key, Qt::KeyboardModifiers mods = {})
{
    QWidget* w = WidgetOf(GetFocus());
    ASSERT_TRUE(w);
    QTest::keyClick(w, key, mods);
}

QImage Shot(HWND hwnd) { return WidgetOf(hwnd)->grab().toImage(); }

} // namespace

TEST(Navigation, TabWalksIntoSheetPagesAndCtrlTabTurnsThem)
{
    CScript s;
    g_script = &s;
    g_activated.clear();
    std::vector<int> walk, back;
    HWND sheet = nullptr, edit1 = nullptr;
    std::vector<int> pagesAfter;
    // Makes a step that notes the focused control first and then presses Tab, so the first entry
    // is the starting point and the last press goes unrecorded. The vector is captured by
    // reference and must outlive the script; mods is copied, as the parameter is gone when the
    // step runs.
    auto step = [&](std::vector<int>& into, Qt::KeyboardModifiers mods) {
        return [&into, mods](HWND) -> bool {
            into.push_back(GetDlgCtrlID(GetFocus()));
            Key(Qt::Key_Tab, mods);
            return true;
        };
    };
    s.steps.push_back([&](HWND page) -> bool {
        sheet = GetParent(page);
        edit1 = GetDlgItem(page, IDC_PAGE_EDIT);
        // Tab skips disabled buttons: without this the walk would miss Apply.
        SendMessageW(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);   // Apply can be used
        SetFocus(edit1);
        return true;
    });
    // There are five stops, so the sixth entry shows the walk closing its circle. The sixth press
    // then moves from the edit to OK, where the way back begins.
    for (int i = 0; i < 6; ++i) s.steps.push_back(step(walk, {}));
    for (int i = 0; i < 6; ++i) s.steps.push_back(step(back, Qt::ShiftModifier));
    s.steps.push_back([&](HWND) -> bool {
        // Drops the activation from the sheet's opening, so that only the four turns below are
        // counted.
        g_activated.clear();
        Key(Qt::Key_Tab, Qt::ControlModifier);
        return true;
    });
    s.steps.push_back([&](HWND) -> bool {
        pagesAfter.push_back(static_cast<int>(SendMessageW(reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0)), TCM_GETCURSEL, 0, 0)));
        Key(Qt::Key_PageDown, Qt::ControlModifier);
        return true;
    });
    s.steps.push_back([&](HWND) -> bool {
        pagesAfter.push_back(static_cast<int>(SendMessageW(reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0)), TCM_GETCURSEL, 0, 0)));
        Key(Qt::Key_Tab, Qt::ControlModifier);   // wraps to the first
        return true;
    });
    s.steps.push_back([&](HWND) -> bool {
        pagesAfter.push_back(static_cast<int>(SendMessageW(reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0)), TCM_GETCURSEL, 0, 0)));
        // Qt's name for Tab with Shift held is Key_Backtab, a key of its own.
        Key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);   // and back to the last
        return true;
    });
    s.steps.push_back([&](HWND) -> bool {
        pagesAfter.push_back(static_cast<int>(SendMessageW(reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0)), TCM_GETCURSEL, 0, 0)));
        // Posted, not sent, so that this step returns before the sheet starts to close.
        PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0);
        return true;
    });

    PROPSHEETPAGEW pages[3]{};
    const int ids[3] = {IDD_PAGE1, IDD_PAGE2, IDD_PAGE3};
    for (int i = 0; i < 3; ++i) {
        pages[i].dwSize = sizeof(PROPSHEETPAGEW);
        pages[i].pszTemplate = MAKEINTRESOURCEW(ids[i]);
        pages[i].pfnDlgProc = PageProc;
        // Numbered from 1, which keeps 0 free for a page whose number isn't stored yet.
        pages[i].lParam = i + 1;
    }
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof header;
    header.dwFlags = PSH_PROPSHEETPAGE;
    header.pszCaption = u"Sheet";
    header.nPages = 3;
    header.ppsp = pages;
    PropertySheetW(&header);
    EXPECT_EQ(s.steps.size(), s.next);
    ASSERT_EQ(6u, walk.size());
    // The page's edit, OK, Cancel, Apply, the strip, and the edit again.
    const int strip = 0x3020;   // the sheet's tab strip
    EXPECT_EQ((std::vector<int>{IDC_PAGE_EDIT, IDOK, IDCANCEL, ID_APPLY_NOW, strip, IDC_PAGE_EDIT}), walk);
    // Shift+Tab from OK, where the walk ended, goes the other way round.
    EXPECT_EQ((std::vector<int>{IDOK, IDC_PAGE_EDIT, strip, ID_APPLY_NOW, IDCANCEL, IDOK}), back);
    // The strip counts from 0 and the pages from 1, so the same four turns read 1, 2, 0, 2 here
    // and 2, 3, 1, 3 in g_activated.
    EXPECT_EQ((std::vector<int>{1, 2, 0, 2}), pagesAfter);
    EXPECT_EQ((std::vector<int>{2, 3, 1, 3}), g_activated);   // one PSN_SETACTIVE per turn
    g_script = nullptr;
}

TEST(Navigation, FocusCuesAndMnemonics)
{
    CScript s;
    QImage checkBefore, okBefore, underlined;
    s.steps = {
        [&](HWND d) -> bool {
            // Taken while neither control has been reached by Tab, as the pictures to compare the
            // focused ones with.
            checkBefore = Shot(GetDlgItem(d, IDC_REMEMBER));
            okBefore = Shot(GetDlgItem(d, IDCANCEL));
            underlined = checkBefore;
            SetFocus(GetDlgItem(d, IDC_NAME));
            // Tab and not SetFocus, since the cue belongs to focus that came from the keyboard.
            Key(Qt::Key_Tab);
            return true;
        },
        [&](HWND d) -> bool {
            const HWND check = GetDlgItem(d, IDC_REMEMBER);
            EXPECT_EQ(check, GetFocus());
            EXPECT_NE(checkBefore, Shot(check));   // the focus cue
            SetFocus(GetDlgItem(d, IDOK));
            Key(Qt::Key_Tab);
            return true;
        },
        [&](HWND d) -> bool {
            const HWND ok = GetDlgItem(d, IDCANCEL);
            EXPECT_EQ(ok, GetFocus());
            EXPECT_NE(okBefore, Shot(ok));
            // "&Remember me" shows its underline: without the prefix the
            // picture differs only there.
            const HWND check = GetDlgItem(d, IDC_REMEMBER);
            // Both pictures are taken with the focus in the edit, so a focus cue on the check box
            // can't be part of the difference.
            SetFocus(GetDlgItem(d, IDC_NAME));
            underlined = Shot(check);
            SetWindowTextW(check, u"Remember me");
            const QImage plain = Shot(check);
            EXPECT_NE(underlined, plain);
            int rows = 0;
            for (int y = 0; y < plain.height(); ++y) {
                bool differs = false;
                for (int x = 0; x < plain.width(); ++x) differs = differs || plain.pixel(x, y) != underlined.pixel(x, y);
                // Adds 1 for a row with at least one differing pixel, however many there are. Text
                // that had shifted or changed would differ over the height of its letters, far
                // more than two rows.
                rows += differs;
            }
            EXPECT_LE(rows, 2);   // one underline, a pixel or two high
            // The prefix must be back before Alt+R, which has no mnemonic to find without it.
            SetWindowTextW(check, u"&Remember me");
            s.commands.clear();
            Key(Qt::Key_R, Qt::AltModifier);
            return true;
        },
        [&](HWND d) -> bool {
            EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(d, IDC_REMEMBER));
            EXPECT_NE(s.commands.end(), std::find(s.commands.begin(), s.commands.end(),
                                                  std::pair<WORD, WORD>(IDC_REMEMBER, BN_CLICKED)));
            // Moves the focus off the edit, so that finding it there in the next step is the work
            // of Alt+N.
            SetFocus(GetDlgItem(d, IDOK));
            Key(Qt::Key_N, Qt::AltModifier);   // "&Name:" hands over to its edit
            return true;
        },
        [&](HWND d) -> bool {
            EXPECT_EQ(GetDlgItem(d, IDC_NAME), GetFocus());
            EndDialog(d, IDOK);
            return true;
        },
    };
    EXPECT_EQ(IDOK, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s)));
    EXPECT_EQ(s.steps.size(), s.next);
}
