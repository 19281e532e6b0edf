// What a menu tells its owner while it is open (WM_INITMENU, WM_MENUSELECT),
// items the owner measures and draws, the system menu, and the system
// metrics beside the toolkit's own sizes.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/commctrl.h"
#include "platform/errors.h"
#include "platform/monitors.h"
#include "platform/resources.h"
#include "platform/system.h"

using namespace uitest;

namespace {

// Records what an owner window is told while its menus are open and compares the order, ids and
// flags with what Win32 promises, then checks system menus and metrics. The owner's procedure
// fills the shared g_seen, also copying data out of the measure and draw structures. Tests drive
// the Qt widgets, pump the queue and then read the record. For a popup that blocks its caller, a
// test stores a callback in g_onInitPopup beforehand, and the procedure schedules it when the
// popup is about to open.
struct CSeen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    ULONG_PTR data = 0;   // of a measured or drawn item
    UINT state = 0;       // of a drawn item
};
std::vector<CSeen> g_seen;
constexpr UINT WM_DONE = WM_APP + 80;
// Used once and then emptied. It must be set before the popup opens, and it may capture a test's
// locals by reference, so it must not outlive that test.
std::function<void()> g_onInitPopup;   // drives the popup once it is open

LRESULT OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITMENU:
    case WM_MENUSELECT:
    case WM_COMMAND:
        g_seen.push_back({message, wParam, lParam});
        return 0;
    case WM_INITMENUPOPUP:
        g_seen.push_back({message, wParam, lParam});
        // The message arrives before the popup shows, so the zero timer puts the callback off
        // until the event loop runs again. The exchange empties the global first, so a second
        // popup can't run it again.
        if (g_onInitPopup) QTimer::singleShot(0, std::exchange(g_onInitPopup, nullptr));
        return 0;
    case WM_MEASUREITEM: {
        auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        // Only menu items are handled here; other control types break out to the default
        // procedure.
        if (m->CtlType != ODT_MENU) break;
        m->itemWidth = 80;
        m->itemHeight = 20;
        // The structure is the sender's and may be gone after this call, so the item's data is
        // copied, not the pointer alone.
        g_seen.push_back({message, wParam, lParam, m->itemData});
        return TRUE;
    }
    case WM_DRAWITEM: {
        // Red while highlighted, green otherwise, over the whole item.
        auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        if (d->CtlType != ODT_MENU) break;
        // The two colours let the test tell from a single pixel whether the item was drawn
        // highlighted.
        HBRUSH b = CreateSolidBrush((d->itemState & ODS_SELECTED) ? RGB(255, 0, 0) : RGB(0, 160, 0));
        FillRect(d->hDC, &d->rcItem, b);
        DeleteObject(b);
        // Unlike the other entries, this one does not keep the message's own parameters: wParam
        // holds hwndItem (the menu) and lParam the item's id, both taken from the structure while
        // it is valid.
        g_seen.push_back({message, reinterpret_cast<WPARAM>(d->hwndItem), static_cast<LPARAM>(d->itemID), d->itemData, d->itemState});
        return TRUE;
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

const WCHAR* OwnerClass()
{
    static const bool registered = RegisterTestClass(u"TvxUiMenuOwner", OwnerProc);
    EXPECT_TRUE(registered);
    return u"TvxUiMenuOwner";
}

void Pump()
{
    // Handles the posted messages up to the markers; the Qt events left over are processed after
    // that.
    PumpTwoRounds(WM_DONE);
    // The toolkit's queued calls (the end of a bar's menu loop) too.
    QCoreApplication::processEvents();
}

// Returns copies in the order of arrival, so a result stays valid when g_seen grows or is cleared.
std::vector<CSeen> Seen(UINT message)
{
    std::vector<CSeen> out;
    for (const CSeen& s : g_seen)
        if (s.message == message) out.push_back(s);
    return out;
}

// Gives the position of the first match, or g_seen.size() when there is none, which places a
// missing message after all recorded ones.
size_t IndexOf(UINT message)
{
    for (size_t i = 0; i < g_seen.size(); ++i)
        if (g_seen[i].message == message) return i;
    return g_seen.size();
}

// The form WM_MENUSELECT takes when a menu closes: all flag bits set and no menu handle.
bool Closing(const CSeen& s) { return HIWORD(s.wParam) == 0xFFFF && s.lParam == 0; }

struct COwnerFixture : ::testing::Test {
    HWND owner = nullptr;
    void SetUp() override
    {
        g_seen.clear();
        owner = CreateWindowExW(0, OwnerClass(), u"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 300, 200, nullptr,
                                nullptr, nullptr, nullptr);
        ASSERT_TRUE(owner);
        SetForegroundWindow(owner);
    }
    void TearDown() override
    {
        // A callback that never ran may still refer to locals of the finished test, so it is
        // dropped before closing popups or destroying the window can send more messages.
        g_onInitPopup = nullptr;
        for (int i = 0; i < 10 && QApplication::activePopupWidget(); ++i) QApplication::activePopupWidget()->close();
        if (IsWindow(owner)) DestroyWindow(owner);
    }
};

} // namespace

