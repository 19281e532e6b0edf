// Re-listing and re-comparing one folder while the plan is shown.
#include <cstring>

#include "engine/Kestranehroniser.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"

namespace {

void ClearSide(CFileTreeNode* node, int side, int recursive)
{
    for (int i = 0; i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        tagSIDE_INFO* r = item->Side(side);
        r->state = static_cast<uint8_t>(r->state & ~7);
        if (recursive && item->child) ClearSide(item->child, side, recursive);
    }
}

}   // namespace

int CKestranehroniser::CompareAgain(CFileTreeNode* folder, int depth)
{
    tagSYNC_ITEM* t = m_task;
    CFileTreeNode* node = folder ? folder : &m_tree;
    CFileTreeItem* folderItem = node->GetParentItem();
    int level = 0;
    if (folderItem) level = folderItem->owner == &m_tree ? 1 : 2;
    if (m_previewRun && folderItem) {
        folderItem->marks |= ITEM_MARK_SELECTED;
        MarkAncestorsSelected(folderItem);
    }
    t->ExcludeInclude.BuildWorkingList();
    m_excludedFolders.Parse(t->ExcludeInclude.szExcludeSub);
    m_options.filterActive = t->ExcludeInclude.GetItemCount() > 0 || m_excludedFolders.GetCount() > 0;

    // The side paths point at the folder while it is listed and compared.
    const std::u16string relative = folderItem ? GetItemRelativePath(folderItem) : std::u16string();
    size_t lengths[2] = {WcsLen(m_sides[0].szPath), WcsLen(m_sides[1].szPath)};
    for (int i = 0; i < 2; ++i) {
        if (lengths[i] + relative.size() + 1 >= static_cast<size_t>(kSidePathSize)) return 0;
        std::u16string path = relative;
        if (m_sides[i].szSeparator[0]) for (auto& c : path) if (c == u'/') c = m_sides[i].szSeparator[0];
        std::memcpy(m_sides[i].szPath + lengths[i], path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    }
    PostStatus(RUN_STATUS_RELISTING, node);
    int list[2] = {m_sides[0].pFileSys != nullptr, m_sides[1].pFileSys != nullptr};
    if (m_options.scanSourceOnly) list[GetRunDirection() == 1 ? 0 : 1] = 0;
    if (folderItem && t->Encryption.bEncryptName && t->Encryption.dwEncryptOpt >= 1 && t->Encryption.dwEncryptOpt <= 4)
        list[1] = 0;
    int compared = 0;
    if (list[0] || list[1]) {
        for (int i = 0; i < 2; ++i)
            if (list[i]) ClearSide(node, i, depth < 0);
        node->listingResult = 0;
        const DWORD before = m_scanError;
        m_scanError = 0;
        m_rootFailed = 0;
        const int listed = Scan_FileTree(&m_sides[0], &m_sides[1], node, list[0], list[1], depth, level, 1);
        if (listed && !m_rootFailed && node->listingResult == 0) {
            PostStatus(RUN_STATUS_RECOMPARING, node);
            CompareFolder(node, -1, 797, depth);
            if (t->Delete.bDetectMoveFile) DetectMoves();
            PostStatus(RUN_STATUS_COMPARED, node);
            compared = 1;
        }
        if (!m_scanError) m_scanError = before;
    }
    m_sides[0].szPath[lengths[0]] = 0;
    m_sides[1].szPath[lengths[1]] = 0;
    return compared;
}
