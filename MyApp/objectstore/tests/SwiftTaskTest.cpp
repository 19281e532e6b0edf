// A mirror task from a local folder with a 120 MiB file to the Swift side,
// run through the run queue as users run it: the project saved and loaded,
// the task queued, every object downloaded and hashed by python3-swiftclient;
// a rerun changes nothing; a run killed with SIGKILL while a segment of the
// large file is on its way and started again completes, with nothing under
// the file's name meanwhile.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "support/SavedTaskRun.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskMngr.h"

#include "SwiftHarness.h"
#include "ObjectTaskFixture.h"
#include "StoreTimesCheck.h"

namespace {

std::string Q(const std::string& s) { return "'" + s + "'"; }

class SwiftTask : public ObjectTaskFixture {
protected:
    static void SetUpTestSuite() { started = swifttest::Start(); }
    static void TearDownTestSuite() { swifttest::Stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(started);
        RegisterRackspaceSideKind();
        OpenLogAndSource(125829120);
        ASSERT_EQ(0, RunTool("mkdir -p " + Q(swifttest::Server()->Root() + "/tvx-mirror")));
        tagSYNC_ITEM* t = NewTask(7, u"to-swift", DIRECTION_1_TO_2, SIDE_RACKSPACE, u"/tvx-mirror/task");
        t->Delete.DeleteMode = DELETE_MIRROR;
        swifttest::Fill(t->General.Side2.Property, "/tvx-mirror/task");
        SaveTask(t);
        swifttest::Server()->Change("{\"reset\": true}");
    }
    void TearDown() override
    {
        CloseLog();
        RunTool("rm -rf " + Q(swifttest::Server()->Root() + "/tvx-mirror"));
    }
    using Stats = decltype(tagSYNC_ITEM::Statistics);
    Stats Run() { return RunSavedTask(project, 7, 300000); }
    // Every object of the task (folder markers, segments and the run's meta
    // file left out) as python3-swiftclient downloads it, against the
    // source, as "name sha256" lines: "" when equal.
    std::string Difference()
    {
        const std::string script =
            "import hashlib, os\nfrom swiftclient.client import Connection\n"
            "c = Connection(preauthurl='" + swifttest::Server()->StorageUrl() + "', preauthtoken='" +
            swifttest::Server()->FetchToken() + "')\n"
            "remote = {}\n"
            "for o in c.get_container('tvx-mirror', prefix='task/', full_listing=True)[1]:\n"
            "    k = o['name'][5:]\n"
            "    if k.endswith('/') or not k or k.startswith('_Tarvenix_Meta') or '#_kv_#segment' in k: continue\n"
            "    remote[k] = hashlib.sha256(c.get_object('tvx-mirror', o['name'])[1]).hexdigest()\n"
            + CompareWithSource();
        std::string out;
        EXPECT_EQ(0, RunToolWithInput("/usr/bin/python3 - 2>&1", script, &out)) << out;
        return out;
    }

    static inline bool started = false;
};

TEST_F(SwiftTask, MirrorRunsFromTheQueueAndAgainChangesNothing)
{
    const Stats first = Run();
    EXPECT_EQ("", Difference()) << AppLog();
    EXPECT_EQ(0, first.nFail) << AppLog();
    EXPECT_GE(first.nOK, 3) << AppLog();

    swifttest::Server()->ClearLog();
    const Stats second = Run();
    EXPECT_EQ(0, second.nOK) << AppLog();
    EXPECT_EQ(0, second.nFail) << AppLog();
    EXPECT_EQ("", Difference());
    // Only the run's own meta file is written again.
    for (const std::string& line : swifttest::Server()->LogLines())
        if (line.find("_Tarvenix_Meta") == std::string::npos)
            EXPECT_EQ(std::string::npos, line.find("\"PUT\"")) << line;
}

// The store lists upload times; the files are years older. The times kept
// with the objects are what the next run compares and what a download
// gives its files: nothing is sent or fetched twice.
TEST_F(SwiftTask, OldFilesGoUpOnceAndComeDownWithTheirOwnTimes)
{
    ASSERT_EQ(0, RunTool("rm " + Q(source + "/big.bin")));
    ASSERT_TRUE(storetimes::MakeOld(source));
    const Stats first = Run();
    ASSERT_EQ(0, first.nFail) << AppLog();
    ASSERT_GE(first.nOK, 2) << AppLog();
    swifttest::Server()->ClearLog();
    const Stats second = Run();
    EXPECT_EQ(0, second.nOK) << AppLog();
    EXPECT_EQ(0, second.nFail) << AppLog();
    for (const std::string& line : swifttest::Server()->LogLines())
        if (line.find("_Tarvenix_Meta") == std::string::npos)
            EXPECT_EQ(std::string::npos, line.find("\"PUT\"")) << line;

    const std::string down = dir.Join("down");
    const std::u16string fetch = storetimes::SaveDownProject(
        dir.Join("down.qmvr"), 9, down, SIDE_RACKSPACE, u"/tvx-mirror/task",
        [](CVykPropertyBag& bag) { swifttest::Fill(bag, "/tvx-mirror/task"); });
    const Stats fetched = RunSavedTask(fetch, 9, 180000);
    EXPECT_EQ(0, fetched.nFail) << AppLog();
    EXPECT_GE(fetched.nOK, 2) << AppLog();
    EXPECT_EQ(storetimes::Times(source), storetimes::Times(down));
    const Stats again = RunSavedTask(fetch, 9, 180000);
    EXPECT_EQ(0, again.nOK) << AppLog();
    EXPECT_EQ(0, again.nFail) << AppLog();
    EXPECT_EQ(storetimes::Times(source), storetimes::Times(down));
}

TEST_F(SwiftTask, ARunKilledMidSegmentCompletesWhenStartedAgain)
{
    ASSERT_TRUE(swifttest::Server()->Change("{\"throttle_ms\": 15}"));
    swifttest::Server()->ClearLog();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Run();
        _exit(0);
    }
    // Killed once a segment of the large file is on its way.
    auto sending = [] {
        for (const std::string& line : swifttest::Server()->LogLines())
            if (line.find("big.bin%23_kv_%23segment") != std::string::npos &&
                line.find("\"phase\": \"begin\"") != std::string::npos)
                return true;
        return false;
    };
    bool seen = false;
    for (int i = 0; i < 12000 && !seen; ++i) {
        seen = sending();
        if (!seen) usleep(5000);
    }
    usleep(300000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(seen) << AppLog();
    usleep(200000);
    // The manifest comes last: nothing stands under the file's name yet.
    EXPECT_FALSE(swifttest::IsFile(swifttest::Server()->Root() + "/tvx-mirror/task/big.bin.__obj"));

    ASSERT_TRUE(swifttest::Server()->Change("{\"reset\": true}"));
    const Stats again = Run();
    EXPECT_EQ(0, again.nFail) << AppLog();
    EXPECT_EQ("", Difference()) << AppLog();
}

} // namespace
