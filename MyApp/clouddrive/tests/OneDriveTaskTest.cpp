// Mirror tasks with OneDrive sides, run from a saved task file through the
// run queue as users run them: a tree (one file large enough for an upload
// session) goes up to the Graph stand-in and comes back into an empty
// folder byte for byte (sha256sum), for both kinds; no token reaches the
// task's files or the stand-in's log. A task with an Amazon Drive side is
// refused and touches neither side.
#include <gtest/gtest.h>

#include <cstring>

#include "clouddrive/SyncFileSysOneDrive.h"
#include "engine/Kestranehroniser.h"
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

#include "OneDriveHarness.h"
#include "DriveTaskFixture.h"

namespace {

std::string Q(const std::string& s) { return "'" + s + "'"; }

std::string Tree(const std::string& folder)
{
    std::string out;
    RunTool("cd " + Q(folder) + " && find . -printf '%p %s %T@\\n' | sort", &out);
    return out;
}

tagSYNC_ITEM* MirrorTask(DWORD id, const std::string& local, DWORD kind, const char16_t* remote, bool up)
{
    return NewMirrorTask(id, local, kind, remote, up, OneDriveHarness::Fill);
}

using OneDriveTask = DriveTaskTest<OneDriveHarness, RegisterOneDriveSideKinds>;

TEST_F(OneDriveTask, MirrorUpAndBackThroughTheRunQueueKeepsEveryByteForBothKinds)
{
    GraphStandIn* server = GraphServer();
    const std::string source = dir.Join("source");
    ASSERT_EQ(0, MakeTaskTree(source, 9000000));
    struct Kind {
        DWORD side;
        const char16_t* remote;
        const char* folder;
    };
    for (const Kind& k : {Kind{SIDE_ONEDRIVE, u"/personal", "personal"}, Kind{SIDE_ONEDRIVE_BUSINESS, u"/work", "work"}}) {
        SCOPED_TRACE(k.folder);
        const std::string back = dir.Join(std::string("back-") + k.folder);
        ASSERT_EQ(0, RunTool("mkdir -p " + Q(back)));
        CTaskMngr saved;
        CSyncGroup::InsertTask(saved.GetDefaultGroup(1), MirrorTask(21, source, k.side, k.remote, true), -1);
        CSyncGroup::InsertTask(saved.GetDefaultGroup(1), MirrorTask(22, back, k.side, k.remote, false), -1);
        ASSERT_EQ(1, saved.SaveTaskFile(project.c_str(), 0));

        SavedTaskStats up = RunSavedTask(project, 21, 120000);
        EXPECT_EQ(0, up.nFail) << AppLog();
        EXPECT_EQ(Sums(source), Sums(server->Root() + "/" + k.folder)) << AppLog();
        SavedTaskStats down = RunSavedTask(project, 22, 120000);
        EXPECT_EQ(0, down.nFail) << AppLog();
        EXPECT_EQ(Sums(source), Sums(back)) << AppLog();
        // A second run finds nothing to do.
        up = RunSavedTask(project, 21, 60000);
        EXPECT_EQ(0, up.nOK) << AppLog();
        EXPECT_EQ(0, up.nFail) << AppLog();
    }
    // Neither the task's files nor the stand-in's log hold a token in clear.
    std::string found;
    RunTool("grep -rlF -e " + Q(GraphStandIn::kToken) + " -e " + Q(GraphStandIn::kRefresh) + " " + Q(dir.Path()) + " " +
                Q(server->LogFile()),
            &found);
    EXPECT_EQ("", found);
    RunTool("rm -rf " + Q(server->Root() + "/personal") + " " + Q(server->Root() + "/work"));
}

TEST_F(OneDriveTask, AnAmazonDriveSideIsRefusedAndNeitherSideIsTouched)
{
    const std::string local = dir.Join("local");
    ASSERT_EQ(0, RunTool("mkdir -p " + Q(local + "/sub") + " && printf keep > " + Q(local + "/sub/a.txt")));
    const std::string before = Tree(local);
    CTaskMngr saved;
    auto* t = MirrorTask(31, local, SIDE_AMAZON_DRIVE, u"/amazon", true);
    CSyncGroup::InsertTask(saved.GetDefaultGroup(1), t, -1);
    ASSERT_EQ(1, saved.SaveTaskFile(project.c_str(), 0));
    GraphServer()->ClearLog();
    DWORD error = 0;
    std::u16string text;
    const SavedTaskStats stats = RunSavedTask(project, 31, 60000, &error, &text);
    EXPECT_EQ(ENGINE_ERROR_AMAZON_DRIVE, error);
    EXPECT_EQ(u"No longer supported by Amazon", text);
    EXPECT_EQ(0, stats.nOK);
    EXPECT_EQ(before, Tree(local));
    EXPECT_TRUE(GraphServer()->LogLines().empty());   // no request anywhere
}

}   // namespace
