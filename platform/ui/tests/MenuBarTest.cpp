// Menu bars of top-level windows: the bar and the client area, popups
// opened by the pointer and the keyboard, WM_INITMENUPOPUP before they
// show and WM_COMMAND after a choice; tool bar resources.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>

#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/errors.h"
#include "platform/resources.h"

using namespace uitest;

namespace {

// Checks a window's menu bar, tool bar resources and menu item data through Win32 calls, driving
// the Qt widgets behind them with simulated keys and clicks. The window procedure appends selected
// messages to the shared g_seen, and tests read it after Pump has drained the queue. A test clears
// g_seen before the action it examines, because the lookup returns the oldest match. The fixture
// makes a new window and menu for each test and closes popups left open before destroying them.
struct CSeen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Shared by the window procedure and the tests. Seen hands out pointers into it, so clearing,
// pumping or any further message can invalidate an earlier result.
std::vector<CSeen> g_seen;
constexpr UINT WM_DONE = WM_APP + 60;

// Messages listed here are recorded and answered with 0; the others get default handling.
// WM_INITMENUPOPUP also enables Exit in the popup named by wParam, which the keyboard test relies
// on to choose an item that the resource loads greyed.
LRESULT BarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITMENUPOPUP:
        // The owner's last word on the popup's items counts.
        EnableMenuItem(reinterpret_cast<HMENU>(wParam), ID_FILE_EXIT, MF_BYCOMMAND | MF_ENABLED);
        g_seen.push_back({message, wParam, lParam});
        return 0;
    case WM_COMMAND:
    case WM_SIZE:
    case WM_DONE:
        g_seen.push_back({message, wParam, lParam});
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

const WCHAR* BarClass()
{
    // The static initialiser registers the class once per process, since registering the same name
    // again would fail. Each call still checks the stored result.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = BarProc;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
        wc.lpszClassName = u"TvxUiMenuBarTest";
        return RegisterClassExW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return u"TvxUiMenuBarTest";
}

// Runs the thread's queue until everything queued so far is handled.
void Pump(HWND hwnd)
{
    // The marker is queued behind the messages already posted. When the first one is dispatched, a
    // second is posted, so messages posted while handling the first round are handled too; the
    // loop ends at done == 2 or when GetMessageW returns 0 or less.
    PostMessageW(hwnd, WM_DONE, 0, 0);
    MSG msg;
    int done = 0;
    while (done < 2 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        if (msg.hwnd == hwnd && msg.message == WM_DONE && ++done == 1) PostMessageW(hwnd, WM_DONE, 0, 0);
    }
    // The window procedure records the markers as well; removing them leaves just the messages a
    // test may ask about.
    std::erase_if(g_seen, [](const CSeen& s) { return s.message == WM_DONE; });
}

// Returns the oldest match, or null if there is none. The pointer is valid only until g_seen
// changes.
const CSeen* Seen(UINT message)
{
    for (const CSeen& s : g_seen)
        if (s.message == message) return &s;
    return nullptr;
}

void CloseMenus()
{
    // Closing one popup may reveal its parent, so the active one is fetched again each time. The
    // limit of 10 keeps a popup that refuses to close from hanging the test.
    for (int i = 0; i < 10 && QApplication::activePopupWidget(); ++i) QApplication::activePopupWidget()->close();
}

struct CMenuBarFixture : ::testing::Test {
    HWND hwnd = nullptr;
    HMENU menu = nullptr;
    void SetUp() override
    {
        g_seen.clear();
        menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(IDR_MENU));
        ASSERT_TRUE(menu);
        hwnd = CreateWindowExW(0, BarClass(), u"Bar", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 300, 200, nullptr,
                               menu, nullptr, nullptr);
        ASSERT_TRUE(hwnd);
        SetForegroundWindow(hwnd);
        SetFocus(hwnd);
    }
    void TearDown() override
    {
        CloseMenus();
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
        DestroyMenu(menu);   // the window never owns it
    }
    // Fetches the widget from the window's record at each call; the cast gives null if the record
    // holds no QMenuBar.
    QMenuBar* Bar() { return qobject_cast<QMenuBar*>(tvx_ui::Find(hwnd)->menuBar); }
};

} // namespace

