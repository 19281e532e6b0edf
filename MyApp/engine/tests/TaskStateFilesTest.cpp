// The task log database, the scan cache and the resume file, checked
// through their functions and, for the stored form, with python3-olefile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "RegisteredSides.h"
#include "engine/FileSysSides.h"
#include "engine/Kestranehroniser.h"
#include "engine/ScanCache.h"
#include "engine/TaskLog.h"
#include "filesys/SharedReadWriteFile.h"
#include "foundation/CErrorMessage.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/storage.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "support/ChildProcess.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "support/ToolRun.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskStatistics.h"

namespace {

// The interpreter is named by its full path, so the olefile check does not depend on the PATH of
// whoever starts the tests.
const std::string kPython = "/usr/bin/python3";

// What olefile reads: "path/" for storages, "path size hex-of-first-24-bytes"
// for streams, sorted.
std::string Olefile(const std::string& path)
{
    // The script goes in on standard input, which is why the command names "-" as its program and
    // the database path arrives as sys.argv[1]. olefile raises by default for fatal defects alone;
    // DEFECT_INCORRECT lowers that threshold, so a container that is merely malformed also ends
    // the script with an error.
    const std::string script =
        "import olefile,sys\n"
        "o=olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)\n"
        "for e in sorted(o.listdir(streams=True, storages=True)):\n"
        "  p='/'.join(e)\n"
        "  if o.get_type(e)==olefile.STGTY_STORAGE: print(p+'/')\n"
        "  else: print(p, o.get_size(e), o.openstream(e).read()[:24].hex())\n";
    std::string out;
    const int rc = RunToolWithInput(kPython + " - '" + path + "'", script, &out);
    // A failed run returns a text holding the exit code and the output instead of a listing. A
    // test that looks for a stream name in it then fails, and prints the reason where it streams
    // the listing.
    return rc == 0 ? out : "olefile failed " + std::to_string(rc) + ": " + out;
}

// Varies the first word and keeps the rest fixed, so two tasks made with different first values
// get different sub-storages in a shared database.
GUID TaskGuid(uint32_t first)
{
    return GUID{first, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x23, 0x45, 0x67}};
}

// The buffer holds 28 characters and the terminator: four 32-bit words of the GUID at seven base
// 36 digits apiece.
std::string StorageName(const GUID& guid)
{
    WCHAR name[29];
    TaskGuidToStorageName(guid, name);
    return U8(name);
}

// SystemTimeToFileTime does no time zone conversion, so the result carries the given clock fields
// unchanged. Converting it back with FileTimeToSystemTime gives the same year to millisecond,
// which the stream names and SameTime rely on.
FILETIME LocalFileTime(int year, int month, int day, int hour, int minute, int second, int ms)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year), st.wMonth = static_cast<WORD>(month), st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour), st.wMinute = static_cast<WORD>(minute), st.wSecond = static_cast<WORD>(second);
    st.wMilliseconds = static_cast<WORD>(ms);
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// Gives a local clock time the given number of 100 ns units ago. It starts from a SYSTEMTIME and
// so has whole milliseconds; with offsets that are multiples of kHour or simple fractions of it,
// the value survives the log's SYSTEMTIME form without rounding.
FILETIME LocalNowMinus(uint64_t hundredNs)
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    FILETIME ft{};
    SystemTimeToFileTime(&now, &ft);
    // The two halves are joined before subtracting so that a borrow from the low word reaches the
    // high word.
    uint64_t v = (static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) - hundredNs;
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// One hour in FILETIME units of 100 ns: 3600 seconds times 10,000,000.
constexpr uint64_t kHour = 36000000000ull;

// A mirror task from one/ to two/ in its own task file folder, run once.
struct Fixture {
    // dir must stay the first member: the path members below are initialised from it in
    // declaration order, and it is destroyed after them.
    TempDir dir;
    tagSYNC_ITEM task;
    CKestranehroniser* engine = nullptr;
    std::string one = dir.Join("one"), two = dir.Join("two"), backup = dir.Join("backup");
    // Both files share the base name of the task file set in the constructor. SaveScanCache and
    // LoadScanCache get no path and find tasks.knn through that setting, while the log functions
    // are handed the tasks.knl path by the tests.
    std::string knl = dir.Join("state/tasks.knl"), knn = dir.Join("state/tasks.knn");

    Fixture()
    {
        // This setting is global to the process, so a second Fixture redirects the state files to
        // its own folder. The task file itself is not created here; its path serves to place the
        // files beside it.
        SetTaskFilePath(kUserTaskFile, WideFromUtf8(dir.Join("state/tasks.qmvr")).c_str());
        task.guid = TaskGuid(0xCAFE0001);
        task.General.iDirection = DIRECTION_1_TO_2;
        task.iRunDirection = DIRECTION_1_TO_2;
        task.Delete.DeleteMode = DELETE_MIRROR;
        ::mkdir(one.c_str(), 0700);
        ::mkdir(two.c_str(), 0700);
        ::mkdir((one + "/sub").c_str(), 0700);
        SafeCopyW(task.General.Side1.szFolder, W(one).c_str(), kSideFolderSize);
        SafeCopyW(task.General.Side2.szFolder, W(two).c_str(), kSideFolderSize);
        // These files give the plan four steps: create sub, copy sub\b.txt, copy a.txt, and delete
        // old.txt, which the mirror mode removes because side one lacks it. same.txt is written
        // alike on both sides and needs no step, so the tests expect four successes, not five.
        WriteNativeAt(one + "/a.txt", "alpha", 1600000000);
        WriteNativeAt(one + "/sub/b.txt", "bravo bravo", 1600000000);
        WriteNativeAt(one + "/same.txt", "same", 1600000000);
        WriteNativeAt(two + "/same.txt", "same", 1600000000);
        WriteNativeAt(two + "/old.txt", "to be deleted", 1600000000);
    }
    static std::u16string W(const std::string& s) { return WideFromUtf8(s); }
    // Builds a fresh engine and takes it through set-up, comparison and execution, in that order.
    // No snapshot is loaded; RunWithSnapshot does that. The checks are EXPECT because gtest's
    // ASSERT macros need a function that returns void. A tree taken from an earlier run must not
    // be used after this call, since the earlier engine is released first.
    CKestranehroniser* Run()
    {
        if (engine) engine->Release();
        engine = new CKestranehroniser(&task);
        task.pEngine = engine;
        EXPECT_EQ(1, engine->InitFileSystems(1)) << U8(task.szLastError);
        EXPECT_EQ(1, engine->ListAndCompare()) << U8(task.szLastError);
        EXPECT_EQ(1, engine->ExecutePlan()) << U8(task.szLastError);
        return engine;
    }
    ~Fixture()
    {
        // The task's pointer is cleared before the engine is released, so the task, which is
        // destroyed after this body, does not hold a pointer to a released engine.
        task.pEngine = nullptr;
        if (engine) engine->Release();
        // Some tests shorten the storage retry, and the setting outlives them. Setting it here
        // after each fixture keeps one test's short wait out of the next.
        SetTaskStorageRetry(3000, 15000);
    }
};

