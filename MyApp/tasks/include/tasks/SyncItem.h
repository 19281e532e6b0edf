// The task record: owner, option sections, identity and the run state that
// the run queue, the engine and the views write while the task runs.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"
#include "tasks/TaskOptions.h"

class CSyncGroup;
class CKestranehroniser;
class CWinThread;
class CNotifyWnd;
class CDlgSyncFileView;
class CDlgSyncLogView;
class CWndMonitorList;

// Run status codes this record interprets.
constexpr uint32_t TASK_STATUS_QUEUED = 0x80000001u;
constexpr uint32_t TASK_STATUS_PLAN_READY = 0x80000005u;
constexpr uint32_t TASK_STATUS_ENDED = 0x8000000Au;
constexpr uint32_t TASK_ERROR_CANCELLED = 6703;

// Task kinds
constexpr int32_t TASK_KIND_ORDINARY = 0;
constexpr int32_t TASK_KIND_SHELL_ENCRYPT = 2;

// The counters of a run, in groups that Reset clears by bit.
struct tagSTATISTICS_SET {
    // 0x1
    int32_t nCount;            // items counted
    int32_t nCountThreshold;   // the item count of the change threshold
    uint64_t uCountSize;       // bytes of the counted items
    uint64_t uCountSize2;
    // 0x4
    int32_t nAction;
    int32_t nActionFolders;
    int32_t nShadowCopied;
    int32_t nHit;              // items the comparison found different
    int32_t nCompared;
    int32_t nComparedReported;
    // 0x80
    uint64_t uWrite1;
    uint64_t uWrite2;
    uint64_t uWriteBackup;
    // 0x100
    uint64_t uPlannedBytes;
    uint64_t uPlannedUnits;
    // 0x400
    uint64_t uTreeSizes[8];
    // 0x8
    int32_t nOK;
    int32_t nFail;
    int32_t nBackedUp;
    int32_t nChanged1;         // changes made on side 1
    int32_t nChanged2;         // on side 2
    // 0x200
    uint64_t uDoneBytes;
    uint64_t uDoneUnits;
    // kept across Reset, for the transfer statistics
    uint64_t uKept[3];
    // 0x10
    uint64_t uCounter10;

    // Clears the groups whose bit is set; -1 clears everything.
    void Reset(uint32_t bits);
    // One more item done, and one more change per side the action touches.
    void CountAction(uint32_t action);
};

constexpr uint32_t STATISTICS_ALL = 0xFFFFFFFFu;
constexpr uint32_t ACTION_CHANGES_SIDE1 = 0x60086;
constexpr uint32_t ACTION_CHANGES_SIDE2 = 0x90109;

struct tagSYNC_ITEM {
    // Settings and identity
    CSyncGroup* owner = nullptr;
    tagSYNC_GENERAL General;
    tagSYNC_BACKUP Backup;
    tagSYNC_EXCLUDEINCLUDE ExcludeInclude;
    tagSYNC_FILTER Filter;
    tagSYNC_COPYOPTIONS CopyOptions;
    tagSYNC_VSS VSS;
    tagSYNC_RENAME Rename;
    tagSYNC_ENCRYPTION Encryption;
    tagSYNC_DELETE Delete;
    tagSYNC_SCHEDULE Schedule;
    tagSYNC_BANDWIDTHLIMIT BandwidthLimit = DefaultBandwidthLimits();
    tagSYNC_LOG Log;
    tagSYNC_APPLICATION Application;
    tagSYNC_MISC Misc;
    int32_t iTaskKind = TASK_KIND_ORDINARY;
    GUID guid = {};
    int32_t bActive = 1;
    int32_t bServiceTask = 0;
    // The local user a service task acts for (0: the service itself): its
    // programs run with that user's rights.
    uint32_t uOwnerUid = 0;
    FILETIME ftLast = {};
    uint64_t ftLastFullBack = 0;

    // Run state
    uint32_t dwStatus = 0;
    int32_t bShellTask = 0;
    uint32_t dwStartArg1 = 0;
    uint32_t dwStartArg2 = 0;
    uint32_t dwLastError = 0;
    WCHAR szLastError[128] = {};
    uint32_t dwSpeedLimitNow = 0;
    int32_t iPriorityNow = 0;
    int32_t iRunDirection = 0;
    uint32_t bSingleFolderRun = 0;
    CKestranehroniser* pEngine = nullptr;
    void* pShellFileList = nullptr;
    CWinThread* pThread = nullptr;
    int32_t bSuspended = 0;
    uint32_t bByScheduler = 0;
    uint32_t bRunStarted = 0;
    uint32_t bStartFlag = 0;
    int32_t bHasLog = 0;
    int32_t nRetryRound = 0;
    WCHAR szVersionFolder[292] = {};
    WCHAR szResultFile[128] = {};
    tagSTATISTICS_SET Statistics = {};
    // The previous run: two carried words, then the first four counters of
    // Statistics as they stood at the end of that run.
    uint32_t dwPrevCarried[2] = {};
    int32_t nPrevCount = 0;
    int32_t nPrevCountThreshold = 0;
    uint64_t uPrevCountSize = 0;
    uint64_t uPrevCountSize2 = 0;
    // Progress: nProgress in 1/100 %, then four phase words.
    int32_t nProgress = 0;
    int32_t nPhase0 = 0;
    int32_t nPhase1 = -1;
    int32_t nPhase2 = 0;
    int32_t nPhase3 = 0;
    CNotifyWnd* pNotifyWindow = nullptr;
    CDlgSyncFileView* pFileView = nullptr;
    CDlgSyncLogView* pLogView = nullptr;
    CWndMonitorList* pMonitorList = nullptr;
    int32_t bBusy = 0;
    int32_t nModalDepth = 0;
    int32_t iRunBy = 0;   // 0 nobody, 1 this program, 2 the service

    tagSYNC_ITEM() = default;
    tagSYNC_ITEM(const tagSYNC_ITEM&) = delete;
    tagSYNC_ITEM& operator=(const tagSYNC_ITEM&) = delete;
    ~tagSYNC_ITEM() { FreeContents(); }

    // Frees the rename list, the writer text, the working and the stored
    // exclusion list and the three sides' bags, in that order.
    void FreeContents();
};

// dst becomes an independent copy of src, except for dst's working
// exclusion list and its bAsVYK, which stay.
void CopySyncItem(tagSYNC_ITEM* dst, const tagSYNC_ITEM* src);

// 3 queued, 2 ended or monitoring, 1 running, 0 idle.
int GetTaskRunState(const tagSYNC_ITEM* task);
// The status text of the run state, or empty (the caller then shows
// szLastError). text holds size characters.
void GetTaskStatusText(const tagSYNC_ITEM* task, WCHAR* text, int size);
bool IsChangeRatioOverThreshold(const tagSYNC_ITEM* task);
// Time 0 also clears dLastStartTime, time 1 changes nothing else; other
// times set it as an OLE date (no zone conversion).
void SetTaskLastRunTime(tagSYNC_ITEM* task, const FILETIME* time);
const WCHAR* GetTaskDirectionText(const tagSYNC_ITEM* task);
int TaskPriorityToThreadPriority(int level);
