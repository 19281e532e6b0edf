// A task whose second side lies on the SFTP server, run through the run
// queue as users run it: the project saved and loaded, the task queued, the
// server's folder compared with the source by diff.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <sys/stat.h>

#include "engine/SyncMngr.h"
#include "engine/SyncNotify.h"
#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "ftp/SyncFileSysSftp.h"
#include "platform/codepage.h"
#include "support/QuietSyncSink.h"
#include "support/FileSysConformance.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskMngr.h"

#include "SftpHarness.h"

namespace {

// Quotes a path for the shell, so that blanks, '#' and '%' are taken literally. The text must not
// hold a single quote itself, as that would end the quoting.
std::string Q(const std::string& s) { return "'" + s + "'"; }

// Runs one task three times on the same queue: a first copy, a rerun without changes, and a run
// after one file changed. The trees are compared by diff and not by the engine's own word.
TEST(SftpTask, BackupWithVersionsToTheServerRunsFromTheQueue)
{
    ASSERT_TRUE(SftpHarness::StartServer());
    nsFTP::RegisterSftpSideKind();
    TempDir dir;
    const std::string log = dir.Join("app.log");
    AppLogSetPath(WideFromUtf8(log).c_str());
    AppLogOpen();
    SetTaskFilePath(kUserTaskFile, WideFromUtf8(dir.Join("project.qmvr")).c_str());
    const std::string source = dir.Join("source");
    const std::string target = SftpHarness::Server()->DataFolder() + "/task";
    ASSERT_EQ(0, RunTool("mkdir -p " + Q(source + "/sub") + " " + Q(target) + " && head -c 300000 /dev/urandom > " +
                         Q(source + "/a.bin") + " && printf hello > " + Q(source + "/sub/b.txt")));
    // One manager writes the project and the other reads it, so the task that runs has been
    // through the file.
    CTaskMngr saved, manager;
    // Handed to the group of saved by InsertTask and not deleted in this test.
    auto* t = new tagSYNC_ITEM;
    std::memset(&t->guid, 7, sizeof(GUID));
    t->General.dwTaskID = 7;
    t->General.iDirection = DIRECTION_1_TO_2;
    t->Delete.DeleteMode = DELETE_MIRROR;
    SafeCopyW(t->General.szTaskName, u"to-sftp", 72);
    SafeCopyW(t->General.Side1.szFolder, WideFromUtf8(source).c_str(), kSideFolderSize);
    t->General.Side2.dwFileSys = SIDE_SFTP;
    SafeCopyW(t->General.Side2.szFolder, WideFromUtf8(target).c_str(), kSideFolderSize);
    // The target is given twice, as the side's folder above and as strRootDir in the bag.
    SftpHarness::Fill(t->General.Side2.Property, target);
    // Old versions of replaced files go to a local version folder.
    const std::string versions = dir.Join("versions");
    ::mkdir(versions.c_str(), 0700);
    t->Backup.bBackup = 1;
    t->Backup.dwSubFolderMode = t->Backup.dwSubFolderModeRun = SUBFOLDER_NONE;
    SafeCopyW(t->Backup.SideB.szFolder, WideFromUtf8(versions).c_str(), kSideFolderSize);
    CSyncGroup::InsertTask(saved.GetDefaultGroup(1), t, -1);
    const std::u16string path = WideFromUtf8(dir.Join("project.qmvr"));
    // The two calls report success differently: saving returns 1, loading returns 0.
    ASSERT_EQ(1, saved.SaveTaskFile(path.c_str(), 0));
    ASSERT_EQ(0, manager.LoadTaskFile(path.c_str(), 0));
    tagSYNC_ITEM* task = manager.FindTaskById(7);
    ASSERT_NE(nullptr, task);

    // Declared before the queue and so destroyed after it, because the queue is given a pointer to
    // it.
    QuietSink sink;
    CSyncMngr queue;
    queue.SetMainSink(&sink);
    queue.SetTaskMngr(&manager);
    EXPECT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    // The run goes on in the queue, so its result and statistics are read after this wait has
    // returned 1.
    ASSERT_EQ(1, queue.WaitForTask(task, 60000));
    std::string diff;
    // diff prints nothing for equal trees. Its error output is taken in too, so a missing folder
    // also gives a text that is not empty.
    RunTool("diff -r " + Q(source) + " " + Q(target) + " 2>&1", &diff);
    // Flushed first, so that the log printed with a failure holds the last lines of the run.
    AppLogFlush();
    std::string text;
    RunTool("cat " + Q(log), &text);
    EXPECT_EQ("", diff) << text;
    EXPECT_EQ(0, task->Statistics.nFail) << text;
    // At least the two files, a.bin and sub/b.txt.
    EXPECT_GE(task->Statistics.nOK, 2) << text;

    // A rerun finds nothing to do.
    EXPECT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(task, 60000));
    // Zero and not the earlier count: the statistics cover one run and are not added up over runs.
    EXPECT_EQ(0, task->Statistics.nOK);
    EXPECT_EQ(0, task->Statistics.nFail);