// Flattens a tree depth first: a folder's line comes directly before its children, whose names
// carry the folder's path, as in "sub" and then "sub\b.txt". Order therefore counts when the
// result is compared with a list. The action is printed in hexadecimal and the result in decimal.
std::vector<std::string> TreeLines(CFileTreeNode* node, const std::string& at = "")
{
    std::vector<std::string> out;
    for (int i = 0; i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        const std::string name = at + U8(item->GetName());
        char line[160];
        // snprintf cuts a line at 159 characters, so a long name would lose its action and result;
        // the names used in these tests are far shorter.
        std::snprintf(line, sizeof line, "%s action=%x result=%d", name.c_str(), item->action, item->result);
        out.push_back(line);
        if (item->child)
            for (auto& l : TreeLines(item->child, name + "\\")) out.push_back(l);
    }
    return out;
}

// Compares field by field down to the millisecond and leaves out wDayOfWeek, which follows from
// the date.
bool SameTime(const SYSTEMTIME& a, const FILETIME& b)
{
    SYSTEMTIME s{};
    FileTimeToSystemTime(&b, &s);
    return a.wYear == s.wYear && a.wMonth == s.wMonth && a.wDay == s.wDay && a.wHour == s.wHour &&
           a.wMinute == s.wMinute && a.wSecond == s.wSecond && a.wMilliseconds == s.wMilliseconds;
}

// Copies the list into a vector and frees the malloc'ed array it was given. A failed read gives an
// empty vector, which the size checks of the callers then report.
std::vector<SYSTEMTIME> RunList(Fixture& f)
{
    SYSTEMTIME* times = nullptr;
    int count = 0;
    std::vector<SYSTEMTIME> out;
    if (!ReadTaskLogRunList(Fixture::W(f.knl).c_str(), &f.task, &times, &count)) return out;
    out.assign(times, times + count);
    std::free(times);
    return out;
}

// Rewrites the version word of a header stream.
void PatchHeaderVersion(const std::string& path, const WCHAR* stream, uint32_t version)
{
    // The exclusive open means that the root has to be released before the function under test
    // opens the same file. The function returns void so that ASSERT_EQ can be used; a fatal
    // failure leaves this helper and not the calling test.
    IStorage* root = nullptr;
    ASSERT_EQ(S_OK, StgOpenStorage(WideFromUtf8(path).c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                   nullptr, 0, &root));
    IStream* s = nullptr;
    ASSERT_EQ(S_OK, root->OpenStream(stream, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &s));
    LARGE_INTEGER at{};
    // The version follows the eight bytes that open the header, and is written least significant
    // byte first whatever the byte order of the machine.
    at.QuadPart = 8;
    s->Seek(at, STREAM_SEEK_SET, nullptr);
    const uint8_t b[4] = {static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8),
                          static_cast<uint8_t>(version >> 16), static_cast<uint8_t>(version >> 24)};
    ULONG done = 0;
    s->Write(b, 4, &done);
    // The stream is let go before the root is committed, so the four new bytes are part of what
    // the commit stores.
    s->Release();
    root->Commit(STGC_DEFAULT);
    root->Release();
}

} // namespace

TEST(TaskLogNames, StorageNameIsFourBase36WordsLeastSignificantFirst)
{
    WCHAR word[8] = {};
    // In the usual notation 0xFFFFFFFF is 1Z141Z3 in base 36, so with the least significant digit
    // first it becomes 3Z141Z1. It is the largest word and fills all seven digits.
    EncodeBase36Word(0xFFFFFFFFu, word);
    EXPECT_EQ("3Z141Z1", U8(word));
    // 36 is "10" in base 36, hence "01" when reversed, padded with zeros on the right to seven
    // digits. The fixed width keeps the storage names at one length.
    EncodeBase36Word(36, word);
    EXPECT_EQ("0100000", U8(word));
    // The first and last words are all ones and the middle two are zero, so the name is 3Z141Z1,
    // fourteen zeros and 3Z141Z1 again. This shows that the last four bytes of Data4 form the
    // fourth word.
    const GUID g{0xFFFFFFFFu, 0, 0, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}};
    EXPECT_EQ("3Z141Z1000000000000003Z141Z1", StorageName(g));
    EXPECT_EQ(28u, StorageName(TaskGuid(7)).size());
}

