// The bandwidth schedule control: the defaults it starts from, how a drag
// and the keys change the curves, the no-limit band and the clamps, the
// drawn items, and its painting.
#include <gtest/gtest.h>

#include <string>

#include "KitTestSupport.h"
#include "foundation/RateLimiter.h"
#include "uikit/CtrlBandWidthSetting.h"

using namespace kittest;

namespace {

// The limiter asks for the time through a callback, so the moment it sees lives in a global that a
// test sets before each query.
SYSTEMTIME g_limiterNow{};
void LimiterNow(SYSTEMTIME* out) { *out = g_limiterNow; }

// Packs client coordinates the way mouse messages carry them, x in the low word and y in the high
// one. The masks keep a negative y from spilling: -5000 becomes 0xEC78, which reads back as -5000
// when taken as a signed 16-bit value.
LPARAM At(int x, int y) { return static_cast<LPARAM>((static_cast<DWORD>(y & 0xFFFF) << 16) | (x & 0xFFFF)); }

struct BandWidth : ::testing::Test {
    // A failed ASSERT returns from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop as well. `after` has to be created behind `band`: as the next tab stop among the
    // siblings it is where the focus lands when Tab leaves the control.
    void Make(int width, int height = 330)
    {
        ASSERT_TRUE(parent.CreateEx(0, nullptr, u"", WS_POPUP, RECT{40, 40, 40 + width, 40 + height}, nullptr, 0));
        ASSERT_TRUE(band.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP, RECT{0, 0, width, height}, parent.m_hWnd, 7));
        ASSERT_TRUE(after.CreateEx(0, nullptr, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, RECT{0, 0, 1, 1}, parent.m_hWnd, 8));
    }
    // Gives both channels the same level in each slot, so that any other value found later comes
    // from the edit under test. The remaining fields keep their defaults.
    void Flat(WORD v)
    {
        tagSYNC_BANDWIDTHLIMIT d{};
        InitBandwidthLimits(&d);
        for (int i = 0; i < kBandwidthSlots; ++i) d.wPercentLimits0[i] = d.wPercentLimits1[i] = v;
        band.SetData(d);
    }
    // A whole drag in one slot's column. SendMessage returns after the control has handled each
    // step, so the result can be read at once without pumping messages.
    void Drag(int slot, int fromY, int toY)
    {
        const int x = band.SlotX(slot);
        band.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(x, fromY));
        band.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, At(x, toY));
        band.SendMessage(WM_LBUTTONUP, 0, At(x, toY));
    }
    // Goes straight to the control's window procedure: no dialog loop sees the key, and what Tab
    // or an arrow does is the control's own work.
    void Key(UINT key) { band.SendMessage(WM_KEYDOWN, key, 0); }
    // Starts from a zeroed record, and GetData fills in the days and curves only. The speed switch
    // and the maximums therefore read 0 here, whatever the control holds.
    tagSYNC_BANDWIDTHLIMIT Data()
    {
        tagSYNC_BANDWIDTHLIMIT d{};
        band.GetData(&d);
        return d;
    }
    CWnd parent, after;
    CCtrlBandWidthSetting band;
};

} // namespace

TEST_F(BandWidth, StartsFromTheDefaultSchedule)
{
    ASSERT_NO_FATAL_FAILURE(Make(640));
    EXPECT_EQ(u"__VYK_WND_BAND_CTRL_CLASS_", std::u16string(kBandCtrlClass));
    tagSYNC_BANDWIDTHLIMIT defaults{};
    InitBandwidthLimits(&defaults);
    const tagSYNC_BANDWIDTHLIMIT d = Data();
    for (int i = 0; i < kBandwidthSlots; ++i) {
        EXPECT_EQ(defaults.wPercentLimits0[i], d.wPercentLimits0[i]) << i;
        EXPECT_EQ(defaults.wPercentLimits1[i], d.wPercentLimits1[i]) << i;
    }
    // Slots are half hours counted from midnight: slot 16 is 08:00 to 08:30, and slot 17 is the
    // first limited one.
    EXPECT_EQ(kBandwidthSlotNoLimit, d.wPercentLimits0[16]);   // until 08:30
    EXPECT_EQ(2500, d.wPercentLimits0[17]);
    for (int day = 0; day < 7; ++day)
        EXPECT_EQ(day == 0 || day == 6, (band.Item(1 + day).state & DFCS_CHECKED) != 0) << day;
    EXPECT_EQ(0, band.SelectedSlot());
    EXPECT_EQ(0, band.EditedChannel());
    // -1 means that no item has the focus and the keys act on the graph.
    EXPECT_EQ(-1, band.FocusIndex());
    EXPECT_EQ(u"Sunday", band.Item(1).text);
    EXPECT_EQ(u"No Limit Days", band.Item(0).text);
    // With these flags a dialog leaves the arrows and Tab to the control instead of moving the
    // focus itself.
    EXPECT_EQ(DLGC_WANTARROWS | DLGC_WANTTAB, static_cast<UINT>(band.SendMessage(WM_GETDLGCODE)));
}