    // A changed file: the server gets the new one, the old one is kept.
    ASSERT_EQ(0, RunTool("printf changed > " + Q(source + "/sub/b.txt") + " && touch -d '2030-01-01' " +
                         Q(source + "/sub/b.txt")));
    // The time in 2030 set above makes the source newer than the server's copy, however quickly
    // the runs follow each other.
    EXPECT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(task, 60000));
    // Emptied so that nothing from the first comparison can be taken for the result of this one.
    diff.clear();
    RunTool("diff -r " + Q(source) + " " + Q(target) + " 2>&1", &diff);
    AppLogFlush();
    text.clear();
    RunTool("cat " + Q(log), &text);
    std::string listing;
    RunTool("ls -laR " + Q(target) + " " + Q(versions), &listing);
    EXPECT_EQ("", diff) << text << listing;
    std::string old;
    // The old version keeps its path below the version folder and holds the text from before the
    // change.
    RunTool("cat " + Q(versions + "/sub/b.txt"), &old);
    EXPECT_EQ("hello", old);

    // The queue is stopped and waited for before the log and the task file path it may use are
    // reset.
    queue.StopAllTasks(0);
    queue.WaitForAll(60000);
    AppLogFlush();
    AppLogSetPath(nullptr);
    SetTaskFilePath(kUserTaskFile, u"");
    RunTool("rm -rf " + Q(target));
    SftpHarness::StopServer();
}