// Follows one run with a zip backup and a password through the whole chain: run, CreateTaskLog,
// the stored streams as olefile sees them, and ReadTaskLogRun. The options have to be set before
// f.Run(), because the engine takes them from the task while it works.
TEST(TaskLog, AWrittenRunReadsBackWithEveryFieldAndOlefileSeesItsStreams)
{
    Fixture f;
    f.task.Backup.bBackup = 1;
    f.task.Backup.bZipBackup = 1;
    f.task.Backup.dwSubFolderModeRun = SUBFOLDER_PER_RUN;
    f.task.Backup.bEncryptBackup = 1;
    f.task.Encryption.bEncryptName = 1;
    f.task.Encryption.bAsZIP = 1;
    ::mkdir(f.backup.c_str(), 0700);
    SafeCopyW(f.task.Backup.SideB.szFolder, Fixture::W(f.backup).c_str(), kSideFolderSize);
    const std::u16string password = u"forty-characters-of-zip-password-0123456";
    // Guards the literal itself: the check further down that the whole password comes back has to
    // cover the full 40 characters.
    ASSERT_EQ(40u, password.size());
    // The size is given in bytes and includes the terminator: 41 UTF-16 units, 82 bytes.
    f.task.Backup.SideB.Property.SetProtectedData("szPassword", password.c_str(), (password.size() + 1) * 2);
    f.task.Backup.SideB.Property.SetInt("iEncryptionMethod", 3);
    RegisteredSides sides;
    f.Run();
    ASSERT_EQ(4, f.task.Statistics.nOK);   // a.txt, sub, sub\b.txt, Del old.txt

    // The set-up named the run's version folder; the log keeps what it holds.
    SafeCopyW(f.task.szVersionFolder, u"20260105-093012_nightly", 292);

    // The code that AddText returns is kept, because after reading the log back it is the key for
    // finding the same text in h.pErrors.
    CErrorMessage* errors = NewErrorMessage();
    const DWORD code = errors->AddText(u"Server said no");
    // A fixed start time makes the stream names predictable: 2026-01-05 09:30:12.345 becomes
    // 20260105-093012345. The same time is the key by which ReadTaskLogRun finds the run.
    const FILETIME start = LocalFileTime(2026, 1, 5, 9, 30, 12, 345);
    ASSERT_EQ(1, CreateTaskLog(Fixture::W(f.knl).c_str(), &f.task, f.engine->GetTree(), errors, &start));
    EXPECT_EQ(1, f.task.bHasLog);

    const std::string name = StorageName(f.task.guid);
    const std::string listing = Olefile(f.knl);
    // The same first eight bytes open the scan cache and resume headers checked in later tests.
    // The version word starts right after them, at the offset that PatchHeaderVersion rewrites.
    EXPECT_NE(listing.find("_VYK_Header 16 56594b5f46445300010100400100000"), std::string::npos) << listing;
    EXPECT_NE(listing.find(name + "/\n"), std::string::npos) << listing;
    // 28 bytes are a 4-byte count, one 16-byte SYSTEMTIME and an 8-byte trailer. The count is 1,
    // then ea07 is 0x07EA, the year 2026, and 0100 is month 1, the low byte coming first.
    EXPECT_NE(listing.find(name + "/_VYK_LogList 28 01000000ea070100"), std::string::npos) << listing;
    for (const char* stream : {"/20260105-093012345 ", "/20260105-093012345.Tree ", "/20260105-093012345.Err "})
        EXPECT_NE(listing.find(name + stream), std::string::npos) << stream << "\n" << listing;
    // The zip password is kept by the task only, not in the log.
    const std::vector<unsigned char> bytes = ReadFileBytes(f.knl);
    // The file is searched as raw bytes rather than stream by stream, so a copy of the password in
    // whichever stream would be found. The first 16 bytes, eight UTF-16 characters, are enough to
    // look for, which also catches a password that was stored cut short.
    const std::string raw(bytes.begin(), bytes.end());
    const std::string utf16(reinterpret_cast<const char*>(password.data()), password.size() * 2);
    EXPECT_EQ(std::string::npos, raw.find(utf16.substr(0, 16)));

    CFileTreeNode root;
    tagTASK_LOG_HEADER h;
    // The run is looked up by its SYSTEMTIME, so the FILETIME given to CreateTaskLog is converted
    // back first.
    SYSTEMTIME when{};
    FileTimeToSystemTime(&start, &when);
    ASSERT_EQ(1, ReadTaskLogRun(Fixture::W(f.knl).c_str(), &f.task, &root, &when, &h));
    EXPECT_EQ(kTaskLogVersion, h.dwVersion);
    EXPECT_EQ(1u, h.dwSubVersion);
    EXPECT_EQ(4u, h.nSucceeded);
    EXPECT_EQ(0u, h.nFailed);
    EXPECT_EQ(0u, h.dwErrorCode);
    EXPECT_EQ(1u, h.bBackup);
    EXPECT_EQ(0u, h.dwDirection);
    EXPECT_EQ(f.one, U8(h.Sides[0].szFolder));
    EXPECT_EQ(f.two, U8(h.Sides[1].szFolder));
    EXPECT_EQ(f.backup, U8(h.Sides[2].szFolder));
    EXPECT_EQ("20260105-093012_nightly", U8(h.szBackupFolderName));
    EXPECT_EQ(SUBFOLDER_PER_RUN, h.dwSubFolderMode);
    EXPECT_EQ(f.task.Statistics.uDoneBytes, h.uCompletedSize);
    EXPECT_EQ(1u, h.bZipBackup);
    EXPECT_EQ(1u, h.bHasPassword);
    EXPECT_EQ(3, h.iEncryptionMethod);
    // The password is not in the database, yet the header holds it: ReadTaskLogRun is also handed
    // the task, whose backup side still has it. Reading the log with a task that lacks the
    // password could not give this result.
    EXPECT_EQ(password, std::u16string(h.szZipPassword));
    EXPECT_EQ(f.task.Encryption.bEncryptName, h.dwNameEncryptMode);
    // Without this check the comparison above would also pass if both values were zero.
    EXPECT_NE(0u, h.dwNameEncryptMode);
    EXPECT_EQ(1u, h.bEncryptedZip);
    ASSERT_TRUE(h.pErrors);
    EXPECT_EQ(u"Server said no", h.pErrors->GetText(code).value_or(u""));
    ASSERT_TRUE(h.pTree && h.pRootItem);
    // The title combines the start time, the counts and the part of the version folder name that
    // follows its date and time. The text of the size is left out of the comparison.
    const std::string title = U8(h.pRootItem->GetName());
    EXPECT_NE(title.find("09:30:12 [==> Success:4 Failed:0 Completed Size:"), std::string::npos) << title;
    EXPECT_NE(title.find("] _nightly"), std::string::npos) << title;
    const std::vector<std::string> lines = TreeLines(h.pTree);
    // Folders first; the deletion keeps its backup.
    const std::vector<std::string> want = {"sub action=1 result=0", "sub\\b.txt action=1 result=0",
                                           "a.txt action=1 result=0", "old.txt action=408 result=0"};
    // same.txt is missing from the expected lines because the log tree records what the run did,
    // whereas the scan cache keeps unchanged files too.
    EXPECT_EQ(want, lines);

    // TVX_WRITE_FUZZ_SEEDS=folder keeps this database as a seed of the
    // task-state fuzz target.
    if (const char* seeds = std::getenv("TVX_WRITE_FUZZ_SEEDS"))
        WriteFileBytes(std::string(seeds) + "/log-database.knl", bytes.data(), bytes.size());

    // A second read empties the tree first.
    ASSERT_EQ(1, ReadTaskLogRun(Fixture::W(f.knl).c_str(), &f.task, &root, &when, &h));
    EXPECT_EQ(want, TreeLines(h.pTree));
    errors->Release();

    // A zip backup is an archive whatever kind the side record holds: the
    // run's dated archive beside the backup folder keeps the deleted file
    // (never the machine's root, the archive's root on a folder side).
    f.engine->CloseFileSystems();
    // The pattern matches the archive and not the backup folder, whose name has no .zip ending.
    // The output of ls goes straight into the zipinfo command, so the test counts on exactly one
    // archive. The file systems are closed before this, so the archive is looked at after the
    // engine has let go of it.
    std::string archives;
    ASSERT_EQ(0, RunTool("cd '" + f.dir.Path() + "' && ls backup*.zip", &archives)) << archives;
    std::string entries;
    ASSERT_EQ(0, RunTool("cd '" + f.dir.Path() + "' && zipinfo -1 " + archives, &entries)) << entries;
    EXPECT_EQ("old.txt\n", entries);
}

// A run is identified by its start time, so writing the log twice with the same start replaces the
// entry instead of adding one. The second half shows that bLog set to 0 still records the run with
// its counts, but with an empty tree and no error stream, even when an error object is passed.
TEST(TaskLog, InterimLogsOfOneRunLeaveOneEntryAndRunsWithoutLogKeepNoTree)
{
    Fixture f;
    f.Run();
    const FILETIME start = LocalNowMinus(kHour);
    ASSERT_EQ(1, CreateTaskLog(Fixture::W(f.knl).c_str(), &f.task, f.engine->GetTree(), nullptr, &start));
    ASSERT_EQ(1, CreateTaskLog(Fixture::W(f.knl).c_str(), &f.task, f.engine->GetTree(), nullptr, &start));
    ASSERT_EQ(1u, RunList(f).size());

    f.task.Log.bLog = 0;
    // A different start time makes this a second run in the log although the engine and its tree
    // are the same, which is why nSucceeded is 4 again below.
    const FILETIME later = LocalNowMinus(kHour / 2);
    CErrorMessage* unused = NewErrorMessage();
    ASSERT_EQ(1, CreateTaskLog(Fixture::W(f.knl).c_str(), &f.task, f.engine->GetTree(), unused, &later));
    unused->Release();
    const std::vector<SYSTEMTIME> list = RunList(f);
    ASSERT_EQ(2u, list.size());
    EXPECT_TRUE(SameTime(list[0], start));
    EXPECT_TRUE(SameTime(list[1], later));
    const std::string listing = Olefile(f.knl);
    EXPECT_EQ(std::string::npos, listing.find(".Err"));   // neither run wrote one
    CFileTreeNode root;
    tagTASK_LOG_HEADER h;
    ASSERT_EQ(1, ReadTaskLogRun(Fixture::W(f.knl).c_str(), &f.task, &root, &list[1], &h));
    EXPECT_EQ(0, h.pTree->GetCount());
    EXPECT_EQ(nullptr, h.pErrors);
    EXPECT_EQ(4u, h.nSucceeded);
}

