// The item actions of the execution: back up, delete, copy between the
// sides, move within a side, folder times. A copy onto an existing file
// goes through the temporary name (TempTargetPath, which the listing
// leaves out) and a rename unless its writer replaces files whole itself,
// so a failed or incomplete transfer never leaves a worse file in place
// of a good one.
#include <cstring>

#include "engine/Kestranehroniser.h"
#include "foundation/CErrorMessage.h"
#include "filesys/MarkedNames.h"
#include "filesys/SharedReadWriteFile.h"
#include "filesys/SyncFileSysCryptName.h"
#include "filesys/TempTarget.h"
#include "filesys/TransferBetweenFileSys.h"
#include "foundation/Buffers.h"
#include "foundation/MsgLog.h"
#include "foundation/PathUtils.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/reparse.h"
#include "platform/sync.h"
#include "platform/wstr.h"
#include "platform/wintypes.h"
#include "tasks/SyncItem.h"

namespace {

bool Vanished(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// The folder part of a path, with its separator.
std::u16string FolderOf(const std::u16string& path);

// A folder item's path without its closing separator: the file or link
// that stands under the folder's name.
std::u16string EntryPath(std::u16string path)
{
    while (!path.empty() && (path.back() == u'/' || path.back() == u'\\')) path.pop_back();
    return path;
}

std::u16string FolderOf(const std::u16string& path)
{
    const size_t cut = path.find_last_of(u"/\\");
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
}

// The name of a pair item on side (0 or 1), '/' between its folders.
std::u16string PairName(const CFileTreeItem* item, int side)
{
    const WCHAR* second = item->GetSecondNamePart();
    const std::u16string name = item->GetName();
    if (!second) return name;
    const size_t split = static_cast<size_t>(second - item->GetName());
    return side == 0 ? name.substr(0, split) : name.substr(split + 3);
}

// Below this a copy keeps nothing to continue: it is redone whole.
constexpr uint64_t kResumableFileSize = 0x100000;

// Sides whose writes show a growing file under the name written; the
// others (object stores, cloud drives, WebDAV) upload into a session or
// block list of their own and continue that by themselves.
bool KeepsPartialFiles(DWORD type)
{
    type &= ~(FILESYS_LAYER_STACK | FILESYS_FRONTPAGE);
    return type == FILESYS_LOCAL || type == FILESYS_NETSHARE || type == FILESYS_FTP || type == FILESYS_SFTP;
}

// After a copy continued a kept partial file: the whole result compared
// with its source, by the side that can read both (the target's for a
// store or a local copy, the source's for a fetch). A side that cannot
// verify relies on its own checks of what it continued.
bool JoinedCopyIsWhole(CSyncFileSys* source, CSyncFileSys* target, const std::u16string& from,
                       const std::u16string& to, tagTRANSFER_INFO* info)
{
    const int sourceLocal = source->IsLocalPath(target, from.c_str(), to.c_str());
    const int targetLocal = target->IsLocalPath(source, from.c_str(), to.c_str());
    DWORD verified = static_cast<DWORD>(E_NOTIMPL);
    int again = 0;
    if (sourceLocal) verified = target->VerifyFile(from.c_str(), to.c_str(), info, &again, 1);
    else if (targetLocal) verified = source->VerifyFile(to.c_str(), from.c_str(), info, &again, 1);
    return verified == 0 || verified == static_cast<DWORD>(E_NOTIMPL);
}

FILETIME ToFileTime(uint64_t t)
{
    FILETIME f;
    f.dwLowDateTime = static_cast<DWORD>(t);
    f.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return f;
}

// The transfer record of a copy of the side record r.
void InitItemTransfer(tagTRANSFER_INFO* info, const tagSIDE_INFO* r, const tagSYNC_ITEM* task)
{
    InitTransferInfo(info);
    info->attributes = r->attributes;
    info->modified = ToFileTime(r->time);
    info->size = r->size;
    info->taskId = static_cast<int32_t>(task->General.dwTaskID);
    info->verify = static_cast<int32_t>(task->CopyOptions.iVerification);
}

}   // namespace

std::u16string CKestranehroniser::ItemPath(int kind, const CFileTreeItem* item, int foldersOnly)
{
    CBuf buffer;
    if (!GetItemFullPath(kind, item, &buffer, 1, foldersOnly) || !buffer.Data()) return {};
    return reinterpret_cast<const char16_t*>(buffer.Data());
}

int CKestranehroniser::IsFailureResult(int32_t code)
{
    switch (code) {
    case 0: case -1: case -3: case -7: case -8: case -10: case -12: return 0;
    default: return 1;
    }
}

constexpr int kFailuresLogged = 100;

void CKestranehroniser::CountItemResult(CFileTreeItem* item, int32_t code)
{
    if (code == -1 || code == -3 || code == -6 || code == -8 || code == -10) return;
    tagSTATISTICS_SET& s = m_task->Statistics;
    const int32_t before = item ? item->result : -1;
    const bool failedBefore = before != -1 && before != -8 && IsFailureResult(before);
    if (IsFailureResult(code)) {
        // A retry pass that fails again is still one failed item.
        if (failedBefore) return;
        InterlockedIncrement(reinterpret_cast<volatile LONG*>(&s.nFail));
        // Which item and why, beside the run's counts (the first hundred;
        // the task's log holds them all).
        const int logged = m_failuresLogged.fetch_add(1, std::memory_order_relaxed);
        if (logged < kFailuresLogged && item)
            AppLogPrintf(u"Failed item %s: %s-%s", GetItemRelativePath(item).c_str(), ResultLine(code).c_str(), m_title);
        else if (logged == kFailuresLogged)
            AppLogPrintf(u"Further failed items are in the task's log only-%s", m_title);
        return;
    }
    if (failedBefore &&
        __atomic_sub_fetch(reinterpret_cast<volatile LONG*>(&s.nFail), 1, __ATOMIC_SEQ_CST) < 0)
        __atomic_store_n(reinterpret_cast<volatile LONG*>(&s.nFail), 0, __ATOMIC_SEQ_CST);
    InterlockedIncrement(reinterpret_cast<volatile LONG*>(&s.nOK));
    if (item && (item->action & ACTION_CHANGES_SIDE1)) InterlockedIncrement(reinterpret_cast<volatile LONG*>(&s.nChanged1));
    if (item && (item->action & ACTION_CHANGES_SIDE2)) InterlockedIncrement(reinterpret_cast<volatile LONG*>(&s.nChanged2));
}

DWORD CKestranehroniser::MakeItemFolder(CFileTreeItem* folder, int side)
{
    tagSIDE_CONTEXT& c = m_sides[side];
    if (!c.pFileSys || !folder) return ERROR_INVALID_PARAMETER;
    if (const DWORD refused = CheckWrittenPath(side, ItemPath(side + 1, folder))) return refused;
    bool replaces = IsLinkRecord(folder, side);
    {
        std::lock_guard<std::mutex> hold(m_kindLock);
        replaces = m_kindChanges.erase(folder) != 0 || replaces;
    }
    if (replaces) {
        // A file or a link where the folder is to be: kept as a version
        // when the task keeps them, then removed (a link itself, never
        // what it leads to).
        tagSIDE_CONTEXT* sides[3] = {&m_sides[0], &m_sides[1], &m_sides[2]};
        if (m_options.backup && m_sides[2].pFileSys) {
            const DWORD kept = BackupItem(sides, side, folder);
            if (kept != 0 && kept != static_cast<DWORD>(-1)) return kept;
        }
        std::u16string path = ItemPath(side + 1, folder);
        while (!path.empty() && (path.back() == u'/' || path.back() == u'\\')) path.pop_back();
        const DWORD removed = c.pFileSys->RemoveFile(path.c_str(), 0, 0);
        if (removed != 0 && !Vanished(removed)) return removed;
        folder->SetTag(side, 0);
    }
    int link = 0;
    const DWORD linked = MakeLinkFolder(side, folder, &link);
    if (link) return linked;
    const std::u16string path = ItemPath(side + 1, folder);
    const DWORD code = c.pFileSys->MakeFolderTree(path.c_str(), 0, 0, 0);
    if (code == 0 || code == ERROR_ALREADY_EXISTS) {
        tagSIDE_INFO* r = folder->Side(side);
        r->state = static_cast<uint8_t>((r->state & ~7) | 1);
        // Its logical size as a listing gives a folder's: the next run
        // finds the snapshot it saves unchanged.
        if (folder->SecondSize(side) == ~0ULL) folder->SetSecondSize(side, r->size);
        return 0;
    }
    return code;
}

// Both ways, a local file edited after the compare listed it holds a
// version the other side never saw: it is neither deleted nor replaced,
// and the item fails with text. 0 when it is as listed.
DWORD CKestranehroniser::EditedSinceListed(tagSIDE_CONTEXT& c, const tagSIDE_INFO* r, const std::u16string& path,
                                           const WCHAR* text)
{
    if (GetRunDirection() != DIRECTION_BOTH || m_monitorRunning || !r->Current() ||
        c.pFileSys->GetFileSysType() != FILESYS_LOCAL)
        return 0;
    FILETIME now{};
    ULONGLONG size = 0;
    if (c.pFileSys->QueryFileInfo(path.c_str(), &now, &size, nullptr, nullptr) != 1) return 0;
    if ((uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime) == r->time && size == r->size) return 0;
    return m_errorTable ? m_errorTable->AddText(text) : static_cast<DWORD>(ERROR_FILE_EXISTS);
}

DWORD CKestranehroniser::DeleteFileItem(tagSIDE_CONTEXT* const* sides, int side, CFileTreeItem* item)
{
    tagSIDE_CONTEXT& c = *sides[side];
    tagSIDE_INFO* r = item->Side(side);
    const std::u16string path = ItemPath(side + 1, item);
    if (const DWORD refused = CheckWrittenPath(side, path)) return refused;
    // A link is removed as a link: what it leads to is neither asked nor changed.
    const bool link = IsLinkRecord(item, side);
    if (!link)
        if (DWORD changed = EditedSinceListed(c, r, path, u"Changed since it was compared: not deleted.")) return changed;
    if (!link && (r->attributes & FILE_ATTRIBUTE_READONLY)) {
        if (m_task->CopyOptions.bProtectReadOnly) return static_cast<DWORD>(-2);
        c.pFileSys->ChangeAttributes(path.c_str(), r->attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    DWORD code = c.pFileSys->RemoveFile(path.c_str(), 0, 0);
    if (Vanished(code)) code = 0;
    if (code == 0) {
        r->state &= static_cast<uint8_t>(~7);
        __atomic_add_fetch(&m_task->Statistics.uDoneBytes, 1024, __ATOMIC_SEQ_CST);
        __atomic_add_fetch(&m_task->Statistics.uDoneUnits, 1024, __ATOMIC_SEQ_CST);
    }
    return code;
}

DWORD CKestranehroniser::RemoveFolderItem(int side, CFileTreeItem* item)
{
    tagSIDE_CONTEXT& c = m_sides[side];
    tagSIDE_INFO* r = item->Side(side);
    if (!r->Current()) return 0;
    const std::u16string path = ItemPath(side + 1, item);
    if (const DWORD refused = CheckWrittenPath(side, path)) return refused;
    if ((r->attributes & FILE_ATTRIBUTE_READONLY) && m_task->CopyOptions.bProtectReadOnly) return static_cast<DWORD>(-2);
    DWORD code = c.pFileSys->RemoveFolder(path.c_str());
    if (Vanished(code)) code = 0;
    if (code == 0) r->state &= static_cast<uint8_t>(~7);
    return code;
}

// The version about to be replaced or deleted on side goes to the backup
// folder under its relative path; it stays where it is until the action
// itself replaces or removes it.
DWORD CKestranehroniser::BackupItem(tagSIDE_CONTEXT* const* sides, int side, CFileTreeItem* item)
{
    tagSIDE_CONTEXT& c = *sides[side];
    tagSIDE_CONTEXT& b = *sides[2];
    if (!b.pFileSys) return static_cast<DWORD>(-1);
    const tagSIDE_INFO* r = item->Side(side);
    if (IsLinkRecord(item, side)) {
        // A link is kept as a link where the backup keeps links, else it
        // holds nothing to keep; never what it leads to.
        if (b.pFileSys->GetFileSysType() != FILESYS_LOCAL) return 0;
        const DWORD made = b.pFileSys->MakeFolderTree(FolderOf(EntryPath(ItemPath(3, item))).c_str(), 0, 0, 0);
        if (made != 0 && made != ERROR_ALREADY_EXISTS) return made;
        return CopyLinkItem(sides, side, 2, item, 1);
    }
    // A folder item here is the file its folder replaces: its own path.
    const std::u16string from = EntryPath(ItemPath(side + 1, item));
    const std::u16string to = EntryPath(ItemPath(3, item));
    const std::u16string folder = item->IsFolder() ? FolderOf(to) : ItemPath(3, item, 1);
    if (const DWORD refused = CheckWrittenPath(2, to)) return refused;
    DWORD code = b.pFileSys->MakeFolderTree(folder.c_str(), 0, 0, 0);
    if (code != 0 && code != ERROR_ALREADY_EXISTS) return code;
    tagTRANSFER_INFO info;
    InitItemTransfer(&info, r, m_task);
    code = TransferFileBetweenFileSys(c.pFileSys, b.pFileSys, from.c_str(), to.c_str(), 0, &info, nullptr);
    FreeTransferInfo(&info);
    if (IsTransferCompleted(code)) {
        // The log keeps the version's size: a restore tells a damaged copy
        // by it. The logical size of an encrypted side may be unknown.
        uint64_t size = item->SecondSize(side);
        if (size == ~0ULL && m_encryptedSide != side + 1) size = r->size;
        if (size != ~0ULL) item->SetBackupRecord(r->time ? r->time : 1, size, r->attributes);
        return 0;
    }
    // Nothing left to keep only when the source itself is gone; a missing
    // backup folder is a failure.
    if (Vanished(code) && c.pFileSys->QueryFileInfo(from.c_str(), nullptr, nullptr, nullptr, nullptr) == 0) return 0;
    return code == static_cast<DWORD>(-1) ? TRANSFER_CANCELLED : code;
}

std::u16string CKestranehroniser::ResumablePartialPath(tagSIDE_CONTEXT* const* sides, int from, int to,
                                                       const CFileTreeItem* item, const std::u16string& target)
{
    (void)from;
    CSyncFileSys* fs = sides[to]->pFileSys;
    const tagSIDE_INFO* rs = from ? &item->side2 : &item->side1;
    if (!m_options.resume || !fs || !fs->CanResume() || rs->size < kResumableFileSize) return {};
    if (!KeepsPartialFiles(fs->GetFileSysType())) return {};
    const WCHAR* name = GetFileNamePart(target.c_str());
    if (!name || !*name) return {};
    WCHAR marked[512];
    if (WcsLen(name) >= 512) return {};
    SafeCopyW(marked, name, 512);
    const uint64_t time = rs->time, size = rs->size;
    if (!MakeMarkedName(marked, 512, &time, &size, m_task->General.dwTaskID, 0)) return {};
    if (Utf8FromWide(marked).size() > 255) return {};
    return std::u16string(target.c_str(), name) + marked;
}

std::u16string CKestranehroniser::CopyWritePath(tagSIDE_CONTEXT* const* sides, int from, int to,
                                               const CFileTreeItem* item, const std::u16string& target,
                                               std::u16string* partialOut, bool* viaTempOut)
{
    // An existing target is replaced through the temporary name, and with
    // bUseTempFile a new one is written there too, unless the side that
    // writes (the target's store, or the source's fetch onto a local
    // target) keeps the old file until the new one is whole itself, as an
    // object store's upload does, and nothing is verified after the write.
    const bool exists = (to ? item->side2 : item->side1).Current() != 0;
    const int whole = m_task->CopyOptions.iVerification == 0
                          ? TransferWritesWholeFiles(sides[from]->pFileSys, sides[to]->pFileSys, nullptr, nullptr)
                          : 0;
    // A large copy onto a side that can continue a transfer writes under
    // the marked name of the source's time and size: an interrupted copy
    // stays there for the next run, which continues it only for the same
    // source version (the compare's resumable mark).
    const std::u16string partial = ResumablePartialPath(sides, from, to, item, target);
    const bool viaTemp = (exists && whole != kWritesWholeReplace) || (m_task->CopyOptions.bUseTempFile && !whole) ||
                         !partial.empty();
    if (partialOut) *partialOut = partial;
    if (viaTempOut) *viaTempOut = viaTemp;
    return !partial.empty() ? partial : viaTemp ? TempTargetPath(target.c_str()) : target;
}

void CKestranehroniser::MarkResumableUpload(CFileTreeItem* item)
{
    if (!(item->marks & ITEM_MARK_SELECTED) || !m_options.resume) return;
    int from, to;
    if (item->action & (ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_MOVE_1TO2)) from = 0, to = 1;
    else if (item->action & (ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_MOVE_2TO1)) from = 1, to = 0;
    else return;
    tagSIDE_CONTEXT* sides[3] = {&m_sides[0], &m_sides[1], &m_sides[2]};
    CSyncFileSys* fs = sides[to]->pFileSys;
    // Sides that upload into sessions of their own: WebDAV, the drives and
    // the stores keep their unfinished uploads in the run's resume data.
    constexpr DWORD kSessionKinds = FILESYS_WEBDAV | FILESYS_ONEDRIVE | FILESYS_GOOGLEDRIVE | FILESYS_DROPBOX |
                                    FILESYS_S3 | FILESYS_GCS | FILESYS_AZURE;
    if (!fs || !sides[from]->pFileSys || !(fs->GetFileSysType() & kSessionKinds)) return;
    const tagSIDE_INFO* rs = item->Side(from);
    const std::u16string source = ItemPath(from + 1, item);
    const std::u16string write = CopyWritePath(sides, from, to, item, ItemPath(to + 1, item), nullptr, nullptr);
    if (source.empty() || write.empty()) return;
    CWString stored;
    const WCHAR* storedPath = fs->GetStoredName(write.c_str(), stored, 0, 0);
    SHARED_RW_OPEN key{};
    key.path = source.c_str();
    key.sourcePath = storedPath ? storedPath : write.c_str();
    key.mode = SHARED_RW_READ;
    key.id = m_task->General.dwTaskID;
    key.lastWrite = rs->time;
    key.size = rs->size;
    if (m_sharedFiles.IsSameOpenFile(&key)) item->marks |= ITEM_MARK_RESUMABLE;
}

DWORD CKestranehroniser::CopyItem(tagSIDE_CONTEXT* const* sides, int from, int to, CFileTreeItem* item, int helper)
{
    tagSIDE_CONTEXT& s = *sides[from];
    tagSIDE_CONTEXT& t = *sides[to];
    tagSIDE_INFO* rs = item->Side(from);
    tagSIDE_INFO* rt = item->Side(to);
    const std::u16string source = ItemPath(from + 1, item);
    const std::u16string target = ItemPath(to + 1, item);
    if (IsLinkRecord(item, from)) return CopyLinkItem(sides, from, to, item);
    if (const DWORD refused = CheckWrittenPath(to, target)) return refused;
    const bool exists = rt->Current() != 0;
    // A link on the target is replaced as a link: what it leads to is
    // neither asked nor changed.
    const bool overLink = exists && IsLinkRecord(item, to);
    if (exists && !helper && !overLink)
        if (DWORD changed = EditedSinceListed(t, rt, target, u"Changed since it was compared: not replaced.")) return changed;
    if (exists && !overLink && (rt->attributes & FILE_ATTRIBUTE_READONLY)) {
        if (m_task->CopyOptions.bProtectReadOnly) return static_cast<DWORD>(-2);
        t.pFileSys->ChangeAttributes(target.c_str(), rt->attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    std::u16string partial;
    bool viaTemp = false;
    const std::u16string temp = CopyWritePath(sides, from, to, item, target, &partial, &viaTemp);
    // The target's folder (a renamed target may lie in a folder of its own).
    const std::u16string folder = FolderOf(target);
    // A folder the tree knows on the target side is not asked for again
    // before every file: a missing one shows as the copy's path error, and
    // is made then.
    CFileTreeItem* parent = item->owner ? item->owner->GetParentItem() : nullptr;
    const bool folderKnown = !item->GetSecondNamePart() &&
                             (parent ? parent->Side(to)->Current() != 0 : item->owner == &m_tree);
    auto makeFolder = [&]() -> DWORD {
        const DWORD made = t.pFileSys->MakeFolderTree(folder.c_str(), 0, 0, 0);
        return made == ERROR_ALREADY_EXISTS ? 0 : made;
    };
    if (!folderKnown && t.pFileSys->QueryFileInfo(folder.c_str(), nullptr, nullptr, nullptr, nullptr) != 2) {
        if (const DWORD made = makeFolder()) return made;
    }
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    info.attributes = rs->attributes;
    info.modified = ToFileTime(rs->time);
    info.size = rs->size;
    info.taskId = static_cast<int32_t>(m_task->General.dwTaskID);
    info.slicesWanted = m_task->CopyOptions.bNotUseSegments ? 1 : static_cast<int32_t>(m_task->CopyOptions.iNumOfThread);
    info.verify = static_cast<int32_t>(m_task->CopyOptions.iVerification);
    // Sides that upload into sessions of their own continue them when asked.
    const bool sessionResume = partial.empty() && m_options.resume && t.pFileSys->CanResume() &&
                               rs->size >= kResumableFileSize && !KeepsPartialFiles(t.pFileSys->GetFileSysType());
    BYTE resume = sessionResume ? 1 : 0;
    bool joined = false;
    if (!helper && !partial.empty() && (item->marks & ITEM_MARK_RESUMABLE)) {
        ULONGLONG have = 0;
        if (t.pFileSys->QueryFileInfo(temp.c_str(), nullptr, &have, nullptr, nullptr) == 1 && have > 0 &&
            have <= rs->size) {
            resume = 1;
            joined = true;
        }
    }
    // A helper only joins a file still in flight: held in the shared
    // slice table, so it cannot be completed and started over meanwhile.
    SHARED_RW_HANDLE* pin = nullptr;
    if (helper) {
        const bool upload = s.pFileSys->IsLocalPath(t.pFileSys, source.c_str(), temp.c_str()) != 0;
        pin = m_sharedFiles.AttachFileByPath(upload ? source.c_str() : temp.c_str(), m_task->General.dwTaskID);
        if (!pin) {
            FreeTransferInfo(&info);
            return XFER_PROCESSING;
        }
    }
    // A back-end's -1 ("a warning, the file is in place" to the layers) is
    // not taken on trust here: the copy counts as cancelled, so the target
    // stays as it was and the item is not counted done.
    auto transfer = [&]() {
        const DWORD c = TransferFileBetweenFileSys(s.pFileSys, t.pFileSys, source.c_str(), temp.c_str(), 0, &info, &resume);
        return c == static_cast<DWORD>(-1) ? TRANSFER_CANCELLED : c;
    };
    DWORD code = transfer();
    if (pin) {
        m_sharedFiles.CloseFile(pin);
        // Its slices failed or came too late: the worker moving the rest
        // settles the file; the last one left reports a failure.
        if (!IsTransferCompleted(code) && (IsItemHeldByOtherWorker(item, helper) || code == ERROR_PARTIAL_COPY ||
                                           code == ERROR_NO_MORE_FILES || code == static_cast<DWORD>(E_FAIL))) {
            FreeTransferInfo(&info);
            return XFER_PROCESSING;
        }
    }
    if (!helper && code == ERROR_PATH_NOT_FOUND && folderKnown && makeFolder() == 0) {
        resume = 0;
        joined = false;
        code = transfer();
    }
    // Slices of the file are still moved by other workers (or, for a
    // helper, none was left to take): whoever completes it finishes it.
    if (code == ERROR_PARTIAL_COPY || (helper && code == ERROR_NO_MORE_FILES)) {
        FreeTransferInfo(&info);
        return XFER_PROCESSING;
    }
    if (joined && IsTransferCompleted(code) && !JoinedCopyIsWhole(s.pFileSys, t.pFileSys, source, temp, &info)) {
        // The kept start did not belong to this file after all (damaged,
        // or written by something else): the copy is made anew from 0.
        t.pFileSys->RemoveFile(temp.c_str(), 0, 0);
        resume = 0;
        code = transfer();
    }
    item->marks &= static_cast<uint8_t>(~ITEM_MARK_RESUMABLE);
    const uint64_t stored = info.storedSize;
    const uint64_t handedBack = (uint64_t(info.modified.dwHighDateTime) << 32) | info.modified.dwLowDateTime;
    FreeTransferInfo(&info);
    if (!IsTransferCompleted(code)) {
        // Cancelled, failed, a failed verification, a wrong password or a
        // damaged source: the partial file goes, the target stays as it was.
        // A resumable one stays for the next run unless its bytes are wrong.
        // A helper's failure leaves the file to the worker moving the rest.
        const bool keep = helper || (!partial.empty() && code != XFER_VERIFY_FAILED && code != XFER_BAD_PASSWORD &&
                                     code != XFER_BAD_HEADER);
        if (keep) item->marks |= ITEM_MARK_RESUMABLE;
        else if (viaTemp) t.pFileSys->RemoveFile(temp.c_str(), 0, 0);
        return code;
    }
    if (viaTemp) {
        const DWORD renamed = t.pFileSys->RenameFile(temp.c_str(), target.c_str());
        if (renamed != 0) {
            t.pFileSys->RemoveFile(temp.c_str(), 0, 0);
            return renamed;
        }
    }
    __atomic_add_fetch(&m_task->Statistics.uDoneBytes, rs->size, __ATOMIC_SEQ_CST);
    __atomic_add_fetch(&m_task->Statistics.uKept[0], rs->size, __ATOMIC_SEQ_CST);
    // A store lists when an object was stored and hands back the file's
    // own time it keeps with it, which the copy now carries: the source's
    // record takes it, the listed time is remembered for the next run.
    if (handedBack && handedBack != rs->time && !s.pFileSys->ListHasExactTimes()) {
        if (!item->StoreTime(from)) item->SetStoreTime(from, rs->time);
        rs->time = handedBack;
        rs->timeFlags = static_cast<uint8_t>((rs->timeFlags & ~0x0F) | 3 | 0x10);   // exact, refined
    }
    item->TakeSide(to, item, from);
    rt->state = static_cast<uint8_t>((rt->state & ~7) | 1);
    if (stored && stored != rs->size) item->SetSize(to, stored);
    NoteStoredTime(t.pFileSys, target.c_str(), item, to);
    if (item->GetSecondNamePart()) EnterPairTarget(item, to);
    return code;
}

DWORD CKestranehroniser::CheckWrittenPath(int side, std::u16string path)
{
    if (side < 0 || side > 2) return 0;
    const tagSIDE_CONTEXT& c = m_sides[side];
    if (!c.pFileSys || c.iRootLength <= 0) return 0;
    const DWORD type = c.pFileSys->GetFileSysType() & ~(FILESYS_NAME_LAYER | FILESYS_LAYER_STACK);
    if (type != FILESYS_LOCAL && type != FILESYS_ENCRYPTED) return 0;
    while (!path.empty() && (path.back() == u'/' || path.back() == u'\\')) path.pop_back();
    const std::u16string root(c.szPath, static_cast<size_t>(c.iRootLength));
    return CheckPathBeneath(root.c_str(), path.c_str());
}

int CKestranehroniser::FileOverFolderSource(const CFileTreeItem* item)
{
    std::lock_guard<std::mutex> hold(m_kindLock);
    const auto at = m_filesOverFolders.find(item);
    return at == m_filesOverFolders.end() ? -1 : at->second;
}

DWORD CKestranehroniser::ClearFolderForFile(CFileTreeItem* item, int side)
{
    CFileTreeNode* node = item->child;
    tagSIDE_CONTEXT* sides[3] = {&m_sides[0], &m_sides[1], &m_sides[2]};
    const bool keep = m_options.backup && m_sides[2].pFileSys;
    DWORD first = 0;
    for (int i = 0; node && i < node->GetCount(); ++i) {
        CFileTreeItem* sub = node->GetItem(i);
        tagSIDE_INFO* r = sub->Side(side);
        if (!r->Current()) continue;   // removed by the run already
        DWORD code = 0;
        if (sub->IsFolder() && !IsLinkRecord(sub, side) && (r->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            code = ClearFolderForFile(sub, side);
            if (code == 0) code = RemoveFolderItem(side, sub);
        } else {
            if (keep) {
                code = BackupItem(sides, side, sub);
                if (code == static_cast<DWORD>(-1)) code = 0;
            }
            if (code == 0) code = DeleteFileItem(sides, side, sub);
        }
        if (code != 0 && first == 0) first = code;
    }
    return first;
}

DWORD CKestranehroniser::CopyFileOverFolder(CFileTreeItem* item)
{
    int source = 0;
    {
        std::lock_guard<std::mutex> hold(m_kindLock);
        const auto at = m_filesOverFolders.find(item);
        if (at == m_filesOverFolders.end()) return 0;
        source = at->second;
        m_filesOverFolders.erase(at);
    }
    const int target = 1 - source;
    tagSIDE_CONTEXT* sides[3] = {&m_sides[0], &m_sides[1], &m_sides[2]};
    tagSIDE_INFO* rs = item->Side(source);
    rs->state = static_cast<uint8_t>((rs->state & ~7) | 1);
    if (IsLinkRecord(item, source)) return CopyLinkItem(sides, source, target, item);
    const std::u16string from = EntryPath(ItemPath(source + 1, item));
    const std::u16string to = EntryPath(ItemPath(target + 1, item));
    if (const DWORD refused = CheckWrittenPath(target, to)) return refused;
    tagTRANSFER_INFO info;
    InitItemTransfer(&info, rs, m_task);
    const std::u16string temp = TempTargetPath(to.c_str());
    CSyncFileSys* fs = sides[target]->pFileSys;
    DWORD code = TransferFileBetweenFileSys(sides[source]->pFileSys, fs, from.c_str(), temp.c_str(), 0, &info, nullptr);
    FreeTransferInfo(&info);
    if (code == static_cast<DWORD>(-1)) code = TRANSFER_CANCELLED;
    if (IsTransferCompleted(code)) code = fs->RenameFile(temp.c_str(), to.c_str());
    if (code != 0) {
        fs->RemoveFile(temp.c_str(), 0, 0);
        return code;
    }
    __atomic_add_fetch(&m_task->Statistics.uDoneBytes, rs->size, __ATOMIC_SEQ_CST);
    __atomic_add_fetch(&m_task->Statistics.uKept[0], rs->size, __ATOMIC_SEQ_CST);
    item->TakeSide(target, item, source);
    tagSIDE_INFO* rt = item->Side(target);
    rt->state = static_cast<uint8_t>((rt->state & ~7) | 1);
    return 0;
}

DWORD CKestranehroniser::CopyLinkItem(tagSIDE_CONTEXT* const* sides, int from, int to, CFileTreeItem* item, int backup)
{
    tagSIDE_INFO* rs = item->Side(from);
    const std::u16string source = EntryPath(ItemPath(from + 1, item));
    const std::u16string target = EntryPath(ItemPath(backup ? 3 : to + 1, item));
    if (const DWORD code = CheckWrittenPath(backup ? 2 : to, target)) return code;
    std::u16string text;
    if (const DWORD code = ReadSymbolicLinkText(source.c_str(), text)) return code;
    if (!backup) {
        const std::u16string folder = FolderOf(target);
        if (sides[to]->pFileSys->QueryFileInfo(folder.c_str(), nullptr, nullptr, nullptr, nullptr) != 2) {
            const DWORD made = sides[to]->pFileSys->MakeFolderTree(folder.c_str(), 0, 0, 0);
            if (made != 0 && made != ERROR_ALREADY_EXISTS) return made;
        }
    }
    // Made whole under the temporary name, then renamed over what is there
    // (a rename replaces a link or file itself, never what it leads to).
    const std::u16string temp = TempTargetPath(target.c_str());
    DeleteFileW(temp.c_str());   // an interrupted run's
    if (!CreateSymbolicLinkW(temp.c_str(), text.c_str(), 0)) return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    const FILETIME time = ToFileTime(rs->time);
    DWORD code = rs->time ? SetSymbolicLinkTime(temp.c_str(), &time) : 0;
    if (code == 0) code = sides[to]->pFileSys->RenameFile(temp.c_str(), target.c_str());
    if (code != 0) {
        DeleteFileW(temp.c_str());
        return code;
    }
    if (backup) return 0;
    __atomic_add_fetch(&m_task->Statistics.uDoneBytes, rs->size, __ATOMIC_SEQ_CST);
    __atomic_add_fetch(&m_task->Statistics.uKept[0], rs->size, __ATOMIC_SEQ_CST);
    item->TakeSide(to, item, from);
    tagSIDE_INFO* rt = item->Side(to);
    rt->state = static_cast<uint8_t>((rt->state & ~7) | 1);
    item->SetTag(to, IO_REPARSE_TAG_SYMLINK);
    return 0;
}

bool CKestranehroniser::KeepsLosingVersion(const CFileTreeItem* item, const tagSIDE_CONTEXT* backup) const
{
    if (GetRunDirection() != 2 || (item->spareByte & ITEM_CONFLICT_MASK) != 1 || item->GetSecondNamePart()) return false;
    // With a backup the loser goes there, as the action's backup bit says.
    if (m_options.backup && backup && backup->pFileSys) return false;
    return item->SecondResult() != 0;
}

DWORD CKestranehroniser::KeepLosingVersion(tagSIDE_CONTEXT* const* sides, int loser, CFileTreeItem* item,
                                           std::u16string* kept)
{
    const int winner = 1 - loser;
    const tagSIDE_INFO* r = item->Side(loser);
    const std::u16string name = item->GetName();
    const std::u16string lost = ItemPath(loser + 1, item);
    std::u16string numbered, at[2];
    bool free = false;
    for (unsigned n = 1; n < 100000 && !free; ++n) {
        numbered = NumberedName(name, n);
        // Taken by any name of the folder that differs only in case.
        bool listed = false;
        EnterCriticalSection(&m_workerLock);
        for (int i = 0, count = item->owner ? item->owner->GetCount() : 0; i < count && !listed; ++i)
            listed = WcsICmp(item->owner->GetItem(i)->GetName(), numbered.c_str()) == 0;
        LeaveCriticalSection(&m_workerLock);
        if (listed) continue;
        free = true;
        for (int s = 0; s < 2; ++s) {
            at[s] = FolderOf(ItemPath(s + 1, item)) + numbered;
            if (sides[s]->pFileSys->QueryFileInfo(at[s].c_str(), nullptr, nullptr, nullptr, nullptr) != 0) free = false;
        }
    }
    if (!free) return ERROR_FILE_EXISTS;
    auto store = [&](int from, const std::u16string& source, int to) {
        return StoreViaTemp(sides[from]->pFileSys, source, sides[to]->pFileSys, at[to], r->time, r->size, r->attributes);
    };
    DWORD code = store(loser, lost, winner);
    if (code == 0) code = store(winner, at[winner], loser);
    if (code == 0) {
        kept[0] = at[0], kept[1] = at[1];
        AppLogPrintf(u"Conflict: \"%s\" was changed on both sides since the last run; the version replaced is kept as \"%s\".",
                     lost.c_str(), numbered.c_str());
    }
    return code;
}

DWORD CKestranehroniser::StoreViaTemp(CSyncFileSys* from, const std::u16string& source, CSyncFileSys* to,
                                      const std::u16string& target, uint64_t time, uint64_t size, DWORD attributes)
{
    const std::u16string temp = TempTargetPath(target.c_str());
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    info.attributes = attributes;
    info.modified = ToFileTime(time);
    info.size = size;
    info.taskId = static_cast<int32_t>(m_task->General.dwTaskID);
    info.verify = static_cast<int32_t>(m_task->CopyOptions.iVerification);
    BYTE resume = 0;
    DWORD code = TransferFileBetweenFileSys(from, to, source.c_str(), temp.c_str(), 0, &info, &resume);
    FreeTransferInfo(&info);
    if (code == static_cast<DWORD>(-1)) code = TRANSFER_CANCELLED;
    if (IsTransferCompleted(code)) code = to->RenameFile(temp.c_str(), target.c_str());
    if (code != 0) to->RemoveFile(temp.c_str(), 0, 0);
    return code;
}

// The tree takes the file a pair item wrote under its target name: the
// target's item (found, or entered) holds the record, included and
// unselected, so the tree describes the side as it now is.
CFileTreeItem* CKestranehroniser::EnterPairTarget(CFileTreeItem* item, int to)
{
    const tagSIDE_INFO* record = item->Side(to);
    CFileTreeNode* node = item->owner;
    std::u16string name = PairName(item, to);
    if (!node || name.empty()) return nullptr;
    if (name[0] == u'/' || name[0] == u'\\') node = &m_tree;
    const WCHAR* leaf = name.c_str();
    if (name.find_first_of(u"/\\") != std::u16string::npos) {
        if (!EnsureTreePath(node, leaf, to, 5, record)) return nullptr;
        // The copy made the folders of the new name.
        for (CFileTreeItem* up = node->GetParentItem(); up && !up->Side(to)->Current();
             up = up->owner ? up->owner->GetParentItem() : nullptr)
            up->Side(to)->state = static_cast<uint8_t>((up->Side(to)->state & ~7) | 1);
    }
    EnterCriticalSection(&m_workerLock);
    CFileTreeItem* target = node->FindItem(leaf, 0);
    if (!target) {
        const int at = node->AddEntry(leaf, 0, to, record->time, record->size, record->attributes, 0,
                                      item->SecondSize(to), record->timeFlags, nullptr, 0, 0, 0, 0);
        target = node->GetItem(at);
    }
    if (target) {
        SetFilterFlags(target, 3, 1, 0);
        target->marks &= static_cast<uint8_t>(~ITEM_MARK_SELECTED);
        target->TakeSide(to, item, to);
    }
    LeaveCriticalSection(&m_workerLock);
    return target;
}

// A rename rule's new name on the side that already holds the unchanged
// file under the old name: renamed there, never over an existing file.
DWORD CKestranehroniser::RespellInSide(tagSIDE_CONTEXT* const* sides, int side, CFileTreeItem* item)
{
    tagSIDE_CONTEXT& c = *sides[side];
    if (!c.pFileSys) return ERROR_INVALID_PARAMETER;
    const std::u16string from = ItemPath(side + 1, item);
    const std::u16string wanted = SideName(item, 1 - side);
    const std::u16string to = FolderOf(from) + wanted;
    if (from.empty() || from == to) return 0;
    // Through a name of its own: a side that folds case takes a rename to
    // the same name in another case as no change at all.
    const std::u16string temp = TempTargetPath(to.c_str());
    DWORD code = c.pFileSys->RenameFile(from.c_str(), temp.c_str());
    if (code != 0) return code;
    code = c.pFileSys->RenameFile(temp.c_str(), to.c_str());
    if (code != 0) {
        c.pFileSys->RenameFile(temp.c_str(), from.c_str());
        return code;
    }
    // Some file systems date a renamed entry anew: it keeps the time it had.
    const FILETIME kept = ToFileTime(item->Side(side)->time);
    if (c.pFileSys->CanSetFileTime()) c.pFileSys->ChangeFileTime(to.c_str(), &kept);
    // Both sides spell it one way now: the item takes that spelling.
    {
        std::lock_guard<std::mutex> hold(m_spellingLock);
        if (WCHAR* name = item->Name(); name && WcsLen(name) == wanted.size())
            std::memcpy(name, wanted.data(), wanted.size() * sizeof(WCHAR));
        if (m_spellings.erase(item)) --m_spelled;
    }
    __atomic_add_fetch(&m_task->Statistics.uDoneBytes, 1024, __ATOMIC_SEQ_CST);
    return 0;
}

DWORD CKestranehroniser::RenameInSide(tagSIDE_CONTEXT* const* sides, int side, CFileTreeItem* item)
{
    tagSIDE_CONTEXT& c = *sides[side];
    CFileTreeNode* node = item->owner;
    const std::u16string oldName = PairName(item, 1 - side);
    CFileTreeItem* old = node ? node->FindItem(oldName.c_str(), 0) : nullptr;
    if (!c.pFileSys || !old || !old->Side(side)->Current()) return ERROR_FILE_NOT_FOUND;
    const std::u16string from = ItemPath(side + 1, old);
    const std::u16string to = ItemPath(side + 1, item);
    const std::u16string folder = FolderOf(to);
    if (c.pFileSys->QueryFileInfo(folder.c_str(), nullptr, nullptr, nullptr, nullptr) != 2) {
        const DWORD made = c.pFileSys->MakeFolderTree(folder.c_str(), 0, 0, 0);
        if (made != 0 && made != ERROR_ALREADY_EXISTS) return made;
    }
    if (c.pFileSys->QueryFileInfo(to.c_str(), nullptr, nullptr, nullptr, nullptr) != 0) return ERROR_ALREADY_EXISTS;
    const DWORD code = c.pFileSys->RenameFile(from.c_str(), to.c_str());
    if (code != 0) return code;
    item->TakeSide(side, old, side);
    if (old != item) old->Side(side)->state &= static_cast<uint8_t>(~7);
    EnterPairTarget(item, side);
    __atomic_add_fetch(&m_task->Statistics.uDoneBytes, 1024, __ATOMIC_SEQ_CST);
    return 0;
}

// A file of side 1 encrypted or decrypted where it is: side 2 is the same
// folder through the other file system (the encrypting layer stands on
// the encrypted side), and the writer replaces the file only when the new
// one is whole. A wrong password or a damaged file leaves it as it was.
DWORD CKestranehroniser::CryptItemInPlace(tagSIDE_CONTEXT* const* sides, CFileTreeItem* item, int encrypt)
{
    tagSIDE_CONTEXT& s = *sides[0];
    tagSIDE_CONTEXT& t = *sides[1];
    if (!s.pFileSys || !t.pFileSys) return ERROR_INVALID_PARAMETER;
    tagSIDE_INFO* r = &item->side1;
    const std::u16string source = ItemPath(1, item);
    const std::u16string target = ItemPath(2, item);
    if (r->attributes & FILE_ATTRIBUTE_READONLY) {
        if (m_task->CopyOptions.bProtectReadOnly) return static_cast<DWORD>(-2);
        s.pFileSys->ChangeAttributes(source.c_str(), r->attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    info.attributes = r->attributes;
    info.modified = ToFileTime(r->time);
    info.size = r->size;
    info.taskId = static_cast<int32_t>(m_task->General.dwTaskID);
    // Encrypting: the plain file into the encrypting layer; decrypting:
    // out of it.
    // A name stored encoded on side 1 is another file than the plain one
    // the decryption writes: it goes once that is whole.
    std::u16string storedName;
    auto* layer = encrypt ? nullptr : dynamic_cast<CSyncFileSys_CryptNameLayer*>(s.pFileSys);
    if (layer && (!layer->GetStoredPath(source.c_str(), &storedName) || storedName == target)) storedName.clear();
    // Only in place: decrypting into another folder leaves the source.
    if (std::u16string(m_task->General.Side1.szRootPath) != m_task->General.Side2.szRootPath) storedName.clear();
    const DWORD code = encrypt ? t.pFileSys->StoreFile(source.c_str(), target.c_str(), &info, nullptr, 0)
                               : s.pFileSys->FetchFile(source.c_str(), target.c_str(), &info, nullptr, 0);
    const uint64_t stored = info.storedSize;
    FreeTransferInfo(&info);
    if (code == static_cast<DWORD>(-1)) return TRANSFER_CANCELLED;   // as for copies
    if (!IsTransferCompleted(code)) return code;
    if (!storedName.empty() && s.pPrimary) {
        const DWORD removed = s.pPrimary->RemoveFile(storedName.c_str(), 0, 0);
        if (removed != 0 && !Vanished(removed)) return removed;
        r->SetListingWord(r->ListingWord() & ~0x1Fu);
    }
    if (stored) item->SetSize(0, stored);
    const uint64_t logical = item->SecondSize(0);
    __atomic_add_fetch(&m_task->Statistics.uDoneBytes, logical != ~0ULL ? logical : r->size,
                       __ATOMIC_SEQ_CST);
    return code;
}

// A stored name re-encoded in place by the side's name layer.
DWORD CKestranehroniser::ReEncodeName(tagSIDE_CONTEXT* const* sides, CFileTreeItem* item, uint32_t code)
{
    const bool encode = code == ITEM_ACTION_NAME_ENCODE_1 || code == ITEM_ACTION_NAME_ENCODE_2;
    const int side = code == ITEM_ACTION_NAME_ENCODE_1 || code == ITEM_ACTION_NAME_PLAIN_1 ? 0 : 1;
    auto* layer = dynamic_cast<CSyncFileSys_CryptNameLayer*>(sides[side]->pFileSys);
    if (!layer) return ERROR_NOT_SUPPORTED;
    const std::u16string path = ItemPath(side + 1, item);
    const DWORD result = encode ? layer->EncryptStoredName(path.c_str()) : layer->DecryptStoredName(path.c_str());
    if (result == 0) {
        tagSIDE_INFO* r = item->Side(side);
        r->SetListingWord((r->ListingWord() & ~0x1Fu) | (encode ? 1u : 0u));
        __atomic_add_fetch(&m_task->Statistics.uDoneBytes, 1024, __ATOMIC_SEQ_CST);
    }
    return result;
}

DWORD CKestranehroniser::MoveWithinSide(tagSIDE_CONTEXT* const* sides, int side, CFileTreeItem* item)
{
    auto found = m_movePartnerOf.find(item);
    if (found == m_movePartnerOf.end()) return ERROR_INVALID_PARAMETER;
    CFileTreeItem* partner = found->second;
    tagSIDE_CONTEXT& c = *sides[side];
    const std::u16string from = ItemPath(side + 1, item);
    const std::u16string folder = ItemPath(side + 1, partner, 1);
    const std::u16string to = ItemPath(side + 1, partner);
    if (c.pFileSys->QueryFileInfo(folder.c_str(), nullptr, nullptr, nullptr, nullptr) != 2) {
        const DWORD made = c.pFileSys->MakeFolderTree(folder.c_str(), 0, 0, 0);
        if (made != 0 && made != ERROR_ALREADY_EXISTS) return made;
    }
    if (c.pFileSys->QueryFileInfo(to.c_str(), nullptr, nullptr, nullptr, nullptr) != 0) return ERROR_ALREADY_EXISTS;
    const DWORD code = c.pFileSys->RenameFile(from.c_str(), to.c_str());
    if (code != 0) return code == 299 ? static_cast<DWORD>(-8) : code;
    // The file's record, its rare values with it, goes to its new name.
    tagSIDE_INFO* mine = item->Side(side);
    partner->TakeSide(side, item, side);
    tagSIDE_INFO* moved = partner->Side(side);
    moved->state = static_cast<uint8_t>((mine->state & ~7) | 1);
    mine->state &= static_cast<uint8_t>(~7);
    // The views and logs show the move at its new place too. The partner
    // stays unselected, so the walk never runs it a second time.
    partner->action = item->action;
    partner->actionExtra = item->actionExtra;
    SetFilterFlags(partner, 0x3000, 0x2000, 0);
    // A side that dates a moved file anew and cannot set it back: the time
    // it now shows is the file's, so the next compare does not take the
    // move for an edit.
    if (!c.pFileSys->CanSetFileTime()) {
        FILETIME now{};
        if (c.pFileSys->QueryFileInfo(to.c_str(), &now, nullptr, nullptr, nullptr) == 1) {
            moved->time = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
            moved->timeFlags = static_cast<uint8_t>((moved->timeFlags & ~0x1F) | 3);   // exact, not refined
            partner->SetStoreTime(side, 0);
        }
    }
    __atomic_add_fetch(&m_task->Statistics.uDoneBytes, 1024, __ATOMIC_SEQ_CST);
    return 0;
}

DWORD CKestranehroniser::CopyFolderTime(int from, int to, CFileTreeItem* folder)
{
    tagSIDE_CONTEXT& t = m_sides[to];
    if (!t.pFileSys || !t.pFileSys->CanSetFileTime()) return static_cast<DWORD>(-7);
    const std::u16string path = ItemPath(to + 1, folder);
    const FILETIME time = ToFileTime(folder->Side(from)->time);
    if (t.pFileSys->ChangeFileTime(path.c_str(), &time) == 0) return static_cast<DWORD>(-7);
    folder->Side(to)->time = folder->Side(from)->time;
    return 0;
}

int CKestranehroniser::ActOnItem(int worker, tagSIDE_CONTEXT* side1, tagSIDE_CONTEXT* side2, tagSIDE_CONTEXT* backup,
                                 CFileTreeNode* node, CFileTreeItem* item, DWORD eventId)
{
    (void)worker;
    tagSIDE_CONTEXT* const sides[3] = {side1, side2, backup};
    // A slice helper joins the copy only; the backup and the rest of the
    // action are the first worker's.
    const bool helper = IsSliceHelperThread() != 0;
    uint32_t action = item->action;
    int changed = 0;
    DWORD code = static_cast<DWORD>(-1);
    // While monitored: the watchers will see these changes (announced, so
    // that their echoes are not synchronised back), and results are recorded.
    const bool monitored = m_monitorRunning != 0 || eventId != 0;
    const bool announce = monitored && WantsOwnChangeRecords();
    const bool records = monitored && WantsMonitorRecords();
    auto deleted = [&](int side, DWORD result) {
        const std::u16string path = ItemPath(side + 1, item);
        if (result == 0 && announce) ExpectOwnChange(side ? ITEM_ACTION_DELETE_2 : ITEM_ACTION_DELETE_1, path.c_str(), nullptr);
        if (records) AddMonitorResult(eventId, u"REMOVE", path.c_str(), static_cast<int32_t>(result));
        return result;
    };

    if (!helper) AddOnBeforeAction(sides, item, action);
    // Backup first: nothing is overwritten or deleted without its copy.
    int32_t backupResult = helper ? item->SecondResult() : -1;
    // A retry pass keeps the version an earlier pass already backed up: it
    // is not backed up a second time (a failed backup is tried again).
    const bool backedUpBefore = !helper && item->SecondResult() == 0;
    if (!helper && !backedUpBefore && backup && backup->pFileSys && m_options.backup) {
        for (int side = 0; side < 2; ++side) {
            const uint32_t bit = side ? ITEM_ACTION_BACKUP_2 : ITEM_ACTION_BACKUP_1;
            if (!(action & bit) || !SideHasItem(item, side)) continue;
            NotifyItemUpdate(item, 1, 1);
            const DWORD r = BackupItem(sides, side, item);
            if (r != static_cast<DWORD>(-1) && (backupResult == -1 || backupResult == 0)) backupResult = static_cast<int32_t>(r);
        }
        if (backupResult == 0) {
            InterlockedIncrement(reinterpret_cast<volatile LONG*>(&m_task->Statistics.nBackedUp));
            if (node) __atomic_add_fetch(&node->engineTotals[NODE_TOTAL_BACKUPS], 1, __ATOMIC_SEQ_CST);
        }
        item->SetSecondResult(backupResult);
        if (action & (ITEM_ACTION_BACKUP_1 | ITEM_ACTION_BACKUP_2)) NotifyItemUpdate(item, 1, 0);
    }
    // A backup that could not open its file kept nothing either: like
    // every other failure it keeps the version in place.
    const bool gateOpen = backupResult == 0 || backupResult == -1 || backupResult == -7 || backupResult == -12;
    if (helper && !gateOpen) {
        ThreadItemCode() = -8;   // nothing to join: the first worker settles the item
        return 1;
    }
    // A target spelled otherwise in case only takes the source's spelling
    // first; a copy then writes under it. A failed rename ends the item.
    constexpr uint32_t kRenames = ITEM_ACTION_RENAME_1 | ITEM_ACTION_RENAME_2;
    DWORD respelled = 0;
    if (gateOpen && !helper && (action & kRenames) && !item->GetSecondNamePart()) {
        respelled = RespellInSide(sides, (action & ITEM_ACTION_RENAME_1) ? 0 : 1, item);
        action &= ~kRenames;
        if (respelled == 0) code = 0, changed = 1;
    }
    if (!gateOpen) {
        // The old version could not be kept: the item fails with that code.
        code = static_cast<DWORD>(backupResult);
    } else if (respelled) {
        code = respelled;
    } else {
        if (!helper && (action & ITEM_ACTION_ALL))
            __atomic_fetch_or(&item->spareByte, ITEM_BUSY_ACTING, __ATOMIC_ACQ_REL);
        if (!helper) NotifyItemUpdate(item, 0, 1);
        // A plain-named file that a copy replaces under its encoded name
        // goes only once the copy is whole (and by its plain name: through
        // the name layer the path would be the new file's).
        bool afterCopy[2] = {};
        for (int n = 0; n < 2; ++n)
            afterCopy[n] = sides[n]->bEncryptedNames && (action & (n ? ITEM_ACTION_DELETE_2 : ITEM_ACTION_DELETE_1)) &&
                           (action & (n ? ITEM_ACTION_TO_2 : ITEM_ACTION_TO_1));
        // Converting the stored form once, away from zip archives: the
        // archive beside the file ("name.zip") goes before the file is
        // written again in the new form.
        const tagSYNC_ENCRYPTION& crypt = m_task->Encryption;
        for (int n = 0; n < 2 && !helper && crypt.iEncryptDecryptOnce && !crypt.bAsZIP; ++n) {
            if (!(action & (n ? ITEM_ACTION_DELETE_2 : ITEM_ACTION_DELETE_1)) || !(action & (n ? ITEM_ACTION_TO_2 : ITEM_ACTION_TO_1)))
                continue;
            const DWORD removed = sides[n]->pFileSys->RemoveFile((ItemPath(n + 1, item) + u".zip").c_str(), 0, 0);
            if (removed == 0 && announce) ExpectOwnChange(n ? ITEM_ACTION_DELETE_2 : ITEM_ACTION_DELETE_1, (ItemPath(n + 1, item) + u".zip").c_str(), nullptr);
        }
        if (helper) {
            // Only the copy below.
        } else if ((action & ITEM_ACTION_DELETE_1) && !afterCopy[0])
            code = deleted(0, DeleteFileItem(sides, 0, item)), changed |= code == 0;
        if (!helper && (action & ITEM_ACTION_DELETE_2) && !afterCopy[1] &&
            (code == static_cast<DWORD>(-1) || code == 0))
            code = deleted(1, DeleteFileItem(sides, 1, item)), changed |= code == 0;
        if (action & (ITEM_ACTION_TIME_1TO2 | ITEM_ACTION_TIME_2TO1)) {
            const int to = (action & ITEM_ACTION_TIME_2TO1) ? 0 : 1;
            const std::u16string path = ItemPath(to + 1, item);
            const FILETIME time = ToFileTime(item->Side(1 - to)->time);
            if (CheckWrittenPath(to, path) != 0)
                code = ERROR_CANT_RESOLVE_FILENAME;
            else if (IsLinkRecord(item, to))
                code = SetSymbolicLinkTime(path.c_str(), &time) == 0 ? 0 : static_cast<DWORD>(-7);
            else
                code = sides[to]->pFileSys->ChangeFileTime(path.c_str(), &time) != 0 ? 0 : static_cast<DWORD>(-7);
            if (code == 0) {
                item->Side(to)->time = item->Side(1 - to)->time;
                // A store writes the object again: its listing shows a new time.
                NoteStoredTime(sides[to]->pFileSys, path.c_str(), item, to);
            }
            __atomic_add_fetch(&m_task->Statistics.uDoneBytes, 1024, __ATOMIC_SEQ_CST);
        } else if (action & (ITEM_ACTION_ENCRYPT | ITEM_ACTION_DECRYPT)) {
            code = CryptItemInPlace(sides, item, (action & ITEM_ACTION_ENCRYPT) != 0);
        } else if (action & (ITEM_ACTION_MOVE_IN_1 | ITEM_ACTION_MOVE_IN_2)) {
            const int side = (action & ITEM_ACTION_MOVE_IN_1) ? 0 : 1;
            auto partner = m_movePartnerOf.find(item);
            const std::u16string from = ItemPath(side + 1, item);
            const std::u16string to = partner != m_movePartnerOf.end() ? ItemPath(side + 1, partner->second) : u"";
            code = MoveWithinSide(sides, side, item);
            if (monitored && Vanished(code)) code = 0;
            changed |= code == 0;
            if (code == 0 && announce) ExpectOwnChange(side ? ITEM_ACTION_MOVE_IN_2 : ITEM_ACTION_MOVE_IN_1, from.c_str(), to.c_str());
            if (records) {
                AddMonitorResult(eventId, u"MOVE from", from.c_str(), 0);
                AddMonitorResult(eventId, u"MOVE to", to.c_str(), static_cast<int32_t>(code));
            }
        } else if (action & (ITEM_ACTION_RENAME_1 | ITEM_ACTION_RENAME_2)) {
            code = RenameInSide(sides, (action & ITEM_ACTION_RENAME_1) ? 0 : 1, item);
            changed |= code == 0;
        } else if (action & (ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_MOVE_1TO2 | ITEM_ACTION_MOVE_2TO1)) {
            const int from = (action & (ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_MOVE_2TO1)) ? 1 : 0;
            if (item->result == -7 || item->result == -12) {
                code = static_cast<DWORD>(item->result);
            } else {
                const bool existed = item->Side(1 - from)->Current() != 0;
                DWORD kept = 0;
                if (!helper && existed && KeepsLosingVersion(item, backup)) {
                    std::u16string copies[2];
                    kept = KeepLosingVersion(sides, 1 - from, item, copies);
                    // A retry pass does not keep it a second time.
                    if (kept == 0) item->SetSecondResult(0);
                    for (int n = 0; n < 2 && kept == 0 && announce; ++n)
                        ExpectOwnChange(n ? ITEM_ACTION_COPY_1TO2 : ITEM_ACTION_COPY_2TO1, copies[n].c_str(), nullptr);
                }
                code = kept ? kept : CopyItem(sides, from, 1 - from, item, helper ? worker : 0);
                if (helper && code == XFER_PROCESSING) {
                    ThreadItemCode() = -8;
                    return 1;
                }
                if (monitored) {
                    const std::u16string target = ItemPath(2 - from, item);
                    if (announce && (code == 0 || code == static_cast<DWORD>(-12) || code == static_cast<DWORD>(-9)))
                        ExpectOwnChange(from ? ITEM_ACTION_COPY_2TO1 : ITEM_ACTION_COPY_1TO2, target.c_str(), ItemPath(from + 1, item).c_str());
                    if (records)
                        AddMonitorResult(eventId, existed ? u"UPDATE" : u"ADD", target.c_str(), static_cast<int32_t>(code));
                }
                if (IsTransferCompleted(code) && afterCopy[1 - from]) {
                    tagSIDE_CONTEXT& c = *sides[1 - from];
                    CSyncFileSys* lower = c.pPrimary ? c.pPrimary : c.pFileSys;
                    const DWORD removed = lower->RemoveFile(ItemPath(2 - from, item).c_str(), 0, 0);
                    if (removed != 0 && !Vanished(removed)) code = removed;
                    changed = 1;
                }
                // A move removes its source only after the file arrived whole.
                if (IsTransferCompleted(code) && (action & (ITEM_ACTION_MOVE_1TO2 | ITEM_ACTION_MOVE_2TO1))) {
                    const DWORD removed = DeleteFileItem(sides, from, item);
                    if (removed != 0) code = removed == static_cast<DWORD>(-2) ? static_cast<DWORD>(-5) : static_cast<DWORD>(-4);
                    else changed = 1;
                }
            }
        }
    }
    // Re-encoding a stored name: after the file itself is settled.
    if (gateOpen && (action & ITEM_ACTION_NAME_MASK) && (code == static_cast<DWORD>(-1) || IsTransferCompleted(code)))
        code = ReEncodeName(sides, item, action & ITEM_ACTION_NAME_MASK), changed |= code == 0;
    const int32_t result = static_cast<int32_t>(code);
    ThreadItemCode() = result;
    AddOnAfterAction(sides, item, action, result);
    if (monitored) NoteItemResult(eventId, item, result);
    if (result != -1) {
        CountItemResult(item, result);
        // Other workers look at an item in flight (slice help).
        if (result != -8) __atomic_store_n(&item->result, result, __ATOMIC_RELEASE);
    }
    // Done: the tree's records of the last synchronised state are what
    // both sides hold now, so that a later compare of this run (the
    // monitor's) tells a new change from this one. Not for an item still
    // to do or in flight, nor one whose copy failed its check: that would
    // make an unsynchronised file look synchronised.
    if (!helper && (item->marks & ITEM_MARK_SELECTED) && action &&
        (result == 0 || result == -7 || result == -9 || result == -12))
        item->UpdateSideInfo(2, -1);
    if (!helper) __atomic_fetch_and(&item->spareByte, static_cast<uint8_t>(~ITEM_BUSY_MASK), __ATOMIC_ACQ_REL);
    NotifyItemUpdate(item, 0, 0);
    if (!helper) InterlockedIncrement(&m_planDone);
    const tagSTATISTICS_SET& s = m_task->Statistics;
    // Other workers add to the counts meanwhile.
    const uint64_t done = __atomic_load_n(&s.uDoneBytes, __ATOMIC_RELAXED);
    const LONG planDone = __atomic_load_n(&m_planDone, __ATOMIC_RELAXED);
    uint64_t progress = s.uPlannedBytes ? done * 10000 / s.uPlannedBytes
                                        : (m_planTotal ? static_cast<uint64_t>(planDone) * 10000 / m_planTotal : 0);
    NotifyProgressThrottled(static_cast<int>(progress > 10000 ? 10000 : progress));
    return changed ? 2 : 1;
}
