// The engine of one task run: CKestranehroniser, bound to one task record,
// owning the three side contexts, the comparison tree, the filters, the
// file systems of the sides, the worker slots, the rate limiter and the
// notification sinks.
//
// One class, many source files (MyApp/engine/src), one group of operations
// each, so that a group lands without touching the others:
//   KestraneEngine.cpp  construction, destruction, IUnknown, the file
//                       systems' sink, mail sink, Abort, sinks, status and
//                       error recording, side contexts, action texts
//   KestraneSides.cpp   side set-up (InitFileSystems), the factory steps
//                       (CreateFileSystem), AssignSourceTarget,
//                       CloseFileSystems, item result texts
//   SideFactory.cpp     the table of side kinds and its registration hook
//                       (engine/SideFactory.h)
//   ShadowCopy.cpp      shadow copies (CreateShadowCopy, ReleaseShadowCopy)
//   Progress.cpp        progress phases and the file systems' byte progress
//                       (with the notifications and statistics to come)
//   FileUpdate.cpp      IUpdateFile: a locally edited file put back
//   CompareWalk.cpp     listing both sides into the tree (ListSides,
//                       Scan_FileTree, MergeListing), the exclusion rules,
//                       the folder walk (CompareFolder), move detection
//   ItemDecision.cpp    the decision for one file (CompareItem)
//   CompareAgain.cpp    re-listing and re-comparing one folder on request
//   ExecutionWalk.cpp   the execution walk (ExecutePlan, WalkTree)
//   ItemActions.cpp     the action of one item
//   RunPhases.cpp       the run phases (Run and the phases it dispatches),
//                       the retry loop of the execution, the cooperative
//                       pause
//   WorkerPool.cpp      the worker threads that carry out item actions
//   VersionFolders.cpp  the backup target's name, the before-task program,
//                       the task add-on library
//   RunLogs.cpp         the end-of-run logs (WriteRunLogs)
//   MetaFiles.cpp       the meta files of sides that cannot keep times
// Beside the class (free functions, their own headers): the task log
// database (TaskLogDatabase.cpp, engine/TaskLog.h), the scan cache and
// resume files (ScanCache.cpp, engine/ScanCache.h), the result file and
// exports (RunExports.cpp, engine/RunExports.h), the result mail
// (ResultMail.cpp, engine/ResultMail.h), the run queue (CSyncMngr.cpp,
// engine/SyncMngr.h).
//   MonitorWatch.cpp    the real-time monitor's run, watch thread and
//                       notification parsing
//   MonitorQueue.cpp    the monitor's event queue and monitor records
//   MonitorApply.cpp    the monitor loop, the queue drain, one change
//   MonitorResync.cpp   folder re-sync, renames on the other side, retries
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "filesys/FileTree.h"
#include "filesys/FilterHelper.h"
#include "filesys/FilterSubFolders.h"
#include "filesys/NetLogon.h"
#include "filesys/ReparsePointGuard.h"
#include "filesys/SharedReadWriteFile.h"
#include "filesys/SyncFileSys.h"
#include "foundation/Arrays.h"
#include "foundation/Buffers.h"
#include "foundation/FileList.h"
#include "platform/istream.h"
#include "platform/mail.h"
#include "platform/sync.h"
#include "platform/wintypes.h"

class CCryptFileName;
class CErrorMessage;
class CMonitorEventList;
class CMonitorRecordLog;
struct tagMONITOR_EVENT_NODE;
class CRateLimiter;
class CRenameHelper;
class CTaskMngr;
class CTaskStatistics;
class IShadowCopyProvider;
class ISyncNotify;
struct tagSYNC_FILTER;
struct tagSYNC_ITEM;
struct tagSYNC_SIDE;
struct tagFOLDER_VISITS;
struct tagWORKER_POOL;
struct tagWORKER_SLOT;
struct tagCOMPARE_BUCKETS;

// Path buffers of the side contexts, in characters.
constexpr int kSidePathSize = 32767;

// Kind codes the set-up stores in a side context (the file system's family;
// FAT is OR-ed onto the local and share codes).
constexpr DWORD SIDE_CONTEXT_FAT = 0x20000000;

// The working context of one side of a run (also used by the restorer and
// the RAID member workers).
struct tagSIDE_CONTEXT {
    DWORD dwKind;                // the factory's kind code, SIDE_CONTEXT_FAT added
    DWORD dwSideType;            // the task's side kind code
    WCHAR szPath[kSidePathSize]; // the side's root, then the relative path worked on
    CSyncFileSys* pFileSys;      // top of the side's layer stack
    CSyncFileSys* pPrimary;      // the engine's own file system of the side; travels with pFileSys
    DWORD dwStep[2];
    tagSIDE_INFO* pCurrent;      // the current tree item's record of this side
    int32_t bPending;            // the folders of the current path are still to be made
    int32_t iRootLength;
    WCHAR szSeparator[2];
    int32_t nCounters[3];
    int32_t bEncryptedNames;
    int32_t bKeepTimes;          // FTP: the side keeps the files' times
    int32_t bSameStoreAsBackup;
};

void InitSideContext(tagSIDE_CONTEXT* context);
// Every field; the file system and its primary only when keep is 0; with
// rootOnly the path only to its root (another thread may be changing the
// rest of it).
void CopySideContext(tagSIDE_CONTEXT* target, const tagSIDE_CONTEXT* source, int keep, int rootOnly = 0);

// A side's display name of an item action code ("1==>2", "Del 2", ...).
const WCHAR* GetActionText(DWORD action, int html);

// Item result texts ("Success", "Failed:Failed, ReadOnly", ...) into text
// (size characters); the characters written.
int GetItemResultText(int32_t code, WCHAR* text, int size);

// Run error codes of the set-up.
constexpr DWORD ENGINE_ERROR_CANCELED = 0x84D40575;        // string 1397
constexpr DWORD ENGINE_ERROR_BAD_PASSWORD = 0x84D4070B;    // string 1803
constexpr DWORD ENGINE_ERROR_AMAZON_DRIVE = 0x84D4057B;    // string 1403
constexpr DWORD ENGINE_ERROR_NO_MEMORY = 0x84D4143D;       // string 5181
constexpr DWORD ENGINE_ERROR_CRYPT_ENGINE = 0x84D406C6;    // string 1734
constexpr DWORD ENGINE_ERROR_CONNECT = 0x84D40582;         // string 1411

// Run status codes (the queue's own, queued and ended, are in
// tasks/SyncItem.h).
constexpr DWORD RUN_STATUS_MONITORING = 0x80000006;
constexpr DWORD RUN_STATUS_STARTING = 0x80010001;
constexpr DWORD RUN_STATUS_BEFORE_APP = 0x80010002;
constexpr DWORD RUN_STATUS_PURGING = 0x80010004;
constexpr DWORD RUN_STATUS_SCANNING = 0x80010005;
constexpr DWORD RUN_STATUS_AFTER_APP = 0x80010009;
constexpr DWORD RUN_STATUS_FINISHING = 0x80040008;
constexpr DWORD RUN_STATUS_AFTER_APP_DONE = 0x80040009;
constexpr DWORD RUN_STATUS_LOGGING = 0x8004000A;
constexpr DWORD RUN_STATUS_SHADOW_COPY = 0x80010003;
constexpr DWORD RUN_STATUS_EXECUTING = 0x80040005;
constexpr DWORD RUN_STATUS_EXECUTING_MONITOR = 0x80040006;
constexpr DWORD RUN_STATUS_COMPARING_ITEM = 0x80020005;
constexpr DWORD RUN_STATUS_COMPARED = 0x80000005;
constexpr DWORD RUN_STATUS_RELISTING = 0x80010006;
constexpr DWORD RUN_STATUS_RECOMPARING = 0x80020006;
constexpr DWORD RUN_STATUS_MOVES = 0x80010007;

