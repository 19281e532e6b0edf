#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "RegisteredSides.h"
#include "engine/FileSysSides.h"
#include "engine/Kestranehroniser.h"
#include "engine/ScanCache.h"
#include "engine/SideFactory.h"
#include "engine/SyncNotify.h"
#include "filesys/SyncFileSysBasic.h"
#include "filesys/CryptFile.h"
#include "filesys/RenamePatterns.h"
#include "filesys/SharedReadWriteFile.h"
#include "foundation/FileList.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "support/FatVolume.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskStatistics.h"

namespace {

void Touch(const std::string& path, const std::string& bytes, time_t mtime)
{
    WriteNative(path, bytes);
    struct utimbuf times = {mtime, mtime};
    ::utime(path.c_str(), &times);
}

time_t MTime(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

int RunShell(const std::string& command) { return std::system(command.c_str()); }

std::string ListFiles(const std::string& root)
{
    const std::string list = root + ".list";
    RunShell("cd '" + root + "' && find . -type f | sort > '" + list + "'");
    return ReadNative(list);
}


struct RecordingSink : ISyncNotify {
    std::vector<DWORD> states, progress;
    std::vector<std::pair<CFileTreeItem*, DWORD>> updates;   // item, backup flag << 1 | progress flag
    DWORD GetNotifyMask(tagSYNC_ITEM*) override { return 0xFFFFFFFFu; }
    void OnState(tagSYNC_ITEM*, DWORD status, CFileTreeNode*) override { states.push_back(status); }
    void OnProgress(tagSYNC_ITEM*, DWORD value, DWORD) override { progress.push_back(value); }
    void OnItemProgress(tagSYNC_ITEM*, CFileTreeItem*, WORD, WORD, WORD) override {}
    void OnMessage(tagSYNC_ITEM*, DWORD, LPCWSTR) override {}
    void OnItemUpdate(tagSYNC_ITEM*, CFileTreeItem* item, DWORD backup, DWORD progress) override
    {
        updates.emplace_back(item, backup << 1 | progress);
    }
    void OnItemRemoved(tagSYNC_ITEM*, CFileTreeItem*) override {}
    void OnMonitorRecord(tagSYNC_ITEM*, DWORD, uint64_t, DWORD, LPCWSTR, LPCWSTR, LPCWSTR) override {}
};

// A mirror task from one/ to two/ (backups into backup/ when asked).
struct Mirror {
    TempDir dir;
    tagSYNC_ITEM task;
    CKestranehroniser* engine = nullptr;
    std::string one = dir.Join("one"), two = dir.Join("two"), backup = dir.Join("backup");

    explicit Mirror(int withBackup)
    {
        task.General.iDirection = DIRECTION_1_TO_2;
        task.iRunDirection = DIRECTION_1_TO_2;
        task.Delete.DeleteMode = DELETE_MIRROR;
        ::mkdir(one.c_str(), 0700);
        ::mkdir(two.c_str(), 0700);
        SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(one).c_str(), kSideFolderSize);
        SafeCopyW(task.General.Side2.szFolder, WideFromUtf8(two).c_str(), kSideFolderSize);
        if (withBackup) {
            ::mkdir(backup.c_str(), 0700);
            task.Backup.bBackup = 1;
            task.Backup.dwSubFolderMode = SUBFOLDER_NONE;
            task.Backup.dwSubFolderModeRun = SUBFOLDER_NONE;
            SafeCopyW(task.Backup.SideB.szFolder, WideFromUtf8(backup).c_str(), kSideFolderSize);
        }
    }
    CKestranehroniser* Compare()
    {
        if (engine) engine->Release();
        engine = new CKestranehroniser(&task);
        EXPECT_EQ(1, engine->InitFileSystems(1)) << U8(task.szLastError);
        EXPECT_EQ(1, engine->ListAndCompare()) << U8(task.szLastError);
        return engine;
    }
    ~Mirror()
    {
        ::chmod(two.c_str(), 0700);
        ::chmod(backup.c_str(), 0700);
        if (engine) engine->Release();
    }
};

void ExpectResults(CFileTreeNode* node, int32_t want, const std::string& at = "")
{
    for (int i = 0; i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        const std::string name = at + U8(item->GetName());
        if (item->action && (item->marks & ITEM_MARK_SELECTED)) EXPECT_EQ(want, item->result) << name;
        if (item->child) ExpectResults(item->child, want, name + "/");
    }
}

int CountActions(CFileTreeNode* node)
{
    int n = 0;
    for (int i = 0; i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        if (item->action & ITEM_ACTION_ALL & ~(ITEM_ACTION_BACKUP_1 | ITEM_ACTION_BACKUP_2)) ++n;
        if (item->child) n += CountActions(item->child);
    }
    return n;
}

void BuildTrees(Mirror& m)
{
    ::mkdir((m.one + "/a").c_str(), 0700);
    ::mkdir((m.one + "/a/new").c_str(), 0700);
    ::mkdir((m.two + "/a").c_str(), 0700);
    ::mkdir((m.two + "/gone").c_str(), 0700);
    ::mkdir((m.two + "/gone/deeper").c_str(), 0700);
    Touch(m.one + "/same.txt", "same", 1600000000);
    Touch(m.two + "/same.txt", "same", 1600000000);
    Touch(m.one + "/changed.txt", "the new text", 1600000500);
    Touch(m.two + "/changed.txt", "old", 1600000000);
    Touch(m.one + "/a/new/deep.txt", "deep", 1600000000);
    Touch(m.one + "/a/x.bin", std::string(300000, 'x'), 1600000000);
    Touch(m.two + "/a/extra.txt", "extra", 1600000000);
    Touch(m.two + "/gone/deeper/old.txt", "old file", 1600000000);
    struct utimbuf t = {1500000000, 1500000000};
    ::utime((m.one + "/a/new").c_str(), &t);
}

}   // namespace

TEST(Execution, MirrorWithDeletionsAndBackupMakesBothSidesEqual)
{
    Mirror m(1);
    BuildTrees(m);
    CKestranehroniser* engine = m.Compare();
    RecordingSink sink;
    engine->AddNotifySink(&sink);
    EXPECT_EQ(1, engine->ExecutePlan()) << U8(m.task.szLastError);
    engine->RemoveNotifySink(&sink);

    EXPECT_EQ(0, RunShell("diff -r '" + m.one + "' '" + m.two + "'"));
    ExpectResults(engine->GetTree(), 0);
    // The replaced and the deleted versions are in the backup folder.
    EXPECT_EQ("old", ReadNative(m.backup + "/changed.txt"));
    EXPECT_EQ("extra", ReadNative(m.backup + "/a/extra.txt"));
    EXPECT_EQ("old file", ReadNative(m.backup + "/gone/deeper/old.txt"));
    // A new folder has its source's time, written after its contents.
    EXPECT_EQ(1500000000, MTime(m.two + "/a/new"));
    // No partial file is left.
    EXPECT_NE(0, RunShell("find '" + m.two + "' -name '~tvx~*' | grep -q ."));

    ASSERT_FALSE(sink.progress.empty());
    EXPECT_EQ(10000u, sink.progress.back());
    EXPECT_NE(sink.states.end(), std::find(sink.states.begin(), sink.states.end(), RUN_STATUS_EXECUTING));
    const tagSTATISTICS_SET& s = m.task.Statistics;
    EXPECT_EQ(0, s.nFail);
    EXPECT_GE(s.nOK, 6);   // changed, deep, x.bin, extra, old, gone/deeper, gone, a/new
    EXPECT_GE(s.nBackedUp, 3);

    // The node counters add up the items below each folder; the views
    // heard of every acted item before and after its action.
    CFileTreeNode* root = engine->GetTree();
    EXPECT_EQ(static_cast<uint64_t>(s.nOK), root->engineTotals[NODE_TOTAL_DONE] + 3);   // a/new, gone, gone/deeper
    EXPECT_EQ(0u, root->engineTotals[NODE_TOTAL_FAILED]);
    EXPECT_EQ(static_cast<uint64_t>(s.nBackedUp), root->engineTotals[NODE_TOTAL_BACKUPS]);
    CFileTreeItem* a = root->FindItem(u"a", 1);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(3u, a->child->engineTotals[NODE_TOTAL_DONE]);   // new/deep.txt, x.bin, extra.txt
    CFileTreeItem* changed = root->FindItem(u"changed.txt", 0);
    std::vector<DWORD> seen;
    for (auto& u : sink.updates)
        if (u.first == changed) seen.push_back(u.second);
    EXPECT_EQ((std::vector<DWORD>{3, 2, 1, 0}), seen);   // backup starts, ends; action starts, ends

    // A second run plans nothing.
    engine = m.Compare();
    EXPECT_EQ(0, CountActions(engine->GetTree()));
}

TEST(Execution, TheCompareCountsItsItemsAndReportsItsProgress)
{
    Mirror m(0);
    BuildTrees(m);
    CKestranehroniser* engine = new CKestranehroniser(&m.task);
    m.engine = engine;
    RecordingSink sink;
    engine->AddNotifySink(&sink);
    ASSERT_EQ(1, engine->InitFileSystems(1));
    ASSERT_EQ(1, engine->ListAndCompare());
    engine->RemoveNotifySink(&sink);
    const tagSTATISTICS_SET& s = m.task.Statistics;
    EXPECT_EQ(6, s.nCount);      // the files of both sides, one per name
    EXPECT_EQ(6, s.nCompared);
    EXPECT_EQ(5, s.nAction);     // all but same.txt
    EXPECT_EQ(4u + 12 + 4 + 300000 + 5 + 8, s.uCountSize);   // the larger side of each
    const std::vector<DWORD> want = {RUN_STATUS_COMPARING_ITEM, RUN_STATUS_COMPARED};
    EXPECT_EQ(want, sink.states);
    ASSERT_FALSE(sink.progress.empty());
    EXPECT_EQ(10000u, sink.progress.back());
    // The views heard of every item with a selected action.
    EXPECT_GE(sink.updates.size(), 6u);
}

TEST(Execution, LargeFilesWaitAsTheRuleSays)
{
    Mirror m(0);
    m.task.Filter.bNoCopyLargeFileAtDaytime = 2;
    m.task.Filter.dwLargeFileSizeMB = 1;
    Touch(m.one + "/big.bin", std::string(1048576, 'b'), 1600000000);
    Touch(m.one + "/small.bin", std::string(1048575, 's'), 1600000000);
    CKestranehroniser* engine = m.Compare();
    EXPECT_EQ(1, engine->ExecutePlan());
    EXPECT_EQ(-10, engine->GetTree()->FindItem(u"big.bin", 0)->result);
    EXPECT_NE(0, ::access((m.two + "/big.bin").c_str(), F_OK));
    EXPECT_EQ(0, engine->GetTree()->FindItem(u"small.bin", 0)->result);
    EXPECT_EQ(0, m.task.Statistics.nFail);

    // Setting 1 holds a large file back from 08:00 to 17:59 only.
    CFileTreeItem* big = engine->GetTree()->FindItem(u"big.bin", 0);
    big->result = -1;
    for (int hour : {7, 8, 9, 17, 18})
        EXPECT_EQ(hour >= 8 && hour <= 17, CKestranehroniser::IsLargeFileHeldBack(big, 1, 1, 0, hour)) << hour;
    EXPECT_EQ(0, CKestranehroniser::IsLargeFileHeldBack(big, 1, 2, 0, 9));
    EXPECT_EQ(0, CKestranehroniser::IsLargeFileHeldBack(big, 0, 1, 0, 9));
}