// Trimming walks the list from its start and stops at the first run that is young enough. With
// ages of 5 days, 3 days, 2 hours and 4 days and a limit of 1 day, the first two go, the 2-hour
// run stops the walk, and the 4-day run behind it stays. With the run just written, three remain.
TEST(TaskLog, MaximumLogDaysDropOnlyTheOldRunsAtTheStartOfTheList)
{
    Fixture f;
    f.Run();
    const std::u16string db = Fixture::W(f.knl);
    f.task.Log.iMaxLogDays = 0;
    // The list keeps the order of writing and is not sorted by time, so the 4-day-old run stands
    // last on purpose.
    const FILETIME times[] = {LocalNowMinus(5 * 24 * kHour), LocalNowMinus(3 * 24 * kHour), LocalNowMinus(2 * kHour),
                              LocalNowMinus(4 * 24 * kHour)};
    for (const FILETIME& t : times) ASSERT_EQ(1, CreateTaskLog(db.c_str(), &f.task, f.engine->GetTree(), nullptr, &t));
    ASSERT_EQ(4u, RunList(f).size());   // 0 keeps everything

    f.task.Log.iMaxLogDays = 1;
    const FILETIME now = LocalNowMinus(0);
    ASSERT_EQ(1, CreateTaskLog(db.c_str(), &f.task, f.engine->GetTree(), nullptr, &now));
    const std::vector<SYSTEMTIME> list = RunList(f);
    ASSERT_EQ(3u, list.size());
    EXPECT_TRUE(SameTime(list[0], times[2]));
    EXPECT_TRUE(SameTime(list[1], times[3]));   // older, but after a kept run
    EXPECT_TRUE(SameTime(list[2], now));
    // The dropped runs' streams are gone with them.
    SYSTEMTIME dropped{};
    FileTimeToSystemTime(&times[0], &dropped);
    // Same pattern as the stream names: date, hyphen, time and three digits of milliseconds,
    // without a separator before them.
    WCHAR run[32];
    WcsPrintf(run, 32, u"%04u%02u%02u-%02u%02u%02u%03u", dropped.wYear, dropped.wMonth, dropped.wDay, dropped.wHour,
              dropped.wMinute, dropped.wSecond, dropped.wMilliseconds);
    EXPECT_EQ(std::string::npos, Olefile(f.knl).find(U8(run))) << U8(run);
}

// Goes from the narrow case to the wide one: a header whose time matches no run deletes nothing
// and returns 0, a matching header deletes one run, and a null header deletes everything the task
// has, including its sub-storage.
TEST(TaskLog, DeletingRunsAndTasks)
{
    Fixture f;
    f.Run();
    const std::u16string db = Fixture::W(f.knl);
    const FILETIME a = LocalNowMinus(2 * kHour), b = LocalNowMinus(kHour);
    ASSERT_EQ(1, CreateTaskLog(db.c_str(), &f.task, f.engine->GetTree(), nullptr, &a));
    ASSERT_EQ(1, CreateTaskLog(db.c_str(), &f.task, f.engine->GetTree(), nullptr, &b));
    tagTASK_LOG_HEADER* headers = nullptr;
    int count = 0;
    ASSERT_EQ(1, ListTaskLogs(db.c_str(), &f.task, &headers, &count));
    ASSERT_EQ(2, count);
    EXPECT_TRUE(SameTime(headers[1].stRunTime, b));

    tagTASK_LOG_HEADER unknown;
    // Changing just the year of an existing time gives a time that no run has, while the other
    // fields still match.
    unknown.stRunTime = headers[0].stRunTime;
    unknown.stRunTime.wYear = 2001;
    EXPECT_EQ(0, DeleteTaskLog(db.c_str(), &f.task, &unknown));
    EXPECT_EQ(2u, RunList(f).size());
    // Milliseconds are not compared.
    headers[0].stRunTime.wMilliseconds = static_cast<WORD>((headers[0].stRunTime.wMilliseconds + 1) % 1000);
    EXPECT_EQ(1, DeleteTaskLog(db.c_str(), &f.task, &headers[0]));
    EXPECT_EQ(1u, RunList(f).size());
    // The headers came from ListTaskLogs as one array and are freed with one call, after the last
    // use of headers[0] as the argument for the deletion.
    FreeTaskLogHeaders(headers);
    EXPECT_EQ(1, TaskLogHasRuns(db.c_str(), &f.task));

    EXPECT_EQ(1, DeleteTaskLog(db.c_str(), &f.task, nullptr));
    EXPECT_EQ(0, TaskLogHasRuns(db.c_str(), &f.task));
    EXPECT_EQ(std::string::npos, Olefile(f.knl).find(StorageName(f.task.guid)));
}

TEST(TaskLog, ADatabaseOfANewerFormatIsNeitherListedNorRead)
{
    Fixture f;
    f.Run();
    const std::u16string db = Fixture::W(f.knl);
    const FILETIME t = LocalNowMinus(kHour);
    ASSERT_EQ(1, CreateTaskLog(db.c_str(), &f.task, f.engine->GetTree(), nullptr, &t));
    PatchHeaderVersion(f.knl, u"_VYK_Header", kTaskLogVersion + 1);
    tagTASK_LOG_HEADER* headers = nullptr;
    // Starts at 5 so that the check for 0 shows that ListTaskLogs resets the count when it refuses
    // the file, and does not merely leave it alone.
    int count = 5;
    EXPECT_EQ(0, ListTaskLogs(db.c_str(), &f.task, &headers, &count));
    EXPECT_EQ(nullptr, headers);
    EXPECT_EQ(0, count);
    CFileTreeNode root;
    tagTASK_LOG_HEADER h;
    SYSTEMTIME when{};
    FileTimeToSystemTime(&t, &when);
    EXPECT_EQ(0, ReadTaskLogRun(db.c_str(), &f.task, &root, &when, &h));
    EXPECT_EQ(0u, h.nSucceeded);
}

