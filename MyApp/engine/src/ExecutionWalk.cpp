// The execution walk: the tree depth first in its item order (folders
// before files), each selected action carried out, folders made before
// their first file and removed after their last, folder times copied once
// their contents are written.
#include "engine/Kestranehroniser.h"
#include "platform/time.h"
#include "platform/wintypes.h"
#include "tasks/SyncItem.h"

namespace {

constexpr uint32_t kDeletionsAndMoves = ITEM_ACTION_DELETES_AND_MOVES;
constexpr uint32_t kWritesSide1 = ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_NAME_PLAIN_1;
constexpr uint32_t kWritesSide2 = ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_NAME_PLAIN_2;

int CountPlanned(CFileTreeNode* node)
{
    int n = 0;
    for (int i = 0; node && i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        if (!item || !(item->marks & ITEM_MARK_SELECTED)) continue;
        if (item->IsFolder()) n += CountPlanned(item->child);
        else if (item->action && item->result != 0) ++n;
    }
    return n;
}

}   // namespace

int CKestranehroniser::CountPlannedItems() { return CountPlanned(&m_tree); }

int CKestranehroniser::ExecutePlan(int ask, int* refused)
{
    if (refused) *refused = 0;
    PlanStatistics();
    PostStatus(RUN_STATUS_EXECUTING, nullptr);
    if (!CheckFreeSpace(ask)) {
        if (refused) *refused = 1;
        return 0;
    }
    m_planTotal = CountPlanned(&m_tree);
    m_planDone = 0;
    const int32_t failedBefore = m_task->Statistics.nFail;
    BeginProgress();
    if (m_workerCount > 0 && !m_pool) CreateWorkerPool();
    m_deferredFolders.clear();
    m_deferredSet.clear();
    m_sliceHelpers.clear();
    m_sliceHelpDone.clear();
    WalkTree(&m_tree, -1, 0);
    if (m_pool) {
        // The folder steps that waited for the workers' items, innermost
        // first; then the folders' counts, now that every item is done.
        StopWorkers(0);
        for (const tagDEFERRED_FOLDER& d : m_deferredFolders) {
            int level = 0, changed = 0;
            FinishFolderItem(d.item, d.made != 0, d.childLevel, d.result, level, changed, 1);
        }
        m_deferredFolders.clear();
        m_deferredSet.clear();
        SumNodeTotals(&m_tree);
    }
    NotifyProgressDone();
    m_task->nProgress = 10000;
    return m_task->Statistics.nFail == failedBefore ? 1 : 0;
}

int CKestranehroniser::IsLargeFileHeldBack(const CFileTreeItem* item, uint32_t option, uint32_t limitMB,
                                            int backupSide, int hour)
{
    if (!option) return 0;
    const uint64_t limit = uint64_t(limitMB) * 1048576;
    const uint32_t a = item->action;
    bool large = false;
    if (backupSide && item->SecondResult() != 0)
        large = ((a & ITEM_ACTION_BACKUP_1) && item->side1.size >= limit) ||
                ((a & ITEM_ACTION_BACKUP_2) && item->side2.size >= limit);
    if (item->result != 0)
        large = large || ((a & ITEM_ACTION_COPY_1TO2) && item->side1.size >= limit) ||
                ((a & ITEM_ACTION_COPY_2TO1) && item->side2.size >= limit);
    if (!large) return 0;
    // Setting 1: held back during working hours only.
    return option != 1 || (hour >= 8 && hour <= 17);
}

void CKestranehroniser::CountInNode(CFileTreeNode* node, int32_t result)
{
    if (!node) return;
    __atomic_add_fetch(&node->engineTotals[IsFailureResult(result) ? NODE_TOTAL_FAILED : NODE_TOTAL_DONE], 1,
                       __ATOMIC_SEQ_CST);
}