TEST(Execution, ReadOnlyTargetAndUnwritableBackupStopTheOverwrite)
{
    {
        Mirror m(0);
        m.task.CopyOptions.bProtectReadOnly = 1;
        Touch(m.one + "/f.txt", "new", 1600000500);
        Touch(m.two + "/f.txt", "old", 1600000000);
        Touch(m.two + "/del.txt", "keep", 1600000000);
        ::chmod((m.two + "/f.txt").c_str(), 0444);
        ::chmod((m.two + "/del.txt").c_str(), 0444);
        CKestranehroniser* engine = m.Compare();
        EXPECT_EQ(0, engine->ExecutePlan());
        for (const WCHAR* name : {u"f.txt", u"del.txt"}) {
            CFileTreeItem* item = engine->GetTree()->FindItem(name, 0);
            ASSERT_NE(nullptr, item);
            EXPECT_EQ(-2, item->result);
            WCHAR text[256];
            GetItemResultText(item->result, text, 256);
            EXPECT_EQ("Failed:Failed, ReadOnly", U8(text));
        }
        EXPECT_EQ("old", ReadNative(m.two + "/f.txt"));
        EXPECT_EQ("keep", ReadNative(m.two + "/del.txt"));
        EXPECT_EQ(2, m.task.Statistics.nFail);
        EXPECT_EQ(0, m.task.Statistics.nOK);
    }
    {
        // The backup folder turned into a file after the compare: no
        // backup can be written there, so the old version must stay.
        Mirror m(1);
        Touch(m.one + "/f.txt", "new", 1600000500);
        Touch(m.two + "/f.txt", "old", 1600000000);
        CKestranehroniser* engine = m.Compare();
        ASSERT_EQ(0, ::rmdir(m.backup.c_str()));
        WriteNative(m.backup, "not a folder");
        EXPECT_EQ(0, engine->ExecutePlan());
        CFileTreeItem* item = engine->GetTree()->FindItem(u"f.txt", 0);
        ASSERT_NE(nullptr, item);
        EXPECT_NE(0, item->result) << std::hex << item->action << " backup " << item->SecondResult();
        EXPECT_NE(-1, item->result);
        EXPECT_EQ("old", ReadNative(m.two + "/f.txt"));
        EXPECT_EQ(1, m.task.Statistics.nFail);
    }
}

TEST(Execution, AFileWithALongNameIsReplacedThroughTheOneTemporaryName)
{
    // The temporary name of a name near the limit is its digest; the old
    // file stays until the new one is whole.
    Mirror m(0);
    const std::string name(252, 'n');
    Touch(m.one + "/" + name, "the new text", 1600000500);
    Touch(m.two + "/" + name, "old", 1600000000);
    CKestranehroniser* engine = m.Compare();
    EXPECT_EQ(1, engine->ExecutePlan()) << U8(m.task.szLastError);
    EXPECT_EQ("the new text", ReadNative(m.two + "/" + name));
    EXPECT_EQ("./" + name + "\n", ListFiles(m.two));
}

TEST(Execution, ResultsThatLeaveTheTargetUnwrittenCountAsFailed)
{
    for (int32_t code : {-11, -13, -14, -2, -9, 5}) EXPECT_EQ(1, CKestranehroniser::IsFailureResult(code)) << code;
    for (int32_t code : {0, -1, -3, -7, -8, -10, -12}) EXPECT_EQ(0, CKestranehroniser::IsFailureResult(code)) << code;
}

TEST(Execution, ARenamedFileIsMovedOnTheTarget)
{
    Mirror m(0);
    Touch(m.one + "/old.txt", "same bytes", 1600000000);
    Touch(m.two + "/old.txt", "same bytes", 1600000000);
    {
        CKestranehroniser* engine = m.Compare();
        EXPECT_EQ(1, engine->ExecutePlan());
    }
    ASSERT_EQ(0, ::rename((m.one + "/old.txt").c_str(), (m.one + "/new.txt").c_str()));
    CKestranehroniser* engine = m.Compare();
    EXPECT_EQ(1, engine->ExecutePlan());
    EXPECT_EQ(0, RunShell("diff -r '" + m.one + "' '" + m.two + "'"));
}

namespace {

// A side that dates a renamed file anew and cannot set times back.
class RedatingRenames final : public CSyncFileSysBasic {
public:
    int CanSetFileTime() override { return 0; }
    DWORD RenameFile(const WCHAR* oldPath, const WCHAR* newPath) override
    {
        const DWORD code = CSyncFileSysBasic::RenameFile(oldPath, newPath);
        std::string path = U8(newPath);
        std::replace(path.begin(), path.end(), '\\', '/');
        struct utimbuf now = {kRenamedAt, kRenamedAt};
        if (code == 0) ::utime(path.c_str(), &now);
        return code;
    }
    static constexpr time_t kRenamedAt = 1700000000;
};

struct MonitorRecords : ISyncNotify {
    std::vector<std::string> lines;   // "action|path|remark"
    DWORD GetNotifyMask(tagSYNC_ITEM*) override { return NOTIFY_MONITOR_RECORD; }
    void OnState(tagSYNC_ITEM*, DWORD, CFileTreeNode*) override {}
    void OnProgress(tagSYNC_ITEM*, DWORD, DWORD) override {}
    void OnItemProgress(tagSYNC_ITEM*, CFileTreeItem*, WORD, WORD, WORD) override {}
    void OnMessage(tagSYNC_ITEM*, DWORD, LPCWSTR) override {}
    void OnItemUpdate(tagSYNC_ITEM*, CFileTreeItem*, DWORD, DWORD) override {}
    void OnItemRemoved(tagSYNC_ITEM*, CFileTreeItem*) override {}
    void OnMonitorRecord(tagSYNC_ITEM*, DWORD, uint64_t, DWORD, LPCWSTR action, LPCWSTR path, LPCWSTR remark) override
    {
        std::string p = path ? U8(path) : "";
        std::replace(p.begin(), p.end(), '\\', '/');
        lines.push_back((action ? U8(action) : "") + "|" + p + "|" + (remark ? U8(remark) : ""));
    }
};

}   // namespace

