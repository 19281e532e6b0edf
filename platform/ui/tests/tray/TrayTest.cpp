// Tray icons against a test desktop's tray: a status notifier watcher and
// notification server (tray_host.py) on a private session bus. Both start
// before the toolkit does, since it looks for a tray once per process.
#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/errors.h"
#include "platform/resources.h"
#include "platform/shellapi.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

using namespace uitest;

namespace {

// Tests tray icons from both ends: the program's calls to Shell_NotifyIconW, and what a tray host
// on a private bus sees and sends back. The global g_tray starts the bus and then the host during
// static initialization, before main runs. A test adds an icon, sends the host commands through
// Ask, and reads the host's lines through WaitFor. The host's actions come back as WM_TRAY
// messages to TrayOwnerProc, which stores them in g_events for Events to check. Both waiting
// methods pump the message queue, since nothing reaches the owner window otherwise.
class CTestTray {
public:
    CTestTray()
    {
        std::ifstream cmdline("/proc/self/cmdline");
        const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        // Listing the tests needs no bus or host, so none is started. host stays null and error
        // stays empty in that case, which is harmless only because no test body runs.
        if (args.find("--gtest_list_tests") != std::string::npos) return;
        try {
            busFolder = std::make_unique<TempDir>();
            bus = std::make_unique<ChildProcess>(std::vector<std::string>{
                "/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                // The session configuration would leave its socket in /tmp.
                "--address=unix:dir=" + busFolder->Path()});
            std::string address;
            if (!bus->ReadLine(address) || address.empty()) {
                error = "dbus-daemon gave no address";
                return;
            }
            // Has to come before the host starts and before the toolkit connects, so that both use
            // this bus. The last argument replaces an address already in the environment.
            setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
            host = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/python3", TVX_UI_TRAY_HOST});
            std::string line;
            if (!host->ReadLine(line) || line != "ready") error = "the tray host did not start: " + line;
        } catch (const std::exception& e) {
            // An exception leaving the constructor of a global would end the process before any
            // test ran. The text is kept instead, and SetUp fails each test with it.
            error = e.what();
        }
    }
    // Members are destroyed in reverse order: the host goes before its bus, and the folder with
    // the bus's socket goes last.
    std::unique_ptr<TempDir> busFolder;
    std::unique_ptr<ChildProcess> bus;
    std::unique_ptr<ChildProcess> host;
    std::string error;
};

CTestTray g_tray;

constexpr UINT WM_TRAY = WM_APP + 40;
constexpr UINT WM_DRIVE_MENU = WM_APP + 41;
constexpr UINT kIconId = 7;

struct CEvent {
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<CEvent> g_events;
UINT g_chosen = 0;
bool g_menuShown = false;

// The icon the owner adds again when the tray host comes back.
NOTIFYICONDATAW* g_readd = nullptr;
int g_readded = 0;

LRESULT TrayOwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The message number is assigned at run time, so it is compared with if and cannot be a case
    // label.
    static const UINT taskbarCreated = RegisterWindowMessageW(u"TaskbarCreated");
    if (message == taskbarCreated) {
        // g_readd is null except in the test of a returning host, so other tests ignore this
        // message.
        if (g_readd && Shell_NotifyIconW(NIM_ADD, g_readd)) ++g_readded;
        return 0;
    }
    if (message == WM_TRAY) {
        g_events.push_back({wParam, lParam});
        // In version 4 the low word of lParam is the event and the high word the icon's id, while
        // wParam carries the screen position used for the menu below.
        if (LOWORD(lParam) == WM_CONTEXTMENU) {
            // The owner's menu, as a program opens it; chosen by keys.
            HMENU menu = CreatePopupMenu();
            AppendMenuW(menu, MF_STRING, 1048, u"&Open Main Window");
            AppendMenuW(menu, MF_STRING | MF_GRAYED, 1633, u"&Stop All Tasks");
            AppendMenuW(menu, MF_STRING, 57665, u"E&xit");
            // Posted before the menu opens, because TrackPopupMenu returns only once the menu has
            // closed.
            PostMessageW(hwnd, WM_DRIVE_MENU, 0, 0);   // handled inside the menu's loop
            // TPM_RETURNCMD makes the call return the chosen id instead of sending WM_COMMAND; the
            // O key picks the first item, so 1048 is stored.
            g_chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, GET_X_LPARAM(wParam),
                                                        GET_Y_LPARAM(wParam), 0, hwnd, nullptr));
            DestroyMenu(menu);
        }
        return 0;
    }
    if (message == WM_DRIVE_MENU) {
        QWidget* popup = QApplication::activePopupWidget();
        g_menuShown = popup != nullptr;
        if (popup) QTest::keyClick(popup, Qt::Key_O);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

struct CTrayFixture : ::testing::Test {
    HWND hwnd = nullptr;
    NOTIFYICONDATAW nid{};

    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running, so no test uses a host
        // that did not start.
        ASSERT_EQ("", g_tray.error);
        g_events.clear();
        // The window class lasts for the whole process and a second registration of the name would
        // fail, so the static registers it once for all tests.
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = TrayOwnerProc;
            wc.lpszClassName = u"TvxTrayOwner";
            return RegisterClassExW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        hwnd = CreateWindowExW(0, u"TvxTrayOwner", u"Owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                               nullptr, nullptr);
        ASSERT_TRUE(hwnd);
        nid.cbSize = sizeof nid;
        nid.hWnd = hwnd;
        nid.uID = kIconId;
        nid.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
        nid.uCallbackMessage = WM_TRAY;
        nid.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_TEST));
        ASSERT_TRUE(nid.hIcon);
        SetTip(u"Tarvenix 2026");
    }
    void TearDown() override
    {
        // hwnd is still null when SetUp stopped early.
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
    }
    void SetTip(const std::u16string& tip)
    {
        // copy writes no terminator, so one place is left free and the NUL is set by hand. A
        // longer tip is cut to fit.
        const size_t n = tip.copy(nid.szTip, std::size(nid.szTip) - 1);
        nid.szTip[n] = 0;
    }

    // Runs the thread's queue and the toolkit until the host says a line
    // that begins with prefix; the line, or "" when it never comes.
    std::string WaitFor(const std::string& prefix)
    {
        // Bounds the wait: 1500 rounds with nothing to do take at least 30 seconds through the 20
        // ms wait at the end.
        for (int round = 0; round < 1500; ++round) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            std::string line;
            if (g_tray.host->ReadLine(line, 20)) {
                // Lines with another beginning are dropped for good, so a test has to wait for the
                // host's lines in the order they come.
                if (line.rfind(prefix, 0) == 0) return line;
                continue;
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        return "";
    }
    std::string Ask(const std::string& command)
    {
        g_tray.host->WriteLine(command);
        // The reply is matched by the command's first word: "menu 10 20" waits for "reply menu".
        // Without a space find gives npos and substr takes the whole command, so "tooltip" waits
        // for "reply tooltip".
        return WaitFor("reply " + command.substr(0, command.find(' ')));
    }
    // Runs the queue until the owner heard count events; version 4 has
    // the icon's id beside the event, the older form in wParam.
    std::vector<WORD> Events(size_t count, bool version4 = true)
    {
        for (int round = 0; round < 1500 && g_events.size() < count; ++round) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (g_events.size() < count) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        std::vector<WORD> v;
        // Returns everything heard, even beyond count, so a surplus event makes the caller's
        // comparison fail. If the wait runs out, the list is short and fails the same way.
        for (const CEvent& e : g_events) {
            EXPECT_EQ(kIconId, version4 ? HIWORD(e.lParam) : e.wParam);
            v.push_back(version4 ? LOWORD(e.lParam) : static_cast<WORD>(e.lParam));
        }
        g_events.clear();
        return v;
    }
};

} // namespace

