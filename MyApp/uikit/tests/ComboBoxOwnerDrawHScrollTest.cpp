// The owner-drawn combo box: the list's scroll width follows added,
// deleted and reset entries; Delete with the list open tells the parent,
// removes the entry and keeps a selection; long entries draw whole.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>

#include "KitTestSupport.h"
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
    combo.SetCurSel(4);
    combo.SendMessage(WM_KEYDOWN, VK_DELETE, 0);
    EXPECT_EQ(5, combo.GetCount());
    EXPECT_TRUE(host->deletes.empty());

    combo.ShowDropDown(TRUE);
    kittest::PumpUntil([&] { return combo.GetDroppedState() != FALSE; }, 3);
    combo.SetCurSel(4);
    combo.SendMessage(WM_KEYDOWN, VK_DELETE, 0);
    ASSERT_EQ(1u, host->deletes.size());
    EXPECT_EQ(std::make_pair(4, 5), host->deletes[0]);
    EXPECT_EQ(4, combo.GetCount());
    EXPECT_EQ(3, combo.GetCurSel());
    combo.SetCurSel(1);
    combo.SendMessage(WM_KEYDOWN, VK_DELETE, 0);
    EXPECT_EQ(1, combo.GetCurSel());   // the same index, now the next entry
    std::u16string text;
    combo.GetLBText(1, text);
    EXPECT_EQ(u"srv|/srv", text);
    // The user's key in the open list.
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
