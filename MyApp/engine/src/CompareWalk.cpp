// Listing both sides into the comparison tree, the exclusion rules, the
// folder walk that decides every folder and hands files to the item
// decision, and the move pass.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "StoreChanged.h"
#include "engine/Kestranehroniser.h"
#include "filesys/ListedNames.h"
#include "filesys/MarkedNames.h"
#include "filesys/TempTarget.h"
#include "foundation/CErrorMessage.h"
#include "foundation/MsgLog.h"
#include "foundation/Calendar.h"
#include "foundation/CErrorMessage.h"
#include "foundation/MiscHelpers.h"
#include "foundation/MsgLog.h"
#include "foundation/NameRules.h"
#include "foundation/SafeText.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/listingmemory.h"
#include "platform/reparse.h"
#include "platform/wstr.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"

const WCHAR kExcludeFolderMarker[] = u"_tarvenix_exclude_this_folder_._exclude_";

namespace {

// The system's own partial files: every writer's temporary name
// (TempTargetPath, "~tvx~name"), and the forms earlier builds left behind
// ("~tvx*.tmp" of the encrypted-file writer, "~tvxraid-*.part" of the
// RAID join). Listing them would make an interrupted run's leftovers
// items of the next one (copied over, or deleted on the other side as
// files the source no longer has).
bool IsOwnPartialFile(const WCHAR* name, size_t length)
{
    if (length < 4 || WcsNICmp(name, u"~tvx", 4) != 0) return false;
    if (IsTemporaryName(name) || (length >= 5 && name[4] == u'~')) return true;
    if (length >= 8 && WcsICmp(name + length - 4, u".tmp") == 0) return true;
    return length >= 14 && WcsNICmp(name, u"~tvxraid-", 9) == 0 && WcsICmp(name + length - 5, u".part") == 0;
}

// Files a folder needs before its compare is shared with the workers.
constexpr size_t kBucketMinimum = 256;

struct PathMark {
    tagSIDE_CONTEXT* context;
    size_t length;
    explicit PathMark(tagSIDE_CONTEXT* c) : context(c), length(c ? WcsLen(c->szPath) : 0) {}
    ~PathMark()
    {
        if (context) context->szPath[length] = 0;
    }
    // Appends a name and, for a folder, the side's separator; false when it
    // would not fit.
    bool Append(const WCHAR* name, bool folder)
    {
        if (!context) return true;
        const size_t n = WcsLen(name), at = WcsLen(context->szPath);
        if (at + n + 2 >= static_cast<size_t>(kSidePathSize)) return false;
        std::memcpy(context->szPath + at, name, n * sizeof(WCHAR));
        size_t end = at + n;
        if (folder) context->szPath[end++] = context->szSeparator[0] ? context->szSeparator[0] : u'/';
        context->szPath[end] = 0;
        return true;
    }
};

}   // namespace

// The sub-folders of one listed folder still to visit, with the folder's
// path on each side listed. Visits are taken in turn by the walk that
// listed the folder and by the workers it handed one to.
struct tagFOLDER_VISITS {
    struct Visit {
        CFileTreeItem* item;
        int sub1, sub2, depth;
    };
    std::vector<Visit> visits;
    std::atomic<size_t> next{0};
    std::u16string path[2];
    int list[2] = {};
    int level = 0;
};

// ---- listing ------------------------------------------------------------------------------------

int CKestranehroniser::ListTree()
{
    tagSYNC_ITEM* t = m_task;
    m_scanError = 0;
    m_rootFailed = 0;
    m_dstCount[0] = m_dstCount[1] = 0;
    for (auto& side : m_timeQueries) {
        side[0] = 0;
        side[1] = 0;
    }
    m_itemsCounted = 0;
    m_vanished.RemoveAll();
    m_moveCandidates[0].RemoveAll();
    m_moveCandidates[1].RemoveAll();
    m_movePartners.RemoveAll();
    m_movePartnerOf.clear();
    {
        std::lock_guard<std::mutex> hold(m_spellingLock);
        m_spellings.clear();
        m_spelled = 0;
    }
    {
        // Decisions of an earlier compare: its items may be gone.
        std::lock_guard<std::mutex> hold(m_kindLock);
        m_kindChanges.clear();
        m_filesOverFolders.clear();
    }
    m_runUsedNames.clear();
    m_singleFolderNames.clear();
    m_tree.listingResult = 0;
    t->Statistics.Reset(1 | 4);
    m_conflicts = 0;
    m_undecided = 0;
    // What the snapshot held at each root, before the listing fills it.
    for (int side = 0; side < 2; ++side) {
        m_rootHeld[side] = m_rootMissing[side] = 0;
        for (int i = 0; i < m_tree.GetCount() && !m_rootHeld[side]; ++i)
            m_rootHeld[side] = m_tree.GetItem(i)->Side(side)->Saved() != 0;
    }

    int list1 = m_sides[0].pFileSys ? 1 : 0;
    int list2 = m_sides[1].pFileSys ? 1 : 0;
    // This thread's local listings share one attribute reader.
    CListingRunScope run;
    if (m_options.scanSourceOnly && m_snapshotLoaded) {
        // The snapshot stands for the target: it is not listed, its
        // records are the snapshot's.
        const int target = GetRunDirection() == 1 ? 0 : 1;
        RestoreSavedSideState(&m_tree, target);
        (target ? list2 : list1) = 0;
        m_tree.ResetItemStateAll(1 - target, 1);
    } else {
        m_tree.ResetItemStateAll(kSideBoth, 1);
    }
    // Both sides at once: each walk lists its own side below every folder
    // it holds; the merges meet in the tree under the lock. Options that
    // decide a folder from both sides' records keep the walk in step.
    const uint32_t encrypt = t->Encryption.dwEncryptOpt;
    const bool parallel = list1 && list2 && !(t->Filter.bDesignatedTimeRange && t->Filter.bFilterFolder) &&
                          !t->ExcludeInclude.bFirstLevelFolderOnly && encrypt != ENCRYPT_IN_PLACE &&
                          encrypt != DECRYPT_IN_PLACE;
    if (AddIncludedPaths()) {
        // The include list named every path: those were listed alone.
    } else if (parallel) {
        // Each folder is listed by one walk per side, so its merges meet
        // under its own lock. Listings by paths reach into sub-folders:
        // a side that lists so keeps the one lock.
        m_lockByFolder = !m_monitorRunning && m_sides[0].pFileSys->CanListRecursively(-1, -1, 0) != 1 &&
                         m_sides[1].pFileSys->CanListRecursively(-1, -1, 1) != 1;
        std::thread second([this] {
            CListingRunScope run;
            Scan_FileTree(&m_sides[0], &m_sides[1], &m_tree, 0, 1, -1, 0, 0);
        });
        Scan_FileTree(&m_sides[0], &m_sides[1], &m_tree, 1, 0, -1, 0, 0);
        second.join();
        m_lockByFolder = false;
        m_tree.SettleKinds();
    } else {
        ListSides(&m_tree, list1, list2, -1, 0);
    }
    if (m_rootFailed) {
        SetTaskError(m_scanError, 1);
        return 0;
    }
    if (!CheckRootsStillHeld()) return 0;
    if (m_scanError) SetTaskError(m_scanError, 1);
    return 1;
}

int CKestranehroniser::CheckRootsStillHeld()
{
    if (GetRunDirection() != DIRECTION_BOTH || m_monitorRunning) return 1;
    for (int side = 0; side < 2; ++side) {
        if (!m_sides[side].pFileSys) continue;
        // Gone, after a run that left its snapshot; or listing nothing
        // where the snapshot holds files.
        const bool gone = m_rootMissing[side] && m_snapshotLoaded;
        if (!gone && !m_rootHeld[side]) continue;
        bool listed = false;
        for (int i = 0; i < m_tree.GetCount() && !listed; ++i) listed = m_tree.GetItem(i)->Side(side)->Current() != 0;
        if (listed && !gone) continue;
        const tagSYNC_SIDE& s = side ? m_task->General.Side2 : m_task->General.Side1;
        // The words first: the task's error text keeps 128 characters.
        std::u16string text = u"Folder missing or empty since the last run (is its disk mounted?); nothing was changed: [";
        text += s.szFolder;
        text += u"]";
        const DWORD code = m_errorTable ? m_errorTable->AddText(text.c_str()) : static_cast<DWORD>(ERROR_PATH_NOT_FOUND);
        AppLogPrintf(u"%s-%s", text.c_str(), m_title);
        NoteListingError(&m_tree, code, 0);
        SetTaskError(code, 1);
        return 0;
    }
    return 1;
}

void CKestranehroniser::CompareTree()
{
    NoteInterruptedTargets();
    NotifyProgressDone();
    PostStatus(RUN_STATUS_COMPARING_ITEM, nullptr);
    BeginProgress();
    // With workers, the whole tree's files are compared by all of them at
    // once (one hand-over each for the phase, not one a folder), then the
    // walk decides the folders with their outcomes. Both walks go the same
    // way through the tree, so the second meets the files in the order the
    // first gathered them.
    tagCOMPARE_BUCKETS files;
    if (BucketCompareAllowed()) {
        files.starts.push_back(0);
        m_gatherFiles = &files;
        m_gatherParent = -1;
        CompareFolder(&m_tree, -1, 1412, -1);
        m_gatherFiles = nullptr;
        CompareTreeFiles(&files);
        m_treeFiles = &files;
        m_treeFilesAt = 0;
    }
    // The decisions fill the vanished and new-on-side lists the move pass
    // reads.
    CompareFolder(&m_tree, -1, 1412, -1);
    m_treeFiles = nullptr;
    if (m_task->Delete.bDetectMoveFile) DetectMoves();
    NotifyProgressDone();
}

int CKestranehroniser::ListAndCompare()
{
    if (!ListTree()) return 0;
    ReadMetaFiles();   // as the scan-and-compare phase does
    CompareTree();
    PostStatus(RUN_STATUS_COMPARED, &m_tree);
    return 1;
}