// A file moved on side 1 is moved on side 2 in a monitored run: the run
// records "MOVE from" and "MOVE to" (the second with the failure when the
// new place is taken), the item at the new place takes the move's action
// bits, and on a side that cannot set times it takes the time the moved
// file now shows, so the next compare sees no edit.
TEST(Execution, AMoveWithinASideIsRecordedAndItsNewPlaceKeepsWhatTheSideShows)
{
    struct Case {
        const char* what;
        bool redating;
        bool taken;   // the new place holds a file by then
    } cases[] = {
        {"a side that keeps times", false, false},
        {"a side that dates renamed files", true, false},
        {"the new place taken", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mirror m(0);
        std::memset(&m.task.guid, 5, sizeof(GUID));
        SetTaskFilePath(kUserTaskFile, WideFromUtf8(m.dir.Join("project.qmvr")).c_str());
        ::mkdir((m.one + "/a").c_str(), 0700);
        ::mkdir((m.one + "/b").c_str(), 0700);
        Touch(m.one + "/a/report.txt", "the report", 1600000000);
        CKestranehroniser* engine = m.Compare();
        EXPECT_EQ(1, engine->ExecutePlan());
        ASSERT_EQ(1, SaveScanCache(&m.task, engine->GetTree(), 0));
        ASSERT_EQ(0, ::rename((m.one + "/a/report.txt").c_str(), (m.one + "/b/report.txt").c_str()));

        engine->Release();
        m.engine = engine = new CKestranehroniser(&m.task);
        ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(m.task.szLastError);
        engine->SetSnapshotLoaded(LoadScanCache(&m.task, engine->GetTree(), 0));
        ASSERT_EQ(1, engine->ListAndCompare()) << U8(m.task.szLastError);
        SetTaskFilePath(kUserTaskFile, u"");
        CFileTreeNode* tree = engine->GetTree();
        CFileTreeItem* old = tree->FindItem(u"a", 1)->child->FindItem(u"report.txt", 0);
        CFileTreeItem* moved = tree->FindItem(u"b", 1)->child->FindItem(u"report.txt", 0);
        ASSERT_EQ(ITEM_ACTION_MOVE_IN_2, old->action);
        ASSERT_EQ(0u, moved->action);
        RedatingRenames redating;
        tagSIDE_CONTEXT* side2 = engine->GetSideContext(1);
        CSyncFileSys* own = side2->pFileSys;
        if (c.redating) side2->pFileSys = &redating;
        if (c.taken) {
            ::mkdir((m.two + "/b").c_str(), 0700);
            Touch(m.two + "/b/report.txt", "someone else's", 1600000500);
        }
        MonitorRecords records;
        engine->AddNotifySink(&records);
        engine->PostStatus(RUN_STATUS_MONITORING, nullptr);
        engine->DispatchItemAction(tree->FindItem(u"a", 1)->child, old, 5);
        side2->pFileSys = own;
        engine->RemoveNotifySink(&records);

        ASSERT_EQ(2u, records.lines.size());
        EXPECT_EQ("MOVE from|" + m.two + "/a/report.txt|OK", records.lines[0]);
        const std::string to = "MOVE to|" + m.two + "/b/report.txt|";
        EXPECT_EQ(to, records.lines[1].substr(0, to.size()));
        if (c.taken) {
            EXPECT_NE("OK", records.lines[1].substr(to.size()));
            EXPECT_NE(0, old->result);
            EXPECT_EQ("the report", ReadNative(m.two + "/a/report.txt"));
            EXPECT_EQ("someone else's", ReadNative(m.two + "/b/report.txt"));
            EXPECT_EQ(0u, moved->action);
            continue;
        }
        EXPECT_EQ("OK", records.lines[1].substr(to.size()));
        EXPECT_EQ(0, old->result);
        EXPECT_FALSE(old->side2.Current());
        EXPECT_TRUE(moved->side2.Current());
        EXPECT_EQ(ITEM_ACTION_MOVE_IN_2, moved->action);
        EXPECT_EQ(old->actionExtra, moved->actionExtra);
        EXPECT_FALSE(moved->marks & ITEM_MARK_SELECTED) << "never run a second time";
        const time_t shown = MTime(m.two + "/b/report.txt");
        EXPECT_EQ(c.redating ? RedatingRenames::kRenamedAt : 1600000000, shown);
        EXPECT_EQ(shown, static_cast<time_t>((moved->side2.time / 10000000ULL) - 11644473600ULL))
            << "the record holds the time the side shows";
        EXPECT_EQ(0u, moved->StoreTime(1));
    }
}

namespace {

// A rename rule of the task from two pattern texts.
void AddRule(tagSYNC_ITEM& task, const char16_t* from, const char16_t* to, uint32_t more = 0)
{
    auto compile = [](const char16_t* text) {
        const int n = CompileRenamePattern(text, -1, nullptr, 0, 0);
        std::vector<uint32_t> out(static_cast<size_t>(n) + 1, 0);
        CompileRenamePattern(text, -1, out.data(), n + 1, 0);
        return out;
    };
    ASSERT_TRUE(task.Rename.AddRenameRule(compile(from).data(), compile(to).data(), more));
}

}   // namespace

TEST(Execution, RenameRulesGiveTheTargetsTheirNewNames)
{
    Mirror m(1);
    AddRule(m.task, u"*<1>.doc", u"*<1>-v.doc");
    AddRule(m.task, u"x*<1>.log", u"logs\\*<1>.log");
    Touch(m.one + "/a.doc", "new file", 1600000000);
    // Already copied under the old name, unchanged: renamed on the target.
    Touch(m.one + "/b.doc", "copied before the rule", 1600000000);
    Touch(m.two + "/b.doc", "copied before the rule", 1600000000);
    // The target under the new name is older: replaced, its old version
    // kept in the backup; listed before "c.doc", it is never deleted as a
    // file the source lacks.
    Touch(m.one + "/c.doc", "newer", 1600000500);
    Touch(m.two + "/c-v.doc", "older", 1600000000);
    Touch(m.one + "/d.txt", "no rule", 1600000000);
    Touch(m.one + "/x1.log", "into a folder", 1600000000);
    CKestranehroniser* engine = m.Compare();
    CFileTreeNode* tree = engine->GetTree();
    CFileTreeItem* pair = tree->FindItem(u"a.doc==>a-v.doc", 0);
    ASSERT_NE(nullptr, pair);
    EXPECT_EQ(0x1u, pair->action);
    ASSERT_NE(nullptr, tree->FindItem(u"b.doc==>b-v.doc", 0));
    EXPECT_EQ(ITEM_ACTION_RENAME_2, tree->FindItem(u"b.doc==>b-v.doc", 0)->action);
    ASSERT_NE(nullptr, tree->FindItem(u"c.doc==>c-v.doc", 0));
    EXPECT_EQ(0x401u, tree->FindItem(u"c.doc==>c-v.doc", 0)->action);
    EXPECT_EQ(0u, tree->FindItem(u"c-v.doc", 0)->action);
    EXPECT_EQ(0x1u, tree->FindItem(u"x1.log==>logs/1.log", 0)->action);

    EXPECT_EQ(1, engine->ExecutePlan()) << U8(m.task.szLastError);
    EXPECT_EQ("./a-v.doc\n./b-v.doc\n./c-v.doc\n./d.txt\n./logs/1.log\n", ListFiles(m.two));
    EXPECT_EQ("new file", ReadNative(m.two + "/a-v.doc"));
    EXPECT_EQ("copied before the rule", ReadNative(m.two + "/b-v.doc"));
    EXPECT_EQ("newer", ReadNative(m.two + "/c-v.doc"));
    EXPECT_EQ("older", ReadNative(m.backup + "/c-v.doc"));
    EXPECT_EQ("into a folder", ReadNative(m.two + "/logs/1.log"));
    EXPECT_EQ(0, m.task.Statistics.nFail);
    // The tree holds the targets under their new names.
    ASSERT_NE(nullptr, tree->FindItem(u"a-v.doc", 0));
    EXPECT_TRUE(tree->FindItem(u"a-v.doc", 0)->side2.Current());
    EXPECT_FALSE(tree->FindItem(u"b.doc", 0)->side2.Current());

    // The next run plans nothing, and deletes nothing of the renamed files.
    engine = m.Compare();
    EXPECT_EQ(0, CountActions(engine->GetTree()));
    EXPECT_EQ(1, engine->ExecutePlan());
    EXPECT_EQ("./a-v.doc\n./b-v.doc\n./c-v.doc\n./d.txt\n./logs/1.log\n", ListFiles(m.two));
}

TEST(Execution, ANumberedCopyInARunFromSide2KeepsBothFiles)
{
    Mirror m(0);
    m.task.General.iDirection = DIRECTION_2_TO_1;
    m.task.iRunDirection = DIRECTION_2_TO_1;
    m.task.Delete.DeleteMode = DELETE_FROM_OTHER;
    m.task.Rename.bAttachNumber = 1;
    Touch(m.two + "/n.txt", "source", 1600000500);
    Touch(m.one + "/n.txt", "target's own", 1600000000);
    CKestranehroniser* engine = m.Compare();
    ASSERT_NE(nullptr, engine->GetTree()->FindItem(u"n(1).txt<==n.txt", 0));
    EXPECT_EQ(1, engine->ExecutePlan());
    EXPECT_EQ("target's own", ReadNative(m.one + "/n.txt"));
    EXPECT_EQ("source", ReadNative(m.one + "/n(1).txt"));
    EXPECT_EQ("source", ReadNative(m.two + "/n.txt"));
}

// "Copy to a single folder": every file of the source's tree goes into the
// target's root, no folder is made there; a name two files would take is
// reported (or, with numbered names, both are kept); the target's own
// sub-folders are neither listed nor touched; a rerun plans nothing.
TEST(Execution, SingleFolderCopiesPutEveryFileIntoTheTargetsRoot)
{
    for (const int run : {0, 1, 2, 3}) {
        const int numbered = run & 1, backwards = run >> 1;   // backwards: from side 2 to side 1
        SCOPED_TRACE(run);
        Mirror m(0);
        if (backwards) m.task.General.iDirection = m.task.iRunDirection = DIRECTION_2_TO_1;
        const std::string& from = backwards ? m.two : m.one;
        const std::string& to = backwards ? m.one : m.two;
        m.task.Delete.DeleteMode = DELETE_NOTHING;
        m.task.Rename.bCopyToSameDirectory = 1;
        m.task.Rename.bAttachNumber = static_cast<uint32_t>(numbered);
        for (const char* folder : {"/other", "/sub", "/sub/deeper"}) ::mkdir((from + folder).c_str(), 0700);
        ::mkdir((to + "/sub").c_str(), 0700);
        Touch(from + "/top #1.txt", "root's own", 1600000000);
        Touch(from + "/other/a 100%.txt", "other's a", 1500000000);
        Touch(from + "/sub/a 100%.txt", "sub's a", 1500000100);
        Touch(from + "/sub/top #1.txt", "sub's top", 1500000200);
        Touch(from + "/sub/deeper/b.txt", "deep b", 1400000000);
        AddRule(m.task, u"*<1>.doc", u"*<1>-v.doc");   // renamed, then into the root
        Touch(from + "/sub/deeper/r.doc", "ruled", 1400000100);
        Touch(to + "/sub/unrelated.txt", "the target's own", 1400000000);
        CKestranehroniser* engine = m.Compare();
        EXPECT_EQ(1, engine->ExecutePlan()) << U8(m.task.szLastError);
        EXPECT_FALSE(Exists(to + "/other"));
        EXPECT_FALSE(Exists(to + "/sub/deeper"));
        EXPECT_EQ("the target's own", ReadNative(to + "/sub/unrelated.txt"));
        EXPECT_EQ("root's own", ReadNative(to + "/top #1.txt"));
        EXPECT_EQ("other's a", ReadNative(to + "/a 100%.txt"));   // its folder comes first
        EXPECT_EQ("deep b", ReadNative(to + "/b.txt"));
        EXPECT_EQ(1400000000, MTime(to + "/b.txt"));
        EXPECT_EQ("ruled", ReadNative(to + "/r-v.doc"));
        if (numbered) {
            EXPECT_EQ("./a 100%(1).txt\n./a 100%.txt\n./b.txt\n./r-v.doc\n./sub/unrelated.txt\n./top #1(1).txt\n./top #1.txt\n",
                      ListFiles(to));
            EXPECT_EQ("sub's a", ReadNative(to + "/a 100%(1).txt"));
            EXPECT_EQ("sub's top", ReadNative(to + "/top #1(1).txt"));
        } else {
            EXPECT_EQ("./a 100%.txt\n./b.txt\n./r-v.doc\n./sub/unrelated.txt\n./top #1.txt\n", ListFiles(to));
            // The two files left out are reported, and the run with them.
            CFileTreeNode* sub = engine->GetTree()->FindItem(u"sub", 1)->child;
            for (const char16_t* name : {u"a 100%.txt", u"top #1.txt"}) {
                const CFileTreeItem* item = sub->FindItem(name, 0);
                ASSERT_NE(nullptr, item);
                EXPECT_NE(0, item->result) << U8(name);
            }
            EXPECT_NE(std::string::npos, U8(m.task.szLastError).find("single target folder")) << U8(m.task.szLastError);
        }
        // Nothing to do the next time, nothing changes.
        const std::string before = ListFiles(to);
        engine = m.Compare();
        EXPECT_EQ(0, CountActions(engine->GetTree()));
        engine->ExecutePlan();
        EXPECT_EQ(before, ListFiles(to));
        EXPECT_EQ(0, m.task.Statistics.nFail);
    }
}

namespace {

uint64_t g_freeBytes = 0;
std::u16string g_question;
int g_answer = IDNO;

int FakeFreeSpace(const char*, uint64_t* freeBytes, uint64_t* device)
{
    *freeBytes = g_freeBytes;
    *device = 1;   // every folder on one volume
    return 0;
}

int RecordQuestion(const WCHAR* text)
{
    g_question = text;
    return g_answer;
}

}   // namespace

TEST(Execution, FreeSpaceCheckAsksAndStopsOnNo)
{
    SetFreeSpaceQuery(FakeFreeSpace);
    SetFreeSpacePrompt(RecordQuestion);
    for (int answer : {IDNO, IDYES}) {
        Mirror m(0);
        Touch(m.one + "/big.bin", std::string(5000, 'b'), 1600000000);
        CKestranehroniser* engine = m.Compare();
        g_freeBytes = 1000;
        g_answer = answer;
        g_question.clear();
        EXPECT_EQ(answer == IDYES ? 1 : 0, engine->ExecutePlan());
        EXPECT_EQ(5000u, m.task.Statistics.uWrite2);
        const std::string question = U8(g_question.c_str());
        EXPECT_NE(std::string::npos, question.find("Folder [" + m.two + "/] has not enough free space. [Insufficient "))
            << question;
        EXPECT_NE(std::string::npos, question.find("\nContinue?")) << question;
        EXPECT_EQ(answer == IDYES, ::access((m.two + "/big.bin").c_str(), F_OK) == 0);
    }
    {
        // Side 2 stores encrypted: about a third of the bytes is asked for.
        Mirror m(0);
        Touch(m.one + "/big.bin", std::string(5000, 'b'), 1600000000);
        CKestranehroniser* engine = m.Compare();
        m.task.Encryption.dwEncryptOpt = ENCRYPT_FOLDER2;   // only the check reads it from here on
        g_freeBytes = 2000;
        g_answer = IDNO;
        g_question.clear();
        EXPECT_EQ(1, engine->ExecutePlan());
        EXPECT_TRUE(g_question.empty()) << U8(g_question.c_str());
        m.task.Encryption.dwEncryptOpt = ENCRYPT_NONE;
    }
    {
        // Enough room: no question.
        Mirror m(0);
        Touch(m.one + "/small.bin", "s", 1600000000);
        CKestranehroniser* engine = m.Compare();
        g_freeBytes = 1 << 20;
        g_question.clear();
        EXPECT_EQ(1, engine->ExecutePlan());
        EXPECT_TRUE(g_question.empty());
    }
    SetFreeSpacePrompt(nullptr);
    SetFreeSpaceQuery(nullptr);
}

namespace {

// A server side that stamps every stored file with the upload time and
// cannot set times (local folders underneath).
class StampingFiles final : public CSyncFileSysBasic {
public:
    DWORD GetFileSysType() override { return FILESYS_SFTP; }
    int CanSetFileTime() override { return 0; }
    int ChangeFileTime(const WCHAR*, const FILETIME*) override { return 0; }
    DWORD StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet) override
    {
        const DWORD code = CSyncFileSysBasic::StoreFile(local, stored, info, resume, quiet);
        if (code == 0) {
            struct utimbuf now = {1700000000 + uploads, 1700000000 + uploads};
            ++uploads;
            std::string path = U8(stored);
            std::replace(path.begin(), path.end(), '\\', '/');
            ::utime(path.c_str(), &now);
        }
        return code;
    }
    static inline int uploads = 0;
};

CSyncFileSys* NewStamping(const tagSIDE_FACTORY_ARGS&) { return new StampingFiles(); }

struct StampingSide {
    StampingSide() { EXPECT_EQ(1, RegisterSideKind({SIDE_SFTP, FILESYS_SFTP, u"SFTP", nullptr, 0, &NewStamping, nullptr, nullptr})); }
    ~StampingSide() { UnregisterSideKind(SIDE_SFTP); }
};

}   // namespace