TEST_F(BandWidth, NeighboursFollowADrag)
{
    ASSERT_NO_FATAL_FAILURE(Make(640));
    // The edited slot is 20, in the middle of the nine. Of its change of 2000, the slots one, two
    // and three away take 1750, 1250 and 500; the fourth takes nothing. Lowering the point mirrors
    // this.
    struct Case {
        bool moveOne;
        int value;
        int expect[9];   // slots 16..24
    } cases[] = {
        {false, 7000, {5000, 5500, 6250, 6750, 7000, 6750, 6250, 5500, 5000}},
        {true, 7000, {5000, 5000, 5000, 5000, 7000, 5000, 5000, 5000, 5000}},
        {false, 3000, {5000, 4500, 3750, 3250, 3000, 3250, 3750, 4500, 5000}},
    };
    for (const Case& c : cases) {
        Flat(5000);
        // A click flips the box, so one is sent only when the control is not yet in the mode the
        // row asks for.
        if (c.moveOne != !band.MoveNeighbours()) {
            // "Move one point" is a drawn check box: click it.
            const RECT& r = band.Item(CCtrlBandWidthSetting::kItemMoveOne).rect;
            band.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(r.left + 5, (r.top + r.bottom) / 2));
            band.SendMessage(WM_LBUTTONUP, 0, At(r.left + 5, (r.top + r.bottom) / 2));
        }
        ASSERT_EQ(c.moveOne, !band.MoveNeighbours());
        EXPECT_EQ(c.moveOne, (band.Item(CCtrlBandWidthSetting::kItemMoveOne).state & DFCS_CHECKED) != 0);
        band.SetPointValue(true, 0, 20, c.value);
        const tagSYNC_BANDWIDTHLIMIT d = Data();
        for (int i = 0; i < 9; ++i) EXPECT_EQ(c.expect[i], d.wPercentLimits0[16 + i]) << c.value << " slot " << 16 + i;
        // The edit went to channel 0, so the other curve must not move.
        EXPECT_EQ(5000, d.wPercentLimits1[20]);
    }
    // The same with the mouse: a drag to 70 % of the graph's height.
    Flat(5000);
    // The last row left the neighbours following, so the drag should bend the curve too, yet stop
    // short of slots 16 and 24. Mouse positions are whole pixels, hence the tolerance on the value
    // reached.
    const int y5000 = band.YFromValue(5000);
    Drag(20, y5000, band.YFromValue(7000));
    const tagSYNC_BANDWIDTHLIMIT d = Data();
    EXPECT_EQ(20, band.SelectedSlot());
    EXPECT_NEAR(7000, d.wPercentLimits0[20], 250);
    EXPECT_EQ(5000, d.wPercentLimits0[16]);
    EXPECT_EQ(5000, d.wPercentLimits0[24]);
}

