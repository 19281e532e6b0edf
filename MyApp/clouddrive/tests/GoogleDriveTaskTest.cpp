// Tasks with a Google Drive side, run from a saved task file through the
// run queue as users run them: a tree on the Drive stand-in (one file
// large enough for several slices) copied into an empty local folder, and
// a mirror of a local tree up to the drive and back into an empty folder,
// byte for byte (sha256sum) with times kept; no token reaches the task's
// files or the stand-in's log.
#include <gtest/gtest.h>

#include <cstring>

#include "clouddrive/SyncFileSysGoogleDrive.h"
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

#include "GoogleDriveHarness.h"
#include "DriveTaskFixture.h"

namespace {

std::string Q(const std::string& s) { return "'" + s + "'"; }

// Relative path and modification time (whole seconds) of every file.
std::string Times(const std::string& folder)
{
    std::string out;
    RunTool("cd " + Q(folder) + " && find . -type f -printf '%p %TY-%Tm-%Td %TH:%TM:%.2TS\\n' | sort", &out);
    return out;
}

tagSYNC_ITEM* CopyTask(DWORD id, const std::string& local, const char16_t* remote)
{
    auto* t = new tagSYNC_ITEM;
    std::memset(&t->guid, int(id), sizeof(GUID));
    t->General.dwTaskID = id;
    t->General.iDirection = DIRECTION_1_TO_2;
    SafeCopyW(t->General.szTaskName, WcsFormat(u"task-%u", unsigned(id)).c_str(), 72);
    t->General.Side1.dwFileSys = SIDE_GOOGLE_DRIVE;
    SafeCopyW(t->General.Side1.szFolder, remote, kSideFolderSize);
    GoogleDriveHarness::Fill(t->General.Side1.Property);
    SafeCopyW(t->General.Side2.szFolder, WideFromUtf8(local).c_str(), kSideFolderSize);
    return t;
}

tagSYNC_ITEM* MirrorTask(DWORD id, const std::string& local, const char16_t* remote, bool up)
{
    return NewMirrorTask(id, local, SIDE_GOOGLE_DRIVE, remote, up, GoogleDriveHarness::Fill);
}

using GoogleDriveTask = DriveTaskTest<GoogleDriveHarness, RegisterGoogleDriveSideKind>;

TEST_F(GoogleDriveTask, ACopyTaskFromTheDriveLeavesALocalTreeEqualToTheStore)
{
    GoogleDriveStandIn* server = DriveServer();
    const std::string store = server->Root() + "/photos";
    ASSERT_EQ(0, MakeTaskTree(store, 12000000, "2023-04-05 06:07:08"));
    const std::string local = dir.Join("local");
    ASSERT_EQ(0, RunTool("mkdir -p " + Q(local)));
    CTaskMngr saved;
    CSyncGroup::InsertTask(saved.GetDefaultGroup(1), CopyTask(41, local, u"/photos"), -1);
    ASSERT_EQ(1, saved.SaveTaskFile(project.c_str(), 0));
    const SavedTaskStats stats = RunSavedTask(project, 41, 120000);
    EXPECT_EQ(0, stats.nFail) << AppLog();
    EXPECT_EQ(Sums(store), Sums(local)) << AppLog();
    EXPECT_EQ(Times(store), Times(local)) << AppLog();
    // A second run finds nothing to do.
    const SavedTaskStats again = RunSavedTask(project, 41, 60000);
    EXPECT_EQ(0, again.nOK) << AppLog();
    EXPECT_EQ(0, again.nFail) << AppLog();
    std::string found;
    RunTool("grep -rlF -e " + Q(GoogleDriveStandIn::kToken) + " -e " + Q(GoogleDriveStandIn::kRefresh) + " -e " +
                Q(GoogleDriveStandIn::kClientSecret) + " " + Q(dir.Path()) + " " + Q(server->LogFile()),
            &found);
    EXPECT_EQ("", found);
    RunTool("rm -rf " + Q(store));
}

TEST_F(GoogleDriveTask, AMirrorUpAndBackIntoAnEmptyFolderKeepsEveryByteAndTime)
{
    GoogleDriveStandIn* server = DriveServer();
    const std::string source = dir.Join("source");
    ASSERT_EQ(0, MakeTaskTree(source, 9000000, "2023-04-05 06:07:08.250"));
    const std::string back = dir.Join("back");
    ASSERT_EQ(0, RunTool("mkdir -p " + Q(back)));
    CTaskMngr saved;
    CSyncGroup::InsertTask(saved.GetDefaultGroup(1), MirrorTask(51, source, u"/mirror", true), -1);
    CSyncGroup::InsertTask(saved.GetDefaultGroup(1), MirrorTask(52, back, u"/mirror", false), -1);
    ASSERT_EQ(1, saved.SaveTaskFile(project.c_str(), 0));
    SavedTaskStats up = RunSavedTask(project, 51, 120000);
    EXPECT_EQ(0, up.nFail) << AppLog();
    EXPECT_EQ(Sums(source), Sums(server->Root() + "/mirror")) << AppLog();
    const SavedTaskStats down = RunSavedTask(project, 52, 120000);
    EXPECT_EQ(0, down.nFail) << AppLog();
    EXPECT_EQ(Sums(source), Sums(back)) << AppLog();
    EXPECT_EQ(Times(source), Times(back)) << AppLog();
    // A second run finds nothing to do.
    up = RunSavedTask(project, 51, 60000);
    EXPECT_EQ(0, up.nOK) << AppLog();
    EXPECT_EQ(0, up.nFail) << AppLog();
    std::string found;
    RunTool("grep -rlF -e " + Q(GoogleDriveStandIn::kToken) + " -e " + Q(GoogleDriveStandIn::kRefresh) + " " +
                Q(dir.Path()) + " " + Q(server->LogFile()),
            &found);
    EXPECT_EQ("", found);
    RunTool("rm -rf " + Q(server->Root() + "/mirror"));
}

}   // namespace
