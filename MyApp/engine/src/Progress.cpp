// Progress phases of a run as the sinks see them: a phase opens with
// BeginProgress, reports at most every 250 ms and closes with 10000.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "ResourceIds.h"
#include "engine/Kestranehroniser.h"
#include "foundation/MiscHelpers.h"
#include "foundation/MsgLog.h"
#include "platform/codepage.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "platform/wstr.h"
#include "engine/SyncNotify.h"
#include "foundation/Calendar.h"
#include "platform/handles.h"
#include "platform/mutex.h"
#include "tasks/SyncItem.h"

// Bits 16 to 19 hold the phase, here 4, which ReportScanProgress extracts. BeginProgress and
// OnFileSysProgress compare the whole value, so another status of phase 4 does not match there.
constexpr DWORD kStatusFinishing = 0x80040008;
constexpr uint64_t kReportInterval = 2500000;   // 250 ms in 100-ns units

// The progress clock: monotonic, in 100-ns units. It is read once per
// compared item, so it is the system's tick, not the local time.
static uint64_t ProgressNow() { return GetTickCount64() * 10000; }

// Gives 0 when the clock has not moved past start, so the unsigned subtraction cannot wrap. For
// start 5000000 and now 30000000 the result is 25000000 / 10000 = 2500 ms.
static DWORD MillisecondsSince(uint64_t start)
{
    const uint64_t now = ProgressNow();
    return now > start ? static_cast<DWORD>((now - start) / 10000) : 0;
}

// Value is in hundredths of a percent, 0 to 10000, except during listing, when ReportScanProgress
// passes a plain item count. The sink mutex is optional and stays held through the callbacks, so a
// slow sink delays any other thread waiting for it.
void CKestranehroniser::NotifyProgress(int value, DWORD elapsedMs)
{
    if (m_sinkMutex) WaitForSingleObject(m_sinkMutex, INFINITE);
    for (int i = 0; i < m_sinks.GetCount(); ++i) {
        ISyncNotify* sink = m_sinks.GetAt(i);
        if (sink->GetNotifyMask(m_task) & NOTIFY_PROGRESS) sink->OnProgress(m_task, static_cast<DWORD>(value), elapsedMs);
    }
    if (m_sinkMutex) ReleaseMutex(m_sinkMutex);
}

// Starts both clocks at the same moment: m_progressStep remains the base for elapsed times, while
// m_progressLast moves on with each report. The opening thus counts as a report, and the next
// throttled one comes more than 250 ms later. A finishing phase sends no opening 0.
void CKestranehroniser::BeginProgress()
{
    m_progressStep = ProgressNow();
    __atomic_store_n(&m_progressLast, m_progressStep, __ATOMIC_RELAXED);
    if (TaskStatus() == kStatusFinishing) {
        m_task->nProgress = 100;
        return;
    }
    const tagSTATISTICS_SET& s = m_task->Statistics;
    uint64_t percent = s.uPlannedBytes ? s.uDoneBytes * 10000 / s.uPlannedBytes : 100;
    m_task->nProgress = static_cast<int32_t>(percent > 10000 ? 10000 : percent);
    NotifyProgress(0, 0);
}

// Within the interval the value is dropped, neither stored nor sent, and a later call brings a
// newer one. A call exactly 250 ms after the last report is still dropped.
void CKestranehroniser::NotifyProgressThrottled(int value)
{
    const uint64_t now = ProgressNow();
    if (now - __atomic_load_n(&m_progressLast, __ATOMIC_RELAXED) <= kReportInterval) return;
    __atomic_store_n(&m_progressLast, now, __ATOMIC_RELAXED);
    m_task->nProgress = value;
    NotifyProgress(value, MillisecondsSince(m_progressStep));
}

// Bypasses the throttle so that the closing value reaches the sinks however recent the last report
// was. The elapsed time comes from m_progressStep, so this has to run before BeginProgress opens
// another phase.
void CKestranehroniser::NotifyProgressDone()
{
    __atomic_store_n(&m_progressLast, ProgressNow(), __ATOMIC_RELAXED);
    NotifyProgress(10000, MillisecondsSince(m_progressStep));
}

