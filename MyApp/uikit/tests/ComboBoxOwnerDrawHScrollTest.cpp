// The owner-drawn combo box: the list's scroll width follows added,
// deleted and reset entries; Delete with the list open tells the parent,
// removes the entry and keeps a selection; long entries draw whole, and
// one wider than the open list shows in the shared tool tip.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>

#include "KitTestSupport.h"
#include "uikit/CVykToolTip.h"
#include "uikit/ComboBoxOwnerDrawHScroll.h"

namespace {

// Widths by text, so the extents are known.
class CProbeCombo : public CComboBoxOwnerDrawHScroll {
public:
    UINT MeasureText(const std::u16string& text) override
    {
        measured.push_back(text.size());
        return text.size() >= 1000 ? 900 : static_cast<UINT>(text.size()) * 100;
    }
    std::vector<size_t> measured;
};

class CHost : public CWnd {
public:
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == WM_COMBO_DELETE_ITEM) {
            // Told before the entry goes.
            deletes.push_back({static_cast<int>(wParam), combo->GetCount()});
            EXPECT_EQ(reinterpret_cast<HWND>(lParam), combo->m_hWnd);
            *result = 0;
            return TRUE;
        }
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    }
    CProbeCombo* combo = nullptr;
    std::vector<std::pair<int, int>> deletes;   // index, count then
};

struct Combo : ::testing::Test {
    void SetUp() override
    {
        host = std::make_unique<CHost>();
        ASSERT_TRUE(host->CreateEx(0, nullptr, u"Combo", WS_OVERLAPPEDWINDOW, RECT{50, 50, 450, 350}, nullptr, 0));
        HWND hwnd = CreateWindowExW(0, u"COMBOBOX", u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN | CBS_OWNERDRAWFIXED |
                                                           CBS_HASSTRINGS | CBS_AUTOHSCROLL,
                                    10, 10, 200, 200, host->m_hWnd, reinterpret_cast<HMENU>(401), nullptr, nullptr);
        ASSERT_NE(nullptr, hwnd);
        ASSERT_TRUE(combo.AttachCombo(hwnd));
        host->combo = &combo;
    }
    void TearDown() override
    {
        combo.DestroyWindow();
        host.reset();
    }
    std::unique_ptr<CHost> host;
    CProbeCombo combo;
};

}   // namespace

TEST_F(Combo, TheScrollWidthFollowsTheWidestEntry)
{
    combo.AddString(u"a");
    EXPECT_EQ(100u, combo.GetHorizontalExtent());
    combo.AddString(u"bb");
    EXPECT_EQ(200u, combo.GetHorizontalExtent());
    combo.InsertString(0, u"cc");
    EXPECT_EQ(200u, combo.GetHorizontalExtent());
    // cc, a, bb: one 200 goes, the other stays widest.
    combo.DeleteString(0);
    EXPECT_EQ(200u, combo.GetHorizontalExtent());
    combo.DeleteString(1);
    EXPECT_EQ(100u, combo.GetHorizontalExtent());
    combo.DeleteString(0);
    EXPECT_EQ(0u, combo.GetHorizontalExtent());
    // A reset forgets every width: a narrower entry after it sets its own.
    combo.AddString(u"bbb");
    combo.AddString(u"bb");
    combo.ResetContent();
    EXPECT_EQ(0u, combo.GetHorizontalExtent());
    combo.AddString(u"a");
    EXPECT_EQ(100u, combo.GetHorizontalExtent());
    // A bad index measures nothing.
    combo.measured.clear();
    combo.DeleteString(7);
    EXPECT_TRUE(combo.measured.empty());
}

TEST_F(Combo, DeleteWithTheListOpenRemovesTheHighlightedEntry)
{
    for (const char16_t* t : {u"C:|/", u"home|/home", u"srv|/srv", u"tmp|/tmp", u"media|/media"}) combo.AddString(t);
    ASSERT_TRUE(kittest::ShowAndWait(host->m_hWnd));
    // Closed: Delete is the edit's own key.
    const HWND edit = combo.GetEditWindow();
    ASSERT_NE(nullptr, edit);
    combo.SetCurSel(4);
    SendMessageW(edit, WM_KEYDOWN, VK_DELETE, 0);
    EXPECT_EQ(5, combo.GetCount());
    EXPECT_TRUE(host->deletes.empty());

    combo.ShowDropDown(TRUE);
    kittest::PumpUntil([&] { return combo.GetDroppedState() != FALSE; }, 3);
    combo.SetCurSel(4);
    SendMessageW(edit, WM_KEYDOWN, VK_DELETE, 0);
    ASSERT_EQ(1u, host->deletes.size());
    EXPECT_EQ(std::make_pair(4, 5), host->deletes[0]);
    EXPECT_EQ(4, combo.GetCount());
    EXPECT_EQ(3, combo.GetCurSel());
    combo.SetCurSel(1);
    SendMessageW(edit, WM_KEYDOWN, VK_DELETE, 0);
    EXPECT_EQ(1, combo.GetCurSel());   // the same index, now the next entry
    std::u16string text;
    combo.GetLBText(1, text);
    EXPECT_EQ(u"srv|/srv", text);
    // The user's key in the open list reaches the edit line, which has the
    // focus.
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(nullptr, popup);
    QAbstractItemView* list = popup->findChild<QAbstractItemView*>();
    ASSERT_NE(nullptr, list);
    QTest::keyClick(list, Qt::Key_Delete);
    kittest::PumpUntil([&] { return host->deletes.size() == 3; }, 3);
    ASSERT_EQ(3u, host->deletes.size());
    EXPECT_EQ(std::make_pair(1, 3), host->deletes[2]);
    EXPECT_EQ(2, combo.GetCount());
    combo.ShowDropDown(FALSE);
}

