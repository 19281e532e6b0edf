// The real-time monitor's folder re-sync (listing, compare and execution
// of one subtree, or its removal), renames carried over to the other side
// and the retry list of items whose action failed while monitored.
#include <string>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "filesys/MarkedNames.h"
#include "engine/MonitorQueue.h"
#include "engine/MonitorRecordLog.h"
#include "foundation/Buffers.h"
#include "foundation/Calendar.h"
#include "platform/errors.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"

// Re-syncs one subtree of the compared tree for the monitor, carries single renames to the other
// side and keeps the list of failed items to try again. Both re-sync methods take a step mask: bit
// 1 relists the folder and decides the actions, bit 2 executes them through the tree walk, whose
// postponed folder steps are settled once the workers are done. The retry list holds plain item
// pointers and is read and changed under m_workerLock. A rename drops the entries of the items it
// touches before it changes the tree.
void CKestranehroniser::WalkAndSettle(CFileTreeNode* node, int depth, DWORD eventId)
{
    if (m_workerCount > 0 && !m_pool) CreateWorkerPool();
    m_deferredFolders.clear();
    m_deferredSet.clear();
    WalkTree(node, depth, eventId);
    if (!m_pool) return;
    // The folder steps that waited for the workers' items, innermost first.
    StopWorkers(0);
    // Each folder is finished with the level and result saved during the walk. The two counters
    // start at zero for each one and are not used afterwards.
    for (const tagDEFERRED_FOLDER& d : m_deferredFolders) {
        int level = 0, changed = 0;
        FinishFolderItem(d.item, d.made != 0, d.childLevel, d.result, level, changed, 1);
    }
    m_deferredFolders.clear();
    m_deferredSet.clear();
    // Summed again here because the postponed folders got their results only after the walk had
    // ended.
    SumNodeTotals(node);
}

// A null node means the whole tree. With bit 2 alone the actions already in the tree are executed
// without a new listing. A failed listing returns 0 before compare and execution, so nothing is
// done on the strength of stale records.
int CKestranehroniser::ResyncFolder(DWORD id, CFileTreeNode* node, int steps, uint32_t mask, uint64_t time,
                                    int depth)
{
    const MonitorEventScope scope(m_monitorEvent, id);
    tagSYNC_ITEM* const t = m_task;
    CFileTreeNode* const at = node ? node : &m_tree;
    CFileTreeItem* const folder = at->GetParentItem();
    // Depth 0 is the folder's own entries.
    const int walkDepth = depth < 0 ? -1 : depth + 1;
    if (steps & 1) {
        PostStatus(RUN_STATUS_RELISTING, at);
        BeginProgress();
        AssignSourceTarget();
        int list[2] = {1, 1};
        if (m_options.scanSourceOnly) list[GetRunDirection() == 1 ? 0 : 1] = 0;
        // With encrypted names a folder is listed on one side only: option 3 switches side 2 off,
        // option 5 side 1. A node without a parent item keeps both listings.
        if (folder && t->Encryption.dwEncryptOpt && t->Encryption.bEncryptName) {
            if (t->Encryption.dwEncryptOpt >= 1 && t->Encryption.dwEncryptOpt <= 4) list[1] = 0;
            else list[0] = 0;
        }
        // A folder gone from a side has nothing to list there.
        if (folder) {
            for (int side = 0; side < 2; ++side)
                if (!folder->Side(side)->Current()) list[side] = 0;
        }
        const int listed = RelistFolder(at, walkDepth, list[0], list[1]);
        // Both calls come before the result is tested, so a failed listing also leaves the workers
        // stopped and the progress closed.
        StopWorkers(0);
        NotifyProgressDone();
        if (!listed) return 0;
        PostStatus(RUN_STATUS_RECOMPARING, at);
        BeginProgress();
        CompareFolder(at, static_cast<int>(mask), 797, walkDepth);
        // Looked at only when the whole tree was compared at unlimited depth; a re-sync of one
        // folder does not start a full backup.
        if (!node && depth < 0 && t->Backup.bBackup && t->Backup.dwFullBackupMinutes) CheckFullBackupDue(time);
        StopWorkers(0);
        NotifyProgressDone();
    }
    if (steps & 2) {
        BeginProgress();
        AssignSourceTarget();
        // Set only when this call really made a snapshot, so the release below matches it.
        const int snapshot = IsShadowCopyNeeded() && CreateShadowCopy(0);
        PostStatus(RUN_STATUS_EXECUTING_MONITOR, at);
        WalkAndSettle(at, walkDepth, id);
        if (snapshot) ReleaseShadowCopy(0);
        m_fileInUse = 0;
        NotifyProgressDone();
        // The flag covers one execution: the time is stored, then the flag is cleared so that the
        // next re-sync is an ordinary one.
        if (m_fullBackup) {
            t->ftLastFullBack = NowFileTime();
            m_fullBackup = 0;
        }
        FILETIME utc;
        NowUtcFileTime(&utc);
        SetTaskLastRunTime(t, &utc);
    }
    return 1;
}