TEST_F(CTrayFixture, TheIconRegistersWithTheHostAndItsMenuOpens)
{
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
    // The same window and id name the same icon, so the second add is refused.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &nid));
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    nid.uVersion = NOTIFYICON_VERSION_4;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_SETVERSION, &nid));
    EXPECT_NE("", WaitFor("registered "));
    EXPECT_EQ("reply tooltip Tarvenix 2026", Ask("tooltip"));
    // Only the members named in uFlags are taken from the record, so this changes the tip alone.
    nid.uFlags = NIF_TIP;
    SetTip(u"Running: 2 tasks");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &nid));
    EXPECT_EQ("reply tooltip Running: 2 tasks", Ask("tooltip"));

    // The host's menu request: the owner hears it and opens its menu.
    EXPECT_EQ("reply menu ok", Ask("menu 10 20"));
    EXPECT_EQ((std::vector<WORD>{WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU}), Events(3));
    // The owner handles WM_CONTEXTMENU inside DispatchMessageW, which returns after the menu has
    // closed. Both globals are therefore set by the time Events returns.
    EXPECT_TRUE(g_menuShown);
    EXPECT_EQ(1048u, g_chosen);

    // The host's activation.
    EXPECT_EQ("reply activate ok", Ask("activate 5 5"));
    EXPECT_EQ((std::vector<WORD>{WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT, WM_LBUTTONDBLCLK}), Events(4));

    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &nid));
    EXPECT_EQ(ERROR_NOT_FOUND, GetLastError());
}

