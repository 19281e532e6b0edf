// Volumes that come and go reach the frame as "WM_VOLUME_CHANGE": the test
// mounts a tmpfs inside its scratch folder in a mount namespace of its own
// (a second run of this program under unshare -m).
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/winuser.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "uikit/ShellNotify.h"

namespace {

// Tests how CShellNotify turns shell notices into volume messages for its window. FrameProc passes
// a notice to the object in g_notify, whose HandleNotify sends the volume message back to the same
// window, and FrameProc records it in g_volumes. The first test gets its notices from real mounts
// and pumps messages until enough entries are there; the second calls HandleNotify itself, so
// g_notify may stay null.
CShellNotify* g_notify = nullptr;
std::vector<std::pair<WPARAM, std::u16string>> g_volumes;

LRESULT FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == ShellNotifyMessage() && g_notify) return g_notify->HandleNotify(wParam, lParam);
    if (message == VolumeChangeMessage()) {
        // The path is copied into a string of its own here, so the entry doesn't depend on
        // lParam's buffer once the message returns.
        g_volumes.push_back({wParam, reinterpret_cast<const WCHAR*>(lParam)});
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeFrame()
{
    // A class name can be registered just once per process, and both tests make a frame. A failed
    // registration leaves the flag false, so the next call tries again.
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = FrameProc;
        wc.lpszClassName = u"TvxVolumeFrame";
        registered = RegisterClassExW(&wc) != 0;
    }
    return CreateWindowExW(0, u"TvxVolumeFrame", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

// Counts all entries since the last clear, not new ones: after waiting for 1, the next wait asks
// for 2. PeekMessageW doesn't block, so the deadline holds even when no message comes.
bool WaitForVolumes(size_t count, DWORD ms)
{
    const ULONGLONG end = GetTickCount64() + ms;
    while (g_volumes.size() < count && GetTickCount64() < end) {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        else Sleep(10);
    }
    return g_volumes.size() >= count;
}

std::string SelfPath()
{
    char path[PATH_MAX] = {};
    // readlink adds no terminator, so the length comes from its result; -1 on failure gives an
    // empty string.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}   // namespace

TEST(ShellNotify, AMountedAndUnmountedVolumeReachesTheFrame)
{
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
    // The variable marks the inner run; without it each run would start another.
    if (!std::getenv("TVX_UIKIT_VOLUME_NAMESPACE")) {
        std::string out;
        const int status = RunTool("TVX_UIKIT_VOLUME_NAMESPACE=1 unshare -m --propagation private '" + SelfPath() +
                                       "' --gtest_filter=ShellNotify.AMountedAndUnmountedVolumeReachesTheFrame 2>&1",
                                   &out);
        EXPECT_EQ(0, status) << out;
        // A skipped test also exits with 0, so the status alone wouldn't prove that the inner test
        // ran.
        EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
        return;
    }
    TempDir dir;
    const std::string point = dir.Join("volume");
    ASSERT_EQ(0, RunTool("mkdir '" + point + "'"));
    HWND frame = MakeFrame();
    ASSERT_NE(nullptr, frame);
    CShellNotify notify;
    g_notify = &notify;
    ASSERT_TRUE(notify.Register(frame));
    EXPECT_TRUE(notify.Register(frame));   // a second call changes nothing

    const std::u16string wide = WideFromUtf8(point);
    ASSERT_EQ(0, RunTool("mount -t tmpfs -o size=1m tvxvolume '" + point + "'"));
    // The result is checked only after the umount, since a failing ASSERT returns at once and
    // would leave the volume mounted.
    const bool added = WaitForVolumes(1, 3000);
    RunTool("umount '" + point + "'");
    ASSERT_TRUE(added);
    ASSERT_TRUE(WaitForVolumes(2, 3000));
    // wParam is 2 for a volume that came and 0 for one that went.
    EXPECT_EQ(2u, g_volumes[0].first);
    EXPECT_EQ(wide, g_volumes[0].second);
    EXPECT_EQ(0u, g_volumes[1].first);
    EXPECT_EQ(wide, g_volumes[1].second);

    EXPECT_TRUE(notify.Unregister());
    EXPECT_FALSE(notify.Unregister());
    // The two old entries would otherwise satisfy the next wait at once.
    g_volumes.clear();
    ASSERT_EQ(0, RunTool("mount -t tmpfs -o size=1m tvxvolume '" + point + "'"));
    EXPECT_FALSE(WaitForVolumes(1, 800));
    RunTool("umount '" + point + "'");
    g_notify = nullptr;
    DestroyWindow(frame);
}

TEST(ShellNotify, NoticesWithoutAPathOrOfOtherEventsSendNothing)
{
    HWND frame = MakeFrame();
    ASSERT_NE(nullptr, frame);
    CShellNotify never;
    EXPECT_EQ(0, never.Unregister());
    CShellNotify notify;
    ASSERT_TRUE(notify.Register(frame));
    g_volumes.clear();
    const std::u16string empty;
    const std::u16string mount = u"/media/usb";
    LPCITEMIDLIST none[2] = {nullptr, nullptr};
    LPCITEMIDLIST blank[2] = {reinterpret_cast<LPCITEMIDLIST>(empty.c_str()), nullptr};
    LPCITEMIDLIST media[2] = {reinterpret_cast<LPCITEMIDLIST>(mount.c_str()), nullptr};
    EXPECT_EQ(1, notify.HandleNotify(reinterpret_cast<WPARAM>(none), SHCNE_DRIVEADD));
    EXPECT_EQ(1, notify.HandleNotify(reinterpret_cast<WPARAM>(blank), SHCNE_DRIVEADD));
    EXPECT_EQ(1, notify.HandleNotify(reinterpret_cast<WPARAM>(media), SHCNE_MEDIAREMOVED));
    EXPECT_EQ(1, notify.HandleNotify(0, SHCNE_DRIVEREMOVED));
    EXPECT_TRUE(g_volumes.empty());
    // The three "added" events give 2.
    for (LONG event : {SHCNE_MEDIAINSERTED, SHCNE_DRIVEADD, SHCNE_DRIVEADDGUI})
        notify.HandleNotify(reinterpret_cast<WPARAM>(media), event);
    // No messages are pumped here, so the three entries show that HandleNotify delivers before it
    // returns.
    ASSERT_EQ(3u, g_volumes.size());
    for (const auto& v : g_volumes) EXPECT_EQ(std::make_pair(WPARAM(2), mount), v);
    g_volumes.clear();
    DestroyWindow(frame);
}