// Unlike the ordinary re-sync it refuses a null node, so a missing folder can't turn into work on
// the whole tree. It runs no compare: the only actions it decides are deletions, with their
// backups for files.
int CKestranehroniser::ResyncFolderForDelete(DWORD id, CFileTreeNode* node, int steps, uint32_t mask, int depth)
{
    const MonitorEventScope scope(m_monitorEvent, id);
    if (!node) return 0;
    CFileTreeItem* const folder = node->GetParentItem();
    const int walkDepth = depth < 0 ? -1 : depth + 1;
    if (steps & 1) {
        PostStatus(RUN_STATUS_RELISTING, node);
        int list[2] = {1, 1};
        for (int side = 0; side < 2 && folder; ++side)
            if (!folder->Side(side)->Current()) list[side] = 0;
        if (!RelistFolder(node, walkDepth, list[0], list[1])) return 0;
        PostStatus(RUN_STATUS_RECOMPARING, node);
        // Takes the raw depth, not walkDepth, because the method counts its levels from 0 for the
        // node's own entries.
        DecideSubtree(node, mask, depth);
    }
    if (steps & 2) {
        AssignSourceTarget();
        PostStatus(RUN_STATUS_EXECUTING_MONITOR, node);
        WalkAndSettle(node, walkDepth, id);
    }
    return 1;
}

