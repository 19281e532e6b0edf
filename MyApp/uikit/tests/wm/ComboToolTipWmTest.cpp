// The owner-drawn combo box's tool tip with the real pointer under the
// window manager: the list opened by a click on its button, the pointer on
// an entry wider than the list shows its whole text in the shared tip at
// the list, a narrow entry hides it, and the tip goes when the list closes
// by a click or by Escape.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KitTestSupport.h"
#include "uikit/CVykToolTip.h"
#include "uikit/ComboBoxOwnerDrawHScroll.h"

using namespace kittest;

namespace {

const std::u16string kWide = u"home|/home/ann/Documents/Projects/Photos of the summer holidays 2025";

class ComboToolTipWm : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = std::make_unique<CWnd>();
        ASSERT_TRUE(host->CreateEx(0, nullptr, u"Combo tip", WS_OVERLAPPEDWINDOW, RECT{120, 160, 520, 460}, nullptr, 0));
        const HWND hwnd = CreateWindowExW(0, u"COMBOBOX", u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWN |
                                                                 CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | CBS_AUTOHSCROLL,
                                          20, 20, 180, 200, host->m_hWnd, reinterpret_cast<HMENU>(501), nullptr, nullptr);
        ASSERT_NE(nullptr, hwnd);
        ASSERT_TRUE(combo.AttachCombo(hwnd));
        for (const std::u16string& t : {std::u16string(u"C:|/"), kWide, std::u16string(u"srv|/srv")}) combo.AddString(t.c_str());
        ASSERT_TRUE(ShowAndWait(host->m_hWnd));
        tip = GetSharedToolTip();
    }
    void TearDown() override
    {
        RunTool("xdotool keyup Escape mouseup 1");
        combo.DestroyWindow();
        host.reset();
    }
    void Play(const std::string& input, const std::function<bool()>& done)
    {
        std::thread t = kittest::Play(input);
        PumpUntil(done, 6);
        t.join();
        PumpMessages();
    }
    bool ListOpen() { return combo.GetListWindow() && IsWindowVisible(combo.GetListWindow()); }
    bool TipShown() { return tip->GetSafeHwnd() && tip->IsWindowVisible(); }
    std::u16string TipText() { return tip->m_text ? std::u16string(tip->m_text) : std::u16string(); }
    void OpenList()
    {
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetComboBoxInfo(combo.m_hWnd, &info));
        const POINT button = ScreenPoint(combo.m_hWnd, (info.rcButton.left + info.rcButton.right) / 2,
                                         (info.rcButton.top + info.rcButton.bottom) / 2);
        Play("mousemove " + At(button) + " click 1", [&] { return ListOpen(); });
        ASSERT_TRUE(ListOpen());
        QTest::qWait(300);   // as a user would, a moment after the list came up
    }
    POINT EntryPoint(int index)
    {
        RECT r{};
        EXPECT_NE(LB_ERR, SendMessageW(combo.GetListWindow(), LB_GETITEMRECT, static_cast<WPARAM>(index),
                                       reinterpret_cast<LPARAM>(&r)));
        return ScreenPoint(combo.GetListWindow(), r.left + 30, (r.top + r.bottom) / 2);
    }
    std::unique_ptr<CWnd> host;
    CComboBoxOwnerDrawHScroll combo;
    CVykToolTip* tip = nullptr;
};

} // namespace

TEST_F(ComboToolTipWm, AWideEntryShowsWholeBesideTheListAndGoesWithIt)
{
    OpenList();
    const HWND list = combo.GetListWindow();
    Play("mousemove " + At(EntryPoint(1)), [&] { return TipShown(); });
    ASSERT_TRUE(TipShown());
    EXPECT_EQ(kWide, TipText());
    EXPECT_EQ(1, combo.GetCurSel());
    // The balloon hangs over the list's top edge, its tail 6 pixels into it,
    // and is wider than the list, as its text is.
    RECT balloon{}, shown{};
    GetWindowRect(tip->GetSafeHwnd(), &balloon);
    GetWindowRect(list, &shown);
    EXPECT_EQ(shown.top + 6, balloon.bottom);
    EXPECT_EQ(shown.left, balloon.left);
    EXPECT_GT(balloon.right - balloon.left, shown.right - shown.left);
    PumpUntil([] { return false; }, 1);   // drawn on the screen
    const QImage wide = Screenshot();
    KeepShot(wide, "combo-tip-wide.png");
    // The balloon is on the screen: its frame is black, its inside white.
    const QPoint inside(balloon.left + 5, balloon.top + 5);
    EXPECT_EQ(qRgb(255, 255, 255), wide.pixel(inside) | 0xFF000000);

    // A narrow entry: no tip.
    Play("mousemove " + At(EntryPoint(2)), [&] { return !TipShown() && combo.GetCurSel() == 2; });
    EXPECT_FALSE(TipShown());
    EXPECT_EQ(2, combo.GetCurSel());
    QTest::qWait(500);
    EXPECT_FALSE(TipShown());
    KeepShot(Screenshot(), "combo-tip-narrow.png");

    // Back on the wide one, then chosen by a click: the list closes and the
    // tip with it.
    Play("mousemove " + At(EntryPoint(1)), [&] { return TipShown(); });
    ASSERT_TRUE(TipShown());
    Play("click 1", [&] { return !ListOpen(); });
    EXPECT_FALSE(ListOpen());
    PumpUntil([&] { return !TipShown(); }, 2);
    EXPECT_FALSE(TipShown());
    EXPECT_EQ(1, combo.GetCurSel());

    // Opened again: the same entry shows again, and Escape takes both away.
    OpenList();
    Play("mousemove " + At(EntryPoint(1)), [&] { return TipShown(); });
    ASSERT_TRUE(TipShown());
    EXPECT_EQ(kWide, TipText());
    Play("key Escape", [&] { return !ListOpen(); });
    EXPECT_FALSE(ListOpen());
    PumpUntil([&] { return !TipShown(); }, 2);
    EXPECT_FALSE(TipShown());
    PumpUntil([] { return false; }, 1);
    const QImage closed = Screenshot();
    KeepShot(closed, "combo-tip-closed.png");
    // Gone from the screen too: its frame's top edge is no longer drawn.
    const QPoint edge((balloon.left + balloon.right) / 2, balloon.top);
    EXPECT_EQ(qRgb(0, 0, 0), wide.pixel(edge) | 0xFF000000);
    EXPECT_NE(qRgb(0, 0, 0), closed.pixel(edge) | 0xFF000000);
}