// The plan the compare leaves in the tree, for the execution walk: every
// CFileTreeItem holds
//   action   the ITEM_ACTION_* bits to carry out (several may combine: a
//            copy with the backup of the side it overwrites, 0x401);
//   marks    ITEM_MARK_SELECTED: the action is to be carried out; an
//            unselected item with an action is only a proposal the user
//            may select; ITEM_MARK_DIFFERS: the two sides are not equal;
//            ITEM_MARK_PREV_SELECTED / actionExtra: the selection and the
//            action as the compare decided them (undo of the views);
//   result   -1 to do; -3 an equal copy exists under a numbered name; a
//            listing error code on a folder whose contents could not be
//            listed (nothing below it is acted on);
//   a pair item (secondPartOffset set, "old==>new" / "new<==old") stands
//            for a numbered or renamed target: the first name is the
//            source's, the second the target's.
// Folders get their own action (create 1/2, delete 4/8, times
// 0x4000/0x8000) after their contents; a folder's ancestors carry the
// selected mark when anything below is selected; each node's
// engineTotals[0] holds the OR of the selected actions below it. Moves
// found by the move pass: the vanished item carries 0x40000/0x80000 and
// its partner (the new name, unselected, excluded) is in m_movePartners.
// (The ITEM_ACTION_* bits are defined with the tree, filesys/FileTree.h.)
// The counters of a node (CFileTreeNode::engineTotals) the execution walk
// keeps: its items done, failed and backed up, sub-folders included.
constexpr int NODE_TOTAL_SUMMARY = 0;   // the OR of the selected actions below (the compare's)
constexpr int NODE_TOTAL_DONE = 1;
constexpr int NODE_TOTAL_FAILED = 2;
constexpr int NODE_TOTAL_BACKUPS = 3;
constexpr uint8_t ITEM_MARK_SELECTED = 0x1;
constexpr uint8_t ITEM_MARK_PREV_SELECTED = 0x2;
constexpr uint8_t ITEM_MARK_DIFFERS = 0x4;
constexpr uint8_t ITEM_MARK_RESUMABLE = 0x8;
// The conflict kind of a file (in the item's conflict byte, spareByte):
// 1 changed on both sides since the previous run, 2 changed on side 1 and
// deleted on side 2, 3 the reverse.
constexpr uint8_t ITEM_CONFLICT_MASK = 0x03;
// Bits 6-7 of the same byte: the item is being acted upon (set by the
// action, cleared when it ends), so that a monitor's re-compare leaves it
// alone meanwhile.
constexpr uint8_t ITEM_BUSY_MASK = 0xC0;
constexpr uint8_t ITEM_BUSY_ACTING = 0x40;
// What the monitor recounts from its tree (items, actions, bytes to write,
// planned volume): the done, failed and backed-up counts and the done
// volume are the period's own and are kept.
constexpr uint32_t kMonitorRecount = 0x1 | 0x4 | 0x80 | 0x100;
// Sets the monitor's current change record for a scope, then the one
// before (a change's folder re-sync runs inside the change).
struct MonitorEventScope {
    std::atomic<DWORD>& slot;
    DWORD before;
    MonitorEventScope(std::atomic<DWORD>& s, DWORD id) : slot(s), before(s.exchange(id)) {}
    ~MonitorEventScope() { slot.store(before); }
    MonitorEventScope(const MonitorEventScope&) = delete;
    MonitorEventScope& operator=(const MonitorEventScope&) = delete;
};
// What a file view has recounted: the monitor's groups, the done counts
// and volume, and the tree's sizes.
constexpr uint32_t kViewRecount = 0x78D;
// The slots of tagSTATISTICS_SET::uTreeSizes (group 0x400).
constexpr int TREE_SIZE_SIDE1 = 0;
constexpr int TREE_SIZE_SIDE2 = 1;
constexpr int TREE_SIZE_LARGER = 2;    // each item's larger side, summed
constexpr int TREE_SIZE_PLANNED = 3;   // selected items with an action
constexpr int TREE_SIZE_LARGEST_PLANNED = 4;
constexpr int32_t ITEM_RESULT_PENDING = -1;
constexpr int32_t ITEM_RESULT_EQUAL_NUMBERED = -3;
// The folder-exclusion marker file.
extern const WCHAR kExcludeFolderMarker[];
// The meta file in a side's root, and the link file of a link folder.
extern const WCHAR kMetaFileName[];
extern const WCHAR kLinkFileName[];

// The prompt for a run's encryption password. The desktop program sets
// one; without one (the service) a missing password fails the run. Answers
// IDOK when the user gave the password. askNew: the run will encrypt, so
// a new password is asked for with its confirmation.
using CRYPT_PASSWORD_PROMPT = int (*)(tagSYNC_ITEM* task, int askNew, WCHAR* hint, int hintSize, WCHAR* password,
                                      int passwordSize);
void SetCryptPasswordPrompt(CRYPT_PASSWORD_PROMPT prompt);

// The free bytes and the volume of a folder (statvfs and stat by default;
// tests give their own). 0 on success.
using FREE_SPACE_QUERY = int (*)(const char* folder, uint64_t* freeBytes, uint64_t* device);
void SetFreeSpaceQuery(FREE_SPACE_QUERY query);   // null: the system's
// The Yes/No question before a run with too little free space (the
// desktop program's message box); IDYES goes on. Without one the shortage
// is logged and the run goes on.
using FREE_SPACE_PROMPT = int (*)(const WCHAR* text);
void SetFreeSpacePrompt(FREE_SPACE_PROMPT prompt);
// One folder that is to receive bytes (UTF-8 path of a local or share root).
struct tagFREE_SPACE_NEED {
    std::string folder;
    uint64_t bytes;
};
// The needs of folders on one volume are added up; each short volume gives
// a line "Folder [%s] has not enough free space. [Insufficient %s]". With
// ask and a prompt, the lines and "Continue?" are asked (0 when answered
// no); otherwise the lines go to the application log. *shortage (may be
// null) tells whether any volume was short. 1 to go on.
int CheckVolumeFreeSpace(const std::vector<tagFREE_SPACE_NEED>& needs, int ask, int* shortage);
// The run's password prompt (null when none was set).
CRYPT_PASSWORD_PROMPT GetCryptPasswordPrompt();

// What the content-encrypting file system of an encrypted side or backup
// is made with (the engine's and the restorer's).
struct tagCONTENT_CRYPT_ARGS {
    const tagSYNC_ITEM* task;
    const WCHAR* noCompressTypes;   // upper case, without its label
    const WCHAR* password;
    const WCHAR* hint;
    CErrorMessage* errorTable;
    CSharedReadWriteFileMngr* sharedFiles;
    const WCHAR* title;
    IFileSysNotify* sink;
    uint64_t cookie;
};
// With its settings loaded; null with the code (and the text registered in
// the error table, when there is one) when it cannot be made.
CSyncFileSys* NewTaskContentCrypt(const tagCONTENT_CRYPT_ARGS& args, DWORD* code, std::u16string* message);

// A view's request to put back a file edited in a local copy.
struct IUpdateFile {
    // operation 0 a backup version, 1 to side 1, 2 to side 2.
    virtual int UpdateFile(int operation, const WCHAR* localPath, CFileTreeItem* item) = 0;

protected:
    ~IUpdateFile() = default;
};

// The file items of one folder compared by the walk and the workers
// (CompareFolder): each takes the next run of items until none is left,
// so a worker that starts late finds the work done instead of holding up
// the folder.
struct tagCOMPARE_BUCKETS {
    std::vector<CFileTreeItem*> items;
    std::atomic<size_t> next{0};                // the first item not taken yet
    std::vector<tagWORKER_SLOT*> slots;         // the workers it was handed to
    volatile LONG pending = 0;   // handed over, not yet compared
    volatile LONG result = 0;    // OR of the compared runs' results
    // The whole tree's files compared ahead of the walk (CompareTree): the
    // folders in the walk's order and where each one's items begin among
    // the outcomes; per item kCompared with its result (0: the walk takes
    // it), per folder what its compared files add to its summary and result.
    struct FolderSums {
        std::atomic<uint64_t> actions{0};
        std::atomic<int> result{0};
        // The exclusion marker in the folder or one above it (then its
        // files are left as they are).
        static constexpr uint8_t kUnknown = 0, kKept = 1, kHeldOut = 2, kLookingUp = 3;
        std::atomic<uint8_t> excluded{kUnknown};
    };
    std::vector<CFileTreeNode*> nodes;
    std::vector<size_t> starts;
    // Per folder the gathered folder holding it (-1 the root) and the end
    // of its sub-tree among the folders.
    std::vector<int> parents;
    std::vector<size_t> ends;
    std::vector<uint8_t> outcomes;
    std::unique_ptr<FolderSums[]> sums;
    std::atomic<int> participants{1};   // threads taking runs: the size of the next run
    static constexpr uint8_t kCompared = 0x80;
    static constexpr uint8_t kMoveListed = 0x40;   // goes into the move lists
};

// A compare thread's counts, added to the shared ones once a run of items
// is done rather than item by item: the counters' cache lines would pass
// between the threads at every item.
struct tagCOMPARE_TALLY {
    LONG counted = 0, compared = 0, hit = 0, action = 0, conflicts = 0;
    bool moveListed = false;   // the item compared last is one for the move lists
};

class CKestranehroniser : public IUnknown, public IFileSysNotify, public IUpdateFile, public IMailNotify {
public:
    explicit CKestranehroniser(tagSYNC_ITEM* task);
    CKestranehroniser(const CKestranehroniser&) = delete;
    CKestranehroniser& operator=(const CKestranehroniser&) = delete;

