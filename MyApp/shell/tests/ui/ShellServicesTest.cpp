// The shell's small services: saved placements, the list of open result
// windows, the AutoPlay question, and powering off and locking through a
// login manager (python3-dbusmock's logind on a bus of the test's own).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/sessionpower.h"
#include "platform/winuser.h"
#include "shell/ShellServices.h"
#include "support/LogindStandIn.h"
#include "support/TempDir.h"
#include "tasks/ProductKeys.h"

namespace {

// Tests the shell's services from outside, on windows of one class registered here, with the user
// settings pointed at a temporary folder for each test. Placements go through save and load, or
// are written raw into the registry to try records of other shapes and sizes. The window procedure
// below plays the window that may veto AutoPlay. The login-manager tests build on the same
// fixture; there StartBus has to come before the first power or lock call, because it sets the bus
// address which that call will use.
LRESULT AutoplayAnswerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The drive arrives as a bit mask with A: at bit 0, so E: is 1 << 4 = 16. A nonzero answer is
    // the veto.
    if (message == WM_APP + 7) return wParam == (1u << 4) ? 1 : 0;   // only E: is cancelled
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeWindow(const char16_t* title, DWORD style = WS_OVERLAPPEDWINDOW)
{
    // A static local, so the class is registered on the first call only; registering the same name
    // again would fail.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = AutoplayAnswerProc;
        wc.lpszClassName = u"TvxShellServicesTest";
        return RegisterClassExW(&wc) != 0;
    }();
    // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that has
    // a result.
    EXPECT_TRUE(registered);
    return CreateWindowExW(0, u"TvxShellServicesTest", title, style, 60, 70, 300, 200, nullptr, nullptr, nullptr,
                           nullptr);
}

struct ShellServicesTest : ::testing::Test {
    TempDir dir;
    void SetUp() override { setenv("TARVENIX_USER_CONFIG_DIR", dir.Join("user").c_str(), 1); }
    void TearDown() override { unsetenv("TARVENIX_USER_CONFIG_DIR"); }
    // Writes the bytes as they are, past SaveWindowPosition, so that n can be a size no real
    // record has.
    void PutPlacement(const char16_t* name, const void* data, DWORD n)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, (std::u16string(kProductKey) + u"\\WindowPosition").c_str(),
                                                 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        RegSetValueExW(key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), n);
        RegCloseKey(key);
    }
};

}   // namespace

TEST_F(ShellServicesTest, PlacementsAreSavedAsTheirRecordAndReadBack)
{
    HWND w = MakeWindow(u"Placed");
    ASSERT_TRUE(w);
    ShowWindow(w, SW_SHOW);
    RECT shown{};
    GetWindowRect(w, &shown);
    ASSERT_TRUE(SaveWindowPosition(u"MainWnd", w, u"Test"));
    WINDOWPLACEMENT p{};
    ASSERT_TRUE(LoadWindowPosition(u"MainWnd", &p));
    // Three 4-byte fields, two points of 8 bytes and a rectangle of 16 make 44. The structure was
    // zeroed before, so the length comes from the load.
    EXPECT_EQ(44u, p.length);
    EXPECT_EQ(static_cast<UINT>(SW_SHOWNORMAL), p.showCmd);
    EXPECT_EQ(shown.left, p.rcNormalPosition.left);
    EXPECT_EQ(shown.bottom, p.rcNormalPosition.bottom);

    // Hidden in the tray: show command 0.
    ShowWindow(w, SW_HIDE);
    ASSERT_TRUE(SaveWindowPosition(u"MainWnd", w, u"Test"));
    ASSERT_TRUE(LoadWindowPosition(u"MainWnd", &p));
    EXPECT_EQ(0u, p.showCmd);
    DestroyWindow(w);
    EXPECT_FALSE(SaveWindowPosition(u"MainWnd", w, u"Test")) << "no window, nothing saved";

    // A minimised record's minimised position reads as 0x80000000 twice.
    for (UINT show : {static_cast<UINT>(SW_SHOWMINIMIZED), static_cast<UINT>(SW_MINIMIZE)}) {
        // The stored minimised position is 12, 34, so the values expected below can only come from
        // the load replacing it; the bottom of 400 shows that the rectangle is left alone.
        WINDOWPLACEMENT stored{44, 0, show, {12, 34}, {-1, -1}, {1, 2, 300, 400}};
        PutPlacement(u"Minimised", &stored, sizeof stored);
        ASSERT_TRUE(LoadWindowPosition(u"Minimised", &p));
        EXPECT_EQ(static_cast<LONG>(0x80000000u), p.ptMinPosition.x);
        EXPECT_EQ(static_cast<LONG>(0x80000000u), p.ptMinPosition.y);
        EXPECT_EQ(400, p.rcNormalPosition.bottom);
    }
    // Missing, over-long and short values: FALSE, the caller's default place.
    BYTE longer[45] = {44};
    // One byte more than a record. The first byte is 44, so the length field looks right and only
    // the size of the value can give it away.
    PutPlacement(u"Long", longer, sizeof longer);
    PutPlacement(u"Short", longer, 20);
    for (const char16_t* name : {u"Long", u"Short", u"Nothing"}) EXPECT_FALSE(LoadWindowPosition(name, &p));
}