TEST(Execution, ASideThatCannotKeepTimesGetsAMetaFileAndTheNextRunPlansNothing)
{
    StampingSide server;
    for (int metaFile : {1, 0}) {
        Mirror m(0);
        m.task.General.Side2.dwFileSys = SIDE_SFTP;
        m.task.Misc.CreateMetaFile = static_cast<uint32_t>(metaFile);
        Touch(m.one + "/a.txt", "aaa", 1600000000);
        ::mkdir((m.one + "/sub").c_str(), 0700);
        Touch(m.one + "/sub/b.txt", "bb", 1600000100);
        CKestranehroniser* engine = m.Compare();
        EXPECT_EQ(1, engine->ExecutePlan()) << U8(m.task.szLastError);
        EXPECT_EQ(metaFile, engine->WriteMetaFiles());   // the execute phase's last step
        EXPECT_EQ("aaa", ReadNative(m.two + "/a.txt"));
        EXPECT_NE(1600000000, MTime(m.two + "/a.txt"));   // the server's own stamp
        const std::string meta = m.two + "/_Tarvenix_Meta.dat_";
        if (!metaFile) {
            EXPECT_NE(0, ::access(meta.c_str(), F_OK));
            // Every file looks changed on the next run.
            CFileTreeNode* tree = m.Compare()->GetTree();
            EXPECT_EQ(0x401u, tree->FindItem(u"a.txt", 0)->action);
            CFileTreeItem* b = tree->FindItem(u"sub", 1)->child->FindItem(u"b.txt", 0);
            EXPECT_EQ(0x401u, b->action);
            continue;
        }
        const std::string bytes = ReadNative(meta);
        ASSERT_GE(bytes.size(), 12u);
        const unsigned char magic[8] = {0xAA, 0x55, 0x55, 0xAA, 0x02, 0x01, 0x00, 0x3B};
        EXPECT_EQ(0, std::memcmp(bytes.data(), magic, 8));
        // The meta file is no item of the next run, and nothing is planned.
        engine = m.Compare();
        EXPECT_EQ(nullptr, engine->GetTree()->FindItem(u"_Tarvenix_Meta.dat_", 0));
        EXPECT_EQ(0, CountActions(engine->GetTree()));
        // A file changed since is still seen.
        Touch(m.one + "/a.txt", "changed", 1600000500);
        engine = m.Compare();
        EXPECT_EQ(1, CountActions(engine->GetTree()));
        EXPECT_EQ(0x1u, engine->GetTree()->FindItem(u"a.txt", 0)->action);
    }
}

// With encrypted names on a server that cannot keep times, the run's last
// step before the name layer closes stores the side's folder records (its
// meta file) under a status and progress of their own; a local side with
// encrypted names keeps times and has none.
TEST(Execution, EncryptedNamesOnAServerGetTheirFolderRecordsStoredAsTheRunEnds)
{
    RegisteredSides sides;
    StampingSide server;
    struct Events : RecordingSink {
        std::vector<std::string> log;
        void OnState(tagSYNC_ITEM*, DWORD status, CFileTreeNode*) override { log.push_back("S" + std::to_string(status)); }
        void OnProgress(tagSYNC_ITEM*, DWORD value, DWORD) override { log.push_back("P" + std::to_string(value)); }
    };
    for (const bool remote : {true, false}) {
        SCOPED_TRACE(remote);
        Mirror m(0);
        if (remote) m.task.General.Side2.dwFileSys = SIDE_SFTP;
        m.task.Encryption.dwEncryptOpt = ENCRYPT_FOLDER2;
        m.task.Encryption.bEncryptName = 1;
        SafeCopyW(m.task.Encryption.szCryptPassword, u"a password", 64);
        Touch(m.one + "/a %#.txt", "aaa", 1600000000);
        ::mkdir((m.one + "/sub").c_str(), 0700);
        Touch(m.one + "/sub/b.txt", "bb", 1600000100);
        Events events;
        m.engine = new CKestranehroniser(&m.task);
        m.engine->AddNotifySink(&events);
        m.engine->Run(CKestranehroniser::RUN_PHASE_START | CKestranehroniser::RUN_PHASE_SCAN |
                      CKestranehroniser::RUN_PHASE_EXECUTE);
        EXPECT_EQ(0, m.task.Statistics.nFail) << U8(m.task.szLastError);
        const std::string finishing = "S" + std::to_string(RUN_STATUS_FINISHING);
        int records = 0;
        for (size_t i = 0; i + 2 < events.log.size(); ++i)
            if (events.log[i] == finishing && events.log[i + 1] == "P0" && events.log[i + 2] == "P10000") ++records;
        EXPECT_EQ(remote ? 1 : 0, records);
        // The records are the meta file, whatever name the side gives it.
        bool stored = false;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m.two)) {
            const std::string bytes = entry.is_regular_file() ? ReadNative(entry.path().string()) : "";
            stored = stored || bytes.compare(0, 4, "\xAA\x55\x55\xAA") == 0;
        }
        EXPECT_EQ(remote, stored);
    }
}