    // IUnknown: only IID_IUnknown is answered.
    HRESULT QueryInterface(const GUID& iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IFileSysNotify
    uint32_t GetFileSysNotifyMask() override;
    void OnFileSysProgress(const tagFILESYS_PROGRESS* record) override;
    void OnFileSysMessage(uint64_t cookie, int32_t level, const WCHAR* text) override;

    // IUpdateFile
    int UpdateFile(int operation, const WCHAR* localPath, CFileTreeItem* item) override;

    // IMailNotify
    int GetMailNotifyMask() override;
    void OnMailMessage(const WCHAR* text, const WCHAR* detail) override;

    // Sets the stop flag and stops the sides and the workers; never waits.
    void Abort();
    void AddNotifySink(ISyncNotify* sink);
    void RemoveNotifySink(ISyncNotify* sink);
    void PostStatus(DWORD status, CFileTreeNode* detail);
    // The code and its text into the task's run state (128 characters,
    // "Unknown Error" without a text); with asRunError also the run's
    // error code. Returns the code.
    DWORD SetTaskError(DWORD code, int asRunError);
    // SetTaskError(0x84D40000 | id); with writeLog the string goes to the
    // application log first.
    DWORD SetTaskErrorId(UINT id, int writeLog, int asRunError);

    // --- side set-up (KestraneSides.cpp) ---
    // 1 when the sides are ready; 0 ends the run (its error code is set).
    // full: the scan-and-compare form; 0 the short form of execution.
    int InitFileSystems(int full);
    // Worker 0: the engine's own contexts; k: worker k's. 0 or the last
    // failure code.
    DWORD CreateFileSystem(int worker, tagSIDE_CONTEXT* side1, tagSIDE_CONTEXT* side2, tagSIDE_CONTEXT* backup);
    void AssignSourceTarget();
    // Disconnects and releases the sides' file systems (the engine's own
    // contexts).
    void CloseFileSystems();

    // --- shadow copies (ShadowCopy.cpp) ---
    // 1 when a snapshot is in use afterwards.
    int CreateShadowCopy(int log);
    void ReleaseShadowCopy(int force);
    static void OnShadowCopyProgress(void* engine, uint64_t total, uint64_t done);
    // The snapshot provider (not owned); the default is the system's.
    void SetShadowCopyProvider(IShadowCopyProvider* provider) { m_shadowProvider = provider; }
    int GetShadowCopyRefs() const { return m_shadowRefs; }

    // --- progress (Progress.cpp, with notifications and statistics) ---
    void BeginProgress();
    void NotifyProgressThrottled(int value);
    void NotifyProgressDone();
    // The value (0 to 10000) and the phase's time to the sinks.
    void NotifyProgress(int value, DWORD elapsedMs);
    // The listing's, compare's or execution's progress, every 250 ms at
    // most (by the run status).
    void ReportScanProgress();
    // An item's new state to the views that ask for item updates (the file
    // views); backupFlag: its backup is meant, progressFlag: work starts.
    void NotifyItemUpdate(CFileTreeItem* item, DWORD backupFlag, DWORD progressFlag);
    void NotifyItemRemoved(CFileTreeItem* item);

    // --- scan and compare (CompareWalk.cpp, ItemDecision.cpp, CompareAgain.cpp) ---
    // The listing and compare of the scan-and-compare phase: both sides
    // into the tree (ListTree), the walk from the root and the move pass
    // (CompareTree). 1 compared; 0 when the root could not be listed or a
    // source root is missing (the run's error is set, nothing is compared).
    int ListAndCompare();
    int ListTree();
    void CompareTree();
    // Lists node (the root when null) on the sides asked for, from level
    // with depth (-1 the whole subtree). 1 success, 0 stopped by an error.
    int ListSides(CFileTreeNode* node, int list1, int list2, int depth, int level);
    int Scan_FileTree(tagSIDE_CONTEXT* side1, tagSIDE_CONTEXT* side2, CFileTreeNode* node, int list1, int list2,
                      int depth, int level, int force);
    int ScanFolder(tagSIDE_CONTEXT* side1, tagSIDE_CONTEXT* side2, CFileTreeNode* node, int list1, int list2, int depth,
                   int level, int force);
    // Visits the sub-folders of one listed folder that are not yet taken,
    // handing each to an idle worker or listing it here; whoever is free
    // next takes the next one.
    void VisitSubFolders(tagSIDE_CONTEXT* side1, tagSIDE_CONTEXT* side2, const std::shared_ptr<tagFOLDER_VISITS>& folders);
    // One listing of side (0 or 1) into node; 1 merged, 0 without node or list.
    int MergeListing(CFileTreeNode* node, int side, const BYTE* list, int32_t capacity, DWORD result);
    // A folder's items while it is listed: one lock of a set, by folder,
    // during the full listing of both sides at once; else the engine lock.
    void LockFolderItems(const CFileTreeNode* node);
    void UnlockFolderItems(const CFileTreeNode* node);
    // Walks node with its sub-folders (depth -1 unlimited); the OR of 2
    // (differs) and 4 (selected action).
    int CompareFolder(CFileTreeNode* node, int allowed, int selector, int depth);
    // Decides the file at index of node; 2 differs, 4 selected.
    int CompareItemInline(CFileTreeNode* node, int index, int allowed, int selector);
    void DetectMoves();
    // Re-lists and re-compares one folder (null: the root); depth -1 the
    // whole subtree, 1 its own entries. 1 when it was compared.
    int CompareAgain(CFileTreeNode* folder, int depth);
    // The two sides' path buffers taken from their current end into node's
    // folder (lengths: where they end now), and back. 0 when a path would
    // not fit (nothing changed).
    int EnterFolderPaths(const CFileTreeNode* node, size_t lengths[2]);
    void LeaveFolderPaths(const size_t lengths[2]);
    // Filter-flag value of a relative path under the task's exclusion list
    // (0x20 included when there is none).
    static uint32_t EvaluateExclusionList(tagSYNC_ITEM* task, const WCHAR* path, int folder);
    // 1 when the task's exclusion list excludes the path.
    static int IsPathExcludedByTask(tagSYNC_ITEM* task, const WCHAR* path1, const WCHAR* path2, int folder,
                                    int relative);
    uint32_t IsExcludedPath(const WCHAR* path, int folder);
    // Whether the sides share a separator... the relative path of item
    // ('/' separated, a folder with a trailing '/').
    std::u16string GetItemRelativePath(const CFileTreeItem* item) const;
    CFileTreeNode* GetTree() { return &m_tree; }
    // The previous-run records of side (0 or 1) become its current ones.
    void RestoreSavedSideState(CFileTreeNode* node, int side);
    // Walks or makes the folder items of every component of path but the
    // last, on side (0 or 1; 2 the backup record: no state), with state
    // (0 item actions, 3 explicitly included, 4 recursive listings, 5
    // leave states alone) and the pattern's time. node ends at the last
    // folder's node, path at the last component. 0 when an item could not
    // be made or a component is "." or "..".
    int EnsureTreePath(CFileTreeNode*& node, const WCHAR*& path, int side, int state, const tagSIDE_INFO* pattern);
    // The path of item into buffer (a terminated UTF-16 text): kind 0
    // relative, 1 side 1, 2 side 2, 3 the backup folder; withRoot the side
    // context's resolved root, else the task's; foldersOnly leaves a file's
    // own name out. A pair item gives the name of the side asked for.
    int GetItemFullPath(int kind, const CFileTreeItem* item, CBuf* buffer, int withRoot, int foldersOnly);
    int SideHasItem(const CFileTreeItem* item, int side) const;
    // Marks every included item present on the side of backupBit (0x200
    // side 1, 0x400 side 2) for a full backup; 0 restores the compare's
    // selection and backup bits. node null: the whole tree.
    void MarkTreeForFullBackup(uint32_t backupBit, CFileTreeNode* node, int notify);
    int IsFullBackup() const { return m_fullBackup; }
    int IsShadowCopyCheckPending() const;
    int IsShadowCopyNeeded() const;
    void SetShadowCopyNeeded() { m_shadowNeeded = 1; }
    // Gives item index of node the listed spelling of its name; 1 done.
    int AdoptListedName(CFileTreeNode* node, int index, const WCHAR* listed);
    // The first listing failure of the run (0 none). While it is set the
    // run must not replace the previous-run snapshot: the items below a
    // failed listing were not seen.
    DWORD GetScanError() const { return m_scanError; }
    int KeepsPreviousSnapshot() const { return m_scanError != 0; }
    // Run flags the phases set: a preview run (the plan is shown before
    // executing), the previous-run snapshot was loaded, timestamp mode.
    void SetPreviewRun(int on) { m_previewRun = on; }
    void SetSnapshotLoaded(int on) { m_snapshotLoaded = on; }
    void SetTimestampMode(int on) { m_timestampMode = on; }
    int GetDstCount(int sign) const { return m_dstCount[sign > 0 ? 1 : 0]; }
    // Per-file exact-time queries of the run on a side (0 side 1, 1 side
    // 2): the answered ones, or with failed those that failed.
    int GetExactTimeQueries(int side, int failed) const { return m_timeQueries[side ? 1 : 0][failed ? 1 : 0]; }
    // Files the compare found in conflict in this run (for the run logs).
    int GetConflictCount() const { return m_conflicts; }
    // The conflict kind of item into its conflict bits (0 none), counted.
    int DetectBothChanged(CFileTreeItem* item);
    // Whether a side's file differs from its previous-run record: its size,
    // or its time beyond what the side can tell apart. A side without a
    // record counts as changed.
    bool ChangedSinceLastRun(const CFileTreeItem* item, int side) const;
    // Files changed on both sides to the very same time with different
    // contents: neither is taken, each counts as a failed item.
    int GetUndecidedConflicts() const { return m_undecided; }

    // --- execution (ExecutionWalk.cpp, ItemActions.cpp) ---
    // Carries out the selected plan of the tree: executing status, the
    // free-space check (ask: a prompt may be shown), the walk from the
    // root, progress ending at 10000. 1 when no item failed; 0 also when
    // the free-space question was answered No (nothing done, *refused 1).
    int ExecutePlan(int ask = 1, int* refused = nullptr);
    // The selected file actions still to carry out.
    int CountPlannedItems();
    // Walks node depth first (depth -1 unlimited); (level << 16) | changed.
    int WalkTree(CFileTreeNode* node, int depth, DWORD eventId);
    // The action of one file item; 2 when something was removed, moved or
    // renamed, 1 otherwise.
    int ActOnItem(int worker, tagSIDE_CONTEXT* side1, tagSIDE_CONTEXT* side2, tagSIDE_CONTEXT* backup,
                  CFileTreeNode* node, CFileTreeItem* item, DWORD eventId);
    // Makes folder (an item of the tree) on side (0 or 1) with its parents;
    // 0 or the failure code.
    DWORD MakeItemFolder(CFileTreeItem* folder, int side);
    // The bytes each side and the backup will be written and the planned
    // volume of the progress, from the selected plan.
    void PlanStatistics();
    // The statistics groups asked for (tagSTATISTICS_SET::Reset's bits)
    // counted again from the tree; returns the items visited.
    int RecountStatistics(uint32_t groups);
    int SumTreeStatistics(const CFileTreeNode* node, uint32_t groups, int selected);
    // Group 0x400, the tree's sizes: each folder item takes the sums of its
    // content per side (its node's fifth total the sum of each item's
    // larger size); sums gets the root's (the TREE_SIZE_ slots).
    int SumTreeSizes(CFileTreeNode* node, int selected, uint64_t* sums);
    // 1 to go on, 0 when the user chose to stop for want of free space
    // (ask: a prompt may be shown).
    int CheckFreeSpace(int ask);
    // Meta files of the sides that cannot keep the files' times: read
    // into the freshly listed tree before the compare, written after the
    // execution. 0 when the task makes none; 1 when neither side uses one;
    // else the last such side's success.
    int ReadMetaFiles();
    int WriteMetaFiles();
    // The execution's end with encrypted names and a remote side: the
    // folder records of each side the run wrote that cannot keep times
    // (its snapshot, the meta file the next run reads back) stored before
    // the name layer closes; also after a stop. The meta files written
    // last are then not sent again.
    void WriteFolderRecords();
    // 1 when side (0 or 1) keeps a meta file.
    int UsesMetaFile(int side);
    // One settled item result into the statistics (done or failed); an
    // item that failed in an earlier pass and now succeeds takes its
    // failure back, one that fails again is not counted twice. -1, -3,
    // -6, -8 and -10 are not counted.
    void CountItemResult(CFileTreeItem* item, int32_t code);
    // A result code's text in one line (the run's error table first).
    std::u16string ResultLine(int32_t code);
    // The large-file rule: 1 when the item's copy or backup of a file of
    // limitMB or more waits (option 1: during hours 8 to 17; other
    // non-zero options: always).
    static int IsLargeFileHeldBack(const CFileTreeItem* item, uint32_t option, uint32_t limitMB, int backupSide,
                                   int hour);
    // 1 when the item result is a failure: everything but 0, -1 (still to
    // do), -3, -7, -8, -10 and -12. A failed verification, a wrong password
    // and a damaged header (-11, -13, -14) left the target unwritten.
    static int IsFailureResult(int32_t code);

    // --- run phases (RunPhases.cpp) ---
    // Phase bits of Run: start, scan and compare, execute, after-run
    // actions before monitoring, start monitoring, after-run actions at the
    // end (the service runs all at once, RUN_ALL_PHASES).
    static constexpr DWORD RUN_PHASE_START = 0x1;
    static constexpr DWORD RUN_PHASE_SCAN = 0x2;
    static constexpr DWORD RUN_PHASE_EXECUTE = 0x4;
    static constexpr DWORD RUN_PHASE_AFTER = 0x8;
    static constexpr DWORD RUN_PHASE_MONITOR = 0x10;
    static constexpr DWORD RUN_PHASE_END = 0x20;
    static constexpr DWORD RUN_ALL_PHASES = 0x3F;
    // The result of the last phase run; 0 when a phase threw.
    int Run(DWORD flags);
    // Phase 1: the title and the before-task application; 0 stops the run.
    int StartPhase();
    // Phase 2: the sides opened for scanning, the scan cache, listing and
    // compare; 0 when the sides could not be opened or the run stopped.
    int ScanAndCompare();
    // Phase 4: the plan carried out, with the retries of failed items.
    int Execute();
    // Phases 8 (after 1) and 0x20 (after 0): last-run time, statistics,
    // caches and logs, the after-task application, the cost-time line.
    int AroundTaskActions(int after);
    int StartMonitor();
    // Marks a full backup when the task's interval has passed since the last.
    void CheckFullBackupDue(uint64_t startTime);
    // The cooperative pause: while paused the run waits at the next block
    // of a transfer or before the next item; a stop ends the wait.
    void Pause(int on);
    int IsPaused() const { return m_paused; }
    void WaitWhilePaused();
    int IsCompared() const { return m_compared; }
    int IsDone() const { return m_done; }

    // The program's transfer statistics each run is added to (not owned).
    void SetStatistics(CTaskStatistics* statistics) { m_statistics = statistics; }

    // --- worker pool (WorkerPool.cpp) ---
    // Hands the item's action to a free worker (or runs it here without a
    // pool); 0 when handed over or done, E_FAIL when the action here did not
    // start, the "Canceled" code when the run stopped while waiting for a
    // worker. changed (optional): 1 when the action removes or moves
    // something (as planned, for a handed-over item).
    HRESULT DispatchItemAction(CFileTreeNode* node, CFileTreeItem* item, int changeRecord, int* changed = nullptr);
    // The execution walk's small files: gathered, then handed to a worker
    // several at a time (FlushItemBatch: what is gathered is queued; all 1:
    // the queue goes out now, 0: the walk may first gather further folders,
    // so that workers get batches of folders no other worker writes in).
    int BatchItemAction(CFileTreeNode* node, CFileTreeItem* item, int changeRecord);
    void FlushItemBatch(int changeRecord, int all = 1);
    // stop 0: waits until no item job is in progress, the threads stay;
    // 1: ends every thread and frees the slots.
    void StopWorkers(int stop);
    // Aborts every worker's transfers and tells the threads to leave.
    void AbortWorkers();
    // Thread priority of the workers and the sides (0..3); 0 without a pool.
    int SetWorkerPriority(int level);
    // The slot number (1-based) whose job item is item, or 0.
    int FindWorkerOfItem(const CFileTreeItem* item);
    int IsItemHeldByOtherWorker(const CFileTreeItem* item, int ownSlot);
    // 1 when no selected file below node still waits for its action.
    int IsFolderSettled(CFileTreeNode* node);
    int GetWorkerCount() const { return m_workerCount; }
    // The state of slot number (1-based; -1 without it) and its last result.
    int GetWorkerState(int number, DWORD* lastResult = nullptr);
    // The clock of the failed-slot rest (milliseconds; tests give their own).
    static void SetWorkerClock(ULONGLONG (*clock)());

    // --- version folders, task applications, add-on (VersionFolders.cpp) ---
    // The run's backup target: the dated version folder (or zip file) under
    // the backup side's folder; the backup context's root is set to it.
    void BuildBackupFolderName();
    // The version-folder name of mode for the run's start time (local),
    // prefix first, "-" suffix appended when given.
    static std::u16string VersionFolderName(uint32_t mode, const SYSTEMTIME& start, const WCHAR* prefix,
                                            const tagSYNC_FILTER& filter, const WCHAR* suffix);
    // The backup target: the version folder (trailing separator) or the zip file.
    const WCHAR* GetBackupTarget() const { return m_backupTarget; }
    // The lock every user of the run's one zip backup archive writes under.
    CRITICAL_SECTION* GetZipBackupLock() { return &m_zipBackupLock; }
    // The suffix of the version folder ("Full Backup", the monitor's); null clears.
    void SetBackupFolderSuffix(const WCHAR* suffix);
    // 0 when the run must stop (the program's exit code was not 0), else 1.
    int RunBeforeTaskApplication();
    int BeforeTaskApplicationRan() const { return m_appRan; }
    // Starts a program of the task (date macros of the arguments expanded
    // into expanded, 520 characters) when its file may be run; null (with
    // the log line) when refused or not started.
    HANDLE StartTaskProgram(const WCHAR* program, const WCHAR* arguments, WCHAR* expanded);
    // Waits for it while the run is not stopped, the progress advancing.
    void WaitForTaskProgram(HANDLE process);
    // The after-task program, when the run was not stopped and its
    // condition ("=>", "<=", "<>") holds.
    void RunAfterTaskApplication();
    // The after-task address: one request, logged.
    void SendAfterTaskUrl(const WCHAR* url, const WCHAR* postFile);
    // After decrypting in place: the emptied folders of long encrypted names.
    void RemoveEmptyNameFolders();
    // The temporary files an earlier, stopped run left (listed by the
    // compare), other than those of files this run copied: removed.
    void RemoveLeftTemporaries();
    // The files whose temporary name the listing met (m_interruptedTargets).
    void NoteInterruptedTargets();
    bool IsInterruptedTarget(const CFileTreeItem* item, int side) const;
    // Whether the target side of item holds the source side's file by its
    // size and the time the target keeps with it.
    bool HoldsSourceFile(const CFileTreeItem* item, int src);
    // The end-of-run logs (RunLogs.cpp): the result file, the task log
    // database, and unless interim the export and the result mail; the
    // "Task Result" line. The result of CreateTaskLog, 0 when none was written.
    int WriteRunLogs(int interim);
    // Loads the task's add-on library (once) and sends codes 0 and 100.
    void LoadAddOn();
    void UnloadAddOn();
    // Code 1 after an item's compare: the add-on may remove or replace the
    // item's action. 1 when it changed it.
    int AddOnAfterCompare(CFileTreeItem* item);
    // Code 101 with the two roots, at the end of a run.
    void AddOnRunEnd();
    // 1 when the file may be loaded or run by this process: owned by root
    // or by the account the run belongs to, and not writable by others.
    // Else 0 with the reason in why.
    static int IsTrustedProgramFile(const char* path, std::string* why);

    // --- real-time monitor (Monitor*.cpp) ---
    // The monitor run of phase 0x10: record file, watch thread, the loop
    // until the engine stops. 1 after it ran, 0 when it could not start.
    int RunMonitor();
    // Ends the watch thread (the loop goes on without notifications until
    // the engine stops). Any thread.
    void StopMonitor();
    int IsMonitoring() const { return __atomic_load_n(&m_monitorRunning, __ATOMIC_ACQUIRE); }
    // "While monitoring" of the decisions: the monitor runs, or the run's
    // status is one of its states (low byte 6).
    bool InMonitorState() const;
    // The records of one watcher buffer into the queue: 0 none queued, 1
    // the last was not a rename's old name, 2 it was.
    int QueueNotifications(int side, const BYTE* buffer, DWORD length);
    // One notification (side 0/1, FILE_ACTION_*, relative name of size
    // bytes); the queue node, or null when dropped or not queued.
    tagMONITOR_EVENT_NODE* AddMonitorEvent(int side, int action, const WCHAR* name, uint32_t nameSize);
    // actions: zero-terminated. count 0/1 the first match, n > 1 n matches,
    // < 0 all. side -1: either side.
    void RemoveRedundantEvents(int side, const int* actions, const WCHAR* name, uint32_t nameSize, int count);
    // The engine's own change about to be seen by a watcher (change: an
    // item action bit 1, 2, 4, 8, 0x10000-0x80000; full paths).
    int ExpectOwnChange(uint32_t change, const WCHAR* fullPath, const WCHAR* fullNewPath);
    int WantsOwnChangeRecords();
    int WantsMonitorRecords();
    void AddMonitorRecord(DWORD id, int kind, const WCHAR* action, const WCHAR* path, const WCHAR* text);
    void AddMonitorResult(DWORD id, const WCHAR* action, const WCHAR* path, int32_t code);
    // To the record file (MonitorDetailedLog) and the sinks asking for 0x20.
    void NotifyMonitorRecord(DWORD id, int kind, const WCHAR* action, const WCHAR* path, const WCHAR* text);
    int MonitorLoop();
    void StoreQueueLength();   // the queue's length into the monitor's figures
    // Applies the settled records; how many were applied.
    int DrainMonitorQueue();
    // 1 handled or ignored, 0 stopped at a filter.
    int ApplyMonitorChanges(DWORD id, int kind, const WCHAR* path, const WCHAR* newPath);
    // steps 1 list and compare, 2 execute; node null: the whole tree.
    int ResyncFolder(DWORD id, CFileTreeNode* node, int steps, uint32_t mask, uint64_t time, int depth);
    int ResyncFolderForDelete(DWORD id, CFileTreeNode* node, int steps, uint32_t mask, int depth);
    int DecideSubtree(CFileTreeNode* node, uint32_t mask, int depth);
    int RenameOnOtherSide(DWORD id, int kind, const WCHAR* newName, int folder, CFileTreeNode* node,
                          CFileTreeItem* item);
    // The retry list of items that failed while monitored.
    void NoteItemResult(DWORD id, CFileTreeItem* item, int32_t code);
    void ClearRetryList();
    void ForgetRetryItem(CFileTreeItem* item);
    void RetryFailedItems();
    int GetRetryCount();
    // Notifications queued and the queue's length, as the views show them.
    LONG GetMonitorEventCount() const { return __atomic_load_n(&m_monitorStats[0], __ATOMIC_RELAXED); }
    CMonitorEventList* GetMonitorQueue() { return m_monitorQueue; }
    CMonitorEventList* GetMonitorHistory() { return m_monitorHistory; }
    // The monitor's clock (local FILETIME; tests give their own).
    static void SetMonitorClock(uint64_t (*clock)());
    static uint64_t MonitorNow();
    // Requests a full re-sync as lost notifications do.
    void RequestFullSync() { __atomic_store_n(&m_fullSyncRequest, 1, __ATOMIC_SEQ_CST); }

    // Where the task file is marked modified when the set-up rewrites a
    // task option (not owned).
    void SetTaskMngr(CTaskMngr* manager) { m_taskMngr = manager; }

    tagSYNC_ITEM* GetTask() const { return m_task; }
    tagSIDE_CONTEXT* GetSideContext(int index) { return index >= 0 && index < 3 ? &m_sides[index] : nullptr; }
    tagSIDE_CONTEXT* GetSource() const { return m_source; }
    tagSIDE_CONTEXT* GetTarget() const { return m_target; }
    CErrorMessage* GetErrorTable() const { return m_errorTable; }
    // The task's status: set by the task thread, read by the watch thread,
    // workers and whoever aborts.
    DWORD TaskStatus() const;
    DWORD GetRunError() const { return __atomic_load_n(&m_runError, __ATOMIC_RELAXED); }
    uint64_t GetTimeTolerance() const { return m_timeTolerance; }
    // What each side's times can tell apart (100-ns units); the run's
    // tolerance is the larger of the two.
    void SetTimeTolerance(uint64_t side1, uint64_t side2);
    uint64_t GetSideTimeTolerance(int side) const { return m_sideTolerance[side ? 1 : 0]; }
    int GetDirection() const { return m_direction; }
    // The run's direction before AssignSourceTarget folded 2-to-1 into 0.
    int GetRunDirection() const { return m_reversed ? 1 : m_direction; }
    int IsReversed() const { return m_reversed; }
    int IsStopped() const { return m_stop; }
    const WCHAR* GetTitle() const { return m_title; }
    CRateLimiter* GetRateLimiter() const { return m_rateLimiter; }
    // A side wrote what it learned (an accepted host key) into the task's
    // own side settings: the task file is saved with it.
    void NoteTaskSettingsChanged();
    CSharedReadWriteFileMngr* GetSharedFileMngr() { return &m_sharedFiles; }
    int GetEncryptedSide() const { return m_encryptedSide; }
    DWORD GetNameEncryptFlags() const { return m_nameEncryptFlags; }
    int GetRaidSide() const { return m_raidSide; }
    const WCHAR* GetFilterTypes() const { return m_filterTypes; }
    int IsMetaFileNeeded() const { return m_metaFileNeeded; }

    // Derived options of the run (the constructor's).
    struct tagRUN_OPTIONS {
        DWORD deleteMode;
        DWORD deleteMode2;
        int32_t mirror;
        int32_t webDownload;
        int32_t copyToSameFolder;
        int32_t attachNumber;
        int32_t copyFolderTimes;
        int32_t googleDriveSide;     // 2 only side 1, -2 only side 2
        int32_t frontPage[2];
        int32_t accurateTime[2];
        int64_t ageReference;        // UTC file time, -1 none
        int64_t oldFileThreshold;    // 100-ns units, -1 none
        int32_t filterActive;
        int32_t resume;
        int32_t shadowCopy;
        int32_t backup;
        int32_t deleteOldFiles;
        int32_t ignoreDst;
        int32_t scanSourceOnly;
        int32_t nameEncryptMode;     // 0, 1 or 2
        int32_t encryptName;
        int32_t markerNames;
        int32_t nameStore;           // 1 or -1
    };
    const tagRUN_OPTIONS& Options() const { return m_options; }

protected:
    virtual ~CKestranehroniser();

private:
    void ConstructFromTask();
    // KestraneSides.cpp helpers
    DWORD MakeSideFileSystem(int worker, int index, tagSIDE_CONTEXT* context);
    DWORD MakeContentCrypt(int worker, CSyncFileSys** out);
    void ApplyFatNameRule();
    int AskPassword();
    void CheckSidesReady(int& result);
    void MakeRootFolders(int full);
    // A both-ways run whose side lists nothing at its root while the
    // previous run held files there stops (an unmounted disk); 1 to go on.
    int CheckRootsStillHeld();
    void FinishSidePaths();
    void WriteBackNameFlags();
    // CompareWalk.cpp / ItemDecision.cpp helpers
    int ListOneSide(tagSIDE_CONTEXT* context, CFileTreeNode* node, int side, int depth, int level);
    // The symbolic links of a side's listing of folder: those the walk does
    // not follow become entries of their own (never listed into, replaced
    // and removed as links); on a side the run reads, those the other side
    // cannot keep are left out (said once per run).
    void TakeListedLinks(int side, const std::u16string& folder, BYTE* list, int32_t capacity);
    // The side's record is a link kept as a link.
    static bool IsLinkRecord(const CFileTreeItem* item, int side);
    // Both sides are local folders, which keep links.
    bool SidesKeepLinks();
    // A one-way run whose target has a file or a link where the source has
    // a folder: the old entry goes (kept as a version when the task keeps
    // them) when the folder is made, in the same run (true), not a conflict.
    bool ReplacesLinkByFolder(CFileTreeItem* item);
    // A mirror whose target has a folder where the source has a file (or a
    // link): the folder goes as the mirror removes a folder, then the file
    // arrives in its place in the same run (true), not a conflict.
    bool ReplacesFolderByFile(CFileTreeItem* item);
    // The side a name's new kind comes from: the source one way; both
    // ways the side that changed the kind since the last run, -1 when it
    // cannot be told (a conflict).
    int KindChangeSource(const CFileTreeItem* item) const;
    // The source of a file that replaces the target's folder, else -1.
    int FileOverFolderSource(const CFileTreeItem* item);
    // Before that folder goes: what a run without deletions left in it is
    // kept as versions and removed (0, or the first error).
    DWORD ClearFolderForFile(CFileTreeItem* item, int side);
    // That file's copy once the folder is gone: 0 (also for any other item)
    // or the copy's error.
    DWORD CopyFileOverFolder(CFileTreeItem* item);
    // 0 when nothing on the way from a local side's root (side 0, 1 or the
    // backup 2) to path is a symbolic link; else the error, and the item
    // is not written.
    DWORD CheckWrittenPath(int side, std::u16string path);
    // The source's link made again on the target (or the backup) with its
    // text and time, replacing what is there.
    DWORD CopyLinkItem(tagSIDE_CONTEXT* const* sides, int from, int to, CFileTreeItem* item, int backup = 0);
    // Lists only the paths of an explicit include list (remote sides); 1
    // when it did, 0 when the whole tree is to be listed.
    int AddIncludedPaths();
    void NoteListingError(CFileTreeNode* node, DWORD code, int level);
    // An item the listing marked kFileFolderConflict (two names of one side
    // that differ only in case, or a file and a folder of one name): shown
    // as failed, nothing done with it, the run's error.
    void NoteNameConflict(CFileTreeItem* item);
    // A name a listing brought that no item may have (a separator, a part
    // that climbs out, a NUL): counted as failed, its reason kept in the
    // run's error table, which the task log stores.
    void RecordRefusedName(const WCHAR* text);
    // The same for a name the merge of a listing refuses, with the
    // application log's line.
    void RefuseListedName(CFileTreeNode* node, int side, std::u16string_view name, const WCHAR* reason);
    void DecideFolder(CFileTreeNode* node, int index, int allowed, int depth, int& result);
    int SelectFolderItem(CFileTreeItem* folder, uint32_t action);
    void DetectMovedItem(CFileTreeItem* item);
    int CompareItem(CFileTreeNode* node, CFileTreeItem* item, int allowed, int selector);
    // Exact times of a file present on both sides, for remote sides whose
    // listings give coarse, shifted or upload-only times.
    void RefineRemoteTimes(CFileTreeItem* item);
    // The file system of a side as the calling thread uses it (a worker's
    // own connection on a worker thread).
    CSyncFileSys* ThreadSideFileSys(int side);
    int DecideOneWay(CFileTreeNode* node, CFileTreeItem*& item);
    int DecideBothWays(CFileTreeItem* item, int allowed);
    DWORD UndecidedConflictCode();
    DWORD EditedSinceListed(tagSIDE_CONTEXT& c, const tagSIDE_INFO* r, const std::u16string& path, const WCHAR* text);
    int DecideOldFiles(CFileTreeItem* item);
    int TimeFilterAccepts(const tagSIDE_INFO* r1, const tagSIDE_INFO* r2) const;
    int DstShiftKind(uint64_t t1, uint64_t t2, int minutes) const;
    int CompareTimes(uint64_t a, uint64_t b, int dstRule);
    int SizesEqual(const CFileTreeItem* first, const CFileTreeItem* second) const;   // side 1's, side 2's
    int IsDstSide() const;
    int NumberTarget(CFileTreeNode* node, CFileTreeItem*& item, int sourceSide);
    // The numbered-target rule's name n for name ("a(1).txt" for "a.txt").
    static std::u16string NumberedName(const std::u16string& name, unsigned n);
    // The pair item (source name, arrow, targetName) added to node for
    // item; existing is the target's listed item (unselected). Null when
    // it could not be made.
    CFileTreeItem* MakePairItem(CFileTreeNode* node, CFileTreeItem* item, int sourceSide,
                                const std::u16string& targetName, CFileTreeItem* existing);
    // The task's rename rules in order on a relative path: 1 with the new
    // name in out when any rule matched.
    int ApplyRenameRules(const WCHAR* path, const FILETIME* time, std::u16string& out);
    // item redirected by the rename rules to its target name: 0 no rule
    // applies, 1 a pair item in node, 6 one whose target is in another
    // folder, -1 the pair could not be made. renameInPlace: the target
    // holds the unchanged file under its old name.
    int RenameTarget(CFileTreeNode* node, CFileTreeItem*& item, int src, int& renameInPlace);
    // Single-folder copies: item's file goes into the target's root under
    // its name (after the rename rules, numbered with bAttachNumber when
    // taken or different there): 0 no pair needed, 1 a pair item in the
    // root, 6 one from a sub-folder, -1 the compare of item ends (its name
    // is taken, an equal numbered copy exists, no memory).
    int SameFolderTarget(CFileTreeNode* node, CFileTreeItem*& item, int src);
    int IsSingleFolderRun() const;
    void NoteSameFolderClash(CFileTreeItem* item, const std::u16string& name);
    void MarkAncestorsSelected(CFileTreeItem* item);
    int IsFileExcluded(const CFileTreeItem* item);
    DWORD NamesNotAvailable(int worker);
    void FindNameRoot(std::u16string& root, WCHAR separator);
    DWORD MakeNameLayer(int worker, tagSIDE_CONTEXT* const* contexts);
    DWORD MakeBackupNameLayer(int worker, tagSIDE_CONTEXT* backup);
    // ItemActions.cpp helpers
    // The contexts are the thread's own (the engine's or a worker's).
    // helper (its worker number): this worker only joins a transfer another
    // worker is moving in slices; -8 while slices are still moved elsewhere.
    DWORD CopyItem(tagSIDE_CONTEXT* const* sides, int from, int to, CFileTreeItem* item, int helper = 0);
    DWORD BackupItem(tagSIDE_CONTEXT* const* sides, int side, CFileTreeItem* item);
    // Both sides changed the file since the last run and no backup keeps
    // versions: the loser's version is stored beside the winner under a
    // free numbered name on both sides before the winner replaces it.
    bool KeepsLosingVersion(const CFileTreeItem* item, const tagSIDE_CONTEXT* backup) const;
    // kept: the two copies' paths (side 1's, side 2's) when stored.
    DWORD KeepLosingVersion(tagSIDE_CONTEXT* const* sides, int loser, CFileTreeItem* item, std::u16string* kept);
    // A file stored under a temporary name beside target, then renamed
    // over it: a cut copy never stands under the name. time and size are
    // the file's (what the target keeps).
    DWORD StoreViaTemp(CSyncFileSys* from, const std::u16string& source, CSyncFileSys* to, const std::u16string& target,
                       uint64_t time, uint64_t size, DWORD attributes);
    DWORD DeleteFileItem(tagSIDE_CONTEXT* const* sides, int side, CFileTreeItem* item);
    DWORD RemoveFolderItem(int side, CFileTreeItem* item);
    DWORD MoveWithinSide(tagSIDE_CONTEXT* const* sides, int side, CFileTreeItem* item);
    DWORD RenameInSide(tagSIDE_CONTEXT* const* sides, int side, CFileTreeItem* item);
    // A file whose name on the side differs from the other side's in case
    // only takes the other side's spelling (through a name of its own).
    DWORD RespellInSide(tagSIDE_CONTEXT* const* sides, int side, CFileTreeItem* item);
    // The item's name as the side spells it (a tree that folds case holds
    // one item for both spellings).
    std::u16string SideName(const CFileTreeItem* item, int side);
    // From the merge (under its folder's lock): the side lists the item as listed.
    void NoteSpelling(CFileTreeItem* item, int side, const WCHAR* listed);
    DWORD CryptItemInPlace(tagSIDE_CONTEXT* const* sides, CFileTreeItem* item, int encrypt);
    void DecideInPlaceCrypt(CFileTreeItem* item);
    // A "_KV8_" companion of an interrupted transfer (a marked name, see
    // filesys/MarkedNames.h): kept, with the resumable mark on its main
    // item, when that item is copied towards the companion's side from the
    // same source version; otherwise deleted on the side that holds it.
    // Runs after the other items of its folder were compared.
    void ResolveSliceOrMarkedItem(CFileTreeNode* node, CFileTreeItem* item);
    void CheckShadowCopyNeed(CFileTreeItem* item);
    void TakeDownloadedPage(CFileTreeItem* item, int side);
    // The partial file a copy to `to` writes and may continue in a later
    // run: the target's folder plus the marked name of the source's time
    // and size; empty when the copy keeps no partial file to continue.
    // Where a copy onto side to writes first (a resumable partial's marked
    // name, the temporary name, or the target itself).
    std::u16string CopyWritePath(tagSIDE_CONTEXT* const* sides, int from, int to, const CFileTreeItem* item,
                                 const std::u16string& target, std::u16string* partial, bool* viaTemp);
    // The resumable mark of a selected upload whose unfinished transfer is
    // in the run's resume data.
    void MarkResumableUpload(CFileTreeItem* item);
    std::u16string ResumablePartialPath(tagSIDE_CONTEXT* const* sides, int from, int to, const CFileTreeItem* item,
                                        const std::u16string& target);
    void DecideNameEncoding(CFileTreeItem* item);
    DWORD ReEncodeName(tagSIDE_CONTEXT* const* sides, CFileTreeItem* item, uint32_t code);
    void CountInNode(CFileTreeNode* node, int32_t result);
    // MetaFiles.cpp helpers
    std::u16string MetaFilePath(int side) const;
    // side's meta file: 1 stored or unchanged, 0 failed.
    int WriteMetaFile(int side);
    void NoteStoredTime(CSyncFileSys* fs, const WCHAR* path, CFileTreeItem* item, int side);
    // The stored times noted during the execute phase, asked folder by folder.
    void AskStoredTimes();
    // folder made on side as the link its source is; handled 0 when it is
    // to be made as a plain folder.
    DWORD MakeLinkFolder(int side, CFileTreeItem* folder, int* handled);
    CFileTreeItem* EnterPairTarget(CFileTreeItem* item, int to);
    DWORD CopyFolderTime(int from, int to, CFileTreeItem* folder);
    std::u16string ItemPath(int kind, const CFileTreeItem* item, int foldersOnly = 0);
    // The folder's own step after its contents (its time, its removal);
    // run 0 only foresees level and changed as if it succeeded.
    void FinishFolderItem(CFileTreeItem* item, bool made, int childLevel, int32_t folderResult, int& level,
                          int& changed, int run);
    // WorkerPool.cpp helpers
    void CreateWorkerPool();
    // While the pool drains: idle workers join the sliced transfer of a
    // large file another worker is still moving (WantsSliceHelp).
    void OfferSliceHelp();
    int WantsSliceHelp(const CFileTreeItem* item);
    static int IsSliceHelperThread();
    // The code of the last item action on this thread (-8: still moving).
    static int32_t& ThreadItemCode();
    tagWORKER_SLOT* ClaimSlot(int kind, DWORD* code, int wait);
    DWORD StartWorker(tagWORKER_SLOT* slot);
    static DWORD WorkerThreadProc(void* slot);
    void WorkerLoop(tagWORKER_SLOT* slot);
    DWORD MakeSlotFileSystems(tagWORKER_SLOT* slot);
    void ReleaseSlotFileSystems(tagWORKER_SLOT* slot);
    // The slot's sides only, its job kept (a remade main set).
    void ReleaseSlotSides(tagWORKER_SLOT* slot);
    void RecycleFailedSlot(tagWORKER_SLOT* slot);
    void RunItemJob(tagWORKER_SLOT* slot);
    void RunListJob(tagWORKER_SLOT* slot);
    // Hands the listing of a folder (paths as the contexts hold them) to an
    // idle or free worker; 0 when none could take it (the caller lists it).
    // With siblings, the worker goes on with the folder's untaken siblings.
    int QueueListJob(tagSIDE_CONTEXT* side1, tagSIDE_CONTEXT* side2, CFileTreeNode* node, int list1, int list2,
                     int depth, int level, const std::shared_ptr<tagFOLDER_VISITS>& siblings = nullptr);
    // Bucket compares of one folder (CompareFolder): a share of the items
    // to an idle or free worker, never waiting for one; 0, or the code that
    // kept it from being handed over (the caller compares the rest).
    // CollectCompareJobs takes back what no worker has started, waits for
    // the started ones and gives the OR of their results.
    HRESULT QueueFolderJob(CFileTreeNode* node, tagCOMPARE_BUCKETS* set, int bucket, int allowed, int selector);
    int CollectCompareJobs(tagCOMPARE_BUCKETS* set);
    // The move search of one vanished item on a worker (inline without a
    // pool); the pass waits for them with StopWorkers(0).
    HRESULT QueueCopyJob(CFileTreeItem* item);
    void WaitForMoveJobs();
    void RunBucketJob(tagWORKER_SLOT* slot);
    int CompareBucket(CFileTreeNode* node, tagCOMPARE_BUCKETS* set, int bucket, int allowed, int selector);
    int BucketCompareAllowed() const;
    // The tree's files compared by every worker and this thread at once,
    // before the walk decides the folders (0 when not shared).
    int CompareTreeFiles(tagCOMPARE_BUCKETS* set);
    static tagCOMPARE_TALLY*& ThreadCompareTally();
    // Items at..end of the tree's gathered folders compared (by any thread).
    int CompareTreeRun(tagCOMPARE_BUCKETS* set, size_t at, size_t end, tagCOMPARE_TALLY& tally);
    // Whether the exclusion marker keeps gathered folder k out, looked up
    // once by whichever thread asks first.
    bool GatheredFolderExcluded(tagCOMPARE_BUCKETS* set, size_t k);
    // Folder k looked up now unless another thread has begun it.
    void LookUpFolderAhead(tagCOMPARE_BUCKETS* set, size_t k);
    // In the walk: whether folder child holds the exclusion marker.
    bool HoldsExclusionMarker(CFileTreeNode* child);
    void AddCompareTally(tagCOMPARE_TALLY& tally);
    LONG ItemsCounted() const;
    // Gone from a side since the last run, or new on it: the move pass's lists.
    void AddToMoveLists(CFileTreeItem* item);
    // Around a listing walk: the outermost one on a thread that is no
    // worker waits at its end for the listings handed to workers.
    bool EnterListing();
    void LeaveListing(bool outermost);
    int IsDeferredFolder(const CFileTreeItem* item) const;
    void AddNodeTotals(CFileTreeNode* node, const CFileTreeNode* child);
    void SumNodeTotals(CFileTreeNode* node);
    // VersionFolders.cpp helpers
    void AddOnBeforeAction(tagSIDE_CONTEXT* const* sides, CFileTreeItem* item, uint32_t action);
    void AddOnAfterAction(tagSIDE_CONTEXT* const* sides, CFileTreeItem* item, uint32_t action, int32_t result);

    // Monitor*.cpp helpers
    static DWORD WatchThreadProc(void* engine);
    DWORD WatchFolder();
    std::u16string MonitorSideRoot(int side) const;
    std::u16string MonitorFullPath(int side, const WCHAR* name, uint32_t nameSize) const;
    void DecodeMonitorNames(int side, std::vector<std::u16string>& parts);
    bool MonitorTargetVersion(const std::vector<std::u16string>& source, const WCHAR* timeFrom,
                              std::vector<std::u16string>& target);
    void RecordRemoved(tagMONITOR_EVENT_NODE* node, const WCHAR* text, int wanted);
    // While monitoring: the record of an item the compare selected, with
    // its action and the path on the side the action reads or changes.
    void RecordDecidedItem(const CFileTreeItem* item);
    void MonitorFullSync();
    DWORD IdleWait();
    void SwitchMonitorBackupFolder();
    void WalkAndSettle(CFileTreeNode* node, int depth, DWORD eventId);
    int RelistFolder(CFileTreeNode* node, int depth, int list1, int list2);
    int IsMonitoredSide(int side) const;

    // binding
    tagSYNC_ITEM* m_task = nullptr;
    volatile LONG m_refCount = 0;
    CTaskMngr* m_taskMngr = nullptr;
    CTaskStatistics* m_statistics = nullptr;

    // tree
    CFileTreeNode m_tree;
    CArrayT<CFileTreeNode*> m_removedNodes;
    CArrayT<CFileTreeItem*> m_itemSet;          // ordered by address
    CArrayT<CFileTreeItem*> m_moveCandidates[2];   // new on side 1 / side 2
    CArrayT<CFileTreeItem*> m_vanished;
    std::set<const CFileTreeItem*> m_moveTaken;     // candidates a vanished item took (under m_workerLock)
    volatile LONG m_moveJobsPending = 0;
    CArrayT<CFileTreeItem*> m_movePartners;         // the new names the moves go to
    std::map<const CFileTreeItem*, CFileTreeItem*> m_movePartnerOf;   // vanished item -> its new name
    // Items whose sides spell their names differently, each side's spelling.
    std::map<const CFileTreeItem*, std::array<std::u16string, 2>> m_spellings;
    std::mutex m_spellingLock;
    // Temporary names the listing met: the side, the folder's node and path, the name.
    struct LeftTemporary {
        int side;
        const CFileTreeNode* node;
        std::u16string folder, name;
    };
    std::vector<LeftTemporary> m_leftTemporaries;
    std::mutex m_leftTemporaryLock;
    // Files a stopped run was replacing, with the side: a store whose rename
    // is a copy and a delete may hold the old file or the new one, whatever
    // the last run's record says (filled before the compare, then read only).
    std::set<std::pair<const CFileTreeItem*, int>> m_interruptedTargets;
    std::atomic<int> m_spelled{0};                  // entries of m_spellings
    std::atomic<int> m_failuresLogged{0};           // failed items named in the application log
    int32_t m_planTotal = 0;                        // selected item actions of the execution
    volatile LONG m_planDone = 0;
    std::set<std::u16string> m_runUsedNames;        // numbered names given: the root's and single-folder copies'
    std::set<std::u16string>* m_currentUsedNames = nullptr;
    // The walk over the whole tree: first only gathering the files to
    // compare (m_gatherFiles), then deciding with their outcomes.
    tagCOMPARE_BUCKETS* m_gatherFiles = nullptr;
    int m_gatherParent = -1;   // the gathered folder being walked
    tagCOMPARE_BUCKETS* m_treeFiles = nullptr;
    size_t m_treeFilesAt = 0;
    std::set<std::u16string> m_renamedTargets;      // relative paths rename rules gave a source
    std::map<std::u16string, std::u16string> m_singleFolderNames;   // single-folder copies: target name, its source
    DWORD m_scanError = 0;
    int32_t m_rootFailed = 0;
    int32_t m_previewRun = 0;
    int32_t m_snapshotLoaded = 0;
    int32_t m_timestampMode = 0;
    int32_t m_dstCount[2] = {};                     // -1 and +1 shifts seen
    volatile LONG m_timeQueries[2][2] = {};         // per side: exact-time queries answered, failed
    volatile LONG m_conflicts = 0;
    volatile LONG m_undecided = 0;
    int32_t m_rootHeld[2] = {};                     // the snapshot held items at a side's root
    int32_t m_rootMissing[2] = {};                  // both ways: a side's root was not found
    volatile LONG m_itemsCounted = 0;
    int32_t m_fullBackup = 0;
    int32_t m_shadowNeeded = 0;

    // sides
    tagSIDE_CONTEXT m_sides[3];                 // side 1, side 2, backup
    tagSIDE_CONTEXT* m_source = nullptr;
    tagSIDE_CONTEXT* m_target = nullptr;
    CReparsePointGuard m_linkGuards[3];
    std::atomic<int> m_linksLeftOut{0};         // links a run's sides could not carry
    std::mutex m_kindLock;
    std::set<const CFileTreeItem*> m_kindChanges;   // folders whose target holds a file to remove first
    std::map<const CFileTreeItem*, int> m_filesOverFolders;   // files to copy where the target's folder was, by source
    CSharedReadWriteFileMngr m_sharedFiles;
    CNetLogon m_netLogon;
    IShadowCopyProvider* m_shadowProvider = nullptr;  // not owned; null: the system's
    IShadowCopyProvider* m_systemProvider = nullptr;  // owned, made on first use
    int32_t m_shadowRefs = 0;
    int32_t m_shadowSide = -1;                  // the side switched to the snapshot
    WCHAR* m_shadowSavedPath = nullptr;         // its path from before, malloc'd
    int32_t m_shadowSavedRootLength = 0;

    // filters
    CFilterHelper m_filter;
    CFilterSubFolders m_excludedFolders{true};
    CFileItemArray m_backupListing;
    CAutoFreeMem m_scratch[3];
    WCHAR m_filterTypes[520] = {};
    int32_t m_singlePattern = 0;
    WCHAR m_noCompressTypes[520] = {};
    uint64_t m_rangeStart = 0;                  // time-range filter, FILETIME

    // cloud RAID
    int32_t m_raidSide = -1;
    void* m_raidMembers = nullptr;              // the member list of the RAID libraries
    WCHAR* m_raidCacheDir = nullptr;            // kSidePathSize characters, malloc'd
    uint32_t m_raidRebuild = 0;                 // members in rebuild, bit i for member i
    int32_t m_raidRebuildComplete = 0;
    // Members to be rebuilt go to rebuilding (saved in the task); the
    // rebuild runs after the plan; a complete one ends their rebuild state.
    void PrepareRaidRebuild();
    void RunRaidRebuild();
    int FinishRaidRebuild();

    // rename
    CArrayT<CRenameHelper*> m_renameRules;
    int32_t m_renameSide = -1;

    // run control
    // The run's stop: asked on any thread, heard by every walk and worker.
    struct StopFlag {
        volatile LONG value = 0;
        operator LONG() const { return __atomic_load_n(&value, __ATOMIC_RELAXED); }
    } m_stop;
    int32_t m_compared = 0;
    int32_t m_done = 0;
    int32_t m_direction = 0;
    int32_t m_reversed = 0;
    int32_t m_reconnectResult = 0;
    WCHAR m_title[552] = {};
    DWORD m_runError = 0;
    CErrorMessage* m_errorTable = nullptr;
    int32_t m_setupResult = 0;

    // derived options
    tagRUN_OPTIONS m_options = {};

    // encryption
    WCHAR m_cryptHint[64] = {};
    WCHAR m_cryptPassword[64] = {};   // the Encryption page takes 63 characters
    int32_t m_encryptedSide = 0;                // 1 side 1, 2 side 2
    DWORD m_nameEncryptFlags = 0;
    int32_t m_nameRootKnown = -1;
    int32_t m_nameCipherMode = 0;
    CCryptFileName* m_nameCiphers[2] = {};      // sides, backup
    CSyncFileSys* m_nameLayers[2] = {};         // the engine's set, the backup side
    CSyncFileSys* m_zipBackup = nullptr;        // shared by every set
    CRITICAL_SECTION m_zipBackupLock;
    // Counts the main set's remakes: a worker's set made from an older one
    // shares an account record no longer the main set's.
    std::atomic<uint32_t> m_sideGeneration{0};
    int32_t m_metaFileNeeded = 0;
    // SHA-256 of each side's meta file as read or last stored: an unchanged
    // snapshot is not stored again.
    // Files written on a side that does not keep their times, whose stored
    // times are asked once the execute phase is over.
    struct tagSTORED_TIME_QUERY {
        std::u16string path;
        CFileTreeItem* item;
        int side;
    };
    std::vector<tagSTORED_TIME_QUERY> m_storedTimeQueries;
    std::mutex m_storedTimeLock;
    BYTE m_metaDigest[2][32] = {};
    bool m_metaDigestKnown[2] = {false, false};
    int32_t m_sameStore[3] = {};                // 1 and backup, 2 and backup, 1 and 2
    int32_t m_webDavSetting = 0;

    // timing
    uint64_t m_startTime = 0;
    uint64_t m_times[2] = {};
    uint32_t m_lastScanSeconds = 60;
    uint32_t m_monitorCycle = 0;
    uint32_t m_monitorIdle = 0;
    uint64_t m_timeTolerance = 30000000;        // 3 s
    uint64_t m_sideTolerance[2] = {30000000, 30000000};

    // transfer
    CRateLimiter* m_rateLimiter = nullptr;
    CRITICAL_SECTION m_workerLock;
    // Merges into different folders go on at once in the full listing: a
    // single lock held by a walk the scheduler sets aside held up all.
    static constexpr size_t kFolderLocks = 64;
    std::array<std::mutex, kFolderLocks> m_folderLocks;
    bool m_lockByFolder = false;
    int32_t m_workerCount = 0;
    tagWORKER_POOL* m_pool = nullptr;           // the worker slots; null without a pool
    struct tagDEFERRED_FOLDER {
        CFileTreeItem* item;
        int made;
        int childLevel;
        int32_t result;
    };
    // Small files the execution walk hands to a worker together: one
    // hand-over (and wake-up) for several files rather than one each.
    std::vector<std::pair<CFileTreeNode*, CFileTreeItem*>> m_itemBatch;
    // Gathered batches (each of one folder) no worker has taken yet, in walk order.
    std::vector<std::vector<std::pair<CFileTreeNode*, CFileTreeItem*>>> m_batchQueue;
    size_t m_queuedItems = 0;
    int m_walkNesting = 0;
    // The rest of a batch whose worker could not start (under m_workerLock),
    // handed out again by the walk's thread.
    std::vector<std::pair<CFileTreeNode*, CFileTreeItem*>> m_itemsReturned;
    int32_t m_batchChangeRecord = 0;
    std::vector<tagDEFERRED_FOLDER> m_deferredFolders;   // folder steps left until the workers are done
    std::set<const CFileTreeItem*> m_deferredSet;
    // Slice helpers at work per item, and items whose transfer had no
    // slice left for a helper (both under m_workerLock).
    std::map<const CFileTreeItem*, int> m_sliceHelpers;
    std::set<const CFileTreeItem*> m_sliceHelpDone;

    // run phases
    StopFlag m_paused;   // asked by the queue or a sink, heard by the run's walks
    HANDLE m_resumeEvent = nullptr;             // set while not paused

    // monitor
    CMonitorRecordLog* m_monitorLog = nullptr;
    CRITICAL_SECTION m_monitorLock;             // the queue, the history, the event counter
    void* m_monitorEvents[2] = {};              // the complete and the overflow event
    void* m_monitorWake = nullptr;              // ends the watch thread's wait (CDirectoryWatchWake)
    CMonitorEventList* m_monitorQueue = nullptr;
    CMonitorEventList* m_monitorHistory = nullptr;
    int32_t m_eventCounter = 0;
    StopFlag m_monitorStop;   // asked by StopMonitor on any thread, heard by the watch thread
    int32_t m_monitorRunning = 0;
    int32_t m_fileInUse = 0;
    int32_t m_previousState = 0;
    int32_t m_fullSyncRequest = 0;              // atomics: written by the watch thread
    int32_t m_parentChanges[2] = {};
    int32_t m_wakeUps = 0;
    volatile LONG m_monitorStats[2] = {};      // notifications queued, queue length
    // The change record the monitor applies (0 for a full sync), for the
    // records of what its compare decides.
    std::atomic<DWORD> m_monitorEvent{0};
    HANDLE m_watchThread = nullptr;
    std::u16string m_lastOldName;               // the last rename's old name seen
    std::u16string m_monitorRoots[2];           // the sides' roots while monitoring (read by every thread)
    struct tagMONITOR_FAILED_ITEM {
        int32_t id;
        CFileTreeItem* item;
        uint64_t expiry;
        uint32_t action;
    };
    CArrayT<tagMONITOR_FAILED_ITEM> m_retryList;   // under m_workerLock

    // notification
    CArrayT<ISyncNotify*> m_sinks;
    DWORD m_notifyMask = 3;
    HANDLE m_sinkMutex = nullptr;
    uint64_t m_progressStep = 0;
    uint64_t m_progressLast = 0;

    // version folder and task applications
    WCHAR m_backupTarget[520] = {};
    WCHAR m_backupSuffix[64] = {};
    int32_t m_appRan = 0;

    // add-on
    void* m_addonModule = nullptr;
    void* m_addonEntry = nullptr;
    uint32_t m_addonCaps = 0;
    int32_t m_addonLoaded = 0;
};