TEST_F(BandWidth, TheTopBandIsNoLimitAndValuesStayInRange)
{
    ASSERT_NO_FATAL_FAILURE(Make(640));
    tagSYNC_BANDWIDTHLIMIT d{};
    InitBandwidthLimits(&d);
    d.lMaxKbLimit0 = 1000;
    for (int i = 0; i < kBandwidthSlots; ++i) d.wPercentLimits0[i] = 5000;
    band.SetData(d);
    const RECT g = band.GraphRect();
    // The graph is eleven bands high: the top one stands for no limit, and its lower edge is 100
    // %, with the ten bands below for 0 to 10000.
    const int band100 = g.top + static_cast<int>((g.bottom - g.top) / 11.0);
    struct Case {
        int toY;
        WORD expect;
    } cases[] = {
        {g.top + 3, kBandwidthSlotNoLimit},   // the band
        {band100 - 1, kBandwidthSlotNoLimit},
        {-5000, kBandwidthSlotNoLimit},        // far above the control
        {30000, 0},                            // far below
        {g.bottom - 1, 0},
    };
    // Each row reloads the record, because the drag before it has changed slot 30 and its
    // neighbours.
    for (const Case& c : cases) {
        band.SetData(d);
        Drag(30, band.YFromValue(5000), c.toY);
        EXPECT_EQ(c.expect, Data().wPercentLimits0[30]) << c.toY;
        for (int i = 0; i < kBandwidthSlots; ++i) {
            // The neighbours are checked too, since they move with the point. The values are
            // unsigned, so one pushed below zero would show up as a large number.
            const WORD v = Data().wPercentLimits0[i];
            EXPECT_TRUE(v <= 10000 || v == kBandwidthSlotNoLimit) << i << ": " << v;
        }
    }
    // The value row of a no-limit slot, and of a limited one.
    band.SetData(d);
    // Leaves slot 30 selected, which is the slot that ValueText and the Up and Down keys below
    // work on.
    Drag(30, band.YFromValue(5000), g.top + 3);
    EXPECT_EQ(u"No limit", band.ValueText(0));
    // Up and Down keep a slot without limit; a limited one steps in 0..10000.
    Key(VK_UP);
    EXPECT_EQ(kBandwidthSlotNoLimit, Data().wPercentLimits0[30]);
    Key(VK_DOWN);
    EXPECT_EQ(kBandwidthSlotNoLimit, Data().wPercentLimits0[30]);
    Key(VK_LEFT);
    EXPECT_EQ(29, band.SelectedSlot());
    // 9900 is stored as 10000, the nearest multiple of 250, and 250 is also what one press of Up
    // or Down adds or takes.
    band.SetPointValue(true, 0, 29, 9900);
    EXPECT_EQ(10000, Data().wPercentLimits0[29]);
    Key(VK_UP);
    EXPECT_EQ(10000, Data().wPercentLimits0[29]);
    Key(VK_DOWN);
    EXPECT_EQ(9750, Data().wPercentLimits0[29]);
    EXPECT_EQ(u" 975.0 KB/s ", band.ValueText(0));
    band.SetPointValue(true, 0, 29, 100);
    Key(VK_DOWN);
    EXPECT_EQ(0, Data().wPercentLimits0[29]);
    // 70000 cut to 16 bits would be 4464, a plausible value inside the range, so the clamp has to
    // come before the value is narrowed.
    band.SetPointValue(true, 0, 29, 70000);   // never taken modulo 65536
    EXPECT_EQ(10000, Data().wPercentLimits0[29]);
    // " %d.%1d KB/s ": whole and tenth of maximum x value / 10000.
    band.Current().lMaxKbLimit0 = 333;
    // 333 x 7500 / 10000 is 249.75, shown as 249.7: the tenth is cut off, not rounded.
    band.SetPointValue(true, 0, 29, 7500);
    EXPECT_EQ(u" 249.7 KB/s ", band.ValueText(0));
    // A maximum of -1 overrides the slot, which still holds 7500.
    band.Current().lMaxKbLimit0 = -1;
    EXPECT_EQ(u"No limit", band.ValueText(0));
}

TEST_F(BandWidth, KeysWalkTheSlotsAndItems)
{
    ASSERT_NO_FATAL_FAILURE(Make(640));
    ::SetFocus(band.m_hWnd);
    // Left wraps from slot 0 to the last slot, 47. Right does not wrap back: at 47 it steps out of
    // the graph to the first day box, and the slot stays selected.
    Key(VK_LEFT);
    EXPECT_EQ(47, band.SelectedSlot());
    Key(VK_RIGHT);
    EXPECT_EQ(47, band.SelectedSlot());
    EXPECT_EQ(1, band.FocusIndex());
    EXPECT_EQ(u"Sunday", band.Item(band.FocusIndex()).text);
    // Among the items Up and Down do wrap, between 1 and 9; item 0 is only the heading.
    Key(VK_UP);
    EXPECT_EQ(9, band.FocusIndex());
    Key(VK_DOWN);
    EXPECT_EQ(1, band.FocusIndex());
    Key(VK_SPACE);   // Sunday off
    // Bit 0 is Sunday and bit 6 Saturday, so the default 0x41 becomes 0x40.
    EXPECT_EQ(0x40u, Data().dwNoLimitDays & 0x7F);
    Key(VK_LEFT);
    EXPECT_EQ(-1, band.FocusIndex());
    Key(VK_PRIOR);
    EXPECT_EQ(1, band.EditedChannel());
    // Tab walks the items and leaves after "Reset Data".
    for (int i = 1; i <= 9; ++i) {
        Key(VK_TAB);
        EXPECT_EQ(i, band.FocusIndex());
    }
    // The tenth Tab finds no further item and hands the real keyboard focus to the next sibling
    // window.
    Key(VK_TAB);
    EXPECT_EQ(after.m_hWnd, ::GetFocus());
}