// A key taken at first use is written into the task's own side settings
// and saved with the task file; a later run that meets another key stops
// before anything is offered to that server.
TEST(SftpTask, AHostKeyTakenAtFirstUseIsKeptAndAChangedOneRefused)
{
    ASSERT_TRUE(SftpHarness::StartServer());
    nsFTP::RegisterSftpSideKind();
    // A second server with a host key, a port and a log of its own, which later stands in for the
    // task's server.
    SshdServer impostor(SshdServer::Options{});
    ASSERT_EQ("", impostor.Error());
    TempDir dir;
    AppLogSetPath(WideFromUtf8(dir.Join("app.log")).c_str());
    AppLogOpen();
    const std::u16string path = WideFromUtf8(dir.Join("project.qmvr"));
    SetTaskFilePath(kUserTaskFile, path.c_str());
    const std::string source = dir.Join("source");
    const std::string target = SftpHarness::Server()->DataFolder() + "/first-use";
    ASSERT_EQ(0, RunTool("mkdir -p " + Q(source) + " " + Q(target) + " && printf one > " + Q(source + "/a.txt")));
    {
        // This manager ends with the block, so the runs below know the task from the project file
        // alone.
        CTaskMngr saved;
        auto* t = new tagSYNC_ITEM;
        std::memset(&t->guid, 8, sizeof(GUID));
        t->General.dwTaskID = 8;
        t->General.iDirection = DIRECTION_1_TO_2;
        SafeCopyW(t->General.szTaskName, u"first-use", 72);
        SafeCopyW(t->General.Side1.szFolder, WideFromUtf8(source).c_str(), kSideFolderSize);
        t->General.Side2.dwFileSys = SIDE_SFTP;
        SafeCopyW(t->General.Side2.szFolder, WideFromUtf8(target).c_str(), kSideFolderSize);
        SftpHarness::Fill(t->General.Side2.Property, target);
        // Has to follow Fill, which pins the server's real fingerprint. Blank, together with the
        // switch on the next line, it lets the first run start without a known key.
        t->General.Side2.Property.SetString(nsFTP::kHostKeyFingerprintKey, u"");
        t->General.Side2.Property.SetInt(nsFTP::kAcceptFirstHostKey, 1);
        CSyncGroup::InsertTask(saved.GetDefaultGroup(1), t, -1);
        ASSERT_EQ(1, saved.SaveTaskFile(path.c_str(), 0));
    }
    // Each run as a program runs it: the project loaded, the task queued,
    // the project saved when the run changed it.
    auto run = [&](unsigned port, DWORD* error) {
        // A new manager for each run: what one run learns reaches the next through the file.
        CTaskMngr manager;
        EXPECT_EQ(0, manager.LoadTaskFile(path.c_str(), 0));
        tagSYNC_ITEM* task = manager.FindTaskById(8);
        if (!task) return std::string("no task");
        // The port is changed in memory only; a run with a port is not saved below, so the file
        // keeps the real server's port and key.
        if (port) task->General.Side2.Property.SetInt("iPort", static_cast<int>(port));
        QuietSink sink;
        CSyncMngr queue;
        queue.SetMainSink(&sink);
        queue.SetTaskMngr(&manager);
        EXPECT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
        EXPECT_EQ(1, queue.WaitForTask(task, 60000));
        // Stopped and waited for before the task's error and settings are read.
        queue.StopAllTasks(0);
        queue.WaitForAll(60000);
        *error = task->dwLastError;
        if (!port && manager.IsTasksModified(0)) {
            EXPECT_EQ(1, manager.SaveTaskFile(path.c_str(), 0));
        }
        const WCHAR* stored = task->General.Side2.Property.GetString(nsFTP::kHostKeyFingerprintKey);
        // A missing value counts as an empty one.
        return stored ? Utf8FromWide(stored) : std::string();
    };
    // Starts at 1, so that a 0 afterwards has to come from the run.
    DWORD error = 1;
    EXPECT_EQ(SftpHarness::Server()->HostFingerprint(), run(0, &error));
    EXPECT_EQ(0u, error);
    std::string copied;
    RunTool("cat " + Q(target + "/a.txt"), &copied);
    EXPECT_EQ("one", copied);
    {
        CTaskMngr reread;
        // Read once more from disk, as the value returned by run comes from the task in memory.
        ASSERT_EQ(0, reread.LoadTaskFile(path.c_str(), 0));
        tagSYNC_ITEM* task = reread.FindTaskById(8);
        ASSERT_NE(nullptr, task);
        const WCHAR* stored = task->General.Side2.Property.GetString(nsFTP::kHostKeyFingerprintKey);
        EXPECT_EQ(SftpHarness::Server()->HostFingerprint(), stored ? Utf8FromWide(stored) : "") << "kept in the file";
    }
    // Another server on the task's address: its key is not the stored one.
    error = 0;
    // The returned fingerprint is of no interest here. error was preset to 0, so the refusal has
    // to set it.
    run(impostor.Port(), &error);
    EXPECT_NE(0u, error);
    // The checks below look for lines that must be absent, so the other server gets time to write
    // a late one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // sshd logs this word when a client begins to authenticate, so its absence shows that the
    // client left after seeing the key.
    EXPECT_EQ(std::string::npos, impostor.Log().find("userauth-request")) << impostor.Log();
    EXPECT_EQ(std::string::npos, impostor.Log().find("password")) << impostor.Log();

    AppLogFlush();
    AppLogSetPath(nullptr);
    SetTaskFilePath(kUserTaskFile, u"");
    RunTool("rm -rf " + Q(target));
    SftpHarness::StopServer();
}

}   // namespace