void CKestranehroniser::RestoreSavedSideState(CFileTreeNode* node, int side)
{
    for (int i = 0; node && i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        tagSIDE_INFO* r = item->Side(side);
        r->state = static_cast<uint8_t>((r->state & ~7) | r->Saved());
        r->time = r->savedTime;
        r->size = r->savedSize;
        item->SetSecondSize(side, item->SavedSecondSize(side));
        if (item->child) RestoreSavedSideState(item->child, side);
    }
}

int CKestranehroniser::ListSides(CFileTreeNode* node, int list1, int list2, int depth, int level)
{
    CFileTreeNode* from = node ? node : &m_tree;
    const int result = Scan_FileTree(&m_sides[0], &m_sides[1], from, list1, list2, depth, level, 0);
    from->SettleKinds();   // both sides merged
    return result;
}

int CKestranehroniser::ListOneSide(tagSIDE_CONTEXT* context, CFileTreeNode* node, int side, int depth, int level)
{
    (void)level;
    PathMark mark(context);
    const std::u16string folder(context->szPath, mark.length);
    if (!mark.Append(u"*.*", false)) return ERROR_FILENAME_EXCED_RANGE;
    BYTE* list = nullptr;
    int32_t capacity = 0;
    const DWORD result = context->pFileSys->ListFolder(context->szPath, list, capacity, depth, 0, 0);
    if (list) TakeListedLinks(side, folder, list, capacity);
    // A listing cut short (a dropped connection) may still hand back what it
    // had: it is merged, and the node's error keeps it from being acted on.
    if (list) MergeListing(node, side, list, capacity, result);
    std::free(list);
    return static_cast<int>(result);
}

