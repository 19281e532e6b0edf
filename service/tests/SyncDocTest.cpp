// The service document over a task file in a folder of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/MsgLog.h"
#include "foundation/ServiceBuild.h"
#include "foundation/XmlOut.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/system.h"
#include "service/PipeServers.h"
#include "service/SyncDoc.h"
#include "service/SyncList.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "ServiceFixture.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskXml.h"

namespace {

// The document runs inside the test's process, without a daemon. The order of the members matters:
// dir comes first because the paths are built from it, and doc comes last so that it is destroyed
// before the folder its tasks work in.
struct DocFixture : ::testing::Test {
    TempDir dir;
    std::string one = dir.Join("one"), two = dir.Join("two"), log = dir.Join("service.log");
    CSyncDoc doc;

    void SetUp() override
    {
        ::mkdir(one.c_str(), 0700);
        ::mkdir(two.c_str(), 0700);
        WriteNative(one + "/a.txt", "alpha\n");
        WriteNative(one + "/b.txt", std::string(200000, 'b'));
        SetTaskFilePath(kServiceTaskFile, WideFromUtf8(dir.Join("service.qmvr")).c_str());
        AppLogSetPath(WideFromUtf8(log).c_str());
        AppLogOpen();
    }
    void TearDown() override
    {
        // Running tasks still use the folders and the log, so they are stopped and given up to 30
        // seconds (600 waits of 50 ms) to leave the queue before the log and the task file path
        // are taken away.
        doc.StopAllTasks();
        for (int i = 0; i < 600 && doc.IsQueueBusy(); ++i) Sleep(50);
        AppLogFlush();
        AppLogSetPath(nullptr);
        SetTaskFilePath(kServiceTaskFile, u"");
    }
    // Makes a heap record that a test either hands to AddOrReplaceTask or deletes itself. Once
    // handed over, the task is looked up again with FindTask and not used through the old pointer.
    // Id 0 asks the document for a free id, and schedule mode 0 leaves the task waiting for a
    // start.
    tagSYNC_ITEM* Mirror(uint32_t id, uint32_t scheduleMode = 0)
    {
        auto* t = new tagSYNC_ITEM;
        t->General.dwTaskID = id;
        SafeCopyW(t->General.szTaskName, u"Doc mirror", 72);
        t->Delete.DeleteMode = DELETE_MIRROR;
        t->Schedule.ScheduleMode = scheduleMode;
        SafeCopyW(t->General.Side1.szFolder, WideFromUtf8(one).c_str(), kSideFolderSize);
        SafeCopyW(t->General.Side2.szFolder, WideFromUtf8(two).c_str(), kSideFolderSize);
        // Comes after both folders are set. A test that changes szFolder later has to call it
        // again.
        t->General.ResolveRootPaths();
        return t;
    }
    // Starting a task returns before its work is done, so tests call this before they look at the
    // folders. A queue still busy after 30 seconds fails the test but does not end it.
    void WaitIdle()
    {
        for (int i = 0; i < 600 && doc.IsQueueBusy(); ++i) Sleep(50);
        EXPECT_FALSE(doc.IsQueueBusy());
    }
    // Flushed first, so that lines still held in memory are found in the file. No file yet reads
    // as an empty log.
    std::string Log()
    {
        AppLogFlush();
        return Exists(log) ? ReadNative(log) : "";
    }
};

TEST_F(DocFixture, NewTasksGetFreeIdsAndTheServiceGroup)
{
    const uint32_t a = doc.AddOrReplaceTask(Mirror(0));
    const uint32_t b = doc.AddOrReplaceTask(Mirror(0));
    EXPECT_NE(0u, a);
    EXPECT_NE(0u, b);
    EXPECT_NE(a, b);
    EXPECT_EQ(2, doc.GetTaskCount());
    CSyncGroup* group = doc.GetTaskMngr()->GetServiceGroup(0);
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(group, doc.FindTask(a)->owner);
    EXPECT_EQ(1, doc.FindTask(b)->bServiceTask);
    EXPECT_TRUE(doc.GetTaskMngr()->IsTasksModified(1));
    EXPECT_FALSE(Exists(two + "/a.txt"));   // neither starts by itself

    // Saved and loaded again, both are there with their ids.
    EXPECT_EQ(1, doc.Save(0));
    // Two tasks afterwards, not four: Load replaces what is in memory and does not add to it.
    EXPECT_EQ(1, doc.Load());
    EXPECT_EQ(2, doc.GetTaskCount());
    EXPECT_NE(nullptr, doc.FindTask(a));
    EXPECT_NE(nullptr, doc.FindTask(b));
}

TEST_F(DocFixture, ReplacingKeepsIdAndGroupAndAStartingTaskRunsAtOnce)
{
    const uint32_t id = doc.AddOrReplaceTask(Mirror(0));
    tagSYNC_ITEM* task = doc.FindTask(id);
    CSyncGroup* group = task->owner;
    // The same id with a new name and a schedule that starts at once. The document takes the
    // contents over into the record it already has, so the task and group pointers fetched above
    // stay valid.
    tagSYNC_ITEM* replacement = Mirror(id, SCHEDULE_AT_PROGRAM_START);
    SafeCopyW(replacement->General.szTaskName, u"Renamed", 72);
    EXPECT_EQ(id, doc.AddOrReplaceTask(replacement));   // the record is freed
    EXPECT_EQ(1, doc.GetTaskCount());
    EXPECT_EQ(task, doc.FindTask(id));
    EXPECT_EQ(group, task->owner);
    EXPECT_EQ(u"Renamed", std::u16string(task->General.szTaskName));
    WaitIdle();
    EXPECT_EQ(0, RunTool("diff -r '" + one + "' '" + two + "'"));
    EXPECT_NE(Log().find("Start task by scheduler: Renamed"), std::string::npos) << Log();
}

TEST_F(DocFixture, DeletingAndTaskListsOfUnknownTasks)
{
    EXPECT_EQ(0, doc.DeleteTask(42));
    EXPECT_NE(Log().find("Failed to delete task 42 (Can not find the task)."), std::string::npos) << Log();
    const uint32_t id = doc.AddOrReplaceTask(Mirror(0));
    // A well-formed list that names an unknown task gives -1. A list that cannot be read, such as
    // one with an unknown command or an open quote, gives 0.
    EXPECT_EQ(-1, ParseSyncList(&doc, u"S(43)", 1));
    EXPECT_EQ(0, ParseSyncList(&doc, u"X(43)", 1));
    EXPECT_EQ(0, ParseSyncList(&doc, u"S(1,fd2=\"x)", 1));
    EXPECT_EQ(0, ParseSyncList(&doc, u"S(1,flt)", 1));   // a pair without '='
    // 2^32 + id must not wrap round onto the task.
    tagSYNC_LIST_RUN run;
    // With id 1 the number is 4294967297, whose low 32 bits are 1 again. The run record must show
    // a bad list with nothing started or queued.
    EXPECT_EQ(0, ParseSyncList(&doc, (u"S(" + WideFromUtf8(std::to_string(0x100000000ull + id)) + u")").c_str(), 1,
                               0, &run));
    EXPECT_TRUE(run.bad);
    EXPECT_EQ(0, run.starts);
    EXPECT_TRUE(run.queued.empty());
    EXPECT_EQ(1, doc.DeleteTask(id));
    EXPECT_EQ(0, doc.GetTaskCount());
}

TEST_F(DocFixture, ACopyRunsOnItsFoldersAndIsGoneAfterALoad)
{
    const uint32_t id = doc.AddOrReplaceTask(Mirror(0));
    // Saved before the copy is made, so the Load at the end brings back the original task alone.
    EXPECT_EQ(1, doc.Save(0));
    const std::string other = dir.Join("other");
    ::mkdir(other.c_str(), 0700);
    // fd2 takes the place of the second folder for this run. The task's own second folder must
    // stay empty, and its record must go on naming it.
    const std::u16string list = u"M(" + WideFromUtf8(std::to_string(id)) + u",fd2=\"" + WideFromUtf8(other) +
                                u"\", direction=0)";
    EXPECT_EQ(1, ParseSyncList(&doc, list.c_str(), 1));
    WaitIdle();
    EXPECT_EQ(0, RunTool("diff -r '" + one + "' '" + other + "'"));
    EXPECT_FALSE(Exists(two + "/a.txt"));
    tagSYNC_ITEM* task = doc.FindTask(id);
    EXPECT_EQ(WideFromUtf8(two), std::u16string(task->General.Side2.szFolder));
    EXPECT_EQ(1, doc.Load());
    EXPECT_EQ(1, doc.GetTaskCount());
}

TEST_F(DocFixture, AFileTypeExclusionNeverRunsAsAnInclusion)
{
    WriteNative(one + "/c.tmp", "scratch\n");
    const uint32_t id = doc.AddOrReplaceTask(Mirror(0));
    struct Case {
        const char16_t* parameters;
        bool a, c;   // a.txt and c.tmp copied
        uint32_t exclude;
    };
    // flt is the list of patterns and fle says whether it excludes. "flt=*.tmp" alone copies c.tmp
    // and leaves a.txt out; with "fle=1" it is the other way round, whichever of the two comes
    // first.
    const Case cases[] = {
        {u"flt=*.tmp,fle=1", true, false, 1},
        {u"fle=1, flt=*.tmp", true, false, 1},   // asked before its list
        {u"flt=*.tmp", false, true, 0},
        {u"fle=1", true, true, 0},               // no list: the task's filter stays
        {u"flt=*.tmp,fle=0", false, true, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8FromWide(c.parameters));
        // A new folder for each case, t0 to t4, so that files copied by an earlier case cannot
        // pass for this one's.
        const std::string target = dir.Join("t" + std::to_string(n++));
        ::mkdir(target.c_str(), 0700);
        const std::u16string parameters = u"fd2=\"" + WideFromUtf8(target) + u"\"," + c.parameters;
        tagSYNC_ITEM* copy = nullptr;
        ASSERT_EQ(1, StartTaskWithParameters(&doc, id, 1, parameters.c_str(), 0, &copy));
        ASSERT_NE(nullptr, copy);
        EXPECT_EQ(c.exclude, copy->Filter.bExclude);
        WaitIdle();
        EXPECT_EQ(c.a, Exists(target + "/a.txt"));
        EXPECT_EQ(c.c, Exists(target + "/c.tmp"));
    }
    // An unreadable fle refuses the whole start. Taken as 0, it would turn the exclusion into an
    // inclusion and copy just the files meant to be left out.
    EXPECT_EQ(0, StartTaskWithParameters(&doc, id, 1, u"flt=*.tmp,fle=yes", 0));   // starts nothing
    EXPECT_EQ(0u, doc.FindTask(id)->Filter.bExclude);
}

}   // namespace

