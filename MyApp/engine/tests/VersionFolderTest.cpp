#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "engine/Kestranehroniser.h"
#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/time.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "engine/TaskLog.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"

namespace {

SYSTEMTIME Day(int year, int month, int day, int hour = 14, int minute = 5, int second = 9)
{
    SYSTEMTIME t = {};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    t.wSecond = static_cast<WORD>(second);
    FILETIME f;
    SystemTimeToFileTime(&t, &f);
    FileTimeToSystemTime(&f, &t);   // fills the weekday
    return t;
}

// Noon local time of the day as the filter keeps it (UTC).
FILETIME FilterDay(int year, int month, int day)
{
    const SYSTEMTIME t = Day(year, month, day, 12, 0, 0);
    FILETIME local, utc;
    SystemTimeToFileTime(&t, &local);
    LocalFileTimeToFileTime(&local, &utc);
    return utc;
}

void Touch(const std::string& path, const std::string& bytes, time_t mtime)
{
    WriteNative(path, bytes);
    struct utimbuf times = {mtime, mtime};
    ::utime(path.c_str(), &times);
}

}   // namespace

TEST(VersionFolders, EveryModeNamesItsFolder)
{
    tagSYNC_FILTER filter;
    const SYSTEMTIME wednesday = Day(2026, 1, 7);
    struct Case {
        uint32_t mode;
        SYSTEMTIME when;
        uint32_t rangeType;
        FILETIME from, to;
        const WCHAR* prefix;
        const WCHAR* suffix;
        const char* want;
    } cases[] = {
        {0, wednesday, 0, {}, {}, u"", u"", ""},
        {0, wednesday, 0, {}, {}, u"", u"Full Backup", "-Full Backup"},
        {1, wednesday, 0, {}, {}, u"", u"", "20260107"},
        {2, wednesday, 0, {}, {}, u"", u"", "20260107-140509"},
        {2, wednesday, 0, {}, {}, u"set", u"", "set20260107-140509"},
        {3, wednesday, 0, {}, {}, u"", u"", "20260104"},
        {3, Day(2026, 1, 4), 0, {}, {}, u"", u"", "20260104"},    // a Sunday: that day
        {3, Day(2026, 1, 10), 0, {}, {}, u"", u"", "20260104"},   // a Saturday: six days earlier
        {3, Day(2026, 3, 1), 0, {}, {}, u"", u"", "20260301"},
        {3, Day(2026, 3, 3), 0, {}, {}, u"", u"", "20260301"},    // back over a month end
        {4, wednesday, 0, {}, {}, u"", u"", "20260101"},
        {5, wednesday, TIMEFILTER_RANGE, FilterDay(2026, 1, 1), FilterDay(2026, 1, 7), u"", u"", "20260101,20260107"},
        {5, wednesday, TIMEFILTER_RANGE, FilterDay(2026, 1, 5), FilterDay(2026, 1, 5), u"", u"", "20260105"},
        {5, wednesday, TIMEFILTER_ONE_DAY, FilterDay(2026, 1, 3), {}, u"", u"", "20260103"},
        {5, wednesday, TIMEFILTER_PAST, FilterDay(2026, 1, 3), {}, u"", u"", "20260107"},
        {1, wednesday, 0, {}, {}, u"", u"Full Backup", "20260107-Full Backup"},
    };
    for (const Case& c : cases) {
        filter.iTimeType2 = c.rangeType;
        filter.ftFrom = c.from;
        filter.ftTo = c.to;
        EXPECT_EQ(c.want, U8(CKestranehroniser::VersionFolderName(c.mode, c.when, c.prefix, filter, c.suffix).c_str()))
            << "mode " << c.mode << " day " << c.when.wDay;
    }
}

namespace {

struct BackupTask {
    TempDir dir;
    tagSYNC_ITEM task;
    std::string one = dir.Join("one"), two = dir.Join("two"), bk = dir.Join("bk");
    BackupTask(uint32_t mode, bool zip)
    {
        task.General.iDirection = task.iRunDirection = DIRECTION_1_TO_2;
        for (const std::string& d : {one, two, bk}) ::mkdir(d.c_str(), 0700);
        SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(one).c_str(), kSideFolderSize);
        SafeCopyW(task.General.Side2.szFolder, WideFromUtf8(two).c_str(), kSideFolderSize);
        task.Backup.bBackup = 1;
        task.Backup.bZipBackup = zip;
        task.Backup.dwSubFolderMode = task.Backup.dwSubFolderModeRun = mode;
        const std::string folder = zip ? bk + "/set.zip" : bk;
        SafeCopyW(task.Backup.SideB.szFolder, WideFromUtf8(folder).c_str(), kSideFolderSize);
    }
};

}   // namespace