TEST_F(COwnerFixture, TheBarsMenuLoopReportsItsStartEachHighlightAndItsEnd)
{
    const HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(IDR_MENU));
    ASSERT_TRUE(menu && SetMenu(owner, menu));
    auto* bar = qobject_cast<QMenuBar*>(tvx_ui::Find(owner)->menuBar);
    ASSERT_TRUE(bar);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(bar->actions()[0]).center());
    Pump();
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_TRUE(popup);
    QTest::keyClick(popup, Qt::Key_Down);   // Open...
    Pump();
    // Moves within the same menu loop instead of closing and clicking again, which is why a single
    // WM_INITMENU but two WM_INITMENUPOPUP are expected.
    bar->setActiveAction(bar->actions()[1]);   // on to the View popup, as the pointer moves there
    Pump();
    popup = QApplication::activePopupWidget();
    ASSERT_TRUE(popup);
    QTest::keyClick(popup, Qt::Key_Down);   // Log
    Pump();
    // One Escape for the popup and one for the bar; the loop then closes whatever is still open.
    // The Pump after it lets the queued end of the menu loop arrive before anything is counted.
    QTest::keyClick(popup, Qt::Key_Escape);
    QTest::keyClick(bar, Qt::Key_Escape);
    for (int i = 0; i < 10 && QApplication::activePopupWidget(); ++i) QApplication::activePopupWidget()->close();
    Pump();

    // One loop: WM_INITMENU with the bar before the first popup's
    // WM_INITMENUPOPUP, none when moving to the next popup.
    const std::vector<CSeen> init = Seen(WM_INITMENU);
    ASSERT_EQ(1u, init.size());
    EXPECT_EQ(reinterpret_cast<WPARAM>(menu), init[0].wParam);
    EXPECT_LT(IndexOf(WM_INITMENU), IndexOf(WM_INITMENUPOPUP));
    EXPECT_EQ(2u, Seen(WM_INITMENUPOPUP).size());

    const std::vector<CSeen> selects = Seen(WM_MENUSELECT);
    ASSERT_FALSE(selects.empty());
    // Looks for a highlight with this id, menu and flags. All bits of flag must be set, so 0
    // accepts any flags, but MF_HILITE is required in each case.
    auto selected = [&](UINT id, HMENU in, UINT flag) {
        for (const CSeen& s : selects)
            if (LOWORD(s.wParam) == id && reinterpret_cast<HMENU>(s.lParam) == in && (HIWORD(s.wParam) & flag) == flag &&
                (HIWORD(s.wParam) & MF_HILITE))
                return true;
        return false;
    };
    EXPECT_TRUE(selected(ID_FILE_OPEN, GetSubMenu(menu, 0), 0));
    // Requires MF_CHECKED as well, so the flags must carry the item's own state besides the
    // highlight.
    EXPECT_TRUE(selected(ID_VIEW_LOG, GetSubMenu(menu, 1), MF_CHECKED));
    // A popup's entry on the bar is named by its position.
    EXPECT_TRUE(selected(1, menu, MF_POPUP));
    EXPECT_TRUE(Closing(selects.back()));
    // Together with the check above, this means one closing message, sent last; moving from one
    // popup to the next must not send one.
    EXPECT_EQ(1, std::count_if(selects.begin(), selects.end(), Closing));
    // Detaches the menu before it is destroyed, so the owner, which lives until TearDown, isn't
    // left with a dead handle.
    SetMenu(owner, nullptr);
    DestroyMenu(menu);
}