int CKestranehroniser::WalkTree(CFileTreeNode* node, int depth, DWORD eventId)
{
    if (!node) return 0;
    struct WalkNesting {
        int& depth;
        explicit WalkNesting(int& d) : depth(++d) {}
        ~WalkNesting() { --depth; }
    } nesting(m_walkNesting);
    for (int k : {NODE_TOTAL_DONE, NODE_TOTAL_FAILED, NODE_TOTAL_BACKUPS})
        __atomic_store_n(&node->engineTotals[k], 0, __ATOMIC_SEQ_CST);
    SYSTEMTIME local{};
    GetLocalTime(&local);
    const tagSYNC_FILTER& filter = m_task->Filter;
    CFileTreeItem* parent = node->GetParentItem();
    // This node's folder may still have to be made on a side.
    int pending[2] = {!parent || !SideHasItem(parent, 0), !parent || !SideHasItem(parent, 1)};
    // Single-folder copies write into the target's root only.
    if (IsSingleFolderRun()) pending[GetRunDirection() == 1 ? 0 : 1] = 0;
    int nodeLevel = 0, nodeChanged = 0;
    for (int i = 0; i < node->GetCount() && !m_stop; ++i) {
        CFileTreeItem* item = node->GetItem(i);
        if (!item || !(item->marks & ITEM_MARK_SELECTED)) continue;
        WaitWhilePaused();
        if (m_stop) break;
        if (!SideHasItem(item, 0) && !SideHasItem(item, 1) && m_task->Encryption.dwEncryptOpt != DECRYPT_IN_PLACE) continue;
        int level = 0, changed = 0;
        if (!item->IsFolder()) {
            if (!item->action) continue;
            const int32_t r = item->result;
            if (r == -3 || r == 5 || ((r == -7 || r == -12 || r == -13 || r == -14) &&
                                      !(item->action & (ITEM_ACTION_TIME_1TO2 | ITEM_ACTION_TIME_2TO1)))) {
                CountInNode(node, r);   // settled in the compare
                continue;
            }
            if (IsLargeFileHeldBack(item, filter.bNoCopyLargeFileAtDaytime, filter.dwLargeFileSizeMB,
                                    m_sides[2].pFileSys != nullptr, local.wHour)) {
                item->result = -10;
                item->SetSecondResult(-10);
                NotifyItemUpdate(item, 0, 0);
                continue;
            }
            if (r == 0) continue;
            for (int side = 0; side < 2; ++side) {
                const uint32_t writes = side ? kWritesSide2 : kWritesSide1;
                if (!(item->action & writes) || !pending[side] || !parent || !m_sides[side].pFileSys) continue;
                if (MakeItemFolder(parent, side) == 0) pending[side] = 0, level = 1;
            }
            // Marked before a worker may take it: its marks are the worker's from then on.
            if (nodeLevel < 1) {
                item->marks |= kMarkAction;
                nodeLevel = 1;
            }
            if (BatchItemAction(node, item, static_cast<int>(eventId))) changed = (item->action & kDeletionsAndMoves) != 0;
            else DispatchItemAction(node, item, static_cast<int>(eventId), &changed);
            level = 1;
        } else {
            int32_t folderResult = item->result;
            bool made = false;
            for (int to = 0; to < 2; ++to) {
                const uint32_t bits = to ? ITEM_ACTION_TO_2 : ITEM_ACTION_TO_1;
                if ((item->action & bits) && !SideHasItem(item, to) && m_sides[to].pFileSys) {
                    const DWORD code = MakeItemFolder(item, to);
                    folderResult = static_cast<int32_t>(code);
                    if (code == 0) level = 1, made = true;
                }
            }
            const bool sameState = (item->side1.Current() != 0) == (item->side2.Current() != 0);
            const int childDepth = sameState ? depth : -1;
            const bool enter = !(item->action == 0 && item->child && item->child->listingResult) && !m_stop &&
                               (childDepth == -1 || childDepth > 0);
            int childLevel = 0;
            if (enter) {
                const int walked = WalkTree(item->child, childDepth == -1 ? -1 : childDepth - 1, eventId);
                childLevel = walked >> 16;
                changed = walked & 1;
                if (childLevel > level) level = childLevel;
                // With workers the counts are summed once they are all done.
                if (!m_pool) AddNodeTotals(node, item->child);
            }
            // The folder's files gathered so far are queued before its step is judged.
            FlushItemBatch(static_cast<int>(eventId), 0);
            // With workers the folder's own step waits until its items are done.
            if (m_pool && ((item->child && !IsFolderSettled(item->child)) || IsDeferredFolder(item))) {
                FinishFolderItem(item, made, childLevel, folderResult, level, changed, 0);
                m_deferredFolders.push_back({item, made ? 1 : 0, childLevel, folderResult});
                m_deferredSet.insert(item);
            } else {
                FinishFolderItem(item, made, childLevel, folderResult, level, changed, 1);
            }
        }
        if (changed) nodeChanged = 1;
        if (level > nodeLevel) {
            item->marks |= kMarkAction;
            nodeLevel = level;
        }
    }
    // The outermost walk hands out everything still queued.
    FlushItemBatch(static_cast<int>(eventId), m_walkNesting == 1);
    return (nodeLevel << 16) | nodeChanged;
}