TEST_F(ShellServicesTest, TheOpenResultWindowIsTheFirstThatStillExists)
{
    CDlgMngr list;
    HWND a = MakeWindow(u"A"), b = MakeWindow(u"B");
    EXPECT_EQ(nullptr, list.GetOpenWindow());
    list.AddWindow(a);
    list.AddWindow(b);
    list.AddWindow(a);   // listed once
    EXPECT_EQ(a, list.GetOpenWindow());
    DestroyWindow(a);    // gone without removing itself
    EXPECT_EQ(b, list.GetOpenWindow());
    list.RemoveWindow(b);
    // The destroyed first window was never taken off the list, so this also shows that a dead
    // handle is passed over.
    EXPECT_EQ(nullptr, list.GetOpenWindow());
    DestroyWindow(b);
}

TEST_F(ShellServicesTest, AutoPlayIsCancelledOnlyWhenTheWindowSaysSo)
{
    HWND w = MakeWindow(u"Frame");
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, RegisterAutoplayCanceller(w, WM_APP + 7, &cookie));
    // The mask is 1 shifted by the letter's distance from A, in either case: e: gives 4 and so 16,
    // Z: gives 25. Paths without a drive letter give 0. A: and Z: have a mask but are allowed,
    // because the window answers 0 for them.
    struct Case {
        const char16_t* path;
        DWORD mask;
        HRESULT verdict;
    } cases[] = {
        {u"E:\\", 1u << 4, S_FALSE}, {u"e:\\DCIM", 1u << 4, S_FALSE}, {u"A:", 1u, S_OK},
        {u"Z:\\", 1u << 25, S_OK},   {u"1:\\", 0, S_OK},              {u"\\\\server\\share", 0, S_OK},
        {u"/media/stick", 0, S_OK},  {u"", 0, S_OK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.mask, CQueryCancelAutoplay::DriveMask(c.path));
        EXPECT_EQ(c.verdict, QueryAutoplayCancellers(c.path));
    }
    RevokeAutoplayCanceller(cookie);
    // The window still exists and would still veto E:, so the changed verdict comes from the
    // revoked cookie.
    EXPECT_EQ(S_OK, QueryAutoplayCancellers(u"E:\\"));
    // A window that is gone never cancels.
    CQueryCancelAutoplay gone(w, WM_APP + 7);
    DestroyWindow(w);
    EXPECT_EQ(S_OK, gone.AllowAutoPlay(u"E:\\", 0, nullptr, 0));
}

namespace {

// The system bus is read once, by its first use in this process.
struct LogindFixture : ShellServicesTest {
    // Made in StartBus, since each test chooses whether the bus has a login manager. As a member
    // of the derived fixture it is destroyed before the temporary folder it was given.
    std::unique_ptr<CLogindStandIn> logind;
    void StartBus(bool withLogind)
    {
        logind = std::make_unique<CLogindStandIn>(dir.Path(), withLogind);
        ASSERT_EQ("", logind->error);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", logind->address.c_str(), 1);
    }
    std::string Calls() { return logind->Calls(); }
};

}   // namespace

TEST_F(LogindFixture, PowerOffAndLockGoToTheLoginManager)
{
    // A fatal failure in StartBus leaves only that function. The wrapper ends the test as well;
    // otherwise the power-off below would go to whatever bus the process had before.
    ASSERT_NO_FATAL_FAILURE(StartBus(true));
    EXPECT_TRUE(ShutdownSystem(EWX_POWEROFF | EWX_FORCEIFHUNG));
    EXPECT_TRUE(LockComputer());
    const std::string log = Calls();
    // False is the argument of PowerOff, which tells the login manager not to ask the user
    // interactively.
    EXPECT_NE(std::string::npos, log.find("PowerOff False")) << log;
    EXPECT_NE(std::string::npos, log.find("LockSession")) << log;
    // Kinds of ending it does not do.
    EXPECT_FALSE(ExitWindowsEx(EWX_LOGOFF, 0));
    EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
}

TEST_F(LogindFixture, WithoutALoginManagerBothFailAndSayWhy)
{
    // The bus itself runs here and only the login service is absent, so the error is about the
    // service.
    ASSERT_NO_FATAL_FAILURE(StartBus(false));
    EXPECT_FALSE(ExitWindowsEx(EWX_POWEROFF, 0));
    EXPECT_EQ(ERROR_SERVICE_NOT_ACTIVE, GetLastError());
    EXPECT_NE(std::u16string::npos, SessionManagerError().find(u"org.freedesktop.login1")) ;
    EXPECT_FALSE(LockComputer());
    EXPECT_FALSE(SessionManagerError().empty());
}
