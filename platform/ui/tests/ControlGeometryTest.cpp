// Sizes and looks of controls as templates ask for them: a drop-down
// combo's field from its font and its list from the template's height, a
// tree's column as wide as its labels, multi-line edits in dialogs, the
// start of a long text, wrapped buttons, borders and grid lines, and a
// client area without scroll bars.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/commctrl.h"
#include "platform/resources.h"
#include "platform/wingdi.h"

using namespace uitest;

namespace {

HWND Child(HWND dialog, LPCWSTR cls, LPCWSTR text, DWORD style, RECT dlu, int id)
{
    MapDialogRect(dialog, &dlu);
    const HWND h = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, dlu.left, dlu.top, dlu.right - dlu.left,
                                   dlu.bottom - dlu.top, dialog, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    SendMessageW(h, WM_SETFONT, SendMessageW(dialog, WM_GETFONT, 0, 0), FALSE);
    return h;
}

RECT WindowRect(HWND h)
{
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

int DluHeight(HWND dialog, int dlu)
{
    RECT r{0, 0, 1, dlu};
    MapDialogRect(dialog, &r);
    return r.bottom;
}

// Rows of a picture holding a dark pixel between left and right.
std::vector<int> DarkRows(const QImage& img, int left, int right, int below = 110)
{
    std::vector<int> rows;
    for (int y = 0; y < img.height(); ++y)
        for (int x = left; x < right; ++x)
            if (Grey(img.pixel(x, y)) < below) {
                rows.push_back(y);
                break;
            }
    return rows;
}

bool Stop(HWND dialog)
{
    EndDialog(dialog, IDCANCEL);
    return true;
}

} // namespace

TEST(ControlGeometry, ComboFieldTreeColumnAndTable)
{
    CScript s;
    s.steps = {
        [&](HWND d) -> bool {
            // A drop-down list 80 DLU high in the template: an edit's height,
            // its list keeps the 80 DLU; a label just below stays uncovered.
            const HWND combo = Child(d, WC_COMBOBOXW, u"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, RECT{7, 109, 97, 189}, 2001);
            const HWND edit = Child(d, WC_EDITW, u"", WS_BORDER, RECT{100, 109, 140, 123}, 2002);
            const HWND below = Child(d, WC_STATICW, u"Below", 0, RECT{7, 125, 60, 133}, 2003);
            const RECT c = WindowRect(combo), e = WindowRect(edit), b = WindowRect(below);
            EXPECT_NEAR(e.bottom - e.top, c.bottom - c.top, 2);
            EXPECT_LE(c.bottom, b.top);
            RECT dropped{};
            EXPECT_TRUE(SendMessageW(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped)));
            EXPECT_EQ(DluHeight(d, 80), dropped.bottom - dropped.top);
            EXPECT_EQ(c.top, dropped.top);

            // A 60-character label three levels down.
            AddDeepLabel(GetDlgItem(d, IDC_TREE));
            return true;
        },
        [&](HWND d) -> bool {
            // The label's range covers it, and its last character is drawn.
            CDeepLabelShown deep;
            EXPECT_TRUE(DeepLabelShown(GetDlgItem(d, IDC_TREE), deep));
            EXPECT_GE(deep.range, deep.needed);
            EXPECT_GT(deep.dark, 3) << "the 'Z' is not drawn";

            // After WM_SETTEXT of 200 characters a narrow edit shows the start.
            const HWND edit = GetDlgItem(d, 2002);
            const std::u16string long200 = u"start" + std::u16string(195, u'x');
            SetWindowTextW(edit, long200.c_str());
            EXPECT_EQ(0, qobject_cast<QLineEdit*>(WidgetOf(edit))->cursorPosition());

            // A wrapped button's, check box's and radio's text takes two
            // lines; a bordered label and grid lines are drawn.
            struct {
                DWORD type;
                int textLeft;   // past the indicator
            } const wrapCases[] = {{BS_PUSHBUTTON, 6}, {BS_AUTOCHECKBOX, 20}, {BS_AUTORADIOBUTTON, 20}};
            for (const auto& c : wrapCases) {
                SCOPED_TRACE(c.type);
                const HWND wrap = Child(d, WC_BUTTONW, u"Apply the changes to all", c.type | BS_MULTILINE, RECT{150, 109, 200, 129}, 2004);
                const HWND one = Child(d, WC_BUTTONW, u"Apply the changes to all", c.type, RECT{150, 109, 200, 129}, 2005);
                const QImage wrapShot = WidgetOf(wrap)->grab().toImage(), oneShot = WidgetOf(one)->grab().toImage();
                const std::vector<int> wrapRows = DarkRows(wrapShot, c.textLeft, wrapShot.width() - 6, 90);
                const std::vector<int> oneRows = DarkRows(oneShot, c.textLeft, oneShot.width() - 6, 90);
                const int lineHeight = WidgetOf(wrap)->fontMetrics().height();
                DestroyWindow(one);
                DestroyWindow(wrap);
                EXPECT_FALSE(wrapRows.empty());
                if (wrapRows.empty()) return Stop(d);
                EXPECT_GT(wrapRows.back() - wrapRows.front(), lineHeight + lineHeight / 2);
                EXPECT_FALSE(oneRows.empty());
                if (oneRows.empty()) return Stop(d);
                EXPECT_LT(oneRows.back() - oneRows.front(), lineHeight + 2);
            }

            const HWND framed = Child(d, WC_STATICW, u"", WS_BORDER, RECT{150, 90, 200, 104}, 2006);
            const HWND bare = Child(d, WC_STATICW, u"", 0, RECT{150, 70, 200, 84}, 2007);
            const QImage framedShot = WidgetOf(framed)->grab().toImage(), bareShot = WidgetOf(bare)->grab().toImage();
            EXPECT_LT(Grey(framedShot.pixel(0, framedShot.height() / 2)), 150);
            EXPECT_GT(Grey(bareShot.pixel(0, bareShot.height() / 2)), 150);

            const HWND list = GetDlgItem(d, IDC_LIST);
            LVCOLUMNW col{};
            col.mask = LVCF_TEXT | LVCF_WIDTH;
            col.pszText = const_cast<LPWSTR>(u"Name");
            col.cx = 60;
            SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
            for (int i = 0; i < 300; ++i) {
                LVITEMW item{};
                item.mask = LVIF_TEXT;
                item.iItem = i;
                item.pszText = const_cast<LPWSTR>(u"row");
                SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
            }
            return true;
        },
        [&](HWND d) -> bool {
            const HWND list = GetDlgItem(d, IDC_LIST);
            auto* t = qobject_cast<QTreeWidget*>(WidgetOf(list));
            QCoreApplication::processEvents();
            EXPECT_TRUE(t->verticalScrollBar()->isVisible());
            RECT client{};
            GetClientRect(list, &client);
            EXPECT_EQ(t->viewport()->width(), client.right);
            // A column as wide as the client area makes no horizontal bar.
            SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, client.right);
            QCoreApplication::processEvents();
            EXPECT_FALSE(t->horizontalScrollBar()->isVisible());
            // Grid lines: the bottom edge of a row is drawn.
            const QRect row = t->visualItemRect(t->topLevelItem(1));
            QImage plain = t->viewport()->grab().toImage();
            SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES, LVS_EX_GRIDLINES);
            QCoreApplication::processEvents();
            QImage grid = t->viewport()->grab().toImage();
            const int x = row.left() + row.width() / 2;
            EXPECT_GT(Grey(plain.pixel(x, row.bottom())), 200);
            EXPECT_LT(Grey(grid.pixel(x, row.bottom())), 200);
            EndDialog(d, IDOK);
            return true;
        },
    };
    EXPECT_EQ(IDOK, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_LISTS), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s)));
    EXPECT_EQ(s.steps.size(), s.next);
}

