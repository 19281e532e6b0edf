/*
 * Runs real mirror tasks that keep backups, reads the run back from the task log, and restores
 * from the backup with CFolderRestorer. BackupRun carries the shared state: fill the folders, call
 * RunAndReadLog, then give its log header to Prepare and its tree to Restore. The restorer writes
 * results into the items of that tree, so the run has to outlive the restorer. Sinks derived from
 * Recorder collect the notifications, and some of them step in during a transfer to look, stop or
 * wait. The checks cover files on disk, results per item, the counters and the order of states.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "RegisteredSides.h"
#include "engine/FileSysSides.h"
#include "engine/FolderRestorer.h"
#include "engine/Kestranehroniser.h"
#include "engine/ProgressItem.h"
#include "engine/SyncNotify.h"
#include "engine/TaskLog.h"
#include "foundation/CErrorMessage.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"

namespace {

void Touch(const std::string& path, const std::string& bytes, time_t mtime)
{
    WriteNative(path, bytes);
    // The times are set after the write, which would itself move them to the present.
    struct utimbuf times = {mtime, mtime};
    ::utime(path.c_str(), &times);
}

int RunShell(const std::string& command) { return std::system(command.c_str()); }

// A file that cannot be read gives 07777, which differs from the 0600 and 0640 the tests expect,
// so a missing file fails the comparison.
unsigned ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
}

// The list is written beside root, as root.list, so that it does not appear in its own output. For
// a folder inside another, such as two/sub, the list file therefore stays behind in two. Sorting
// makes two listings comparable as strings.
std::string ListFiles(const std::string& root)
{
    const std::string list = root + ".list";
    RunShell("cd '" + root + "' && find . -type f | sort > '" + list + "'");
    return ReadNative(list);
}

// Keeps the notifications in the order they arrive. The item pointers are borrowed from the log's
// tree and are valid as long as that tree is.
struct Recorder : ISyncNotify {
    struct ItemReport {
        CFileTreeItem* item;
        WORD kind, start, end;
    };
    struct Overall {
        DWORD value;
        ULONGLONG at;
    };
    std::vector<DWORD> states;
    std::vector<Overall> progress;
    std::vector<ItemReport> items;
    std::vector<CFileTreeItem*> updated;
    DWORD GetNotifyMask(tagSYNC_ITEM*) override { return 0x1F; }
    void OnState(tagSYNC_ITEM*, DWORD status, CFileTreeNode*) override { states.push_back(status); }
    // The tick count is kept with the value so that the spacing of reports can be checked
    // afterwards.
    void OnProgress(tagSYNC_ITEM*, DWORD value, DWORD) override { progress.push_back({value, GetTickCount64()}); }
    void OnItemProgress(tagSYNC_ITEM*, CFileTreeItem* item, WORD kind, WORD start, WORD end) override
    {
        items.push_back({item, kind, start, end});
    }
    void OnMessage(tagSYNC_ITEM*, DWORD, LPCWSTR) override {}
    void OnItemUpdate(tagSYNC_ITEM*, CFileTreeItem* item, DWORD, DWORD) override { updated.push_back(item); }
    void OnItemRemoved(tagSYNC_ITEM*, CFileTreeItem*) override {}
    void OnMonitorRecord(tagSYNC_ITEM*, DWORD, uint64_t, DWORD, LPCWSTR, LPCWSTR, LPCWSTR) override {}
};

// A mirror task from one/ to two/ with backups into bk/, run by the
// engine, its run read back from the task log as the log view reads it.
struct BackupRun {
    TempDir dir;
    tagSYNC_ITEM task;
    // These are built from dir during construction, so dir has to stay declared above them.
    std::string one = dir.Join("one"), two = dir.Join("two"), bk = dir.Join("bk");
    // Declared before log and so destroyed after it, because log.pTree points into the tree held
    // here.
    CFileTreeNode logRoot;
    tagTASK_LOG_HEADER log;
    std::map<std::string, std::string> before;   // two/'s files before the run

    // Sets up folders and task but no files. A test can still change run.task, for example switch
    // on encryption, before RunAndReadLog makes the engine.
    explicit BackupRun(uint32_t subFolders, bool zip = false)
    {
        task.General.iDirection = task.iRunDirection = DIRECTION_1_TO_2;
        task.Delete.DeleteMode = DELETE_MIRROR;
        for (const std::string& d : {one, two, bk}) ::mkdir(d.c_str(), 0700);
        SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(one).c_str(), kSideFolderSize);
        SafeCopyW(task.General.Side2.szFolder, WideFromUtf8(two).c_str(), kSideFolderSize);
        task.Backup.bBackup = 1;
        task.Backup.bZipBackup = zip;
        if (zip) task.Backup.SideB.dwFileSys = SIDE_ZIP;
        task.Backup.dwSubFolderMode = task.Backup.dwSubFolderModeRun = subFolders;
        // For a zip backup the folder field names an archive. With a subfolder per run the archive
        // found afterwards is named after the run instead of set.zip, as the zip test shows.
        const std::string folder = zip ? bk + "/set.zip" : bk;
        SafeCopyW(task.Backup.SideB.szFolder, WideFromUtf8(folder).c_str(), kSideFolderSize);
        // This is set through a free function and not on the task, so it would outlast this object
        // if the destructor did not undo it.
        SetTaskFilePath(kUserTaskFile, WideFromUtf8(dir.Join("tasks.qmvr")).c_str());
    }
    ~BackupRun() { SetTaskFilePath(kUserTaskFile, u""); }

    // Side 2 holds versions the mirror replaces and deletes.
    void MakeTrees()
    {
        ::mkdir((one + "/sub").c_str(), 0700);
        ::mkdir((two + "/sub").c_str(), 0700);
        ::mkdir((two + "/gone").c_str(), 0700);
        // Same size and same time on both sides: the mirror leaves this file alone, so it gets
        // neither a backup nor a log entry.
        Touch(one + "/same.txt", "same", 1600000000);
        Touch(two + "/same.txt", "same", 1600000000);
        // Both texts are 12 bytes long, so size cannot tell the two versions apart; the times
        // differ by 500 seconds.
        Touch(one + "/changed.txt", "the new text", 1600000500);
        Touch(two + "/changed.txt", "the old text", 1600000000);
        Touch(one + "/sub/big.bin", std::string(3 << 20, 'n'), 1600000500);
        std::string old(3 << 20, 'o');
        // A varying byte is placed at steps of 4093, three less than 4096, so its position shifts
        // from one 4 KiB block to the next. Blocks copied to the wrong place would then be
        // noticed, which a file of equal letters would not show.
        for (size_t i = 0; i < old.size(); i += 4093) old[i] = static_cast<char>(i * 7);
        Touch(two + "/sub/big.bin", old, 1600000000);
        Touch(two + "/sub/extra.txt", "extra", 1600000000);
        Touch(two + "/gone/one.byte", "x", 1600000000);
        // Taken before the run, since afterwards these versions exist in the backup alone. These
        // are the four files behind the counts of 4 in the tests; same.txt is left out.
        for (const char* f : {"/changed.txt", "/sub/big.bin", "/sub/extra.txt", "/gone/one.byte"})
            before[f] = ReadNative(two + f);
    }

    // plainSides: both sides hold the same plain files afterwards.
    void RunAndReadLog(bool plainSides = true)
    {
        CKestranehroniser* engine = new CKestranehroniser(&task);
        ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(task.szLastError);
        ASSERT_EQ(1, engine->ScanAndCompare()) << U8(task.szLastError);
        ASSERT_EQ(1, engine->InitFileSystems(0)) << U8(task.szLastError);
        ASSERT_EQ(1, engine->ExecutePlan(0, nullptr)) << U8(task.szLastError);
        // The reading half below finds the run in the database, so the logs have to be written
        // first.
        ASSERT_EQ(1, engine->WriteRunLogs(1));
        engine->CloseFileSystems();
        engine->Release();
        // A mirror leaves both trees equal. With an encrypted side 2 the stored names and bytes
        // differ, so such tests pass false.
        if (plainSides) ASSERT_EQ(0, RunShell("diff -r '" + one + "' '" + two + "'"));

        WCHAR database[1024] = {};
        ASSERT_EQ(1, GetTaskLogDatabasePath(&task, database, 1024));
        SYSTEMTIME* times = nullptr;
        int count = 0;
        ASSERT_EQ(1, ReadTaskLogRunList(database, &task, &times, &count));
        ASSERT_GE(count, 1);
        // The last entry is taken as the run just made, which matters when a test runs the task
        // twice. It is copied out because the array is freed before the run is read.
        const SYSTEMTIME last = times[count - 1];
        free(times);
        ASSERT_EQ(1, ReadTaskLogRun(database, &task, &logRoot, &last, &log));
        ASSERT_NE(nullptr, log.pTree);
        ASSERT_GT(log.pTree->GetCount(), 0);
    }

    // Top-level items alone, here changed.txt, sub and gone. Passing a folder item to Restore
    // covers the files below it, so these three lead to four files.
    std::vector<CFileTreeItem*> All() const
    {
        std::vector<CFileTreeItem*> items;
        for (int i = 0; i < log.pTree->GetCount(); ++i) items.push_back(log.pTree->GetItem(i));
        return items;
    }
    // Walks the tree one path part at a time. For sub/extra.txt it looks up sub as a folder
    // (second argument 1), steps into its child node, then looks up extra.txt as a file (0). A
    // part that is not found ends the walk with null, which callers have to check.
    CFileTreeItem* Find(const std::u16string& path) const
    {
        CFileTreeNode* node = log.pTree;
        size_t at = 0;
        for (;;) {
            const size_t slash = path.find(u'/', at);
            CFileTreeItem* item = node->FindItem(path.substr(at, slash - at).c_str(), slash == std::u16string::npos ? 0 : 1);
            if (!item || slash == std::u16string::npos) return item;
            node = item->child;
            at = slash + 1;
        }
    }
    // two/'s old versions back where they were.
    void ExpectRestoredInto(const std::string& root) const
    {
        // The comparison is made inside EXPECT_TRUE so that a mismatch in the 3 MiB file does not
        // print both contents.
        for (const auto& [path, bytes] : before) EXPECT_TRUE(ReadNative(root + path) == bytes) << root + path;
    }
};

// Answers with success but 10 free bytes, far too few for the 3 MiB file. The fixed device number
// makes the paths look as if they were on one volume.
int FailFreeSpace(const char*, uint64_t* freeBytes, uint64_t* device)
{
    *freeBytes = 10;
    *device = 1;
    return 0;
}
int g_questions = 0;
// Counts the question first, then returns the answer: the comma operator yields its right side.
int AnswerNo(const WCHAR*) { return ++g_questions, IDNO; }

}   // namespace

TEST(FolderRestorer, EachModeRestoresAVersionFolderByteForByte)
{
    BackupRun run(SUBFOLDER_PER_RUN);
    run.MakeTrees();
    run.RunAndReadLog();
    const std::string version = U8(run.log.szBackupFolderName);
    ASSERT_FALSE(version.empty());
    // With a subfolder per run the backup lies in bk under the folder name recorded in the log,
    // not directly in bk.
    EXPECT_EQ(run.before["/changed.txt"], ReadNative(run.bk + "/" + version + "/changed.txt"));

    struct Case {
        DWORD mode;
        std::string into;
    } cases[] = {{RESTORE_TO_ORIGINAL, run.two}, {RESTORE_TO_FOLDER1, run.one}, {RESTORE_TO_FOLDER2, run.two}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Listed anew in each pass, because the passes before it have already put files back into
        // the folders.
        const std::string one = ListFiles(run.one), two = ListFiles(run.two);
        CFolderRestorer restorer(&run.task);
        Recorder sink;
        restorer.AddNotifySink(&sink);
        // Prepare gets the same mode in the three cases; the mode given to Restore decides where
        // the files go.
        ASSERT_EQ(1, restorer.Prepare(RESTORE_TO_ORIGINAL, &run.log, nullptr));
        ASSERT_EQ(1, restorer.Restore(c.mode, run.log.pTree, run.All()));
        run.ExpectRestoredInto(c.into);
        // Nothing went to the other side.
        EXPECT_EQ(c.into == run.one ? two : one, ListFiles(c.into == run.one ? run.two : run.one));
        // Four files come from three top-level items, so the two folders were expanded.
        EXPECT_EQ(4, restorer.nHit);
        EXPECT_EQ(4, restorer.nOK);
        EXPECT_EQ(0, restorer.nFail);
        for (const char16_t* path : {u"changed.txt", u"sub/big.bin", u"sub/extra.txt", u"gone/one.byte"}) {
            CFileTreeItem* item = run.Find(path);
            ASSERT_NE(nullptr, item) << U8(path);
            EXPECT_EQ(0, item->result) << U8(path);
            EXPECT_NE(sink.updated.end(), std::find(sink.updated.begin(), sink.updated.end(), item));
        }
        // The run's states in order, ending with the end.
        const std::vector<DWORD> wanted = {0x80010001, 0x80010005, 0x80020005, 0x80000005, 0x80040005, 0x8000000A};
        // The whole sequence is compared, so an extra, missing or reordered state fails as well.
        EXPECT_EQ(wanted, sink.states);
        // No temporary file is left.
        EXPECT_NE(0, RunShell("find '" + c.into + "' -name '*KV8*' -o -name '~tvx~*' | grep -q ."));
    }
}

TEST(FolderRestorer, TheOriginalFolderFollowsEachFilesActionInTheRun)
{
    BackupRun run(SUBFOLDER_NONE);
    run.MakeTrees();
    run.RunAndReadLog();
    // The run's actions as the log has them: a replaced file "1==>2", a
    // deletion "Del 2"; the others as a run the other way or both ways
    // records them.
    CFileTreeItem* changed = run.Find(u"changed.txt");
    CFileTreeItem* extra = run.Find(u"sub/extra.txt");
    CFileTreeItem* big = run.Find(u"sub/big.bin");
    CFileTreeItem* gone = run.Find(u"gone/one.byte");
    ASSERT_TRUE(changed && extra && big && gone);
    // The action is compared in its low four bits; whatever is set above them is masked off.
    EXPECT_EQ(ITEM_ACTION_COPY_1TO2, changed->action & 0xF);
    EXPECT_EQ(ITEM_ACTION_DELETE_2, extra->action & 0xF);
    // The tree is changed in memory to stage runs that did not take place. A file goes back to the
    // side it was deleted from, so big.bin now belongs to folder 1, and gone/one.byte, marked as
    // deleted on both sides, belongs to both.
    big->action = ITEM_ACTION_DELETE_1;
    gone->action = ITEM_ACTION_DELETE_1 | ITEM_ACTION_DELETE_2;
    CFileTreeItem* same = run.log.pTree->FindItem(u"same.txt", 0);
    EXPECT_EQ(nullptr, same);   // nothing was done to it, so it is not in the log

    CFolderRestorer restorer(&run.task);
    ASSERT_EQ(1, restorer.Prepare(RESTORE_TO_ORIGINAL, &run.log, nullptr));
    ASSERT_EQ(1, restorer.Restore(RESTORE_TO_ORIGINAL, run.log.pTree, run.All()));
    EXPECT_EQ(run.before["/changed.txt"], ReadNative(run.two + "/changed.txt"));
    EXPECT_EQ(run.before["/sub/extra.txt"], ReadNative(run.two + "/sub/extra.txt"));
    EXPECT_TRUE(run.before["/sub/big.bin"] == ReadNative(run.one + "/sub/big.bin"));
    // Side 2 keeps the new version, because the changed action points to side 1 alone.
    EXPECT_NE(run.before["/sub/big.bin"], ReadNative(run.two + "/sub/big.bin"));
    EXPECT_EQ("x", ReadNative(run.one + "/gone/one.byte"));
    EXPECT_EQ("x", ReadNative(run.two + "/gone/one.byte"));
    // The sides are combined as bits: 1 for side 1 and 2 for side 2 give 3.
    EXPECT_EQ(3, restorer.GetItemState(gone)->targets);
    // Hits count files and nOK counts finished copies: changed, extra and big give one copy each,
    // gone gives two.
    EXPECT_EQ(4, restorer.nHit);
    EXPECT_EQ(5, restorer.nOK);   // one file to both sides
}

TEST(FolderRestorer, AFileMissingFromTheBackupOrAFolderInItsPlaceIsReported)
{
    BackupRun run(SUBFOLDER_NONE);
    run.MakeTrees();
    run.RunAndReadLog();
    // The backup lost one file, and holds a folder where another was.
    ASSERT_EQ(0, ::unlink((run.bk + "/changed.txt").c_str()));
    ASSERT_EQ(0, ::unlink((run.bk + "/sub/extra.txt").c_str()));
    ASSERT_EQ(0, ::mkdir((run.bk + "/sub/extra.txt").c_str(), 0700));
    CFileTreeItem* changed = run.Find(u"changed.txt");
    CFileTreeItem* extra = run.Find(u"sub/extra.txt");
    CFileTreeItem* big = run.Find(u"sub/big.bin");
    // Read before the restore, to show later that a file without a stored version leaves its
    // target as it was.
    const std::string changedNow = ReadNative(run.two + "/changed.txt");

    CFolderRestorer restorer(&run.task);
    ASSERT_EQ(1, restorer.Prepare(RESTORE_TO_ORIGINAL, &run.log, nullptr));
    // Directly selected files, and the folder through its own selection.
    ASSERT_EQ(1, restorer.Restore(RESTORE_TO_FOLDER2, run.log.pTree, {changed, extra->owner->GetParentItem()}));
    // One call gives three outcomes: a file without a stored copy, a folder where a file is
    // expected, and a normal restore. One failing item does not stop the others.
    EXPECT_EQ(RESTORE_NOT_IN_BACKUP, changed->result);
    EXPECT_EQ(kFileFolderConflict, extra->result);
    EXPECT_EQ(0, big->result);
    // Just big.bin counts as a hit; the missing file and the conflicting one are reported on their
    // items and not counted.
    EXPECT_EQ(1, restorer.nHit);
    EXPECT_EQ(changedNow, ReadNative(run.two + "/changed.txt"));
    EXPECT_TRUE(run.before["/sub/big.bin"] == ReadNative(run.two + "/sub/big.bin"));
    // The mirror had deleted extra.txt, and the conflict must not create anything under that name,
    // neither a file nor a folder.
    EXPECT_NE(0, ::access((run.two + "/sub/extra.txt").c_str(), F_OK));

    // A file selected directly where the backup holds a folder.
    ASSERT_EQ(1, restorer.Restore(RESTORE_TO_FOLDER2, run.log.pTree, {extra}));
    EXPECT_EQ(kFileFolderConflict, extra->result);
    // The count was 1 after the first call, so the counters start again from zero with each
    // Restore.
    EXPECT_EQ(0, restorer.nHit);
}

TEST(FolderRestorer, AStoredCopyOfAnotherSizeThanTheLogHoldsIsAFailedItem)
{
    BackupRun run(SUBFOLDER_NONE);
    run.MakeTrees();
    run.RunAndReadLog();
    CFileTreeItem* changed = run.Find(u"changed.txt");
    CFileTreeItem* extra = run.Find(u"sub/extra.txt");
    ASSERT_TRUE(changed && extra);
    // The replaced version and the deleted one, cut short in the backup;
    // the deletion as a log without the backup's values records it.
    ASSERT_EQ(0, ::truncate((run.bk + "/changed.txt").c_str(), 5));
    ASSERT_EQ(0, ::truncate((run.bk + "/sub/extra.txt").c_str(), 2));
    // The record is checked first because the next line writes through it.
    ASSERT_NE(nullptr, extra->LogRecord());
    extra->LogRecord()->time = 0;
    const std::string changedNow = ReadNative(run.two + "/changed.txt");

    CFolderRestorer restorer(&run.task);
    ASSERT_EQ(1, restorer.Prepare(RESTORE_TO_ORIGINAL, &run.log, nullptr));
    ASSERT_EQ(1, restorer.Restore(RESTORE_TO_ORIGINAL, run.log.pTree, run.All()));
    for (CFileTreeItem* item : {changed, extra}) {
        SCOPED_TRACE(U8(item->GetName()));
        EXPECT_NE(0, item->result);
        ASSERT_NE(nullptr, restorer.GetErrorTable());
        // The result is a code that the restorer's own table turns into text. An unknown code
        // becomes an empty text, so the search below fails with a message and does not read a
        // missing value.
        const std::u16string text = restorer.GetErrorTable()->GetText(static_cast<DWORD>(item->result)).value_or(u"");
        EXPECT_NE(std::u16string::npos, text.find(u"damaged")) << U8(text);
    }
    // The stored copy was cut from 12 bytes to 5, and the existing target must not be replaced by
    // it.
    EXPECT_EQ(changedNow, ReadNative(run.two + "/changed.txt"));
    EXPECT_NE(0, ::access((run.two + "/sub/extra.txt").c_str(), F_OK));
    EXPECT_EQ(run.before["/gone/one.byte"], ReadNative(run.two + "/gone/one.byte"));
    // The two undamaged files, big.bin and one.byte, are still restored, so a damaged copy fails
    // its own item and not the whole restore.
    EXPECT_EQ(2, restorer.nOK);
    EXPECT_EQ(2, restorer.nFail);
}

TEST(FolderRestorer, AnsweringNoToTheFreeSpaceQuestionCopiesNothing)
{
    BackupRun run(SUBFOLDER_NONE);
    run.MakeTrees();
    run.RunAndReadLog();
    const std::string one = ListFiles(run.one);
    // Both replacements are plain function pointers shared by the whole program, so they have to
    // be in place before Restore asks and taken out again afterwards.
    SetFreeSpaceQuery(&FailFreeSpace);
    SetFreeSpacePrompt(&AnswerNo);
    // The counter is a global, so it starts from zero here whatever ran before.
    g_questions = 0;
    CFolderRestorer restorer(&run.task);
    Recorder sink;
    restorer.AddNotifySink(&sink);
    ASSERT_EQ(1, restorer.Prepare(RESTORE_TO_ORIGINAL, &run.log, nullptr));
    ASSERT_EQ(1, restorer.Restore(RESTORE_TO_FOLDER1, run.log.pTree, run.All()));
    // Taken out ahead of the ASSERT below, which would return from the test with them still set.
    SetFreeSpaceQuery(nullptr);
    SetFreeSpacePrompt(nullptr);
    EXPECT_EQ(1, g_questions);   // both counts on one volume: one question
    EXPECT_EQ(one, ListFiles(run.one));
    EXPECT_EQ(0, restorer.nOK);
    ASSERT_FALSE(sink.states.empty());
    // A refused restore still ends with the same final state as a complete one, so a listener
    // waiting for the end is not left hanging.
    EXPECT_EQ(0x8000000Au, sink.states.back());
}

TEST(FolderRestorer, AZipBackupIsRestoredFromTheRunsDatedArchive)
{
    // Stays outside the inner scope so that the run and the restorer, which use the sides, are
    // destroyed first.
    RegisteredSides sides;
    {
        BackupRun run(SUBFOLDER_PER_RUN, true);
        run.MakeTrees();
        run.RunAndReadLog();
        // The archive carries the name the log records for the run, with .zip added, and unzip
        // checks it before the restorer reads it.
        const std::string archive = run.bk + "/" + U8(run.log.szBackupFolderName) + ".zip";
        ASSERT_EQ(0, RunShell("unzip -tq '" + archive + "' > /dev/null")) << archive;
        // Side 2 is emptied, then everything comes back from the archive.
        ASSERT_EQ(0, RunShell("rm -rf '" + run.two + "'/*"));
        CFolderRestorer restorer(&run.task);
        ASSERT_EQ(1, restorer.Prepare(RESTORE_TO_ORIGINAL, &run.log, nullptr));
        // Paths inside the archive start at its root.
        const std::u16string inside = restorer.GetSideContext(2)->szPath;
        EXPECT_TRUE(inside == u"/" || inside == u"\\") << U8(inside);
        // Side 2 was emptied above, so whatever is found there afterwards came out of the archive.
        ASSERT_EQ(1, restorer.Restore(RESTORE_TO_ORIGINAL, run.log.pTree, run.All()));
        run.ExpectRestoredInto(run.two);
        EXPECT_EQ(4, restorer.nOK);
    }
}

TEST(FolderRestorer, AnEncryptedBackupWithEncryptedNamesIsRestoredPlain)
{
    RegisteredSides sides;
    {
        BackupRun run(SUBFOLDER_PER_RUN);
        run.task.Backup.bEncryptBackup = 1;
        run.task.Encryption.bEncryptName = 1;
        run.task.Encryption.bRememberPassword = 1;
        SafeCopyW(run.task.Encryption.szCryptPassword, u"restore password", 64);
        run.MakeTrees();
        // The versions the run backs up, with modes of their own.
        ASSERT_EQ(0, ::chmod((run.two + "/changed.txt").c_str(), 0600));
        // Set before the run, so that the backup can take over these modes along with the files.
        ASSERT_EQ(0, ::chmod((run.two + "/sub/extra.txt").c_str(), 0640));
        run.RunAndReadLog();
        EXPECT_NE(0u, run.log.dwNameEncryptMode);
        // Neither the names nor the bytes are in the clear in the backup.
        const std::string stored = ListFiles(run.bk);
        EXPECT_EQ(std::string::npos, stored.find("changed.txt")) << stored;
        EXPECT_EQ(std::string::npos, stored.find("extra.txt")) << stored;
        // grep exits with 0 when it finds the text, so a non-zero result is the wanted one.
        EXPECT_NE(0, RunShell("grep -rq 'the old text' '" + run.bk + "'"));

        CFolderRestorer restorer(&run.task);
        ASSERT_EQ(1, restorer.Prepare(RESTORE_TO_ORIGINAL, &run.log, nullptr));
        // Encrypted names need a layer that translates between the log's plain paths and the names
        // stored in the backup.
        ASSERT_NE(nullptr, restorer.GetBackupNameLayer());
        ASSERT_EQ(1, restorer.Restore(RESTORE_TO_FOLDER1, run.log.pTree, run.All()));
        run.ExpectRestoredInto(run.one);
        EXPECT_EQ(4, restorer.nOK);
        EXPECT_EQ(0, restorer.nFail);
        // Folder 1 had no extra.txt after the mirror, and its changed.txt was never given mode
        // 0600 by this test, so the modes checked here come from the backup.
        EXPECT_EQ(0600u, ModeOf(run.one + "/changed.txt"));
        EXPECT_EQ(0640u, ModeOf(run.one + "/sub/extra.txt"));

        // A wrong password restores nothing and leaves the targets alone.
        SafeCopyW(run.task.Encryption.szCryptPassword, u"not the password", 64);
        const std::string changed = ReadNative(run.two + "/changed.txt");
        // A new restorer is made for the changed password, since the first one prepared its sides
        // with the right one. The result of its Restore is not checked; what counts is that
        // nothing was restored and the target is unchanged.
        CFolderRestorer wrong(&run.task);
        ASSERT_EQ(1, wrong.Prepare(RESTORE_TO_ORIGINAL, &run.log, nullptr));
        wrong.Restore(RESTORE_TO_FOLDER2, run.log.pTree, run.All());
        EXPECT_EQ(0, wrong.nOK);
        EXPECT_EQ(changed, ReadNative(run.two + "/changed.txt"));
    }
}

TEST(FolderRestorer, ProgressOfAOneByteFileAndOfTheWholeRestore)
{
    BackupRun run(SUBFOLDER_NONE);
    run.MakeTrees();
    run.RunAndReadLog();
    CFolderRestorer restorer(&run.task);
    Recorder sink;
    restorer.AddNotifySink(&sink);
    ASSERT_EQ(1, restorer.Prepare(RESTORE_TO_ORIGINAL, &run.log, nullptr));
    ASSERT_EQ(1, restorer.Restore(RESTORE_TO_FOLDER1, run.log.pTree, run.All()));

    // The one-byte file: 0, then 10000, for side 1; fed into the views'
    // list it leaves no row.
    CFileTreeItem* tiny = run.Find(u"gone/one.byte");
    std::vector<WORD> ends;
    CProgressItem list;
    for (const Recorder::ItemReport& r : sink.items) {
        // The reports are replayed in order into the list the views use, as if they came from a
        // running restore.
        list.UpdateProgress(r.item, r.kind, r.start, r.end);
        if (r.item != tiny) continue;
        ends.push_back(r.end);
        EXPECT_EQ(1, r.kind);
        EXPECT_EQ(0, r.start);
    }
    // Progress runs from 0 to 10000, that is in hundredths of a percent. A file of one byte has no
    // step in between, so exactly two reports are expected.
    EXPECT_EQ((std::vector<WORD>{0, 10000}), ends);
    EXPECT_EQ(-1, list.FindRow(tiny, PROGRESS_KIND_ANY));
    // The list is empty once the replay is over, so a file that reached 10000 gives up its row.
    EXPECT_EQ(0, list.GetRowCount());
    // The 3 MiB file reports at most once per whole percent, rising.
    CFileTreeItem* big = run.Find(u"sub/big.bin");
    int last = -1, reports = 0;
    for (const Recorder::ItemReport& r : sink.items) {
        if (r.item != big) continue;
        ++reports;
        // Dividing by 100 gives whole percents: after a report of 1234, which is 12 percent, the
        // next one has to reach at least 1300. The first report is compared with -1, so 0 is
        // accepted.
        EXPECT_GT(r.end / 100, last == -1 ? -1 : last / 100);
        last = r.end;
    }
    EXPECT_GE(reports, 2);
    EXPECT_EQ(10000, last);

    // Overall: each phase starts at 0 and ends with 10000 in both halves;
    // running reports of the copy come 100 ms apart at least.
    ASSERT_FALSE(sink.progress.empty());
    EXPECT_EQ(0x27102710u, sink.progress.back().value);
    ULONGLONG previous = 0;
    for (const Recorder::Overall& p : sink.progress) {
        // The marks for the start and the end of a phase may follow each other at once. They clear
        // the remembered time, so the first running report of a phase is not measured against the
        // phase before it.
        if (p.value == 0 || p.value == 0x27102710u) {
            previous = 0;
            continue;
        }
        // A running value of at most 10000 also means that the upper half is zero.
        EXPECT_LE(p.value, 10000u);
        if (previous) EXPECT_GE(p.at - previous, 100u);
        previous = p.at;
    }
}

namespace {

// Looks into a folder while a transfer reports its progress.
struct FolderWatcher : Recorder {
    std::string folder;
    std::string seen;
    void OnItemProgress(tagSYNC_ITEM* task, CFileTreeItem* item, WORD kind, WORD start, WORD end) override
    {
        Recorder::OnItemProgress(task, item, kind, start, end);
        // The listings are collected while files are being written, because a temporary name is
        // gone again once the transfer is over.
        seen += ListFiles(folder);
    }
};

}   // namespace

TEST(FolderRestorer, AProtectedReadOnlyTargetStaysAndTemporaryNamesAreRenamedIntoPlace)
{
    BackupRun run(SUBFOLDER_NONE);
    run.MakeTrees();
    run.RunAndReadLog();
    // Both options are switched on after the mirror run, so they affect the restore alone.
    run.task.CopyOptions.bProtectReadOnly = 1;
    run.task.CopyOptions.bUseTempFile = 1;
    ASSERT_EQ(0, ::chmod((run.two + "/changed.txt").c_str(), 0444));
    const std::string kept = ReadNative(run.two + "/changed.txt");

    CFolderRestorer restorer(&run.task);
    FolderWatcher watcher;
    // Only big.bin and extra.txt are restored into this folder, which is where the temporary names
    // should show up.
    watcher.folder = run.two + "/sub";
    restorer.AddNotifySink(&watcher);
    ASSERT_EQ(1, restorer.Prepare(RESTORE_TO_ORIGINAL, &run.log, nullptr));
    ASSERT_EQ(1, restorer.Restore(RESTORE_TO_ORIGINAL, run.log.pTree, run.All()));
    CFileTreeItem* changed = run.Find(u"changed.txt");
    // The protected file gets a result of its own, so it can be told apart from a restored or a
    // failed one; three of the four files are counted as restored.
    EXPECT_EQ(RESTORE_READ_ONLY_KEPT, changed->result);
    EXPECT_EQ(kept, ReadNative(run.two + "/changed.txt"));
    // Neither restored nor failed.
    EXPECT_EQ(3, restorer.nOK);
    EXPECT_EQ(0, restorer.nFail);
    // The old big.bin was written under a marked name beside the new one,
    // then renamed over it.
    EXPECT_NE(std::string::npos, watcher.seen.find("_KV8_")) << watcher.seen;
    EXPECT_TRUE(run.before["/sub/big.bin"] == ReadNative(run.two + "/sub/big.bin"));
    // The listing covers the whole of side 2, so a marked name left in another folder would be
    // found too.
    EXPECT_EQ(std::string::npos, ListFiles(run.two).find("_KV8_"));
    ::chmod((run.two + "/changed.txt").c_str(), 0644);
}

TEST(FolderRestorer, ALocalCopyGoesBackAndPreparingTheSameLogKeepsTheSides)
{
    BackupRun run(SUBFOLDER_PER_RUN);
    run.MakeTrees();
    run.RunAndReadLog();
    CFolderRestorer restorer(&run.task);
    ASSERT_EQ(1, restorer.Prepare(RESTORE_TO_ORIGINAL, &run.log, nullptr));
    CSyncFileSys* backup = restorer.GetSideContext(2)->pFileSys;
    ASSERT_NE(nullptr, backup);
    ASSERT_EQ(1, restorer.Prepare(RESTORE_TO_ORIGINAL, &run.log, nullptr));
    // Preparing the same log header again keeps the existing file system object, so the pointer is
    // unchanged and the sides are not opened twice.
    EXPECT_EQ(backup, restorer.GetSideContext(2)->pFileSys);

    // An edited copy back into Folder1 and into the backup's version.
    const std::string edited = run.dir.Join("edited.txt");
    Touch(edited, "edited in a viewer", 1600000900);
    CFileTreeItem* extra = run.Find(u"sub/extra.txt");
    // The first argument chooses the target: 1 is folder 1, 0 is the version in the backup, and 3
    // is refused with 0. The item supplies the path below the target.
    EXPECT_EQ(1, restorer.UpdateFile(1, WideFromUtf8(edited).c_str(), extra));
    // The mirror left no extra.txt in folder 1, so the file is created here and not just
    // overwritten.
    EXPECT_EQ("edited in a viewer", ReadNative(run.one + "/sub/extra.txt"));
    EXPECT_EQ(1, restorer.UpdateFile(0, WideFromUtf8(edited).c_str(), extra));
    const std::string version = run.bk + "/" + U8(run.log.szBackupFolderName);
    EXPECT_EQ("edited in a viewer", ReadNative(version + "/sub/extra.txt"));
    EXPECT_EQ(0, restorer.UpdateFile(3, WideFromUtf8(edited).c_str(), extra));

    // Another log of the task: the sides are made again.
    // The header's tree lives in its root node: the root goes last.
    CFileTreeNode otherRoot;
    tagTASK_LOG_HEADER other;
    WCHAR database[1024] = {};
    ASSERT_EQ(1, GetTaskLogDatabasePath(&run.task, database, 1024));
    // This is the same run read a second time into a separate header and tree, so the folder name
    // agrees while the objects differ.
    ASSERT_EQ(1, ReadTaskLogRun(database, &run.task, &otherRoot, &run.log.stRunTime, &other));
    ASSERT_EQ(1, restorer.Prepare(RESTORE_TO_ORIGINAL, &other, nullptr));
    // The new pointer is not compared with the old one, because a new object may be placed at the
    // address of a released one.
    EXPECT_NE(nullptr, restorer.GetSideContext(2)->pFileSys);
    EXPECT_EQ(U8(run.log.szBackupFolderName), U8(other.szBackupFolderName));
}

namespace {

// Stops the restore once the first file is done, as the view's "Stop
// Restore Action" does.
struct StopAfterFirst : Recorder {
    // Borrowed, and it has to be set before Restore runs, since the handler uses it without a
    // check.
    CFolderRestorer* restorer = nullptr;
    void OnItemUpdate(tagSYNC_ITEM* task, CFileTreeItem* item, DWORD a, DWORD b) override
    {
        Recorder::OnItemUpdate(task, item, a, b);
        // The stop is called from inside the restore's own notification, so Abort has to work
        // while Restore is still on the stack. Testing for a size of 1 makes the call once, after
        // the first finished file.
        if (updated.size() == 1) restorer->Abort();
    }
};

}   // namespace

TEST(FolderRestorer, AStopEndsTheRestoreAtTheNextItem)
{
    BackupRun run(SUBFOLDER_NONE);
    run.MakeTrees();
    run.RunAndReadLog();
    CFolderRestorer restorer(&run.task);
    StopAfterFirst sink;
    sink.restorer = &restorer;
    restorer.AddNotifySink(&sink);
    ASSERT_EQ(1, restorer.Prepare(RESTORE_TO_ORIGINAL, &run.log, nullptr));
    ASSERT_EQ(1, restorer.Restore(RESTORE_TO_FOLDER1, run.log.pTree, run.All()));
    // The files are counted before copying begins, so the stop lowers the number of finished
    // copies but not the number of hits.
    EXPECT_EQ(4, restorer.nHit);
    EXPECT_EQ(1, restorer.nOK);
    EXPECT_EQ(1u, sink.updated.size());
    EXPECT_EQ(0x8000000Au, sink.states.back());
    // After the end a stop changes nothing: the next restore runs whole.
    restorer.Abort();
    // The stop is made while nothing is running, and it must not be remembered: this second call
    // has to restore four files again.
    ASSERT_EQ(1, restorer.Restore(RESTORE_TO_FOLDER1, run.log.pTree, run.All()));
    EXPECT_EQ(4, restorer.nOK);
    run.ExpectRestoredInto(run.one);
}

TEST(FolderRestorer, ARestoreIntoASideWithEncryptedNamesAndContentsStoresThemEncryptedAgain)
{
    RegisteredSides sides;
    {
        BackupRun run(SUBFOLDER_PER_RUN);
        run.task.Encryption.dwEncryptOpt = ENCRYPT_FOLDER2;
        run.task.Encryption.bEncryptName = 1;
        run.task.Encryption.bRememberPassword = 1;
        SafeCopyW(run.task.Encryption.szCryptPassword, u"side two password", 64);
        // The first run stores the old versions on side 2, encrypted; the
        // second replaces and deletes them, keeping them in its backup.
        const std::string old = run.dir.Join("old");
        ::mkdir(old.c_str(), 0700);
        ::mkdir((run.one + "/sub").c_str(), 0700);
        // MakeTrees is not used here, as it would put plain files on side 2. The old versions have
        // to get there through the encrypting run.
        Touch(run.one + "/changed.txt", "the old text", 1600000000);
        Touch(run.one + "/sub/extra.txt", "extra", 1600000000);
        // The copy keeps the file times, so the compare at the end can find these files equal to
        // the restored ones.
        ASSERT_EQ(0, RunShell("cp -a '" + run.one + "'/. '" + old + "'"));
        run.RunAndReadLog(false);
        const std::string stored = ListFiles(run.two);
        ASSERT_EQ(std::string::npos, stored.find("changed.txt")) << stored;
        Touch(run.one + "/changed.txt", "the new text", 1600000500);
        ASSERT_EQ(0, ::unlink((run.one + "/sub/extra.txt").c_str()));
        // This reads the newest run into the same log, so from here on run.log describes the run
        // that replaced changed.txt and deleted extra.txt.
        run.RunAndReadLog(false);

        CFolderRestorer restorer(&run.task);
        ASSERT_EQ(1, restorer.Prepare(RESTORE_TO_ORIGINAL, &run.log, nullptr))
            << std::hex << restorer.GetPrepareResult() << " " << GetLastError();
        ASSERT_EQ(1, restorer.Restore(RESTORE_TO_ORIGINAL, run.log.pTree, run.All()));
        // One replaced and one deleted file: the backup of the second run holds just these two.
        EXPECT_EQ(2, restorer.nOK);
        EXPECT_EQ(0, restorer.nFail);
        // Still no plain name or text on side 2 ...
        const std::string after = ListFiles(run.two);
        EXPECT_EQ(std::string::npos, after.find("changed.txt")) << after;
        EXPECT_EQ(std::string::npos, after.find("extra.txt")) << after;
        EXPECT_NE(0, RunShell("grep -rq 'the old text' '" + run.two + "'"));
        // ... but through its layers side 2 equals the old versions: a
        // compare against them plans nothing.
        SafeCopyW(run.task.General.Side1.szFolder, WideFromUtf8(old).c_str(), kSideFolderSize);
        // Cleared together with the change of folder, so that no root path from the earlier folder
        // stays in the task.
        run.task.General.Side1.szRootPath[0] = 0;
        run.task.Backup.bBackup = 0;
        CKestranehroniser* engine = new CKestranehroniser(&run.task);
        ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(run.task.szLastError);
        // The plan is made but not carried out, so side 2 is looked at and not changed.
        ASSERT_EQ(1, engine->ScanAndCompare()) << U8(run.task.szLastError);
        int planned = 0;
        CFileTreeNode* tree = engine->GetTree();
        std::vector<CFileTreeNode*> nodes = {tree};
        // A walk over the tree with a stack of its own in place of recursion: nodes still to visit
        // are pushed, and the last one is taken next. The order does not matter, since the items
        // are just counted.
        while (!nodes.empty()) {
            CFileTreeNode* node = nodes.back();
            nodes.pop_back();
            for (int i = 0; i < node->GetCount(); ++i) {
                CFileTreeItem* item = node->GetItem(i);
                // Items with a child node are followed and not judged by their own action; the
                // others count if the plan would copy to side 2 or delete there.
                if (item->child) nodes.push_back(item->child);
                else if (item->action & (ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_DELETE_2)) ++planned, ADD_FAILURE() << U8(item->GetName());
            }
        }
        EXPECT_EQ(0, planned);
        engine->CloseFileSystems();
        engine->Release();
    }
}

namespace {

// Holds the first transfer until the test's thread has stopped the restore.
struct HoldFirstTransfer : Recorder {
    std::mutex lock;
    std::condition_variable changed;
    // Both flags are read and changed with lock held: inTransfer tells the test that a transfer is
    // running, and stopped lets the transfer go on.
    bool inTransfer = false, stopped = false;
    void OnItemProgress(tagSYNC_ITEM* task, CFileTreeItem* item, WORD kind, WORD start, WORD end) override
    {
        Recorder::OnItemProgress(task, item, kind, start, end);
        std::unique_lock<std::mutex> g(lock);
        inTransfer = true;
        changed.notify_all();
        // Waiting on the flag ignores wake-ups without a cause. It stays true once set, so later
        // reports pass through without waiting.
        changed.wait(g, [&] { return stopped; });
    }
};

}   // namespace

TEST(FolderRestorer, AStopFromTheViewsThreadEndsARunningRestore)
{
    BackupRun run(SUBFOLDER_NONE);
    run.MakeTrees();
    run.RunAndReadLog();
    CFolderRestorer restorer(&run.task);
    HoldFirstTransfer sink;
    restorer.AddNotifySink(&sink);
    std::map<std::string, std::string> oneBefore;
    // Keeps the contents of those files that folder 1 holds before the restore, here changed.txt
    // and sub/big.bin; the mirror left no copy of the other two there.
    for (const auto& entry : run.before)
        if (::access((run.one + entry.first).c_str(), F_OK) == 0) oneBefore[entry.first] = ReadNative(run.one + entry.first);
    ASSERT_EQ(1, restorer.Prepare(RESTORE_TO_ORIGINAL, &run.log, nullptr));
    // Restore blocks until it is done, so it runs on a thread of its own while this one plays the
    // part of the view.
    std::thread worker([&] { restorer.Restore(RESTORE_TO_FOLDER1, run.log.pTree, run.All()); });
    {
        std::unique_lock<std::mutex> g(sink.lock);
        sink.changed.wait(g, [&] { return sink.inTransfer; });
    }
    // The worker is held inside its first progress report at this point, so the stop surely meets
    // a running restore. It has to come before stopped is set, or the worker could finish before
    // the stop arrives.
    restorer.Abort();
    {
        std::lock_guard<std::mutex> g(sink.lock);
        sink.stopped = true;
    }
    sink.changed.notify_all();
    // The counters and the sink's lists are written by the worker without a lock, so they may be
    // read only after the join.
    worker.join();
    EXPECT_EQ(4, restorer.nHit);
    // The file in transfer at the time of the stop may still be finished or be given up, so both 0
    // and 1 are right.
    EXPECT_LE(restorer.nOK, 1);
    EXPECT_LE(sink.updated.size(), 1u);
    EXPECT_EQ(0x8000000Au, restorer.GetLastStatus());
    // Each file is as it was or whole from the backup; nothing half written
    // is left.
    for (const auto& [path, bytes] : run.before) {
        // A file that was not restored may simply be absent from folder 1, and that is a valid
        // outcome.
        if (::access((run.one + path).c_str(), F_OK) != 0) continue;
        const std::string now = ReadNative(run.one + path);
        EXPECT_TRUE(now == bytes || now == oneBefore[path]) << path;
    }
    // The marked names of unfinished files have to be gone as well, even though the transfer was
    // interrupted.
    EXPECT_EQ(std::string::npos, ListFiles(run.one).find("~tvx~"));
}