// Returns 1 when at least one item below was marked. A node whose listing failed returns 0
// untouched, so entries missing from a broken listing lead to no deletion.
int CKestranehroniser::DecideSubtree(CFileTreeNode* node, uint32_t mask, int depth)
{
    tagSYNC_ITEM* const t = m_task;
    if (!node || node->listingResult != 0) return 0;
    // In the other delete modes the pass still clears old actions but marks nothing new.
    const bool deletes = t->Delete.DeleteMode == 1 || t->Delete.DeleteMode == 3;
    const bool backups = m_options.backup != 0;
    int marked = 0;
    for (int i = 0; i < node->GetCount() && !m_stop; ++i) {
        CFileTreeItem* item = node->GetItem(i);
        const bool on1 = item->side1.Current() != 0, on2 = item->side2.Current() != 0;
        // These entries are skipped before the reset below, so they keep the action they had.
        if ((!on1 && !on2 && t->Encryption.dwEncryptOpt != DECRYPT_IN_PLACE) || WcsStr(item->GetName(), u"=>") ||
            WcsStr(item->GetName(), u"<="))
            continue;
        item->action = 0;
        item->marks &= static_cast<uint8_t>(~ITEM_MARK_SELECTED);
        if (item->IsFolder()) {
            // The folder's own action is already cleared at this point; its contents are not
            // visited.
            if (item->child->FindIndex(kExcludeFolderMarker, 0) >= 0) continue;
            const uint32_t value = IsExcludedPath(GetItemRelativePath(item).c_str(), 1);
            if (value) SetFilterFlags(item, 0x100FF, value, 0);
            if (IsFilteredOut(item->filterFlags) || !t->Filter.bIncludeDir) continue;
            // Result 3 passes this test: the recursion returns 0 at once for such a child, yet the
            // folder itself can still be marked for deletion.
            if (item->child->listingResult != 0 && item->child->listingResult != 3) {
                item->result = static_cast<int32_t>(item->child->listingResult);
                NotifyItemUpdate(item, 0, 0);
                continue;
            }
            // A folder present on one side only is followed to its end. Otherwise depth 2 hands
            // down 1, then 0, where subfolders are no longer entered. Negative values only fall
            // further and never meet that stop.
            const int sub = (on1 != on2) ? -1 : depth - 1;
            if (depth != 0 && DecideSubtree(item->child, mask, sub)) marked = 1;
            if (deletes && (mask & ITEM_ACTION_DELETE_1) && on1) item->action |= ITEM_ACTION_DELETE_1;
            if (deletes && (mask & ITEM_ACTION_DELETE_2) && on2) item->action |= ITEM_ACTION_DELETE_2;
        } else {
            // Companion names bypass the file filter, so they can be deleted even where the filter
            // would exclude them.
            if (!GetCompanionNameKind(item->GetName()) && IsFileExcluded(item)) continue;
            if (deletes && (mask & ITEM_ACTION_DELETE_1) && on1) item->action = ITEM_ACTION_DELETE_1 | (backups ? ITEM_ACTION_BACKUP_1 : 0);
            if (deletes && (mask & ITEM_ACTION_DELETE_2) && on2) item->action = ITEM_ACTION_DELETE_2 | (backups ? ITEM_ACTION_BACKUP_2 : 0);
        }
        if (item->action) {
            item->result = ITEM_RESULT_PENDING;
            item->marks |= ITEM_MARK_SELECTED;
            MarkAncestorsSelected(item);
            marked = 1;
            NotifyItemUpdate(item, 0, 0);
        }
        item->actionExtra = item->action;
        // The previous-selected bit is rebuilt from the current one, so the two agree after each
        // decision.
        item->marks = static_cast<uint8_t>((item->marks & ~ITEM_MARK_PREV_SELECTED) |
                                           ((item->marks & ITEM_MARK_SELECTED) ? ITEM_MARK_PREV_SELECTED : 0));
    }
    return marked;
}

