// End-to-end runs of real tasks: a project written the way the desktop
// program makes its tasks, run by the service program itself
// (`TarvenixSvc NoSvc -file:P -sync:S<id>`) in a scratch folder with its
// own data and settings folders, and the trees compared by content and
// times afterwards.
//
// Adding rows: put them in a file of your own, tests/e2e/<Topic>E2eTest.cpp,
// and list that file in tests/e2e/CMakeLists.txt (one line). A row:
//
//   E2eScratch s;                                   // scratch folder, service folders
//   MakeTree(s.Path("one"), AwkwardFiles());        // old times, awkward names
//   E2eProject p(s.Path("p.qmvr"));
//   tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(s.Path("one")), LocalSide(s.Path("two")));
//   t.CopyOptions.iNumOfThread = 4;                 // options as their pages store them
//   p.Save();
//   E2eRun run = s.Run(p, t);                       // the service program's run
//   EXPECT_EQ(0, run.exitCode) << run;
//   EXPECT_SAME_TREE(s.Path("one"), s.Path("two"));
//   EXPECT_MOVES_NOTHING(s, p, t, s.Path("two"));   // an unchanged rerun
//   E2eRun killed = s.RunKilledWhen(p, t, [&] { return CountEntries(s.Path("two")) > 100; });
//                                                   // kill -9 half-way, then run again
//
// Other side kinds: E2eSide{SIDE_ZIP, path, [](CVykPropertyBag& b) { ... }}
// fills the side's settings bag as the side's page stores it. Servers on
// 127.0.0.1 come from tests/support (S3rverServer, SshdServer, ...).
//
// Every path a row touches lies inside its scratch folder; the service's
// process group is killed when a run overstays its time or the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/TempDir.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

// ---------------------------------------------------------------- tasks

// What a task does, as chosen on the desktop's General and Delete pages.
enum class E2eMode {
    Copy,     // one way (side 1 to side 2), nothing deleted
    Mirror,   // one way, side 2 made equal to side 1 (deletions too)
    TwoWay,   // both ways; a deletion on one side deletes on the other
    Backup,   // one way, nothing deleted, replaced files kept as versions in the backup folder
};

// One side of a task: its kind, its folder text and its settings bag.
struct E2eSide {
    DWORD kind = SIDE_LOCAL;
    std::string folder;
    std::function<void(CVykPropertyBag&)> settings;   // the back-end's settings, when it has any
};
inline E2eSide LocalSide(const std::string& folder) { return E2eSide{SIDE_LOCAL, folder, {}}; }
// A cloud RAID over local member folders as the desktop's RAID page stores
// it: the member list (the last folder the parity member) with position
// tables made once, the protected password and the list's digest. folder
// is the path inside the RAID. Give both tasks of a store and a restore
// the same side: another call makes other tables.
E2eSide RaidSide(const std::string& folder, const std::vector<std::string>& members, const std::u16string& password);
// The same over members of any kind: each member's kind and the settings
// its page stores (its "strRootDir" among them); the last is the parity.
E2eSide RaidSide(const std::string& folder, const std::vector<E2eSide>& members, const std::u16string& password);
// The RAID side raid with one more data member, as the RAID page stores a
// changed member list: reconciled with the list before, saved with the
// password and a new digest.
E2eSide RaidSideWithMember(const E2eSide& raid, const E2eSide& member);

// Which file a project is: the service's task file (service tasks), or a
// user's project as the desktop's File > Save writes it (the default group).
enum class E2eProjectForm { Service, User };

// A project of service tasks (the service's task file form), or a user's.
class E2eProject {
public:
    explicit E2eProject(std::string path, E2eProjectForm form = E2eProjectForm::Service);
    E2eProject(const E2eProject&) = delete;
    E2eProject& operator=(const E2eProject&) = delete;

