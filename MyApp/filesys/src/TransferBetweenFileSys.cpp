/*
 * Moves or copies one file between two file systems and picks the route by which side can reach
 * the other's path as a local one. Two local sides rename or store directly, one local side leaves
 * the work to the other's store or fetch, and two remote sides go through a staging file on this
 * machine. Resume records kept by the source's shared file manager let a later run continue either
 * half of a staged transfer. The size estimate and the whole-file query repeat the same choice of
 * route, so a change to one must be made in the others.
 */
#include "filesys/TransferBetweenFileSys.h"

#include <sys/stat.h>

#include <string>

#include "filesys/MarkedNames.h"
#include "filesys/SharedReadWriteFile.h"
#include "filesys/TempFileMngr.h"
#include "filesys/TempTarget.h"
#include "filesys/VtiCnfName.h"
#include "foundation/PathUtils.h"
#include "foundation/Strings.h"
#include "platform/errors.h"
#include "platform/filemode.h"
#include "platform/handles.h"
#include "platform/files.h"
#include "platform/owneronly.h"
#include "platform/paths.h"

namespace {

// Counted without the terminator; the staging buffer is one character larger.
constexpr int kStagingPathChars = 520;

bool BothEncrypted(CSyncFileSys* source, CSyncFileSys* target)
{
    // The top layers are compared, not the file systems themselves. A side without a top layer
    // makes the answer false.
    CSyncFileSys* a = source->GetTopLayer();
    CSyncFileSys* b = target->GetTopLayer();
    return a && b && (a->GetFileSysType() & FILESYS_ENCRYPTED) && (b->GetFileSysType() & FILESYS_ENCRYPTED);
}

// A move removes its source only after a completed transfer; a source that
// has gone meanwhile does not fail it.
DWORD MoveStep(CSyncFileSys* source, const WCHAR* sourcePath, DWORD result)
{
    if (!IsTransferCompleted(result)) return result;
    const DWORD removed = source->RemoveFile(sourcePath, 0, 0);
    if (removed != 0 && removed != ERROR_PATH_NOT_FOUND) return XFER_MOVE_FAILED;
    return result;
}

// A local file a remote side's fetch writes: made (or, when continued,
// kept) owner-only before any back-end writes to it, so nobody else reads
// it while incomplete; it takes its final mode only once whole.
constexpr DWORD kPendingShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class CPendingDownload {
public:
    CPendingDownload(const WCHAR* path, bool keepsOwnerOnly);
    void Finish(DWORD result);

private:
    // Empty when there is nothing to look after: no path, no local path, or no file that could be
    // made. Finish then returns at once.
    std::u16string m_path;
    // Stays 0 when the mode could not be read, which also rules out restoring it.
    DWORD m_oldMode = 0;
    bool m_existed = false;
    bool m_keepsOldMode = false;
    bool m_keepsOwnerOnly;
    // Which file the name stood for at the start; Finish compares it to notice a replacement.
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

// The file under the name, as the kernel knows it: a back-end that renamed
// a file of its own onto the name gave that one its mode itself.
bool PendingFileIdentity(const std::u16string& path, dev_t& device, ino_t& inode)
{
    std::string native;
    struct stat st;
    if (NativePathFromWide(path, native) != 0 || ::stat(native.c_str(), &st) != 0) return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

CPendingDownload::CPendingDownload(const WCHAR* path, bool keepsOwnerOnly) : m_keepsOwnerOnly(keepsOwnerOnly)
{
    if (!path || GetPathType(path) != PathType::Local) return;
    m_path = path;
    DWORD mode = 0;
    // Opened without read or write access, just to learn whether the file exists and which mode it
    // has.
    HANDLE h = CreateFileW(path, 0, kPendingShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        m_existed = true;
        if (GetFileMode(h, &mode)) m_oldMode = mode & 0777;
        CloseHandle(h);
    }
    // A file under the user's own name being written over keeps its mode
    // in the end; a partial or temporary name gets the default one.
    const WCHAR* name = GetFileNamePart(path);
    // Kind 1 is a "_KV8_" name that ends in ".KV_", a partial file whose owner-only mode must not
    // come back as its final one.
    m_keepsOldMode = m_existed && m_oldMode && !IsTemporaryName(path) && GetMarkedNameKind(name) != 1;
    // OPEN_ALWAYS keeps the bytes of a file that is being continued, and the security argument
    // makes a new one owner-only from its first moment.
    h = CreateFileW(path, GENERIC_WRITE, kPendingShare, PendingFileSecurity(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    // No folder yet: the back-end says why. One held by another worker's
    // slices was made owner-only by the first.
    if (h == INVALID_HANDLE_VALUE && !m_existed) m_path.clear();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // Without an identity Finish could not recognise the file, so it is told to leave it alone.
    if (!m_path.empty() && !PendingFileIdentity(m_path, m_device, m_inode)) m_path.clear();
}

void CPendingDownload::Finish(DWORD result)
{
    dev_t device = 0;
    ino_t inode = 0;
    // Another device or inode means the back-end put its own file under the name; mode and content
    // are then its business.
    if (m_path.empty() || !PendingFileIdentity(m_path, device, inode) || device != m_device || inode != m_inode) return;
    const bool whole = IsTransferCompleted(result);
    HANDLE h = CreateFileW(m_path.c_str(), 0, kPendingShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;   // moved away or removed by the back-end
    LARGE_INTEGER size{};
    // Measured while the handle is open; the removal below needs it after the close.
    const bool empty = GetFileSizeEx(h, &size) && size.QuadPart == 0;
    // A whole file gets its old mode or the default one, unless it must stay owner-only. After a
    // failure a file that had 0644 gets 0644 back, while a new partial file stays owner-only.
    if (whole && !m_keepsOwnerOnly) SetFileMode(h, m_keepsOldMode ? m_oldMode : DefaultFileMode());
    else if (!whole && m_keepsOldMode) SetFileMode(h, m_oldMode);
    CloseHandle(h);
    // Nothing arrived in a file made here: it goes again.
    if (!whole && !m_existed && empty) DeleteFileW(m_path.c_str());
}

// Fetches into a staging file and stores from it, with a separate resume record for each half. A
// state of 0 means a fresh start, 2 from the manager means that half is already done, and other
// values let the back-end continue. The result is the fetch's unless the store was reached.
DWORD TransferThroughStaging(CSyncFileSys* source, CSyncFileSys* target, const WCHAR* sourcePath,
                             const WCHAR* targetPath, tagTRANSFER_INFO* info, int allowResume, int* resumedOut)
{
    CSharedReadWriteFileMngr* mngr = source->GetSharedFileMngr();
    // The progress display gets the stage through info: count 0 while fetching, 1 while storing.
    info->stageCode = static_cast<int32_t>(kStagingFetchStage);
    info->stageCount = 0;
    WCHAR staging[kStagingPathChars + 1];
    CTempFileMngr::MakeTransferTempPath(static_cast<uint32_t>(info->taskId), 0, source->GetFileSysType(), sourcePath,
                                        target->GetFileSysType(), targetPath, &info->modified, &info->size, staging,
                                        kStagingPathChars + 1);
    // No path was made. If a temp folder exists the name was too long, otherwise the folder is
    // what is missing.
    if (!staging[0]) return GetTempFolderPath()[0] ? ERROR_FILENAME_EXCED_RANGE : ERROR_PATH_NOT_FOUND;
    // Lives until the function returns, so it spans the fetch, the store and the clean-up.
    CTempFileInUse inUse(staging);
    bool resumed = false;

    // Fetch into the staging file, unless an earlier run finished it.
    int fetchState = allowResume && mngr ? mngr->CheckTempResume(staging, sourcePath, kStagingFetchStage) : allowResume;
    DWORD fetchResult = 0;
    // The fetch is skipped and fetchResult stays 0, which counts as completed and leads straight
    // to the store.
    if (fetchState == 2 && mngr) {
        resumed = true;
    } else {
        // The true keeps the staging file owner-only even when it is whole, since it is not the
        // user's own file.
        CPendingDownload pending(staging, true);
        fetchResult = source->FetchFile(sourcePath, staging, info, &fetchState, 0);
        pending.Finish(fetchResult);
        // The back-end may change the state it was given; what it leaves there decides whether
        // this run counts as resumed.
        if (fetchState) resumed = true;
    }
    const bool fetchResumed = fetchState != 0;

    // A staging file that did not arrive whole (cancelled, unverified or
    // failed) never feeds a store.
    DWORD storeResult = XFER_CANCELED;
    bool storeReached = false;
    int storeState = 0;
    DWORD result = fetchResult;
    if (IsTransferCompleted(fetchResult)) {
        storeReached = true;
        // The same staging file is looked up under the target path and the store stage, so this
        // record is independent of the fetch's.
        storeState = allowResume && mngr ? mngr->CheckTempResume(staging, targetPath, kStagingStoreStage) : allowResume;
        info->stageCode = static_cast<int32_t>(kStagingStoreStage);
        info->stageCount = 1;
        // An earlier run had already stored the file, so success is reported and the clean-up
        // below removes what was left behind.
        if (storeState == 2 && mngr) {
            storeResult = 0;
        } else {
            storeResult = target->StoreFile(staging, targetPath, info, &storeState, 0);
        }
        if (storeState) resumed = true;
        result = storeResult;
    }

    // After a wrong password or a bad header the staging file is dropped as well, together with
    // both records, so the next run starts afresh.
    if (IsTransferCompleted(result) || result == XFER_BAD_PASSWORD || result == XFER_BAD_HEADER) {
        DeleteFileW(staging);
        if (mngr) {
            mngr->RemoveTempResume(staging, sourcePath, kStagingFetchStage);
            mngr->RemoveTempResume(staging, targetPath, kStagingStoreStage);
        }
    } else if (mngr) {
        // The staging file stays for the next run.
        if (fetchResumed || IsTransferCompleted(fetchResult))
            mngr->AddTempResume(staging, sourcePath, kStagingFetchStage, fetchResult);
        else
            mngr->RemoveTempResume(staging, sourcePath, kStagingFetchStage);
        // A store that was reached is recorded if it left a state to continue from; one that was
        // not reached is recorded as cancelled when resuming is allowed. If the fetch completes
        // and the store fails with state 0, the fetch record stays and the store record goes.
        if (storeReached ? storeState != 0 : allowResume != 0)
            mngr->AddTempResume(staging, targetPath, kStagingStoreStage, storeReached ? storeResult : XFER_CANCELED);
        else
            mngr->RemoveTempResume(staging, targetPath, kStagingStoreStage);
    }
    // Only ever set, so the caller has to start it at 0.
    if (resumed) *resumedOut = 1;
    // The companion file derived from the staging name goes in either case, even when the staging
    // file itself stays for the next run.
    if (source->HasVtiCnfFiles()) {
        C_vti_cnfName companion(staging, u'/');
        if (companion.Get()) DeleteFileW(companion.Get());
    }
    return result;
}

} // namespace

const WCHAR* GetTransferResultText(DWORD code)
{
    static const WCHAR* const kTexts[] = {
        u"Success",
        u"Canceled",
        u"Failed:Failed, ReadOnly",
        u"Same File",
        u"Success: But failed to delete the source",
        u"Success: But failed to delete the source (Read Only)",
        u"Delete the unchanged file.",
        u"Success (Unable to set file time)",
        u"Processing...",
        u"Failed to move the file.",
        u"Ignored by file-size filtering.",
        u"Failed verification.",
        u"Success (Unable to copy NTFS privilege)",
        u"Decrypt Error: Invalid password.",
        u"Error: Invalid Encrypted File Header.",
        u"The service is not available.",
    };
    // The transfer codes count down from 0 as unsigned values, so negating gives the table index:
    // 0xFFFFFFFF becomes 1, "Canceled". A system error such as 5 becomes a huge index and gives
    // null. The order of the texts must follow the codes.
    const DWORD index = static_cast<DWORD>(0u - code);
    return index < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[index] : nullptr;
}

int IsTransferError(DWORD code)
{
    // A 0 from here does not mean that the file arrived: cancelled, unverified and wrongly
    // decrypted transfers are listed too. IsTransferCompleted answers that question.
    switch (code) {
    case 0:
    case XFER_CANCELED:
    case XFER_NO_FILE_TIME:
    case XFER_PROCESSING:
    case XFER_VERIFY_FAILED:
    case XFER_NO_SECURITY:
    case XFER_BAD_PASSWORD:
    case XFER_BAD_HEADER:
        return 0;
    default:
        return 1;
    }
}

// The two warnings count as completed: the data is whole, just its time or its security could not
// be set. MoveStep relies on this before it removes a source.
int IsTransferCompleted(DWORD code) { return code == 0 || code == XFER_NO_FILE_TIME || code == XFER_NO_SECURITY; }

DWORD TransferFileBetweenFileSys(CSyncFileSys* source, CSyncFileSys* target, const WCHAR* sourcePath,
                                 const WCHAR* targetPath, int move, tagTRANSFER_INFO* info, BYTE* resume)
{
    if (!source || !target || !sourcePath || !targetPath) return static_cast<DWORD>(E_INVALIDARG);
    // resume works both ways: on entry it permits continuing, and on the routes that write it back
    // it tells whether the transfer was resumed.
    const int allowResume = resume && *resume ? 1 : 0;
    int resumeState = allowResume;
    tagTRANSFER_INFO local;
    InitTransferInfo(&local);
    // Callers without an info get one that lasts for this call, so the code below need not test
    // for null.
    if (!info) info = &local;
    const int sourceLocal = source->IsLocalPath(target, sourcePath, targetPath);
    const int targetLocal = target->IsLocalPath(source, sourcePath, targetPath);
    DWORD result = 0;

    if (sourceLocal && targetLocal) {
        if (move) {
            // A local move is a plain rename, with no copy to fall back on when it fails.
            result = source->RenameFile(sourcePath, targetPath);
            if (result == 0 && info->progressContext) {
                // A rename reports nothing itself, so a start and an end are sent to bring the
                // progress to the full size.
                source->NotifyProgress(0, 0, info->size, 0, info->stageCount, info->progressContext,
                                       info->progressFlag);
                source->NotifyProgress(0, info->size, info->size, info->size, info->stageCount,
                                       info->progressContext, info->progressFlag);
            }
            return result;
        }
        result = target->StoreFile(sourcePath, targetPath, info, &resumeState, 0);
        if (resume) *resume = resumeState ? 1 : 0;
        return result;
    }
    if (sourceLocal) {
        result = target->StoreFile(sourcePath, targetPath, info, &resumeState, 0);
    } else if (targetLocal) {
        // Zip, encrypted and RAID sides write their outputs owner-only and
        // give them their stored modes themselves; the rest are kept so here.
        const bool ownModes = (source->GetFileSysType() & (FILESYS_ZIP | FILESYS_ENCRYPTED | FILESYS_RAID)) != 0;
        // Given a null path, the guard does nothing in its constructor or in Finish.
        CPendingDownload pending(ownModes ? nullptr : targetPath, false);
        result = source->FetchFile(sourcePath, targetPath, info, &resumeState, 0);
        pending.Finish(result);
    } else {
        int topSwitchedOff = 0;
        if (BothEncrypted(source, target)) {
            const DWORD type = source->GetFileSysType();
            // Both sides hold encrypted files and no layer stack is involved, so the target can
            // store straight from the source's stored file, without a staging file.
            if (!(type & FILESYS_LAYER_STACK)) {
                // The stored, encrypted file is carried over as it is.
                CWString storedName;
                const WCHAR* stored = sourcePath;
                // A layer that changes names keeps the file under another one, which has to be
                // looked up. The text may live in storedName, so that must outlast the store and
                // the removal.
                if (type & FILESYS_NAME_LAYER) stored = source->GetStoredName(sourcePath, storedName, 1, 0);
                if (!stored) stored = sourcePath;
                int state = allowResume;
                result = target->StoreFile(stored, targetPath, info, &state, 0);
                // The file removed is the stored one that was just read, not the name the caller
                // gave.
                if (move) result = MoveStep(source, stored, result);
                return result;
            }
            // With a layer stack the source's top layer is switched off during the staged
            // transfer. The return value tells whether there is something to switch back on.
            topSwitchedOff = source->EnableTopLayer(0);
        }
        int resumed = 0;
        result = TransferThroughStaging(source, target, sourcePath, targetPath, info, allowResume, &resumed);
        // Staging handles two resume states of its own; here they are merged into one answer.
        resumeState = resumed;
        if (topSwitchedOff) source->EnableTopLayer(1);
    }
    // Reached by the routes with at most one local side; the rename and the direct encrypted store
    // have returned before.
    if (move) result = MoveStep(source, sourcePath, result);
    if (resume) *resume = resumeState ? 1 : 0;
    return result;
}

int TransferWritesWholeFiles(CSyncFileSys* source, CSyncFileSys* target, const WCHAR* sourcePath,
                             const WCHAR* targetPath)
{
    if (!source || !target) return 0;
    // The same choice of writer as TransferFileBetweenFileSys: between two
    // remote sides the target stores from the staging file.
    if (source->IsLocalPath(target, sourcePath, targetPath)) return target->WritesWholeFiles(0);
    // The argument is 1 for the side that fetches and 0 for the side that stores.
    if (target->IsLocalPath(source, sourcePath, targetPath)) return source->WritesWholeFiles(1);
    return target->WritesWholeFiles(0);
}

void GetTransferSize(CSyncFileSys* source, CSyncFileSys* target, ULONGLONG size, ULONGLONG* total, DWORD flags)
{
    if (!total) return;
    if (!source || !target) {
        *total = size;
        return;
    }
    // No paths are known here, so the sides are asked with null ones.
    if (source->IsLocalPath(target, nullptr, nullptr)) {
        target->GetStoreTransferSize(size, total, flags);
        return;
    }
    if (target->IsLocalPath(source, nullptr, nullptr)) {
        source->GetFetchTransferSize(size, total, flags);
        return;
    }
    int topSwitchedOff = 0;
    if (BothEncrypted(source, target)) {
        if (!(source->GetFileSysType() & FILESYS_LAYER_STACK)) {
            target->GetStoreTransferSize(size, total, flags);
            return;
        }
        // The sizes are asked for with the top layer off, just as the staged transfer runs.
        topSwitchedOff = source->EnableTopLayer(0);
    }
    // Through staging the data travels twice, once in and once out, so both sides contribute.
    ULONGLONG fetch = 0, store = 0;
    source->GetFetchTransferSize(size, &fetch, flags);
    target->GetStoreTransferSize(size, &store, flags);
    *total += fetch + store;
    if (topSwitchedOff) source->EnableTopLayer(1);
}
