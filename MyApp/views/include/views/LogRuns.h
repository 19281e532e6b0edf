// What the log view keeps of a task's logged runs, apart from its window:
// the runs as records at fixed places (a row refers to its run record for
// the record's whole life, whatever is deleted before it), the checks on
// names the log stored before a path is built from them, the backup folder
// a run's deletion may remove, export names, the next-failed search and
// the restore thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/TaskLog.h"
#include "filesys/FileTree.h"

class CFolderRestorer;
struct tagSYNC_ITEM;

// One run of the log: its header and, once read, its file records.
struct tagLOG_RUN {
    CFileTreeNode container;         // holds the root item; outlives the header
    tagTASK_LOG_HEADER header;
    bool loaded = false;
    void* row = nullptr;             // the view's row of the run
};

class CLogRunList {
public:
    explicit CLogRunList(tagSYNC_ITEM* task);
    // The task's runs from its log database, oldest first; their count.
    int Load();
    int GetCount() const { return static_cast<int>(m_runs.size()); }
    tagLOG_RUN* GetRun(int index) const;
    // Reads the run with its file records when not yet read; false when
    // the log holds no tree for it.
    bool EnsureLoaded(tagLOG_RUN* run);
    // Frees a run's records (read again on the next EnsureLoaded).
    void Unload(tagLOG_RUN* run);
    // Removes the oldest run from the log and from the list; the other
    // records stay where they are. False without runs.
    bool DeleteOldest();
    const WCHAR* Database() const { return m_database; }

private:
    tagSYNC_ITEM* m_task;
    WCHAR m_database[1024] = {};
    std::vector<std::unique_ptr<tagLOG_RUN>> m_runs;
};

// A name the log stored is one path part: not empty, not "." or "..", no
// separator and no NUL inside its stored size.
bool IsSafeStoredName(const CFileTreeItem* item);
// The selection with every item refused whose name, or an ancestor's name
// up to the run's root, is not safe; a folder with such an item below it
// stands for its safe children instead. refused gets the relative path of
// each refused item.
std::vector<CFileTreeItem*> SafeRestoreSelection(const std::vector<CFileTreeItem*>& selection,
                                                 std::vector<std::u16string>* refused);

// The local folder whose deletion goes with the run's ("Delete log data
// and backup file"): only for a local backup kind (0 or 0x400), a run with
// a backup sub-folder name that is one safe path part, below an absolute
// location that is neither "/" nor a mount point. Zipped backups: the
// dated zip file. Empty when nothing may be deleted; why into reason.
std::u16string RunBackupLocation(const tagTASK_LOG_HEADER* header, bool* isZipFile, std::u16string* reason);

// "YYYYMMDD-hhmmss.csv" or ".html" of the run's time.
std::u16string ProposedExportName(const SYSTEMTIME& runTime, bool html);

// Record rules of the searches.
bool IsFailedRecord(const CFileTreeItem* item);
bool IsConflictRecord(const CFileTreeItem* item);
// The next record after start (document order below root's node) that the
// rule accepts, wrapping once to the first; start null begins at the top.
// Null when no record matches.
CFileTreeItem* FindNextRecord(CFileTreeNode* root, const CFileTreeItem* start,
                              bool (*rule)(const CFileTreeItem*));

// The restore thread: it owns its copy of the selection; the run's records
// must stay while it runs (the view disables collapse and delete). Stop
// aborts and joins; the destructor stops.
class CRestoreJob {
public:
    CRestoreJob() = default;
    ~CRestoreJob() { Stop(); }
    CRestoreJob(const CRestoreJob&) = delete;
    CRestoreJob& operator=(const CRestoreJob&) = delete;
    // Starts Prepare and Restore of the safe part of the selection on a
    // thread; done runs on that thread at the end with the restore's
    // result (0 when nothing could be prepared).
    bool Start(CFolderRestorer* restorer, DWORD mode, tagLOG_RUN* run, std::vector<CFileTreeItem*> selection,
               std::function<void(int)> done);
    bool Running() const;
    void Stop();
    // Waits for the end without aborting.
    void Join();

private:
    CFolderRestorer* m_restorer = nullptr;
    std::thread m_thread;
    std::shared_ptr<std::atomic<bool>> m_running;
};