TEST_F(BandWidth, GetDataTouchesOnlyTheDayBitsAndCurves)
{
    ASSERT_NO_FATAL_FAILURE(Make(640));
    tagSYNC_BANDWIDTHLIMIT d{};
    InitBandwidthLimits(&d);
    // The bits above the seven days are set to show that they survive loading, editing and reading
    // back.
    d.dwNoLimitDays = 0xFFFFFF00u | 0x41;
    band.SetData(d);
    // Click Monday on, Saturday off.
    for (int item : {2, 7}) {
        const RECT& r = band.Item(item).rect;
        band.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(r.left + 4, (r.top + r.bottom) / 2));
        band.SendMessage(WM_LBUTTONUP, 0, At(r.left + 4, (r.top + r.bottom) / 2));
    }
    tagSYNC_BANDWIDTHLIMIT out{};
    // Marks each field beforehand, to tell those GetData writes from those it leaves alone.
    out.bLimitSpeed = 7;
    out.dwNoLimitDays = 0x80;
    out.lMaxKbLimit0 = 11;
    out.lMaxKbLimit1 = 12;
    band.GetData(&out);
    // Item n is day n - 1: Monday adds 0x02 and Saturday drops 0x40, turning 0x41 into 0x03. The
    // 0x80 put in beforehand is gone, as the whole word is replaced by the control's.
    EXPECT_EQ(0xFFFFFF00u | 0x03, out.dwNoLimitDays);
    EXPECT_EQ(7u, out.bLimitSpeed);
    EXPECT_EQ(11, out.lMaxKbLimit0);
    EXPECT_EQ(12, out.lMaxKbLimit1);
    EXPECT_EQ(d.wPercentLimits1[40], out.wPercentLimits1[40]);
    // "Reset Data" shows the loaded record and gives the edits back.
    band.SetPointValue(true, 0, 40, 1000);
    const RECT& r = band.Item(CCtrlBandWidthSetting::kItemReset).rect;
    const LPARAM mid = At((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    band.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, mid);
    band.SendMessage(WM_LBUTTONUP, 0, mid);
    EXPECT_EQ(d.wPercentLimits0[40], Data().wPercentLimits0[40]);
    EXPECT_EQ(0x41u, Data().dwNoLimitDays & 0x7F);
    // The button works as a toggle: the second click brings back the edited curve and days that
    // the first one hid, and GetData follows what is shown.
    band.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, mid);
    band.SendMessage(WM_LBUTTONUP, 0, mid);
    EXPECT_EQ(1000, Data().wPercentLimits0[40]);
    EXPECT_EQ(0x03u, Data().dwNoLimitDays & 0x7F);
}

TEST_F(BandWidth, DisabledIgnoresMouseAndKeys)
{
    ASSERT_NO_FATAL_FAILURE(Make(640));
    Flat(5000);
    band.EnableControl(FALSE);
    Drag(20, band.YFromValue(5000), band.YFromValue(9000));
    Key(VK_UP);
    Key(VK_RIGHT);
    // Slot 20 would show the drag, slot 0 the Up key, and the selected slot the Right key.
    EXPECT_EQ(5000, Data().wPercentLimits0[20]);
    EXPECT_EQ(5000, Data().wPercentLimits0[0]);
    EXPECT_EQ(0, band.SelectedSlot());
    band.EnableControl(TRUE);
    Key(VK_UP);
    EXPECT_EQ(5250, Data().wPercentLimits0[0]);
}