// The helper process keeps the database open for a given time. The shortened retry outlasts the
// hold of 300, so the run is written; it gives up during the hold of 3000, so CreateTaskLog
// returns 0 and the list stays at two runs.
TEST(TaskLog, ADatabaseHeldOpenByAnotherProcessIsWaitedForAndThenReportedUnwritten)
{
    Fixture f;
    f.Run();
    const std::u16string db = Fixture::W(f.knl);
    const FILETIME t = LocalNowMinus(kHour);
    ASSERT_EQ(1, CreateTaskLog(db.c_str(), &f.task, f.engine->GetTree(), nullptr, &t));
    SetTaskStorageRetry(100, 800);
    {
        ChildProcess holder({TVX_ENGINE_TEST_HELPER, "hold-storage", f.knl, "300"});
        std::string line;
        // Waiting for the helper's "held" line makes sure that the file is already open there.
        // Without it the write could come first and the test would pass without having waited for
        // anything.
        ASSERT_TRUE(holder.ReadLine(line));
        ASSERT_EQ("held", line);
        const FILETIME t2 = LocalNowMinus(kHour / 2);
        EXPECT_EQ(1, CreateTaskLog(db.c_str(), &f.task, f.engine->GetTree(), nullptr, &t2));
        EXPECT_EQ(0, holder.Wait());
    }
    EXPECT_EQ(2u, RunList(f).size());
    {
        ChildProcess holder({TVX_ENGINE_TEST_HELPER, "hold-storage", f.knl, "3000"});
        std::string line;
        ASSERT_TRUE(holder.ReadLine(line));
        ASSERT_EQ("held", line);
        const FILETIME t3 = LocalNowMinus(kHour / 4);
        EXPECT_EQ(0, CreateTaskLog(db.c_str(), &f.task, f.engine->GetTree(), nullptr, &t3));
        // The long holder is killed once the refusal has been seen, to save the rest of its hold,
        // and then waited for so that the file is free again before RunList reads it.
        holder.Kill(9);
        holder.Wait();
    }
    EXPECT_EQ(2u, RunList(f).size());
}

// --- scan cache ----------------------------------------------------------------

namespace {

// As the fault hook of the scan cache, a result of 1 ends the save after the new stream has been
// written and before it takes the old one's name.
int StopBeforeRename() { return 1; }

// The names of the snapshot's items with their previous-run states.
std::vector<std::string> SnapshotLines(CFileTreeNode* node, const std::string& at = "")
{
    std::vector<std::string> out;
    for (int i = 0; i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        const std::string name = at + U8(item->GetName());
        // The two digits are the saved states of side one and side two, so "a.txt 11" is a file
        // that the previous run left on both sides.
        out.push_back(name + " " + std::to_string(item->side1.Saved()) + std::to_string(item->side2.Saved()));
        if (item->child)
            for (auto& l : SnapshotLines(item->child, name + "\\")) out.push_back(l);
    }
    return out;
}

// Lets edit change the bytes of a stream inside the task's sub-storage
// (nullopt removes the stream).
void EditTaskStream(const std::string& path, const GUID& guid, const WCHAR* stream,
                    const std::function<std::optional<std::string>(std::string)>& edit)
{
    IStorage* root = nullptr;
    ASSERT_EQ(S_OK, StgOpenStorage(WideFromUtf8(path).c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                   nullptr, 0, &root));
    IStorage* sub = nullptr;
    ASSERT_EQ(S_OK, root->OpenStorage(WideFromUtf8(StorageName(guid)).c_str(), nullptr,
                                      STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub));
    IStream* s = nullptr;
    ASSERT_EQ(S_OK, sub->OpenStream(stream, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &s));
    // STATFLAG_NONAME keeps Stat from allocating a name, which the caller would have to free.
    STATSTG st{};
    ASSERT_EQ(S_OK, s->Stat(&st, STATFLAG_NONAME));
    std::string bytes(static_cast<size_t>(st.cbSize.QuadPart), '\0');
    ULONG done = 0;
    s->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &done);
    const std::optional<std::string> changed = edit(bytes);
    if (changed) {
        // The stream is resized before writing so that a shorter result leaves no old bytes behind
        // it. The seek is needed because the read above moved the position to the end.
        ULARGE_INTEGER size{};
        size.QuadPart = changed->size();
        s->SetSize(size);
        const LARGE_INTEGER start{};
        s->Seek(start, STREAM_SEEK_SET, nullptr);
        s->Write(changed->data(), static_cast<ULONG>(changed->size()), &done);
    }
    s->Release();
    // An element is removed through its parent storage, and the stream opened on it has to be
    // released first. The commits then go from the inside out: the sub-storage into the root, the
    // root into the file.
    if (!changed) sub->DestroyElement(stream);
    sub->Commit(STGC_DEFAULT);
    sub->Release();
    root->Commit(STGC_DEFAULT);
    root->Release();
}

// Flips the lowest bit, so the byte is certain to change whatever its value; at has to lie inside
// the string.
std::string Flip(std::string b, size_t at)
{
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return b;
}

// Overwrites the leading 4-byte count, low byte first, and leaves the entries and the trailer as
// they were. The string needs at least four bytes.
std::string WithCount(std::string b, uint32_t n)
{
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(n >> (8 * i));
    return b;
}

} // namespace

// The snapshot describes both sides after the run: the copied files and the untouched same.txt are
// in it, the deleted old.txt is not. _VYK_ScanDataNew is the name a save writes under before
// renaming, so a finished save must not leave it behind.
TEST(ScanCache, ASavedSnapshotLoadsAsThePreviousRunStates)
{
    Fixture f;
    f.Run();
    ASSERT_EQ(1, SaveScanCache(&f.task, f.engine->GetTree(), 0));
    const std::string name = StorageName(f.task.guid);
    const std::string listing = Olefile(f.knn);
    EXPECT_NE(listing.find("_VYK_ScanHeader "), std::string::npos) << listing;
    EXPECT_NE(listing.find(" 56594b5f46445300020100" "3b01000000"), std::string::npos) << listing;
    EXPECT_NE(listing.find(name + "/_VYK_ScanData "), std::string::npos) << listing;
    EXPECT_EQ(std::string::npos, listing.find("_VYK_ScanDataNew"));

    if (const char* seeds = std::getenv("TVX_WRITE_FUZZ_SEEDS")) {
        const std::vector<unsigned char> bytes = ReadFileBytes(f.knn);
        WriteFileBytes(std::string(seeds) + "/scan-cache.knn", bytes.data(), bytes.size());
    }
    CFileTreeNode loaded;
    ASSERT_EQ(1, LoadScanCache(&f.task, &loaded, 0));
    const std::vector<std::string> want = {"sub 11", "sub\\b.txt 11", "a.txt 11", "same.txt 11"};
    EXPECT_EQ(want, SnapshotLines(&loaded));
}

