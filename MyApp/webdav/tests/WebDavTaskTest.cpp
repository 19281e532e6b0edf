// Mirror tasks with a WebDAV side, run from a saved task file through the
// run queue as users run them: a tree goes up to Apache mod_dav (Digest)
// and comes back into an empty folder, equal byte for byte (sha256sum)
// and with the files' times kept; a second run finds nothing to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "WebDavHarness.h"
#include "foundation/FeatureCache.h"
#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/wstr.h"
#include "support/SavedTaskRun.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskMngr.h"

namespace {

std::string Q(const std::string& s) { return "'" + s + "'"; }

// "sha256  path" of every file below folder, sorted (mod_dav_fs's property
// folders ".DAV" left out).
std::string Sums(const std::string& folder)
{
    std::string out;
    RunTool("cd " + Q(folder) + " && find . -name .DAV -prune -o -type f -print0 | sort -z | xargs -0 sha256sum", &out);
    return out;
}

// Every file's path, size and modification second; every folder's path.
std::string Tree(const std::string& folder)
{
    std::string out;
    RunTool("cd " + Q(folder) + " && find . -mindepth 1 \\( -type f -printf '%p %s %Ts\\n' \\) -o \\( -type d "
            "-printf '%p/\\n' \\) | sort",
            &out);
    return out;
}

tagSYNC_ITEM* MirrorTask(DWORD id, const std::string& local, bool up, const char16_t* remote = u"/task")
{
    return NewMirrorTask(id, local, SIDE_WEBDAV, remote, up,
                         [remote](auto& property) { davtest::Fill(property, davtest::DigestSide(Utf8FromWide(remote))); });
}

class WebDavTask : public ::testing::Test {
protected:
    static void SetUpTestSuite() { started = davtest::Start(); }
    static void TearDownTestSuite() { davtest::Stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(started);
        RegisterWebDavSideKind();
        ClearFeatureCache(u"DAV", u"127.0.0.1", u"alice");
        log = dir.Join("app.log");
        AppLogSetPath(WideFromUtf8(log).c_str());
        AppLogOpen();
        SetTaskFilePath(kUserTaskFile, WideFromUtf8(dir.Join("project.qmvr")).c_str());
        project = WideFromUtf8(dir.Join("project.qmvr"));
    }
    void TearDown() override
    {
        AppLogFlush();
        AppLogSetPath(nullptr);
        SetTaskFilePath(kUserTaskFile, u"");
    }
    std::string AppLog()
    {
        AppLogFlush();
        std::string text;
        RunTool("cat " + Q(log), &text);
        return text;
    }
    static inline bool started = false;
    TempDir dir;
    std::string log;
    std::u16string project;
};

TEST_F(WebDavTask, MirrorUpAndBackThroughTheRunQueueKeepsBytesAndTimes)
{
    const std::string source = dir.Join("source"), back = dir.Join("back");
    ASSERT_EQ(0, RunTool("mkdir -p " + Q(source + "/sub/deeper") + " " + Q(source + "/empty folder") + " " + Q(back) +
                         " && head -c 300000 /dev/urandom > " + Q(source + "/a.bin") + " && head -c 7000000 /dev/urandom > " +
                         Q(source + "/sub/large.bin") + " && printf hello > " + Q(source + "/sub/b.txt") +
                         " && printf x > " + Q(source + "/sub/deeper/caf\xc3\xa9 #1 %41 \xe6\xbc\xa2.txt") + " && : > " +
                         Q(source + "/empty") + " && find " + Q(source) +
                         " -type f -exec touch -d '2022-05-06 07:08:09' {} +"));
    CTaskMngr saved;
    CSyncGroup::InsertTask(saved.GetDefaultGroup(1), MirrorTask(41, source, true), -1);
    CSyncGroup::InsertTask(saved.GetDefaultGroup(1), MirrorTask(42, back, false), -1);
    ASSERT_EQ(1, saved.SaveTaskFile(project.c_str(), 0));

    SavedTaskStats up = RunSavedTask(project, 41, 120000);
    EXPECT_EQ(0, up.nFail) << AppLog();
    EXPECT_EQ(Sums(source), Sums(davtest::Server()->Www() + "/task")) << AppLog();
    SavedTaskStats down = RunSavedTask(project, 42, 120000);
    EXPECT_EQ(0, down.nFail) << AppLog();
    EXPECT_EQ(Sums(source), Sums(back)) << AppLog();
    EXPECT_EQ(Tree(source), Tree(back)) << AppLog();
    // A second run finds nothing to do.
    up = RunSavedTask(project, 41, 60000);
    EXPECT_EQ(0, up.nOK) << AppLog();
    EXPECT_EQ(0, up.nFail) << AppLog();
    // The password never reaches the task's files in clear.
    std::string found;
    RunTool("grep -rlF secret " + Q(dir.Path()), &found);
    EXPECT_EQ("", found);
}

// A download whose local writes fail part-way through its second slice
// (the file-size limit of the run's process stands for a full disk) is a
// failed item: nothing reaches the file's name; the next run completes it.
TEST_F(WebDavTask, AWriteThatFailsInTheSecondSliceFailsTheItem)
{
    const std::string served = davtest::Server()->Www() + "/wfail", back = dir.Join("back");
    // 30 MiB go in two slices of 15 MiB; the limit lies in the second.
    ASSERT_EQ(0, RunTool("mkdir -p " + Q(served) + " " + Q(back) + " && head -c 31457280 /dev/urandom > " +
                         Q(served + "/big.bin") + " && touch -d '2021-03-04 05:06:07' " + Q(served + "/big.bin")));
    CTaskMngr saved;
    CSyncGroup::InsertTask(saved.GetDefaultGroup(1), MirrorTask(43, back, false, u"/wfail"), -1);
    ASSERT_EQ(1, saved.SaveTaskFile(project.c_str(), 0));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{23068672, 23068672};   // 22 MiB
        setrlimit(RLIMIT_FSIZE, &limit);
        const SavedTaskStats run = RunSavedTask(project, 43, 120000);
        _exit(run.nFail == 1 ? 0 : 10 + std::min<int>(run.nFail, 9));
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status)) << AppLog();
    std::string listing;
    RunTool("find " + Q(back) + " -type f -name big.bin", &listing);
    EXPECT_EQ("", listing) << AppLog();

    const SavedTaskStats again = RunSavedTask(project, 43, 120000);
    EXPECT_EQ(0, again.nFail) << AppLog();
    std::string a, b;
    RunTool("sha256sum < " + Q(served + "/big.bin"), &a);
    RunTool("sha256sum < " + Q(back + "/big.bin"), &b);
    EXPECT_EQ(a, b) << AppLog();
    RunTool("rm -rf " + Q(served));
}

}   // namespace
