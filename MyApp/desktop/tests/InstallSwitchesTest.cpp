#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "desktop/InstallSwitches.h"
#include "desktop/UiServices.h"
#include "foundation/MessagePump.h"
#include "platform/codepage.h"
#include "platform/events.h"
#include "platform/handles.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/winuser.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

// A running instance on a thread of its own: it closes at the given
// WM_CLOSE (0: never).
struct FakeInstance {
    std::atomic<int> closes{0};
    std::atomic<int> restores{0};
    int closeAt = 3;
    std::atomic<HWND> hwnd{nullptr};
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread thread;

    static LRESULT Proc(HWND h, UINT m, WPARAM wp, LPARAM lp)
    {
        if (m == WM_NCCREATE)
            SetWindowLongPtrW(h, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
        auto* self = reinterpret_cast<FakeInstance*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (self && m == WM_COMMAND && wp == kCommandRestoreMainWindow) ++self->restores;
        if (self && m == WM_CLOSE) {
            if (++self->closes == self->closeAt) DestroyWindow(h);
            return 0;
        }
        if (m == WM_USER + 1) DestroyWindow(h);
        if (m == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcW(h, m, wp, lp);
    }
    void Start()
    {
        thread = std::thread([this] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = &Proc;
            wc.lpszClassName = u"TvxFakeInstance";
            RegisterClassExW(&wc);
            hwnd = CreateWindowExW(0, u"TvxFakeInstance", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, this);
            SetEvent(ready);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
            if (IsWindow(hwnd)) DestroyWindow(hwnd);
        });
        WaitForSingleObject(ready, INFINITE);
    }
    ~FakeInstance()
    {
        if (thread.joinable()) {
            if (IsWindow(hwnd)) PostMessageW(hwnd, WM_USER + 1, 0, 0);
            thread.join();
        }
        CloseHandle(ready);
    }
};
FakeInstance* g_instance = nullptr;
std::atomic<int> g_boxes{0};

HWND FindFake(int) { return g_instance && IsWindow(g_instance->hwnd) ? g_instance->hwnd.load() : nullptr; }
// The instance's dialog, a window of the desktop; whether it was drawn
// flashed when the box came.
HWND g_dialog = nullptr;
std::atomic<int> g_flashedAtBox{-1};
HWND FindDialog(int) { return g_dialog; }
int CountBox(const WCHAR*, const WCHAR*, UINT)
{
    if (g_dialog) g_flashedAtBox = FlashWindow(g_dialog, FALSE) ? 1 : 0;
    return ++g_boxes, IDCANCEL;
}

std::atomic<ULONGLONG> g_now{0};
ULONGLONG FastClock() { return g_now.fetch_add(1000) + 1000; }

class UninstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TARVENIX_MACHINE_CONFIG_DIR", dir.Join("registry").c_str(), 1);
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quorbel\\Tarvenix 2026", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        const std::u16string install = WideFromUtf8(dir.Join("install"));
        RegSetValueExW(key, u"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(install.c_str()),
                       DWORD((install.size() + 1) * 2));
        RegCloseKey(key);
        RunTool("mkdir -p '" + dir.Join("install") + "' && echo x > '" + module + "'");
        g_boxes = 0;
        g_instance = &instance;
        SetInstanceWindowFinder(&FindFake, nullptr);
        SetMessageBoxHook(&CountBox);
    }
    void TearDown() override
    {
        SetInstanceWindowFinder(nullptr, nullptr);
        SetMessageBoxHook(nullptr);
        SetMessagePumpClock(nullptr);
        g_instance = nullptr;
        unsetenv("TARVENIX_MACHINE_CONFIG_DIR");
    }
    bool ModuleExists() const { return RunTool("test -e '" + module + "'") == 0; }

    TempDir dir;
    std::string module = dir.Join("install/TarvenixApp.0000");
    FakeInstance instance;
};

} // namespace

TEST_F(UninstallTest, AnInstanceClosingAtTheThirdCloseNeedsNoMessageBox)
{
    instance.closeAt = 3;
    instance.Start();
    RunUninstallSwitch();
    EXPECT_EQ(3, instance.closes.load());
    EXPECT_EQ(1, instance.restores.load());
    EXPECT_EQ(0, g_boxes.load());
    EXPECT_FALSE(ModuleExists());
}

TEST_F(UninstallTest, AnInstanceThatStaysIsAskedAboutAndCancelStillDeletes)
{
    instance.closeAt = 0;
    instance.Start();
    const HWND front = CreateWindowExW(0, WC_STATICW, u"front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100,
                                       nullptr, nullptr, nullptr, nullptr);
    g_dialog = CreateWindowExW(0, WC_STATICW, u"dialog", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 10, 200, 100, nullptr,
                               nullptr, nullptr, nullptr);
    SetActiveWindow(front);
    SetInstanceWindowFinder(&FindFake, &FindDialog);
    g_now = 0;
    SetMessagePumpClock(&FastClock);   // ten seconds pass in moments
    RunUninstallSwitch();
    EXPECT_EQ(1, g_boxes.load());
    EXPECT_EQ(1, g_flashedAtBox.load());   // the inactive dialog was drawn flashed
    DestroyWindow(g_dialog);
    DestroyWindow(front);
    g_dialog = nullptr;
    // The instance takes the posted closes on its own thread.
    for (int i = 0; i < 3000 && instance.closes.load() < 10; ++i) Sleep(10);
    EXPECT_EQ(10, instance.closes.load());
    EXPECT_FALSE(ModuleExists());
}