// Two gates apply: m_notifyMask is tested first, without the mutex, then each sink's own mask for
// this task. A bit missing from m_notifyMask therefore silences a sink even if its own mask has
// it.
void CKestranehroniser::NotifyItemUpdate(CFileTreeItem* item, DWORD backupFlag, DWORD progressFlag)
{
    // Only the file views ask for item updates; without one this costs nothing.
    if (!item || !(m_notifyMask & NOTIFY_ITEM_UPDATE)) return;
    if (m_sinkMutex) WaitForSingleObject(m_sinkMutex, INFINITE);
    for (int i = 0; i < m_sinks.GetCount(); ++i) {
        ISyncNotify* sink = m_sinks.GetAt(i);
        if (sink->GetNotifyMask(m_task) & NOTIFY_ITEM_UPDATE) sink->OnItemUpdate(m_task, item, backupFlag, progressFlag);
    }
    if (m_sinkMutex) ReleaseMutex(m_sinkMutex);
}

// Passes the same two gates as NotifyItemUpdate. The sinks receive the item pointer itself, so
// call this while the item still exists.
void CKestranehroniser::NotifyItemRemoved(CFileTreeItem* item)
{
    if (!item || !(m_notifyMask & NOTIFY_ITEM_UPDATE)) return;
    if (m_sinkMutex) WaitForSingleObject(m_sinkMutex, INFINITE);
    for (int i = 0; i < m_sinks.GetCount(); ++i) {
        ISyncNotify* sink = m_sinks.GetAt(i);
        if (sink->GetNotifyMask(m_task) & NOTIFY_ITEM_UPDATE) sink->OnItemRemoved(m_task, item);
    }
    if (m_sinkMutex) ReleaseMutex(m_sinkMutex);
}

// Listing: the items found so far; comparing: the share compared;
// executing: the share of the acted items done or failed.
void CKestranehroniser::ReportScanProgress()
{
    const DWORD status = TaskStatus();
    if (status == RUN_STATUS_RECOMPARING) return;
    const uint64_t now = ProgressNow();
    // Most calls come well within the interval: no lock for those.
    if (now - __atomic_load_n(&m_progressLast, __ATOMIC_RELAXED) <= kReportInterval) return;
    // The two listing threads and the compare report through one clock.
    EnterCriticalSection(&m_workerLock);
    if (now - __atomic_load_n(&m_progressLast, __ATOMIC_RELAXED) <= kReportInterval) {
        LeaveCriticalSection(&m_workerLock);
        return;
    }
    tagSTATISTICS_SET& s = m_task->Statistics;
    const DWORD phase = (status >> 16) & 0xF;
    // -1 means nothing to report: too few newly compared items, or an execution without counted
    // actions. The report clock is then left alone, so a following call can report without waiting
    // out another interval.
    int64_t value = -1;
    // The counts grow on other threads meanwhile.
    auto current = [](const auto& count) { return __atomic_load_n(&count, __ATOMIC_RELAXED); };
    if (phase == 1) {
        value = current(s.nCount);
    } else if (phase == 2) {
        const auto compared = current(s.nCompared), count = current(s.nCount);
        // Waits for at least six more compared items since the last report. With 250 of 1000
        // compared the value is 2500; the 64-bit product matters, as 300000 * 10000 would overflow
        // 32 bits.
        if (compared - s.nComparedReported >= 6) {
            s.nComparedReported = compared;
            value = count > 0 ? int64_t(compared) * 10000 / count : 0;
        }
    } else if (phase == 4) {
        const auto actions = current(s.nAction);
        if (actions > 0) value = int64_t(current(s.nOK) + current(s.nFail)) * 10000 / actions;
    } else {
        value = 0;
    }
    // Stored before the lock is released, so a thread waiting for it finds the new time in its own
    // second check.
    if (value >= 0) __atomic_store_n(&m_progressLast, now, __ATOMIC_RELAXED);
    LeaveCriticalSection(&m_workerLock);
    if (value < 0) return;
    // Listing sends a count, which has no upper limit. The other phases send a share, and since
    // its counters are read one by one while they grow, it can briefly exceed 10000.
    if (phase != 1 && value > 10000) value = 10000;
    // The worker lock is given back before the sinks are called, so this function never holds it
    // together with the sink mutex.
    NotifyProgress(static_cast<int>(value), MillisecondsSince(m_progressStep));
}

