// Re-listing and re-comparing one folder while the plan is shown.
#include <cstring>
#include <string>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "foundation/Buffers.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"

namespace {

// Clears, lists and decides one folder (or the whole tree) again without a full run, and holds
// item operations that other steps share. CompareAgain drives it: it reloads the exclusion rules,
// has RelistFolder refresh the tree, then lets CompareFolder and DetectMoves decide. The listing
// reads its folder from the shared side paths, so EnterFolderPaths must extend them first and
// LeaveFolderPaths cut them back after. The remaining methods switch the tree's actions to and
// from a full backup, build an item's path for a side, and take over a name's listed spelling.
void ClearSide(CFileTreeNode* node, int side, int recursive)
{
    for (int i = 0; i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        tagSIDE_INFO* r = item->Side(side);
        // The low three bits are the current state; the bits above, with the last run's state,
        // must survive, or a deletion could no longer be told from an entry that was never there.
        r->state = static_cast<uint8_t>(r->state & ~7);
        if (item->child) {
            // Listed again: an earlier listing failure no longer holds.
            item->result = ITEM_RESULT_PENDING;
            if (recursive) {
                // CompareFolder gives up at once on a node with a listing error, so an old one
                // would keep the sub-folder undecided.
                item->child->listingResult = 0;
                ClearSide(item->child, side, recursive);
            }
        }
    }
}

}   // namespace

// A null folder means the root, a negative depth the whole sub-tree. Returns 0, with nothing
// compared, when the listing was not complete.
int CKestranehroniser::CompareAgain(CFileTreeNode* folder, int depth)
{
    tagSYNC_ITEM* t = m_task;
    CFileTreeNode* node = folder ? folder : &m_tree;
    CFileTreeItem* folderItem = node->GetParentItem();
    if (m_previewRun && folderItem) {
        // MarkAncestorsSelected starts at the parent, so the folder itself is marked here.
        folderItem->marks |= ITEM_MARK_SELECTED;
        MarkAncestorsSelected(folderItem);
    }
    t->ExcludeInclude.BuildWorkingList();
    m_excludedFolders.Parse(t->ExcludeInclude.szExcludeSub);
    // IsExcludedPath answers 0 without looking at the rules while this is false, so it must follow
    // any change to either list.
    m_options.filterActive = t->ExcludeInclude.GetItemCount() > 0 || m_excludedFolders.GetCount() > 0;

    PostStatus(RUN_STATUS_RELISTING, node);
    int list[2] = {m_sides[0].pFileSys != nullptr, m_sides[1].pFileSys != nullptr};
    // Only the source is listed: direction 1 copies from side 2, so index 0 is dropped; otherwise
    // index 1 is. The dropped side keeps its records, as ClearSide runs just for listed sides.
    if (m_options.scanSourceOnly) list[GetRunDirection() == 1 ? 0 : 1] = 0;
    if (folderItem && t->Encryption.bEncryptName && t->Encryption.dwEncryptOpt >= 1 && t->Encryption.dwEncryptOpt <= 4)
        list[1] = 0;
    // The old state is cleared by now, so comparing after a partial listing would take unseen
    // entries for deleted ones.
    if (!RelistFolder(node, depth, list[0], list[1])) return 0;
    PostStatus(RUN_STATUS_RECOMPARING, node);
    CompareFolder(node, -1, 797, depth);
    // Must follow the compare, whose decisions fill the vanished and candidate lists that this
    // pass reads and then empties.
    if (t->Delete.bDetectMoveFile) DetectMoves();
    PostStatus(RUN_STATUS_COMPARED, node);
    return 1;
}

// Lists node again on the sides asked for, its paths set on the side
// contexts meanwhile. 1 when it was listed whole.
int CKestranehroniser::RelistFolder(CFileTreeNode* node, int depth, int list1, int list2)
{
    CFileTreeItem* folderItem = node->GetParentItem();
    int level = 0;
    // ScanFolder tests the level only against zero, where a failure counts as the root's, so 2
    // stands for any deeper folder.
    if (folderItem) level = folderItem->owner == &m_tree ? 1 : 2;
    size_t lengths[2];
    // On failure both paths are as before and lengths[1] may be unset, so LeaveFolderPaths must
    // not be called.
    if (!EnterFolderPaths(node, lengths)) return 0;
    const int list[2] = {list1 && m_sides[0].pFileSys, list2 && m_sides[1].pFileSys};
    int listed = 0;
    if (list[0] || list[1]) {
        for (int i = 0; i < 2; ++i)
            if (list[i]) ClearSide(node, i, depth < 0);
        node->listingResult = 0;
        const DWORD before = m_scanError;
        // NoteListingError keeps just the first error. Zeroing it lets this listing record its
        // own; the earlier one comes back below if there was none.
        m_scanError = 0;
        m_rootFailed = 0;
        // A sub-folder's failure stays on its own node and does not make this 0.
        listed = Scan_FileTree(&m_sides[0], &m_sides[1], node, list[0], list[1], depth, level, 1) && !m_rootFailed &&
                 node->listingResult == 0;
        if (!m_scanError) m_scanError = before;
    }
    LeaveFolderPaths(lengths);
    return listed;
}

