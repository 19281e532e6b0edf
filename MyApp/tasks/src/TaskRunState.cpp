/*
 * Answers questions about a task's run from the fields of its record: its state, the text for its
 * status and direction, and whether too much would change. The statistics methods clear and raise
 * the counters that the status text and the ratio test read later. The status word can change
 * under a reader, so each function that uses it loads it once and decides on that copy. The
 * numeric run states returned here are 0, 1, 2 and 3.
 */
#include <algorithm>
#include <cstring>

#include "ResourceIds.h"
#include "foundation/Calendar.h"
#include "foundation/SafeText.h"
#include "platform/resources.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "tasks/SyncItem.h"

// Each bit clears its own group of counters and bits can be combined, so 0x208 clears the results
// and the done amounts together. A value of 0 clears nothing.
void tagSTATISTICS_SET::Reset(uint32_t bits)
{
    if (bits & 0x1) {
        nCount = nCountThreshold = 0;
        uCountSize = uCountSize2 = 0;
    }
    if (bits & 0x4) nAction = nActionFolders = nShadowCopied = nHit = nCompared = nComparedReported = 0;
    if (bits & 0x80) uWrite1 = uWrite2 = uWriteBackup = 0;
    if (bits & 0x100) uPlannedBytes = uPlannedUnits = 0;
    if (bits & 0x400) std::memset(uTreeSizes, 0, sizeof uTreeSizes);
    if (bits & 0x8) nOK = nFail = nBackedUp = nChanged1 = nChanged2 = 0;
    if (bits & 0x200) uDoneBytes = uDoneUnits = 0;
    // uKept belongs to the transfer statistics and survives every reset.
    if (bits & 0x10) uCounter10 = 0;
}

// An action that changes both sides is one success, but it counts once for each side. Action 0
// counts nowhere.
void tagSTATISTICS_SET::CountAction(uint32_t action)
{
    if (!action) return;
    ++nOK;
    if (action & ACTION_CHANGES_SIDE1) ++nChanged1;
    if (action & ACTION_CHANGES_SIDE2) ++nChanged2;
}

// The run's thread posts dwStatus without the queue's lock.
int GetTaskRunState(const tagSYNC_ITEM* task)
{
    const uint32_t status = __atomic_load_n(&task->dwStatus, __ATOMIC_ACQUIRE);
    if (status == TASK_STATUS_QUEUED) return 3;
    // Low byte 6 gives state 2 only while bits 16 to 19 are all clear. With one of them set, as in
    // 0x80010006, the test fails and the top bit makes the state 1 in the next line.
    if (status == TASK_STATUS_ENDED || ((status & 0xFF) == 6 && !(status & 0xF0000))) return 2;
    return task->bRunStarted || static_cast<int32_t>(status) < 0 ? 1 : 0;
}

namespace {

UINT StatusTextId(const tagSYNC_ITEM* task)
{
    const uint32_t status = __atomic_load_n(&task->dwStatus, __ATOMIC_ACQUIRE);
    switch (status) {
    case TASK_STATUS_QUEUED: return IDS_STATUS_QUEUED;
    case 0x80010002u:
    case 0x80040009u: return IDS_STATUS_RUNNING_APP;
    case 0x80010003u: return IDS_STATUS_CREATING_VSS;
    case 0x80010004u: return IDS_STATUS_MAINTAIN_BACKUP;
    case 0x80010005u: return IDS_STATUS_SCANNING;
    case 0x80010007u: return IDS_STATUS_DETECTING_MOVES;
    case 0x80040005u: return IDS_STATUS_SYNCHRONIZING;
    case 0x80040008u: return IDS_STATUS_ENDING;
    case 0x8004000Au: return IDS_STATUS_LOGGING;
    case TASK_STATUS_PLAN_READY:
    case TASK_STATUS_ENDED:
        // The order decides: cancellation first, then any other error, which returns 0 and so
        // leaves the text empty. Only an error-free run goes on to the counters, where hits
        // without a single success or failure mean that just a preview was made.
        if (task->dwLastError == TASK_ERROR_CANCELLED) return IDS_STATUS_CANCELED;
        if (task->dwLastError != 0) return 0;
        if (task->Statistics.nHit == 0) return IDS_STATUS_NO_HIT;
        return task->Statistics.nOK + task->Statistics.nFail != 0 ? IDS_STATUS_SYNC_DONE : IDS_STATUS_PREVIEW_DONE;
    default: break;
    }
    return (status & 0xFF) == 6 ? IDS_STATUS_MONITORING : 0;
}

} // namespace

void GetTaskStatusText(const tagSYNC_ITEM* task, WCHAR* text, int size)
{
    if (!text || size < 1) return;
    // Emptied first, so the caller gets a terminated text even when the status has no string.
    text[0] = 0;
    if (const UINT id = StatusTextId(task)) AfxLoadString(id, text, static_cast<UINT>(size));
}

bool IsChangeRatioOverThreshold(const tagSYNC_ITEM* task)
{
    if (!task->Misc.bPercentThreshhold) return false;
    // The larger of this run's count and the previous one is the base, so a tree that has suddenly
    // shrunk is still measured against its former size. With 190 hits, 150 now and 200 before, the
    // ratio is 95. The division truncates: 189 hits give 94.
    const int64_t n = std::max<int64_t>(task->Statistics.nCountThreshold, task->nPrevCountThreshold);
    if (n <= 0) return false;
    const int64_t ratio = static_cast<int64_t>(task->Statistics.nHit) * 100 / n;
    const int64_t threshold = task->Misc.uPercentThreshhold;
    return task->Misc.iPercentCompare == 0 ? ratio >= threshold : ratio < threshold;
}

void SetTaskLastRunTime(tagSYNC_ITEM* task, const FILETIME* time)
{
    if (!time) return;
    const FILETIME value = *time;
    task->ftLast = value;
    const uint64_t v = static_cast<uint64_t>(value.dwHighDateTime) << 32 | value.dwLowDateTime;
    // Zero clears the last start as well. The value 1 is stored in ftLast but leaves
    // dLastStartTime alone, and so does a time that cannot be converted.
    if (v == 0) {
        task->Schedule.dLastStartTime = 0;
        return;
    }
    if (v == 1) return;
    SYSTEMTIME st;
    if (FileTimeToSystemTime(&value, &st)) task->Schedule.dLastStartTime = SystemTimeToDate(st);
}

const WCHAR* GetTaskDirectionText(const tagSYNC_ITEM* task)
{
    static constexpr const WCHAR* kTexts[] = {u" ==> ", u" <== ", u" <==> ", u" "};
    const int32_t direction = task->General.iDirection;
    // Without a second folder there is nothing to point at, so the arrow gives way to a blank, as
    // it does for a direction outside 0 to 2.
    if (direction == DIRECTION_1_TO_2 && !task->General.Side2.szFolder[0]) return kTexts[3];
    return direction >= 0 && direction <= 2 ? kTexts[direction] : kTexts[3];
}

int TaskPriorityToThreadPriority(int level)
{
    switch (level) {
    case 1: return THREAD_PRIORITY_ABOVE_NORMAL;
    case 2: return THREAD_PRIORITY_IDLE;
    case 3: return THREAD_PRIORITY_BELOW_NORMAL;
    default: return THREAD_PRIORITY_NORMAL;
    }
}
