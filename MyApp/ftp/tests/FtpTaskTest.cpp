// A mirror task from a local folder to a vsftpd side, run through the run
// queue as users run it: the project saved and loaded, the task queued, the
// server's folder compared with the source by diff; a rerun copies nothing;
// a run killed with SIGKILL in the middle of a large file and started again
// completes and leaves no partial file under a target's name.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FtpHarness.h"
#include "engine/SyncMngr.h"
#include "engine/SyncNotify.h"
#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "support/SavedTaskRun.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskMngr.h"

namespace {

using Harness = FtpHarnessT<false>;

std::string Q(const std::string& s) { return "'" + s + "'"; }

class FtpTask : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Harness::StartServer());
        nsFTP::RegisterFtpSideKind();
        log = dir.Join("app.log");
        AppLogSetPath(WideFromUtf8(log).c_str());
        AppLogOpen();
        SetTaskFilePath(kUserTaskFile, WideFromUtf8(dir.Join("project.qmvr")).c_str());
        source = dir.Join("source");
        target = Harness::BackingRoot() + "/task";
        ASSERT_EQ(0, RunTool("mkdir -p " + Q(source + "/sub") + " " + Q(target) + " && head -c 300000 /dev/urandom > " +
                             Q(source + "/a.bin") + " && printf hello > " + Q(source + "/sub/b.txt")));
        // On the server only: the mirror removes it.
        ASSERT_EQ(0, RunTool("printf old > " + Q(target + "/stale.txt")));
        CTaskMngr saved;
        auto* t = new tagSYNC_ITEM;
        std::memset(&t->guid, 9, sizeof(GUID));
        t->General.dwTaskID = 9;
        t->General.iDirection = DIRECTION_1_TO_2;
        t->Delete.DeleteMode = DELETE_MIRROR;
        SafeCopyW(t->General.szTaskName, u"to-ftp", 72);
        SafeCopyW(t->General.Side1.szFolder, WideFromUtf8(source).c_str(), kSideFolderSize);
        t->General.Side2.dwFileSys = SIDE_FTP;
        SafeCopyW(t->General.Side2.szFolder, WideFromUtf8(target).c_str(), kSideFolderSize);
        Harness::Fill(t->General.Side2.Property, WideFromUtf8(target));
        t->General.Side2.Property.SetInt("Adv.bPreserveTimestamp", 1);
        CSyncGroup::InsertTask(saved.GetDefaultGroup(1), t, -1);
        project = WideFromUtf8(dir.Join("project.qmvr"));
        ASSERT_EQ(1, saved.SaveTaskFile(project.c_str(), 0));
    }
    void TearDown() override
    {
        AppLogFlush();
        AppLogSetPath(nullptr);
        SetTaskFilePath(kUserTaskFile, u"");
        RunTool("rm -rf " + Q(target));
    }
    using Stats = decltype(tagSYNC_ITEM::Statistics);
    // One run of the saved task through the queue; its statistics.
    Stats Run() { return RunSavedTask(project, 9, 120000); }
    // The run's own meta file on the target is no copy of the source.
    std::string Diff()
    {
        std::string out;
        RunTool("diff -r -x _Tarvenix_Meta.dat_ " + Q(source) + " " + Q(target) + " 2>&1", &out);
        return out;
    }
    std::string AppLog()
    {
        std::string text;
        RunTool("cat " + Q(log), &text);
        return text;
    }

    TempDir dir;
    std::string log, source, target;
    std::u16string project;
};

TEST_F(FtpTask, MirrorRunsFromTheQueueAndAgainCopiesNothing)
{
    const Stats first = Run();
    EXPECT_EQ("", Diff()) << AppLog();
    EXPECT_EQ(0, first.nFail) << AppLog();
    EXPECT_GE(first.nOK, 2) << AppLog();
    // The times went with the files.
    std::string times;
    RunTool("stat -c %Y " + Q(source + "/a.bin") + " " + Q(target + "/a.bin"), &times);
    EXPECT_EQ(times.substr(0, times.find('\n')), times.substr(times.find('\n') + 1, times.find('\n')));

    const Stats second = Run();
    EXPECT_EQ(0, second.nOK) << AppLog();
    EXPECT_EQ(0, second.nFail) << AppLog();
    EXPECT_EQ("", Diff());
}