int CKestranehroniser::EnterFolderPaths(const CFileTreeNode* node, size_t lengths[2])
{
    const CFileTreeItem* folderItem = node ? node->GetParentItem() : nullptr;
    const std::u16string relative = folderItem ? GetItemRelativePath(folderItem) : std::u16string();
    for (int i = 0; i < 2; ++i) {
        lengths[i] = WcsLen(m_sides[i].szPath);
        // Counts the terminator and leaves one character spare: length 10 plus "docs/" gives 16,
        // which needs a size of at least 17.
        if (lengths[i] + relative.size() + 1 >= static_cast<size_t>(kSidePathSize)) {
            // Side 1 was already extended when side 2 does not fit, so it is cut back.
            if (i) m_sides[0].szPath[lengths[0]] = 0;
            return 0;
        }
        std::u16string path = relative;
        if (m_sides[i].szSeparator[0]) for (auto& c : path) if (c == u'/') c = m_sides[i].szSeparator[0];
        std::memcpy(m_sides[i].szPath + lengths[i], path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    }
    return 1;
}

void CKestranehroniser::LeaveFolderPaths(const size_t lengths[2])
{
    m_sides[0].szPath[lengths[0]] = 0;
    m_sides[1].szPath[lengths[1]] = 0;
}

// ---- full backup marking and shared item operations ---------------------------------------------

void CKestranehroniser::MarkTreeForFullBackup(uint32_t backupBit, CFileTreeNode* node, int notify)
{
    const int direction = GetRunDirection();
    // Backup bits are not in this mask, so each pass replaces them instead of adding to them.
    const uint32_t keep = direction == 0   ? (ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_DELETE_2 | ITEM_ACTION_RENAME_2)
                          : direction == 1 ? (ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_DELETE_1 | ITEM_ACTION_RENAME_1)
                                           : (ITEM_ACTION_COPIES_AND_DELETES | ITEM_ACTION_RENAMES);
    // Only the outermost call passes null, so the run-wide flag is set once and not by the
    // recursion.
    if (!node) {
        node = &m_tree;
        m_fullBackup = backupBit != 0;
    }
    const tagSYNC_ITEM* t = m_task;
    for (int i = 0; i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        if (IsFilteredOut(item->filterFlags)) continue;
        if (item->IsFolder()) {
            if (!t->CopyOptions.bCopyEmptyFolder && !item->child->HasIncludedItemsOnSide(-1, 1)) continue;
        } else if (m_filterTypes[0] && !m_filter.IsMatchAll() &&
                   (m_filter.IsMatch(item->GetName()) != 0) == (t->Filter.bExclude != 0)) {
            continue;
        }
        // Zero undoes the marking: the selection returns from the copy SettleItem made, and the
        // backup bits are worked out again from the side each copy or delete changes.
        if (!backupBit) {
            const bool was = item->marks & ITEM_MARK_PREV_SELECTED;
            item->marks = static_cast<uint8_t>((item->marks & ~ITEM_MARK_SELECTED) | (was ? ITEM_MARK_SELECTED : 0));
            uint32_t normal = 0;
            if (item->action & (ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_DELETE_2)) normal |= ITEM_ACTION_BACKUP_2;
            if (item->action & (ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_DELETE_1)) normal |= ITEM_ACTION_BACKUP_1;
            item->action = (m_options.backup ? normal : 0) | (item->action & keep);
        } else {
            const tagSIDE_INFO* r = backupBit == ITEM_ACTION_BACKUP_1 ? &item->side1 : &item->side2;
            if (r->Current()) {
                item->marks |= ITEM_MARK_SELECTED;
                item->action = (item->action & keep) | backupBit;
                if (notify && m_previewRun) MarkAncestorsSelected(item);
            }
        }
        if (item->child) MarkTreeForFullBackup(backupBit, item->child, notify);
    }
}

// Kind 0 gives the relative path, 1 and 2 a side's, 3 that of the third context. With foldersOnly
// a file's own name is left off. The buffer is emptied first and its size includes the terminator.
int CKestranehroniser::GetItemFullPath(int kind, const CFileTreeItem* item, CBuf* buffer, int withRoot,
                                       int foldersOnly)
{
    if (!buffer || kind < 0 || kind > 3) return 0;
    buffer->Free();
    std::u16string path;
    WCHAR separator = u'\\';
    if (kind >= 1) {
        const tagSIDE_CONTEXT& c = m_sides[kind - 1];
        if (c.szSeparator[0]) separator = c.szSeparator[0];
        if (withRoot) path.assign(c.szPath, static_cast<size_t>(c.iRootLength));
        else if (kind == 1) path = m_task->General.Side1.szFolder;
        else if (kind == 2) path = m_task->General.Side2.szFolder;
        if (!withRoot && !path.empty() && path.back() != u'/' && path.back() != u'\\') path += separator;
    }
    const size_t rootLength = path.size();
    std::vector<const CFileTreeItem*> chain;
    for (const CFileTreeItem* i = item; i; i = i->owner ? i->owner->GetParentItem() : nullptr) chain.push_back(i);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const CFileTreeItem* i = *it;
        if (i == item && foldersOnly && !i->IsFolder()) break;
        std::u16string name = kind == 1 || kind == 2 ? SideName(i, kind - 1) : std::u16string(i->GetName());
        if (const WCHAR* second = i->GetSecondNamePart()) {
            // A pair item: side 1's name before the arrow, side 2's after
            // it; the relative and backup paths take the target's.
            const size_t split = static_cast<size_t>(second - i->GetName());
            const int side = kind == 1 ? 0 : kind == 2 ? 1 : (GetRunDirection() == 1 ? 0 : 1);
            name = side == 0 ? name.substr(0, split) : name.substr(split + 3);
            // A renamed target may hold folders, or start at the root.
            for (char16_t& c : name)
                if (c == u'/' || c == u'\\') c = separator;
            // A leading separator drops the folders gathered so far: root "D:\b\", folder "x\" and
            // target "\y\f.txt" give "D:\b\y\f.txt".
            if (!name.empty() && name[0] == separator) {
                name.erase(0, 1);
                path.resize(rootLength);
            }
        }
        path += name;
        if (i->IsFolder()) path += separator;
    }
    path.push_back(0);
    return buffer->Append(path.data(), static_cast<uint32_t>(path.size() * sizeof(WCHAR))) != 0;
}