// The kind tells on which side the rename was seen; the other side is the one changed here.
// Returns 0 for missing arguments, a side without a file system, an overlong path or a failed
// rename.
int CKestranehroniser::RenameOnOtherSide(DWORD id, int kind, const WCHAR* newName, int folder, CFileTreeNode* node,
                                         CFileTreeItem* item)
{
    if (!newName || !*newName || !node || !item) return 0;
    const int side = kind == MONITOR_RENAMED_2 ? 0 : 1;   // the side to rename on
    tagSIDE_CONTEXT& c = m_sides[side];
    if (!c.pFileSys) return 0;
    const std::u16string oldName = item->GetName();
    const std::u16string oldPath = ItemPath(side + 1, item);
    // The new path: the old one with the last name replaced.
    std::u16string newPath = oldPath;
    // The trailing separator has to go first, or the cut would find an empty last name: "a/b/"
    // becomes "a/b", is cut to "a/" and ends as "a/c" for the new name "c".
    if (folder && !newPath.empty() && (newPath.back() == u'/' || newPath.back() == u'\\')) newPath.pop_back();
    const size_t cut = newPath.find_last_of(u"/\\");
    newPath = (cut == std::u16string::npos ? std::u16string() : newPath.substr(0, cut + 1)) + newName;
    if (newPath.size() >= 0x7FFF) return 0;
    std::u16string oldFull = oldPath;
    if (folder && !oldFull.empty() && (oldFull.back() == u'/' || oldFull.back() == u'\\')) oldFull.pop_back();

    EnterCriticalSection(&m_workerLock);
    // The tree may already hold an entry under the new name, for example from an earlier listing;
    // it is then reused further down.
    CFileTreeItem* other = node->FindItem(newName, folder ? 1 : 0);
    LeaveCriticalSection(&m_workerLock);
    // Entries for the item and, for a folder, for everything below it go now, since their stored
    // actions belong to the old name.
    ForgetRetryItem(item);
    if (other && other != item) ForgetRetryItem(other);

    DWORD code = 0;
    FILETIME t1{}, t2{};
    ULONGLONG s1 = 0, s2 = 0;
    const int oldKind = c.pFileSys->QueryFileInfo(oldFull.c_str(), &t1, &s1, nullptr, nullptr);
    const int newKind = c.pFileSys->QueryFileInfo(newPath.c_str(), &t2, &s2, nullptr, nullptr);
    if (oldKind == 0 && newKind != 0) {
        code = 0;   // already renamed there
    } else {
        code = c.pFileSys->RenameFile(oldFull.c_str(), newPath.c_str());
        if (code == 0 && WantsOwnChangeRecords())
            ExpectOwnChange(side == 0 ? ITEM_ACTION_MOVE_IN_1 : ITEM_ACTION_MOVE_IN_2, oldFull.c_str(), newPath.c_str());
    }
    if (WantsMonitorRecords()) {
        AddMonitorResult(id, u"RENAME from ", oldFull.c_str(), 0);
        AddMonitorResult(id, u"RENAME to ", newPath.c_str(), static_cast<int32_t>(code));
    }
    const int32_t previous = item->result;
    if (code != 0) {
        // An item whose last result was 2 or 3 takes the failed rename as settled: the method
        // returns 1 although the tree keeps the old name.
        item->result = (previous == 2 || previous == 3) ? 0 : static_cast<int32_t>(code);
        // A companion file that could not be renamed is removed rather than left behind under its
        // old name.
        if (GetCompanionNameKind(oldName.c_str())) c.pFileSys->RemoveFile(oldFull.c_str(), 0, 0);
        CountItemResult(item, item->result);
        NotifyItemUpdate(item, 0, 0);
        return item->result == 0;
    }
    // The tree: the item under its new name, present on both sides.
    EnterCriticalSection(&m_workerLock);
    tagSIDE_INFO records[2] = {item->side1, item->side2};
    CFileTreeItem* renamed = item;
    // The existing entry takes over both side records, and the old item stays in the node,
    // deselected and with its presence bits cleared.
    if (other && other != item) {
        other->side1 = records[0];
        other->side2 = records[1];
        item->marks &= static_cast<uint8_t>(~ITEM_MARK_SELECTED);
        item->side1.state &= static_cast<uint8_t>(~7);
        item->side2.state &= static_cast<uint8_t>(~7);
        renamed = other;
    } else {
        node->RenameItem(item, newName);
        // Looked up again by name, and the result may be null, which is why the steps below test
        // it.
        renamed = node->FindItem(newName, folder ? 1 : 0);
    }
    if (renamed) {
        for (int s = 0; s < 2; ++s) {
            tagSIDE_INFO* r = renamed->Side(s);
            // Replaces the low three bits by 1 and sets bit 3, keeping the rest: 0x82 becomes
            // 0x89.
            r->state = static_cast<uint8_t>((r->state & ~7) | 1 | (1 << 3));
        }
        renamed->result = 0;
        renamed->action = 0;
    }
    LeaveCriticalSection(&m_workerLock);
    if (renamed) {
        CountItemResult(renamed, 0);
        NotifyItemUpdate(renamed, 0, 0);
    }
    return 1;
}

// ---- the retry list ---------------------------------------------------------------------------------

namespace {

// Codes 0, 2, 3, -1 to -10 and -12 to -14 are not worth another try. Others are, such as 5, -11 or
// -15.
bool IsRetryFailure(int32_t code)
{
    if (code == 0 || code == 2 || code == 3) return false;
    if (code >= -14 && code <= -12) return false;
    if (code >= -10 && code <= -1) return false;
    return true;
}

}   // namespace