TEST_F(COwnerFixture, OwnerDrawnItemsAreMeasuredAndDrawnByTheOwner)
{
    const HMENU popup = CreatePopupMenu();
    AppendMenuW(popup, MF_STRING, 501, u"&Plain");
    // With MF_OWNERDRAW the last argument is the owner's data, not a text; it comes back as
    // itemData when the item is measured and drawn.
    AppendMenuW(popup, MF_OWNERDRAW, 502, reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(0x1234)));
    AppendMenuW(popup, MF_OWNERDRAW | MF_CHECKED, 503, reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(0x5678)));
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_DATA;
    ASSERT_TRUE(GetMenuItemInfoW(popup, 502, FALSE, &info));
    EXPECT_EQ(MFT_OWNERDRAW, info.fType & MFT_OWNERDRAW);
    EXPECT_EQ(0x1234u, info.dwItemData);

    QImage before, after;
    QRect itemRect;
    // Runs while TrackPopupMenu below is still waiting. The locals captured by reference stay
    // alive because that call returns before they go out of scope.
    g_onInitPopup = [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        // Index 1 is item 502, the first owner-drawn one, after the plain item 501.
        QAction* drawn = menu->actions().value(1);
        itemRect = menu->actionGeometry(drawn);
        // Grabbing renders the menu, so the owner draws the item now, before it is highlighted;
        // the second grab catches it highlighted.
        before = menu->grab().toImage();
        menu->setActiveAction(drawn);   // highlighted as the pointer or the keys would
        QCoreApplication::processEvents();
        after = menu->grab().toImage();
        // Chooses the highlighted item and so ends TrackPopupMenu, which returns 502 because of
        // TPM_RETURNCMD instead of posting a command.
        QTest::keyClick(menu, Qt::Key_Return);
    };
    EXPECT_EQ(502, TrackPopupMenu(popup, TPM_RETURNCMD, 100, 100, 0, owner, nullptr));
    Pump();

    // WM_INITMENU comes first, with the popup.
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(static_cast<UINT>(WM_INITMENU), g_seen.front().message);
    EXPECT_EQ(reinterpret_cast<WPARAM>(popup), g_seen.front().wParam);
    std::vector<ULONG_PTR> measured;
    for (const CSeen& s : Seen(WM_MEASUREITEM)) measured.push_back(s.data);
    // Only presence is checked, so the items may be measured in any order and more than once.
    EXPECT_NE(measured.end(), std::find(measured.begin(), measured.end(), 0x1234u));
    EXPECT_NE(measured.end(), std::find(measured.begin(), measured.end(), 0x5678u));
    // The item is as large as measured, with the check mark's column.
    EXPECT_EQ(20, itemRect.height());
    // The owner asked for 80 by 20; the height is kept as it is, while the width gains at least
    // the check mark's column.
    EXPECT_GE(itemRect.width(), 80 + GetSystemMetrics(SM_CXMENUCHECK));

    bool checkedDrawn = false, selectedDrawn = false;
    for (const CSeen& s : Seen(WM_DRAWITEM)) {
        EXPECT_EQ(reinterpret_cast<WPARAM>(popup), s.wParam);   // hwndItem is the menu
        // Each draw of 503 overwrites the result, so the last one counts. For 502 a single
        // highlighted draw is enough, since it is also drawn without the highlight.
        if (s.lParam == 503) checkedDrawn = (s.state & ODS_CHECKED) && s.data == 0x5678u;
        if (s.lParam == 502 && (s.state & ODS_SELECTED)) selectedDrawn = true;
    }
    EXPECT_TRUE(checkedDrawn);
    EXPECT_TRUE(selectedDrawn);
    ASSERT_FALSE(before.isNull());
    ASSERT_FALSE(after.isNull());
    const QPoint probe = itemRect.center();
    // qRgb yields full alpha, so the pixel's alpha bits are forced on and only the colour is
    // compared.
    EXPECT_EQ(qRgb(0, 160, 0), before.pixel(probe) | 0xFF000000u);
    EXPECT_EQ(qRgb(255, 0, 0), after.pixel(probe) | 0xFF000000u);
    // The highlight of an owner-drawn item is named by its id, and the
    // menu's end is told.
    const std::vector<CSeen> selects = Seen(WM_MENUSELECT);
    EXPECT_TRUE(std::any_of(selects.begin(), selects.end(), [&](const CSeen& s) {
        return LOWORD(s.wParam) == 502 && (HIWORD(s.wParam) & MF_OWNERDRAW) && reinterpret_cast<HMENU>(s.lParam) == popup;
    }));
    ASSERT_FALSE(selects.empty());
    EXPECT_TRUE(Closing(selects.back()));
    DestroyMenu(popup);
}