// A server lists files older than half a year with their day only. The
// same files already on both sides, with the same old time of day: the
// mirror asks the server for the exact times and sends nothing.
// The server lists with LIST, whose times are coarse: the stored times of
// the files a run uploads are asked from one listing of each folder, not
// from one listing per file.
TEST_F(FtpTask, UploadsListEachFolderOnce)
{
    ASSERT_EQ(0, RunTool("mkdir -p " + Q(source + "/many") + " && cd " + Q(source + "/many") +
                         " && for i in $(seq 30); do printf $i > f$i.txt; done && touch -d '2022-02-03 04:05:06' *"));
    auto lists = [] {
        const std::string log = Harness::Server()->Log();
        int n = 0;
        for (size_t at = log.find("\"LIST"); at != std::string::npos; at = log.find("\"LIST", at + 1)) ++n;
        return n;
    };
    const int before = lists();
    const Stats first = Run();
    EXPECT_EQ(0, first.nFail) << AppLog();
    EXPECT_EQ("", Diff()) << AppLog();
    // The scan's listing of the three folders, their listings for the
    // stored times and a few around the folders made: not one per file
    // (33 files).
    EXPECT_LE(lists() - before, 10) << AppLog();
    // The stored times were kept: a rerun sends nothing.
    const Stats second = Run();
    EXPECT_EQ(0, second.nOK) << AppLog();
    EXPECT_EQ(0, second.nFail) << AppLog();
}

TEST_F(FtpTask, FilesListedWithTheirDayOnlyAreAskedTheirExactTimesAndNotSentAgain)
{
    ASSERT_EQ(0, RunTool("rm " + Q(target + "/stale.txt") + " && cp -r " + Q(source + "/.") + " " + Q(target) +
                         " && touch -d '2021-05-06 07:08:09' " + Q(source + "/a.bin") + " " + Q(source + "/sub/b.txt") +
                         " " + Q(target + "/a.bin") + " " + Q(target + "/sub/b.txt")));
    const Stats first = Run();
    EXPECT_EQ(0, first.nOK) << AppLog();
    EXPECT_EQ(0, first.nFail) << AppLog();

    // A newer source file of the same day is still sent.
    ASSERT_EQ(0, RunTool("printf changed > " + Q(source + "/sub/b.txt") + " && touch -d '2021-05-06 09:10:11' " +
                         Q(source + "/sub/b.txt")));
    const Stats second = Run();
    EXPECT_EQ(1, second.nOK) << AppLog();
    EXPECT_EQ("", Diff()) << AppLog();
}

TEST_F(FtpTask, ARunKilledMidFileCompletesWhenStartedAgain)
{
    ASSERT_EQ(0, RunTool("head -c 400000000 /dev/urandom > " + Q(source + "/big.bin")));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Run();
        _exit(0);
    }
    // Killed once bytes of the large file are on the server.
    bool seen = false;
    for (int i = 0; i < 6000 && !seen; ++i) {
        std::string partial;
        RunTool("find " + Q(target) + " -name '*big.bin*' -size +1M 2>/dev/null", &partial);
        seen = !partial.empty();
        if (!seen) usleep(5000);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(seen) << AppLog();
    std::string listing;
    RunTool("ls -la " + Q(target), &listing);
    // Whatever the killed run left, no target name holds a part of a file.
    struct stat st {};
    if (::stat((target + "/big.bin").c_str(), &st) == 0) {
        EXPECT_EQ(400000000, st.st_size) << listing;
    }

    const Stats again = Run();
    EXPECT_EQ("", Diff()) << AppLog() << listing;
    EXPECT_EQ(0, again.nFail) << AppLog();
    std::string left;
    RunTool("find " + Q(target) + " -name '~tvx~*'", &left);
    EXPECT_EQ("", left);
}

}   // namespace
