// Runs killed with SIGKILL in the middle of a large upload, then started
// again: the rerun sends only what the server does not hold yet (the
// bytes are counted by a relay between the service and the server), the
// file arrives whole, and nothing unfinished stays on the server.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CountingRelay.h"
#include "E2eProject.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "support/SshdServer.h"

namespace {

// By the sizes alone: cheap enough to look every millisecond.
uint64_t LargestFileBelow(const std::string& root)
{
    uint64_t largest = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        const uint64_t size = it->file_size(error);
        if (!error && size > largest) largest = size;
    }
    return largest;
}

// Killed while the file goes up, at least 40 % of it on the server; the
// rerun sends the rest (and the SSH traffic around it), not all of it. By
// the task's worker count: with workers the file goes up on a worker's
// connection.
class SftpResume : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SftpResume, AKilledUploadToSftpSendsOnlyTheRest)
{
    SshdServer server(SshdServer::Options{});
    ASSERT_TRUE(server.Error().empty()) << server.Error();
    CountingRelay relay(server.Port());
    ASSERT_NE(0u, relay.Port());
    E2eScratch s;
    // The server sees a /tmp of its own: the target lies in its folder.
    const std::string one = s.Path("one"), two = server.DataFolder() + "/two";
    const size_t size = 200u << 20;
    MakeTree(one, {{"big.bin", RandomBytes(size)}, {"small.txt", "small"}});
    ::mkdir(two.c_str(), 0755);
    E2eSide sftp{SIDE_SFTP, two, [&](CVykPropertyBag& bag) {
                     bag.SetString("szServer", u"127.0.0.1");
                     bag.SetInt("iPort", static_cast<int>(relay.Port()));
                     bag.SetString("szUser", WideFromUtf8(server.User()).c_str());
                     bag.SetProtectedString("szPassword", WideFromUtf8(server.Password()).c_str());
                     bag.SetString("strRootDir", WideFromUtf8(two).c_str());
                     bag.SetString("Adv.HostKeyFingerprint", WideFromUtf8(server.HostFingerprint()).c_str());
                 }};
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), sftp);
    t.CopyOptions.iNumOfThread = GetParam();
    p.Save();

    std::unique_ptr<E2eProcess> first = s.Start(p.Path(), "S" + std::to_string(t.General.dwTaskID));
    ASSERT_TRUE(first);
    const auto started = std::chrono::steady_clock::now();
    while (first->Running() && LargestFileBelow(two) < size / 10 * 4 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    first->KillHard();
    const E2eRun killed = first->Wait();
    ASSERT_EQ(128 + SIGKILL, killed.exitCode) << "the run ended before it could be killed\n" << killed;
    const uint64_t held = LargestFileBelow(two);
    ASSERT_LT(held, size) << "killed after the whole file had arrived";

    relay.Reset();
    const E2eRun rerun = s.Run(p, t);
    EXPECT_EQ(0, rerun.exitCode) << rerun << s.AppLog();
    // SFTP keeps whole seconds and sets its own modes.
    E2eCompare how;
    how.modes = false;
    how.timeResolutionNs = 1000000000;
    const auto differences = TreeDifferences(Snapshot(one), Snapshot(two), how);
    EXPECT_TRUE(differences.empty()) << JoinLines(differences);
    // The missing part and at most a slice's worth of protocol and
    // listing around it.
    EXPECT_LE(relay.Sent(), size - held + (5u << 20)) << "held " << held << "\n" << s.AppLog();
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
}

INSTANTIATE_TEST_SUITE_P(Resume, SftpResume, ::testing::Values(0u, 4u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return std::to_string(info.param) + "Workers";
                         });

} // namespace