TEST(VersionFolders, TheBackupTargetIsTheRunsVersionFolderOrItsDatedZip)
{
    {
        BackupTask t(SUBFOLDER_PER_RUN, false);
        CKestranehroniser* engine = new CKestranehroniser(&t.task);
        ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(t.task.szLastError);
        const std::string folder = U8(t.task.szVersionFolder);
        EXPECT_TRUE(std::regex_match(folder, std::regex("[0-9]{8}-[0-9]{6}"))) << folder;
        EXPECT_EQ(t.bk + "/" + folder + "/", U8(engine->GetBackupTarget()));
        EXPECT_EQ(t.bk + "/" + folder + "/", U8(engine->GetSideContext(2)->szPath));
        // A replaced file's old version lands in that folder.
        Touch(t.one + "/a.txt", "new", 1600000500);
        Touch(t.two + "/a.txt", "old", 1600000000);
        ASSERT_EQ(1, engine->ScanAndCompare());
        ASSERT_EQ(1, engine->InitFileSystems(0));
        EXPECT_EQ(1, engine->ExecutePlan());
        EXPECT_EQ("old", ReadNative(t.bk + "/" + folder + "/a.txt"));
        EXPECT_EQ("new", ReadNative(t.two + "/a.txt"));
        engine->CloseFileSystems();
        engine->Release();
    }
    {
        // Mode 0 keeps the backup folder itself.
        BackupTask t(SUBFOLDER_NONE, false);
        CKestranehroniser* engine = new CKestranehroniser(&t.task);
        ASSERT_EQ(1, engine->InitFileSystems(1));
        EXPECT_EQ(t.bk + "/", U8(engine->GetBackupTarget()));
        EXPECT_EQ("", U8(t.task.szVersionFolder));
        engine->Release();
    }
    {
        // The zip form: the archive's name takes the stamp, the context is
        // the archive's root.
        BackupTask t(SUBFOLDER_PER_RUN, true);
        CKestranehroniser* engine = new CKestranehroniser(&t.task);
        engine->InitFileSystems(1);
        const std::string target = U8(engine->GetBackupTarget());
        EXPECT_TRUE(std::regex_match(target, std::regex(t.bk + "/set[0-9]{8}-[0-9]{6}\\.zip"))) << target;
        EXPECT_EQ("/", U8(engine->GetSideContext(2)->szPath));
        EXPECT_EQ(1, engine->GetSideContext(2)->iRootLength);
        EXPECT_EQ("set" + target.substr(t.bk.size() + 4, 15), U8(t.task.szVersionFolder));
        engine->Release();
    }
}

namespace {

struct AppLog {
    TempDir dir;
    std::string path = dir.Join("app.log");
    AppLog()
    {
        AppLogSetPath(WideFromUtf8(path).c_str());
        AppLogOpen();
    }
    std::string Text()
    {
        AppLogFlush();
        return ReadNative(path);
    }
    ~AppLog() { AppLogSetPath(nullptr); }
};

}   // namespace

