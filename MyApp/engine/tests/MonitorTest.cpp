// The real-time monitor: the event queue's rules without threads, and
// monitored two-way tasks over real folders whose changes the watcher
// sees (the monitor's clock runs ten times fast, so that the settle time
// of a change is 0.7 s).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "RegisteredSides.h"
#include "engine/FileSysSides.h"
#include "engine/Kestranehroniser.h"
#include "engine/MonitorQueue.h"
#include "engine/MonitorRecordLog.h"
#include "engine/SyncNotify.h"
#include "filesys/RenamePatterns.h"
#include "foundation/Calendar.h"
#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/dirwatch.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"

namespace {

// ---- clocks ----

std::atomic<uint64_t> g_manualClock{0};
uint64_t ManualClock() { return g_manualClock.load(); }

// Ten times real time, from an hour past an 8-hour boundary (so that no
// backup-folder switch falls into a test).
uint64_t g_fastBase = 0, g_fastStart = 0;
uint64_t FastClock() { return g_fastBase + (NowFileTime() - g_fastStart) * 10; }
void UseFastClock()
{
    g_fastStart = NowFileTime();
    g_fastBase = g_fastStart - g_fastStart % kMonitorSwitchPeriod + 3600 * kMonitorSecond;
    CKestranehroniser::SetMonitorClock(FastClock);
}

bool WaitFor(const std::function<bool()>& done, int seconds = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

ino_t Inode(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

int Sh(const std::string& command) { return std::system(command.c_str()); }

// A UTF-16LE file after its mark, as UTF-8.
std::string ReadUtf16File(const std::string& path)
{
    const std::string bytes = ReadNative(path);
    std::u16string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    return U8(text);
}

struct Record {
    DWORD id;
    DWORD kind;
    std::string action, path, remark;
};

struct RecordSink : ISyncNotify {
    std::mutex lock;
    std::vector<Record> records;
    DWORD GetNotifyMask(tagSYNC_ITEM*) override { return NOTIFY_MONITOR_RECORD | NOTIFY_STATE; }
    void OnState(tagSYNC_ITEM*, DWORD, CFileTreeNode*) override {}
    void OnProgress(tagSYNC_ITEM*, DWORD, DWORD) override {}
    void OnItemProgress(tagSYNC_ITEM*, CFileTreeItem*, WORD, WORD, WORD) override {}
    void OnMessage(tagSYNC_ITEM*, DWORD, LPCWSTR) override {}
    void OnItemUpdate(tagSYNC_ITEM*, CFileTreeItem*, DWORD, DWORD) override {}
    void OnItemRemoved(tagSYNC_ITEM*, CFileTreeItem*) override {}
    void OnMonitorRecord(tagSYNC_ITEM*, DWORD id, uint64_t, DWORD kind, LPCWSTR action, LPCWSTR path,
                         LPCWSTR remark) override
    {
        std::lock_guard<std::mutex> g(lock);
        records.push_back({id, kind, action ? U8(action) : "", path ? U8(path) : "", remark ? U8(remark) : ""});
    }
    // Records of kind whose path ends with tail and whose remark starts with remark.
    int Count(DWORD kind, const std::string& tail, const std::string& remark = "")
    {
        std::lock_guard<std::mutex> g(lock);
        int n = 0;
        for (const Record& r : records)
            if (r.kind == kind && r.path.size() >= tail.size() &&
                r.path.compare(r.path.size() - tail.size(), tail.size(), tail) == 0 &&
                r.remark.compare(0, remark.size(), remark) == 0)
                ++n;
        return n;
    }
};

// A two-way task between one/ and two/ of a temporary folder.
struct MonitorFixture : ::testing::Test {
    TempDir dir;
    std::string one = dir.Join("one"), two = dir.Join("two"), log = dir.Join("app.log");
    tagSYNC_ITEM task;
    CKestranehroniser* engine = nullptr;
    RecordSink sink;
    std::thread runner;

    void SetUp() override
    {
        ::mkdir(one.c_str(), 0700);
        ::mkdir(two.c_str(), 0700);
        AppLogSetPath(WideFromUtf8(log).c_str());
        AppLogOpen();
        SetTaskFilePath(kUserTaskFile, WideFromUtf8(dir.Join("project.qmvr")).c_str());
        task.General.dwTaskID = 7;
        SafeCopyW(task.General.szTaskName, u"watched", 72);
        task.General.iDirection = DIRECTION_BOTH;
        task.iRunDirection = DIRECTION_BOTH;
        task.Delete.DeleteMode = 1;
        task.Schedule.ScheduleMode = SCHEDULE_REALTIME;
        task.Misc.DoFullSyncAtBegin = 1;
        task.Misc.MonitorDetailedLog = 1;
        SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(one).c_str(), kSideFolderSize);
        SafeCopyW(task.General.Side2.szFolder, WideFromUtf8(two).c_str(), kSideFolderSize);
    }
    void TearDown() override
    {
        Stop();
        if (engine) engine->Release();
        CKestranehroniser::SetMonitorClock(nullptr);
        CDirectoryWatch::SetTestQueueLimit(0);
        AppLogFlush();
        AppLogSetPath(nullptr);
        SetTaskFilePath(kUserTaskFile, u"");
        Sh("chmod -R u+w '" + dir.Join("") + "' 2>/dev/null");
    }
    // The engine's sides opened and the status of a monitor run, no threads.
    CKestranehroniser* Open()
    {
        engine = new CKestranehroniser(&task);
        EXPECT_EQ(1, engine->InitFileSystems(1)) << U8(task.szLastError);
        engine->AddNotifySink(&sink);
        engine->PostStatus(RUN_STATUS_MONITORING, nullptr);
        return engine;
    }
    // The whole run with its monitor on a thread of its own.
    size_t OpenedWatches()
    {
        const std::string text = LogText();
        size_t n = 0;
        for (size_t at = text.find("CreateFile successfully"); at != std::string::npos;
             at = text.find("CreateFile successfully", at + 1))
            ++n;
        return n;
    }
    // watches: how many folders this run opens.
    void Start(size_t watches = 2, bool fast = true)
    {
        const size_t before = OpenedWatches();
        if (fast) UseFastClock();
        engine = new CKestranehroniser(&task);
        engine->AddNotifySink(&sink);
        runner = std::thread([this] {
            engine->Run(CKestranehroniser::RUN_PHASE_START | CKestranehroniser::RUN_PHASE_SCAN |
                        CKestranehroniser::RUN_PHASE_EXECUTE | CKestranehroniser::RUN_PHASE_MONITOR);
        });
        ASSERT_TRUE(WaitFor([this] { return engine->IsMonitoring() != 0; }));
        // The watchers are open once the thread logged them.
        ASSERT_TRUE(WaitFor([&] { return OpenedWatches() >= before + watches; }));
    }
    void Stop()
    {
        if (!runner.joinable()) return;
        engine->Abort();
        runner.join();
    }
    std::string LogText()
    {
        AppLogFlush();
        return ReadNative(log);
    }
    std::string Name(const std::string& relative) { return relative; }
};

tagMONITOR_EVENT_NODE* Add(CKestranehroniser* e, int side, int action, const std::u16string& name)
{
    return e->AddMonitorEvent(side, action, name.c_str(), static_cast<uint32_t>(name.size() * 2));
}

std::vector<std::string> QueueNames(CKestranehroniser* e)
{
    std::vector<std::string> names;
    for (tagMONITOR_EVENT_NODE* n = e->GetMonitorQueue()->Oldest(); n; n = n->newer)
        names.push_back(std::to_string(n->event.action) + (n->event.expected ? "e:" : ":") +
                        U8(std::u16string(n->event.name, n->event.nameSize / 2)));
    return names;
}

}   // namespace

// ---- the queue's tables, without threads ----

TEST_F(MonitorFixture, RepeatedSavesCollapseIntoOneRecord)
{
    CKestranehroniser::SetMonitorClock(ManualClock);
    g_manualClock = 1000 * kMonitorSecond;
    CKestranehroniser* e = Open();
    ASSERT_NE(nullptr, Add(e, 0, FILE_ACTION_ADDED, u"a.txt"));
    ASSERT_NE(nullptr, Add(e, 0, FILE_ACTION_MODIFIED, u"a.txt"));
    ASSERT_NE(nullptr, Add(e, 0, FILE_ACTION_MODIFIED, u"A.TXT"));   // names compare without case
    EXPECT_EQ((std::vector<std::string>{"3:A.TXT"}), QueueNames(e));
    EXPECT_EQ(2, sink.Count(kMonitorIgnored, "a.txt", "Redundant"));
    // A removal takes the pending save of the same side only.
    ASSERT_NE(nullptr, Add(e, 1, FILE_ACTION_MODIFIED, u"b.txt"));
    ASSERT_NE(nullptr, Add(e, 0, FILE_ACTION_REMOVED, u"b.txt"));
    EXPECT_EQ((std::vector<std::string>{"3:A.TXT", "3:b.txt", "2:b.txt"}), QueueNames(e));
}

TEST_F(MonitorFixture, AFolderRecordMovesBehindTheEntriesChangedInIt)
{
    CKestranehroniser::SetMonitorClock(ManualClock);
    g_manualClock = 1000 * kMonitorSecond;
    CKestranehroniser* e = Open();
    Add(e, 0, FILE_ACTION_ADDED, u"dir");
    Add(e, 0, FILE_ACTION_ADDED, u"other.txt");
    g_manualClock += 3 * kMonitorSecond;
    Add(e, 0, FILE_ACTION_ADDED, u"dir\\f.txt");
    EXPECT_EQ((std::vector<std::string>{"1:other.txt", "1:dir\\f.txt", "1:dir"}), QueueNames(e));
    EXPECT_EQ(g_manualClock.load(), e->GetMonitorQueue()->Newest()->event.time);   // it settles anew
    // A removed folder is not moved: what follows it is another folder.
    Add(e, 0, FILE_ACTION_REMOVED, u"gone");
    Add(e, 0, FILE_ACTION_ADDED, u"gone\\x");
    EXPECT_EQ("1:gone\\x", QueueNames(e).back());
}

TEST_F(MonitorFixture, TheEnginesOwnChangesAreRecognisedInEitherOrder)
{
    CKestranehroniser::SetMonitorClock(ManualClock);
    g_manualClock = 1000 * kMonitorSecond;
    CKestranehroniser* e = Open();
    const std::u16string root2 = WideFromUtf8(two) + u"/";
    // Announced first, seen afterwards: the notification is dropped.
    e->ExpectOwnChange(1, (root2 + u"copied.txt").c_str(), nullptr);
    EXPECT_EQ(nullptr, Add(e, 1, FILE_ACTION_ADDED, u"copied.txt"));
    EXPECT_TRUE(QueueNames(e).empty());
    EXPECT_EQ(1, sink.Count(kMonitorIgnored, "copied.txt", "Record: Reflected"));
    // Seen first: the announcement takes the queued record away.
    ASSERT_NE(nullptr, Add(e, 1, FILE_ACTION_MODIFIED, u"early.txt"));
    e->ExpectOwnChange(1, (root2 + u"early.txt").c_str(), nullptr);
    EXPECT_TRUE(QueueNames(e).empty());
    EXPECT_EQ(1, sink.Count(kMonitorIgnored, "early.txt", "Record: Reflected A"));
    // The same name on the other side is the user's change.
    EXPECT_NE(nullptr, Add(e, 0, FILE_ACTION_MODIFIED, u"early.txt"));
    // An announcement older than 6 s no longer matches.
    e->ExpectOwnChange(8, (root2 + u"late.txt").c_str(), nullptr);
    g_manualClock += 7 * kMonitorSecond;
    EXPECT_NE(nullptr, Add(e, 1, FILE_ACTION_REMOVED, u"late.txt"));
    // A rename of the engine's: both halves.
    e->ExpectOwnChange(0x80000, (root2 + u"r1").c_str(), (root2 + u"r2").c_str());
    EXPECT_NE(nullptr, Add(e, 1, FILE_ACTION_RENAMED_OLD_NAME, u"r1"));
    EXPECT_EQ(nullptr, Add(e, 1, FILE_ACTION_RENAMED_NEW_NAME, u"r2"));
    for (const std::string& n : QueueNames(e)) EXPECT_EQ(std::string::npos, n.find("r1")) << n;
}

TEST_F(MonitorFixture, TheHistoryKeepsThreeHundredAndAFullQueueRefusesWithARecord)
{
    CKestranehroniser::SetMonitorClock(ManualClock);
    g_manualClock = 1000 * kMonitorSecond;
    CKestranehroniser* e = Open();
    for (int i = 0; i < 301; ++i) Add(e, 0, FILE_ACTION_ADDED, u"f" + WideFromUtf8(std::to_string(i)));
    EXPECT_EQ(300, e->GetMonitorHistory()->Count());
    EXPECT_EQ(u"f1", std::u16string(e->GetMonitorHistory()->Oldest()->event.name));
    e->GetMonitorQueue()->SetLimit(301);
    EXPECT_EQ(nullptr, Add(e, 0, FILE_ACTION_ADDED, u"one-too-many"));
    EXPECT_EQ(1, sink.Count(kMonitorNotQueued, "one-too-many"));
}

TEST_F(MonitorFixture, AWatcherBufferBecomesQueueRecordsAndPartialFilesAreNobodysChange)
{
    CKestranehroniser::SetMonitorClock(ManualClock);
    g_manualClock = 1000 * kMonitorSecond;
    CKestranehroniser* e = Open();
    ::mkdir((one + "/sub").c_str(), 0700);
    CDirectoryWatch watch;
    ASSERT_EQ(0u, watch.Open(WideFromUtf8(one).c_str(), 1, 0x53));
    WriteNative(one + "/sub/~tvx~x.txt", "partial");
    Sh("mv '" + one + "/sub/~tvx~x.txt' '" + one + "/sub/x.txt'");
    Sh("mv '" + one + "/sub/x.txt' '" + one + "/sub/y.txt'");
    std::vector<BYTE> buffer(0xF000);
    DWORD bytes = 0;
    std::string seen;
    for (int i = 0; i < 50 && seen.find("5:sub\\y.txt") == std::string::npos; ++i) {
        CDirectoryWatch* list[1] = {&watch};
        CDirectoryWatch::WaitAny(list, 1, nullptr, 100);
        ASSERT_TRUE(watch.Read(buffer.data(), 0xF000, &bytes));
        e->QueueNotifications(0, buffer.data(), bytes);
        seen.clear();
        for (const std::string& n : QueueNames(e)) seen += n + " ";
    }
    // The partial file's rename onto x.txt is x.txt written; the user's
    // rename is a pair.
    EXPECT_EQ("3:sub\\x.txt 4:sub\\x.txt 5:sub\\y.txt ", seen);
}

// ---- monitored runs over real folders ----

TEST_F(MonitorFixture, AFileWrittenOnOneSideArrivesOnTheOtherAndItsEchoIsNotCopiedBack)
{
    WriteNative(one + "/before.txt", "there at the start");
    Start();
    EXPECT_EQ("there at the start", ReadNative(two + "/before.txt"));   // the run's full sync
    WriteNative(one + "/new.txt", "written while watched");
    ASSERT_TRUE(WaitFor([&] { return Exists(two + "/new.txt"); }));
    EXPECT_EQ("written while watched", ReadNative(two + "/new.txt"));
    const ino_t source = Inode(one + "/new.txt");
    // The copy's notification on side 2 is known as the engine's own.
    ASSERT_TRUE(WaitFor([&] { return sink.Count(kMonitorIgnored, "two/new.txt", "Record: Reflected") > 0; }));
    EXPECT_EQ(1, sink.Count(kMonitorSynchronised, "two/new.txt", "OK"));
    // And from side 2 to side 1 the same.
    WriteNative(two + "/back.txt", "the other way");
    ASSERT_TRUE(WaitFor([&] { return Exists(one + "/back.txt"); }));
    // Nothing went back to side 1 for new.txt (it would be a new inode).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(source, Inode(one + "/new.txt"));
    EXPECT_EQ(0, sink.Count(kMonitorSynchronised, "one/new.txt"));
    Stop();
    // The monitor record file beside the project shows the change.
    const std::string records = ReadUtf16File(dir.Join("project.Sync7.txt"));
    EXPECT_NE(std::string::npos, records.find("Notify,ADD,")) << records;
    EXPECT_NE(std::string::npos, records.find("new.txt")) << records;
    EXPECT_NE(std::string::npos, LogText().find("Monitor is ending-"));
}

TEST_F(MonitorFixture, AFileChangedOrDeletedOnOneSideIsChangedOrDeletedOnTheOther)
{
    // From long ago: a save now is newer beyond the compare's tolerance.
    WriteNativeAt(one + "/edit.txt", "first", 1600000000);
    WriteNative(one + "/drop.txt", "goes");
    Sh("mkdir -p '" + one + "/deep/er' && echo d > '" + one + "/deep/er/inside.txt'");
    Start();
    ASSERT_EQ("first", ReadNative(two + "/edit.txt"));
    // Saved several times in a row: one update with the last content.
    for (const char* text : {"second", "third", "fourth, the last"}) WriteNative(two + "/edit.txt", text);
    ASSERT_TRUE(WaitFor([&] { return ReadNative(one + "/edit.txt") == "fourth, the last"; }));
    ::unlink((one + "/drop.txt").c_str());
    ::unlink((one + "/deep/er/inside.txt").c_str());
    ASSERT_TRUE(WaitFor([&] { return !Exists(two + "/drop.txt") && !Exists(two + "/deep/er/inside.txt"); }));
    EXPECT_TRUE(Exists(two + "/deep/er"));
    EXPECT_EQ(1, sink.Count(kMonitorSynchronised, "one/edit.txt", "OK"));
}

TEST_F(MonitorFixture, AMoveOnOneSideIsARenameOnTheOther)
{
    WriteNative(one + "/old.txt", "moved, not copied");
    Start();
    ASSERT_TRUE(Exists(two + "/old.txt"));
    const ino_t target = Inode(two + "/old.txt");
    ASSERT_EQ(0, Sh("mv '" + one + "/old.txt' '" + one + "/new.txt'"));
    ASSERT_TRUE(WaitFor([&] { return Exists(two + "/new.txt") && !Exists(two + "/old.txt"); }));
    EXPECT_EQ(target, Inode(two + "/new.txt"));
    EXPECT_EQ("moved, not copied", ReadNative(two + "/new.txt"));
    // A rename whose old name is gone from both sides becomes a copy.
    WriteNative(one + "/a.txt", "a");
    ASSERT_TRUE(WaitFor([&] { return Exists(two + "/a.txt"); }));
    ::unlink((two + "/a.txt").c_str());
    ASSERT_EQ(0, Sh("mv '" + one + "/a.txt' '" + one + "/b.txt'"));
    ASSERT_TRUE(WaitFor([&] { return Exists(two + "/b.txt"); }));
    EXPECT_EQ("a", ReadNative(two + "/b.txt"));
}

TEST_F(MonitorFixture, AFolderRenamedOnOneSideIsRenamedOnTheOtherAndStaysWatched)
{
    Sh("mkdir -p '" + one + "/dir/inner' && echo x > '" + one + "/dir/inner/f'");
    Start();
    ASSERT_TRUE(Exists(two + "/dir/inner/f"));
    const ino_t folder = Inode(two + "/dir");
    ASSERT_EQ(0, Sh("mv '" + one + "/dir' '" + one + "/renamed'"));
    ASSERT_TRUE(WaitFor([&] { return Exists(two + "/renamed/inner/f") && !Exists(two + "/dir"); }));
    EXPECT_EQ(folder, Inode(two + "/renamed"));
    // The moved folder's watches follow it.
    WriteNative(one + "/renamed/inner/later.txt", "later");
    ASSERT_TRUE(WaitFor([&] { return Exists(two + "/renamed/inner/later.txt"); }));
    // And side 2's echo of the rename did not come back to side 1.
    EXPECT_FALSE(Exists(one + "/dir"));
}

TEST_F(MonitorFixture, ABurstIntoANewFolderArrivesWhole)
{
    Start();
    Sh("mkdir '" + one + "/burst' && for i in $(seq 1 200); do echo $i > '" + one + "/burst/f'$i; done");
    ASSERT_TRUE(WaitFor([&] {
        for (int i = 1; i <= 200; ++i)
            if (!Exists(two + "/burst/f" + std::to_string(i))) return false;
        return true;
    }, 60));
    EXPECT_EQ("200\n", ReadNative(two + "/burst/f200"));
    EXPECT_EQ(0, Sh("diff -r '" + one + "' '" + two + "'"));
}

TEST_F(MonitorFixture, AOneWayTaskWatchesOnlyItsSource)
{
    task.General.iDirection = DIRECTION_1_TO_2;
    task.iRunDirection = DIRECTION_1_TO_2;
    task.Misc.MonitorIgnoreSubChange = 0;
    // Side 1 with its subtree and its parent folder; nothing of side 2.
    Start(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(2u, OpenedWatches()) << LogText();
    WriteNative(one + "/ahead.txt", "one way");
    ASSERT_TRUE(WaitFor([&] { return Exists(two + "/ahead.txt"); }));
    EXPECT_EQ(0, sink.Count(kMonitorNoticed, "two/ahead.txt"));
}

TEST_F(MonitorFixture, AFolderDeletedOnOneSideGoesOnTheOtherOnlyWithDeletions)
{
    for (uint32_t mode : {1u, 0u}) {
        SCOPED_TRACE(mode);
        Sh("rm -rf '" + one + "' '" + two + "'; mkdir '" + one + "' '" + two + "'");
        Sh("mkdir -p '" + one + "/tree/deeper' && echo x > '" + one + "/tree/deeper/f' && echo y > '" + one +
              "/tree/g'");
        task.Delete.DeleteMode = mode;
        Start();
        ASSERT_TRUE(Exists(two + "/tree/deeper/f"));
        WriteNative(two + "/tree/only-on-two.txt", "z");   // copied back to side 1 meanwhile
        ASSERT_TRUE(WaitFor([&] { return Exists(one + "/tree/only-on-two.txt"); }));
        ASSERT_EQ(0, Sh("rm -rf '" + one + "/tree'"));
        if (mode == 1) {
            ASSERT_TRUE(WaitFor([&] { return !Exists(two + "/tree"); }));
        } else {
            // Deletions are not carried over: give the monitor its settle time.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            EXPECT_TRUE(Exists(two + "/tree/deeper/f"));
            EXPECT_TRUE(Exists(two + "/tree/only-on-two.txt"));
        }
        Stop();
        engine->Release();
        engine = nullptr;
    }
}

TEST_F(MonitorFixture, EightHoursOnANewBackupFolderIsStartedAndChangesGoOn)
{
    const std::string backup = dir.Join("backup");
    ::mkdir(backup.c_str(), 0700);
    task.Backup.bBackup = 1;
    task.Backup.dwSubFolderMode = SUBFOLDER_PER_RUN;
    task.Backup.dwSubFolderModeRun = SUBFOLDER_PER_RUN;
    SafeCopyW(task.Backup.SideB.szFolder, WideFromUtf8(backup).c_str(), kSideFolderSize);
    const uint64_t now = NowFileTime();
    g_manualClock = now - now % kMonitorSwitchPeriod + 3600 * kMonitorSecond;
    CKestranehroniser::SetMonitorClock(ManualClock);
    Start(2, false);
    g_manualClock += kMonitorSwitchPeriod;
    ASSERT_TRUE(WaitFor([&] { return LogText().find("Monitor sync: Switch Backup Folder.") != std::string::npos; }));
    // The emptied tree fills again from the changes.
    WriteNative(one + "/after.txt", "after the switch");
    ASSERT_TRUE(WaitFor([&] {
        g_manualClock += kMonitorSecond;
        return Exists(two + "/after.txt");
    }));
    EXPECT_EQ("after the switch", ReadNative(two + "/after.txt"));
}

TEST_F(MonitorFixture, LostNotificationsBringAFullResync)
{
    CDirectoryWatch::SetTestQueueLimit(5);
    task.Misc.MonitorSyncIdle = 3600;
    Start();
    for (int i = 0; i < 30; ++i) WriteNative(one + "/burst" + std::to_string(i), "b");
    ASSERT_TRUE(WaitFor([&] {
        for (int i = 0; i < 30; ++i)
            if (!Exists(two + "/burst" + std::to_string(i))) return false;
        return true;
    }));
    EXPECT_NE(std::string::npos, LogText().find("Monitor: Full sync."));
}

TEST_F(MonitorFixture, ARemovedWatchedFolderIsReportedAfterFourFailedReads)
{
    Start();
    ASSERT_EQ(0, Sh("rm -rf '" + two + "'"));
    ASSERT_TRUE(WaitFor([&] { return LogText().find("Monitor Change--Drive disconnected.") != std::string::npos; }));
    const std::string text = LogText();
    size_t failed = 0;
    for (size_t at = text.find("ReadDirectoryChangesW failed!"); at != std::string::npos;
         at = text.find("ReadDirectoryChangesW failed!", at + 1))
        ++failed;
    EXPECT_EQ(4u, failed);
}

TEST_F(MonitorFixture, AFailedCopyIsRetriedUntilItsWindowCloses)
{
    CKestranehroniser::SetMonitorClock(ManualClock);
    g_manualClock = 1000 * kMonitorSecond;
    task.General.iDirection = DIRECTION_1_TO_2;
    task.iRunDirection = DIRECTION_1_TO_2;
    ::mkdir((one + "/in").c_str(), 0700);
    WriteNative(one + "/in/locked.txt", "waits for its lock");
    // Another program holds the file without sharing.
    HANDLE held = CreateFileW(WideFromUtf8(one + "/in/locked.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    CKestranehroniser* e = Open();
    ASSERT_EQ(1, e->ListAndCompare());
    e->ExecutePlan(0);
    CFileTreeItem* folder = e->GetTree()->FindItem(u"in", 1);
    ASSERT_NE(nullptr, folder);
    CFileTreeItem* item = folder->child->FindItem(u"locked.txt", 0);
    ASSERT_NE(nullptr, item);
    ASSERT_TRUE(CKestranehroniser::IsFailureResult(item->result)) << item->result;
    EXPECT_EQ(1, task.Statistics.nFail);
    e->NoteItemResult(5, item, item->result);   // as a monitored action does
    EXPECT_EQ(1, e->GetRetryCount());
    // Still locked: tried again, still failing, still listed, counted once.
    g_manualClock += 16 * kMonitorSecond;
    e->RetryFailedItems();
    EXPECT_EQ(1, e->GetRetryCount());
    EXPECT_EQ(1, task.Statistics.nFail);
    // Past the 900-s window the same failure is given up.
    g_manualClock += 900 * kMonitorSecond;
    e->RetryFailedItems();
    EXPECT_EQ(0, e->GetRetryCount());
    EXPECT_EQ(1, task.Statistics.nFail);
    EXPECT_FALSE(Exists(two + "/in/locked.txt"));
    // A new failure starts a new window; once released the retry copies it.
    e->NoteItemResult(6, item, item->result);
    CloseHandle(held);
    g_manualClock += 16 * kMonitorSecond;
    e->RetryFailedItems();
    EXPECT_EQ(0, e->GetRetryCount());
    EXPECT_EQ("waits for its lock", ReadNative(two + "/in/locked.txt"));
    EXPECT_EQ(0, task.Statistics.nFail);
}

// ---- the monitor's wait rule and the decisions while monitoring ----

// A notification for a name whose rename (its old-name half) is still
// queued on the same side waits until that record has left the queue; any
// other waits for nothing.
TEST_F(MonitorFixture, ANotificationWaitsOnlyForAQueuedRenameOfItsOwnName)
{
    CKestranehroniser::SetMonitorClock(ManualClock);
    g_manualClock = 1000 * kMonitorSecond;
    const std::u16string root1 = WideFromUtf8(one) + u"/";
    const struct {
        const char* what;
        bool expected;   // the old-name half announced by the engine, not seen
        int side, action;
        std::u16string name;
        bool waits;
    } rows[] = {
        {"the same name", false, 0, FILE_ACTION_ADDED, u"a.txt", true},
        {"the same name in other case", false, 0, FILE_ACTION_MODIFIED, u"A.TXT", true},
        {"the engine's own rename", true, 0, FILE_ACTION_REMOVED, u"a.txt", true},
        {"the other side", false, 1, FILE_ACTION_ADDED, u"a.txt", false},
        {"another name", false, 0, FILE_ACTION_ADDED, u"ab.txt", false},
        {"a rename's own half", false, 0, FILE_ACTION_RENAMED_OLD_NAME, u"a.txt", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        CKestranehroniser* e = new CKestranehroniser(&task);
        ASSERT_EQ(1, e->InitFileSystems(1));
        e->PostStatus(RUN_STATUS_MONITORING, nullptr);
        if (row.expected) {
            e->ExpectOwnChange(0x40000, (root1 + u"a.txt").c_str(), (root1 + u"b.txt").c_str());
        } else {
            ASSERT_NE(nullptr, Add(e, 0, FILE_ACTION_RENAMED_OLD_NAME, u"a.txt"));
            ASSERT_NE(nullptr, Add(e, 0, FILE_ACTION_RENAMED_NEW_NAME, u"b.txt"));
        }
        std::atomic<bool> done{false};
        std::thread later([&] {
            Add(e, row.side, row.action, row.name);
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(!row.waits, done.load());
        // The rename leaves the queue (the watcher's pair matched by the
        // engine's announcement; the announced pair by its own echo).
        if (row.expected) {
            Add(e, 0, FILE_ACTION_RENAMED_OLD_NAME, u"a.txt");
            Add(e, 0, FILE_ACTION_RENAMED_NEW_NAME, u"b.txt");
        } else {
            e->ExpectOwnChange(0x40000, (root1 + u"a.txt").c_str(), (root1 + u"b.txt").c_str());
        }
        EXPECT_TRUE(WaitFor([&] { return done.load(); }, 5));
        if (!done) e->StopMonitor();   // never leave the thread waiting
        later.join();
        e->Release();
    }
    // A stop ends a wait.
    CKestranehroniser* e = new CKestranehroniser(&task);
    ASSERT_EQ(1, e->InitFileSystems(1));
    e->PostStatus(RUN_STATUS_MONITORING, nullptr);
    Add(e, 0, FILE_ACTION_RENAMED_OLD_NAME, u"a.txt");
    std::atomic<bool> done{false};
    std::thread later([&] {
        Add(e, 0, FILE_ACTION_ADDED, u"a.txt");
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load());
    e->StopMonitor();
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, 5));
    later.join();
    e->Release();
}

// What one file is given by a compare of a normal run and by one while
// monitoring (the monitor's changes decide for themselves what they do; a
// proposal or a move that only a reviewed run makes is not made).
TEST_F(MonitorFixture, TheDecisionsWhileMonitoringLeaveOutWhatOnlyAFullRunDecides)
{
    constexpr uint64_t kBase = 130000000000000000ULL, kHour = 36000000000ULL;
    const struct {
        const char* what;
        int direction, deleteMode, deleteMode2;
        bool one, two, savedOne, savedTwo;
        uint64_t twoLater;   // side 2's time after side 1's
        uint32_t normal;
        bool normalSelected;
        uint32_t monitored;
        bool monitoredSelected;
    } rows[] = {
        // Moving files off the source: a newer target takes the source away
        // in a run, while watched the source stays (only proposed back).
        {"move mode, target newer", DIRECTION_1_TO_2, 2, 1, true, true, true, true, kHour, 0x204, true, 0x202, false},
        {"move mode, target newer, mirror", DIRECTION_1_TO_2, 3, 1, true, true, true, true, kHour, 0x10400, true,
         0x10400, true},
        // Only on the target, nothing deleted: a run proposes, the monitor
        // leaves it.
        {"target only, delete mode 0", DIRECTION_1_TO_2, 0, 0, false, true, false, true, 0, 0x2, false, 0, false},
        {"target only, delete mode 3", DIRECTION_1_TO_2, 3, 0, false, true, false, true, 0, 0x8, true, 0x8, true},
        // Both ways, deleted on side 2 since the last run, delete mode 0.
        {"both ways, gone from side 2", DIRECTION_BOTH, 0, 0, true, false, true, true, 0, 0x204, false, 0, false},
        {"both ways, new on side 1", DIRECTION_BOTH, 0, 0, true, false, false, false, 0, 0x1, true, 0x1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        task.General.iDirection = row.direction;
        task.iRunDirection = row.direction;
        task.Delete.DeleteMode = static_cast<uint32_t>(row.deleteMode);
        task.Delete.DeleteMode2 = static_cast<uint32_t>(row.deleteMode2);
        CKestranehroniser* e = new CKestranehroniser(&task);
        ASSERT_EQ(1, e->InitFileSystems(1)) << U8(task.szLastError);
        CFileTreeNode* tree = e->GetTree();
        int isNew = 0;
        const bool present[2] = {row.one, row.two}, saved[2] = {row.savedOne, row.savedTwo};
        for (int side = 0; side < 2; ++side)
            if (present[side])
                tree->AddEntry(u"f.txt", 0, side, kBase + (side ? row.twoLater : 0), 100, 0, 0, 100, 3, &isNew, 0, 0, 0, 0);
        CFileTreeItem* item = tree->FindItem(u"f.txt", 0);
        ASSERT_NE(nullptr, item);
        for (int side = 0; side < 2; ++side) {
            if (!saved[side]) continue;
            tagSIDE_INFO* r = item->Side(side);
            r->state = static_cast<uint8_t>(r->state | 0x08);
            r->savedTime = kBase;
            r->savedSize = 100;
        }
        const int index = tree->IndexOfItem(item);
        for (bool monitoring : {false, true}) {
            SCOPED_TRACE(monitoring ? "monitoring" : "a run");
            e->PostStatus(monitoring ? RUN_STATUS_MONITORING : RUN_STATUS_SCANNING, nullptr);
            e->CompareItemInline(tree, index, -1, 1412);
            item = tree->GetItem(index);
            EXPECT_EQ(monitoring ? row.monitored : row.normal, item->action);
            EXPECT_EQ(monitoring ? row.monitoredSelected : row.normalSelected, (item->marks & ITEM_MARK_SELECTED) != 0);
        }
        // An item being acted upon keeps its decision while monitoring, and
        // is decided again otherwise.
        item->action = 0x1234;
        item->spareByte = static_cast<uint8_t>(item->spareByte | ITEM_BUSY_ACTING);
        e->PostStatus(RUN_STATUS_MONITORING, nullptr);
        EXPECT_EQ(0, e->CompareItemInline(tree, index, -1, 1412));
        EXPECT_EQ(0x1234u, tree->GetItem(index)->action);
        e->PostStatus(RUN_STATUS_SCANNING, nullptr);
        e->CompareItemInline(tree, index, -1, 1412);
        EXPECT_EQ(row.normal, tree->GetItem(index)->action);
        e->Release();
    }
}

// A one-way task with a renaming rule: a removal or a rename on the source
// is carried out on the target's file under the name the rule gave it.
TEST_F(MonitorFixture, AOneWayTaskFollowsItsRenamingRulesOnTheTarget)
{
    task.General.iDirection = DIRECTION_1_TO_2;
    task.iRunDirection = DIRECTION_1_TO_2;
    task.Delete.DeleteMode = DELETE_MIRROR;
    const auto compile = [](const char16_t* text) {
        const int n = CompileRenamePattern(text, -1, nullptr, 0, 0);
        std::vector<uint32_t> out(static_cast<size_t>(n) + 1, 0);
        CompileRenamePattern(text, -1, out.data(), n + 1, 0);
        return out;
    };
    ASSERT_TRUE(task.Rename.AddRenameRule(compile(u"*<1>.doc").data(), compile(u"*<1>-v.doc").data(), 0));
    for (const char* name : {"x #.doc", "gone%.doc", "keep.doc"}) WriteNative(one + "/" + name, name);
    CKestranehroniser* e = Open();
    e->PostStatus(RUN_STATUS_SCANNING, nullptr);
    ASSERT_EQ(1, e->ListAndCompare()) << U8(task.szLastError);
    ASSERT_EQ(1, e->ExecutePlan());
    ASSERT_TRUE(Exists(two + "/x #-v.doc"));
    ASSERT_TRUE(Exists(two + "/gone%-v.doc"));
    e->PostStatus(RUN_STATUS_MONITORING, nullptr);

    const ino_t renamed = Inode(two + "/x #-v.doc");
    ASSERT_EQ(0, ::rename((one + "/x #.doc").c_str(), (one + "/y %.doc").c_str()));
    EXPECT_EQ(1, e->ApplyMonitorChanges(1, MONITOR_RENAMED_1, u"x #.doc", u"y %.doc"));
    EXPECT_EQ(renamed, Inode(two + "/y %-v.doc")) << "renamed there, not copied again";
    EXPECT_FALSE(Exists(two + "/x #-v.doc"));

    ASSERT_EQ(0, ::unlink((one + "/gone%.doc").c_str()));
    EXPECT_EQ(1, e->ApplyMonitorChanges(2, MONITOR_REMOVED_1, u"gone%.doc", nullptr));
    e->StopWorkers(0);
    EXPECT_FALSE(Exists(two + "/gone%-v.doc"));
    EXPECT_TRUE(Exists(two + "/keep-v.doc"));
    EXPECT_EQ(0, sink.Count(kMonitorIgnored, "gone%.doc")) << "the deletion was not carried out";
}

// A file added on one side is compared as if the other side never held
// it: one put back with its old time and size is copied again, not taken
// for a deletion to follow; names a side stores encrypted are read back
// as their plain names.
TEST_F(MonitorFixture, AnAddedFileIsCopiedAndStoredNamesAreReadAsPlainNames)
{
    WriteNative(one + "/kept.txt", "put back later");
    WriteNative(one + "/stored.txt", "under an encrypted name");
    task.Encryption.dwEncryptOpt = ENCRYPT_FOLDER2;
    task.Encryption.bEncryptName = 1;
    task.Encryption.bRememberPassword = 1;
    SafeCopyW(task.Encryption.szCryptPassword, u"monitor names", 64);
    RegisteredSides sides;
    CKestranehroniser* e = Open();
    e->PostStatus(RUN_STATUS_SCANNING, nullptr);
    ASSERT_EQ(1, e->ListAndCompare()) << U8(task.szLastError);
    ASSERT_EQ(1, e->ExecutePlan());
    e->PostStatus(RUN_STATUS_MONITORING, nullptr);
    std::vector<std::string> stored;
    for (const auto& entry : std::filesystem::directory_iterator(two))
        if (entry.path().filename().string().rfind("_KE-", 0) == 0) stored.push_back(entry.path().filename().string());
    ASSERT_EQ(2u, stored.size());

    // Gone from side 2 unseen, then side 1's unchanged file reported added.
    const CFileTreeItem* kept = e->GetTree()->FindItem(u"kept.txt", 0);
    ASSERT_NE(nullptr, kept);
    ASSERT_NE(0, kept->side2.Saved());
    for (const std::string& s : stored) ::unlink((two + "/" + s).c_str());
    EXPECT_EQ(1, e->ApplyMonitorChanges(1, MONITOR_ADDED_1, u"kept.txt", nullptr));
    e->StopWorkers(0);
    EXPECT_EQ(0, sink.Count(kMonitorIgnored, "kept.txt")) << "not copied again";

    // A removal reported on side 2 by its stored name deletes the plain
    // file on side 1.
    size_t before = 0;
    for (const auto& entry : std::filesystem::directory_iterator(two)) (void)entry, ++before;
    ASSERT_EQ(1u, before);
    const std::string storedName = std::filesystem::directory_iterator(two)->path().filename().string();
    ASSERT_EQ(0, ::unlink((two + "/" + storedName).c_str()));
    EXPECT_EQ(1, e->ApplyMonitorChanges(2, MONITOR_REMOVED_2, WideFromUtf8(storedName).c_str(), nullptr));
    e->StopWorkers(0);
    EXPECT_FALSE(Exists(one + "/kept.txt"));
    EXPECT_TRUE(Exists(one + "/stored.txt"));
}

// Same-folder mode copies files only: a folder's change is not carried over.
TEST_F(MonitorFixture, SameFolderModeLeavesFolderChangesAlone)
{
    task.General.iDirection = DIRECTION_1_TO_2;
    task.iRunDirection = DIRECTION_1_TO_2;
    task.Rename.bCopyToSameDirectory = 1;
    task.CopyOptions.bCopyEmptyFolder = 1;
    CKestranehroniser* e = Open();
    ASSERT_EQ(0, ::mkdir((one + "/made").c_str(), 0700));
    EXPECT_EQ(1, e->ApplyMonitorChanges(1, MONITOR_ADDED_1, u"made", nullptr));
    e->StopWorkers(0);
    EXPECT_FALSE(Exists(two + "/made"));
    // Without the mode the new folder is made there.
    task.Rename.bCopyToSameDirectory = 0;
    e->Release();
    engine = nullptr;
    e = Open();
    EXPECT_EQ(1, e->ApplyMonitorChanges(2, MONITOR_ADDED_1, u"made", nullptr));
    e->StopWorkers(0);
    EXPECT_TRUE(Exists(two + "/made"));
}

// Same-folder mode: a sub-folder's file goes into the target's root (its
// folders are never made there); a later change updates that copy; a
// rename copies the new name and a removal removes nothing there (other
// files of that name may have gone into the root too).
TEST_F(MonitorFixture, SameFolderModePutsASubFoldersFileIntoTheTargetsRoot)
{
    task.General.iDirection = DIRECTION_1_TO_2;
    task.iRunDirection = DIRECTION_1_TO_2;
    task.Rename.bCopyToSameDirectory = 1;
    task.Delete.DeleteMode = 1;   // as a hand-made task may say
    CKestranehroniser* e = Open();
    Sh("mkdir -p '" + one + "/sub/deeper'");
    WriteNativeAt(one + "/sub/deeper/x #1.txt", "first", 1500000000);
    EXPECT_EQ(1, e->ApplyMonitorChanges(1, MONITOR_ADDED_1, u"sub/deeper/x #1.txt", nullptr));
    e->StopWorkers(0);
    EXPECT_EQ("first", ReadNative(two + "/x #1.txt"));
    EXPECT_FALSE(Exists(two + "/sub"));
    WriteNativeAt(one + "/sub/deeper/x #1.txt", "second", 1500001000);
    EXPECT_EQ(1, e->ApplyMonitorChanges(2, MONITOR_MODIFIED_1, u"sub/deeper/x #1.txt", nullptr));
    e->StopWorkers(0);
    EXPECT_EQ("second", ReadNative(two + "/x #1.txt"));
    // Unchanged: nothing is written again.
    const ino_t copy = Inode(two + "/x #1.txt");
    EXPECT_EQ(1, e->ApplyMonitorChanges(3, MONITOR_MODIFIED_1, u"sub/deeper/x #1.txt", nullptr));
    e->StopWorkers(0);
    EXPECT_EQ(copy, Inode(two + "/x #1.txt"));
    ASSERT_EQ(0, ::rename((one + "/sub/deeper/x #1.txt").c_str(), (one + "/sub/y%.txt").c_str()));
    EXPECT_EQ(1, e->ApplyMonitorChanges(4, MONITOR_RENAMED_1, u"sub/deeper/x #1.txt", u"sub/y%.txt"));
    e->StopWorkers(0);
    EXPECT_EQ("second", ReadNative(two + "/y%.txt"));
    EXPECT_TRUE(Exists(two + "/x #1.txt"));
    ::unlink((one + "/sub/y%.txt").c_str());
    EXPECT_EQ(1, e->ApplyMonitorChanges(5, MONITOR_REMOVED_1, u"sub/y%.txt", nullptr));
    e->StopWorkers(0);
    EXPECT_TRUE(Exists(two + "/y%.txt"));
    EXPECT_FALSE(Exists(two + "/sub"));
    EXPECT_FALSE(Exists(two + "/deeper"));
    // A full re-sync of the tree agrees: a new file below arrives in the
    // root, nothing else changes there.
    WriteNativeAt(one + "/sub/deeper/z.txt", "third", 1500002000);
    const ino_t kept = Inode(two + "/x #1.txt");
    EXPECT_EQ(1, e->ResyncFolder(0, nullptr, 3, 0xFFFFFFFFu, NowFileTime(), -1));
    e->StopWorkers(0);
    EXPECT_EQ("third", ReadNative(two + "/z.txt"));
    EXPECT_EQ(kept, Inode(two + "/x #1.txt"));
    EXPECT_TRUE(Exists(two + "/y%.txt"));
    EXPECT_FALSE(Exists(two + "/sub"));
}

// The monitor's recount: items, actions and the volume still to move
// follow the tree; what the period already did is kept.
TEST_F(MonitorFixture, TheRecountFollowsTheTreeAndKeepsWhatWasDone)
{
    CKestranehroniser* e = Open();
    CFileTreeNode* tree = e->GetTree();
    int isNew = 0;
    const struct {
        const char16_t* name;
        bool one, two;
        uint32_t action;
        int32_t result;
    } items[] = {
        {u"copied.txt", true, true, ITEM_ACTION_COPY_1TO2, 0},
        {u"to copy.txt", true, false, ITEM_ACTION_COPY_1TO2, ITEM_RESULT_PENDING},
        {u"to delete.txt", false, true, ITEM_ACTION_DELETE_2, ITEM_RESULT_PENDING},
        {u"same.txt", true, true, 0, ITEM_RESULT_PENDING},
        {u"gone.txt", false, false, 0, ITEM_RESULT_PENDING},   // removed from both: not counted
    };
    for (const auto& row : items) {
        if (row.one) tree->AddEntry(row.name, 0, 0, 1, 1000, 0, 0, 1000, 3, &isNew, 0, 0, 0, 0);
        if (row.two) tree->AddEntry(row.name, 0, 1, 1, 1000, 0, 0, 1000, 3, &isNew, 0, 0, 0, 0);
        if (!row.one && !row.two) tree->AddEntry(row.name, 0, 0, 1, 1000, 0, 0, 1000, 3, &isNew, 0, 0, 0, 0);
        CFileTreeItem* item = tree->FindItem(row.name, 0);
        ASSERT_NE(nullptr, item);
        if (!row.one && !row.two) item->side1.state &= static_cast<uint8_t>(~7);
        item->action = row.action;
        item->result = row.result;
        if (row.action) item->marks |= ITEM_MARK_SELECTED | ITEM_MARK_DIFFERS;
    }
    tagSYNC_ITEM& t = task;
    t.Statistics.nOK = 7;
    t.Statistics.nCount = 99;
    t.Statistics.uPlannedBytes = 12345;
    EXPECT_EQ(5, e->RecountStatistics(kMonitorRecount));
    EXPECT_EQ(4, t.Statistics.nCount);
    EXPECT_EQ(3, t.Statistics.nAction);
    EXPECT_EQ(3, t.Statistics.nHit);
    EXPECT_EQ(1000u + 1000u + 1024u, t.Statistics.uPlannedBytes);   // both copies, the deletion
    EXPECT_EQ(1000u, t.Statistics.uWrite2);                          // only the copy still to make
    EXPECT_EQ(7, t.Statistics.nOK);
}

// The tree's sizes (group 0x400): each folder item holds its content's
// sums per side, its node the sum of each item's larger side; the record
// gets the root's sums and the planned volume once.
TEST_F(MonitorFixture, TheTreeSizesGiveEachFolderTheSumsOfItsContent)
{
    CKestranehroniser* e = Open();
    CFileTreeNode* tree = e->GetTree();
    auto folder = [](CFileTreeNode* node, const char16_t* name) {
        const int at = node->AddEntry(name, 1, 0, 1, 0, 0x10, 0, 0, 3, nullptr, 0, 0, 0, 0);
        node->AddEntry(name, 1, 1, 1, 0, 0x10, 0, 0, 3, nullptr, 0, 0, 0, 0);
        return node->GetItem(at);
    };
    // name, size on side 1 and side 2 (0: absent), action (selected).
    auto file = [](CFileTreeNode* node, const char16_t* name, uint64_t one, uint64_t two, uint32_t action) {
        if (one) node->AddEntry(name, 0, 0, 1, one, 0, 0, one, 3, nullptr, 0, 0, 0, 0);
        if (two) node->AddEntry(name, 0, 1, 1, two, 0, 0, two, 3, nullptr, 0, 0, 0, 0);
        CFileTreeItem* item = node->FindItem(name, 0);
        item->action = action;
        if (action) item->marks |= ITEM_MARK_SELECTED | ITEM_MARK_DIFFERS;
        return item;
    };
    CFileTreeItem* sub = folder(tree, u"sub");
    CFileTreeItem* deeper = folder(sub->child, u"deeper");
    file(tree, u"a.txt", 100, 300, ITEM_ACTION_COPY_1TO2);
    file(sub->child, u"b.txt", 50, 0, ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_BACKUP_2);
    file(sub->child, u"c.txt", 0, 70, ITEM_ACTION_COPY_2TO1);   // side 2's size moves
    file(deeper->child, u"d.txt", 10, 20, 0);
    sub->marks |= ITEM_MARK_SELECTED;

    tagSTATISTICS_SET& s = task.Statistics;
    s.uPlannedBytes = 5;
    s.nCount = 42;
    EXPECT_EQ(6, e->RecountStatistics(0x400));
    EXPECT_EQ(60u, static_cast<uint64_t>(sub->side1.size));
    EXPECT_EQ(90u, static_cast<uint64_t>(sub->side2.size));
    EXPECT_EQ(50u + 70u + 20u, sub->child->engineTotals[4]);
    EXPECT_EQ(10u, static_cast<uint64_t>(deeper->side1.size));
    EXPECT_EQ(20u, deeper->child->engineTotals[4]);
    EXPECT_EQ(160u, s.uTreeSizes[TREE_SIZE_SIDE1]);
    EXPECT_EQ(390u, s.uTreeSizes[TREE_SIZE_SIDE2]);
    EXPECT_EQ(440u, s.uTreeSizes[TREE_SIZE_LARGER]);
    EXPECT_EQ(220u, s.uTreeSizes[TREE_SIZE_PLANNED]);
    EXPECT_EQ(100u, s.uTreeSizes[TREE_SIZE_LARGEST_PLANNED]);
    EXPECT_EQ(225u, s.uPlannedBytes);   // added: group 0x100 was not asked
    EXPECT_EQ(42, s.nCount);            // only the sizes were asked
    // A file view's recount counts the planned volume once.
    EXPECT_EQ(6, e->RecountStatistics(kViewRecount));
    EXPECT_EQ(220u, s.uPlannedBytes);
    EXPECT_EQ(6, s.nCount);
    EXPECT_EQ(440u, s.uTreeSizes[TREE_SIZE_LARGER]);
}

// What the monitor's compare decides for an item is recorded (kind 4)
// under the change's id before the action's own record; an item with
// nothing to do gets none.
TEST_F(MonitorFixture, AnItemTheMonitorDecidesIsRecordedBeforeItsAction)
{
    WriteNativeAt(one + "/same.txt", "equal", 1600000000);
    WriteNativeAt(two + "/same.txt", "equal", 1600000000);
    WriteNative(two + "/new 100%.txt", "from side 2");
    CKestranehroniser* e = Open();
    EXPECT_EQ(1, e->ApplyMonitorChanges(5, MONITOR_ADDED_2, u"new 100%.txt", nullptr));
    EXPECT_EQ(1, e->ApplyMonitorChanges(6, MONITOR_MODIFIED_1, u"same.txt", nullptr));
    e->StopWorkers(0);
    ASSERT_EQ("from side 2", ReadNative(one + "/new 100%.txt"));
    std::lock_guard<std::mutex> g(sink.lock);
    int decided = -1, done = -1;
    for (size_t i = 0; i < sink.records.size(); ++i) {
        const Record& r = sink.records[i];
        EXPECT_FALSE(r.kind == kMonitorProcessing && r.path.find("same.txt") != std::string::npos) << r.path;
        if (r.kind == kMonitorProcessing && r.path.ends_with("two/new 100%.txt")) {
            EXPECT_EQ(5u, r.id);
            EXPECT_EQ("1<==2", r.action);
            decided = static_cast<int>(i);
        }
        if (r.kind == kMonitorSynchronised && r.path.ends_with("one/new 100%.txt")) done = static_cast<int>(i);
    }
    ASSERT_GE(decided, 0);
    EXPECT_GT(done, decided);
}