namespace {

// A missing file gives an owner that equals neither 0 nor 65534, so the ownership checks fail when
// nothing was made.
uid_t OwnerOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

}   // namespace

// The document and the tasks run in this process, so the checks for files owned by uid 0 need the
// tests to run as root.
TEST_F(DocFixture, ATaskSetUpByAnotherUserRunsItsProgramsAsThatUserOnly)
{
    // The switch outlives the fixture, so the test turns it back at its end.
    SetServiceBuild(true);
    ::chmod(dir.Path().c_str(), 0777);
    tagSYNC_ITEM* task = Mirror(0);
    SafeCopyW(task->Application.szApp1, u"/usr/bin/touch", 260);
    // The owner of the file that touch creates tells which user the program ran as. The folder was
    // opened to all above because uid 65534 has to create the file in it.
    SafeCopyW(task->Application.szArg1, WideFromUtf8(dir.Join("made-by-program")).c_str(), 260);
    // Keeps the task in the queue until the program has ended, so the file is there once WaitIdle
    // returns.
    task->Application.bWaitForAppEnd = 1;
    task->uOwnerUid = 0;   // what the document says does not count
    const std::string text = SetupText(task);
    delete task;

    // The last argument is the uid of the user who asks, and it becomes the task's owner in place
    // of the 0 set in the record.
    const uint32_t id = SetupTaskFromXml(&doc, text.c_str(), 65534);
    ASSERT_NE(0u, id);
    EXPECT_EQ(65534u, doc.FindTask(id)->uOwnerUid);
    ASSERT_LT(0, ParseSyncList(&doc, (u"S(" + WideFromUtf8(std::to_string(id)) + u")").c_str(), 1));
    WaitIdle();
    EXPECT_EQ(65534u, OwnerOf(dir.Join("made-by-program"))) << Log();
    // The owner stays with the task in the file.
    EXPECT_EQ(1, doc.Save(0));
    EXPECT_EQ(1, doc.Load());
    EXPECT_EQ(65534u, doc.FindTask(id)->uOwnerUid);

    // Root's own set-up runs as the service.
    ::unlink(dir.Join("made-by-program").c_str());
    // The same text, now asked for by uid 0. The file had to be removed first, because touch
    // leaves the owner of an existing file as it is.
    const uint32_t mine = SetupTaskFromXml(&doc, text.c_str(), 0);
    ASSERT_NE(0u, mine);
    EXPECT_EQ(0u, doc.FindTask(mine)->uOwnerUid);
    ASSERT_LT(0, ParseSyncList(&doc, (u"S(" + WideFromUtf8(std::to_string(mine)) + u")").c_str(), 1));
    WaitIdle();
    EXPECT_EQ(0u, OwnerOf(dir.Join("made-by-program"))) << Log();
    SetServiceBuild(false);
}