int CKestranehroniser::SideHasItem(const CFileTreeItem* item, int side) const
{
    if (!item || side < 0 || side > 1) return 0;
    return (side ? item->side2 : item->side1).Current() != 0;
}

int CKestranehroniser::IsShadowCopyCheckPending() const
{
    return m_options.shadowCopy && !m_shadowNeeded && m_task->VSS.bVSSCheckOpen;
}

int CKestranehroniser::IsShadowCopyNeeded() const
{
    // With bVSSCheckOpen set, changed items alone are not enough: m_shadowNeeded must be set too.
    return m_options.shadowCopy && m_tree.HasChangedItems() && (m_shadowNeeded || !m_task->VSS.bVSSCheckOpen);
}

int CKestranehroniser::AdoptListedName(CFileTreeNode* node, int index, const WCHAR* listed)
{
    CFileTreeItem* item = node ? node->GetItem(index) : nullptr;
    if (!item || !listed || !*listed) return 0;
    if (WcsCmp(item->GetName(), listed) == 0) return 1;
    EnterCriticalSection(&m_workerLock);
    int ok;
    // Equal length means the new spelling fits the stored name exactly, so it is overwritten in
    // place; any other name goes through RenameItem.
    if (WcsICmp(item->GetName(), listed) == 0 && WcsLen(item->GetName()) == WcsLen(listed)) {
        std::memcpy(item->Name(), listed, WcsLen(listed) * sizeof(WCHAR));
        ok = 1;
    } else {
        ok = node->RenameItem(item, listed) != nullptr;
    }
    LeaveCriticalSection(&m_workerLock);
    return ok;
}
