// A backup task from a local folder to the GCS side, run through the run
// queue as users run it: the project saved and loaded, the task queued,
// the stand-in's stored objects hashed against the source; a rerun changes
// nothing; a run killed with SIGKILL in the middle of a large file and
// started again completes, with nothing stored under the file's name
// meanwhile.
#include <gtest/gtest.h>

#include "GcsHarness.h"
#include "ObjectTaskFixture.h"

namespace {

class GcsTask : public objtest::ServerSuite<GcsHarness, ObjectTaskFixture> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(started);
        RegisterGoogleStorageSideKind();
        OpenLogAndSource();
        tagSYNC_ITEM* t = NewTask(6, u"to-gcs", DIRECTION_1_TO_2, SIDE_GOOGLE_STORAGE, u"/tvx-backup/task");
        gcstest::Fill(t->General.Side2.Property, "/tvx-backup/task");
        SaveTask(t);
        gcstest::Server()->Control("{\"reset\": true}");
    }
    void TearDown() override
    {
        CloseLog();
        RunTool("rm -rf " + Q(gcstest::Server()->Root() + "/tvx-backup/task"));
    }
    Stats Run() override { return RunSavedTask(project, 6, 180000); }
    // The stored objects of the task (folder markers and the run's meta
    // file left out) against the source, as "name sha256" lines: "" when equal.
    std::string Difference()
    {
        const std::string store = gcstest::Server()->Root() + "/tvx-backup/task";
        return Python(
            "import hashlib, os\n"
            "def walk(top, suffix):\n"
            "    out = {}\n"
            "    for root, _, files in os.walk(top):\n"
            "        for f in files:\n"
            "            if not f.endswith(suffix): continue\n"
            "            rel = os.path.relpath(os.path.join(root, f), top)\n"
            "            if suffix: rel = rel[: -len(suffix)]\n"
            "            if not rel or rel.endswith('/') or rel.startswith('_Tarvenix_Meta'): continue\n"
            "            out[rel] = hashlib.sha256(open(os.path.join(root, f), 'rb').read()).hexdigest()\n"
            "    return out\n"
            "remote = walk('" + store + "', '.__obj') if os.path.isdir('" + store + "') else {}\n"
            "local = walk('" + source + "', '')\n"
            "for k in sorted(set(remote) | set(local)):\n"
            "    if remote.get(k) != local.get(k): print(k, local.get(k), remote.get(k))\n");
    }
    static bool IsPut(const std::string& line) { return line.find("\"PUT\"") != std::string::npos; }

};

TEST_F(GcsTask, BackupRunsFromTheQueueAndAgainChangesNothing)
{
    const Stats first = Run();
    EXPECT_EQ("", Difference()) << AppLog();
    EXPECT_EQ(0, first.nFail) << AppLog();
    EXPECT_GE(first.nOK, 2) << AppLog();

    gcstest::Server()->ClearLog();
    const Stats second = Run();
    EXPECT_EQ(0, second.nOK) << AppLog();
    EXPECT_EQ(0, second.nFail) << AppLog();
    EXPECT_EQ("", Difference());
    // Only the run's own meta file is written again.
    for (const std::string& line : gcstest::Server()->LogLines())
        EXPECT_TRUE(line.find("_Tarvenix_Meta") != std::string::npos || !IsPut(line)) << line;
}

// The store lists upload times; the files are years older. The times kept
// with the objects are what the next run compares and what a download
// gives its files: nothing is sent or fetched twice.
TEST_F(GcsTask, OldFilesGoUpOnceAndComeDownWithTheirOwnTimes)
{
    OldFilesRoundTrip(
        [] { gcstest::Server()->ClearLog(); }, [] { return gcstest::Server()->LogLines(); }, IsPut, 9,
        SIDE_GOOGLE_STORAGE, u"/tvx-backup/task", [](CVykPropertyBag& bag) { gcstest::Fill(bag, "/tvx-backup/task"); });
}

TEST_F(GcsTask, ARunKilledMidFileCompletesWhenStartedAgain)
{
    ASSERT_EQ(0, RunTool("head -c 40000000 /dev/urandom > " + Q(source + "/big.bin")));
    ASSERT_TRUE(gcstest::Server()->Control("{\"throttle_ms\": 15}"));
    gcstest::Server()->ClearLog();
    // Killed once the large file's body is on its way.
    auto sending = [] {
        return !objtest::LinesWith(gcstest::Server()->LogLines(), {"big.bin", "\"phase\": \"begin\""}).empty();
    };
    ASSERT_TRUE(KillRunOnce(sending, 6000, 300000)) << AppLog();
    usleep(200000);
    EXPECT_FALSE(gcstest::IsFile(gcstest::Server()->Root() + "/tvx-backup/task/big.bin.__obj"));

    ASSERT_TRUE(gcstest::Server()->Control("{\"reset\": true}"));
    const Stats again = Run();
    EXPECT_EQ(0, again.nFail) << AppLog();
    EXPECT_EQ("", Difference()) << AppLog();
}

} // namespace