void CKestranehroniser::OnFileSysProgress(const tagFILESYS_PROGRESS* record)
{
    // Each block of a transfer reports here on the transfer's thread, with
    // no lock of the engine held: the place a pause takes hold. A stop
    // ends the wait and the transfer hears it from its own cancel flag.
    WaitWhilePaused();
    // A null record still honours a pause, but reports nothing.
    if (!record || TaskStatus() != kStatusFinishing) return;
    // A transfer with total 0 counts as complete, which also avoids dividing by zero. Position
    // 3000 of 4000 gives 7500.
    const int percent = record->total ? static_cast<int>(record->position * 10000 / record->total) : 10000;
    // The task's own figure follows each block, while the sinks hear of it only through the
    // throttle.
    m_task->nProgress = percent;
    NotifyProgressThrottled(percent);
}

// ---- statistics and the free-space check of the execution ----

namespace {

// Returns 0 or a non-zero error number, and fills the outputs only on success. f_bavail counts the
// blocks open to ordinary users, in units of f_frsize. The device number shows the caller when two
// folders share a volume.
int StatFreeSpace(const char* path, uint64_t* freeBytes, uint64_t* device)
{
    struct statvfs vfs {};
    struct stat st {};
    if (::statvfs(path, &vfs) != 0 || ::stat(path, &st) != 0) return errno ? errno : 1;
    *freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    *device = static_cast<uint64_t>(st.st_dev);
    return 0;
}

FREE_SPACE_QUERY g_freeSpaceQuery = StatFreeSpace;
// Null means nobody can be asked; CheckVolumeFreeSpace then logs a shortage and goes on.
FREE_SPACE_PROMPT g_freeSpacePrompt = nullptr;

// Adds to s without clearing it. An unselected folder cuts off its whole subtree, even where items
// inside are selected. Items without an action or with result 0 add nothing.
void PlanItems(CFileTreeNode* node, tagSTATISTICS_SET& s, int backup)
{
    for (int i = 0; node && i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        if (!item || !(item->marks & ITEM_MARK_SELECTED)) continue;
        if (item->IsFolder()) {
            PlanItems(item->child, s, backup);
            continue;
        }
        const uint32_t a = item->action;
        if (!a || item->result == 0) continue;
        // The bytes written to one side are the size of the file on the other. An item with both
        // directions set counts in both.
        if (a & ITEM_ACTION_TO_2) s.uWrite2 += item->side1.size, s.uPlannedBytes += item->side1.size;
        if (a & ITEM_ACTION_TO_1) s.uWrite1 += item->side2.size, s.uPlannedBytes += item->side2.size;
        if (backup && (a & ITEM_ACTION_BACKUP_1) && item->side1.Current()) s.uWriteBackup += item->side1.size;
        if (backup && (a & ITEM_ACTION_BACKUP_2) && item->side2.Current()) s.uWriteBackup += item->side2.size;
        // Work that copies no data gets a nominal 1024 bytes, so it still has weight in the
        // progress. It is added once however many of these flags are set: a 5000-byte copy to side
        // 2 that also deletes plans 6024.
        if (a & (ITEM_ACTION_DELETE_1 | ITEM_ACTION_DELETE_2 | ITEM_ACTION_TIME_1TO2 | ITEM_ACTION_TIME_2TO1 |
                 ITEM_ACTION_MOVE_IN_1 | ITEM_ACTION_MOVE_IN_2))
            s.uPlannedBytes += 1024;
    }
}

}   // namespace

// Null puts StatFreeSpace back, so the query pointer is always callable.
void SetFreeSpaceQuery(FREE_SPACE_QUERY query) { g_freeSpaceQuery = query ? query : StatFreeSpace; }
void SetFreeSpacePrompt(FREE_SPACE_PROMPT prompt) { g_freeSpacePrompt = prompt; }

