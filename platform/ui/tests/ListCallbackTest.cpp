// List view cells whose text the parent keeps (LPSTR_TEXTCALLBACKW): asked
// with LVN_GETDISPINFOW as they show, for LVM_GETITEMTEXTW and after
// LVM_UPDATE, kept by the control when the answer says so.
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/commctrl.h"

using namespace uitest;

namespace {

// Checks list cells whose text the parent supplies on request. ParentProc logs each request in
// g_asked and answers column 1 with its own fixed string and other columns with a text built from
// the row and g_suffix. The test changes g_suffix between steps, so a cell that shows the new
// suffix was asked again, and one that shows the old text was kept by the control.
std::vector<std::pair<int, int>> g_asked;   // item, column
std::u16string g_suffix = u"";
const char16_t* const kOwnText = u"kept by the parent";

LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == LVN_GETDISPINFOW) {
        auto* nm = reinterpret_cast<NMLVDISPINFOW*>(lParam);
        g_asked.push_back({nm->item.iItem, nm->item.iSubItem});
        if (nm->item.iSubItem == 1) {
            // The pointer is replaced instead of the buffer being filled, so the string must
            // outlive the notification; kOwnText is static.
            nm->item.pszText = const_cast<LPWSTR>(kOwnText);   // its own buffer
        } else {
            // A single digit is enough, since the test has rows 0 to 2.
            const std::u16string text = u"row " + std::u16string(1, static_cast<char16_t>(u'0' + nm->item.iItem)) + g_suffix;
            // Copies at most cchTextMax - 1 units and leaves the last place for the terminator,
            // which the next line puts after the shorter of text and buffer.
            text.copy(nm->item.pszText, static_cast<size_t>(nm->item.cchTextMax - 1));
            nm->item.pszText[std::min<size_t>(text.size(), static_cast<size_t>(nm->item.cchTextMax - 1))] = 0;
            // Row 2 answers with LVIF_DI_SETITEM, so the control stores the text and stops asking
            // for that cell.
            if (nm->item.iItem == 2) nm->item.mask |= LVIF_DI_SETITEM;   // keep this one
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

TEST(ListViewCallbacks, TheParentsTextsShowAndCanBeKept)
{
    // Static, so a repeated run in the same process does not register the class twice.
    static const bool registered = RegisterTestClass(u"TvxListCallbackParent", ParentProc);
    ASSERT_TRUE(registered);
    // Both globals are reset before the windows exist, as the parent can be asked once cells show.
    g_asked.clear();
    g_suffix.clear();
    const HWND parent = CreateWindowExW(0, u"TvxListCallbackParent", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                                        300, 200, nullptr, nullptr, nullptr, nullptr);
    const HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 280, 180, parent,
                                      reinterpret_cast<HMENU>(9), nullptr, nullptr);
    ASSERT_TRUE(list);
    for (int c = 0; c < 2; ++c) {
        LVCOLUMNW col{LVCF_TEXT | LVCF_WIDTH, 0, 120, const_cast<LPWSTR>(u"Column"), 0, c, 0, 0};
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    }
    for (int i = 0; i < 3; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = LPSTR_TEXTCALLBACKW;
        ASSERT_EQ(i, SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    }
    LVITEMW sub{};
    sub.iSubItem = 1;
    sub.pszText = LPSTR_TEXTCALLBACKW;
    ASSERT_TRUE(SendMessageW(list, LVM_SETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&sub)));
    sub.pszText = const_cast<LPWSTR>(u"plain");
    // Column 1 now has a callback in row 0 and a stored text in row 1; row 2 gets none.
    ASSERT_TRUE(SendMessageW(list, LVM_SETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&sub)));

    auto* view = qobject_cast<QTreeWidget*>(WidgetOf(list));
    ASSERT_TRUE(view);
    EXPECT_EQ(QStringLiteral("row 0"), view->topLevelItem(0)->text(0));
    EXPECT_EQ(QString::fromUtf16(kOwnText), view->topLevelItem(0)->text(1));
    EXPECT_EQ(QStringLiteral("plain"), view->topLevelItem(1)->text(1));
    // This text must be fetched before g_suffix changes below, or the kept text would carry the
    // new suffix.
    EXPECT_EQ(QStringLiteral("row 2"), view->topLevelItem(2)->text(0));

    // LVM_GETITEMTEXTW asks too; the parent's data changed meanwhile.
    g_suffix = u" (new)";
    g_asked.clear();
    WCHAR buffer[64] = {};
    LVITEMW get{};
    get.iSubItem = 0;
    get.pszText = buffer;
    get.cchTextMax = 64;
    // The return value is the length without the terminator: 5 for "row 0" and 6 for " (new)".
    EXPECT_EQ(11, SendMessageW(list, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&get)));
    EXPECT_EQ(std::u16string(u"row 0 (new)"), buffer);
    // Exactly one request, for the cell that was read and no other.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 0}}), g_asked);
    // LVM_REDRAWITEMS shows the new texts; the kept one is not asked again.
    g_asked.clear();
    // The range includes both ends, so all three rows are redrawn.
    ASSERT_TRUE(SendMessageW(list, LVM_REDRAWITEMS, 0, 2));
    EXPECT_EQ(QStringLiteral("row 1 (new)"), view->topLevelItem(1)->text(0));
    EXPECT_EQ(QStringLiteral("row 2"), view->topLevelItem(2)->text(0));
    // How often the other cells are asked is left open; only the kept cell, row 2 column 0, must
    // not appear.
    for (const auto& [item, column] : g_asked) EXPECT_FALSE(item == 2 && column == 0);
    // Valid rows are 0 to 2, so 3 is the first index past the end.
    EXPECT_FALSE(SendMessageW(list, LVM_UPDATE, 3, 0));   // no such item
    DestroyWindow(parent);
}
