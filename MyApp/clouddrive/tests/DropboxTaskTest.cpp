// Mirror tasks with a Dropbox side, run through the run queue as users run
// them: a tree goes up to the stand-in and comes back into a second
// folder byte for byte (sha256sum); no token or session id reaches the
// task's logs or the stand-in's.
#include <gtest/gtest.h>

#include <cstring>

#include "clouddrive/SyncFileSysDropbox.h"
#include "engine/SyncMngr.h"
#include "engine/SyncNotify.h"
#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "support/QuietSyncSink.h"
#include "support/SavedTaskRun.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskMngr.h"

#include "DropboxHarness.h"
#include "DriveTaskFixture.h"

namespace {

std::string Q(const std::string& s) { return "'" + s + "'"; }

tagSYNC_ITEM* MirrorTask(DWORD id, const char* name, const std::string& local, bool up)
{
    tagSYNC_ITEM* t = NewMirrorTask(id, local, SIDE_DROPBOX, u"/task", up, DropboxHarness::Fill);
    SafeCopyW(t->General.szTaskName, WideFromUtf8(name).c_str(), 72);
    return t;
}

TEST(DropboxTask, MirrorUpAndBackThroughTheRunQueueKeepsEveryByte)
{
    ASSERT_TRUE(DropboxHarness::StartServer());
    RegisterDropboxSideKind();
    DropboxStandIn* server = DropboxHarness::Server();
    TempDir dir;
    const std::string log = dir.Join("app.log");
    AppLogSetPath(WideFromUtf8(log).c_str());
    AppLogOpen();
    SetTaskFilePath(kUserTaskFile, WideFromUtf8(dir.Join("project.qmvr")).c_str());
    const std::string source = dir.Join("source");
    const std::string back = dir.Join("back");
    ASSERT_EQ(0, RunTool("mkdir -p " + Q(back) + " " + Q(server->Root() + "/task")));
    ASSERT_EQ(0, MakeTaskTree(source, 60000000, nullptr, "caf\xc3\xa9 \xe6\xbc\xa2.txt"));
    CTaskMngr saved, manager;
    CSyncGroup::InsertTask(saved.GetDefaultGroup(1), MirrorTask(11, "to-dropbox", source, true), -1);
    CSyncGroup::InsertTask(saved.GetDefaultGroup(1), MirrorTask(12, "from-dropbox", back, false), -1);
    const std::u16string path = WideFromUtf8(dir.Join("project.qmvr"));
    ASSERT_EQ(1, saved.SaveTaskFile(path.c_str(), 0));
    ASSERT_EQ(0, manager.LoadTaskFile(path.c_str(), 0));
    tagSYNC_ITEM* up = manager.FindTaskById(11);
    tagSYNC_ITEM* down = manager.FindTaskById(12);
    ASSERT_NE(nullptr, up);
    ASSERT_NE(nullptr, down);

    QuietSink sink;
    CSyncMngr queue;
    queue.SetMainSink(&sink);
    queue.SetTaskMngr(&manager);
    auto logText = [&] {
        AppLogFlush();
        std::string text;
        RunTool("cat " + Q(log), &text);
        return text;
    };
    EXPECT_EQ(1, queue.AddTaskToQueue(up, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(up, 120000));
    EXPECT_EQ(0, up->Statistics.nFail) << logText();
    EXPECT_EQ(Sums(source), Sums(server->Root() + "/task")) << logText();

    EXPECT_EQ(1, queue.AddTaskToQueue(down, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(down, 120000));
    EXPECT_EQ(0, down->Statistics.nFail) << logText();
    EXPECT_EQ(Sums(source), Sums(back)) << logText();

    // A rerun of the upload finds nothing to do.
    EXPECT_EQ(1, queue.AddTaskToQueue(up, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(up, 60000));
    EXPECT_EQ(0, up->Statistics.nOK) << logText();
    EXPECT_EQ(0, up->Statistics.nFail) << logText();

    // A file removed from the source goes from the cloud side too.
    ASSERT_EQ(0, RunTool("rm " + Q(source + "/a.bin")));
    EXPECT_EQ(1, queue.AddTaskToQueue(up, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(up, 60000));
    EXPECT_EQ(Sums(source), Sums(server->Root() + "/task")) << logText();

    queue.StopAllTasks(0);
    queue.WaitForAll(60000);
    // Neither the task's files nor the stand-in's log hold a token in clear.
    std::string found;
    RunTool("grep -rl -e " + Q(DropboxStandIn::kToken) + " -e " + Q(DropboxStandIn::kRefresh) + " -e 'sid[0-9a-f]\\{32\\}' " +
                Q(dir.Path()) + " " + Q(server->LogFile()),
            &found);
    EXPECT_EQ("", found);
    AppLogFlush();
    AppLogSetPath(nullptr);
    SetTaskFilePath(kUserTaskFile, u"");
    RunTool("rm -rf " + Q(server->Root() + "/task"));
    DropboxHarness::StopServer();
}

}   // namespace
