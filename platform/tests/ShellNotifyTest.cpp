// Mounts and unmounts reach a registered window as the shell's drive
// notices. The test mounts a tmpfs in a mount namespace of its own (a
// second run of this program under unshare -m), inside its scratch folder.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/shellnotify.h"
#include "platform/system.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

// Two message numbers, one for each registration, so that a recorded notice shows which of them it
// came through.
constexpr UINT kNotice = WM_APP + 1;
constexpr UINT kElsewhere = WM_APP + 2;

// Notices in order of arrival, added by NoticeProc during DispatchMessageW and read by WaitFor and
// the test, all on one thread.
std::vector<std::pair<UINT, std::pair<LONG, std::u16string>>> g_seen;

// wParam points to two item pointers and lParam carries the event. The first item is read as a
// UTF-16 path and copied at once; the second has to be null for drive events.
LRESULT NoticeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kNotice || message == kElsewhere) {
        auto* pair = reinterpret_cast<LPCITEMIDLIST*>(wParam);
        g_seen.push_back({message, {static_cast<LONG>(lParam), reinterpret_cast<const WCHAR*>(pair[0])}});
        EXPECT_EQ(nullptr, pair[1]);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Dispatches until a notice of event arrives or the time is up.
bool WaitFor(LONG event, DWORD ms)
{
    const ULONGLONG end = GetTickCount64() + ms;
    while (GetTickCount64() < end) {
        // The list is searched before the queue, so a notice that came in earlier satisfies the
        // wait at once. Whoever waits for a new one of the same kind must clear g_seen first.
        for (const auto& s : g_seen)
            if (s.second.first == event) return true;
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        else Sleep(10);
    }
    return false;
}

std::string SelfPath()
{
    // readlink writes no terminator and returns the length, so the string is built from n. An
    // error gives an empty string.
    char path[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

} // namespace

TEST(ShellNotify, AMountAndItsUnmountReachTheWindowWithTheMountPath)
{
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
    // The variable marks the inner run; without it the program would start itself again and again.
    // Private propagation keeps the inner mounts out of the outer namespace, and the inner run's
    // output is shown if it fails.
    if (!std::getenv("TVX_SHELL_NOTIFY_NAMESPACE")) {
        std::string out;
        const int status = RunTool("TVX_SHELL_NOTIFY_NAMESPACE=1 unshare -m --propagation private '" + SelfPath() +
                                       "' --gtest_filter=ShellNotify.AMountAndItsUnmountReachTheWindowWithTheMountPath 2>&1",
                                   &out);
        EXPECT_EQ(0, status) << out;
        return;
    }
    TempDir dir;
    const std::string point = dir.Join("volume");
    ASSERT_EQ(0, RunTool("mkdir '" + point + "' '" + dir.Join("other") + "'"));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = NoticeProc;
    wc.lpszClassName = u"TvxShellNotifyTest";
    ASSERT_NE(0, RegisterClassExW(&wc));
    HWND hwnd = CreateWindowExW(0, u"TvxShellNotifyTest", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, hwnd);
    // As the main window registers: the desktop, recursive, the drive
    // events; and one registration for a folder the mount is not in.
    const SHChangeNotifyEntry desktop{nullptr, TRUE};
    // The mask has its top bit set and exceeds the largest LONG, hence the cast.
    const ULONG id = SHChangeNotifyRegister(hwnd, 0xFF, static_cast<LONG>(0x800101A0), kNotice, 1, &desktop);
    ASSERT_NE(0u, id);
    const std::u16string other = WideFromNarrow(CP_UTF8, dir.Join("other"));
    // The entry holds a bare pointer into other, which therefore has to outlive the call.
    const SHChangeNotifyEntry elsewhere{reinterpret_cast<LPCITEMIDLIST>(other.c_str()), TRUE};
    const ULONG otherId = SHChangeNotifyRegister(hwnd, 0xFF, SHCNE_DRIVEADD | SHCNE_DRIVEREMOVED, kElsewhere, 1, &elsewhere);
    ASSERT_NE(0u, otherId);

    const std::u16string wide = WideFromNarrow(CP_UTF8, point);
    ASSERT_EQ(0, RunTool("mount -t tmpfs -o size=1m tvxtest '" + point + "'"));
    const bool added = WaitFor(SHCNE_DRIVEADD, 2000);
    // The unmount comes before the ASSERT, so that a missing notice does not end the test with the
    // tmpfs still mounted in the scratch folder.
    RunTool("umount '" + point + "'");
    ASSERT_TRUE(added);
    ASSERT_TRUE(WaitFor(SHCNE_DRIVEREMOVED, 2000));
    // Exactly two notices: the registration for the sibling folder "other" must have added none.
    ASSERT_EQ(2u, g_seen.size());
    EXPECT_EQ(kNotice, g_seen[0].first);
    EXPECT_EQ(SHCNE_DRIVEADD, g_seen[0].second.first);
    EXPECT_EQ(wide, g_seen[0].second.second);
    EXPECT_EQ(kNotice, g_seen[1].first);
    EXPECT_EQ(SHCNE_DRIVEREMOVED, g_seen[1].second.first);
    EXPECT_EQ(wide, g_seen[1].second.second);

    EXPECT_TRUE(SHChangeNotifyDeregister(id));
    EXPECT_TRUE(SHChangeNotifyDeregister(otherId));
    EXPECT_FALSE(SHChangeNotifyDeregister(id));
    // Nothing arrives once deregistered.
    g_seen.clear();
    // The same mount point as before, with both registrations gone. The wait has to run its full
    // 600 ms, as only silence passes.
    ASSERT_EQ(0, RunTool("mount -t tmpfs -o size=1m tvxtest '" + point + "'"));
    EXPECT_FALSE(WaitFor(SHCNE_DRIVEADD, 600));
    RunTool("umount '" + point + "'");
    DestroyWindow(hwnd);
}

TEST(ShellNotify, RefusesWhatItCannotDeliver)
{
    const SHChangeNotifyEntry desktop{nullptr, TRUE};
    // A null window leaves nowhere to deliver, which is answered with id 0, the value the
    // registrations above are checked against.
    EXPECT_EQ(0u, SHChangeNotifyRegister(nullptr, 0xFF, SHCNE_DRIVEADD, kNotice, 1, &desktop));
    EXPECT_FALSE(SHChangeNotifyDeregister(12345));
}