void CKestranehroniser::PlanStatistics()
{
    tagSTATISTICS_SET& s = m_task->Statistics;
    // Reset comes first because PlanItems only adds to the fields.
    s.Reset(0x80 | 0x100 | 0x200);
    PlanItems(&m_tree, s, m_options.backup && m_sides[2].pFileSys);
}

// Rebuilds the chosen groups from the tree under the worker lock, which the two walkers do not
// take themselves. Returns the number of items visited; when both walks run, that is the count of
// the first, not the sum.
int CKestranehroniser::RecountStatistics(uint32_t groups)
{
    tagSTATISTICS_SET& s = m_task->Statistics;
    s.Reset(groups);
    EnterCriticalSection(&m_workerLock);
    int visited = 0;
    // Group 0x400 alone needs just the size walk, so the statistics walk is skipped and the size
    // walk supplies the count.
    if (groups != 0x400) visited = SumTreeStatistics(&m_tree, groups, 1);
    if (groups & 0x400) {
        uint64_t sums[5] = {};
        const int sized = SumTreeSizes(&m_tree, 1, sums);
        if (groups == 0x400) visited = sized;
        for (int i = 0; i < 5; ++i) s.uTreeSizes[i] = sums[i];
        // Group 0x100 counted the planned volume already.
        if (!(groups & 0x100)) s.uPlannedBytes += sums[TREE_SIZE_PLANNED];
    }
    LeaveCriticalSection(&m_workerLock);
    return visited;
}

// Works from the bottom up and, besides summing, writes each folder's totals back into its item.
// The caller must pass zeroed sums, since values are added to them. Items that fail the filter are
// skipped with everything below them.
int CKestranehroniser::SumTreeSizes(CFileTreeNode* node, int selected, uint64_t* sums)
{
    int visited = 0;
    for (int i = 0; node && i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        if (!item || !item->GetFilterState()) continue;
        ++visited;
        // Selection is inherited: below an unselected folder nothing is planned, yet its files
        // still count in the side totals.
        const bool chosen = selected && (item->marks & ITEM_MARK_SELECTED);
        // By value: the side records are packed.
        uint64_t one = item->side1.size, two = item->side2.size;
        if (item->IsFolder()) {
            // Each folder gets a fresh array, because its own totals must be known before they are
            // merged into the parent's.
            uint64_t below[5] = {};
            visited += SumTreeSizes(item->child, chosen, below);
            item->side1.size = one = below[TREE_SIZE_SIDE1];
            item->side2.size = two = below[TREE_SIZE_SIDE2];
            if (item->child) item->child->engineTotals[4] = below[TREE_SIZE_LARGER];
            sums[TREE_SIZE_LARGER] += below[TREE_SIZE_LARGER];
            sums[TREE_SIZE_PLANNED] += below[TREE_SIZE_PLANNED];
            if (below[TREE_SIZE_LARGEST_PLANNED] > sums[TREE_SIZE_LARGEST_PLANNED])
                sums[TREE_SIZE_LARGEST_PLANNED] = below[TREE_SIZE_LARGEST_PLANNED];
        } else {
            if (!item->side1.Current()) one = 0;
            if (!item->side2.Current()) two = 0;
            // Files of 300 and 500 bytes add 500 here. A side without a current file was set to 0
            // just before.
            sums[TREE_SIZE_LARGER] += one > two ? one : two;
            // The backup flags are masked out because the tests below compare whole values; a copy
            // from side 2 with a backup flag would otherwise match none of them.
            const uint32_t a = item->action & ITEM_ACTION_ALL & ~ITEM_ACTION_BACKUPS;
            if (chosen && a) {
                // What moves: side 2's copy for the actions that write side 1
                // from it, side 1's for all others.
                const bool fromTwo = a == ITEM_ACTION_COPY_2TO1 || a == (ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_DELETE_1) ||
                                     a == ITEM_ACTION_TIME_2TO1 || a == ITEM_ACTION_MOVE_2TO1 ||
                                     a == (ITEM_ACTION_MOVE_2TO1 | ITEM_ACTION_DELETE_1);
                const uint64_t planned = fromTwo ? two : one;
                sums[TREE_SIZE_PLANNED] += planned;
                // A maximum, not a sum: the biggest single planned file in the subtree.
                if (planned > sums[TREE_SIZE_LARGEST_PLANNED]) sums[TREE_SIZE_LARGEST_PLANNED] = planned;
            }
        }
        sums[TREE_SIZE_SIDE1] += one;
        sums[TREE_SIZE_SIDE2] += two;
    }
    return visited;
}

