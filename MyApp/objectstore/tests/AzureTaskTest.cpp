// A two-way task between a local folder and the Azure side, run through the
// run queue as users run it: the project saved and loaded, the task queued,
// the container's blobs hashed by the independent client against the
// folder; a file changed on each side arrives on the other; a rerun changes
// nothing; a run killed with SIGKILL in the middle of a large file's blocks
// and started again completes, with no blob under the file's name meanwhile.
#include <gtest/gtest.h>

#include "AzureHarness.h"
#include "ObjectTaskFixture.h"

namespace {

class AzureTask : public objtest::ServerSuite<AzureHarness, ObjectTaskFixture> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(started);
        RegisterAzureSideKind();
        OpenLogAndSource();
        // A blob that is only on the Azure side at first.
        Py("service.get_blob_client('tvx-sync', 'task/remote.txt').upload_blob(b'from azure', overwrite=True, "
           "metadata={'lastmodified': 'Mon, 01 Jun 2026 10:00:00 GMT'})\n");
        tagSYNC_ITEM* t = NewTask(7, u"with-azure", DIRECTION_BOTH, SIDE_AZURE, u"/tvx-sync/task");
        t->Delete.DeleteMode = DELETE_FROM_OTHER;   // what is only on one side is new there
        aztest::Fill(t->General.Side2.Property, "/tvx-sync/task");
        SaveTask(t);
    }
    void TearDown() override
    {
        CloseLog();
        Py("c = service.get_container_client('tvx-sync')\n"
           "for b in list(c.list_blobs(name_starts_with='task/')): c.delete_blob(b.name)\n");
    }
    static std::string Py(const std::string& body)
    {
        int rc = 0;
        const std::string out = aztest::Server()->Python(body, &rc);
        EXPECT_EQ(0, rc) << out;
        return out;
    }
    Stats Run() override { return RunSavedTask(project, 7, 300000); }
    // The task's blobs (folder markers and the run's meta file left out)
    // against the folder, as "name local remote" lines: "" when equal.
    std::string Difference()
    {
        return Py("import os\n"
                  "remote = {}\n"
                  "c = service.get_container_client('tvx-sync')\n"
                  "for b in c.list_blobs(name_starts_with='task/'):\n"
                  "    rel = b.name[len('task/'):]\n"
                  "    if not rel or rel.endswith('/') or rel.startswith('_Tarvenix_Meta'): continue\n"
                  "    remote[rel] = hashlib.sha256(c.download_blob(b.name).readall()).hexdigest()\n"
                  + CompareWithSource());
    }

};

TEST_F(AzureTask, ChangesOnEachSideArriveOnTheOtherAndARerunChangesNothing)
{
    const Stats first = Run();
    EXPECT_EQ(0, first.nFail) << AppLog();
    EXPECT_EQ("", Difference()) << AppLog();
    EXPECT_EQ(0, RunTool("test -f " + Q(source + "/remote.txt"))) << AppLog();

    // One file changed on each side.
    ASSERT_EQ(0, RunTool("printf changed-locally > " + Q(source + "/sub/b.txt") + " && touch -d '+1 hour' " +
                         Q(source + "/sub/b.txt")));
    Py("import email.utils, time\n"
       "service.get_blob_client('tvx-sync', 'task/remote.txt').upload_blob(b'changed in azure', overwrite=True, "
       "metadata={'lastmodified': email.utils.formatdate(time.time() + 7200, usegmt=True)})\n");
    const Stats second = Run();
    EXPECT_EQ(0, second.nFail) << AppLog();
    EXPECT_GE(second.nOK, 2) << AppLog();
    EXPECT_EQ("", Difference()) << AppLog();
    std::string text;
    RunTool("cat " + Q(source + "/remote.txt"), &text);
    EXPECT_EQ("changed in azure", text);

    aztest::Server()->ClearRequestLog();
    const Stats third = Run();
    EXPECT_EQ(0, third.nOK) << AppLog();
    EXPECT_EQ(0, third.nFail) << AppLog();
    EXPECT_EQ("", Difference());
    // Only the run's own meta file is written again.
    for (const std::string& line : LinesOf(aztest::Server()->RequestLog()))
        EXPECT_TRUE(line.rfind("PUT ", 0) != 0 || line.find("_Tarvenix_Meta") != std::string::npos) << line;
}

TEST_F(AzureTask, ARunKilledAmongTheBlocksCompletesWhenStartedAgain)
{
    ASSERT_EQ(0, RunTool("head -c 62914560 /dev/urandom > " + Q(source + "/big.bin")));
    aztest::Server()->ClearRequestLog();
    // Once a block of the large file comes in, the server is held still,
    // so the run cannot finish before it is killed.
    auto sending = [] {
        const std::string requests = aztest::Server()->RequestLog();
        return requests.find("big.bin") != std::string::npos && requests.find("comp=block&") != std::string::npos;
    };
    ASSERT_TRUE(KillRunOnce(sending, 60000, 0, [](bool held) { aztest::Server()->Pause(held); })) << AppLog();
    EXPECT_EQ("False\n", Py("print(service.get_blob_client('tvx-sync', 'task/big.bin').exists())\n"));

    const Stats again = Run();
    EXPECT_EQ(0, again.nFail) << AppLog();
    EXPECT_EQ("", Difference()) << AppLog();
}

} // namespace