TEST(TaskApplications, AProgramThatExitsThreeStopsTheRunWhenOnlyZeroMayGoOn)
{
    AppLog log;
    BackupTask t(SUBFOLDER_NONE, false);
    const std::string script = t.dir.Join("before.sh");
    WriteNative(script, "#!/bin/sh\nexit 3\n");
    ::chmod(script.c_str(), 0755);
    SafeCopyW(t.task.Application.szApp1, WideFromUtf8(script).c_str(), 260);
    t.task.Application.bWaitForAppEnd = 1;
    t.task.Application.bRunWhenExitCodeIs0 = 1;
    CKestranehroniser* engine = new CKestranehroniser(&t.task);
    ASSERT_EQ(1, engine->InitFileSystems(1));
    EXPECT_EQ(0, engine->RunBeforeTaskApplication());
    EXPECT_EQ(1, engine->BeforeTaskApplicationRan());
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Canceled synchronization, because the application does not return 0..-"))
        << text;
    EXPECT_NE(std::string::npos, text.find("- Stop Synchronization, application return [3]")) << text;
    EXPECT_EQ("Canceled synchronization, because the application does not return 0.", U8(t.task.szLastError));
    EXPECT_NE(0u, engine->GetRunError());

    // Exit code 0 goes on; so does any code without the flag.
    WriteNative(script, "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(1, engine->RunBeforeTaskApplication());
    WriteNative(script, "#!/bin/sh\nexit 3\n");
    t.task.Application.bRunWhenExitCodeIs0 = 0;
    EXPECT_EQ(1, engine->RunBeforeTaskApplication());
    engine->Release();
}

TEST(TaskApplications, AProgramOthersCanWriteIsNotStarted)
{
    AppLog log;
    BackupTask t(SUBFOLDER_NONE, false);
    const std::string marker = t.dir.Join("ran");
    const std::string script = t.dir.Join("before.sh");
    WriteNative(script, "#!/bin/sh\ntouch '" + marker + "'\nexit 3\n");
    ::chmod(script.c_str(), 0777);
    SafeCopyW(t.task.Application.szApp1, WideFromUtf8(script).c_str(), 260);
    t.task.Application.bWaitForAppEnd = 1;
    t.task.Application.bRunWhenExitCodeIs0 = 1;
    CKestranehroniser* engine = new CKestranehroniser(&t.task);
    ASSERT_EQ(1, engine->InitFileSystems(1));
    EXPECT_EQ(1, engine->RunBeforeTaskApplication()) << "not started: the run goes on";
    EXPECT_NE(0, ::access(marker.c_str(), F_OK));
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Application refused: writable by other users")) << text;
    EXPECT_NE(std::string::npos, text.find("- Run application failed. [")) << text;
    engine->Release();
}

namespace {

struct AddOnTask : BackupTask {
    std::string calls = dir.Join("calls.log");
    std::string library = dir.Join("addon.so");
    explicit AddOnTask(const char* reply, const char* caps = "7") : BackupTask(SUBFOLDER_NONE, false)
    {
        task.Backup.bBackup = 0;
        WriteNative(library, ReadNative(TVX_ENGINE_TEST_ADDON));
        ::chmod(library.c_str(), 0755);
        SafeCopyW(task.Application.szAddonDLL, WideFromUtf8(library).c_str(), 260);
        ::setenv("TVX_ADDON_LOG", calls.c_str(), 1);
        ::setenv("TVX_ADDON_REPLY", reply, 1);
        ::setenv("TVX_ADDON_CAPS", caps, 1);
    }
    ~AddOnTask()
    {
        ::unsetenv("TVX_ADDON_LOG");
        ::unsetenv("TVX_ADDON_REPLY");
        ::unsetenv("TVX_ADDON_CAPS");
    }
};

CFileTreeItem* Find(CFileTreeNode* node, const char* name)
{
    for (int i = 0; i < node->GetCount(); ++i)
        if (U8(node->GetItem(i)->GetName()) == name) return node->GetItem(i);
    return nullptr;
}

}   // namespace

TEST(AddOn, TheLibraryHearsTheRunAndEachItemAndMayTurnAnActionAround)
{
    AddOnTask t("keep=0,back=2");
    Touch(t.one + "/keep", "k", 1600000000);    // planned 1==>2, answered 0: not copied
    Touch(t.one + "/back", "b", 1600000000);    // planned 1==>2, answered 2: turned around
    Touch(t.two + "/back", "b2", 1500000000);
    Touch(t.one + "/copy", "c", 1600000000);    // planned 1==>2, left alone
    CKestranehroniser* engine = new CKestranehroniser(&t.task);
    ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(t.task.szLastError);
    ASSERT_EQ(1, engine->ScanAndCompare());
    CFileTreeNode* root = engine->GetTree();
    CFileTreeItem* keep = Find(root, "keep");
    CFileTreeItem* back = Find(root, "back");
    ASSERT_TRUE(keep && back);
    EXPECT_EQ(0u, keep->action);
    EXPECT_EQ(0, keep->marks & ITEM_MARK_SELECTED);
    EXPECT_EQ(ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_BACKUP_1, back->action);
    ASSERT_EQ(1, engine->InitFileSystems(0));
    EXPECT_EQ(1, engine->ExecutePlan());
    engine->AddOnRunEnd();
    EXPECT_NE(0, ::access((t.two + "/keep").c_str(), F_OK));
    EXPECT_EQ("b2", ReadNative(t.one + "/back"));
    EXPECT_EQ("c", ReadNative(t.two + "/copy"));
    engine->CloseFileSystems();
    engine->Release();

    const std::string log = ReadNative(t.calls);
    const std::string o = t.one, w = t.two;
    // Start: capabilities, then the roots. Per item: the compare's call,
    // then before and after its action. End: the roots again.
    const char* lines[] = {"0 0   0\n100 0 ", "1 1 ONE/back TWO/back 0\n", "1 1 ONE/copy TWO/copy 0\n",
                           "1 1 ONE/keep TWO/keep 0\n", "2 2 ONE/back TWO/back 0\n4 2 ONE/back TWO/back 1\n",
                           "2 1 ONE/copy TWO/copy 0\n4 1 ONE/copy TWO/copy 1\n", "101 0 "};
    size_t at = 0;
    for (const char* line : lines) {
        std::string want = line;
        for (size_t p; (p = want.find("ONE")) != std::string::npos;) want.replace(p, 3, o);
        for (size_t p; (p = want.find("TWO")) != std::string::npos;) want.replace(p, 3, w);
        const size_t found = log.find(want, at);
        EXPECT_NE(std::string::npos, found) << want << " in\n" << log;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(std::string::npos, log.find("2 1 " + o + "/keep")) << "no action, no call";
}

TEST(AddOn, ALibraryOthersCanWriteIsRefusedWithALogLine)
{
    AppLog log;
    AddOnTask t("");
    ::chmod(t.library.c_str(), 0757);
    Touch(t.one + "/a", "a", 1600000000);
    CKestranehroniser* engine = new CKestranehroniser(&t.task);
    ASSERT_EQ(1, engine->InitFileSystems(1));
    engine->CloseFileSystems();
    engine->Release();
    EXPECT_NE(0, ::access(t.calls.c_str(), F_OK)) << "never called";
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Add-on library refused (writable by other users): " + t.library)) << text;
}

TEST(RunLogs, ARunGoesIntoTheTaskLogTheResultFileTheExportAndTheApplicationLog)
{
    AppLog log;
    BackupTask t(SUBFOLDER_NONE, false);
    t.task.Backup.bBackup = 0;
    SetTaskFilePath(kUserTaskFile, WideFromUtf8(t.dir.Join("tasks.qmvr")).c_str());
    const std::string result = t.dir.Join("result.txt");
    SafeCopyW(t.task.szResultFile, WideFromUtf8(result).c_str(), 128);
    t.task.Log.bSaveLogFile = 1;
    SafeCopyW(t.task.Log.szLogFile, WideFromUtf8(t.dir.Join("export.csv")).c_str(), 260);
    Touch(t.one + "/a", "a", 1600000000);
    Touch(t.one + "/b", "b", 1600000000);
    CKestranehroniser* engine = new CKestranehroniser(&t.task);
    ASSERT_EQ(1, engine->InitFileSystems(1));
    ASSERT_EQ(1, engine->ScanAndCompare());
    ASSERT_EQ(1, engine->InitFileSystems(0));
    ASSERT_EQ(1, engine->ExecutePlan(0, nullptr));
    EXPECT_EQ(1, engine->WriteRunLogs(0));
    engine->CloseFileSystems();
    engine->Release();

    EXPECT_NE(std::string::npos, ReadNative(result).find("NumbeOfFileSucceeded=2")) << ReadNative(result);
    WCHAR database[1024] = {};
    ASSERT_EQ(1, GetTaskLogDatabasePath(&t.task, database, 1024));
    EXPECT_EQ(1, TaskLogHasRuns(database, &t.task));
    EXPECT_EQ(0, std::system(("ls '" + t.dir.Path() + "' | grep -q '^export.*\\.csv$'").c_str())) << "dated export";
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Task Result: ")) << text;
    EXPECT_NE(std::string::npos, text.find("(Success=2, Failed=0)")) << text;
    SetTaskFilePath(kUserTaskFile, u"");
}

// A failed item is named in the application log with its reason, not only
// counted in the run's result line.
TEST(RunLogs, AFailedItemIsNamedWithItsReason)
{
    AppLog log;
    BackupTask t(SUBFOLDER_NONE, false);
    t.task.Backup.bBackup = 0;
    t.task.CopyOptions.bProtectReadOnly = 1;
    for (const std::string& d : {t.one + "/sub", t.two + "/sub"}) ::mkdir(d.c_str(), 0700);
    Touch(t.one + "/sub/f.txt", "new", 1600000500);
    Touch(t.two + "/sub/f.txt", "old", 1600000000);
    Touch(t.one + "/g.txt", "g", 1600000000);
    ::chmod((t.two + "/sub/f.txt").c_str(), 0444);
    CKestranehroniser* engine = new CKestranehroniser(&t.task);
    ASSERT_EQ(1, engine->InitFileSystems(1));
    ASSERT_EQ(1, engine->ScanAndCompare());
    ASSERT_EQ(1, engine->InitFileSystems(0));
    engine->ExecutePlan(0, nullptr);
    engine->WriteRunLogs(0);
    engine->CloseFileSystems();
    engine->Release();
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Failed item sub/f.txt: Failed:Failed, ReadOnly-")) << text;
    EXPECT_EQ(std::string::npos, text.find("Failed item g.txt")) << text;
    EXPECT_NE(std::string::npos, text.find("(Success=1, Failed=1)")) << text;
}