TEST_F(CTrayFixture, ABalloonArrivesAndItsClickIsHeard)
{
    // Without NOTIFYICON_VERSION_4.
    nid.uFlags |= NIF_INFO;
    const std::u16string title = u"Tarvenix", text = u"Task \"Photos\" finished";
    // The limits are one less than the 64 and 256 units of the arrays; the rest of nid is zero,
    // which ends the strings.
    title.copy(nid.szInfoTitle, 63);
    text.copy(nid.szInfo, 255);
    nid.dwInfoFlags = NIIF_INFO;
    nid.uTimeout = 5000;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
    const std::string note = WaitFor("notify ");
    ASSERT_NE("", note);
    // The line is "notify ID TITLE|TEXT" and the id starts at position 7. In "notify 12
    // Tarvenix|..." the next space is at 9, so the id is "12" and the title starts at 10.
    EXPECT_EQ("Tarvenix|Task \"Photos\" finished", note.substr(note.find(' ', 7) + 1));
    const std::string id = note.substr(7, note.find(' ', 7) - 7);
    EXPECT_EQ("reply click ok", Ask("click " + id));
    EXPECT_EQ((std::vector<WORD>{NIN_BALLOONSHOW, NIN_BALLOONUSERCLICK}), Events(2, false));

    // A later balloon is a notification of its own.
    nid.uFlags = NIF_INFO;
    const std::u16string failed = u"Task \"Music\" failed";
    // The new text has 19 units and the old one 22, so without this NUL the old "hed" would stay
    // at the end.
    nid.szInfo[failed.copy(nid.szInfo, 255)] = 0;
    nid.dwInfoFlags = NIIF_ERROR;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &nid));
    const std::string second = WaitFor("notify ");
    EXPECT_NE(std::string::npos, second.find("|Task \"Music\" failed")) << second;
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
}

TEST_F(CTrayFixture, BadRecordsAreRefused)
{
    // Each bad record is a copy with one member spoiled, so nid itself stays valid for the last
    // check.
    NOTIFYICONDATAW short_ = nid;
    short_.cbSize = 100;
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &short_));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    NOTIFYICONDATAW noWindow = nid;
    noWindow.hWnd = nullptr;
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &noWindow));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &nid));   // never added
    EXPECT_EQ(ERROR_NOT_FOUND, GetLastError());
}

TEST_F(CTrayFixture, AReturningHostMakesTheOwnerAddItsIconAgain)
{
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
    ASSERT_NE("", WaitFor("registered "));
    g_readd = &nid;
    // The desktop's panel restarts: the old host ends, a new one starts.
    g_tray.host->CloseStdin();
    // Waits for the old host to end, so that the two never run side by side.
    g_tray.host->Wait();
    g_tray.host = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/python3", TVX_UI_TRAY_HOST});
    std::string line;
    ASSERT_TRUE(g_tray.host->ReadLine(line));
    ASSERT_EQ("ready", line);
    // The new host's arrival reaches the owner as TaskbarCreated, and its window procedure adds
    // the icon from g_readd while this loop dispatches.
    for (int round = 0; round < 500 && !g_readded; ++round) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    EXPECT_EQ(1, g_readded);
    EXPECT_NE("", WaitFor("registered "));
    // nid still has the full set of flags from SetUp, so the icon added again brings its tip
    // along.
    EXPECT_EQ("reply tooltip Tarvenix 2026", Ask("tooltip"));
    // nid belongs to this fixture and ends with it, so the global must not keep pointing at it.
    g_readd = nullptr;
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
}