bool CKestranehroniser::IsLinkRecord(const CFileTreeItem* item, int side)
{
    return item && item->Tag(side) == IO_REPARSE_TAG_SYMLINK &&
           !(item->Side(side)->attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CKestranehroniser::SidesKeepLinks()
{
    for (int side = 0; side < 2; ++side)
        if (!m_sides[side].pFileSys || m_sides[side].pFileSys->GetFileSysType() != FILESYS_LOCAL) return false;
    return true;
}

void CKestranehroniser::TakeListedLinks(int side, const std::u16string& folder, BYTE* list, int32_t capacity)
{
    if (side < 0 || side > 1) return;
    const int direction = GetRunDirection();
    const bool both = direction == DIRECTION_BOTH;
    const bool written = both || side != (direction == 1 ? 1 : 0);
    const bool read = both || !written;
    CFileListWalk walk(list, capacity);
    while (FILE_LIST_ITEM* entry = walk.Next()) {
        if (entry->tag != IO_REPARSE_TAG_SYMLINK || entry->hasPath || !entry->Name()[0]) continue;
        const std::u16string path = folder + entry->Name();
        if (entry->folder) {
            // A folder link of a side the run only reads is walked as its
            // rules say; on a side the run writes, only one into its own
            // root stays a folder (never walked, made again as a link).
            if (!written) continue;
            if (m_linkGuards[side].IsLinkInsideRoot(path.c_str())) continue;
        }
        // Nothing is ever read or written through it: it is an entry of
        // its own, compared by its own time and size.
        entry->folder = 0;
        entry->attributes &= ~FILE_ATTRIBUTE_DIRECTORY;
        if (read && !SidesKeepLinks()) {
            entry->Name()[0] = 0;   // left out: the merge skips an empty name
            if (m_linksLeftOut.fetch_add(1, std::memory_order_relaxed) == 0)
                AppLogPrintf(u"Symbolic links are left out: the other side keeps no links[%s]-%s", path.c_str(), m_title);
        }
    }
}

int CKestranehroniser::KindChangeSource(const CFileTreeItem* item) const
{
    const int direction = GetRunDirection();
    if (direction != DIRECTION_BOTH) return direction == 1 ? 1 : 0;
    // Both ways: the side whose entry is as the last run left it keeps
    // the old kind; the other changed it since and wins. Neither or both
    // changed: a conflict.
    auto unchanged = [item](int side) {
        const tagSIDE_INFO* r = item->Side(side);
        return r->Saved() != 0 && r->time == r->savedTime && r->size == r->savedSize;
    };
    const bool keep1 = unchanged(0), keep2 = unchanged(1);
    if (keep1 == keep2) return -1;
    return keep1 ? 1 : 0;
}

bool CKestranehroniser::ReplacesLinkByFolder(CFileTreeItem* item)
{
    if (!item || !item->child) return false;
    {
        std::lock_guard<std::mutex> hold(m_kindLock);
        if (m_kindChanges.count(item)) return true;   // decided already
    }
    const int source = KindChangeSource(item), target = 1 - source;
    if (source < 0) return false;
    const tagSIDE_INFO* from = item->Side(source);
    tagSIDE_INFO* r = item->Side(target);
    if (!from->Current() || !r->Current() || IsLinkRecord(item, source)) return false;
    // Only where the listings tell the kinds apart: a folder at the source,
    // a file (or a link) on the target.
    if (!(from->attributes & FILE_ATTRIBUTE_DIRECTORY) || (r->attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // The folder is new on the target: the old entry goes when it is made
    // (both ways, also its last run's state: it is no deletion to carry).
    const uint8_t clear = GetRunDirection() == DIRECTION_BOTH ? 0x3F : 7;
    r->state = static_cast<uint8_t>(r->state & ~clear);
    std::lock_guard<std::mutex> hold(m_kindLock);
    m_kindChanges.insert(item);
    return true;
}

bool CKestranehroniser::ReplacesFolderByFile(CFileTreeItem* item)
{
    if (!item || !item->child) return false;
    std::lock_guard<std::mutex> hold(m_kindLock);
    if (m_filesOverFolders.count(item)) return true;   // decided already
    const int source = KindChangeSource(item), target = 1 - source;
    if (source < 0) return false;
    // One way without deletions the folder goes only into the backup.
    if (GetRunDirection() != DIRECTION_BOTH && !m_options.mirror && !(m_options.backup && m_sides[2].pFileSys))
        return false;
    tagSIDE_INFO* from = item->Side(source);
    const tagSIDE_INFO* r = item->Side(target);
    if (!from->Current() || !r->Current()) return false;
    if ((from->attributes & FILE_ATTRIBUTE_DIRECTORY) || !(r->attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // The folder is the target's only: it is removed, with its contents
    // kept as versions; the file follows once it is gone.
    from->state = static_cast<uint8_t>(from->state & ~7);
    m_filesOverFolders[item] = source;
    return true;
}

int CKestranehroniser::Scan_FileTree(tagSIDE_CONTEXT* side1, tagSIDE_CONTEXT* side2, CFileTreeNode* node,
                                     int list1, int list2, int depth, int level, int force)
{
    const bool outermost = EnterListing();
    const int result = ScanFolder(side1, side2, node, list1, list2, depth, level, force);
    LeaveListing(outermost);
    return result;
}

int CKestranehroniser::ScanFolder(tagSIDE_CONTEXT* side1, tagSIDE_CONTEXT* side2, CFileTreeNode* node, int list1,
                                  int list2, int depth, int level, int force)
{
    (void)force;
    if (!node) return 0;
    tagSYNC_ITEM* t = m_task;
    tagSIDE_CONTEXT* contexts[2] = {side1, side2};
    int list[2] = {list1 && side1 && side1->pFileSys, list2 && side2 && side2->pFileSys};
    if (t->Encryption.dwEncryptOpt == ENCRYPT_IN_PLACE || t->Encryption.dwEncryptOpt == DECRYPT_IN_PLACE) list[1] = 0;

    const int source = GetRunDirection() == 1 ? 1 : 0;
    // Single-folder copies: the target is its root's files only.
    const bool single = IsSingleFolderRun() != 0;
    if (single && level > 0) list[1 - source] = 0;
    int ok = 1;
    for (int side : {1, 0}) {
        if (!list[side]) continue;
        const int recursive =
            single && side != source ? 0 : contexts[side]->pFileSys->CanListRecursively(depth, -1, side);
        // A side that lists its whole subtree in one call is listed once,
        // from the root.
        if (recursive == 1 && level > 0) continue;
        const int r = ListOneSide(contexts[side], node, side, recursive == 1 ? -1 : 1, level);
        if (r == 0) continue;
        const CFileTreeItem* folder = node->GetParentItem();
        if (level > 0 && folder && folder->Side(side)->Current() &&
            (r == ERROR_PATH_NOT_FOUND || r == ERROR_FILE_NOT_FOUND)) {
            // Listed in its parent, gone when opened (removed, unmounted,
            // renamed during the run): its entries are unknown, not absent.
            // Stored as 2: 3 on a node means "not on that side, no error".
            NoteListingError(node, ERROR_FILE_NOT_FOUND, level);
            ok = 0;
            continue;
        }
        if (r == ERROR_PATH_NOT_FOUND || r == ERROR_FILE_NOT_FOUND) {
            list[side] = 0;
            // A root that is gone on a side the run copies from (an
            // unmounted drive, a vanished share) would read as "everything
            // deleted": the run stops before comparing. Both ways, only a
            // root gone after a run that left a snapshot stops it (the
            // check after the listing); a first run makes it.
            if (level == 0 && GetRunDirection() == DIRECTION_BOTH) m_rootMissing[side] = 1;
            if (level == 0 && side == source && GetRunDirection() != DIRECTION_BOTH) {
                NoteListingError(node, ERROR_PATH_NOT_FOUND, 0);
                return 0;
            }
            continue;
        }
        // Whatever the delete mode, a folder not wholly listed is not
        // compared: its missing entries would read as deletions on the
        // other side or as files to copy over ones not seen.
        NoteListingError(node, static_cast<DWORD>(r), level);
        ok = 0;
    }
    if (!ok) return 0;
    if (m_options.scanSourceOnly || single) list[source == 0 ? 1 : 0] = 0;
    if (!list[0] && !list[1]) return 1;

    // What to visit below is settled under the lock (the other side's walk
    // may be adding to this node), the visits are made outside it.
    std::vector<tagFOLDER_VISITS::Visit> visits;
    LockFolderItems(node);
    for (int i = 0; i < node->GetCount() && !m_stop; ++i) {
        CFileTreeItem* item = node->GetItem(i);
        if (!item->child) continue;
        if (t->Filter.bDesignatedTimeRange && t->Filter.bFilterFolder && !TimeFilterAccepts(&item->side1, &item->side2)) {
            SetFilterFlags(item, 0xC00, 0x400, 0);
            continue;
        }
        // A link kept as a link is never listed into, nor the file of a
        // name that is a folder on the other side (or was at the last run).
        auto listed = [item](int side) {
            const tagSIDE_INFO* r = item->Side(side);
            if (!r->Current() || IsLinkRecord(item, side)) return false;
            return (r->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        };
        const int sub1 = list[0] && listed(0);
        const int sub2 = list[1] && listed(1);
        if (!sub1 && !sub2) continue;
        const std::u16string path = GetItemRelativePath(item);
        uint32_t value = IsExcludedPath(path.c_str(), 1);
        if (t->ExcludeInclude.bFirstLevelFolderOnly && level == 0 && item->side1.Current() && item->side2.Current() &&
            (value & 3) != 2 && (value & 0xC) != 8)
            value = (value & ~0x30u) | 0x10;
        if (value) SetFilterFlags(item, 0x100FF, value, 0);
        if (IsFilteredOut(item->filterFlags)) continue;

        bool skip = false;
        for (int side = 0; side < 2 && !skip; ++side) {
            const tagSIDE_INFO* r = item->Side(side);
            if (!list[side] || !r->Current() || !(r->attributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
            if (t->ExcludeInclude.bIgnoreReparsePoint) {
                skip = true;
                break;
            }
            PathMark m(contexts[side]);
            if (!m.Append(SideName(item, side).c_str(), false)) {
                skip = true;
                break;
            }
            // The side's link guard is shared by every folder's walk.
            EnterCriticalSection(&m_workerLock);
            skip = m_linkGuards[side].CheckLink(contexts[side]->szPath, item->Tag(side)) == kLinkSkip;
            LeaveCriticalSection(&m_workerLock);
        }
        if (skip) continue;

        const bool both = item->side1.Current() && item->side2.Current();
        const int subDepth = both ? (depth < 0 ? -1 : depth - 1) : -1;
        if (both && subDepth == 0) continue;
        visits.push_back({item, sub1, sub2, subDepth});
    }
    UnlockFolderItems(node);
    if (visits.empty()) return 1;   // most folders: nothing to share

    auto folders = std::make_shared<tagFOLDER_VISITS>();
    folders->visits = std::move(visits);
    for (int side = 0; side < 2; ++side) {
        folders->list[side] = list[side];
        if (list[side]) folders->path[side] = contexts[side]->szPath;
    }
    folders->level = level;
    VisitSubFolders(side1, side2, folders);
    return 1;
}

void CKestranehroniser::VisitSubFolders(tagSIDE_CONTEXT* side1, tagSIDE_CONTEXT* side2,
                                        const std::shared_ptr<tagFOLDER_VISITS>& folders)
{
    tagSIDE_CONTEXT* contexts[2] = {folders->list[0] ? side1 : nullptr, folders->list[1] ? side2 : nullptr};
    const int level = folders->level + 1;
    for (;;) {
        const size_t i = folders->next.fetch_add(1, std::memory_order_relaxed);
        if (i >= folders->visits.size() || m_stop) break;
        const tagFOLDER_VISITS::Visit& v = folders->visits[i];
        // A worker's contexts still hold the path of its last folder. Past
        // the root only: other threads copy the root as a slot is claimed.
        for (int side = 0; side < 2; ++side) {
            tagSIDE_CONTEXT* c = contexts[side];
            if (!c) continue;
            const std::u16string& path = folders->path[side];
            const size_t root = std::min(static_cast<size_t>(std::max(c->iRootLength, 0)), path.size());
            if (path.compare(0, root, c->szPath, root) == 0)
                SafeCopyW(c->szPath + root, path.c_str() + root, kSidePathSize - static_cast<int>(root));
            else
                SafeCopyW(c->szPath, path.c_str(), kSidePathSize);
        }
        PathMark m1(contexts[0]), m2(contexts[1]);
        if (!m1.Append(SideName(v.item, 0).c_str(), true) || !m2.Append(SideName(v.item, 1).c_str(), true)) {
            NoteListingError(v.item->child, ERROR_FILENAME_EXCED_RANGE, level);
            continue;
        }
        // Sub-folders go to idle workers while there are any.
        if (QueueListJob(side1, side2, v.item->child, v.sub1, v.sub2, v.depth, level, folders)) continue;
        ScanFolder(side1, side2, v.item->child, v.sub1, v.sub2, v.depth, level, 0);
    }
}

void CKestranehroniser::RefuseListedName(CFileTreeNode* node, int side, std::u16string_view name, const WCHAR* reason)
{
    std::u16string folder;
    if (side >= 0 && side < 2) {
        const CFileTreeItem* parent = node ? node->GetParentItem() : nullptr;
        folder = parent ? ItemPath(side + 1, parent)
                        : std::u16string(side == 0 ? m_task->General.Side1.szFolder : m_task->General.Side2.szFolder);
    }
    const std::u16string text = RefusedNameText(name, folder, reason);
    AppLogPrintf(u"%s-%s", text.c_str(), m_title);
    RecordRefusedName(text.c_str());
}

void CKestranehroniser::LockFolderItems(const CFileTreeNode* node)
{
    if (!m_lockByFolder) {
        EnterCriticalSection(&m_workerLock);
    } else if (!node) {
        for (std::mutex& m : m_folderLocks) m.lock();
    } else {
        m_folderLocks[(reinterpret_cast<uintptr_t>(node) >> 6) % kFolderLocks].lock();
    }
}

void CKestranehroniser::UnlockFolderItems(const CFileTreeNode* node)
{
    if (!m_lockByFolder) {
        LeaveCriticalSection(&m_workerLock);
    } else if (!node) {
        for (std::mutex& m : m_folderLocks) m.unlock();
    } else {
        m_folderLocks[(reinterpret_cast<uintptr_t>(node) >> 6) % kFolderLocks].unlock();
    }
}

void CKestranehroniser::NoteListingError(CFileTreeNode* node, DWORD code, int level)
{
    EnterCriticalSection(&m_workerLock);
    if (!node->listingResult) node->listingResult = code;
    if (!m_scanError) m_scanError = code;
    if (level == 0) m_rootFailed = 1;
    LeaveCriticalSection(&m_workerLock);
}

void CKestranehroniser::NoteSpelling(CFileTreeItem* item, int side, const WCHAR* listed)
{
    std::lock_guard<std::mutex> hold(m_spellingLock);
    auto [at, made] = m_spellings.try_emplace(item);
    at->second[side] = listed;
    if (made) {
        at->second[1 - side] = item->GetName();
        ++m_spelled;
    }
}

std::u16string CKestranehroniser::SideName(const CFileTreeItem* item, int side)
{
    if (m_spelled.load(std::memory_order_relaxed) == 0 || side < 0 || side > 1) return item->GetName();
    std::lock_guard<std::mutex> hold(m_spellingLock);
    const auto at = m_spellings.find(item);
    // An address the tree has given to another item since holds another name.
    if (at == m_spellings.end() || WcsICmp(at->second[side].c_str(), item->GetName()) != 0) return item->GetName();
    return at->second[side];
}

void CKestranehroniser::NoteNameConflict(CFileTreeItem* item)
{
    item->action = 0;
    item->marks = static_cast<uint8_t>((item->marks | ITEM_MARK_SELECTED) & ~ITEM_MARK_DIFFERS);
    item->result = kFileFolderConflict;
    MarkAncestorsSelected(item);
    const std::u16string text = u"Two names in one folder differ only in case, or name a file and a folder; "
                                u"neither is synchronised[" +
                                GetItemRelativePath(item) + u"]";
    EnterCriticalSection(&m_workerLock);
    const bool first = !m_scanError;
    if (first) m_scanError = m_errorTable ? m_errorTable->AddText(text.c_str()) : kFileFolderConflict;
    LeaveCriticalSection(&m_workerLock);
    AppLogPrintf(u"%s-%s", text.c_str(), m_title);   // each one, as every refused name
    NotifyItemUpdate(item, 0, 0);
}

int CKestranehroniser::MergeListing(CFileTreeNode* node, int side, const BYTE* list, int32_t capacity, DWORD result)
{
    (void)result;
    if (!node || !list) return 0;
    tagSYNC_ITEM* t = m_task;
    const uint32_t encrypt = t->Encryption.dwEncryptOpt;
    const bool keepUnknownLogical = encrypt != 0 && ((side == 0 && encrypt != 2) || (side == 1 && encrypt != 1));
    // Room for the items, made together with their names' room: as many as
    // the block really holds, not what its count word claims.
    const bool foldsCase = !(m_tree.GetCompareMode() & kTreeCompareExactCase);
    uint64_t nameRoom = 0;
    int entries = 0;
    bool paths = false;
    for (CFileListWalk sizes(list, capacity); const FILE_LIST_ITEM* entry = sizes.Next(); ++entries) {
        nameRoom += static_cast<uint32_t>(entry->nameSize);
        paths = paths || entry->hasPath;
    }
    // Entries by path make items in sub-folders: every folder is held.
    CFileTreeNode* const held = paths ? nullptr : node;
    uint64_t seen = 0, seenSize = 0;
    CFileListWalk walk(list, capacity);
    LockFolderItems(held);
    node->ReserveItems(entries - node->GetCount(), nameRoom);   // the other side may have listed them already
    std::u16string dotted;
    while (const FILE_LIST_ITEM* entry = walk.Next()) {
        const WCHAR* name = entry->Name();
        size_t length = WcsLen(name);
        if (!length) continue;
        if (entry->trailingDots) {
            // The dots a listing counted apart belong to the name: it is
            // compared, stored and fetched as it is.
            dotted.assign(name, length);
            dotted.append(entry->trailingDots, u'.');
            name = dotted.c_str();
            length = dotted.size();
        }
        CFileTreeNode* into = node;
        // A plain entry names one thing in this folder: a separator in a
        // server's name would make the item's path reach elsewhere.
        if (!entry->hasPath && WcsPBrk(name, u"/\\")) {
            RefuseListedName(node, side, {name, length}, u"the name holds a path separator");
            continue;
        }
        if (entry->hasPath) {
            // A recursive listing names entries by relative path. Each
            // folder component is found or made; "." and ".." would climb
            // out of the side's root and end the entry.
            const WCHAR* part = name;
            bool bad = false;
            while (const WCHAR* sep = WcsPBrk(part, u"/\\")) {
                const std::u16string component(part, sep);
                if (component.empty() || component == u"." || component == u"..") {
                    bad = true;
                    break;
                }
                int fresh = 0;
                const int at = into->AddEntry(component.c_str(), 1, side, entry->timeLow | uint64_t(entry->timeHigh) << 32,
                                              0, FILE_ATTRIBUTE_DIRECTORY, 0, 0, entry->timeFlags, &fresh, 0, 0, 0, 0);
                CFileTreeItem* folder = into->GetItem(at);
                if (!folder || !folder->child) {
                    bad = true;
                    break;
                }
                into = folder->child;
                part = sep + 1;
            }
            if (bad || !*part) {
                if (bad) RefuseListedName(node, side, {name, length}, u"the name would lead out of its folder");
                continue;
            }
            name = part;
            length = WcsLen(name);
        }
        if ((length == 1 && name[0] == u'.') || (length == 2 && name[0] == u'.' && name[1] == u'.')) continue;
        if (into == &m_tree && WcsCmp(name, u"_Tarvenix_Meta.dat_") == 0) continue;
        if (!entry->folder && IsOwnPartialFile(name, length)) {
            if (IsTemporaryName(name) && side >= 0 && side < 2) {
                const CFileTreeItem* parent = into->GetParentItem();
                std::u16string folder = parent ? ItemPath(side + 1, parent)
                                               : std::u16string(side == 0 ? t->General.Side1.szFolder
                                                                          : t->General.Side2.szFolder);
                std::lock_guard<std::mutex> hold(m_leftTemporaryLock);
                m_leftTemporaries.push_back({side, into, std::move(folder), std::u16string(name, length)});
            }
            continue;
        }
        const uint64_t time = entry->timeLow | (uint64_t(entry->timeHigh) << 32);
        if (entry->folder) {
            if (!t->Filter.bIncludeDir) continue;
        } else if (into->GetCount() > 0 && into->GetItem(0)->IsFolder() && entry->tag != IO_REPARSE_TAG_SYMLINK) {
            // A file under the name of a folder of the same side is not
            // taken (folders sort first: a node whose first item is a file
            // holds none). Under the other side's folder it is: the name
            // changed kind, and neither may be written over the other.
            const int at = into->FindIndex(name, 1);
            if (at >= 0 && into->GetItem(at)->Side(side)->Current()) continue;
        }
        uint64_t logical = static_cast<uint64_t>(entry->secondSize);
        if (entry->secondSize == -1 && !keepUnknownLogical) logical = static_cast<uint64_t>(entry->size);
        int fresh = 0;
        const int at = into->AddEntry(name, entry->folder, side, time, static_cast<uint64_t>(entry->size),
                                      entry->attributes, 0, logical, entry->timeFlags, &fresh, entry->extraBits,
                                      entry->extraWord, entry->origin, entry->tag);
        if (foldsCase && at >= 0 && side < 2) {
            // One item for two spellings: each side's paths keep its own.
            CFileTreeItem* item = into->GetItem(at);
            if (item && item->result != kFileFolderConflict && WcsCmp(item->GetName(), name) != 0) {
                if (item->Side(1 - side)->Current()) {
                    NoteSpelling(item, side, name);
                } else if (WCHAR* stored = item->Name(); stored && WcsLen(stored) == length) {
                    // Known from the last run only: the listed spelling.
                    std::memcpy(stored, name, length * sizeof(WCHAR));
                }
            }
        }
        if (!entry->folder && at >= 0 && time == 0 && side < 2 && m_sides[side].dwSideType == SIDE_WEB_DOWNLOAD)
            TakeDownloadedPage(into->GetItem(at), side);
        if (!entry->folder && at >= 0) {
            // Items seen, and their size (the larger side's).
            const uint64_t size = static_cast<uint64_t>(entry->size);
            if (fresh) {
                ++seen;
                seenSize += size;
            } else if (const CFileTreeItem* item = into->GetItem(at)) {
                const tagSIDE_INFO* other = side ? &item->side1 : &item->side2;
                if (other->Current() && size > other->size) seenSize += size - other->size;
            }
        }
    }
    UnlockFolderItems(held);
    tagSTATISTICS_SET& s = t->Statistics;
    if (seen) __atomic_add_fetch(&s.nCount, static_cast<decltype(s.nCount)>(seen), __ATOMIC_RELAXED);
    if (seenSize) __atomic_add_fetch(&s.uCountSize, static_cast<decltype(s.uCountSize)>(seenSize), __ATOMIC_RELAXED);
    ReportScanProgress();
    return 1;
}

// A page of a web-download side listed with no usable date: when the
// local side holds the file already (downloaded by an earlier run), the
// page takes its time and size and is not fetched again. Dated pages are
// compared as listed, so a changed one is fetched anew.
void CKestranehroniser::TakeDownloadedPage(CFileTreeItem* item, int side)
{
    const int other = 1 - side;
    CSyncFileSys* fs = m_sides[other].pFileSys;
    if (!item || !fs || !fs->IsLocalStorage()) return;
    tagSIDE_INFO* mine = item->Side(side);
    tagSIDE_INFO* there = item->Side(other);
    if (!there->Current()) {
        const std::u16string path = ItemPath(other + 1, item);
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
            (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return;
        there->state = static_cast<uint8_t>((there->state & ~7) | 1);
        there->time = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
        there->size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        item->SetSecondSize(other, there->size);
        there->attributes = data.dwFileAttributes;
    }
    mine->time = there->time;
    mine->size = there->size;
    item->SetSecondSize(side, item->SecondSize(other));
}

int CKestranehroniser::EnsureTreePath(CFileTreeNode*& node, const WCHAR*& path, int side, int state,
                                      const tagSIDE_INFO* pattern)
{
    if (!node || !path) return 0;
    while (*path == u'/' || *path == u'\\') ++path;
    // The final component (a trailing separator does not count) is left to
    // the caller.
    size_t length = WcsLen(path);
    while (length && (path[length - 1] == u'/' || path[length - 1] == u'\\')) --length;
    size_t last = length;
    while (last && path[last - 1] != u'/' && path[last - 1] != u'\\') --last;
    EnterCriticalSection(&m_workerLock);
    int ok = 1;
    const WCHAR* part = path;
    while (part < path + last) {
        const WCHAR* end = part;
        while (end < path + last && *end != u'/' && *end != u'\\') ++end;
        std::u16string component(part, end);
        part = end < path + last ? end + 1 : end;
        if (component.empty()) continue;   // "a//b"
        while (!component.empty() && component.back() == u'.') component.pop_back();
        if (component.empty()) {
            // "." and ".." would climb out of the root.
            ok = 0;
            break;
        }
        const bool lastFolder = part >= path + last;
        CFileTreeItem* item = node->FindItem(component.c_str(), 2);
        if (!item) {
            int fresh = 0;
            const int at = node->AddEntry(component.c_str(), 1, side < 2 ? side : 0, pattern ? pattern->time : 0, 0,
                                          FILE_ATTRIBUTE_DIRECTORY, 0, 0, pattern ? pattern->timeFlags : 0, &fresh, 0,
                                          0, 0, 0);
            item = node->GetItem(at);
            if (!item) {
                ok = 0;
                break;
            }
            if (side < 2 && state != 5) {
                const int value = state == 0 || lastFolder ? state : state == 3 ? 4 : 2;
                tagSIDE_INFO* r = item->Side(side);
                r->state = static_cast<uint8_t>((r->state & ~7) | (value & 7));
            }
        } else if (side < 2 && state != 5 && item->Side(side)->Current() == 0) {
            const int value = state == 0 || lastFolder ? state : state == 3 ? 4 : 2;
            tagSIDE_INFO* r = item->Side(side);
            r->state = static_cast<uint8_t>((r->state & ~7) | (value & 7));
        }
        if (!item->child) {
            // A file item of the name becomes the folder the path needs
            // (unless the side holds the file: a conflict, no folder).
            item = node->GetItem(node->AddEntry(component.c_str(), 1, side < 2 ? side : 0, pattern ? pattern->time : 0,
                                                0, FILE_ATTRIBUTE_DIRECTORY, 0, 0, 0, nullptr, 0, 0, 0, 0));
            if (!item || !item->child) {
                ok = 0;
                break;
            }
        }
        if (state == 3) SetFilterFlags(item, 0x30, 0x20, 0);
        node = item->child;
    }
    LeaveCriticalSection(&m_workerLock);
    if (ok) path += last;
    return ok;
}

std::u16string CKestranehroniser::GetItemRelativePath(const CFileTreeItem* item) const
{
    std::vector<const CFileTreeItem*> chain;
    for (const CFileTreeItem* i = item; i; i = i->owner ? i->owner->GetParentItem() : nullptr) chain.push_back(i);
    std::u16string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path += (*it)->GetName();
        if ((*it)->IsFolder()) path += u'/';
    }
    return path;
}

// ---- exclusion rules ----------------------------------------------------------------------------

namespace {

std::vector<std::u16string> SplitComponents(const WCHAR* text)
{
    std::vector<std::u16string> parts;
    std::u16string part;
    for (const WCHAR* p = text; *p; ++p) {
        if (*p == u'/' || *p == u'\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += *p;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

bool HasWildcard(const std::u16string& s) { return s.find_first_of(u"*?#") != std::u16string::npos; }

bool MatchPatterns(const std::u16string& patterns, const std::u16string& name)
{
    size_t start = 0;
    while (start <= patterns.size()) {
        size_t end = patterns.find(u';', start);
        if (end == std::u16string::npos) end = patterns.size();
        const std::u16string one = patterns.substr(start, end - start);
        if (!one.empty() && IsWildcardMatch(one.c_str(), name.c_str())) return true;
        start = end + 1;
    }
    return false;
}

struct RuleText {
    const WCHAR* text;
    bool nonRecursive = false;
    bool noSubstring = false;
};

RuleText ParseRuleText(const WCHAR* text)
{
    RuleText r{text};
    while (*r.text == u'/' || *r.text == u'\\') ++r.text;
    if (WcsNCmp(r.text, u"<!r>", 4) == 0) {
        r.nonRecursive = true;
        r.text += 4;
    }
    if (WcsNCmp(r.text, u"<SS>", 4) == 0) {
        r.noSubstring = true;
        r.text += 4;
    }
    while (*r.text == u'/' || *r.text == u'\\') ++r.text;
    return r;
}

// 0 no match, 1 the path is a folder above the rule's target, 2 the path is
// the literal target, 3 matched by a wildcard component, 4 below the target
// (or a folder a recursive file rule reaches into).
int MatchExclusionRule(const std::vector<std::u16string>& path, bool folder, const tag_EXCLUSION_ITEM* rule)
{
    const RuleText text = ParseRuleText(static_cast<const WCHAR*>(rule->varData.data));
    const std::vector<std::u16string> parts = SplitComponents(text.text);
    if (parts.empty()) return 0;
    const size_t n = parts.size();
    for (size_t i = 0; i < n; ++i) {
        const bool last = i + 1 == n;
        if (i >= path.size()) return folder ? 1 : 0;
        const bool pathLast = i + 1 == path.size();
        const std::u16string& part = parts[i];
        if (!last) {
            if (HasWildcard(part) ? !MatchPatterns(part, path[i]) : WcsICmp(part.c_str(), path[i].c_str()) != 0)
                return 0;
            continue;
        }
        if (!HasWildcard(part)) {
            if (WcsICmp(part.c_str(), path[i].c_str()) != 0) return 0;
            if (pathLast) return (rule->IsFolder != 0) == folder ? 2 : 0;
            return rule->IsFolder ? 4 : 0;
        }
        if (rule->IsFolder) {
            if (!MatchPatterns(part, path[i])) return 0;
            if (pathLast) return folder ? 3 : 0;
            return 4;
        }
        // A file rule with wildcards.
        if (text.nonRecursive) {
            if (!pathLast || folder) return 0;
            return MatchPatterns(part, path[i]) ? 3 : 0;
        }
        if (folder) return 4;
        return MatchPatterns(part, path.back()) ? 3 : 0;
    }
    return 0;
}

}   // namespace

// The value the rules give one path, as applying them to the tree in list
// order would: a later rule overwrites the bits an earlier one set, and
// the bits naming the path itself (0-1, then 2-3) outrank those it takes
// from an enclosing folder (4-5). So "exclude Temp, then include
// Temp\Keep" keeps Temp\Keep and its files.
uint32_t CKestranehroniser::EvaluateExclusionList(tagSYNC_ITEM* task, const WCHAR* path, int folder)
{
    const CVarArray<tag_EXCLUSION_ITEM>& list = task->ExcludeInclude.WorkingList.GetCount()
                                                     ? task->ExcludeInclude.WorkingList
                                                     : task->ExcludeInclude.ExclusionList;
    if (list.GetCount() == 0) return 0x20;
    const std::vector<std::u16string> parts = SplitComponents(path);
    uint32_t bits = 0;
    for (int i = 0; i < list.GetCount(); ++i) {
        const tag_EXCLUSION_ITEM* rule = list.GetAt(i);
        const RuleText text = ParseRuleText(static_cast<const WCHAR*>(rule->varData.data));
        const uint32_t exempt = rule->IsInclude && text.noSubstring ? 0x10000 : 0;
        if (WcsCmp(text.text, u"*") == 0) {
            if (!(bits & 0x3F)) bits |= rule->IsInclude ? 0x20 : 0x10;
            continue;
        }
        switch (MatchExclusionRule(parts, folder != 0, rule)) {
        case 1:
            if (rule->IsInclude) bits |= 0x40;
            break;
        case 2:
            bits = (bits & ~0x10003u) | (rule->IsInclude ? 2 : 1) | exempt;
            break;
        case 3:
            bits = (bits & ~0x1000Cu) | (rule->IsInclude ? 8 : 4) | exempt;
            break;
        case 4:
            // A wildcard file rule only reaches into the folder: the folder
            // itself keeps its state.
            if (!rule->IsFolder && folder) {
                if (rule->flags & EXCLUSION_WILDCARD) bits |= 0x80;
                break;
            }
            bits = (bits & ~0x10030u) | (rule->IsInclude ? 0x20 : 0x10) | exempt;
            if (rule->flags & EXCLUSION_WILDCARD) bits |= 0x80;
            break;
        default:
            break;
        }
    }
    if (bits & 0x40) bits &= ~0x10u;
    return bits ? bits : 0x20;
}

namespace {

// A folder the rules leave in, whose rule did not exempt it with "<SS>",
// is excluded when its path holds one of the excluded sub-strings.
uint32_t ApplySubstringRule(const CFilterSubFolders& folders, const WCHAR* path, int folder, uint32_t value)
{
    if (!folder || ::GetFilterState(value) == 0 || (value & 0x10000) || folders.GetCount() == 0) return value;
    std::u16string copy(path);
    while (!copy.empty() && copy.back() == u'/') copy.pop_back();
    if (copy.empty() || !folders.Match(copy.c_str(), static_cast<int>(copy.size()))) return value;
    return (value & ~0x3Fu) | 0x10;
}

}   // namespace

uint32_t CKestranehroniser::IsExcludedPath(const WCHAR* path, int folder)
{
    if (!m_options.filterActive) return 0;
    return ApplySubstringRule(m_excludedFolders, path, folder, EvaluateExclusionList(m_task, path, folder));
}

int CKestranehroniser::IsPathExcludedByTask(tagSYNC_ITEM* task, const WCHAR* path1, const WCHAR* path2, int folder,
                                            int relative)
{
    const WCHAR* path = path1 && *path1 ? path1 : path2;
    if (!path) return 0;
    if (!relative) {
        const WCHAR* root = path == path1 ? task->General.Side1.szFolder : task->General.Side2.szFolder;
        const size_t n = WcsLen(root);
        if (WcsNICmp(path, root, n) == 0) path += n;
    }
    CFilterSubFolders folders(true);
    folders.Parse(task->ExcludeInclude.szExcludeSub);
    return ::GetFilterState(ApplySubstringRule(folders, path, folder, EvaluateExclusionList(task, path, folder))) == 0;
}

int CKestranehroniser::IsFileExcluded(const CFileTreeItem* item)
{
    if (!m_options.filterActive) return 0;
    const std::u16string path = GetItemRelativePath(item);
    const uint32_t value = IsExcludedPath(path.c_str(), 0);
    SetFilterFlags(const_cast<CFileTreeItem*>(item), 0x100FF, value, 0);
    return ::GetFilterState(item->filterFlags) == 0;
}

// ---- folder walk --------------------------------------------------------------------------------

void CKestranehroniser::MarkAncestorsSelected(CFileTreeItem* item)
{
    for (CFileTreeItem* p = item && item->owner ? item->owner->GetParentItem() : nullptr; p;
         p = p->owner ? p->owner->GetParentItem() : nullptr) {
        // Bucket compares of one folder mark the same ancestors.
        if (__atomic_load_n(&p->marks, __ATOMIC_RELAXED) & ITEM_MARK_SELECTED) break;
        __atomic_fetch_or(&p->marks, static_cast<uint8_t>(ITEM_MARK_SELECTED), __ATOMIC_RELAXED);
    }
}

int CKestranehroniser::SelectFolderItem(CFileTreeItem* folder, uint32_t action)
{
    if (!m_task->CopyOptions.bCopyEmptyFolder) {
        const uint64_t summary = folder->child ? folder->child->engineTotals[0] : 0;
        const uint32_t wanted = action & (ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_MOVE_1TO2 |
                                          ITEM_ACTION_MOVE_2TO1);
        if (!(summary & wanted) && !(summary & (wanted << 16)) && !(summary & (wanted >> 16))) return 0;
        if (!folder->child->HasIncludedItemsOnSide(-1, 1)) return 0;
    }
    folder->marks |= ITEM_MARK_SELECTED;
    folder->action = action;
    folder->result = ITEM_RESULT_PENDING;
    return 1;
}

namespace {

// The item's selection and action as the walk leaves them, before the
// execution and the move pass change them.
void SettleItem(CFileTreeItem* item)
{
    StoreChanged(item->marks, (item->marks & ~ITEM_MARK_PREV_SELECTED) |
                                  ((item->marks & ITEM_MARK_SELECTED) ? ITEM_MARK_PREV_SELECTED : 0));
    StoreChanged(item->actionExtra, item->action);
}

// An item compares in less time than its memory takes to arrive: the next
// ones are asked for ahead, every line of the item to its name's start.
// Inlined always: GCC drops a call of a function that only prefetches.
constexpr int kPrefetchAhead = 4;
[[gnu::always_inline]] inline void PrefetchItem(const CFileTreeItem* item)
{
    if (!item) return;
    const char* at = reinterpret_cast<const char*>(item);
    __builtin_prefetch(at);
    __builtin_prefetch(at + 64);
    __builtin_prefetch(at + 128);
    __builtin_prefetch(at + sizeof(CFileTreeItem) + 8);
}

[[gnu::always_inline]] inline void PrefetchNode(const CFileTreeNode* node)
{
    const char* at = reinterpret_cast<const char*>(node);
    for (size_t line = 0; line < sizeof(CFileTreeNode); line += 64) __builtin_prefetch(at + line);
}

// The walk's own kinds of items: present (or decrypted in place) and no
// pair item of the compare's (numbered and renamed targets); a listed name
// holding "=>" is an ordinary file here.
bool WalkedItem(const CFileTreeItem* item, bool decrypt)
{
    return (decrypt || item->side1.Current() || item->side2.Current()) && !(item->secondPartOffset & 0x7FF);
}

}   // namespace

int CKestranehroniser::CompareTreeRun(tagCOMPARE_BUCKETS* set, size_t at, size_t end, tagCOMPARE_TALLY& tally)
{
    const bool decrypt = m_task->Encryption.dwEncryptOpt == DECRYPT_IN_PLACE;
    size_t k = static_cast<size_t>(std::upper_bound(set->starts.begin(), set->starts.end(), at) - set->starts.begin()) - 1;
    uint64_t actions = 0;
    int result = 0, all = 0;
    // Each folder's share of the run goes into its sums at once.
    auto flush = [&]() {
        if (actions) set->sums[k].actions.fetch_or(actions, std::memory_order_relaxed);
        if (result) set->sums[k].result.fetch_or(result, std::memory_order_relaxed);
        all |= result;
        actions = 0;
        result = 0;
    };
    // The next folder's marker is looked up while the others still
    // compare this one's files: a thread reaching it finds it known.
    bool excluded = GatheredFolderExcluded(set, k);
    LookUpFolderAhead(set, k + 1);
    for (size_t i = at; i < end && !m_stop; ++i) {
        while (i >= set->starts[k + 1]) {
            flush();
            ++k;
            excluded = GatheredFolderExcluded(set, k);
            LookUpFolderAhead(set, k + 1);
        }
        if (excluded) {
            i = std::min(end, set->starts[k + 1]) - 1;
            continue;
        }
        CFileTreeNode* node = set->nodes[k];
        const int index = static_cast<int>(i - set->starts[k]);
        if (i + kPrefetchAhead < end) PrefetchItem(node->GetItem(index + kPrefetchAhead));
        CFileTreeItem* item = node->GetItem(index);
        if (!item || !WalkedItem(item, decrypt) || item->IsFolder()) continue;
        // Left to the walk, in its order: name conflicts (the run's error
        // names the first), companions and excluded files.
        if (item->result == kFileFolderConflict || GetCompanionNameKind(item->GetName()) || IsFileExcluded(item))
            continue;
        tally.moveListed = false;
        const int r = CompareItem(node, item, -1, 1412);
        set->outcomes[i] = static_cast<uint8_t>(tagCOMPARE_BUCKETS::kCompared | (r & 7) |
                                                (tally.moveListed ? tagCOMPARE_BUCKETS::kMoveListed : 0));
        if (item->marks & ITEM_MARK_SELECTED) actions |= item->action;
        result |= r;
        SettleItem(item);
    }
    flush();
    return all;
}

bool CKestranehroniser::GatheredFolderExcluded(tagCOMPARE_BUCKETS* set, size_t k)
{
    using Sums = tagCOMPARE_BUCKETS::FolderSums;
    std::atomic<uint8_t>& state = set->sums[k].excluded;
    const uint8_t known = state.load(std::memory_order_relaxed);
    if (known == Sums::kKept || known == Sums::kHeldOut) return known == Sums::kHeldOut;
    // Being looked up elsewhere or not yet: looked up here too, as waiting
    // would cost as much. The lookup only reads names, which the compare
    // leaves alone.
    const int parent = set->parents[k];
    const bool out = parent >= 0 && (GatheredFolderExcluded(set, static_cast<size_t>(parent)) ||
                                     set->nodes[k]->FindIndex(kExcludeFolderMarker, 0) >= 0);
    state.store(out ? Sums::kHeldOut : Sums::kKept, std::memory_order_relaxed);
    return out;
}

void CKestranehroniser::LookUpFolderAhead(tagCOMPARE_BUCKETS* set, size_t k)
{
    if (k >= set->nodes.size()) return;
    std::atomic<uint8_t>& state = set->sums[k].excluded;
    uint8_t unknown = tagCOMPARE_BUCKETS::FolderSums::kUnknown;
    if (state.load(std::memory_order_relaxed) == unknown &&
        state.compare_exchange_strong(unknown, tagCOMPARE_BUCKETS::FolderSums::kLookingUp, std::memory_order_relaxed))
        GatheredFolderExcluded(set, k);
}

bool CKestranehroniser::HoldsExclusionMarker(CFileTreeNode* child)
{
    // A gathered folder was looked up by the compare already; one held out
    // takes its sub-tree's gathered folders with it.
    if (m_treeFiles && m_treeFilesAt < m_treeFiles->nodes.size() && m_treeFiles->nodes[m_treeFilesAt] == child) {
        if (!GatheredFolderExcluded(m_treeFiles, m_treeFilesAt)) return false;
        m_treeFilesAt = m_treeFiles->ends[m_treeFilesAt];
        return true;
    }
    return child->FindIndex(kExcludeFolderMarker, 0) >= 0;
}

int CKestranehroniser::CompareFolder(CFileTreeNode* node, int allowed, int selector, int depth)
{
    if (!node || node->listingResult != 0) return 0;
    const bool decrypt = m_task->Encryption.dwEncryptOpt == DECRYPT_IN_PLACE;
    int result = 0;
    if (m_gatherFiles) {
        // The first walk over the tree: the folders only, in the order the
        // second takes them; their files go to the workers. Folders sort
        // before files. The exclusion markers are looked up by the threads
        // comparing the files: the lookups read items nothing else here
        // needs, and each costs several reads from memory.
        tagCOMPARE_BUCKETS& set = *m_gatherFiles;
        const size_t self = set.nodes.size();
        set.nodes.push_back(node);
        set.starts.push_back(set.starts.back() + static_cast<size_t>(node->GetCount()));
        set.parents.push_back(m_gatherParent);
        set.ends.push_back(0);
        const int parent = m_gatherParent;
        m_gatherParent = static_cast<int>(self);
        for (int i = 0; i < node->GetCount() && !m_stop; ++i) {
            CFileTreeItem* item = node->GetItem(i);
            if (!item->IsFolder()) break;
            if (WalkedItem(item, decrypt)) DecideFolder(node, i, allowed, depth, result);
        }
        m_gatherParent = parent;
        set.ends[self] = set.nodes.size();
        return 0;
    }
    std::set<std::u16string> folderNames;
    std::set<std::u16string>* saved = m_currentUsedNames;
    if (node != &m_tree && !m_options.copyToSameFolder) m_currentUsedNames = &folderNames;
    else m_currentUsedNames = &m_runUsedNames;
    node->engineTotals[0] = 0;
    // The files the workers compared ahead of this walk are done: their
    // sums stand for them (and no decision here adds items).
    const uint8_t* outcomes = nullptr;
    if (m_treeFiles && m_treeFilesAt < m_treeFiles->nodes.size() && m_treeFiles->nodes[m_treeFilesAt] == node) {
        const size_t k = m_treeFilesAt++;
        if (m_treeFiles->starts[k + 1] - m_treeFiles->starts[k] == static_cast<size_t>(node->GetCount())) {
            outcomes = m_treeFiles->outcomes.data() + m_treeFiles->starts[k];
            node->engineTotals[0] = m_treeFiles->sums[k].actions.load(std::memory_order_relaxed);
            result = m_treeFiles->sums[k].result.load(std::memory_order_relaxed);
        }
    }
    // Decisions may add pair items: the walk goes over the items as listed.
    std::vector<CFileTreeItem*> items;
    if (!outcomes) {
        items.reserve(node->GetCount());
        for (int i = 0; i < node->GetCount(); ++i) items.push_back(node->GetItem(i));
    }
    const size_t count = outcomes ? static_cast<size_t>(node->GetCount()) : items.size();
    // Companions of interrupted transfers are judged by their main items'
    // decisions, so they come after every other item of the folder.
    std::vector<CFileTreeItem*> companions;
    // A large folder's files are shared by this thread and the idle
    // workers; a small one is compared here, handing it over would cost
    // more than comparing it.
    tagCOMPARE_BUCKETS set;
    const bool shared = items.size() >= kBucketMinimum && !m_treeFiles && BucketCompareAllowed();
    for (size_t i = 0; i < count; ++i) {
        if (m_stop) break;
        if (outcomes) {
            // Compared and settled; only the move lists keep the walk's
            // order. Eight such files that go into no list are passed at once.
            constexpr uint64_t kEach = 0x0101010101010101ULL;
            for (uint64_t word; i + 8 <= count; i += 8) {
                std::memcpy(&word, outcomes + i, 8);
                if ((word & (kEach * tagCOMPARE_BUCKETS::kCompared)) != kEach * tagCOMPARE_BUCKETS::kCompared ||
                    (word & (kEach * tagCOMPARE_BUCKETS::kMoveListed)))
                    break;
            }
            if (i >= count) break;
            if (outcomes[i] & tagCOMPARE_BUCKETS::kCompared) {
                if (outcomes[i] & tagCOMPARE_BUCKETS::kMoveListed) AddToMoveLists(node->GetItem(static_cast<int>(i)));
                continue;
            }
            // The folders' items and nodes are asked for ahead: deciding a
            // folder reads little else.
            PrefetchItem(node->GetItem(static_cast<int>(i) + kPrefetchAhead));
            if (const CFileTreeItem* next = node->GetItem(static_cast<int>(i) + 1); next && next->child)
                PrefetchNode(next->child);
        }
        CFileTreeItem* item = outcomes ? node->GetItem(static_cast<int>(i)) : items[i];
        if (!outcomes && i + kPrefetchAhead < count) PrefetchItem(items[i + kPrefetchAhead]);
        if (WalkedItem(item, decrypt)) {
            if (item->IsFolder()) {
                const int at = node->GetItem(static_cast<int>(i)) == item ? static_cast<int>(i) : node->IndexOfItem(item);
                DecideFolder(node, at, allowed, depth, result);
            } else if (GetCompanionNameKind(item->GetName())) {
                result |= CompareItem(node, item, allowed, selector);
                companions.push_back(item);
                continue;
            } else if (!IsFileExcluded(item)) {
                if (shared) {
                    set.items.push_back(item);
                    continue;
                }
                result |= CompareItem(node, item, allowed, selector);
                if (item->marks & ITEM_MARK_SELECTED) node->engineTotals[0] |= item->action;
            }
        }
        SettleItem(item);
    }
    if (!set.items.empty()) {
        // One helper for every kBucketMinimum items: a hand-over costs
        // about as much as comparing a few hundred items.
        const int helpers = std::clamp(static_cast<int>(set.items.size() / kBucketMinimum), 1, std::max(1, m_workerCount));
        for (int w = 0; w < helpers && !m_stop; ++w)
            if (QueueFolderJob(node, &set, w, allowed, selector) != 0) break;   // none idle: this thread goes on
        result |= CompareBucket(node, &set, -1, allowed, selector);
        result |= CollectCompareJobs(&set);
        for (CFileTreeItem* item : set.items) {
            if (item->marks & ITEM_MARK_SELECTED) node->engineTotals[0] |= item->action;
            SettleItem(item);
        }
    }
    for (CFileTreeItem* item : companions) {
        if (m_stop) break;
        ResolveSliceOrMarkedItem(node, item);
        if (item->marks & ITEM_MARK_SELECTED) {
            node->engineTotals[0] |= item->action;
            result |= 6;
        }
        SettleItem(item);
    }
    m_currentUsedNames = saved;
    return result;
}

void CKestranehroniser::DecideFolder(CFileTreeNode* node, int index, int allowed, int depth, int& result)
{
    tagSYNC_ITEM* t = m_task;
    CFileTreeItem* item = node->GetItem(index);
    if (item->result == kFileFolderConflict) {
        if (!ReplacesLinkByFolder(item) && !ReplacesFolderByFile(item)) {
            if (!m_gatherFiles) NoteNameConflict(item);
            return;
        }
        item->result = ITEM_RESULT_PENDING;
    }
    if (item->result != 0 && item->result != -1) return;
    CFileTreeNode* child = item->child;
    if (!m_gatherFiles && HoldsExclusionMarker(child)) return;
    if (IsFilteredOut(item->filterFlags)) return;
    if (!t->Filter.bIncludeDir) return;
    if (child->listingResult != 0 && child->listingResult != ERROR_PATH_NOT_FOUND) {
        if (m_gatherFiles) return;
        // Not wholly listed: shown with the listing's error, nothing done
        // on either side of it.
        item->marks = static_cast<uint8_t>((item->marks | ITEM_MARK_SELECTED) & ~ITEM_MARK_DIFFERS);
        item->action = 0;
        item->result = static_cast<int32_t>(child->listingResult);
        MarkAncestorsSelected(item);
        return;
    }
    item->marks &= static_cast<uint8_t>(~ITEM_MARK_DIFFERS);
    item->action = 0;
    const int has1 = item->side1.Current() != 0, has2 = item->side2.Current() != 0;
    const int subDepth = has1 && has2 ? (depth < 0 ? -1 : depth - 1) : -1;
    int sub = 0;
    if (depth < 0 || depth >= 1) sub = CompareFolder(child, allowed, 1412, subDepth);
    if (m_gatherFiles) return;   // decided by the second walk
    const uint64_t summary = child->engineTotals[0];
    uint32_t action = 0;
    bool differs = false;
    if (IsSingleFolderRun()) {
        // Every file goes into the target's root: no folder is made,
        // removed or dated there. The files below mark it for the walk.
        if (item->marks & ITEM_MARK_SELECTED) node->engineTotals[0] |= summary;
        if (sub & 2) result |= 2;
        if (sub & 4) result |= 4;
        return;
    }

    // Folder times.
    if (m_options.copyFolderTimes && has1 && has2) {
        const uint64_t a = item->side1.time, b = item->side2.time;
        if ((a > b ? a - b : b - a) > 30000000ULL && GetRunDirection() != 2)
            action = GetRunDirection() == 0 ? ITEM_ACTION_TIME_1TO2 : ITEM_ACTION_TIME_2TO1;
    }
    const int deleteMode = static_cast<int>(m_options.deleteMode);
    const int settled = child->GetSettledSides(3, 1);
    if (t->CopyOptions.bCopyEmptyFolder && (m_options.deleteOldFiles || m_options.deleteMode2 == 1) &&
        (summary & (ITEM_ACTION_DELETE_1 | ITEM_ACTION_DELETE_2))) {
        if (settled & 2) action = ITEM_ACTION_DELETE_2;
        else if (settled & 1) action = ITEM_ACTION_DELETE_1;
    }
    const bool decide = (sub & 4) || (!t->Filter.bDesignatedTimeRange && t->CopyOptions.bCopyEmptyFolder) ||
                        m_options.deleteMode2 == 1 || settled == 3;
    if (!decide) {
        if (action) {
            item->action = action;
            item->marks |= ITEM_MARK_SELECTED;
            MarkAncestorsSelected(item);
        }
        if (sub & 2) result |= 2;
        return;
    }
    bool selected = action != 0;
    if (GetRunDirection() != 2) {
        const int source = GetRunDirection() == 1 ? 1 : 0;
        const int hasS = source ? has2 : has1, hasT = source ? has1 : has2;
        const tagSIDE_INFO* S = item->Side(source);
        const tagSIDE_INFO* T = item->Side(1 - source);
        const uint32_t copy = source ? ITEM_ACTION_COPY_2TO1 : ITEM_ACTION_COPY_1TO2;
        const uint32_t move = source ? ITEM_ACTION_MOVE_2TO1 : ITEM_ACTION_MOVE_1TO2;
        const uint32_t delSource = source ? ITEM_ACTION_DELETE_2 : ITEM_ACTION_DELETE_1;
        const uint32_t delTarget = source ? ITEM_ACTION_DELETE_1 : ITEM_ACTION_DELETE_2;
        const int targetBit = source ? 1 : 2;
        if (hasS && hasT) {
            if (m_options.deleteMode2 == 1 && (summary & (move | delSource))) {
                action = move;
                selected = true;
            }
        } else if (hasS && m_sides[1 - source].pFileSys) {
            if (m_options.deleteMode2 != 1) {
                if (T->Saved() && deleteMode != 3) {
                    // Deleted on the target since the last run.
                } else if (SelectFolderItem(item, copy)) {
                    action = copy;
                    selected = true;
                }
            } else if ((!summary || (summary & (move | delSource))) && SelectFolderItem(item, move)) {
                action = move;
                selected = true;
            }
        } else if (hasT) {
            differs = true;
            if (deleteMode == 3 || (deleteMode == 1 && S->Saved())) {
                if (settled & targetBit) {
                    action = delTarget;
                    selected = true;
                }
            } else if (S->Saved()) {
                if (!action) action = deleteMode == 2 ? copy ^ ITEM_ACTION_COPIES : delTarget;
            } else if (m_previewRun && !action) {
                action = m_snapshotLoaded ? (copy ^ ITEM_ACTION_COPIES) : delTarget;
            }
        }
    } else {
        const bool to2 = (allowed & ITEM_ACTION_COPY_1TO2) && (allowed == -1 || !(allowed & ITEM_ACTION_NO_COPY_TO_2));
        const bool to1 = (allowed & ITEM_ACTION_COPY_2TO1) && (allowed == -1 || !(allowed & ITEM_ACTION_NO_COPY_TO_1));
        for (int side = 0; side < 2; ++side) {
            const int hasThis = side ? has2 : has1, hasOther = side ? has1 : has2;
            if (!hasThis || hasOther) continue;
            differs = true;
            const tagSIDE_INFO* other = item->Side(1 - side);
            const uint32_t del = side ? ITEM_ACTION_DELETE_2 : ITEM_ACTION_DELETE_1;
            const uint32_t copy = side ? ITEM_ACTION_COPY_2TO1 : ITEM_ACTION_COPY_1TO2;
            const bool copyAllowed = side ? to1 : to2;
            if (other->Saved() || item->HasPendingAncestor(1 - side)) {
                if (deleteMode == 0 || deleteMode == 4) action = del;
                else if (deleteMode == 1 && (static_cast<uint32_t>(allowed) & del) && (settled & (side + 1))) {
                    action = del;
                    selected = true;
                } else if (deleteMode == 2 && copyAllowed && SelectFolderItem(item, copy)) {
                    action = copy;
                    selected = true;
                }
            } else if (copyAllowed && SelectFolderItem(item, copy)) {
                action = copy;
                selected = true;
            }
        }
    }
    // The contents correct the folder's own action.
    if ((action & ITEM_ACTION_DELETE_2) && (summary & (ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_MOVE_1TO2)))
        action &= ~ITEM_ACTION_DELETE_2;
    if ((action & ITEM_ACTION_DELETE_1) && (summary & (ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_MOVE_2TO1)))
        action &= ~ITEM_ACTION_DELETE_1;
    if (const int source = FileOverFolderSource(item); source >= 0) {
        // The target's folder goes for the file, whatever the mode deletes.
        action = source ? ITEM_ACTION_DELETE_1 : ITEM_ACTION_DELETE_2;
        selected = true;
    }
    item->action = action;
    if (action) {
        item->result = ITEM_RESULT_PENDING;
        if (selected) {
            item->marks |= ITEM_MARK_SELECTED;
            MarkAncestorsSelected(item);
            node->engineTotals[0] |= action;
            ++t->Statistics.nActionFolders;
            NotifyItemUpdate(item, 0, 0);
        } else {
            item->marks &= static_cast<uint8_t>(~ITEM_MARK_SELECTED);
        }
    }
    if (item->marks & ITEM_MARK_SELECTED) node->engineTotals[0] |= summary;
    if (differs) item->marks |= ITEM_MARK_DIFFERS;
    if (differs || (sub & 2)) result |= 2;
    if (sub & 4) result |= 4;
}

// ---- move pass ----------------------------------------------------------------------------------

namespace {

// Walking the first name, its characters are found in order in the
// second; a run of matches longer than two thirds of either name counts.
// Characters skipped in the second name break the run unless as many were
// left unmatched in the first (a changed character: "2023" to "2024").
bool NamesSimilar(const WCHAR* a, const WCHAR* b)
{
    const size_t la = WcsLen(a), lb = WcsLen(b);
    if (la <= 8 || lb <= 8) return false;
    size_t j = 0, run = 0, best = 0, unmatched = 0;
    for (size_t i = 0; i < la && j < lb; ++i) {
        size_t k = j;
        while (k < lb && WcsToLowerChar(b[k]) != WcsToLowerChar(a[i])) ++k;
        if (k == lb) {
            ++unmatched;
            continue;
        }
        run = k - j <= unmatched ? run + 1 : 1;
        unmatched = 0;
        best = std::max(best, run);
        j = k + 1;
    }
    return best * 3 > la * 2 || best * 3 > lb * 2;
}

}   // namespace

void CKestranehroniser::DetectMovedItem(CFileTreeItem* item)
{
    // The file left on the other side follows the move only as the last
    // run left it: an edit made there since is copied, never moved away.
    const bool gone1 = item->side1.Saved() && !item->side1.Current() && GetRunDirection() != 1 && item->side2.Current() &&
                       CompareFileTimeTolerance(reinterpret_cast<const FILETIME*>(&item->side2.time),
                                                reinterpret_cast<const FILETIME*>(&item->side1.savedTime),
                                                m_timeTolerance) == 0 &&
                       !ChangedSinceLastRun(item, 1);
    const bool gone2 = item->side2.Saved() && !item->side2.Current() && GetRunDirection() != 0 && item->side1.Current() &&
                       CompareFileTimeTolerance(reinterpret_cast<const FILETIME*>(&item->side1.time),
                                                reinterpret_cast<const FILETIME*>(&item->side2.savedTime),
                                                m_timeTolerance) == 0 &&
                       !ChangedSinceLastRun(item, 0);
    if (gone1 == gone2) return;
    const int side = gone1 ? 0 : 1;
    const tagSIDE_INFO* was = item->Side(side);
    const CArrayT<CFileTreeItem*>& candidates = m_moveCandidates[side];
    // Searched by several workers at once: a candidate is taken under the
    // lock, the first to take it has it.
    for (int i = 0; i < candidates.GetCount(); ++i) {
        CFileTreeItem* c = candidates.GetAt(i);
        const tagSIDE_INFO* now = c->Side(side);
        if (c == item || now->size != was->savedSize || now->time != was->savedTime) continue;
        const bool sameName = WcsICmp(c->GetName(), item->GetName()) == 0;
        if (!sameName && !(c->owner == item->owner && NamesSimilar(item->GetName(), c->GetName()))) continue;
        EnterCriticalSection(&m_workerLock);
        if (!m_moveTaken.insert(c).second) {
            LeaveCriticalSection(&m_workerLock);
            continue;
        }
        c->marks &= static_cast<uint8_t>(~(ITEM_MARK_SELECTED | ITEM_MARK_PREV_SELECTED));
        c->action = 0;
        SetFilterFlags(c, 3, 1, 0);
        item->action = gone1 ? ITEM_ACTION_MOVE_IN_2 : ITEM_ACTION_MOVE_IN_1;
        item->marks |= ITEM_MARK_SELECTED | ITEM_MARK_PREV_SELECTED;
        item->result = ITEM_RESULT_PENDING;
        MarkAncestorsSelected(item);
        m_movePartners.Add(c);
        m_movePartnerOf[item] = c;
        LeaveCriticalSection(&m_workerLock);
        return;
    }
}

void CKestranehroniser::DetectMoves()
{
    const int vanished = m_vanished.GetCount();
    if (vanished) {
        PostStatus(RUN_STATUS_MOVES, nullptr);
        BeginProgress();
        // Many combinations are searched by the workers, few here.
        const uint64_t combinations = uint64_t(vanished) * uint64_t(m_moveCandidates[0].GetCount() + m_moveCandidates[1].GetCount());
        const bool workers = m_pool && combinations > 100000;
        for (int i = 0; i < vanished && !m_stop; ++i) {
            if (workers) QueueCopyJob(m_vanished.GetAt(i));
            else DetectMovedItem(m_vanished.GetAt(i));
            NotifyProgressThrottled(static_cast<int>(int64_t(i + 1) * 10000 / vanished));
        }
        WaitForMoveJobs();
    }
    EnterCriticalSection(&m_workerLock);
    m_vanished.RemoveAll();
    m_moveCandidates[0].RemoveAll();
    m_moveCandidates[1].RemoveAll();
    m_moveTaken.clear();
    LeaveCriticalSection(&m_workerLock);
}

// ---- explicit include paths -------------------------------------------------------------------

// A remote task whose include list names exactly what to synchronise (it
// ends with the exclusion of "*" and no inclusion holds a wildcard): only
// the named folders and files are listed, not the whole server tree.
int CKestranehroniser::AddIncludedPaths()
{
    tagSYNC_ITEM* t = m_task;
    constexpr DWORD kExplicitKinds = 0x20159;   // FTP kinds, SFTP, WebDAV, Android
    if (!((t->General.Side1.dwFileSys | t->General.Side2.dwFileSys) & kExplicitKinds)) return 0;
    const CVarArray<tag_EXCLUSION_ITEM>& list =
        t->ExcludeInclude.WorkingList.GetCount() ? t->ExcludeInclude.WorkingList : t->ExcludeInclude.ExclusionList;
    const int count = list.GetCount();
    if (count == 0) return 0;
    const tag_EXCLUSION_ITEM* last = list.GetAt(count - 1);
    if (last->IsInclude || WcsCmp(ParseRuleText(static_cast<const WCHAR*>(last->varData.data)).text, u"*") != 0)
        return 0;
    for (int i = 0; i < count - 1; ++i) {
        const tag_EXCLUSION_ITEM* rule = list.GetAt(i);
        if (rule->IsInclude && WcsChr(static_cast<const WCHAR*>(rule->varData.data), u'*')) return 0;
    }
    const uint64_t now = NowUtcFileTime();
    tagSIDE_INFO pattern{};
    pattern.state = 3;
    pattern.timeFlags = 8;
    pattern.time = now;
    for (int i = 0; i < count - 1 && !m_stop; ++i) {
        const tag_EXCLUSION_ITEM* rule = list.GetAt(i);
        const WCHAR* text = ParseRuleText(static_cast<const WCHAR*>(rule->varData.data)).text;
        if (!rule->IsInclude || !*text) continue;
        std::u16string path = text;
        for (char16_t& c : path)
            if (c == u'\\') c = u'/';
        while (!path.empty() && path.back() == u'/') path.pop_back();
        if (path.empty()) continue;
        CFileTreeNode* node = &m_tree;
        const WCHAR* leaf = path.c_str();
        if (!EnsureTreePath(node, leaf, 0, 3, &pattern) || !*leaf) continue;
        std::u16string component(leaf);
        while (!component.empty() && component.back() == u'.') component.pop_back();
        if (component.empty()) continue;   // "." and ".." never lead out of the root
        int level = 1;
        for (char16_t c : path) level += c == u'/';
        if (rule->IsFolder) {
            // The folder item, then its listing on both sides.
            EnterCriticalSection(&m_workerLock);
            CFileTreeItem* folder = node->GetItem(node->AddEntry(component.c_str(), 1, 0, now, 0,
                                                                 FILE_ATTRIBUTE_DIRECTORY, 0, 0, 8, nullptr, 0, 0, 0, 0));
            if (folder) {
                folder->side1.state = static_cast<uint8_t>(folder->side1.state & ~7);
                SetFilterFlags(folder, 0x33, 0x22, 0);
            }
            LeaveCriticalSection(&m_workerLock);
            if (!folder || !folder->child) continue;
            PathMark m1(&m_sides[0]), m2(&m_sides[1]);
            bool fits = true;
            for (size_t at = 0; at < path.size() && fits;) {
                const size_t end = std::min(path.find(u'/', at), path.size());
                const std::u16string part = path.substr(at, end - at);
                fits = m1.Append(part.c_str(), true) && m2.Append(part.c_str(), true);
                at = end + 1;
            }
            // Present on a side once its listing finds it there.
            for (int side = 0; side < 2 && fits; ++side) {
                CSyncFileSys* fs = m_sides[side].pFileSys;
                if (!fs) continue;
                if (fs->QueryFileInfo(m_sides[side].szPath, nullptr, nullptr, nullptr, nullptr) == 2) {
                    tagSIDE_INFO* r = folder->Side(side);
                    r->state = static_cast<uint8_t>((r->state & ~7) | 3);
                }
            }
            if (fits)
                Scan_FileTree(&m_sides[0], &m_sides[1], folder->child, folder->side1.Current() != 0,
                              folder->side2.Current() != 0, -1, level, 0);
            continue;
        }
        // A file: asked for on each side.
        for (int side = 0; side < 2; ++side) {
            tagSIDE_CONTEXT& c = m_sides[side];
            if (!c.pFileSys) continue;
            CBuf folderPath;
            std::u16string full(c.szPath, static_cast<size_t>(c.iRootLength));
            const WCHAR separator = c.szSeparator[0] ? c.szSeparator[0] : u'/';
            if (!full.empty() && full.back() != u'/' && full.back() != u'\\') full += separator;
            for (char16_t ch : path) full += ch == u'/' ? separator : ch;
            FILETIME modified{};
            ULONGLONG size = 0;
            DWORD attributes = 0;
            BYTE precision = 0;
            if (c.pFileSys->QueryFileInfo(full.c_str(), &modified, &size, &attributes, &precision) != 1) continue;
            EnterCriticalSection(&m_workerLock);
            const uint64_t time = (uint64_t(modified.dwHighDateTime) << 32) | modified.dwLowDateTime;
            CFileTreeItem* item =
                node->GetItem(node->AddEntry(component.c_str(), 0, side, time, size, attributes, 0, size,
                                             static_cast<uint8_t>(precision ? precision : 3), nullptr, 0, 0, 0, 0));
            if (item) {
                SetFilterFlags(item, 3, 2, 0);
                ++t->Statistics.nCount;
            }
            LeaveCriticalSection(&m_workerLock);
        }
    }
    return 1;
}