// Adds to the statistics, so the groups must be reset beforehand, as RecountStatistics does. Group
// 0x1 counts items and sizes, 0x4 differences and actions, 0x80 bytes still to write, and 0x100
// the planned volume.
int CKestranehroniser::SumTreeStatistics(const CFileTreeNode* node, uint32_t groups, int selected)
{
    tagSTATISTICS_SET& s = m_task->Statistics;
    const bool backup = m_options.backup && m_sides[2].pFileSys;
    int visited = 0;
    for (int i = 0; node && i < node->GetCount(); ++i) {
        const CFileTreeItem* item = node->GetItem(i);
        if (!item || !item->GetFilterState()) continue;
        ++visited;
        const bool chosen = selected && (item->marks & ITEM_MARK_SELECTED);
        const bool folder = item->IsFolder();
        // Descends before the presence test below, so the children are counted even when the
        // folder itself is gone from both sides.
        if (folder) visited += SumTreeStatistics(item->child, groups, chosen);
        // Gone from both sides (deleted, renamed away): nothing to count.
        if (!item->side1.Current() && !item->side2.Current() && !(item->secondPartOffset & 0x7FF)) continue;
        if (groups & 0x1) {
            ++s.nCount;
            // By value: the side records are packed, a reference to their
            // sizes would be misaligned.
            const uint64_t one = item->side1.size, two = item->side2.size;
            if (!folder) s.uCountSize += one > two ? one : two;
        }
        if ((groups & 0x4) && (item->marks & ITEM_MARK_DIFFERS)) ++s.nHit;
        const uint32_t a = item->action;
        // From here on only selected items with an action count; the totals and differences above
        // include unselected ones.
        if (!chosen || !a) continue;
        if (groups & 0x4) {
            ++s.nAction;
            if (folder) ++s.nActionFolders;
        }
        if (folder) continue;
        const int32_t r = item->result;
        // These results still count as actions above, but add no bytes.
        if (r == -3 || r == -6 || r == -10) continue;
        // Only the write amounts depend on this. A 700-byte copy to side 2 that is no longer
        // pending still adds 700 to uPlannedBytes, but nothing to uWrite2.
        const bool pending = r == ITEM_RESULT_PENDING || r == -8 || IsFailureResult(r);
        if (groups & 0x100) {
            if (a & ITEM_ACTION_TO_2) s.uPlannedBytes += item->side1.size;
            if (a & ITEM_ACTION_TO_1) s.uPlannedBytes += item->side2.size;
            if (a & (ITEM_ACTION_DELETE_1 | ITEM_ACTION_DELETE_2 | ITEM_ACTION_TIME_1TO2 | ITEM_ACTION_TIME_2TO1 |
                     ITEM_ACTION_MOVE_IN_1 | ITEM_ACTION_MOVE_IN_2))
                s.uPlannedBytes += 1024;
        }
        if ((groups & 0x80) && pending) {
            if (a & ITEM_ACTION_TO_2) s.uWrite2 += item->side1.size;
            if (a & ITEM_ACTION_TO_1) s.uWrite1 += item->side2.size;
            if (backup && (a & ITEM_ACTION_BACKUP_1) && item->side1.Current()) s.uWriteBackup += item->side1.size;
            if (backup && (a & ITEM_ACTION_BACKUP_2) && item->side2.Current()) s.uWriteBackup += item->side2.size;
        }
    }
    return visited;
}