TEST(ControlGeometry, MultiLineEditsInADialog)
{
    // Tab leaves the read-only edit; Return adds a line where returns are
    // wanted and presses the default button elsewhere.
    CScript s;
    int lines = -1, wrappedLines = -1;
    s.steps = {
        [&](HWND d) -> bool {
            const std::u16string line(300, u'w');
            SetDlgItemTextW(d, IDC_LONGLINE, (line + u" end").c_str());
            SetDlgItemTextW(d, IDC_WRAPPED, (line + u" " + line).c_str());
            SetFocus(GetDlgItem(d, IDC_URL));
            QTest::keyClick(WidgetOf(GetFocus()), Qt::Key_Tab);
            return true;
        },
        [&](HWND d) -> bool {
            EXPECT_EQ(GetDlgItem(d, IDC_NOTES), GetFocus());
            if (GetFocus() != GetDlgItem(d, IDC_NOTES)) return Stop(d);
            QTest::keyClick(WidgetOf(GetFocus()), Qt::Key_A);
            QTest::keyClick(WidgetOf(GetFocus()), Qt::Key_Return);
            QTest::keyClick(WidgetOf(GetFocus()), Qt::Key_B);
            return true;
        },
        [&](HWND d) -> bool {
            WCHAR text[32] = {};
            GetDlgItemTextW(d, IDC_NOTES, text, 32);
            EXPECT_EQ(std::u16string(u"a\r\nb"), std::u16string(text));
            auto* longLine = qobject_cast<QPlainTextEdit*>(WidgetOf(GetDlgItem(d, IDC_LONGLINE)));
            auto* wrapped = qobject_cast<QPlainTextEdit*>(WidgetOf(GetDlgItem(d, IDC_WRAPPED)));
            QCoreApplication::processEvents();
            lines = longLine->document()->firstBlock().layout()->lineCount();
            wrappedLines = wrapped->document()->firstBlock().layout()->lineCount();
            SetFocus(GetDlgItem(d, IDC_URL));
            QTest::keyClick(WidgetOf(GetFocus()), Qt::Key_Return);
            return false;   // the default button ends the dialog
        },
    };
    EXPECT_EQ(IDOK, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_MULTI), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s)));
    EXPECT_EQ(1, lines);
    EXPECT_GT(wrappedLines, 1);

    // Escape in a multi-line edit cancels the dialog.
    CScript esc;
    esc.steps = {
        [&](HWND d) -> bool {
            SetFocus(GetDlgItem(d, IDC_URL));
            QTest::keyClick(WidgetOf(GetFocus()), Qt::Key_Escape);
            return false;
        },
    };
    EXPECT_EQ(IDCANCEL, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_MULTI), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&esc)));
}
