// The drag-and-drop tab strip with real pointer input under the window
// manager: a held press and a click select, a press moved by 4 pixels
// reorders the tabs with the pointer kept on the moved tab, and a list row
// dragged over the strip selects the tab that takes it and drops there.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "uikit/ListCtrl_DragAndDrop.h"
#include "uikit/TabCtrl_DragAndDrop.h"

using namespace kittest;

namespace {

constexpr const char16_t* kTaskFormat = u"application/x-tvx-task-drag";
constexpr UINT kTabsId = 9;
constexpr UINT kListId = 4;

std::string* g_log = nullptr;   // presses and notifications in their order

class CProbeTabs : public CTabCtrl_DragAndDrop {
public:
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (g_log && message == WM_LBUTTONDOWN) *g_log += 'D';
        if (g_log && message == WM_LBUTTONUP) *g_log += 'U';
        return CTabCtrl_DragAndDrop::OnWndMsg(message, wParam, lParam, result);
    }
    std::string Texts() const
    {
        std::string s;
        for (int i = 0; i < GetItemCount(); ++i) {
            char16_t text[32] = {};
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            item.pszText = text;
            item.cchTextMax = 32;
            GetItem(i, &item);
            s += std::string(text, text + std::char_traits<char16_t>::length(text)) + " ";
        }
        return s;
    }
    POINT Middle(int tab) const
    {
        RECT r{};
        GetItemRect(tab, &r);
        return ScreenPoint(m_hWnd, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
};

class CHost : public CWnd {
public:
    CProbeTabs tabs;
    CListCtrl_DragAndDrop list;
    std::vector<NMTDDMOVE> moves;
    std::vector<NMDDDATA> drops;
    std::string dropped;
    std::vector<int> asked;   // tabs asked whether they take the format
    BOOL OnNotify(WPARAM, LPARAM lParam, LRESULT* result) override
    {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        *result = 0;
        if (hdr->idFrom == kListId && hdr->code == LDN_RENDERDATA) {
            auto* nm = reinterpret_cast<NMLDDRENDER*>(lParam);
            const std::u16string row = list.GetItemText(nm->iItem, 0);
            const std::string bytes(row.begin(), row.end());
            nm->hData = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
            std::memcpy(GlobalLock(nm->hData), bytes.data(), bytes.size());
            GlobalUnlock(nm->hData);
            return TRUE;
        }
        if (hdr->idFrom != kTabsId) return FALSE;
        switch (hdr->code) {
        case TCN_SELCHANGE:
            if (g_log) *g_log += 'S';
            return TRUE;
        case TDN_MOVETAB: {
            // The parent moves the tab and says where it went.
            const auto* nm = reinterpret_cast<const NMTDDMOVE*>(lParam);
            moves.push_back(*nm);
            char16_t text[32] = {};
            TCITEMW item{};
            item.mask = TCIF_TEXT | TCIF_PARAM;
            item.pszText = text;
            item.cchTextMax = 32;
            tabs.GetItem(nm->iPressed, &item);
            tabs.DeleteItem(nm->iPressed);
            *result = tabs.InsertItem(nm->iHover, &item) + 1;
            return TRUE;
        }
        case TDN_QUERYDROP: {
            const auto* nm = reinterpret_cast<const NMTDDQUERY*>(lParam);
            asked.push_back(nm->iTab);
            if (g_log) *g_log += static_cast<char>('0' + nm->iTab);
            *result = nm->iTab != 1;   // tab 1 takes no tasks
            return TRUE;
        }
        case TDN_INSERTDATA: {
            const auto* nm = reinterpret_cast<const NMDDDATA*>(lParam);
            drops.push_back(*nm);
            if (g_log) *g_log += 'I';
            dropped.assign(static_cast<const char*>(GlobalLock(nm->hData)), nm->cbData);
            GlobalUnlock(nm->hData);
            *result = 1;
            return TRUE;
        }
        default:
            return FALSE;
        }
    }
};

struct TabDragWm : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        g_log = &log;
        host = std::make_unique<CHost>();
        ASSERT_TRUE(host->CreateEx(WS_EX_TOOLWINDOW, nullptr, u"", WS_POPUP, RECT{100, 100, 700, 500}, nullptr, 0));
        ASSERT_TRUE(host->tabs.Create(host.get(), RECT{10, 10, 590, 200}, u"", WS_CHILD | WS_VISIBLE, kTabsId));
        for (const char16_t* t : {u"Daily", u"Weekly", u"Offsite", u"Mail", u"Photos"}) {
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            item.pszText = const_cast<LPWSTR>(t);
            host->tabs.InsertItem(-1, &item);
        }
        const CLIPFORMAT task = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(kTaskFormat));
        EXPECT_EQ(1, host->tabs.SetDragFormats(1, &task));
        EXPECT_EQ(S_OK, host->tabs.RegisterDropTarget());
        ASSERT_TRUE(host->list.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT, RECT{10, 220, 300, 390}, host.get(),
                                      kListId));
        host->list.InsertColumn(0, u"Task", LVCFMT_LEFT, 200);
        host->list.InsertItem(0, u"Copy photos");
        host->list.InsertItem(1, u"Mail archive");
        EXPECT_EQ(1, host->list.SetDragFormats(1, &task));
        ASSERT_TRUE(ShowAndWait(host->m_hWnd));
    }
    void TearDown() override
    {
        RunTool("xdotool keyup ctrl mouseup 1");
        g_log = nullptr;
        host.reset();
        OleUninitialize();
    }
    void PlayAndWait(const std::string& input, const std::function<bool()>& done)
    {
        std::thread t = Play(input);
        PumpUntil(done, 15);
        t.join();
        PumpMessages();
    }
    std::string log;
    std::unique_ptr<CHost> host;
};