    // A new task as the desktop's wizard makes it: the record's defaults, a
    // random identity and the first free id (or id), the sides and the
    // mode, then every option page reset and fitted to the sides
    // (AdjustTaskOptions). The backup a local pair gets by default (a
    // folder beside side 1, "<side 1>.bak") stays on. Change options on
    // the record afterwards, as their pages would store them.
    tagSYNC_ITEM& AddTask(E2eMode mode, const E2eSide& side1, const E2eSide& side2, uint32_t id = 0);
    // Turns the backup on into side (its folder created by the run), as
    // the Backup page stores it.
    static void BackupInto(tagSYNC_ITEM& task, const E2eSide& side, bool zip = false);
    // The checks the desktop makes when its task sheet closes, then the
    // task file written; fails the test when it cannot be written.
    void Save();

    const std::string& Path() const { return m_path; }
    // The result file the runs leave beside the project.
    std::string ResultPath() const;
    CTaskMngr& Tasks() { return m_tasks; }

private:
    CSyncGroup* Group(int create);
    std::string m_path;
    E2eProjectForm m_form;
    CTaskMngr m_tasks;
};

// What the last run left in the result file for the task.
struct E2eTaskResult {
    bool found = false;       // the result file names the task
    int ok = 0;               // items done (copied, deleted, ...)
    int failed = 0;           // items that failed
    uint32_t lastError = 0;
    std::string lastErrorText;
};
E2eTaskResult ReadTaskResult(const std::string& project, uint32_t id);
// Every text the task's last logged run keeps in its error table (the
// task logs below root), one a line.
std::string LastRunErrorTexts(const std::string& root, tagSYNC_ITEM& task);
// The result code of every item the task's last logged run logged, by its
// path relative to the sides' roots (a folder's with a trailing '/').
std::map<std::string, int32_t> LastRunItemResults(const std::string& root, tagSYNC_ITEM& task);

// ---------------------------------------------------------------- runs

// One run of the service program.
struct E2eRun {
    int exitCode = -1;   // 128 + signal when it was killed
    bool timedOut = false;
    std::string out, err;
};
std::ostream& operator<<(std::ostream& os, const E2eRun& run);

// A service program running in the background.
class E2eProcess {
public:
    E2eProcess(pid_t pid, std::string outPath, std::string errPath);
    ~E2eProcess();   // kills what still runs
    E2eProcess(const E2eProcess&) = delete;
    E2eProcess& operator=(const E2eProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    // True while the program has not ended.
    bool Running();
    // SIGKILL to the program and everything it started (its process group).
    void KillHard();
    // Waits up to timeoutMs (killing it then, timedOut set).
    E2eRun Wait(int timeoutMs = 120000);

private:
    pid_t m_pid;
    std::string m_outPath, m_errPath;
    int m_status = -1;
};

// A scratch folder for one row: the trees, the project and the service
// program's own data, settings, run, runtime (named objects) and
// temporary folders (data/, config/, user-data/, user-config/, run/,
// runtime/, tmp/).
class E2eScratch {
public:
    E2eScratch();
    E2eScratch(const E2eScratch&) = delete;
    E2eScratch& operator=(const E2eScratch&) = delete;

    const std::string& Root() const { return m_dir.Path(); }
    std::string Path(const std::string& relative) const { return m_dir.Join(relative); }

