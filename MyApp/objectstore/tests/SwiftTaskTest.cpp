// A mirror task from a local folder with a 120 MiB file to the Swift side,
// run through the run queue as users run it: the project saved and loaded,
// the task queued, every object downloaded and hashed by python3-swiftclient;
// a rerun changes nothing; a run killed with SIGKILL while a segment of the
// large file is on its way and started again completes, with nothing under
// the file's name meanwhile.
#include <gtest/gtest.h>

#include "ObjectTaskFixture.h"
#include "SwiftHarness.h"

namespace {

class SwiftTask : public objtest::ServerSuite<SwiftHarness, ObjectTaskFixture> {
protected:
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
    Stats Run() override { return RunSavedTask(project, 7, 300000); }
    // Every object of the task (folder markers, segments and the run's meta
    // file left out) as python3-swiftclient downloads it, against the
    // source, as "name sha256" lines: "" when equal.
    std::string Difference()
    {
        return Python(
            "import hashlib, os\nfrom swiftclient.client import Connection\n"
            "c = Connection(preauthurl='" + swifttest::Server()->StorageUrl() + "', preauthtoken='" +
            swifttest::Server()->FetchToken() + "')\n"
            "remote = {}\n"
            "for o in c.get_container('tvx-mirror', prefix='task/', full_listing=True)[1]:\n"
            "    k = o['name'][5:]\n"
            "    if k.endswith('/') or not k or k.startswith('_Tarvenix_Meta') or '#_kv_#segment' in k: continue\n"
            "    remote[k] = hashlib.sha256(c.get_object('tvx-mirror', o['name'])[1]).hexdigest()\n"
            + CompareWithSource());
    }
    static bool IsPut(const std::string& line) { return line.find("\"PUT\"") != std::string::npos; }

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
        EXPECT_TRUE(line.find("_Tarvenix_Meta") != std::string::npos || !IsPut(line)) << line;
}

// The store lists upload times; the files are years older. The times kept
// with the objects are what the next run compares and what a download
// gives its files: nothing is sent or fetched twice.
TEST_F(SwiftTask, OldFilesGoUpOnceAndComeDownWithTheirOwnTimes)
{
    ASSERT_EQ(0, RunTool("rm " + Q(source + "/big.bin")));
    OldFilesRoundTrip(
        [] { swifttest::Server()->ClearLog(); }, [] { return swifttest::Server()->LogLines(); }, IsPut, 9,
        SIDE_RACKSPACE, u"/tvx-mirror/task", [](CVykPropertyBag& bag) { swifttest::Fill(bag, "/tvx-mirror/task"); });
}

TEST_F(SwiftTask, ARunKilledMidSegmentCompletesWhenStartedAgain)
{
    ASSERT_TRUE(swifttest::Server()->Change("{\"throttle_ms\": 15}"));
    swifttest::Server()->ClearLog();
    // Killed once a segment of the large file is on its way.
    auto sending = [] {
        return !objtest::LinesWith(swifttest::Server()->LogLines(), {"big.bin%23_kv_%23segment", "\"phase\": \"begin\""})
                    .empty();
    };
    ASSERT_TRUE(KillRunOnce(sending, 12000, 300000)) << AppLog();
    usleep(200000);
    // The manifest comes last: nothing stands under the file's name yet.
    EXPECT_FALSE(swifttest::IsFile(swifttest::Server()->Root() + "/tvx-mirror/task/big.bin.__obj"));

    ASSERT_TRUE(swifttest::Server()->Change("{\"reset\": true}"));
    const Stats again = Run();
    EXPECT_EQ(0, again.nFail) << AppLog();
    EXPECT_EQ("", Difference()) << AppLog();
}

} // namespace