TEST_F(BandWidth, NarrowControlPaintsAndTakesClicks)
{
    // 48 slots share less than 100 pixels here, so a slot gets about two pixels at most.
    ASSERT_NO_FATAL_FAILURE(Make(100, 200));
    EXPECT_GE(band.Step(), 1);
    ASSERT_TRUE(ShowAndWait(parent.m_hWnd));
    band.UpdateWindow();
    const RECT g = band.GraphRect();
    // Presses across the full width, margins included; the last drag ends at x = 101, outside the
    // control. Getting through the loop is the result, as no value is compared.
    for (int x = 0; x < 100; x += 7) {
        band.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(x, (g.top + g.bottom) / 2));
        band.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, At(x + 3, g.top));
        band.SendMessage(WM_LBUTTONUP, 0, At(x + 3, g.top));
    }
    PumpMessages();
    SUCCEED();
}

TEST(BandWidthAttach, APlaceholderBecomesTheControl)
{
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, u"", WS_POPUP, RECT{40, 40, 680, 370}, nullptr, 0));
    // For a child window the menu argument carries the control id, by which AttachDlgItem finds
    // the window.
    HWND placeholder = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 0, 0, 640, 330, parent.m_hWnd,
                                       reinterpret_cast<HMENU>(static_cast<intptr_t>(1200)), nullptr, nullptr);
    ASSERT_NE(nullptr, placeholder);
    CCtrlBandWidthSetting band;
    ASSERT_TRUE(band.AttachDlgItem(1200, &parent));
    // Asked through the placeholder's own handle: the answer is the control's, so its messages now
    // go to `band`.
    EXPECT_EQ(DLGC_WANTARROWS | DLGC_WANTTAB, static_cast<UINT>(SendMessageW(placeholder, WM_GETDLGCODE, 0, 0)));
    EXPECT_GT(band.Step(), 5);   // laid out over the placeholder
    SendMessageW(placeholder, WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(47, band.SelectedSlot());
    band.DetachWindow();
    // After detaching, the key no longer reaches `band`; otherwise the slot would go on to 46.
    SendMessageW(placeholder, WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(47, band.SelectedSlot());
}

// What the control stores is what a task's rate limiter runs on: a slot
// dragged into the top band lifts the limit for its half hour, the others
// keep their share of the maximum, and the weekend boxes lift it all day.
TEST_F(BandWidth, TheRateLimiterReadsWhatTheControlStores)
{
    ASSERT_NO_FATAL_FAILURE(Make(640));
    tagSYNC_BANDWIDTHLIMIT d{};
    InitBandwidthLimits(&d);
    d.bLimitSpeed = 1;
    d.lMaxKbLimit0 = 1000;
    for (int i = 0; i < kBandwidthSlots; ++i) d.wPercentLimits0[i] = 5000;
    band.SetData(d);
    Drag(20, band.YFromValue(5000), band.GraphRect().top + 3);   // 10:00-10:30

    tagSYNC_BANDWIDTHLIMIT stored = d;   // the page's record: the control writes days and curves
    // `stored` has to begin as a copy of `d`, because GetData does not supply the speed switch or
    // the maximum that the limiter needs.
    band.GetData(&stored);
    CRateLimiter limiter(&stored);
    limiter.SetClock({&LimiterNow, nullptr});
    // 10:10 falls in slot 20 and 15:00 in slot 30, well out of the drag's reach. Limits are in
    // bytes per second: 1000 KB/s x 1024 x 5000 / 10000 = 512000, and -1 means none.
    struct Case {
        WORD day, hour, minute;
        LONG expect;
    } cases[] = {
        {3, 10, 10, -1},                 // Wednesday, the no-limit slot
        {3, 15, 0, 5000 * 1024 / 10},    // half of 1000 KB/s
        {6, 15, 0, -1},                  // Saturday: a weekend box is checked
        {0, 15, 0, -1},                  // Sunday
    };
    for (const Case& c : cases) {
        // Only the weekday field changes between rows while the date stays the 16th, so the
        // expected results depend on the limiter reading the weekday from that field.
        g_limiterNow = SYSTEMTIME{2026, 12, c.day, 16, c.hour, c.minute, 0, 0};
        EXPECT_EQ(c.expect, limiter.GetCurrentLimit(0)) << c.day << " " << c.hour << ":" << c.minute;
    }
}