TEST_F(Combo, ALongEntryIsReadAndDrawnWhole)
{
    const std::u16string longText = u"disk|" + std::u16string(2000, u'x');
    combo.AddString(longText.c_str());
    EXPECT_EQ(900u, combo.GetHorizontalExtent());
    ASSERT_TRUE(kittest::ShowAndWait(host->m_hWnd));
    HDC dc = GetDC(host->m_hWnd);
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_COMBOBOX;
    item.itemID = 0;
    item.hwndItem = combo.m_hWnd;
    item.hDC = dc;
    item.rcItem = RECT{0, 0, 200, 20};
    item.itemState = ODS_SELECTED | ODS_FOCUS;
    combo.DrawItem(&item);
    ReleaseDC(host->m_hWnd, dc);
    combo.measured.clear();
    combo.DeleteString(0);
    ASSERT_EQ(1u, combo.measured.size());
    EXPECT_EQ(longText.size(), combo.measured[0]);
    EXPECT_EQ(0u, combo.GetHorizontalExtent());
}

TEST_F(Combo, AnEntryWiderThanTheOpenListShowsWholeInTheSharedTip)
{
    // The parts are the combo box's own, subclassed and known to the tip.
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(combo.m_hWnd, &info));
    EXPECT_EQ(info.hwndItem, combo.GetEditWindow());
    EXPECT_EQ(info.hwndList, combo.GetListWindow());
    EXPECT_NE(nullptr, CWnd::FromHandlePermanent(info.hwndList));
    CVykToolTip* tip = GetSharedToolTip();
    ASSERT_NE(nullptr, tip->GetSafeHwnd());

    // 100 pixels a character: "a" fits the 200-pixel list, "abc" does not.
    for (const char16_t* t : {u"a", u"abc", u"b"}) combo.AddString(t);
    ASSERT_TRUE(kittest::ShowAndWait(host->m_hWnd));
    ::SetFocus(combo.GetEditWindow());
    combo.ShowDropDown(TRUE);
    kittest::PumpUntil([&] { return combo.GetDroppedState() != FALSE; }, 3);
    const HWND list = combo.GetListWindow();
    // The pointer over an entry, as the list's procedure gets it.
    auto hover = [&](int index) {
        RECT r{};
        ASSERT_NE(LB_ERR, SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)));
        SendMessageW(list, WM_MOUSEMOVE, 0, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        EXPECT_EQ(index, combo.GetCurSel());
    };
    hover(1);
    ASSERT_NE(nullptr, tip->m_text);
    EXPECT_EQ(std::u16string(u"abc"), std::u16string(tip->m_text));
    ASSERT_GE(tip->m_current, 0);
    EXPECT_EQ(list, tip->m_tools[tip->m_current].hwnd);
    EXPECT_NE(0u, tip->m_showTimer);
    kittest::PumpUntil([&] { return tip->IsWindowVisible() != FALSE; }, 3);
    EXPECT_TRUE(tip->IsWindowVisible());
    // A narrow entry hides it; closing the list does too.
    hover(2);
    EXPECT_FALSE(tip->IsWindowVisible());
    EXPECT_EQ(0u, tip->m_showTimer);
    hover(1);
    EXPECT_NE(0u, tip->m_showTimer);
    combo.ShowDropDown(FALSE);
    kittest::PumpUntil([&] { return combo.GetDroppedState() == FALSE; }, 3);
    EXPECT_EQ(0u, tip->m_showTimer);
    EXPECT_FALSE(tip->IsWindowVisible());
    // The focus leaving the open list closes it and stays where it went.
    combo.ShowDropDown(TRUE);
    kittest::PumpUntil([&] { return combo.GetDroppedState() != FALSE; }, 3);
    ::SetFocus(host->m_hWnd);
    EXPECT_FALSE(combo.GetDroppedState());
    EXPECT_EQ(host->m_hWnd, ::GetFocus());
}