// Uses the write amounts already in the statistics, so PlanStatistics or a recount with group 0x80
// has to come first. Returns 1 to go on and 0 to stop.
int CKestranehroniser::CheckFreeSpace(int ask)
{
    const tagSTATISTICS_SET& s = m_task->Statistics;
    // An encrypted side and a zipped or encrypted backup store about a
    // third of the bytes.
    const uint32_t encrypt = m_task->Encryption.dwEncryptOpt;
    const bool packedBackup = m_task->Backup.bZipBackup || m_task->Backup.bEncryptBackup;
    // Indexed like m_sides: side 1, side 2, backup. With side 1 encrypted, 900 planned bytes count
    // as 300.
    const uint64_t amounts[3] = {encrypt == ENCRYPT_FOLDER1 ? s.uWrite1 / 3 : s.uWrite1,
                                 encrypt == ENCRYPT_FOLDER2 ? s.uWrite2 / 3 : s.uWrite2,
                                 packedBackup ? s.uWriteBackup / 3 : s.uWriteBackup};
    // Only local and share sides are asked.
    std::vector<tagFREE_SPACE_NEED> needs;
    for (int i = 0; i < 3; ++i) {
        const tagSIDE_CONTEXT& c = m_sides[i];
        if (!amounts[i] || !c.pFileSys || c.iRootLength <= 0) continue;
        // The layer flags are removed so that a wrapped local or share side is still recognised by
        // its base kind.
        const DWORD kind = c.pFileSys->GetFileSysType() & ~(FILESYS_NAME_LAYER | FILESYS_LAYER_STACK);
        if (kind != FILESYS_LOCAL && kind != FILESYS_NETSHARE) continue;
        needs.push_back({Utf8FromWide(std::u16string(c.szPath, static_cast<size_t>(c.iRootLength))), amounts[i]});
    }
    return CheckVolumeFreeSpace(needs, ask, nullptr);
}

// Adds up the needs per volume before comparing. Needs of 6 GB and 5 GB on one volume with 8 GB
// free each fit alone, but together fall 3 GB short. Only a prompt answered with something other
// than yes returns 0.
int CheckVolumeFreeSpace(const std::vector<tagFREE_SPACE_NEED>& needs, int ask, int* shortage)
{
    struct Volume {
        uint64_t device, free, needed;
        std::string folder;
    };
    std::vector<Volume> volumes;
    for (const tagFREE_SPACE_NEED& need : needs) {
        if (!need.bytes) continue;
        uint64_t free = 0, device = 0;
        // A folder whose volume cannot be queried is left out, so a failed query never stops a
        // run.
        if (g_freeSpaceQuery(need.folder.c_str(), &free, &device) != 0) continue;
        auto same = std::find_if(volumes.begin(), volumes.end(), [&](const Volume& v) { return v.device == device; });
        if (same == volumes.end()) volumes.push_back({device, free, need.bytes, need.folder});
        else same->needed += need.bytes;
    }
    std::u16string message;
    for (const Volume& v : volumes) {
        // An exact fit is enough. Passing this test also keeps the subtraction below from
        // wrapping.
        if (v.needed <= v.free) continue;
        WCHAR size[64] = {}, format[256] = {};
        FormatSize(v.needed - v.free, size, 64);
        AfxLoadString(IDS_FREE_SPACE_SHORT, format, 256);
        const std::u16string folder = WideFromUtf8(v.folder);
        if (!message.empty()) message += u"\n";
        message += WcsFormat(format, folder.c_str(), size);
    }
    // Tells of the shortage separately from the return value, which is also 1 when the user agrees
    // to continue.
    if (shortage) *shortage = message.empty() ? 0 : 1;
    if (message.empty()) return 1;
    if (ask && g_freeSpacePrompt) {
        WCHAR question[64] = {};
        AfxLoadString(IDS_FREE_SPACE_CONTINUE, question, 64);
        message += u"\n";
        message += question;
        return g_freeSpacePrompt(message.c_str()) == IDYES ? 1 : 0;
    }
    AppLogWrite(message.c_str());
    return 1;
}