TEST(SystemMenu, StandardCommandsGreyedAsTheWindowStands)
{
    struct Row {
        const char* what;
        DWORD style;
        int show;
        std::vector<UINT> items;     // separators as 0
        std::vector<UINT> greyed;
    };
    const Row rows[] = {
        {"sizable, normal", WS_OVERLAPPEDWINDOW, SW_SHOWNORMAL,
         {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, 0, SC_CLOSE}, {SC_RESTORE}},
        {"sizable, maximised", WS_OVERLAPPEDWINDOW, SW_SHOWMAXIMIZED,
         {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, 0, SC_CLOSE}, {SC_MOVE, SC_SIZE, SC_MAXIMIZE}},
        {"dialog frame", WS_POPUP | WS_CAPTION | WS_SYSMENU, SW_SHOWNORMAL, {SC_MOVE, 0, SC_CLOSE}, {}},
    };
    for (const Row& row : rows) {
        const HWND hwnd = CreateWindowExW(0, OwnerClass(), u"Sys", row.style, 50, 50, 200, 150, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(hwnd);
        ShowWindow(hwnd, row.show);
        const HMENU m = GetSystemMenu(hwnd, FALSE);
        ASSERT_TRUE(IsMenu(m)) << row.what;
        // A second call must return the same handle, not make another copy.
        EXPECT_EQ(m, GetSystemMenu(hwnd, FALSE)) << row.what;   // the window's one copy
        std::vector<UINT> items, greyed;
        for (int i = 0; i < GetMenuItemCount(m); ++i) {
            const UINT state = GetMenuState(m, static_cast<UINT>(i), MF_BYPOSITION);
            // Separators become 0, which keeps their place in items and lets the test below leave
            // them out of greyed.
            const UINT id = (state & MF_SEPARATOR) ? 0 : GetMenuItemID(m, i);
            items.push_back(id);
            if (id && (state & MF_GRAYED)) greyed.push_back(id);
        }
        EXPECT_EQ(row.items, items) << row.what;
        EXPECT_EQ(row.greyed, greyed) << row.what;
        WCHAR text[32];
        GetMenuStringW(m, SC_CLOSE, text, 32, MF_BYCOMMAND);
        EXPECT_EQ(u"&Close\tAlt+F4", std::u16string(text)) << row.what;
        DestroyWindow(hwnd);
        // The handle is read before the window is destroyed and is never destroyed here, as the
        // menu belongs to the window.
        EXPECT_FALSE(IsMenu(m)) << row.what;   // gone with the window
    }
    const HWND hwnd = CreateWindowExW(0, OwnerClass(), u"Sys", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    const HMENU first = GetSystemMenu(hwnd, FALSE);
    // TRUE resets the menu to the standard one: the call returns null and the copy fetched before
    // stops being a menu.
    EXPECT_EQ(nullptr, GetSystemMenu(hwnd, TRUE));
    EXPECT_FALSE(IsMenu(first));
    DestroyWindow(hwnd);
    EXPECT_EQ(nullptr, GetSystemMenu(hwnd, FALSE));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
}

TEST(SystemMetrics, FollowTheToolkitAndScaleWithTheDpi)
{
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    ASSERT_GT(dpi, 0);
    // The parts the toolkit draws: its scroll bar and its menu bar.
    QScrollBar scroll(Qt::Vertical);
    EXPECT_EQ(scroll.sizeHint().width(), GetSystemMetrics(SM_CXVSCROLL));
    const HWND hwnd = CreateWindowExW(0, OwnerClass(), u"M", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200, nullptr,
                                      nullptr, nullptr, nullptr);
    const HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(IDR_MENU));
    SetMenu(hwnd, menu);
    RECT client;
    GetClientRect(hwnd, &client);
    // The bar's height is what the client area lost: if client.bottom is 178, SM_CYMENU must be
    // 22.
    EXPECT_EQ(200 - client.bottom, GetSystemMetrics(SM_CYMENU));
    EXPECT_EQ(static_cast<UINT>(dpi), GetDpiForWindow(hwnd));
    DestroyWindow(hwnd);
    DestroyMenu(menu);
    EXPECT_EQ(0u, GetDpiForWindow(hwnd));

    struct Row {
        int index;
        // For 0 the first check is skipped, since such a value comes from the toolkit; only its
        // scaling is tested.
        int at96;   // 0: scaled from the screen's value
    };
    const Row rows[] = {{SM_CYCAPTION, 23}, {SM_CXFRAME, 4}, {SM_CXSMICON, 16}, {SM_CXMENUCHECK, 15}, {SM_CYMENU, 0}, {SM_CXVSCROLL, 0}};
    for (const Row& row : rows) {
        const int here = GetSystemMetrics(row.index);
        if (row.at96) {
            // MulDiv rounds to the nearest: a caption of 23 at 96 dpi gives 23 at 96 and 35 at
            // 144, from 34.5.
            EXPECT_EQ(MulDiv(row.at96, dpi, 96), here) << row.index;
        }
        // Doubling the dpi must exactly double the value in use, so the expectation holds whatever
        // the display's dpi is.
        EXPECT_EQ(MulDiv(here, 2 * dpi, dpi), GetSystemMetricsForDpi(row.index, static_cast<UINT>(2 * dpi))) << row.index;
    }
    // Not every metric scales: the border stays 1 at 192 dpi and the screen's width stays in real
    // pixels.
    EXPECT_EQ(1, GetSystemMetricsForDpi(SM_CXBORDER, 192));
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), GetSystemMetricsForDpi(SM_CXSCREEN, 192));
    EXPECT_EQ(1024, GetSystemMetrics(SM_CXSCREEN));   // the test display
    EXPECT_EQ(0, GetSystemMetricsForDpi(SM_CYCAPTION, 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(static_cast<UINT>(QApplication::doubleClickInterval()), GetDoubleClickTime());

    NONCLIENTMETRICSW m{};
    m.cbSize = sizeof m;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0));
    // A negative height means the character height without internal leading. Nine points at 96 dpi
    // are 9 * 96 / 72 = 12, so -12 is expected there.
    EXPECT_EQ(-MulDiv(9, dpi, 72), m.lfMenuFont.lfHeight);
    EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), m.iScrollWidth);
    ASSERT_TRUE(SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0, 144));
    // The dpi passed in counts here, not the screen's: 9 * 144 / 72 = 18.
    EXPECT_EQ(-18, m.lfMessageFont.lfHeight);
    // A size too small for the structure must be refused with an error, not filled in part.
    m.cbSize = 8;
    EXPECT_FALSE(SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, 8, &m, 0, 96));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}
