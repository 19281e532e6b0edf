// The speed-limit switch of a running service task, as the desktop's Speed
// Limit command uses it: "limitspd:" switches the task's bandwidth limit
// off and on while it uploads to FTP, and the task-state record carries
// the limit in KB/s while it applies (0 when switched off).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "service/PipeClient.h"
#include "service/PipeProtocol.h"
#include "support/PyftpdServer.h"
#include "tasks/SideKinds.h"
#include "tasks/TaskMngr.h"
#include "ServiceFixture.h"

namespace {

// The request goes out with its ending null counted in. A failed call is reported here but does
// not stop the test, and the reply then holds whatever had arrived.
std::string Ask(const std::string& request)
{
    std::string reply;
    EXPECT_TRUE(CallServiceCommand(request + '\0', &reply, 0, 20000)) << request;
    return reply;
}
// Replies are compared byte for byte with their nulls, so a refusal is two null-ended strings in a
// row: "NG:0\r\n", then "FAILED\r\n".
std::string Reply(const std::string& text) { return text + '\0'; }
// A file that is not there yet counts as 0 bytes, so the size can be asked during the upload
// without an exception.
uintmax_t SizeOf(const std::string& path)
{
    std::error_code e;
    const uintmax_t n = std::filesystem::file_size(path, e);
    return e ? 0 : n;
}

// The limit the state record shows; -1 when the task cannot be asked.
int LimitShown(uint32_t id)
{
    tagSVC_TASK_STATE s{};
    return SvcGetTaskState(id, &s) == 1 ? s.wSpeedLimit : -1;
}

// Tries ms / 20 times with a sleep of 20 ms between (20000 gives 1000 tries), and once more after
// the last sleep. The condition's own time comes on top, so slow calls make the wait longer than
// ms.
template <class Condition>
bool WaitFor(Condition condition, int ms)
{
    for (int i = 0; i < ms / 20; ++i) {
        if (condition()) return true;
        Sleep(20);
    }
    return condition();
}

TEST(SpeedLimit, TheSwitchLiftsAndRestoresTheLimitOfARunningTask)
{
    Daemon d;
    PyftpdServer ftp({});
    ASSERT_EQ("", ftp.Error());
    const std::string one = d.dir.Join("one");
    ::mkdir(one.c_str(), 0755);
    // 16 KB/s: half a minute for this file unless the limit is lifted.
    const size_t size = 480 * 1024;
    WriteNative(one + "/big.bin", std::string(size, 'x'));
    ASSERT_EQ(0, RunTool("mkdir -p '" + ftp.RootFolder() + "/up'"));

    // This manager lives in the test's process. The daemon gets the task through the file saved
    // below, so the save has to come before "Start".
    CTaskMngr tasks;
    auto* t = new tagSYNC_ITEM;
    t->General.dwTaskID = 1;
    t->bServiceTask = 1;
    for (size_t i = 0; i < sizeof t->guid; ++i) reinterpret_cast<uint8_t*>(&t->guid)[i] = static_cast<uint8_t>(i + 3);
    SafeCopyW(t->General.szTaskName, u"Limited upload", 72);
    t->General.bAutoName = 0;
    t->General.iDirection = DIRECTION_1_TO_2;
    SafeCopyW(t->General.Side1.szFolder, WideFromUtf8(one).c_str(), kSideFolderSize);
    t->General.Side2.dwFileSys = SIDE_FTP;
    SafeCopyW(t->General.Side2.szFolder, u"/up", kSideFolderSize);
    CVykPropertyBag& bag = t->General.Side2.Property;
    bag.SetString("szServer", u"127.0.0.1");
    bag.SetInt("iPort", static_cast<int>(ftp.Port()));
    bag.SetString("szUser", u"anonymous");
    bag.SetProtectedString("szPassword", u"guest");
    bag.SetInt("iUseSSL", 0);
    bag.SetInt("bPassive", 1);
    bag.SetString("strRootDir", u"/up");
    tagSYNC_BANDWIDTHLIMIT& limit = t->BandwidthLimit;
    limit.bLimitSpeed = 1;
    limit.dwNoLimitDays = 0;
    // Both limits and all slots get the same values, so the limit does not depend on the hour or
    // day of the test. The state record is expected to show the full 16.
    limit.lMaxKbLimit0 = limit.lMaxKbLimit1 = 16;
    for (int i = 0; i < kBandwidthSlots; ++i) limit.wPercentLimits0[i] = limit.wPercentLimits1[i] = 10000;
    CSyncGroup::InsertTask(tasks.GetServiceGroup(1), t, -1);
    ASSERT_EQ(1, tasks.SaveTaskFile(WideFromUtf8(d.data + "/service.qmvr").c_str(), 1));

    std::string out;
    ASSERT_EQ(0, RunService("Start", &out)) << out;
    ASSERT_TRUE(d.WaitForLog("is successfully.")) << d.Log();
    ASSERT_TRUE(SvcWakeCommandPipe());
    // The request is the task's id, then 0 for off or 1 for on. An accepted switch answers with
    // the new state, "OK:0" or "OK:1".
    EXPECT_EQ(Reply("NG:0\r\n") + Reply("FAILED\r\n"), Ask("limitspd:1:0\r\n")) << "not running yet";

    ASSERT_EQ(Reply("OK\r\n"), Ask("sync:M(1)\r\n"));
    // The OK above does not mean that the upload has begun, so the test waits until a limit shows
    // before it switches anything.
    ASSERT_TRUE(WaitFor([] { return LimitShown(1) > 0; }, 20000)) << d.Log();
    EXPECT_EQ(16, LimitShown(1));
    EXPECT_EQ(Reply("OK:0\r\n"), Ask("limitspd:1:0\r\n"));
    EXPECT_EQ(0, LimitShown(1)) << "switched off";
    EXPECT_EQ(Reply("OK:1\r\n"), Ask("limitspd:1:1\r\n"));
    EXPECT_EQ(16, LimitShown(1)) << "on again";
    const std::string landed = ftp.RootFolder() + "/up/big.bin";
    // Part of the file must still be missing here, or the time measured below would prove nothing.
    EXPECT_LT(SizeOf(landed), size) << "still held by the limit";

    const auto lifted = std::chrono::steady_clock::now();
    EXPECT_EQ(Reply("OK:0\r\n"), Ask("limitspd:1:0\r\n"));
    tagSVC_TASK_STATE s{};
    // The end of the run is status 0 together with a last-run time. The two halves of the time are
    // or-ed, so a non-zero value in either is enough.
    ASSERT_TRUE(WaitFor(
        [&] { return SvcGetTaskState(1, &s) == 1 && s.dwStatus == 0 && (s.ftLast.dwLowDateTime | s.ftLast.dwHighDateTime); },
        20000))
        << d.Log();
    // At 16 KB/s, 12 seconds carry about 192 KB of the 480 KB, so with more than that left the run
    // can end in time only without the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - lifted, std::chrono::seconds(12)) << "the rest went unlimited";
    EXPECT_EQ(size, SizeOf(landed));
    EXPECT_EQ(0, LimitShown(1)) << "no run";
    EXPECT_EQ(Reply("NG:0\r\n") + Reply("FAILED\r\n"), Ask("limitspd:1:1\r\n"));
    RunService("Stop");
}

}   // namespace