    // `TarvenixSvc NoSvc -file:project -sync:list` to its end.
    E2eRun RunList(const std::string& project, const std::string& list, int timeoutMs = 120000);
    E2eRun Run(const E2eProject& project, const tagSYNC_ITEM& task, int timeoutMs = 120000);
    // The same started in the background.
    std::unique_ptr<E2eProcess> Start(const std::string& project, const std::string& list);
    // Runs the task and kills it with SIGKILL as soon as ready() is true
    // (asked every millisecond). The run's exit code is 128 + 9 when it
    // was killed; a run that ended first keeps its own.
    E2eRun RunKilledWhen(const E2eProject& project, const tagSYNC_ITEM& task, const std::function<bool()>& ready,
                         int timeoutMs = 120000);
    // Any arguments to the service program.
    std::unique_ptr<E2eProcess> StartProgram(const std::vector<std::string>& args);
    // The service's application log.
    std::string AppLog() const;

private:
    TempDir m_dir;
};

// ---------------------------------------------------------------- trees

// A time stamp: seconds since 1970 and nanoseconds.
struct E2eTime {
    int64_t sec = 0;
    long nsec = 0;
};
// 2009-03-14 15:09:26.535897932 UTC: years back, with nanoseconds.
constexpr E2eTime kOldTime{1237043366, 535897932};

// A file (or, with a trailing '/', a folder) to make, relative to a root.
struct E2eFile {
    std::string path;
    std::string content;
    E2eTime mtime{};   // 0: an old time of its own (kOldTime, a day and 1 ns more per file)
    mode_t mode = 0;   // 0: 0644 for files, 0755 for folders
};

// Makes the files and folders (parents as needed) under root; folders get
// their times after their contents. Fails the test on an error.
void MakeTree(const std::string& root, const std::vector<E2eFile>& files);
// Writes content into the file and sets its time (and mode when given).
void WriteFileAt(const std::string& path, const std::string& content, E2eTime mtime, mode_t mode = 0);
void SetTime(const std::string& path, E2eTime mtime);

// Names users have: '%', '#', '+', '&', "'", blanks, leading dots, é
// written NFC and NFD side by side, CJK, emoji, long names, nested
// folders, an empty file, an empty folder and a few MiB of random bytes.
// No two names differ only in case (see CaseTwinFiles).
std::vector<E2eFile> AwkwardFiles();
// "Case.txt" and "case.txt", "Dir/x" and "dir/x": names that differ only in case.
std::vector<E2eFile> CaseTwinFiles();
// count files of about size bytes each under n folders, for runs that
// take long enough to be interrupted.
std::vector<E2eFile> ManyFiles(int count, size_t size, int folders = 16);
// Entries below root, counted without reading them (cheap enough to ask
// every millisecond while a run goes on).
size_t CountEntries(const std::string& root);

// One entry of a tree snapshot.
struct E2eEntry {
    char type = '?';      // 'f' file, 'd' folder, 'l' symbolic link, 'o' other
    std::string sha256;   // files: of the content; links: of the target text
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;
    mode_t mode = 0;      // permission bits
    uint64_t inode = 0;
};
using E2eTree = std::map<std::string, E2eEntry>;   // by path relative to the root

// Every entry below root (not root itself); skip, when given, leaves out
// relative paths for which it is true (and what lies below them).
E2eTree Snapshot(const std::string& root, const std::function<bool(const std::string&)>& skip = {});

struct E2eCompare {
    bool modes = true;        // permission bits of files
    bool fileTimes = true;    // modification times of files
    bool folderTimes = false; // modification times of folders
    int64_t timeResolutionNs = 100;   // times closer than this are equal
};
// The differences of b from a as lines ("missing x", "content x", ...);
// empty when equal.
std::vector<std::string> TreeDifferences(const E2eTree& a, const E2eTree& b, const E2eCompare& how = {});
// The entries that changed in any way (content, times, mode, inode, even
// a change time), appeared or went away between two snapshots of one tree.
std::vector<std::string> TreeChanges(const E2eTree& before, const E2eTree& after);
std::string JoinLines(const std::vector<std::string>& lines);

#define EXPECT_SAME_TREE(rootA, rootB)                                                                  \
    do {                                                                                                 \
        const auto e2eDiff_ = TreeDifferences(Snapshot(rootA), Snapshot(rootB));                         \
        EXPECT_TRUE(e2eDiff_.empty()) << (rootB) << " differs from " << (rootA) << ":\n" << JoinLines(e2eDiff_); \
    } while (0)

// Reruns the task unchanged: it ends with 0, every tree given is left
// exactly as it was (no entry rewritten, retimed or touched) and the
// result counts no item done or failed.
void ExpectMovesNothing(E2eScratch& scratch, const E2eProject& project, const tagSYNC_ITEM& task,
                        const std::vector<std::string>& roots);
#define EXPECT_MOVES_NOTHING(scratch, project, task, ...)                                                \
    do {                                                                                                 \
        SCOPED_TRACE("unchanged rerun");                                                                  \
        ExpectMovesNothing(scratch, project, task, {__VA_ARGS__});                                      \
    } while (0)