POINT Off(POINT p, int dx, int dy) { return POINT{p.x + dx, p.y + dy}; }

} // namespace

TEST_F(TabDragWm, AHeldPressAndAClickSelectAndAMovedPressReorders)
{
    CProbeTabs& tabs = host->tabs;
    // Held still past 300 ms: selected while the button is still down.
    const POINT weekly = tabs.Middle(1);
    PlayAndWait("mousemove " + At(weekly) + " sleep 0.3 mousedown 1 sleep 0.5 mousemove " + At(Off(weekly, 1, 0)) +
                    " sleep 0.4 mouseup 1",
                [&] { return log.find('U') != std::string::npos; });
    EXPECT_EQ("DSU", log);
    EXPECT_EQ(1, tabs.GetCurSel());

    // A click selects on its release.
    log.clear();
    const POINT mail = tabs.Middle(3);
    PlayAndWait("mousemove " + At(mail) + " sleep 0.3 mousedown 1 sleep 0.1 mouseup 1",
                [&] { return log.find('S') != std::string::npos; });
    EXPECT_EQ("DUS", log);
    EXPECT_EQ(3, tabs.GetCurSel());

    // Four pixels start reordering; crossing into the next tab moves it
    // there and the pointer to 16 pixels inside its leading (right) edge.
    log.clear();
    const POINT daily = tabs.Middle(0);
    const POINT into = tabs.Middle(1);
    PlayAndWait("mousemove " + At(daily) + " sleep 0.3 mousedown 1 sleep 0.1 mousemove " + At(Off(daily, 4, 0)) +
                    " sleep 0.2 mousemove " + At(Off(daily, 12, 0)) + " sleep 0.2 mousemove " + At(into) + " sleep 0.5",
                [&] { return !host->moves.empty(); });
    ASSERT_EQ(1u, host->moves.size());
    EXPECT_EQ(0, host->moves[0].iPressed);
    EXPECT_EQ(1, host->moves[0].iHover);
    EXPECT_EQ("Weekly Daily Offsite Mail Photos ", tabs.Texts());
    EXPECT_EQ(1, tabs.GetCurSel());   // the moved tab
    RECT moved{};
    tabs.GetItemRect(1, &moved);
    const POINT want = ScreenPoint(tabs.m_hWnd, moved.right - 16, (moved.top + moved.bottom) / 2);
    std::string where;
    RunTool("xdotool getmouselocation", &where);
    EXPECT_NE(std::string::npos, where.find("x:" + std::to_string(want.x) + " y:" + std::to_string(want.y))) << where;
    RunTool("xdotool mouseup 1");
    PumpUntil([&] { return log.find('U') != std::string::npos; }, 5);
    EXPECT_EQ(1u, host->moves.size());
    EXPECT_EQ(1, tabs.GetCurSel());
    EXPECT_EQ(std::string::npos, log.find('S'));   // no click after a reordering
}

TEST_F(TabDragWm, ARowOverATabThatTakesItSelectsItAndDropsThere)
{
    CProbeTabs& tabs = host->tabs;
    ASSERT_EQ(0, tabs.GetCurSel());
    RECT row{};
    host->list.GetItemRect(0, &row, LVIR_BOUNDS);
    const POINT from = ScreenPoint(host->list.m_hWnd, 30, (row.top + row.bottom) / 2);
    const POINT refusing = tabs.Middle(1);
    const POINT taking = tabs.Middle(2);
    // One drag, run by this thread inside the list's press: what it
    // passes is read afterwards from the order of the parent's answers.
    PlayAndWait("mousemove " + At(from) + " sleep 0.3 mousedown 1 sleep 0.3 mousemove " + At(Off(from, 12, 2)) +
                    " sleep 0.4 mousemove " + At(Off(refusing, 0, 20)) + " sleep 0.3 mousemove " + At(refusing) +
                    " sleep 0.4 mousemove " + At(Off(refusing, 1, 0)) + " sleep 0.4 mousemove " + At(taking) +
                    " sleep 0.4 mousemove " + At(Off(taking, 1, 0)) + " sleep 0.4 mouseup 1",
                [&] { return !host->drops.empty(); });
    // Tab 1 was asked and refused, so stayed unselected; tab 2 took the
    // format, was selected while hovered, and got the drop.
    EXPECT_EQ("12SI", log);
    EXPECT_EQ(2, tabs.GetCurSel());
    ASSERT_EQ(1u, host->drops.size());
    EXPECT_EQ(2, host->drops[0].iIndex);
    EXPECT_EQ(0, host->drops[0].bCopy);
    EXPECT_FALSE(host->drops[0].bForeign);
    EXPECT_EQ("Copy photos", host->dropped);
    EXPECT_EQ((std::vector<int>{1, 2}), host->asked);
    // A move: the list let the row go.
    PumpUntil([&] { return host->list.GetItemCount() == 1; }, 5);
    EXPECT_EQ(1, host->list.GetItemCount());
    EXPECT_EQ(u"Mail archive", host->list.GetItemText(0, 0));
}