TEST_F(DocFixture, AnotherUsersParametersNameOnlyWhatThatUserMayUse)
{
    const uint32_t id = doc.AddOrReplaceTask(Mirror(0));
    ASSERT_NE(0u, id);
    // Root's task takes no parameters from another user at all.
    EXPECT_EQ(kSyncAccessDenied, StartTaskWithParameters(&doc, id, 0, u"direction=0", 65534));
    // With the task now owned by the asking user, the cases below get past the check on the task
    // and are decided by their paths.
    doc.FindTask(id)->uOwnerUid = 65534;
    ::chmod(dir.Path().c_str(), 0755);
    const std::string closed = dir.Join("root-only"), open = dir.Join("open");
    ::mkdir(closed.c_str(), 0700);
    ::mkdir(open.c_str(), 0777);
    ::chmod(open.c_str(), 0777);   // whatever the umask
    const std::u16string n = WideFromUtf8(std::to_string(id));
    // Each path is judged by what uid 65534 may do there. The test's folder has mode 0755, so that
    // user can enter it but not create r.txt in it, and the third case is refused although nothing
    // in it names the closed folder.
    struct Case {
        std::u16string parameters;
        int started;
    } cases[] = {
        {u"fd2=\"" + WideFromUtf8(closed) + u"\"", 0},
        {u"rslt=\"" + WideFromUtf8(closed) + u"/r.txt\"", 0},
        {u"rslt=\"" + WideFromUtf8(dir.Join("r.txt")) + u"\"", 0},   // the folder is root's
        {u"fd1=\"" + WideFromUtf8(closed) + u"\"", 0},
        {u"fd2=\"" + WideFromUtf8(open) + u"\",rslt=\"" + WideFromUtf8(open) + u"/r.txt\"", 1},
    };
    for (const Case& c : cases) {
        const int r = StartTaskWithParameters(&doc, id, 0, c.parameters.c_str(), 65534);
        // A refusal may be 0 or negative, so the result is reduced to started or not.
        EXPECT_EQ(c.started, r > 0 ? 1 : 0) << Utf8FromWide(c.parameters);
        WaitIdle();
    }
    EXPECT_NE(Log().find("Parameter fd2 refused: user 65534 may not use"), std::string::npos) << Log();
    EXPECT_TRUE(Exists(open + "/a.txt"));
    EXPECT_TRUE(Exists(open + "/r.txt"));
    EXPECT_FALSE(Exists(closed + "/a.txt"));
    // Root's lists are not held to that.
    EXPECT_LT(0, StartTaskWithParameters(&doc, id, 0, (u"fd2=\"" + WideFromUtf8(closed) + u"\"").c_str(), 0));
    WaitIdle();
    EXPECT_TRUE(Exists(closed + "/a.txt"));
}