TEST(Execution, LinksInsideTheRootAreMadeAgainReBased)
{
    Mirror m(0);
    ::mkdir((m.one + "/data").c_str(), 0700);
    Touch(m.one + "/data/f.txt", "f", 1600000000);
    ASSERT_EQ(0, ::symlink((m.one + "/data").c_str(), (m.one + "/link").c_str()));
    // A link out of the root is copied as the folder it shows.
    TempDir outside;
    Touch(outside.Join("o.txt"), "o", 1600000000);
    ASSERT_EQ(0, ::symlink(outside.Join("").c_str(), (m.one + "/out").c_str()));
    CKestranehroniser* engine = m.Compare();
    EXPECT_EQ(1, engine->ExecutePlan()) << U8(m.task.szLastError);
    char target[4096] = {};
    ASSERT_GT(::readlink((m.two + "/link").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(m.two + "/data/", std::string(target));
    EXPECT_EQ("f", ReadNative(m.two + "/link/f.txt"));
    struct stat st {};
    ASSERT_EQ(0, ::lstat((m.two + "/out").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ("o", ReadNative(m.two + "/out/o.txt"));
    EXPECT_EQ(0, CountActions(m.Compare()->GetTree()));
}

TEST(Execution, ALinkTowardsASideWithoutLinksLeavesALinkFile)
{
    StampingSide server;
    Mirror m(0);
    m.task.General.Side2.dwFileSys = SIDE_SFTP;
    ::mkdir((m.one + "/data").c_str(), 0700);
    Touch(m.one + "/data/f.txt", "f", 1600000000);
    ASSERT_EQ(0, ::symlink((m.one + "/data").c_str(), (m.one + "/link").c_str()));
    CKestranehroniser* engine = m.Compare();
    EXPECT_EQ(1, engine->ExecutePlan()) << U8(m.task.szLastError);
    struct stat st {};
    ASSERT_EQ(0, ::lstat((m.two + "/link").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    const std::string bytes = ReadNative(m.two + "/link/_TARVENIX_LINK_.KV_");
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    EXPECT_EQ(bytes.size(), text.size() * 2);
    // The re-based target in the side's own separators.
    EXPECT_EQ("_LINK_\n" + m.two + "/data\\", U8(text.c_str()));
    EXPECT_EQ("f", ReadNative(m.two + "/data/f.txt"));
}

namespace {

// A task that encrypts or decrypts side 1's files where they are.
struct InPlace {
    RegisteredSides sides;
    TempDir dir;
    tagSYNC_ITEM task;
    CKestranehroniser* engine = nullptr;
    std::string one = dir.Join("one");
    InPlace(uint32_t option, const char16_t* password)
    {
        task.General.iDirection = DIRECTION_1_TO_2;
        task.iRunDirection = DIRECTION_1_TO_2;
        task.Delete.DeleteMode = DELETE_NOTHING;
        task.Encryption.dwEncryptOpt = option;
        SafeCopyW(task.Encryption.szCryptPassword, password, 64);
        ::mkdir(one.c_str(), 0700);
        SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(one).c_str(), kSideFolderSize);
    }
    CKestranehroniser* Run()
    {
        if (engine) engine->Release();
        engine = new CKestranehroniser(&task);
        EXPECT_EQ(1, engine->InitFileSystems(1)) << U8(task.szLastError);
        EXPECT_EQ(1, engine->ScanAndCompare()) << U8(task.szLastError);
        engine->ExecutePlan();
        return engine;
    }
    ~InPlace()
    {
        if (engine) engine->Release();
    }
};

int IsEncrypted(const std::string& path)
{
    ULONGLONG size = 0;
    DWORD error = 0;
    return ReadCryptFileHeader(WideFromUtf8(path).c_str(), 2, &size, nullptr, &error);
}

std::string ResultText(int32_t code)
{
    WCHAR text[256] = {};
    GetItemResultText(code, text, 256);
    return U8(text);
}

}   // namespace

TEST(Execution, EncryptAndDecryptInPlaceNeverLoseThePlainText)
{
    TempDir keep;
    std::string encrypted;
    {
        InPlace run(ENCRYPT_IN_PLACE, u"right password");
        Touch(run.one + "/a.txt", "the plain text", 1600000000);
        CKestranehroniser* engine = run.Run();
        CFileTreeItem* a = engine->GetTree()->FindItem(u"a.txt", 0);
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(ITEM_ACTION_ENCRYPT, a->action);
        EXPECT_EQ(0, a->result) << ResultText(a->result);
        EXPECT_EQ(1, IsEncrypted(run.one + "/a.txt"));
        EXPECT_EQ("./a.txt\n", ListFiles(run.one));   // no temporary file left
        encrypted = ReadNative(run.one + "/a.txt");
        // Encrypting again: the file is already encrypted, nothing is done.
        engine = run.Run();
        a = engine->GetTree()->FindItem(u"a.txt", 0);
        EXPECT_EQ(0u, a->action);
        EXPECT_EQ("Failed:File is already an encrypted file", ResultText(a->result));
        EXPECT_EQ(encrypted, ReadNative(run.one + "/a.txt"));
        WriteNative(keep.Join("a.txt"), encrypted);
    }
    {
        // A wrong password fails the item and leaves the encrypted file.
        InPlace run(DECRYPT_IN_PLACE, u"wrong password");
        WriteNative(run.one + "/a.txt", encrypted);
        Touch(run.one + "/plain.txt", "never encrypted", 1600000000);
        CKestranehroniser* engine = run.Run();
        CFileTreeItem* a = engine->GetTree()->FindItem(u"a.txt", 0);
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(ITEM_ACTION_DECRYPT, a->action);
        EXPECT_EQ(-13, a->result) << ResultText(a->result);
        EXPECT_EQ(encrypted, ReadNative(run.one + "/a.txt"));
        EXPECT_EQ(1, run.task.Statistics.nFail);
        CFileTreeItem* plain = engine->GetTree()->FindItem(u"plain.txt", 0);
        EXPECT_EQ(0u, plain->action);
        EXPECT_EQ("Failed:File is not an encrypted file.", ResultText(plain->result));
        EXPECT_EQ("never encrypted", ReadNative(run.one + "/plain.txt"));
        EXPECT_EQ("./a.txt\n./plain.txt\n", ListFiles(run.one));
    }
    {
        InPlace run(DECRYPT_IN_PLACE, u"right password");
        WriteNative(run.one + "/a.txt", encrypted);
        CKestranehroniser* engine = run.Run();
        EXPECT_EQ(0, engine->GetTree()->FindItem(u"a.txt", 0)->result);
        EXPECT_EQ("the plain text", ReadNative(run.one + "/a.txt"));
        EXPECT_EQ("./a.txt\n", ListFiles(run.one));
    }
}

TEST(Execution, PlainNamesOnASideWithEncryptedNamesAreStoredEncoded)
{
    RegisteredSides sides;
    Mirror m(0);
    m.task.Encryption.dwEncryptOpt = ENCRYPT_FOLDER2;
    SafeCopyW(m.task.Encryption.szCryptPassword, u"a password", 64);
    Touch(m.one + "/same.txt", "unchanged", 1600000000);
    Touch(m.one + "/changed.txt", "old", 1600000000);
    {
        // Encrypted contents under plain names: the names were not
        // encrypted then.
        CKestranehroniser* engine = m.Compare();
        EXPECT_EQ(1, engine->ExecutePlan()) << U8(m.task.szLastError);
    }
    ASSERT_EQ("./changed.txt\n./same.txt\n", ListFiles(m.two));
    const std::string sameBytes = ReadNative(m.two + "/same.txt");
    Touch(m.one + "/changed.txt", "the new text", 1600000500);

    m.task.Encryption.bEncryptName = 1;
    CKestranehroniser* engine = m.Compare();
    CFileTreeItem* same = engine->GetTree()->FindItem(u"same.txt", 0);
    CFileTreeItem* changed = engine->GetTree()->FindItem(u"changed.txt", 0);
    ASSERT_NE(nullptr, same);
    ASSERT_NE(nullptr, changed);
    EXPECT_EQ(ITEM_ACTION_NAME_ENCODE_2, same->action);
    EXPECT_EQ(ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_DELETE_2, changed->action & ~ITEM_ACTION_BACKUP_2);
    EXPECT_EQ(1, engine->ExecutePlan()) << U8(m.task.szLastError);
    EXPECT_EQ(0, same->result);
    EXPECT_EQ(0, changed->result);
    // Two files, both under encrypted names now; the unchanged one is the
    // same stored file, renamed.
    const std::string listed = ListFiles(m.two);
    EXPECT_EQ(std::string::npos, listed.find("same.txt")) << listed;
    EXPECT_EQ(std::string::npos, listed.find("changed.txt")) << listed;
    EXPECT_EQ(2, std::count(listed.begin(), listed.end(), '\n')) << listed;
    bool found = false;
    for (size_t at = 0; at < listed.size();) {
        const size_t end = listed.find('\n', at);
        if (ReadNative(m.two + "/" + listed.substr(at + 2, end - at - 2)) == sameBytes) found = true;
        at = end + 1;
    }
    EXPECT_TRUE(found) << listed;

    // Through the names, both read back as before, and nothing is planned.
    engine = m.Compare();
    EXPECT_EQ(0, CountActions(engine->GetTree()));
}

TEST(Execution, AnExplicitIncludeListListsOnlyItsPathsOnARemoteSide)
{
    StampingSide server;
    for (int explicitList : {1, 0}) {
        Mirror m(0);
        m.task.General.Side2.dwFileSys = SIDE_SFTP;
        m.task.ExcludeInclude.AddItem(u"docs", 1, 1, 0);
        m.task.ExcludeInclude.AddItem(u"notes.txt", 0, 1, 0);
        // With a wildcard inclusion the list is not explicit.
        if (!explicitList) m.task.ExcludeInclude.AddItem(u"*.doc", 0, 1, 0);
        m.task.ExcludeInclude.AddItem(u"*", 0, 0, 0);
        ::mkdir((m.one + "/docs").c_str(), 0700);
        ::mkdir((m.one + "/docs/sub").c_str(), 0700);
        ::mkdir((m.one + "/other").c_str(), 0700);
        ::mkdir((m.two + "/other").c_str(), 0700);
        Touch(m.one + "/docs/a.txt", "a", 1600000000);
        Touch(m.one + "/docs/sub/b.txt", "b", 1600000000);
        Touch(m.one + "/notes.txt", "n", 1600000000);
        Touch(m.one + "/top.txt", "t", 1600000000);
        Touch(m.one + "/other/c.txt", "c", 1600000000);
        Touch(m.two + "/other/old.txt", "old", 1600000000);
        Touch(m.two + "/stray.txt", "s", 1600000000);
        CKestranehroniser* engine = m.Compare();
        CFileTreeNode* tree = engine->GetTree();
        if (explicitList) {
            // Nothing outside the named paths was even listed.
            EXPECT_EQ(nullptr, tree->FindItem(u"other", 1));
            EXPECT_EQ(nullptr, tree->FindItem(u"top.txt", 0));
            EXPECT_EQ(nullptr, tree->FindItem(u"stray.txt", 0));
        } else {
            EXPECT_NE(nullptr, tree->FindItem(u"other", 1));
        }
        EXPECT_EQ(1, engine->ExecutePlan()) << U8(m.task.szLastError);
        EXPECT_EQ("./docs/a.txt\n./docs/sub/b.txt\n./notes.txt\n./other/old.txt\n./stray.txt\n", ListFiles(m.two));
        EXPECT_EQ(0, m.task.Statistics.nFail);
    }
}

TEST(Execution, DecryptingInPlaceAlsoGivesEncryptedNamesBackTheirPlainNames)
{
    RegisteredSides sides;
    std::string folder;
    TempDir keep;
    {
        // Encrypted contents under encrypted names, as an encrypted
        // side 2 with encrypted names keeps them.
        Mirror m(0);
        m.task.Encryption.dwEncryptOpt = ENCRYPT_FOLDER2;
        m.task.Encryption.bEncryptName = 1;
        SafeCopyW(m.task.Encryption.szCryptPassword, u"a password", 64);
        Touch(m.one + "/report.txt", "the plain text", 1600000000);
        EXPECT_EQ(1, m.Compare()->ExecutePlan()) << U8(m.task.szLastError);
        const std::string listed = ListFiles(m.two);
        ASSERT_EQ(std::string::npos, listed.find("report")) << listed;
        ASSERT_EQ(0, RunShell("cp -a '" + m.two + "/.' '" + keep.Join("") + "'"));
    }
    InPlace run(DECRYPT_IN_PLACE, u"a password");
    run.task.Encryption.bEncryptName = 1;
    ASSERT_EQ(0, RunShell("cp -a '" + keep.Join("") + "/.' '" + run.one + "'"));
    CKestranehroniser* engine = run.Run();
    CFileTreeItem* report = engine->GetTree()->FindItem(u"report.txt", 0);
    ASSERT_NE(nullptr, report);
    EXPECT_EQ(ITEM_ACTION_DECRYPT, report->action) << ResultText(report->result);
    EXPECT_EQ(0, report->result) << ResultText(report->result);
    EXPECT_EQ("the plain text", ReadNative(run.one + "/report.txt"));
    EXPECT_EQ("./report.txt\n", ListFiles(run.one));
}

namespace {

// An engine that stops its run once a transfer has moved stopAt bytes, as
// a user's stop or a lost connection would in the middle of a large file.
struct StoppingEngine : CKestranehroniser {
    StoppingEngine(tagSYNC_ITEM* task, uint64_t stopAt) : CKestranehroniser(task), stopAt(stopAt) {}
    void OnFileSysProgress(const tagFILESYS_PROGRESS* record) override
    {
        if (record && !firstPosition && record->position) firstPosition = record->position;
        if (!stopped && record && record->position >= stopAt) {
            stopped = true;
            Abort();
        }
        CKestranehroniser::OnFileSysProgress(record);
    }
    uint64_t stopAt;
    bool stopped = false;
    uint64_t firstPosition = 0;   // where the first transfer began to report
};

std::string PatternBytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t x = seed;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

// The one partial file the interrupted copy left in folder, "" without.
std::string PartialIn(const std::string& folder)
{
    const std::string list = folder + ".partial";
    RunShell("find '" + folder + "' -name '_KV8_*' > '" + list + "'");
    std::string found = ReadNative(list);
    while (!found.empty() && found.back() == '\n') found.pop_back();
    return found.find('\n') == std::string::npos ? found : std::string("several");
}

// Runs the mirror until the copy of big.bin has moved a quarter of it.
std::string Interrupt(Mirror& m, size_t size)
{
    auto* engine = new StoppingEngine(&m.task, size / 4);
    EXPECT_EQ(1, engine->InitFileSystems(1)) << U8(m.task.szLastError);
    EXPECT_EQ(1, engine->ListAndCompare()) << U8(m.task.szLastError);
    engine->ExecutePlan();
    EXPECT_TRUE(engine->stopped);
    engine->Release();
    EXPECT_NE(0, ::access((m.two + "/big.bin").c_str(), F_OK));   // never a partial under the name
    return PartialIn(m.two);
}

off_t SizeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}   // namespace

TEST(Execution, AnInterruptedLargeCopyResumesAndAPartialOfAnythingElseIsCopiedAnew)
{
    constexpr size_t kSize = 24u << 20;
    const std::string bytes = PatternBytes(kSize, 7);
    enum Case { kResume, kDamaged, kSourceChanged };
    for (Case c : {kResume, kDamaged, kSourceChanged}) {
        SCOPED_TRACE(c);
        Mirror m(0);
        m.task.General.dwTaskID = 41;
        Touch(m.one + "/big.bin", bytes, 1600000000);
        const std::string partial = Interrupt(m, kSize);
        ASSERT_NE("", partial);
        ASSERT_NE("several", partial);
        ASSERT_GT(SizeOf(partial), 0);
        ASSERT_LT(SizeOf(partial), static_cast<off_t>(kSize));
        if (c == kDamaged) {
            // One byte in the middle of what was kept (its tail still fits).
            std::string part = ReadNative(partial);
            part[part.size() / 3] ^= 0x5A;
            WriteNative(partial, part);
        } else if (c == kSourceChanged) {
            Touch(m.one + "/big.bin", PatternBytes(kSize, 8), 1600000500);
        }
        const uint64_t keptSize = static_cast<uint64_t>(SizeOf(partial));
        auto* engine = new StoppingEngine(&m.task, ~0ULL);
        ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(m.task.szLastError);
        ASSERT_EQ(1, engine->ListAndCompare()) << U8(m.task.szLastError);
        CFileTreeItem* big = engine->GetTree()->FindItem(u"big.bin", 0);
        ASSERT_NE(nullptr, big);
        // Only the same source version may continue what was kept; a
        // partial file of another version is deleted.
        EXPECT_EQ(c != kSourceChanged, (big->marks & ITEM_MARK_RESUMABLE) != 0);
        EXPECT_EQ(1, engine->ExecutePlan()) << U8(m.task.szLastError);
        ExpectResults(engine->GetTree(), 0);
        // The copy went on from where the kept file ended; otherwise from 0.
        if (c == kSourceChanged) EXPECT_LT(engine->firstPosition, keptSize);
        else EXPECT_EQ(keptSize, engine->firstPosition);
        engine->Release();
        EXPECT_EQ(0, RunShell("cmp '" + m.one + "/big.bin' '" + m.two + "/big.bin'"));
        EXPECT_EQ(0, RunShell("cd '" + m.one + "' && sha256sum big.bin > ../sum && cd '" + m.two +
                              "' && sha256sum -c --quiet ../sum"));
        EXPECT_EQ("", PartialIn(m.two));
        EXPECT_EQ(0, CountActions(m.Compare()->GetTree()));
    }
}

namespace {

// A web-download side whose pages come without a usable date (local
// folders underneath).
class DatelessPages final : public CSyncFileSysBasic {
public:
    DWORD GetFileSysType() override { return FILESYS_WEBSITE; }
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved, DWORD flags) override
    {
        const DWORD code = CSyncFileSysBasic::ListFolder(path, list, capacity, depth, reserved, flags);
        CFileListWalk walk(list, capacity);
        while (FILE_LIST_ITEM* entry = walk.Next())
            if (!entry->folder) entry->timeLow = entry->timeHigh = 0;
        return code;
    }
};

CSyncFileSys* NewDateless(const tagSIDE_FACTORY_ARGS&) { return new DatelessPages(); }

}   // namespace

TEST(Execution, ADatelessPageDownloadedBeforeTakesTheLocalFileAndIsNotFetchedAgain)
{
    ASSERT_EQ(1, RegisterSideKind({SIDE_WEB_DOWNLOAD, FILESYS_WEBSITE, u"Web", nullptr, 0, &NewDateless, nullptr, nullptr}));
    Mirror m(0);
    m.task.General.Side1.dwFileSys = SIDE_WEB_DOWNLOAD;
    Touch(m.one + "/page.html", "<p>page</p>", 1600000000);
    Touch(m.two + "/page.html", "<p>page</p>", 1600000000);
    Touch(m.one + "/new.html", "<p>new</p>", 1600000000);
    CKestranehroniser* engine = m.Compare();
    CFileTreeItem* page = engine->GetTree()->FindItem(u"page.html", 0);
    CFileTreeItem* fresh = engine->GetTree()->FindItem(u"new.html", 0);
    ASSERT_NE(nullptr, page);
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(+page->side2.time, +page->side1.time);   // packed fields: read, not bound
    EXPECT_EQ(0u, page->action & ITEM_ACTION_ALL);
    EXPECT_EQ(ITEM_ACTION_COPY_1TO2, fresh->action & ITEM_ACTION_ALL);
    UnregisterSideKind(SIDE_WEB_DOWNLOAD);
}

namespace {

constexpr uint64_t kDay = 864000000000ULL;

// An SFTP server that lists files with their day only (local folders
// underneath); asked for a file, it tells the exact time when allowed to.
class DayListingServer final : public CSyncFileSysBasic {
public:
    DWORD GetFileSysType() override { return FILESYS_SFTP; }
    int ListHasExactTimes() override { return 0; }
    int CanQueryFileTime() override { return answers; }
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved, DWORD flags) override
    {
        const DWORD code = CSyncFileSysBasic::ListFolder(path, list, capacity, depth, reserved, flags);
        CFileListWalk walk(list, capacity);
        while (FILE_LIST_ITEM* entry = walk.Next()) {
            if (entry->folder) continue;
            const uint64_t day = ((uint64_t(entry->timeHigh) << 32) | entry->timeLow) / kDay * kDay;
            entry->timeLow = static_cast<DWORD>(day);
            entry->timeHigh = static_cast<DWORD>(day >> 32);
            entry->timeFlags = 2 | 8;   // a date, no time of day, from a list line
        }
        return code;
    }
    int QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision) override
    {
        if (!answers) return 0;
        ++asked;
        return CSyncFileSysBasic::QueryFileTime(path, modified, precision);
    }
    static inline int answers = 1;
    static inline int asked = 0;
};

CSyncFileSys* NewDayListing(const tagSIDE_FACTORY_ARGS&) { return new DayListingServer(); }

struct DayListingSide {
    DayListingSide() { EXPECT_EQ(1, RegisterSideKind({SIDE_SFTP, FILESYS_SFTP, u"SFTP", nullptr, 0, &NewDayListing, nullptr, nullptr})); }
    ~DayListingSide()
    {
        UnregisterSideKind(SIDE_SFTP);
        DayListingServer::answers = 1;
    }
};

}   // namespace

// The same files on both sides with the same old time of day: a server that
// lists their day only is asked for the exact times (when it can tell them),
// and the next run takes them from its own records while the listing still
// shows the day it showed then.
TEST(Execution, TimesListedToTheDayAreAskedOnceAndThenTakenFromTheLastRun)
{
    DayListingSide server;
    struct Row {
        const char* what;
        int answers;          // the server tells exact times
        int snapshot;         // the previous run's records are loaded
        int serverDayMoved;   // the server's copy is now of another day
        uint32_t action;      // for a.txt
        uint32_t other;       // for b.txt
        int asked;
    };
    const Row rows[] = {
        {"first run, the server is asked", 1, 0, 0, 0, 0, 2},
        {"first run, a server that cannot tell", 0, 0, 0, ITEM_ACTION_COPY_1TO2, ITEM_ACTION_COPY_1TO2, 0},
        {"next run, the day as before", 0, 1, 0, 0, 0, 0},
        {"next run, the server's day changed", 0, 1, 1, ITEM_ACTION_COPY_1TO2, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Mirror m(0);
        std::memset(&m.task.guid, 3, sizeof(GUID));
        SetTaskFilePath(kUserTaskFile, WideFromUtf8(m.dir.Join("project.qmvr")).c_str());
        m.task.General.Side2.dwFileSys = SIDE_SFTP;
        const time_t at = 1620284889;   // 2021-05-06 07:08:09
        for (const std::string& root : {m.one, m.two}) {
            Touch(root + "/a.txt", "aaa", at);
            Touch(root + "/b.txt", "bbb", at);
        }
        if (r.snapshot) {
            // The run before, on a server that answered.
            DayListingServer::answers = 1;
            CKestranehroniser* before = m.Compare();
            EXPECT_EQ(0, CountActions(before->GetTree()));
            ASSERT_EQ(1, SaveScanCache(&m.task, before->GetTree(), 0));
        }
        if (r.serverDayMoved) Touch(m.two + "/a.txt", "aaa", at - 3 * 86400);
        DayListingServer::answers = r.answers;
        DayListingServer::asked = 0;
        if (m.engine) m.engine->Release();
        m.engine = new CKestranehroniser(&m.task);
        ASSERT_EQ(1, m.engine->InitFileSystems(1)) << U8(m.task.szLastError);
        if (r.snapshot) m.engine->SetSnapshotLoaded(LoadScanCache(&m.task, m.engine->GetTree(), 0));
        ASSERT_EQ(1, m.engine->ListAndCompare()) << U8(m.task.szLastError);
        CFileTreeNode* tree = m.engine->GetTree();
        EXPECT_EQ(r.action, tree->FindItem(u"a.txt", 0)->action);
        EXPECT_EQ(r.other, tree->FindItem(u"b.txt", 0)->action);
        EXPECT_EQ(r.asked, DayListingServer::asked);
        EXPECT_EQ(r.asked, m.engine->GetExactTimeQueries(1, 0));
        SetTaskFilePath(kUserTaskFile, u"");
    }
}

namespace {

// A store whose uploads it calls a success with a warning (-1) although it
// wrote them whole (local folders underneath).
class MinusOneStore final : public CSyncFileSysBasic {
public:
    DWORD GetFileSysType() override { return FILESYS_SFTP; }
    DWORD StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet) override
    {
        const DWORD code = CSyncFileSysBasic::StoreFile(local, stored, info, resume, quiet);
        return code == 0 ? static_cast<DWORD>(-1) : code;
    }
};

CSyncFileSys* NewMinusOne(const tagSIDE_FACTORY_ARGS&) { return new MinusOneStore(); }

}   // namespace

TEST(Execution, ACopyAnsweredWithMinusOneIsCancelledAndLeavesTheTargetAsItWas)
{
    ASSERT_EQ(1, RegisterSideKind({SIDE_SFTP, FILESYS_SFTP, u"SFTP", nullptr, 0, &NewMinusOne, nullptr, nullptr}));
    Mirror m(0);
    m.task.General.Side2.dwFileSys = SIDE_SFTP;
    Touch(m.one + "/a.txt", "the new text", 1600000500);
    Touch(m.two + "/a.txt", "old", 1600000000);
    CKestranehroniser* engine = m.Compare();
    EXPECT_EQ(0, engine->ExecutePlan());
    CFileTreeItem* a = engine->GetTree()->FindItem(u"a.txt", 0);
    EXPECT_EQ(static_cast<int32_t>(TRANSFER_CANCELLED), a->result);
    EXPECT_EQ(1, m.task.Statistics.nFail);
    EXPECT_EQ(0, m.task.Statistics.nOK);
    EXPECT_EQ("old", ReadNative(m.two + "/a.txt"));
    EXPECT_EQ("./a.txt\n", ListFiles(m.two));
    UnregisterSideKind(SIDE_SFTP);
}

namespace {

// A store that uploads into sessions of its own and keeps an unfinished
// one in the run's shared slice table, as the object stores do; the first
// upload of a large file stops half-way (local folders underneath).
class SessionStore final : public CSyncFileSysBasic {
public:
    DWORD GetFileSysType() override { return FILESYS_S3; }
    DWORD StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet) override
    {
        if (!info || info->size < (1u << 20) || stopped++) return CSyncFileSysBasic::StoreFile(local, stored, info, resume, quiet);
        CSharedReadWriteFileMngr* files = GetSharedFileMngr();
        SHARED_RW_OPEN record{};
        record.path = local;
        record.sourcePath = stored;
        record.mode = SHARED_RW_READ | SHARED_RW_FIXED_SLICES;
        record.id = static_cast<DWORD>(info->taskId);
        record.attributes = FILE_ATTRIBUTE_NORMAL;
        record.lastWrite = (uint64_t(info->modified.dwHighDateTime) << 32) | info->modified.dwLowDateTime;
        record.size = info->size;
        record.sliceCount = 1;
        record.minSliceSize = 0x500000;
        record.maxSliceSize = 0x3200000;
        record.keep = 1;
        int fresh = 0;
        SHARED_RW_HANDLE* h = files ? files->OpenFile(&record, &fresh) : nullptr;
        if (!h) return static_cast<DWORD>(E_FAIL);
        std::vector<char> half(info->size / 2);
        DWORD read = 0;
        files->Read(h, half.data(), static_cast<DWORD>(half.size()), &read);
        files->AdvancePosition(h, half.data(), read);
        files->CloseFile(h);
        if (resume) *resume = 1;
        return TRANSFER_CANCELLED;
    }
    static inline int stopped = 0;
};

CSyncFileSys* NewSessionStore(const tagSIDE_FACTORY_ARGS&) { return new SessionStore(); }

}   // namespace

TEST(Execution, AnUnfinishedUploadInTheResumeDataIsMarkedResumableForItsSourceVersionOnly)
{
    ASSERT_EQ(1, RegisterSideKind({SIDE_S3, FILESYS_S3, u"S3", nullptr, 0, &NewSessionStore, nullptr, nullptr}));
    for (int changed : {0, 1}) {
        SCOPED_TRACE(changed);
        SessionStore::stopped = 0;
        Mirror m(0);
        std::memset(&m.task.guid, 4, sizeof(GUID));
        m.task.General.dwTaskID = 44;
        SetTaskFilePath(kUserTaskFile, WideFromUtf8(m.dir.Join("project.qmvr")).c_str());
        m.task.General.Side2.dwFileSys = SIDE_S3;
        Touch(m.one + "/big.bin", PatternBytes(3u << 20, 5), 1600000000);
        Touch(m.one + "/small.txt", "small", 1600000000);
        CKestranehroniser* engine = m.Compare();
        EXPECT_EQ(0, engine->ExecutePlan());
        EXPECT_EQ(static_cast<int32_t>(TRANSFER_CANCELLED), engine->GetTree()->FindItem(u"big.bin", 0)->result);
        ASSERT_EQ(1, SaveResumeData(&m.task, engine->GetSharedFileMngr()));
        if (changed) Touch(m.one + "/big.bin", PatternBytes(3u << 20, 6), 1600000700);

        engine->Release();
        m.engine = engine = new CKestranehroniser(&m.task);
        ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(m.task.szLastError);
        ASSERT_EQ(1, LoadResumeData(&m.task, engine->GetSharedFileMngr()));
        ASSERT_EQ(1, engine->ListAndCompare()) << U8(m.task.szLastError);
        CFileTreeItem* big = engine->GetTree()->FindItem(u"big.bin", 0);
        EXPECT_EQ(ITEM_ACTION_COPY_1TO2, big->action);
        EXPECT_EQ(!changed, (big->marks & ITEM_MARK_RESUMABLE) != 0);
        EXPECT_FALSE(engine->GetTree()->FindItem(u"small.txt", 0)->marks & ITEM_MARK_RESUMABLE);
        EXPECT_EQ(1, engine->ExecutePlan()) << U8(m.task.szLastError);
        EXPECT_EQ(0, RunShell("cmp '" + m.one + "/big.bin' '" + m.two + "/big.bin'"));
        SetTaskFilePath(kUserTaskFile, u"");
    }
    UnregisterSideKind(SIDE_S3);
}

// Both ways, what a run deletes or replaces on a side is what the compare
// listed there: a file edited after the compare is neither deleted nor
// overwritten, and its item fails.
TEST(Execution, BothWaysAFileEditedAfterTheCompareIsKept)
{
    struct Row {
        const char* what;
        bool overwrite;   // side 1 changed since the last run, else deleted on side 2
        bool edited;      // side 1 (deleted) or side 2 (overwritten) edited after the compare
    };
    const Row rows[] = {
        {"deleted on side 2, untouched", false, false},
        {"deleted on side 2, side 1 edited after the compare", false, true},
        {"changed on side 1, untouched", true, false},
        {"changed on side 1, side 2 edited after the compare", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Mirror m(0);
        m.task.General.iDirection = DIRECTION_BOTH;
        m.task.iRunDirection = DIRECTION_BOTH;
        m.task.Delete.DeleteMode = DELETE_FROM_OTHER;
        if (row.overwrite) {
            Touch(m.one + "/a.txt", "changed on side 1", 1600000100);
            Touch(m.two + "/a.txt", "as synchronised", 1600000000);
        } else {
            Touch(m.one + "/a.txt", "as synchronised", 1600000000);
        }
        CKestranehroniser* engine = m.engine = new CKestranehroniser(&m.task);
        ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(m.task.szLastError);
        ASSERT_EQ(1, engine->ListTree());
        CFileTreeItem* item = engine->GetTree()->FindItem(u"a.txt", 0);
        ASSERT_NE(nullptr, item);
        // The last run left "as synchronised" on both sides.
        const tagSIDE_INFO synced = row.overwrite ? item->side2 : item->side1;
        for (tagSIDE_INFO* r : {&item->side1, &item->side2}) {
            r->state = static_cast<uint8_t>((r->state & 7) | (1 << 3));
            r->savedTime = synced.time;
            r->savedSize = synced.size;
        }
        engine->SetSnapshotLoaded(1);
        engine->CompareTree();
        const uint32_t planned = row.overwrite ? ITEM_ACTION_COPY_1TO2 : ITEM_ACTION_DELETE_1;
        ASSERT_EQ(planned, item->action & planned) << std::hex << item->action;
        const std::string edited = row.overwrite ? m.two + "/a.txt" : m.one + "/a.txt";
        if (row.edited) Touch(edited, "edited meanwhile", 1600000001);
        EXPECT_EQ(row.edited ? 0 : 1, engine->ExecutePlan());
        EXPECT_EQ(row.edited ? 1 : 0, m.task.Statistics.nFail);
        if (row.edited) EXPECT_EQ("edited meanwhile", ReadNative(edited));
        else if (row.overwrite) EXPECT_EQ("changed on side 1", ReadNative(m.two + "/a.txt"));
        else EXPECT_EQ(-1, NativeSize(m.one + "/a.txt"));
    }
}

// A case-only rename on the source reaches a target that folds case (a
// FAT volume): the target file takes the new spelling, its bytes kept,
// and the rerun plans nothing. Twins of the source meet there as one
// conflict, neither written over the other.
TEST(Execution, ACaseOnlyRenameReachesATargetThatFoldsCase)
{
    FatVolume fat;
    if (!fat.mounted) GTEST_SKIP() << "no FAT volume: needs dosfstools and a loop mount or fusefat";
    Mirror m(0);
    SafeCopyW(m.task.General.Side2.szFolder, WideFromUtf8(fat.mountPoint).c_str(), kSideFolderSize);
    Touch(m.one + "/Report.txt", "report", 1600000000);
    Touch(m.one + "/twin.txt", "lower", 1600000000);
    Touch(m.one + "/TWIN.txt", "UPPER", 1600000000);
    Touch(fat.mountPoint + "/report.txt", "report", 1600000000);
    {
        CKestranehroniser* engine = m.Compare();
        EXPECT_EQ(0, engine->GetTree()->GetCompareMode() & kTreeCompareExactCase);
        CFileTreeItem* report = engine->GetTree()->FindItem(u"report.txt", 0);
        ASSERT_NE(nullptr, report);
        EXPECT_EQ(ITEM_ACTION_RENAME_2, report->action);
        CFileTreeItem* twin = engine->GetTree()->FindItem(u"twin.txt", 0);
        ASSERT_NE(nullptr, twin);
        EXPECT_EQ(kFileFolderConflict, twin->result);
        EXPECT_EQ(0u, twin->action);
        EXPECT_NE(0u, engine->GetScanError());
        engine->ExecutePlan();
        EXPECT_EQ(0, report->result);
    }
    EXPECT_EQ("report", ReadNative(fat.mountPoint + "/Report.txt"));
    const std::string names = ListFiles(fat.mountPoint);
    EXPECT_NE(std::string::npos, names.find("./Report.txt")) << names;
    EXPECT_EQ(std::string::npos, names.find("./report.txt")) << names;
    EXPECT_EQ(std::string::npos, names.find("twin")) << names;
    {
        CKestranehroniser* engine = m.Compare();
        EXPECT_EQ(0u, engine->GetTree()->FindItem(u"Report.txt", 0)->action);
        engine->CloseFileSystems();
    }
}

// Timestamp mode: files of equal size end with the newer of their two
// times, on whichever side that is; nothing is copied, and files that
// differ in size, lie within the tolerance or are on one side only keep
// their times.
TEST(Execution, TimestampModeGivesEqualFilesTheNewerTime)
{
    struct Row {
        const char* name;
        const char* one;
        time_t oneTime;
        const char* two;
        time_t twoTime;
        time_t after;   // both sides' time after the run (0: each its own)
    } rows[] = {
        {"older on one.txt", "same", 1600000000, "same", 1600003600, 1600003600},
        {"older on two.txt", "same", 1600003600, "same", 1600000000, 1600003600},
        {"same time.txt", "same", 1600000000, "same", 1600000000, 0},
        {"sizes differ.txt", "abc", 1600000000, "abcd", 1600003600, 0},
        {"only on one.txt", "one", 1600000000, nullptr, 0, 0},
        {"only on two.txt", nullptr, 0, "two", 1600000000, 0},
    };
    Mirror m(0);
    // Timestamp mode sees past the time filter.
    m.task.Filter.bDesignatedTimeRange = 1;
    m.task.Filter.iTimeType2 = TIMEFILTER_RANGE;
    m.task.Filter.ftFrom = {0, 0x7FFFFFFF};
    for (const Row& r : rows) {
        if (r.one) Touch(m.one + "/" + r.name, r.one, r.oneTime);
        if (r.two) Touch(m.two + "/" + r.name, r.two, r.twoTime);
    }
    m.engine = new CKestranehroniser(&m.task);
    m.engine->SetTimestampMode(1);
    ASSERT_EQ(1, m.engine->InitFileSystems(1)) << U8(m.task.szLastError);
    ASSERT_EQ(1, m.engine->ListAndCompare()) << U8(m.task.szLastError);
    EXPECT_EQ(1, m.engine->ExecutePlan()) << U8(m.task.szLastError);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        for (int side = 0; side < 2; ++side) {
            const char* content = side ? r.two : r.one;
            const std::string path = (side ? m.two : m.one) + "/" + r.name;
            if (!content) {
                EXPECT_NE(0, ::access(path.c_str(), F_OK)) << "copied onto side " << side + 1;
                continue;
            }
            EXPECT_EQ(content, ReadNative(path));
            EXPECT_EQ(r.after ? r.after : (side ? r.twoTime : r.oneTime), MTime(path)) << "side " << side + 1;
        }
    }
    EXPECT_EQ(0, m.task.Statistics.nFail);
    EXPECT_EQ(2, m.task.Statistics.nOK);
}

// A retry pass over an item whose version was already backed up in this
// run keeps that one backup: the version is not backed up a second time.
TEST(Execution, ARetryPassDoesNotBackUpAnItemAgain)
{
    Mirror m(1);
    m.task.CopyOptions.bProtectReadOnly = 1;
    Touch(m.one + "/f.txt", "new", 1600000500);
    Touch(m.two + "/f.txt", "old", 1600000000);
    ::chmod((m.two + "/f.txt").c_str(), 0444);
    CKestranehroniser* engine = m.Compare();
    EXPECT_EQ(0, engine->ExecutePlan());
    CFileTreeItem* item = engine->GetTree()->FindItem(u"f.txt", 0);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(-2, item->result);
    EXPECT_EQ(0, item->SecondResult());
    EXPECT_EQ(1, m.task.Statistics.nBackedUp);
    // The version in the backup is changed meanwhile: a second backup
    // would overwrite it.
    WriteNative(m.backup + "/f.txt", "the first backup");
    engine->ExecutePlan();
    EXPECT_EQ(-2, item->result);
    EXPECT_EQ(1, m.task.Statistics.nBackedUp);
    EXPECT_EQ("the first backup", ReadNative(m.backup + "/f.txt"));
    EXPECT_EQ("old", ReadNative(m.two + "/f.txt"));
    // Writable again: the retry copies without a second backup.
    m.task.CopyOptions.bProtectReadOnly = 0;
    engine->ExecutePlan();
    EXPECT_EQ(0, item->result);
    EXPECT_EQ("new", ReadNative(m.two + "/f.txt"));
    EXPECT_EQ(1, m.task.Statistics.nBackedUp);
    EXPECT_EQ("the first backup", ReadNative(m.backup + "/f.txt"));
}

// A copy of a compared file edited by the user is put back: onto side 1 or
// side 2 (the side's file kept in the backup first), or as a version into
// the backup folder; the item is compared again at once. One that cannot
// be stored answers 0 and changes neither the side nor the item's record.
TEST(Execution, AnEditedLocalCopyIsPutBackWhereTheCallerAsks)
{
    Mirror m(1);
    ::mkdir((m.one + "/sub #1").c_str(), 0700);
    ::mkdir((m.two + "/sub #1").c_str(), 0700);
    Touch(m.one + "/sub #1/100% doc.txt", "side 1", 1500000000);
    Touch(m.two + "/sub #1/100% doc.txt", "side 2", 1500000000);
    CKestranehroniser* engine = m.Compare();
    CFileTreeItem* item = engine->GetTree()->FindItem(u"sub #1", 1)->child->FindItem(u"100% doc.txt", 0);
    ASSERT_NE(nullptr, item);
    const std::string edits = m.dir.Join("edits");
    ::mkdir(edits.c_str(), 0700);
    const std::string copy = edits + "/100% doc.txt";

    struct Row {
        int operation;
        std::string lands;    // where the edit arrives
        std::string keeps;    // and what the backup then holds there
    };
    const Row rows[] = {
        {2, m.two + "/sub #1/100% doc.txt", "side 2"},
        {1, m.one + "/sub #1/100% doc.txt", "side 1"},
        {0, m.backup + "/sub #1/100% doc.txt", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        const std::string text = "edited for " + std::to_string(row.operation);
        Touch(copy, text, 1600000000 + row.operation);
        EXPECT_EQ(1, engine->UpdateFile(row.operation, WideFromUtf8(copy).c_str(), item));
        EXPECT_EQ(text, ReadNative(row.lands));
        EXPECT_EQ(1600000000 + row.operation, MTime(row.lands));
        if (!row.keeps.empty()) EXPECT_EQ(row.keeps, ReadNative(m.backup + "/sub #1/100% doc.txt"));
        if (row.operation) {
            // A copy: the record is packed, its size not aligned for a reference.
            const uint64_t size = item->Side(row.operation - 1)->size;
            EXPECT_EQ(static_cast<uint64_t>(text.size()), size);
        }
    }
    EXPECT_EQ(0, RunShell("find '" + m.dir.Path() + "' -name '~tvx~*' | grep -q . && exit 1 || exit 0"));
    // Compared again: side 1's newer edit is to be copied to side 2.
    EXPECT_EQ(static_cast<uint32_t>(ITEM_ACTION_COPY_1TO2), item->action & ITEM_ACTION_COPY_1TO2);
    // The compare ran in the item's folder; the side paths are back at the roots.
    EXPECT_EQ(WideFromUtf8(m.one + "/"), engine->GetSideContext(0)->szPath);
    EXPECT_EQ(WideFromUtf8(m.two + "/"), engine->GetSideContext(1)->szPath);

    // Not stored: the copy is gone, the side refuses the write, or the
    // operation is none of the three.
    const tagSIDE_INFO before = *item->Side(1);
    EXPECT_EQ(0, engine->UpdateFile(2, WideFromUtf8(edits + "/gone.txt").c_str(), item));
    // (the side's folder is a file for the moment)
    Touch(copy, "refused", 1700000000);
    ASSERT_EQ(0, ::rename((m.two + "/sub #1").c_str(), (m.two + "/away").c_str()));
    Touch(m.two + "/sub #1", "a file", 1600000000);
    EXPECT_EQ(0, engine->UpdateFile(2, WideFromUtf8(copy).c_str(), item));
    ASSERT_EQ(0, ::unlink((m.two + "/sub #1").c_str()));
    ASSERT_EQ(0, ::rename((m.two + "/away").c_str(), (m.two + "/sub #1").c_str()));
    EXPECT_EQ("edited for 2", ReadNative(m.two + "/sub #1/100% doc.txt"));
    // Copies of the packed record's members (no reference to them is aligned).
    const auto size = item->Side(1)->size, time = item->Side(1)->time;
    const auto sizeBefore = before.size, timeBefore = before.time;
    EXPECT_EQ(sizeBefore, size);
    EXPECT_EQ(timeBefore, time);
    EXPECT_EQ(0, engine->UpdateFile(3, WideFromUtf8(copy).c_str(), item));
}

TEST(Execution, ARunAddsTheBytesItCopiedToTheStatisticsAndAnUnchangedRerunNone)
{
    Mirror m(0);
    Touch(m.one + "/a %#.txt", "aaa", 1600000000);
    ::mkdir((m.one + "/sub").c_str(), 0700);
    Touch(m.one + "/sub/b.txt", "bb", 1600000100);
    Touch(m.two + "/stale.txt", "stale", 1600000100);
    CTaskStatistics statistics;
    const auto run = [&] {
        CKestranehroniser* engine = new CKestranehroniser(&m.task);
        engine->SetStatistics(&statistics);
        engine->Run(CKestranehroniser::RUN_PHASE_START | CKestranehroniser::RUN_PHASE_SCAN |
                    CKestranehroniser::RUN_PHASE_EXECUTE | CKestranehroniser::RUN_PHASE_END);
        engine->Release();
        EXPECT_EQ(0, m.task.Statistics.nFail) << U8(m.task.szLastError);
        tagSTATISTICS_SUMMARY summary{};
        GetStatisticsSummary(&statistics, &summary);
        return std::pair{m.task.Statistics.uKept[0], summary.qwSynced};
    };
    // Both files copied (the deletion moves no bytes); the account of each
    // side (two local roots) counts them.
    EXPECT_EQ((std::pair<uint64_t, uint64_t>{5, 10}), run());
    EXPECT_EQ((std::pair<uint64_t, uint64_t>{0, 10}), run());
    EXPECT_EQ("aaa", ReadNative(m.two + "/a %#.txt"));
}
