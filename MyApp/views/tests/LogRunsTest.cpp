/*
 * Runs real mirror syncs in a temporary folder and checks what the run list, the restorer, the
 * exports and the record search make of the logs and backups left behind. LogRunTask owns the
 * folders and the task, and its Run step edits one/, remembers what two/ held and drives the
 * engine. A test then loads a CLogRunList, picks a run by index (0 is the oldest) and calls
 * EnsureLoaded before it looks up records in that run's tree. Runs count from 1 but the lists from
 * 0, so index 1 is run 2, the first whose backup holds replaced files.
 */
#include "views/LogRuns.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/FileSysSides.h"
#include "engine/FolderRestorer.h"
#include "engine/Kestranehroniser.h"
#include "engine/RunExports.h"
#include "engine/TaskLog.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskOptions.h"

namespace {

// The file goes to sha256sum on its standard input, so the output names no path and the results
// for two different paths can be compared as they are. The single quotes let blanks, # and %
// through the shell; a path holding a single quote would end them early.
std::string LogRunSha(const std::string& path)
{
    if (::access(path.c_str(), R_OK) != 0) return "missing";
    std::string out;
    if (FILE* p = ::popen(("sha256sum < '" + path + "'").c_str(), "r")) {
        char buffer[128];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

void LogRunTouch(const std::string& path, const std::string& bytes, time_t mtime)
{
    WriteNative(path, bytes);
    // The times are set after the write, because writing would move the modification time to now
    // again.
    struct utimbuf times = {mtime, mtime};
    ::utime(path.c_str(), &times);
}

// A mirror task from one/ to two/ with a backup folder per run in bk/;
// each run is started in a new second (run names are dated to the second).
struct LogRunTask {
    TempDir dir;
    tagSYNC_ITEM task;
    // These initialisers call dir.Join, so dir has to stay declared above them: members are
    // constructed in the order of declaration.
    std::string one = dir.Join("one"), two = dir.Join("two"), bk = dir.Join("bk");
    // two/'s files that each run replaced, by run.
    std::vector<std::map<std::string, std::string>> replaced;

    LogRunTask()
    {
        task.General.iDirection = task.iRunDirection = DIRECTION_1_TO_2;
        task.Delete.DeleteMode = DELETE_MIRROR;
        // Only one/ gets its subfolder here; in two/ the first run has to create it.
        for (const std::string& d : {one, two, bk}) ::mkdir(d.c_str(), 0700);
        ::mkdir((one + "/sub #1").c_str(), 0700);
        SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(one).c_str(), kSideFolderSize);
        SafeCopyW(task.General.Side2.szFolder, WideFromUtf8(two).c_str(), kSideFolderSize);
        task.Backup.bBackup = 1;
        task.Backup.dwSubFolderMode = task.Backup.dwSubFolderModeRun = SUBFOLDER_PER_RUN;
        SafeCopyW(task.Backup.SideB.szFolder, WideFromUtf8(bk).c_str(), kSideFolderSize);
        SetTaskFilePath(kUserTaskFile, WideFromUtf8(dir.Join("tasks.qmvr")).c_str());
    }
    // The path is held outside the task object, so it is set anew here; otherwise it would still
    // point into the temporary folder after that folder is gone.
    ~LogRunTask() { SetTaskFilePath(kUserTaskFile, u""); }

    // Run n writes new versions of the files; from the second run on
    // the engine backs up what two/ held.
    void Run(int n)
    {
        // Each run's files are 1000 seconds newer than the last one's: run 1 gives 1500001000, run
        // 2 gives 1500002000. For single-digit runs the two text files keep their length ("version
        // 1 of", "version 2 of"), so their size alone does not show the change.
        const time_t old = 1500000000 + n * 1000;
        for (const char* f : {"/100% done.txt", "/sub #1/Cafe\xcc\x81.txt", "/sub #1/big.bin"}) {
            std::string bytes = std::string("version ") + std::to_string(n) + " of " + f;
            // big.bin grows by 1 MiB per run: 1 << 20 bytes of filler in run 1, 2 << 20 in run 2.
            if (std::string(f).find("big") != std::string::npos) bytes.append(static_cast<size_t>(n) << 20, 'x');
            LogRunTouch(one + f, bytes, old);
        }
        // Taken before the engine starts, as the run overwrites these files. A file that two/
        // lacks gets no entry, so replaced[0] is an empty map and replaced[1] holds the version 1
        // texts.
        std::map<std::string, std::string> before;
        for (const char* f : {"/100% done.txt", "/sub #1/Cafe\xcc\x81.txt", "/sub #1/big.bin"})
            if (::access((two + f).c_str(), F_OK) == 0) before[f] = ReadNative(two + f);
        replaced.push_back(before);
        // A new second for the run's name.
        const time_t start = std::time(nullptr);
        while (std::time(nullptr) == start) ::usleep(20000);
        CKestranehroniser* engine = new CKestranehroniser(&task);
        // A failed ASSERT leaves only this method, not the test that called it. Callers therefore
        // wrap Run in ASSERT_NO_FATAL_FAILURE, which ends the test as well.
        ASSERT_EQ(1, engine->InitFileSystems(1));
        ASSERT_EQ(1, engine->ScanAndCompare());
        ASSERT_EQ(1, engine->InitFileSystems(0));
        ASSERT_EQ(1, engine->ExecutePlan(0, nullptr));
        ASSERT_EQ(1, engine->WriteRunLogs(1));
        engine->CloseFileSystems();
        engine->Release();
    }

    // Walks down one path part at a time and gives null as soon as a part or its child node is
    // absent. Parts before the last are looked up as folders, the last one as the folder argument
    // says. For "sub #1/big.bin" the slash is at 6, so "sub #1" is looked up with 1, then at
    // becomes 7 and "big.bin" is looked up with 0.
    CFileTreeItem* Find(tagLOG_RUN* run, const std::u16string& path, int folder = 0)
    {
        CFileTreeNode* node = run->header.pTree;
        size_t at = 0;
        for (;;) {
            const size_t slash = path.find(u'/', at);
            CFileTreeItem* item =
                node ? node->FindItem(path.substr(at, slash - at).c_str(), slash == std::u16string::npos ? folder : 1)
                     : nullptr;
            if (!item || slash == std::u16string::npos) return item;
            node = item->child;
            at = slash + 1;
        }
    }
};

// Sorted, because readdir promises no order and the tests compare whole lists. A folder that
// cannot be opened gives an empty list.
std::vector<std::string> LogRunEntries(const std::string& folder)
{
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A restore of items to Folder1 on the restore thread, to its end.
struct LogRunRestored {
    // A result still at -1 after the join means that the callback did not run or reported -1
    // itself.
    int result = -1, ok = 0, failed = 0;
};
// The callback writes into r by reference, and the counters belong to the restorer, so both are
// read only after Join. The restorer is declared before the job and thus outlives it when the
// function returns.
LogRunRestored LogRunRestoreToFolder1(tagSYNC_ITEM* task, tagLOG_RUN* run, std::vector<CFileTreeItem*> items)
{
    LogRunRestored r;
    CFolderRestorer restorer(task);
    CRestoreJob job;
    EXPECT_TRUE(job.Start(&restorer, RESTORE_TO_FOLDER1, run, std::move(items), [&](int result) { r.result = result; }));
    job.Join();
    r.ok = restorer.nOK;
    r.failed = restorer.nFail;
    return r;
}

}  // namespace

TEST(LogRuns, ThreeRunsListedReadOnExpandAndRowsKeepTheirRunsWhenTheFirstGoes)
{
    LogRunTask t;
    for (int n = 1; n <= 3; ++n) ASSERT_NO_FATAL_FAILURE(t.Run(n));
    CLogRunList runs(&t.task);
    ASSERT_EQ(3, runs.Load());
    // These pointers are kept over DeleteOldest below, which must shift the runs in the list
    // without moving the records themselves.
    tagLOG_RUN* second = runs.GetRun(1);
    tagLOG_RUN* third = runs.GetRun(2);
    // A copy, so that the later memcmp compares against the time as it was before the deletion.
    const SYSTEMTIME secondTime = second->header.stRunTime;
    ASSERT_TRUE(runs.EnsureLoaded(third));
    EXPECT_NE(nullptr, t.Find(third, u"sub #1/Cafe\u0301.txt"));
    const std::u16string folder = third->header.szBackupFolderName;
    EXPECT_FALSE(folder.empty());
    // Collapsed and read again.
    runs.Unload(third);
    // Unload drops the tree, so items found before it are no longer usable and have to be looked
    // up again after the next EnsureLoaded.
    EXPECT_EQ(nullptr, third->header.pTree);
    ASSERT_TRUE(runs.EnsureLoaded(third));
    EXPECT_NE(nullptr, t.Find(third, u"100% done.txt"));

    ASSERT_TRUE(runs.DeleteOldest());
    ASSERT_EQ(2, runs.GetCount());
    // With run 1 gone, the old indexes 1 and 2 become 0 and 1, and the same record objects must be
    // found there.
    EXPECT_EQ(second, runs.GetRun(0));
    EXPECT_EQ(third, runs.GetRun(1));
    EXPECT_EQ(0, std::memcmp(&secondTime, &runs.GetRun(0)->header.stRunTime, sizeof secondTime));
    EXPECT_EQ(folder, std::u16string(third->header.szBackupFolderName));
    // A fresh list reads the stored logs, which shows that the deletion reached the disk and not
    // just the list in memory.
    CLogRunList again(&t.task);
    EXPECT_EQ(2, again.Load());

    // A run list the test damaged: every run is found again.
    WCHAR database[1024];
    ASSERT_EQ(1, GetTaskLogDatabasePath(&t.task, database, 1024));
    std::string bytes = ReadNative(U8(database));
    const size_t at = bytes.find("LSUM");
    ASSERT_NE(std::string::npos, at);
    // XOR with a value other than zero changes the byte whatever it was, so the damage is certain.
    // The count wanted afterwards is still 2.
    bytes[at - 1] ^= 0x5A;
    WriteNative(U8(database), bytes);
    CLogRunList damaged(&t.task);
    EXPECT_EQ(2, damaged.Load());
}

TEST(LogRuns, RestoreOfCheckedFilesGivesTheBackedUpBytesAndARefusedFolderKeepsItsFiles)
{
    LogRunTask t;
    for (int n = 1; n <= 2; ++n) ASSERT_NO_FATAL_FAILURE(t.Run(n));
    CLogRunList runs(&t.task);
    ASSERT_EQ(2, runs.Load());
    tagLOG_RUN* run = runs.GetRun(1);
    ASSERT_TRUE(runs.EnsureLoaded(run));
    // Run 2's backup folder, which holds the version 1 files that run 2 replaced in two/.
    const std::string version = t.bk + "/" + U8(run->header.szBackupFolderName);
    std::vector<CFileTreeItem*> checked = {t.Find(run, u"100% done.txt"), t.Find(run, u"sub #1/Cafe\u0301.txt")};
    ASSERT_NE(nullptr, checked[0]);
    ASSERT_NE(nullptr, checked[1]);

    EXPECT_EQ(1, LogRunRestoreToFolder1(&t.task, run, checked).result);
    for (const char* f : {"/100% done.txt", "/sub #1/Cafe\xcc\x81.txt"}) {
        SCOPED_TRACE(f);
        // Before the restore one/ held version 2. The hash ties the restored file to the copy in
        // the backup, and the next check ties it to the bytes read from two/ before the run, so a
        // wrong backup would show up too.
        EXPECT_EQ(LogRunSha(version + f), LogRunSha(t.one + f));
        EXPECT_EQ(t.replaced[1][f], ReadNative(t.one + f));
    }
    EXPECT_EQ(0, checked[0]->result);

    // Folder1 read-only: each file fails, nothing there changes.
    LogRunTouch(t.one + "/100% done.txt", "edited", 1500009000);
    const std::string before = LogRunSha(t.one + "/100% done.txt");
    // Root writes through modes: the folder and file are made immutable then.
    const std::string file = t.one + "/100% done.txt";
    const bool root = ::geteuid() == 0;
    // Undoes the lock on every way out of the test, a failed ASSERT included. It is declared after
    // t and so destroyed first, while the temporary folder still exists and before that folder has
    // to be removed.
    struct Unlock {
        std::string folder, file;
        bool root;
        ~Unlock()
        {
            // The immutable flag goes first, because chmod fails on a folder that carries it.
            if (root) std::system(("chattr -i '" + folder + "' '" + file + "'").c_str());
            ::chmod(folder.c_str(), 0700);
        }
    } unlock{t.one, file, root};
    // The flag on the folder blocks creating, renaming and deleting entries; the one on the file
    // blocks writing to it in place.
    if (root) ASSERT_EQ(0, std::system(("chattr +i '" + file + "' '" + t.one + "'").c_str()));
    else ASSERT_EQ(0, ::chmod(t.one.c_str(), 0500));
    EXPECT_GT(LogRunRestoreToFolder1(&t.task, run, {checked[0]}).failed, 0);
    // The record must carry an error code of its own: not the 0 of a restored file, and not -1
    // either.
    EXPECT_NE(0, checked[0]->result);
    EXPECT_NE(-1, checked[0]->result);
    EXPECT_EQ(before, LogRunSha(file));
    // The exact listing also shows that the refused restore left no partial or temporary file
    // behind.
    EXPECT_EQ((std::vector<std::string>{"100% done.txt", "sub #1"}), LogRunEntries(t.one));
}

TEST(LogRuns, StoppingALongRestoreEndsItsThreadBeforeTheRecordsGo)
{
    LogRunTask t;
    for (int n = 1; n <= 2; ++n) ASSERT_NO_FATAL_FAILURE(t.Run(n));
    // Runs and restorer live on the heap so that the test can free them at a chosen moment, before
    // the job itself goes out of scope.
    auto runs = std::make_unique<CLogRunList>(&t.task);
    ASSERT_EQ(2, runs->Load());
    tagLOG_RUN* run = runs->GetRun(1);
    ASSERT_TRUE(runs->EnsureLoaded(run));
    auto restorer = std::make_unique<CFolderRestorer>(&t.task);
    CRestoreJob job;
    std::vector<CFileTreeItem*> all;
    // Only the top level is collected; the files below "sub #1" are reached through their folder's
    // item.
    for (int i = 0; i < run->header.pTree->GetCount(); ++i) all.push_back(run->header.pTree->GetItem(i));
    ASSERT_TRUE(job.Start(restorer.get(), RESTORE_TO_FOLDER2, run, all, nullptr));
    // As the closing view does: stop, join, then free restorer and records.
    job.Stop();
    // Stop has to return with the thread ended, as the test makes no Join call of its own. The job
    // was given plain pointers to the restorer and the run, and both are freed right after this.
    EXPECT_FALSE(job.Running());
    restorer.reset();
    runs.reset();
}

TEST(LogRuns, StoredNamesThatLeaveTheirFolderAreRefused)
{
    LogRunTask t;
    ASSERT_NO_FATAL_FAILURE(t.Run(1));
    ASSERT_NO_FATAL_FAILURE(t.Run(2));
    CLogRunList runs(&t.task);
    ASSERT_EQ(2, runs.Load());
    tagLOG_RUN* run = runs.GetRun(1);
    ASSERT_TRUE(runs.EnsureLoaded(run));
    CFileTreeItem* file = t.Find(run, u"100% done.txt");
    CFileTreeItem* inner = t.Find(run, u"sub #1/Cafe\u0301.txt");
    ASSERT_NE(nullptr, file);
    ASSERT_NE(nullptr, inner);
    // Only the loaded records are renamed, as if the log had stored such names. One uses a slash
    // and the other a backslash, since both have to count as separators.
    file->SetName(u"../evil");
    inner->SetName(u"..\\evil");
    // A file named as the backup's copy outside the destination.
    WriteNative(t.dir.Join("evil"), "outside");
    std::vector<std::u16string> refused;
    CFileTreeItem* folder = t.Find(run, u"sub #1", 1);
    ASSERT_NE(nullptr, folder);
    // A chosen folder is resolved to the files below it. Of the two in "sub #1" the renamed one is
    // refused, and its path is reported with a backslash between the levels.
    const std::vector<CFileTreeItem*> safe = SafeRestoreSelection({file, folder}, &refused);
    EXPECT_EQ((std::vector<std::u16string>{u"../evil", u"sub #1\\..\\evil"}), refused);
    for (CFileTreeItem* item : safe) EXPECT_TRUE(IsSafeStoredName(item));
    EXPECT_EQ(safe.size(), 1u);   // sub #1's big.bin alone

    // The unfiltered items are passed on purpose, so the restore has to refuse the names itself.
    // Seen from one/, "../evil" is the file written above, which must keep its text.
    LogRunRestoreToFolder1(&t.task, run, {file, folder});
    EXPECT_EQ("outside", ReadNative(t.dir.Join("evil")));
    EXPECT_EQ((std::vector<std::string>{"bk", "evil", "one", "tasks.knl", "two"}),
              LogRunEntries(t.dir.Path()));

    // Separators and the two dot names are refused, but a name that merely begins with dots, such
    // as "..x", is an ordinary one.
    struct Name {
        const char16_t* name;
        bool safe;
    } names[] = {{u"a.txt", true}, {u".", false}, {u"..", false}, {u"a/b", false}, {u"a\\b", false},
                 {u"..x", true}, {u"%41#", true}};
    for (const Name& n : names) {
        file->SetName(n.name);
        EXPECT_EQ(n.safe, IsSafeStoredName(file)) << U8(n.name);
    }
}

TEST(LogRuns, TheBackupFolderGoesOnlyForALocalKindBelowAPlainFolder)
{
    TempDir dir;
    const std::string bk = dir.Join("bk");
    ::mkdir(bk.c_str(), 0700);
    // Without zip the wanted location is the folder, the run's name and a closing slash. With zip
    // the archive's own name is replaced: bk/set.zip and the name set20260305-070809 give
    // bk/set20260305-070809.zip.
    struct Case {
        DWORD kind;
        std::string folder;
        const char16_t* sub;
        int zip;
        std::string wanted;   // empty: nothing deleted
    } cases[] = {
        {SIDE_LOCAL, bk, u"20260305-070809", 0, bk + "/20260305-070809/"},
        {SIDE_SHARE, bk + "/", u"20260305-070809", 0, bk + "/20260305-070809/"},
        {SIDE_FTP, bk, u"20260305-070809", 0, ""},    // a remote kind whose location also exists here
        {SIDE_LOCAL, bk, u"", 0, ""},                 // the whole backup root
        {SIDE_LOCAL, bk, u"..", 0, ""},
        {SIDE_LOCAL, bk, u"a/b", 0, ""},
        {SIDE_LOCAL, "/", u"20260305", 0, ""},
        {SIDE_LOCAL, "/proc", u"20260305", 0, ""},     // a mount point
        {SIDE_LOCAL, "relative/bk", u"20260305", 0, ""},
        {SIDE_ZIP, bk + "/set.zip", u"set20260305-070809", 1, bk + "/set20260305-070809.zip"},
        {SIDE_LOCAL, bk + "/set.zip", u"set20260305-070809", 1, bk + "/set20260305-070809.zip"},
        {SIDE_FTP, bk + "/set.zip", u"set20260305-070809", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + " " + U8(c.sub));
        tagTASK_LOG_HEADER h;
        h.bBackup = 1;
        h.bZipBackup = static_cast<uint32_t>(c.zip);
        h.Sides[2].dwFileSys = c.kind;
        SafeCopyW(h.Sides[2].szFolder, WideFromUtf8(c.folder).c_str(), kSideFolderSize);
        SafeCopyW(h.szBackupFolderName, c.sub, 292);
        bool zipFile = false;
        std::u16string reason;
        EXPECT_EQ(c.wanted, U8(RunBackupLocation(&h, &zipFile, &reason)));
        // A reason is given exactly when no location is, so a caller can show why nothing will be
        // deleted.
        EXPECT_EQ(c.wanted.empty(), !reason.empty());
        EXPECT_EQ(c.zip && !c.wanted.empty(), zipFile);
    }
}

TEST(LogRuns, ExportNamesRowsAndEscapedNames)
{
    SYSTEMTIME t = {};
    t.wYear = 2026, t.wMonth = 3, t.wDay = 5, t.wHour = 7, t.wMinute = 8, t.wSecond = 9;
    // Each part is padded with zeros to its full width: month 3 and day 5 give 0305, and 7:08:09
    // gives 070809.
    EXPECT_EQ(u"20260305-070809.csv", ProposedExportName(t, false));
    EXPECT_EQ(u"20260305-070809.html", ProposedExportName(t, true));

    LogRunTask task;
    ASSERT_NO_FATAL_FAILURE(task.Run(1));
    ASSERT_NO_FATAL_FAILURE(task.Run(2));
    CLogRunList runs(&task.task);
    ASSERT_EQ(2, runs.Load());
    tagLOG_RUN* run = runs.GetRun(1);
    ASSERT_TRUE(runs.EnsureLoaded(run));
    // A name as a remote listing may have stored it.
    CFileTreeItem* named = task.Find(run, u"sub #1/big.bin");
    ASSERT_NE(nullptr, named);
    named->SetName(u"<script>x");
    const std::string csv = task.dir.Join(U8(ProposedExportName(run->header.stRunTime, false)));
    const std::string html = task.dir.Join(U8(ProposedExportName(run->header.stRunTime, true)));
    ASSERT_EQ(1, ExportRunLogCsv(WideFromUtf8(csv).c_str(), &run->header, run->header.pTree, EXPORT_ALL));
    ASSERT_EQ(1, ExportRunLogHtml(WideFromUtf8(html).c_str(), &run->header, run->header.pTree, EXPORT_ALL));
    const std::string check = task.dir.Join("check.py");
    // Python's own csv and HTML parsers act as independent readers. The CSV must give the name
    // back unchanged, while the HTML must escape it so that no script tag is parsed. A failed
    // assert makes python3 exit with a code other than 0, which the EXPECT below catches.
    WriteNative(check,
                "import csv, sys, html.parser\n"
                "rows = list(csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')))\n"
                "names = [c for r in rows for c in r]\n"
                "assert any('<script>x' in c for c in names), names\n"
                "assert any('100% done.txt' in c for c in names), names\n"
                "class P(html.parser.HTMLParser):\n"
                "    tags = []\n"
                "    def handle_starttag(self, tag, attrs): self.tags.append(tag)\n"
                "p = P(); p.feed(open(sys.argv[2], encoding='utf-8', errors='replace').read())\n"
                "assert 'script' not in p.tags, p.tags\n");
    EXPECT_EQ(0, std::system(("python3 '" + check + "' '" + csv + "' '" + html + "'").c_str()));
}

TEST(LogRuns, NextFailedStepsThroughEveryFailureAndWraps)
{
    CFileTreeNode root;
    CFileTreeItem* a = root.NewItem(0);
    (void)a;
    LogRunTask t;
    ASSERT_NO_FATAL_FAILURE(t.Run(1));
    CLogRunList runs(&t.task);
    ASSERT_EQ(1, runs.Load());
    tagLOG_RUN* run = runs.GetRun(0);
    ASSERT_TRUE(runs.EnsureLoaded(run));
    CFileTreeNode* tree = run->header.pTree;
    // A null start searches from the beginning, and null comes back when no record matches.
    EXPECT_EQ(nullptr, FindNextRecord(tree, nullptr, IsFailedRecord));   // "Item is not found!"
    CFileTreeItem* first = t.Find(run, u"100% done.txt");
    CFileTreeItem* inner = t.Find(run, u"sub #1/big.bin");
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, inner);
    first->result = 5;
    inner->result = 112;
    CFileTreeItem* found = FindNextRecord(tree, nullptr, IsFailedRecord);
    CFileTreeItem* next = FindNextRecord(tree, found, IsFailedRecord);
    EXPECT_NE(found, next);
    // Either order of the two failures is accepted; what counts is that two steps reach both and
    // the third returns to the first.
    EXPECT_TRUE((found == first && next == inner) || (found == inner && next == first));
    EXPECT_EQ(found, FindNextRecord(tree, next, IsFailedRecord));   // wraps
    // The conflict mark is kept apart from the result code. Only this record has it set here, so
    // the search must land on it.
    inner->spareByte = 0x01;
    EXPECT_EQ(inner, FindNextRecord(tree, nullptr, IsConflictRecord));
    root.FreeItem(a);
}

TEST(LogRuns, AnAes256ZippedBackupIsRestoredWithTheRunsPassword)
{
    RegisterFileSysSides();
    // Declared before t, so the side kinds stay registered until the task has been destroyed.
    struct Unregister {
        ~Unregister() { UnregisterFileSysSides(); }
    } unregister;
    LogRunTask t;
    const std::string archive = t.bk + "/set.zip";
    t.task.Backup.bZipBackup = 1;
    t.task.Backup.SideB.dwFileSys = SIDE_ZIP;
    // The archive path is set twice, as the side's folder and as the property "szZipFile". All
    // these settings must be in place before the first Run.
    SafeCopyW(t.task.Backup.SideB.szFolder, WideFromUtf8(archive).c_str(), kSideFolderSize);
    CVykPropertyBag& bag = t.task.Backup.SideB.Property;
    bag.SetString("szZipFile", WideFromUtf8(archive).c_str());
    bag.SetInt("bProtect", 1);
    bag.SetProtectedString("szPassword", u"pw #1%");
    bag.SetInt("iEncryptionAlgorithm", 3);
    ASSERT_NO_FATAL_FAILURE(t.Run(1));
    ASSERT_NO_FATAL_FAILURE(t.Run(2));
    CLogRunList runs(&t.task);
    ASSERT_EQ(2, runs.Load());
    tagLOG_RUN* run = runs.GetRun(1);
    ASSERT_TRUE(runs.EnsureLoaded(run));
    EXPECT_EQ(u"pw #1%", std::u16string(run->header.szZipPassword));
    // The run's archive lies beside set.zip under the run's own name, and RunBackupLocation must
    // arrive at the same path.
    const std::string dated = t.bk + "/" + U8(run->header.szBackupFolderName) + ".zip";
    bool zipFile = false;
    EXPECT_EQ(dated, U8(RunBackupLocation(&run->header, &zipFile, nullptr)));
    EXPECT_TRUE(zipFile);
    const std::string unzipped = t.dir.Join("unzipped");
    // 7z checks the archive independently of the engine: it must open with the password, list
    // AES-256 as a method and unpack. The unpacked files then serve as the reference for the
    // restored ones.
    ASSERT_EQ(0, std::system(("7z t -bd '-ppw #1%' '" + dated + "' > /dev/null").c_str())) << dated;
    ASSERT_EQ(0, std::system(("7z l -slt '-ppw #1%' '" + dated + "' | grep -q 'Method = AES-256'").c_str()));
    ASSERT_EQ(0, std::system(("7z x -bd -y '-ppw #1%' -o'" + unzipped + "' '" + dated + "' > /dev/null").c_str()));

    std::vector<CFileTreeItem*> checked = {t.Find(run, u"100% done.txt"), t.Find(run, u"sub #1/big.bin")};
    ASSERT_NE(nullptr, checked[0]);
    ASSERT_NE(nullptr, checked[1]);
    const LogRunRestored restored = LogRunRestoreToFolder1(&t.task, run, checked);
    EXPECT_EQ(1, restored.result);
    EXPECT_EQ(2, restored.ok);
    for (const char* f : {"/100% done.txt", "/sub #1/big.bin"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(LogRunSha(unzipped + f), LogRunSha(t.one + f));
        EXPECT_EQ(t.replaced[1][f], ReadNative(t.one + f));
    }
}