TEST(ScanCache, AnInterruptedSaveStillLoadsThePreviousSnapshot)
{
    Fixture f;
    f.Run();
    ASSERT_EQ(1, SaveScanCache(&f.task, f.engine->GetTree(), 0));
    WriteNativeAt(f.one + "/late.txt", "late", 1600000000);
    f.Run();
    // The hook is global, so it is taken out again right after the failed save; left in place, it
    // would stop the later save in this test as well.
    SetScanCacheFaultHook(StopBeforeRename);
    EXPECT_EQ(0, SaveScanCache(&f.task, f.engine->GetTree(), 0));
    SetScanCacheFaultHook(nullptr);
    EXPECT_NE(Olefile(f.knn).find("_VYK_ScanDataNew"), std::string::npos);
    CFileTreeNode loaded;
    ASSERT_EQ(1, LoadScanCache(&f.task, &loaded, 0));
    // late.txt was part of the tree whose save was stopped. Its absence, together with a.txt being
    // there, shows that the load took the old stream and ignored the unfinished one beside it.
    EXPECT_EQ(nullptr, loaded.FindItem(u"late.txt", 0));
    EXPECT_NE(nullptr, loaded.FindItem(u"a.txt", 0));
    // The next complete save takes the new stream's place.
    ASSERT_EQ(1, SaveScanCache(&f.task, f.engine->GetTree(), 0));
    EXPECT_EQ(std::string::npos, Olefile(f.knn).find("_VYK_ScanDataNew"));
    CFileTreeNode again;
    ASSERT_EQ(1, LoadScanCache(&f.task, &again, 0));
    EXPECT_NE(nullptr, again.FindItem(u"late.txt", 0));
}