TEST_F(CMenuBarFixture, TheBarTakesItsHeightFromTheClientArea)
{
    EXPECT_EQ(menu, GetMenu(hwnd));
    RECT window, client;
    GetWindowRect(hwnd, &window);
    GetClientRect(hwnd, &client);
    EXPECT_EQ(300, window.right - window.left);
    EXPECT_EQ(200, window.bottom - window.top);
    EXPECT_EQ(300, client.right);
    EXPECT_LT(client.bottom, 200);
    EXPECT_GT(client.bottom, 150);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    // With a bar 22 pixels high, for example, client.bottom is 178 and the client origin lies 200
    // - 178 = 22 below the window's top.
    EXPECT_EQ(window.top + (200 - client.bottom), origin.y);   // the client area lies below the bar

    // Drops the messages from creating the window, so that the WM_SIZE found below can come only
    // from removing the menu.
    g_seen.clear();
    ASSERT_TRUE(SetMenu(hwnd, nullptr));
    EXPECT_FALSE(GetMenu(hwnd));
    GetClientRect(hwnd, &client);
    EXPECT_EQ(200, client.bottom);
    const CSeen* size = Seen(WM_SIZE);
    ASSERT_TRUE(size);
    // The high word of WM_SIZE's lParam is the new client height, here the full 200 once the bar
    // is gone.
    EXPECT_EQ(200, HIWORD(size->lParam));

    ASSERT_TRUE(SetMenu(hwnd, menu));
    // Resizing with the menu attached again shows that the bar's height is also taken off a later
    // size, not just off the first one.
    SetWindowPos(hwnd, nullptr, 0, 0, 320, 260, SWP_NOMOVE | SWP_NOZORDER);
    GetClientRect(hwnd, &client);
    EXPECT_EQ(320, client.right);
    EXPECT_LT(client.bottom, 260);

    // A child window has no menu bar.
    const HWND child = CreateWindowExW(0, BarClass(), u"", WS_CHILD, 0, 0, 10, 10, hwnd, nullptr, nullptr, nullptr);
    EXPECT_FALSE(SetMenu(child, menu));
}

TEST_F(CMenuBarFixture, KeyboardOpensThePopupsAndTheChoiceComesAsCommand)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int position;
    };
    const Case cases[] = {
        {Qt::Key_F, Qt::AltModifier, 0},
        {Qt::Key_V, Qt::AltModifier, 1},
        {Qt::Key_Alt, Qt::NoModifier, 0},   // Alt alone
        {Qt::Key_F10, Qt::NoModifier, 0},
    };
    const HMENU file = GetSubMenu(menu, 0);
    // Establishes the starting state; without it, finding Exit enabled after the loop would prove
    // nothing about the owner's handler.
    EXPECT_TRUE(GetMenuState(file, ID_FILE_EXIT, MF_BYCOMMAND) & MF_GRAYED);   // as the resource has it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Without this, each later case would find the first case's WM_INITMENUPOPUP.
        g_seen.clear();
        QTest::keyClick(WidgetOf(hwnd), c.key, c.mods);
        Pump(hwnd);
        const CSeen* init = Seen(WM_INITMENUPOPUP);
        ASSERT_TRUE(init);
        // wParam is the popup's handle and the low word of lParam its position on the bar, so
        // Alt+V must give submenu 1 and position 1.
        EXPECT_EQ(reinterpret_cast<WPARAM>(GetSubMenu(menu, c.position)), init->wParam);
        EXPECT_EQ(c.position, LOWORD(init->lParam));
        EXPECT_TRUE(QApplication::activePopupWidget());
        // The next key goes to the window, so no popup may still be open from this case.
        CloseMenus();
    }

    // The owner enabled Exit on opening the popup.
    EXPECT_FALSE(GetMenuState(file, ID_FILE_EXIT, MF_BYCOMMAND) & MF_GRAYED);
    g_seen.clear();
    QTest::keyClick(WidgetOf(hwnd), Qt::Key_F, Qt::AltModifier);
    Pump(hwnd);
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_TRUE(popup);
    // The first Down lands on Open, the second passes the separator and lands on Exit.
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Down);   // over the separator to Exit
    QTest::keyClick(popup, Qt::Key_Return);
    Pump(hwnd);
    const CSeen* command = Seen(WM_COMMAND);
    ASSERT_TRUE(command);
    // Comparing the whole wParam also requires a zero high word, which with a zero lParam marks a
    // command from a menu.
    EXPECT_EQ(static_cast<WPARAM>(ID_FILE_EXIT), command->wParam);
    EXPECT_EQ(0, command->lParam);

    // A letter no item has opens nothing.
    g_seen.clear();
    QTest::keyClick(WidgetOf(hwnd), Qt::Key_Q, Qt::AltModifier);
    Pump(hwnd);
    EXPECT_FALSE(Seen(WM_INITMENUPOPUP));
    EXPECT_FALSE(QApplication::activePopupWidget());
}

