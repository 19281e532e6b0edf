// A monitored task between a local folder and a network share, run by the
// service program: a file another client creates on the share arrives on
// the local side within the settle time plus 2 s (the share is watched
// through the server's change notices), one made locally arrives on the
// share, and a rerun without monitoring after a stop or a kill -9 moves
// nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>

#include "E2eProject.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/netshare.h"
#include "platform/system.h"
#include "support/SmbServer.h"

namespace {

constexpr char kPassword[] = "share-monitor-e2e";
// The monitor applies a change once it has settled this long.
constexpr auto kSettle = std::chrono::seconds(7);
// The service's log is written at its end: after the first full run the
// watches are given this long to open.
constexpr auto kWatchesOpen = std::chrono::seconds(2);

E2eSide ShareSide(const SmbServer& server, const std::u16string& folder)
{
    const std::u16string resource = server.SharePath();
    const std::u16string user = WideFromUtf8(server.User());
    return E2eSide{SIDE_SHARE, Utf8FromWide(resource + folder), [resource, user](CVykPropertyBag& bag) {
                       bag.SetString("szNetResource", resource.c_str());
                       bag.SetString("szNetUser", user.c_str());
                       bag.SetProtectedString("szNetPassword", WideFromUtf8(kPassword).c_str());
                   }};
}

// Another client of the share: the file written through the library,
// with an old time.
void WriteThroughShare(const std::u16string& path, const std::string& content, E2eTime when)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &n, nullptr));
    const FILETIME t = FileTimeFromU64((kFileTimeUnixEpochSeconds + uint64_t(when.sec)) * 10000000ULL +
                                       uint64_t(when.nsec) / 100);
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
    CloseHandle(h);
}

bool ShareMonitorExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Waits up to limit for ready(); the time it took, or -1.
template <class Ready>
long long MillisUntil(Ready ready, std::chrono::seconds limit)
{
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < limit) {
        if (ready())
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// The share's server gives its files its own permission bits, and the
// library sets times to the microsecond.
std::vector<std::string> FileDifferences(const std::string& a, const std::string& b)
{
    E2eCompare how;
    how.modes = false;
    how.timeResolutionNs = 1000;
    return TreeDifferences(Snapshot(a), Snapshot(b), how);
}
bool SameFiles(const std::string& a, const std::string& b) { return FileDifferences(a, b).empty(); }

void ExpectSameFiles(const std::string& a, const std::string& b)
{
    const auto diff = FileDifferences(a, b);
    EXPECT_TRUE(diff.empty()) << b << " differs from " << a << ":\n" << JoinLines(diff);
}

}   // namespace

TEST(ShareMonitor, AFileCreatedOnTheShareArrivesWithinTheSettleTimeAndNothingMovesAfterwards)
{
    SmbServer server(kPassword);
    ASSERT_EQ("", server.Error());
    E2eScratch s;
    const std::string local = s.Path("local"), shared = server.ShareFolder() + "/watched";
    ::mkdir(shared.c_str(), 0777);
    MakeTree(local, AwkwardFiles());
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::TwoWay, LocalSide(local), ShareSide(server, u"\\watched"));
    t.Schedule.ScheduleMode |= SCHEDULE_REALTIME;
    t.Misc.DoFullSyncAtBegin = 1;
    p.Save();

    std::u16string resource = server.SharePath();
    NETRESOURCEW r{};
    r.dwType = RESOURCETYPE_DISK;
    r.lpRemoteName = resource.data();
    ASSERT_EQ(0u, WNetAddConnection2W(&r, WideFromUtf8(kPassword).c_str(), WideFromUtf8(server.User()).c_str(), 0));

    const std::string list = "S" + std::to_string(t.General.dwTaskID);
    {
        std::unique_ptr<E2eProcess> monitor = s.Start(p.Path(), list);
        ASSERT_TRUE(monitor);
        // The first full run, then both sides watched.
        if (MillisUntil([&] { return SameFiles(local, shared); }, std::chrono::seconds(30)) < 0) {
            ::kill(monitor->Pid(), SIGTERM);
            monitor->Wait(30000);
            FAIL() << JoinLines(FileDifferences(local, shared)) << "\n" << s.AppLog();
        }
        std::this_thread::sleep_for(kWatchesOpen);

        // Another client creates a file on the share.
        const E2eTime old{1262304000, 123456000};   // 2010-01-01, with microseconds
        const std::string name = "from client 50% #1 Re\xCC\x81sume\xCC\x81.txt";   // NFD
        WriteThroughShare(resource + u"\\watched\\" + WideFromUtf8(name), "made on the share\n", old);
        const long long arrived = MillisUntil([&] { return ShareMonitorExists(local + "/" + name); }, std::chrono::seconds(30));
        if (arrived < 0) {
            ::kill(monitor->Pid(), SIGTERM);
            monitor->Wait(30000);
            FAIL() << "never applied\n" << s.AppLog();
        }
        EXPECT_LE(arrived, std::chrono::duration_cast<std::chrono::milliseconds>(kSettle).count() + 2000)
            << "applied after " << arrived << " ms";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const E2eTree copied = Snapshot(local);
        ASSERT_TRUE(copied.count(name));
        EXPECT_EQ(old.sec * 1000000000LL + old.nsec, copied.at(name).mtimeNs) << "the old time kept";

        // A file made locally goes to the share the same way.
        WriteFileAt(local + "/local #2 100%.txt", "made locally\n", {1230768000, 0});
        EXPECT_LE(0, MillisUntil([&] { return ShareMonitorExists(shared + "/local #2 100%.txt"); }, std::chrono::seconds(30)))
            << s.AppLog();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        // The task stops: the service ends with its monitor.
        ::kill(monitor->Pid(), SIGTERM);
        const E2eRun stopped = monitor->Wait(30000);
        EXPECT_FALSE(stopped.timedOut) << stopped;
        EXPECT_NE(std::string::npos, s.AppLog().find("Monitor is ending-"));
    }
    ExpectSameFiles(local, shared);

    // Without monitoring, a rerun finds nothing to do.
    t.Schedule.ScheduleMode &= ~SCHEDULE_REALTIME;
    p.Save();
    EXPECT_MOVES_NOTHING(s, p, t, local, shared);

    // Monitoring again, killed hard after a change arrived; the rerun
    // completes and then moves nothing.
    t.Schedule.ScheduleMode |= SCHEDULE_REALTIME;
    p.Save();
    {
        std::unique_ptr<E2eProcess> monitor = s.Start(p.Path(), list);
        ASSERT_TRUE(monitor);
        std::this_thread::sleep_for(kWatchesOpen);
        WriteThroughShare(resource + u"\\watched\\second #3.txt", "second\n", {1293840000, 0});
        ASSERT_LE(0, MillisUntil([&] { return ShareMonitorExists(local + "/second #3.txt"); }, std::chrono::seconds(30)))
            << s.AppLog();
        monitor->KillHard();
        monitor->Wait(30000);
    }
    t.Schedule.ScheduleMode &= ~SCHEDULE_REALTIME;
    p.Save();
    const E2eRun rerun = s.Run(p, t);
    EXPECT_EQ(0, rerun.exitCode) << rerun;
    ExpectSameFiles(local, shared);
    EXPECT_MOVES_NOTHING(s, p, t, local, shared);
    WNetCancelConnection2W(resource.c_str(), 0, TRUE);
}