void CKestranehroniser::FinishFolderItem(CFileTreeItem* item, bool made, int childLevel, int32_t folderResult,
                                         int& level, int& changed, int run)
{
    // Folder times: a folder made or written to takes its source's
    // time after its contents, since writing them changed it.
    const int from = GetRunDirection() == 1 ? 1 : 0;
    const bool timeAction = (item->action & (ITEM_ACTION_TIME_1TO2 | ITEM_ACTION_TIME_2TO1)) && item->result == -1;
    if ((made || timeAction || (childLevel > 0 && m_options.copyFolderTimes)) && SideHasItem(item, from) &&
        SideHasItem(item, 1 - from) && !IsSingleFolderRun()) {
        int f = from;
        if (timeAction && !made && childLevel == 0) f = (item->action & ITEM_ACTION_TIME_2TO1) ? 1 : 0;
        if (!run) {
            if (level < 2) level = 2;
        } else {
            const DWORD code = CopyFolderTime(f, 1 - f, item);
            if (made || timeAction) folderResult = static_cast<int32_t>(code);
            if (code == 0 && level < 2) level = 2;
        }
    }
    // Folder step: a folder that leaves a side goes once it is empty.
    if ((item->action & kDeletionsAndMoves) && !run) {
        if (level < 1) level = 1;
        changed = 1;
    } else if (item->action & kDeletionsAndMoves) {
        DWORD code = 0;
        if (const int source = FileOverFolderSource(item); source >= 0) code = ClearFolderForFile(item, 1 - source);
        if (code == 0 && (item->action & ITEM_ACTION_LEAVES_2)) code = RemoveFolderItem(1, item);
        if (item->action & ITEM_ACTION_LEAVES_1) {
            const DWORD one = RemoveFolderItem(0, item);
            if (code == 0) code = one;
        }
        if (code == 0) code = CopyFileOverFolder(item);
        folderResult = static_cast<int32_t>(code);
        if (level < 1) level = 1;
        changed = 1;
    }
    if (run && folderResult != item->result && folderResult != -1) {
        CountItemResult(item, folderResult);
        item->result = folderResult;
        NotifyItemUpdate(item, 0, 0);
    }
}

int CKestranehroniser::IsDeferredFolder(const CFileTreeItem* item) const
{
    const CFileTreeNode* node = item->child;
    for (int i = 0; node && !m_deferredSet.empty() && i < node->GetCount(); ++i)
        if (m_deferredSet.count(node->GetItem(i))) return 1;
    return 0;
}

void CKestranehroniser::AddNodeTotals(CFileTreeNode* node, const CFileTreeNode* child)
{
    for (int k : {NODE_TOTAL_DONE, NODE_TOTAL_FAILED, NODE_TOTAL_BACKUPS})
        __atomic_add_fetch(&node->engineTotals[k], child->engineTotals[k], __ATOMIC_SEQ_CST);
}

void CKestranehroniser::SumNodeTotals(CFileTreeNode* node)
{
    for (int i = 0; node && i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        if (!item || !item->IsFolder() || !item->child || !(item->marks & ITEM_MARK_SELECTED)) continue;
        SumNodeTotals(item->child);
        AddNodeTotals(node, item->child);
    }
}