TEST_F(CMenuBarFixture, ThePointerOpensAPopupAndDrawMenuBarShowsNewItems)
{
    QMenuBar* bar = Bar();
    ASSERT_TRUE(bar);
    QList<QAction*> actions = bar->actions();
    ASSERT_EQ(2, actions.size());
    // Clicks the centre of the second entry, so the position reported below must be 1.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(actions[1]).center());
    Pump(hwnd);
    const CSeen* init = Seen(WM_INITMENUPOPUP);
    ASSERT_TRUE(init);
    EXPECT_EQ(1, LOWORD(init->lParam));
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_TRUE(popup);
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
    Pump(hwnd);
    const CSeen* command = Seen(WM_COMMAND);
    ASSERT_TRUE(command);
    EXPECT_EQ(static_cast<WPARAM>(ID_VIEW_LOG), command->wParam);

    // Changes only the menu; the widget's actions stay at 2 until DrawMenuBar rebuilds them as 3.
    AppendMenuW(menu, MF_STRING, 40100, u"&Help");
    EXPECT_EQ(2, Bar()->actions().size());   // until the bar is drawn again
    ASSERT_TRUE(DrawMenuBar(hwnd));
    // The earlier list is a copy taken before the rebuild, so it has to be fetched again.
    actions = Bar()->actions();
    ASSERT_EQ(3, actions.size());
    EXPECT_EQ(QStringLiteral("&Help"), actions[2]->text());
    g_seen.clear();
    QTest::keyClick(WidgetOf(hwnd), Qt::Key_H, Qt::AltModifier);   // a command on the bar itself
    Pump(hwnd);
    command = Seen(WM_COMMAND);
    ASSERT_TRUE(command);
    EXPECT_EQ(40100u, command->wParam);
}

TEST(ToolBarResources, ReadInThePublishedLayoutHoweverWritten)
{
    for (WORD id : {IDR_TOOLBAR, IDR_TOOLBAR_RAW}) {
        SCOPED_TRACE(id);
        HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_TOOLBAR);
        ASSERT_TRUE(r);
        const auto* words = static_cast<const WORD*>(LockResource(LoadResource(nullptr, r)));
        // 14 bytes are seven WORDs, exactly what is copied next; the size is asserted first so the
        // copy can't run past the resource.
        ASSERT_EQ(14u, SizeofResource(nullptr, r));
        const std::vector<WORD> got(words, words + 7);
        // The 3 counts the entries that follow it, where 0 stands for the separator between the
        // two commands.
        const std::vector<WORD> expected = {1, 16, 15, 3, ID_FILE_OPEN, 0, ID_VIEW_LOG};
        EXPECT_EQ(expected, got);
    }
}

TEST(MenuItemInfo, ReadsAndWritesTheFieldsTheMaskNames)
{
    HMENU bar = LoadMenuW(nullptr, MAKEINTRESOURCEW(IDR_MENU));
    ASSERT_TRUE(bar);
    WCHAR text[130];
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_TYPE | MIIM_DATA;
    info.dwTypeData = text;
    // cch works both ways: the buffer's size in characters going in, the text's length coming out.
    // It must be set again before each call that reads text.
    info.cch = 130;
    ASSERT_TRUE(GetMenuItemInfoW(bar, 0, TRUE, &info));
    EXPECT_EQ(GetSubMenu(bar, 0), info.hSubMenu);
    EXPECT_EQ(u"&File", std::u16string(text));
    // "&File" has five characters, counting the ampersand but not the terminating null.
    EXPECT_EQ(5u, info.cch);

    const HMENU file = GetSubMenu(bar, 0);
    info.dwTypeData = text;
    info.cch = 130;
    ASSERT_TRUE(GetMenuItemInfoW(file, 1, TRUE, &info));
    EXPECT_EQ(MFT_SEPARATOR, info.fType & MFT_SEPARATOR);
    // Four characters hold three of the text and the null, so "E&xit" is cut to "E&x", while cch
    // still reports the full length of 5.
    info.cch = 4;   // a short buffer gets what fits
    ASSERT_TRUE(GetMenuItemInfoW(file, ID_FILE_EXIT, FALSE, &info));
    EXPECT_EQ(u"E&x", std::u16string(text));
    EXPECT_EQ(5u, info.cch);
    EXPECT_EQ(static_cast<UINT>(ID_FILE_EXIT), info.wID);
    EXPECT_EQ(MFS_GRAYED, info.fState & MFS_GRAYED);

    MENUITEMINFOW set{};
    set.cbSize = sizeof set;
    set.fMask = MIIM_DATA | MIIM_STATE;
    set.dwItemData = 0x0407;   // as the language menu keeps its languages
    set.fState = MFS_CHECKED;
    // The search by command goes down from the bar into its popups; the item is then read back
    // through the File popup itself.
    ASSERT_TRUE(SetMenuItemInfoW(bar, ID_FILE_EXIT, FALSE, &set));
    info.fMask = MIIM_DATA | MIIM_STATE;
    ASSERT_TRUE(GetMenuItemInfoW(file, ID_FILE_EXIT, FALSE, &info));
    EXPECT_EQ(0x0407u, info.dwItemData);
    // Setting the state replaces it whole: the item was greyed before and is now only checked.
    EXPECT_EQ(MFS_CHECKED, info.fState);
    EXPECT_FALSE(GetMenuItemInfoW(bar, 9999, FALSE, &info));
    EXPECT_EQ(ERROR_MENU_ITEM_NOT_FOUND, GetLastError());
    // Destroys the popups along with the bar, so the file handle is dead from here on.
    DestroyMenu(bar);
}
