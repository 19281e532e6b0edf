// IUpdateFile: a file the user edited in a local copy, put back into a side
// or into the backup folder, after which the item is compared again.
#include <string>

#include "engine/Kestranehroniser.h"
#include "filesys/FileTree.h"
#include "filesys/SyncFileSysBasic.h"
#include "platform/errors.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"

namespace {

uint64_t Ticks(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

bool SamePath(const WCHAR* a, const std::u16string& b)
{
    auto norm = [](std::u16string s) {
        for (char16_t& c : s)
            if (c == u'\\') c = u'/';
        return s;
    };
    return norm(a) == norm(b);
}

}   // namespace

// The answer says whether the copy reached its place (or was already
// there): a failed store answers 0, so the caller can tell the user.
int CKestranehroniser::UpdateFile(int operation, const WCHAR* localPath, CFileTreeItem* item)
{
    if (operation < 0 || operation > 2) return 0;
    if (!localPath || !*localPath || !item || item->IsFolder()) return 0;
    CSyncFileSysBasic* local = new (std::nothrow) CSyncFileSysBasic();
    if (!local) return 0;
    PostStatus(0x80040005, nullptr);
    int answer = 0;
    try {
        FILETIME modified{};
        ULONGLONG size = 0;
        DWORD attributes = 0;
        const bool present = local->QueryFileInfo(localPath, &modified, &size, &attributes, nullptr) == 1;
        const uint64_t time = Ticks(modified);
        tagSIDE_CONTEXT* sides[3] = {&m_sides[0], &m_sides[1], &m_sides[2]};
        const bool backup = m_options.backup && m_sides[2].pFileSys;
        if (!present) {
            // The copy is gone: nothing to write back.
        } else if (operation == 0) {
            const std::u16string target = ItemPath(3, item);
            if (!backup || target.empty()) {
                // No backup folder to keep the version in.
            } else if (SamePath(localPath, target)) {
                answer = 1;
            } else {
                NotifyItemUpdate(item, 1, 1);
                DWORD code = m_sides[2].pFileSys->MakeFolderTree(ItemPath(3, item, 1).c_str(), 0, 0, 0);
                if (code == ERROR_ALREADY_EXISTS) code = 0;
                if (code == 0) code = StoreViaTemp(local, localPath, m_sides[2].pFileSys, target, time, size, attributes);
                if (code == 0) item->SetBackupRecord(time ? time : 1, size, attributes);
                item->SetSecondResult(static_cast<int32_t>(code));
                answer = code == 0;
            }
        } else {
            const int side = operation - 1;
            tagSIDE_CONTEXT& c = m_sides[side];
            const std::u16string target = ItemPath(side + 1, item);
            if (!c.pFileSys || target.empty()) {
                // The side is not connected.
            } else if (SamePath(localPath, target)) {
                answer = 1;
            } else {
                DWORD code = 0;
                // The side's current file is kept as a version first.
                if (backup && item->Side(side)->Current()) {
                    NotifyItemUpdate(item, 1, 1);
                    code = BackupItem(sides, side, item);
                    if (code == 0) item->action |= side ? ITEM_ACTION_BACKUP_2 : ITEM_ACTION_BACKUP_1;
                    item->SetSecondResult(static_cast<int32_t>(code));
                    NotifyItemUpdate(item, 1, 0);
                }
                NotifyItemUpdate(item, 0, 1);
                if (code == 0) code = StoreViaTemp(local, localPath, c.pFileSys, target, time, size, attributes);
                if (code == 0) {
                    tagSIDE_INFO* r = item->Side(side);
                    FILETIME stored{};
                    const int answered = c.pFileSys->QueryFileInfo(target.c_str(), &stored, nullptr, nullptr, nullptr);
                    r->state = static_cast<uint8_t>((r->state & ~7) | 1);
                    r->time = answered == 1 ? Ticks(stored) : time;
                    r->size = size;
                    r->attributes = attributes;
                    answer = 1;
                }
            }
        }
        NotifyItemUpdate(item, operation == 0, 0);
        PostStatus(0x80020005, nullptr);
        // Compared in its folder: the side paths go there and back.
        size_t lengths[2];
        if (item->owner && EnterFolderPaths(item->owner, lengths)) {
            CompareItem(item->owner, item, -1, 0x584);
            LeaveFolderPaths(lengths);
        }
    } catch (...) {
        answer = 0;
    }
    PostStatus(0x80000005, nullptr);
    local->Release();
    return answer;
}