namespace {

// A run as the scan-and-compare phase makes it: the last snapshot loaded first.
CFileTreeNode* RunWithSnapshot(Fixture& f)
{
    // Differs from Fixture::Run in one step: the snapshot is loaded into the engine's own tree
    // after the set-up and before the comparison, and the result of the load is passed on to the
    // engine. The returned tree belongs to f.engine and is valid until the next run releases that
    // engine.
    if (f.engine) f.engine->Release();
    f.engine = new CKestranehroniser(&f.task);
    f.task.pEngine = f.engine;
    EXPECT_EQ(1, f.engine->InitFileSystems(1)) << U8(f.task.szLastError);
    f.engine->SetSnapshotLoaded(LoadScanCache(&f.task, f.engine->GetTree(), 0));
    EXPECT_EQ(1, f.engine->ListAndCompare()) << U8(f.task.szLastError);
    EXPECT_EQ(1, f.engine->ExecutePlan()) << U8(f.task.szLastError);
    return f.engine->GetTree();
}

void ExpectNothingPlanned(CFileTreeNode* tree)
{
    // The blanks around "action=0" are part of the search, so an action that merely starts with 0
    // or contains it, such as 408, does not match.
    for (const std::string& line : TreeLines(tree)) EXPECT_NE(std::string::npos, line.find(" action=0 ")) << line;
}

// The inode number tells a file that was left alone from one replaced by another file with equal
// contents, which a comparison of bytes cannot do. It is 0 if the file cannot be examined.
ino_t InodeOf(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// A save that would write what the file holds already leaves the file as
// it was (not even replaced), and the next run still plans nothing; so
// does the first run after the one that made the target's folders. A run
// that plans nothing can still change the snapshot: a file that appeared
// alike on both sides is recorded.
TEST(ScanCache, AnUnchangedRunLeavesTheFileAsItWas)
{
    Fixture f;
    f.Run();
    ASSERT_EQ(1, SaveScanCache(&f.task, f.engine->GetTree(), 0));
    const std::vector<unsigned char> saved = ReadFileBytes(f.knn);
    const ino_t inode = InodeOf(f.knn);

    CFileTreeNode* tree = RunWithSnapshot(f);
    ExpectNothingPlanned(tree);
    EXPECT_EQ(1, SaveScanCache(&f.task, tree, 0));
    EXPECT_EQ(saved, ReadFileBytes(f.knn));
    EXPECT_EQ(inode, InodeOf(f.knn));
    // This call releases the engine that owns the tree used above, so tree is assigned anew before
    // its next use.
    ExpectNothingPlanned(RunWithSnapshot(f));

    // Both sides get the same file, so there is nothing to copy, but the snapshot lacks it. This
    // separates "nothing planned" from "nothing to save".
    WriteNativeAt(f.one + "/both.txt", "both", 1600000000);
    WriteNativeAt(f.two + "/both.txt", "both", 1600000000);
    tree = RunWithSnapshot(f);
    ExpectNothingPlanned(tree);
    EXPECT_EQ(1, SaveScanCache(&f.task, tree, 0));
    EXPECT_NE(saved, ReadFileBytes(f.knn));
    CFileTreeNode loaded;
    ASSERT_EQ(1, LoadScanCache(&f.task, &loaded, 0));
    EXPECT_NE(nullptr, loaded.FindItem(u"both.txt", 0));
    EXPECT_EQ(std::string::npos, Olefile(f.knn).find("_VYK_ScanDataNew"));
}

TEST(ScanCache, ANewerFormatAndADamagedSnapshotAreNotRead)
{
    Fixture f;
    f.Run();
    ASSERT_EQ(1, SaveScanCache(&f.task, f.engine->GetTree(), 0));
    // One above the version the code writes is enough to be refused. The save that follows still
    // succeeds on this file and puts a readable snapshot in place for the second half of the test.
    PatchHeaderVersion(f.knn, u"_VYK_ScanHeader", kScanCacheVersion + 1);
    CFileTreeNode loaded;
    EXPECT_EQ(0, LoadScanCache(&f.task, &loaded, 0));
    EXPECT_EQ(0, loaded.GetCount());

    // A snapshot stream cut short is refused whole.
    ASSERT_EQ(1, SaveScanCache(&f.task, f.engine->GetTree(), 0));
    IStorage* root = nullptr;
    ASSERT_EQ(S_OK, StgOpenStorage(Fixture::W(f.knn).c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                   nullptr, 0, &root));
    IStorage* sub = nullptr;
    ASSERT_EQ(S_OK, root->OpenStorage(Fixture::W(StorageName(f.task.guid)).c_str(), nullptr,
                                      STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub));
    IStream* s = nullptr;
    ASSERT_EQ(S_OK, sub->OpenStream(u"_VYK_ScanData", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &s));
    ULARGE_INTEGER size{};
    // Keeps the first 40 bytes, so the snapshot starts correctly and ends too early. The tree must
    // come back empty rather than hold the items read before the cut.
    size.QuadPart = 40;
    s->SetSize(size);
    s->Release();
    sub->Release();
    root->Commit(STGC_DEFAULT);
    root->Release();
    CFileTreeNode cut;
    EXPECT_EQ(0, LoadScanCache(&f.task, &cut, 0));
    EXPECT_EQ(0, cut.GetCount());
}

// The loading counterpart of the task log's waiting test: the snapshot is read once the short hold
// ends, and the load returns 0 while the long hold lasts.
TEST(ScanCache, AFileHeldByAnotherProcessDelaysTheLoadAndThenFailsIt)
{
    Fixture f;
    f.Run();
    ASSERT_EQ(1, SaveScanCache(&f.task, f.engine->GetTree(), 0));
    SetTaskStorageRetry(100, 800);
    {
        ChildProcess holder({TVX_ENGINE_TEST_HELPER, "hold-storage", f.knn, "300"});
        std::string line;
        ASSERT_TRUE(holder.ReadLine(line));
        ASSERT_EQ("held", line);
        CFileTreeNode loaded;
        EXPECT_EQ(1, LoadScanCache(&f.task, &loaded, 0));
        EXPECT_EQ(0, holder.Wait());
    }
    {
        ChildProcess holder({TVX_ENGINE_TEST_HELPER, "hold-storage", f.knn, "3000"});
        std::string line;
        ASSERT_TRUE(holder.ReadLine(line));
        ASSERT_EQ("held", line);
        CFileTreeNode loaded;
        EXPECT_EQ(0, LoadScanCache(&f.task, &loaded, 0));
        holder.Kill(9);
        holder.Wait();
    }
}

// The scan cache file is shared by the tasks of one task file, and the GUID selects the
// sub-storage. Saving and deleting the second task's snapshot must leave the first one readable,
// and deleting it again returns 0 because nothing is left to delete.
TEST(ScanCache, TwoTasksOfOneTaskFileKeepSeparateSnapshots)
{
    Fixture f;
    f.Run();
    ASSERT_EQ(1, SaveScanCache(&f.task, f.engine->GetTree(), 0));
    tagSYNC_ITEM other;
    other.guid = TaskGuid(0xCAFE0002);
    CFileTreeNode small;
    int added = 0;
    small.AddEntry(u"only-other.txt", 0, 0, 130000000000000000ull, 3, 0, 1, 3, 0, &added, 0, 0, 0, 0);
    ASSERT_EQ(1, SaveScanCache(&other, &small, 0));

    CFileTreeNode mine, theirs;
    ASSERT_EQ(1, LoadScanCache(&other, &theirs, 0));
    ASSERT_EQ(1, theirs.GetCount());
    EXPECT_EQ(u"only-other.txt", std::u16string(theirs.GetItem(0)->GetName()));
    EXPECT_EQ(1, DeleteTaskScanCache(&other));
    EXPECT_EQ(0, DeleteTaskScanCache(&other));
    CFileTreeNode gone;
    EXPECT_EQ(0, LoadScanCache(&other, &gone, 0));
    ASSERT_EQ(1, LoadScanCache(&f.task, &mine, 0));
    EXPECT_NE(nullptr, mine.FindItem(u"a.txt", 0));
}

TEST(ScanCache, TheHeaderCarriesTheTaskStatistics)
{
    Fixture f;
    f.Run();
    // SaveScanCache takes no statistics argument; it writes this one program-wide record into the
    // header of the scan cache, and LoadScanStatistics fills the same record again.
    CTaskStatistics* statistics = GetProgramTaskStatistics();
    // The record is the program's one: start from none of earlier tests'
    // accounts, nor their days and months, which the real clock dated after
    // this test's own day (the newest day would stay ahead of it).
    const auto clear = [statistics] {
        for (auto& day : statistics->days) day = CStatisticsAccountsDay();
        for (auto& month : statistics->months) month = tagSTATISTICS_MONTH();
        statistics->dMonthEstimate = 0;
    };
    clear();
    // A fixed clock pins the day the account is booked on, so the test can look for it in days[30]
    // whatever the real date is.
    statistics->pfnLocalTime = [](SYSTEMTIME* now) {
        *now = SYSTEMTIME{};
        now->wYear = 2026, now->wMonth = 12, now->wDay = 16, now->wHour = 10;
    };
    tagSTATISTICS_CLOUD_ACCOUNT account;
    account.dwKind = 0x80;
    SafeCopyW(account.szAccountId, u"AKIDEXAMPLE", 256);
    account.counters.dwProcessed = 77;
    ASSERT_EQ(1, AddAccountToDay(statistics, account, 0));
    ASSERT_EQ(1, SaveScanCache(&f.task, f.engine->GetTree(), 0));
    // Only the entry under test is emptied, so finding exactly one account afterwards proves that
    // it came from the file and not from memory.
    statistics->days[30].lists[0].clear();
    ASSERT_EQ(1, LoadScanStatistics(kUserTaskFile));
    ASSERT_EQ(1u, statistics->days[30].lists[0].size());
    EXPECT_EQ(77u, statistics->days[30].lists[0][0].counters.dwProcessed);
    EXPECT_EQ(u"AKIDEXAMPLE", std::u16string(statistics->days[30].lists[0][0].szAccountId));
    PatchHeaderVersion(f.knn, u"_VYK_ScanHeader", kScanStatisticsSince);   // too old to hold them
    EXPECT_EQ(0, LoadScanStatistics(kUserTaskFile));
    // The record and its clock outlive the test, so both are put back before later tests use them.
    clear();
    statistics->pfnLocalTime = nullptr;
}

// Saves one resume entry, checks the stored form, and loads it into a second manager, so the
// answer comes from the file and not from the object that was saved. No engine run is needed,
// because the resume functions work from the task and the manager alone.
TEST(ResumeFile, ResumeStateIsSavedAndLoadedPerTask)
{
    Fixture f;
    CSharedReadWriteFileMngr saved;
    ASSERT_EQ(1, saved.AddTempResume(Fixture::W(f.one + "/a.txt").c_str(), u"/remote/a.txt", 2, 0));
    ASSERT_EQ(1, SaveResumeData(&f.task, &saved));
    const std::string listing = Olefile(f.dir.Join("state/tasks.rsm"));
    EXPECT_NE(listing.find("_VYK_ResumeHeader 8 56594b5f46445300"), std::string::npos) << listing;
    EXPECT_NE(listing.find(StorageName(f.task.guid) + "/"), std::string::npos) << listing;

    CSharedReadWriteFileMngr loaded;
    EXPECT_EQ(1, LoadResumeData(&f.task, &loaded));
    EXPECT_EQ(1u, loaded.TempResumeCount());
    EXPECT_EQ(2, loaded.CheckTempResume(Fixture::W(f.one + "/a.txt").c_str(), u"/remote/a.txt", 2));
    EXPECT_EQ(1, DeleteTaskResumeData(&f.task));
    CSharedReadWriteFileMngr none;
    EXPECT_EQ(0, LoadResumeData(&f.task, &none));
}

// Saving the state the file holds already leaves the file as it was; a
// changed state is written.
TEST(ResumeFile, AnUnchangedStateLeavesTheFileAsItWas)
{
    Fixture f;
    const std::string rsm = f.dir.Join("state/tasks.rsm");
    CSharedReadWriteFileMngr manager;
    // Saving a manager without entries still creates the file. That file is the baseline for the
    // comparison of bytes and inode after the second save.
    ASSERT_EQ(1, SaveResumeData(&f.task, &manager));
    const std::vector<unsigned char> empty = ReadFileBytes(rsm);
    const ino_t inode = InodeOf(rsm);
    EXPECT_EQ(1, SaveResumeData(&f.task, &manager));
    EXPECT_EQ(empty, ReadFileBytes(rsm));
    EXPECT_EQ(inode, InodeOf(rsm));

    ASSERT_EQ(1, manager.AddTempResume(Fixture::W(f.one + "/a.txt").c_str(), u"/remote/a.txt", 2, 0));
    ASSERT_EQ(1, SaveResumeData(&f.task, &manager));
    EXPECT_NE(empty, ReadFileBytes(rsm));
    CSharedReadWriteFileMngr loaded;
    EXPECT_EQ(1, LoadResumeData(&f.task, &loaded));
    EXPECT_EQ(2, loaded.CheckTempResume(Fixture::W(f.one + "/a.txt").c_str(), u"/remote/a.txt", 2));
    const std::vector<unsigned char> one = ReadFileBytes(rsm);
    EXPECT_EQ(1, SaveResumeData(&f.task, &manager));
    EXPECT_EQ(one, ReadFileBytes(rsm));
}

// One changed byte anywhere in the snapshot, or a count that no longer
// fits the records: no snapshot at all, said, and the file kept aside. A
// snapshot without its sum (an older writer) still reads.
TEST(ScanCache, ADamagedSnapshotIsRefusedWholeAndKeptAside)
{
    // loads is the result expected from LoadScanCache after the edit; an edit that returns nullopt
    // removes the stream.
    struct Case {
        const char* name;
        const WCHAR* stream;
        std::function<std::optional<std::string>(std::string)> edit;
        int loads;
    };
    const Case cases[] = {
        {"a flipped byte", u"_VYK_ScanData", [](std::string b) { return Flip(b, b.size() / 2); }, 0},
        {"the first byte", u"_VYK_ScanData", [](std::string b) { return Flip(b, 0); }, 0},
        {"a flipped sum", u"_VYK_ScanDataSum", [](std::string b) { return Flip(b, b.size() - 1); }, 0},
        {"records left over", u"_VYK_ScanData", [](std::string b) { return b + std::string(16, '\0'); }, 0},
        {"an older file", u"_VYK_ScanDataSum", [](std::string) { return std::optional<std::string>(); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case brings a new folder, so a .damaged file from an earlier case
        // cannot satisfy the check for this one.
        Fixture f;
        f.Run();
        ASSERT_EQ(1, SaveScanCache(&f.task, f.engine->GetTree(), 0));
        // The sum is 12 bytes in a stream of its own, apart from the data. That is why one case
        // can remove it and still leave a snapshot that loads.
        EXPECT_NE(Olefile(f.knn).find(StorageName(f.task.guid) + "/_VYK_ScanDataSum 12 "), std::string::npos);
        EditTaskStream(f.knn, f.task.guid, c.stream, c.edit);
        CFileTreeNode loaded;
        std::u16string damage;
        EXPECT_EQ(c.loads, LoadScanCache(&f.task, &loaded, 0, &damage));
        if (c.loads) {
            // The four items are sub, sub\b.txt, a.txt and same.txt, so the snapshot without a sum
            // is read in full.
            EXPECT_EQ(4u, SnapshotLines(&loaded).size());
            EXPECT_TRUE(damage.empty());
            // The next save gives it a sum.
            ASSERT_EQ(1, SaveScanCache(&f.task, f.engine->GetTree(), 0));
            EXPECT_NE(Olefile(f.knn).find("/_VYK_ScanDataSum 12 "), std::string::npos);
            continue;
        }
        EXPECT_EQ(0, loaded.GetCount());
        // A refusal for damage also fills the text argument, which stays empty when the load
        // succeeds.
        EXPECT_NE(std::u16string::npos, damage.find(u"is damaged")) << U8(damage.c_str());
        // The copy is compared with the file after the load, so both must exist: the load keeps
        // the damaged bytes aside and leaves the original where it is until the next save.
        EXPECT_EQ(ReadFileBytes(f.knn), ReadFileBytes(f.knn + ".damaged"));
        // A save writes a sound snapshot over it.
        ASSERT_EQ(1, SaveScanCache(&f.task, f.engine->GetTree(), 0));
        CFileTreeNode again;
        EXPECT_EQ(1, LoadScanCache(&f.task, &again, 0));
    }
}

// A count in the run list that disagrees with the stream, or a changed
// byte, is damage: the runs are found again from their own streams, none
// drops out of the log, and the next run writes a sound list. A list
// without its trailing sum (an older writer) reads as it is.
TEST(TaskLog, ADamagedRunListLosesNoRun)
{
    // damaged tells whether the edit has to be noticed, which shows in the .damaged file. The runs
    // have to come back in either case.
    struct Case {
        const char* name;
        std::function<std::optional<std::string>(std::string)> edit;
        bool damaged;
    };
    const Case cases[] = {
        {"a smaller count", [](std::string b) { return WithCount(b, 1); }, true},
        {"a larger count", [](std::string b) { return WithCount(b, 7); }, true},
        {"a flipped time", [](std::string b) { return Flip(b, 4 + 16 + 3); }, true},
        {"a cut trailer", [](std::string b) { return b.substr(0, b.size() - 3); }, true},
        {"an older list", [](std::string b) { return b.substr(0, b.size() - 8); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.Run();
        const std::u16string db = Fixture::W(f.knl);
        // Three runs make the list 4 + 3 * 16 + 8 = 60 bytes. Cutting 3 bytes leaves 57, a broken
        // trailer; cutting 8 leaves 52, the form without a trailer. The flipped byte, 4 + 16 + 3,
        // is the high byte of the second run's month.
        const FILETIME times[] = {LocalNowMinus(3 * kHour), LocalNowMinus(2 * kHour), LocalNowMinus(kHour)};
        for (const FILETIME& t : times)
            ASSERT_EQ(1, CreateTaskLog(db.c_str(), &f.task, f.engine->GetTree(), nullptr, &t));
        EditTaskStream(f.knl, f.task.guid, u"_VYK_LogList", c.edit);
        // Taken before the list is read, so the later comparison with the .damaged file shows that
        // the bytes set aside are the ones from before the runs were recovered.
        const std::vector<unsigned char> damagedBytes = ReadFileBytes(f.knl);
        std::vector<SYSTEMTIME> list = RunList(f);
        ASSERT_EQ(3u, list.size());
        // The times must match in order as well, so recovery from the run streams has to give back
        // the sequence the list had, including the entry whose stored month was changed.
        for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(SameTime(list[i], times[i])) << i;

        const FILETIME now = LocalNowMinus(0);
        ASSERT_EQ(1, CreateTaskLog(db.c_str(), &f.task, f.engine->GetTree(), nullptr, &now));
        list = RunList(f);
        ASSERT_EQ(4u, list.size());
        EXPECT_TRUE(SameTime(list[3], now));
        if (c.damaged) EXPECT_EQ(damagedBytes, ReadFileBytes(f.knl + ".damaged"));
        else EXPECT_NE(0, ::access((f.knl + ".damaged").c_str(), F_OK));
        // The rewritten list has four runs and a trailer again: 4 + 4 * 16 + 8 = 76 bytes,
        // starting with the count 4. This also holds for the older list, which gains its trailer
        // with this write.
        EXPECT_NE(Olefile(f.knl).find(StorageName(f.task.guid) + "/_VYK_LogList 76 04000000"), std::string::npos);
    }
}