// Holds at most one entry per item. The first failure opens the retry window, a repeat with the
// same action leaves the expiry alone, and a result that needs no retry drops the entry.
void CKestranehroniser::NoteItemResult(DWORD id, CFileTreeItem* item, int32_t code)
{
    if (!item) return;
    EnterCriticalSection(&m_workerLock);
    int at = -1;
    for (int i = 0; i < m_retryList.GetCount(); ++i)
        if (m_retryList.GetAt(i).item == item) at = i;
    if (!IsRetryFailure(code)) {
        if (at >= 0) m_retryList.RemoveAt(at);
    } else if (at < 0) {
        m_retryList.Add({static_cast<int32_t>(id), item, MonitorNow() + kMonitorRetryWindow, item->action});
    } else {
        tagMONITOR_FAILED_ITEM& entry = m_retryList.GetData()[at];
        if (entry.action == item->action) {
            // Given up: the item stays failed (counted once, by its first
            // failure) and is not tried again.
            if (MonitorNow() > entry.expiry) m_retryList.RemoveAt(at);
        } else {
            // A different action is a new attempt, so it gets a full window of its own.
            entry.action = item->action;
            entry.expiry = MonitorNow() + kMonitorRetryWindow;
        }
    }
    LeaveCriticalSection(&m_workerLock);
}

void CKestranehroniser::ForgetRetryItem(CFileTreeItem* item)
{
    if (!item) return;
    EnterCriticalSection(&m_workerLock);
    // Runs backwards because a removal moves the later entries down: taking out index 1 of 3
    // shifts index 2, which was already checked.
    for (int i = m_retryList.GetCount() - 1; i >= 0; --i) {
        CFileTreeItem* entry = m_retryList.GetAt(i).item;
        if (entry == item || (item->child && CFileTreeNode::IsAncestorOfItem(item->child, entry)))
            m_retryList.RemoveAt(i);
    }
    LeaveCriticalSection(&m_workerLock);
}

void CKestranehroniser::ClearRetryList()
{
    EnterCriticalSection(&m_workerLock);
    m_retryList.RemoveAll();
    LeaveCriticalSection(&m_workerLock);
}

int CKestranehroniser::GetRetryCount()
{
    EnterCriticalSection(&m_workerLock);
    const int n = m_retryList.GetCount();
    LeaveCriticalSection(&m_workerLock);
    return n;
}

// Works on a copy, because the loop itself adds and removes entries through NoteItemResult and
// ForgetRetryItem, and the lock must not be held while files are processed.
void CKestranehroniser::RetryFailedItems()
{
    EnterCriticalSection(&m_workerLock);
    std::vector<tagMONITOR_FAILED_ITEM> copy;
    for (int i = 0; i < m_retryList.GetCount(); ++i) copy.push_back(m_retryList.GetAt(i));
    LeaveCriticalSection(&m_workerLock);
    if (copy.empty()) return;
    AssignSourceTarget();
    PostStatus(RUN_STATUS_EXECUTING_MONITOR, nullptr);
    SYSTEMTIME local{};
    GetLocalTime(&local);
    for (const tagMONITOR_FAILED_ITEM& entry : copy) {
        // Entries not reached yet stay in the list.
        if (m_stop) break;
        CFileTreeItem* item = entry.item;
        const int32_t r = item->result;
        // The item was settled since it was noted, so reporting 0 takes it off the list without
        // another action.
        if (r == 0 || r == -1 || r == -8) {
            NoteItemResult(static_cast<DWORD>(entry.id), item, 0);
            continue;
        }
        CBuf path;
        if (!GetItemFullPath(1, item, &path, 1, 0)) {
            ForgetRetryItem(item);
            continue;
        }
        if (item->IsFolder()) {
            int level = 0, changed = 0;
            // Folders are finished directly and their result is noted here; files are handed to
            // DispatchItemAction below.
            FinishFolderItem(item, false, 0, -1, level, changed, 1);
            NoteItemResult(static_cast<DWORD>(entry.id), item, item->result);
        } else if (IsLargeFileHeldBack(item, m_task->Filter.bNoCopyLargeFileAtDaytime, m_task->Filter.dwLargeFileSizeMB,
                                       m_sides[2].pFileSys != nullptr, local.wHour)) {
            // The result is not noted, so the entry stays and the next pass tests the file again
            // with the hour of that time.
            item->result = -10;
        } else {
            item->marks |= ITEM_MARK_SELECTED;
            DispatchItemAction(item->owner, item, entry.id, nullptr);
        }
    }
    // The dispatched files must be done before the status goes back to monitoring.
    StopWorkers(0);
    PostStatus(RUN_STATUS_MONITORING, nullptr);
}