TEST_F(DocFixture, AnotherUsersTaskCopiesWithThatUsersRightsOnly)
{
    SetServiceBuild(true);
    ::chmod(dir.Path().c_str(), 0755);
    ::chmod(one.c_str(), 0755);
    ::chmod(two.c_str(), 0777);
    // Readable by root alone. If it turns up in the target, the task has read its source with the
    // service's rights.
    WriteNative(one + "/root-only.txt", "not for others\n");
    ::chmod((one + "/root-only.txt").c_str(), 0600);
    ::chmod((one + "/a.txt").c_str(), 0644);
    ::chmod((one + "/b.txt").c_str(), 0644);
    const std::string closed = dir.Join("closed");
    ::mkdir(closed.c_str(), 0700);

    tagSYNC_ITEM* task = Mirror(0);
    const std::string text = SetupText(task);
    delete task;
    const uint32_t id = SetupTaskFromXml(&doc, text.c_str(), 65534);
    ASSERT_NE(0u, id);
    ASSERT_LT(0, ParseSyncList(&doc, (u"S(" + WideFromUtf8(std::to_string(id)) + u")").c_str(), 1));
    WaitIdle();
    // The owner of the new files shows that the copying itself ran as the task's user, not just
    // the programs it starts.
    EXPECT_EQ(65534u, OwnerOf(two + "/a.txt")) << Log();
    EXPECT_EQ(65534u, OwnerOf(two + "/b.txt"));
    EXPECT_EQ(ReadNative(one + "/b.txt"), ReadNative(two + "/b.txt"));
    EXPECT_FALSE(Exists(two + "/root-only.txt")) << Log();

    // A folder only root may write stays untouched; the run still logs.
    tagSYNC_ITEM* record = doc.FindTask(id);
    // The folder is changed in the record itself, past any check of parameters, so that the rights
    // of the run alone keep the files out.
    SafeCopyW(record->General.Side2.szFolder, WideFromUtf8(closed).c_str(), kSideFolderSize);
    record->General.ResolveRootPaths();
    ASSERT_LT(0, ParseSyncList(&doc, (u"S(" + WideFromUtf8(std::to_string(id)) + u")").c_str(), 1));
    WaitIdle();
    EXPECT_FALSE(Exists(closed + "/a.txt")) << Log();

    // The service's own tasks keep the service's rights.
    const uint32_t mine = doc.AddOrReplaceTask(Mirror(0));
    // Added directly and not through SetupTaskFromXml, so no other user was named as its owner.
    record = doc.FindTask(mine);
    SafeCopyW(record->General.Side2.szFolder, WideFromUtf8(closed).c_str(), kSideFolderSize);
    record->General.ResolveRootPaths();
    ASSERT_LT(0, ParseSyncList(&doc, (u"S(" + WideFromUtf8(std::to_string(mine)) + u")").c_str(), 1));
    WaitIdle();
    // This one file proves both rights: reading a source closed to others and writing into a
    // folder closed to others.
    EXPECT_TRUE(Exists(closed + "/root-only.txt")) << Log();
    EXPECT_EQ(0u, OwnerOf(closed + "/a.txt"));
    SetServiceBuild(false);
}
