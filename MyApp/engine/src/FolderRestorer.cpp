// The folder restorer: preparation of the three sides for a run's log,
// the scan of the backup, the count, the free-space check and the copies
// back, with the progress of each file and of the whole restore.
#include "engine/FolderRestorer.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "ResourceIds.h"
#include "engine/SideFactory.h"
#include "engine/SyncNotify.h"
#include "engine/TaskLog.h"
#include "filesys/CryptFileName.h"
#include "filesys/MarkedNames.h"
#include "filesys/SyncFileSysBasic.h"
#include "filesys/TransferBetweenFileSys.h"
#include "foundation/CErrorMessage.h"
#include "foundation/Calendar.h"
#include "foundation/FileList.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/PropertyBag.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/mutex.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "platform/wstr.h"
#include "tasks/SideKinds.h"

namespace {

constexpr DWORD kStatusPreparing = 0x80010001;
constexpr uint64_t kOverallIntervalMs = 100;
constexpr uint64_t kEstimateIntervalMs = 3000;
// File-system types that are never written under a temporary name.
constexpr DWORD kNoTempNameTypes = 0xFFCB8;
constexpr uint32_t kHiddenSystemReadOnly = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

uint64_t FileTimeValue(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

FILETIME ToFileTime(uint64_t t)
{
    FILETIME f;
    f.dwLowDateTime = static_cast<DWORD>(t);
    f.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return f;
}

bool IsLocalOrShareType(DWORD fileSysType)
{
    const DWORD kind = fileSysType & ~(FILESYS_NAME_LAYER | FILESYS_LAYER_STACK | SIDE_CONTEXT_FAT);
    return kind == FILESYS_LOCAL || kind == FILESYS_NETSHARE || kind == FILESYS_ENCRYPTED;
}

bool VolumeAnswers(const WCHAR* path)
{
    WCHAR identity[MAX_PATH + 64];
    WCHAR root[MAX_PATH];
    int kind = 0;
    return path && *path && GetVolumeIdentity(path, identity, MAX_PATH + 64, root, &kind);
}

// The folder part of a path, its separator kept.
std::u16string FolderOf(const std::u16string& path)
{
    const size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
}

}   // namespace

CFolderRestorer::CFolderRestorer(tagSYNC_ITEM* task) : m_task(task)
{
    Reset(STATISTICS_ALL);
    InitializeCriticalSection(&m_sideLock);
    for (tagSIDE_CONTEXT& side : m_sides) InitSideContext(&side);
    const std::u16string name = WcsFormat(u"_VYK_CLOUDSRAID_R_OBSEVER_MUTEX_%p", static_cast<void*>(this));
    m_sinkMutex = CreateMutexW(nullptr, FALSE, name.c_str());
}

CFolderRestorer::~CFolderRestorer()
{
    // Comes first, because it enters m_sideLock and the file systems it releases were handed
    // m_sharedFiles. It also clears both cipher pointers, so the two deletes below then act on
    // null.
    CloseFileSystems();
    delete m_nameCipher;
    delete m_backupCipher;
    // Written through a volatile pointer, since the compiler could otherwise drop stores to a
    // member that is about to be destroyed and leave the password in memory.
    volatile WCHAR* secret = m_password;
    for (size_t i = 0; i < sizeof m_password / sizeof m_password[0]; ++i) secret[i] = 0;
    m_sharedFiles.CloseAllFiles();
    if (m_sinkMutex) CloseHandle(m_sinkMutex);
    DeleteCriticalSection(&m_sideLock);
}

// ---- sinks ----

namespace {

// Holds the sink mutex for one scope. A Windows mutex lets its owning thread in again, so a sink
// may call back into the restorer, but it must not add or remove sinks from a callback: the vector
// is being walked at that moment. A callback that waits for a thread which itself needs this mutex
// would block both.
struct SinkLock {
    HANDLE mutex;
    explicit SinkLock(HANDLE m) : mutex(m)
    {
        if (mutex) WaitForSingleObject(mutex, INFINITE);
    }
    ~SinkLock()
    {
        if (mutex) ReleaseMutex(mutex);
    }
};

}   // namespace

void CFolderRestorer::AddNotifySink(ISyncNotify* sink)
{
    if (!sink) return;
    SinkLock lock(m_sinkMutex);
    if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end()) m_sinks.push_back(sink);
    DWORD mask = 0;
    for (ISyncNotify* s : m_sinks) mask |= s->GetNotifyMask(m_task);
    m_notifyMask = mask;
}

void CFolderRestorer::RemoveNotifySink(ISyncNotify* sink)
{
    // Waits until a callback running in another thread has returned, so the sink is no longer in
    // use by a notification once this method ends.
    SinkLock lock(m_sinkMutex);
    m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end());
    DWORD mask = 0;
    for (ISyncNotify* s : m_sinks) mask |= s->GetNotifyMask(m_task);
    m_notifyMask = mask;
}

void CFolderRestorer::PostStatus(DWORD status, CFileTreeNode* data)
{
    // Stored before the sinks are told, as Abort decides by the last status whether there is still
    // a run to stop.
    m_lastStatus = status;
    SinkLock lock(m_sinkMutex);
    for (ISyncNotify* s : m_sinks)
        if (s->GetNotifyMask(m_task) & NOTIFY_STATE) s->OnState(m_task, status, data);
}

void CFolderRestorer::NotifyItemUpdate(CFileTreeItem* item, DWORD value1, DWORD value2)
{
    SinkLock lock(m_sinkMutex);
    for (ISyncNotify* s : m_sinks)
        if (s->GetNotifyMask(m_task) & NOTIFY_ITEM_UPDATE) s->OnItemUpdate(m_task, item, value1, value2);
}

void CFolderRestorer::NotifyItemRemoved(CFileTreeItem* item)
{
    SinkLock lock(m_sinkMutex);
    for (ISyncNotify* s : m_sinks)
        if (s->GetNotifyMask(m_task) & NOTIFY_ITEM_UPDATE) s->OnItemRemoved(m_task, item);
}

// Progress is asked for even when no sink wants it, because OnFileSysProgress keeps the byte
// totals from these reports.
uint32_t CFolderRestorer::GetFileSysNotifyMask() { return m_notifyMask | FILESYS_NOTIFY_PROGRESS; }

void CFolderRestorer::OnFileSysMessage(uint64_t, int32_t level, const WCHAR* text)
{
    std::u16string line;
    if (level != 0) line = WcsFormat(u"[%d]", static_cast<int>(level));
    if (text) line += text;
    SinkLock lock(m_sinkMutex);
    for (ISyncNotify* s : m_sinks)
        if (s->GetNotifyMask(m_task) & NOTIFY_MESSAGE) s->OnMessage(m_task, static_cast<DWORD>(level), line.c_str());
}

const tagRESTORE_ITEM* CFolderRestorer::GetItemState(const CFileTreeItem* item) const
{
    const auto found = m_items.find(item);
    return found == m_items.end() ? nullptr : &found->second;
}

void CFolderRestorer::Abort()
{
    // After TASK_STATUS_ENDED the flag is left alone. During a run the loops test it between
    // items; the call on each side below is for work inside a file system, which is not given this
    // flag.
    if (m_lastStatus != TASK_STATUS_ENDED) InterlockedExchange(&m_stop, 1);
    // The view's thread: the restoring thread may be changing the sides.
    EnterCriticalSection(&m_sideLock);
    for (tagSIDE_CONTEXT& side : m_sides)
        if (side.pFileSys) side.pFileSys->Abort();
    LeaveCriticalSection(&m_sideLock);
}

void CFolderRestorer::SetSideFileSys(tagSIDE_CONTEXT& c, CSyncFileSys* fs)
{
    // Only the pointer is swapped under the lock; the references of the old and the new object
    // stay with the caller. Without the lock Abort could call a file system that another thread is
    // just replacing.
    EnterCriticalSection(&m_sideLock);
    c.pFileSys = fs;
    LeaveCriticalSection(&m_sideLock);
}

// ---- preparation ----

void CFolderRestorer::CloseFileSystems()
{
    EnterCriticalSection(&m_sideLock);
    // The backup's name layer goes first: this puts the plain file system back into the context,
    // so the loop below sees the pointers and references as MakeSideFileSystem left them.
    // SetSideFileSys enters m_sideLock a second time here, which a critical section allows its
    // owner.
    ReleaseBackupNameLayer();
    for (int i = 0; i < 3; ++i) {
        tagSIDE_CONTEXT& c = m_sides[i];
        if (c.pFileSys) c.pFileSys->Disconnect();
        // The view's zip object stays the view's.
        if (c.pFileSys && c.pFileSys != m_zip) c.pFileSys->Release();
        // When both pointers name one object they share a single reference, so it is released
        // once. With a layer in between, the primary holds a reference of its own.
        if (c.pPrimary && c.pPrimary != c.pFileSys && c.pPrimary != m_zip) c.pPrimary->Release();
        c.pFileSys = c.pPrimary = nullptr;
    }
    m_nameLayer = nullptr;
    delete m_nameCipher;
    m_nameCipher = nullptr;
    delete m_backupCipher;
    m_backupCipher = nullptr;
    if (m_errorTable) m_errorTable->Release();
    m_errorTable = nullptr;
    LeaveCriticalSection(&m_sideLock);
}

int CFolderRestorer::Prepare(DWORD mode, tagTASK_LOG_HEADER* log, CSyncFileSys* zip)
{
    m_ok = 1;
    InterlockedExchange(&m_stop, 0);
    if (!log) return 0;
    if (log == m_log && m_sides[2].pFileSys) return 1;

    Reset(STATISTICS_ALL);
    m_prepareResult = 0;
    CloseFileSystems();
    m_items.clear();
    m_log = log;
    // Taken over only after CloseFileSystems, which compares against the previous m_zip to know
    // which object it must not release.
    m_zip = zip;
    m_mode = mode;
    PostStatus(kStatusPreparing, nullptr);

    tagSYNC_ITEM* const t = m_task;
    for (int i = 0; i < 3; ++i) {
        tagSYNC_SIDE& side = m_sideSettings[i];
        // The settings are copied from the task, but the folder text is then replaced by the one
        // in the log, so a folder changed in the task after the run does not redirect the restore.
        side = i == 0 ? t->General.Side1 : i == 1 ? t->General.Side2 : t->Backup.SideB;
        SafeCopyW(side.szFolder, log->Sides[i].szFolder, kSideFolderSize);
        // Date macros of a folder text stand for the run's time.
        side.ResolveRootPath(&log->stRunTime);
        tagSIDE_CONTEXT& c = m_sides[i];
        InitSideContext(&c);
        c.dwSideType = side.dwFileSys;
        SafeCopyW(c.szPath, side.szRootPath, kSidePathSize);
    }
    // The backup of the run: its version folder, or its dated zip file.
    tagSIDE_CONTEXT& backup = m_sides[2];
    std::u16string source = backup.szPath;
    const std::u16string version = log->szBackupFolderName;
    const WCHAR separator = SidePathSeparator(backup.dwSideType, source.c_str());
    if (log->bZipBackup) {
        while (source.size() > 1 && (source.back() == u'\\' || source.back() == u'/')) source.pop_back();
        const size_t cut = source.find_last_of(u"\\/");
        std::u16string name = source.substr(cut == std::u16string::npos ? 0 : cut + 1);
        source.resize(cut == std::u16string::npos ? 0 : cut + 1);
        // Without a version name the run wrote the archive the folder names.
        if (!version.empty()) name = version;
        else if (name.size() > 4 && WcsICmp(name.c_str() + name.size() - 4, u".zip") == 0) name.resize(name.size() - 4);
        source += name + u".zip";
    } else if (!version.empty() && !source.empty()) {
        source += version;
        source += separator;
    }
    SafeCopyW(backup.szPath, source.c_str(), kSidePathSize);

    m_errorTable = log->pErrors;
    if (m_errorTable) m_errorTable->AddRef();
    else m_errorTable = NewErrorMessage();

    SafeCopyW(m_password, t->Encryption.szCryptPassword, 64);
    SafeCopyW(m_hint, t->Encryption.szCryptDes, 64);
    const DWORD opt = t->Encryption.dwEncryptOpt;
    const bool crypt = (opt >= 1 && opt <= 4) || t->Backup.bEncryptBackup || log->dwNameEncryptMode;
    // The user is asked only when encryption is in play, the task does not remember its password
    // and none is set. A cancelled prompt leaves the backup side unopened, so the next Prepare
    // with the same log starts over and asks again.
    if (crypt && !t->Encryption.bRememberPassword && !m_password[0]) {
        CRYPT_PASSWORD_PROMPT prompt = GetCryptPasswordPrompt();
        if (!prompt || prompt(t, 0, m_hint, 64, m_password, 64) != IDOK) {
            m_ok = 0;
            SetLastError(ENGINE_ERROR_CANCELED);
            return 0;
        }
    }
    WCHAR noCompress[520];
    SplitLabeledPath(t->Encryption.szNoCompressTypes, nullptr, noCompress);
    for (WCHAR* p = noCompress; *p; ++p) *p = WcsToUpperChar(*p);
    SafeCopyW(m_noCompressTypes, noCompress, 520);

    // A side that cannot be made does not end the preparation: its code stays in m_prepareResult,
    // Restore still goes through its scan and count phases, and only the copying is left out.
    m_prepareResult = CreateFileSystems();
    if (!CheckReachable()) {
        m_ok = 0;
        if (!m_prepareResult) m_prepareResult = ERROR_NOT_READY;
    }

    // The paths as the walks use them.
    for (int i = 0; i < 3; ++i) {
        tagSIDE_CONTEXT& c = m_sides[i];
        const bool zipSide = (i < 2 && c.dwSideType == SIDE_ZIP) || (i == 2 && log->bZipBackup);
        if (zipSide) {
            // From here on the path is the root inside the archive. This has to wait until the
            // file systems exist, because the zip kind takes the archive's own path from the
            // context while it is being prepared.
            c.szPath[0] = c.pFileSys ? c.pFileSys->GetPathSeparator() : u'\\';
            c.szPath[1] = 0;
        }
        c.iRootLength = static_cast<int32_t>(WcsLen(c.szPath));
    }
    return m_ok;
}

// Both folders have to be set and ready, even when only one of them is to be restored. The remote
// kinds in the long list pass without a test. A side that is not ready ends the method before any
// folder is made.
int CFolderRestorer::CheckReachable()
{
    bool ready[2] = {true, true};
    bool amazon = false;
    for (int i = 0; i < 2; ++i) {
        const tagSYNC_SIDE& side = m_sideSettings[i];
        const DWORD kind = side.dwFileSys;
        if (!side.szFolder[0]) {
            ready[i] = false;
        } else if (IsLocalOrShareSideKind(kind)) {
            ready[i] = VolumeAnswers(side.szRootPath);
        } else if (kind == SIDE_ZIP) {
            ready[i] = VolumeAnswers(FolderOf(side.szRootPath).c_str());
        } else if (kind & SIDE_AMAZON_DRIVE) {
            ready[i] = false;
            amazon = true;
        } else if (kind & (SIDE_MASK_MAIL | SIDE_MASK_FTP | SIDE_S3 | SIDE_WEBDAV | SIDE_ANDROID | SIDE_GOOGLE_STORAGE |
                           SIDE_AZURE | SIDE_RACKSPACE | SIDE_ONEDRIVE | SIDE_GOOGLE_DRIVE | SIDE_ONEDRIVE_BUSINESS |
                           SIDE_DROPBOX)) {
            // Remote stores answer when they are reached.
        } else {
            ready[i] = VolumeAnswers(side.szRootPath);
        }
    }
    if (!ready[0] || !ready[1]) {
        if (amazon) SetLastError(ENGINE_ERROR_AMAZON_DRIVE);
        return 0;
    }
    for (int i = 0; i < 2; ++i) {
        // A mode of 0 wants both sides, as restoring to the original place does. A wanted folder
        // that does not exist is made now, except in object stores and archives.
        const bool wanted = i == 0 ? (m_mode & (RESTORE_TO_FOLDER1 | RESTORE_TO_ORIGINAL)) || !m_mode
                                   : (m_mode & (RESTORE_TO_FOLDER2 | RESTORE_TO_ORIGINAL)) || !m_mode;
        tagSIDE_CONTEXT& c = m_sides[i];
        if (wanted && c.pFileSys && !(c.dwSideType & SIDE_MASK_OBJECT_STORE) && c.dwSideType != SIDE_ZIP &&
            c.pFileSys->QueryFileInfo(c.szPath, nullptr, nullptr, nullptr, nullptr) == 0)
            c.pFileSys->MakeFolderTree(c.szPath, 1, 0, 1);
    }
    return 1;
}

DWORD CFolderRestorer::CreateFileSystems()
{
    tagSYNC_ITEM* const t = m_task;
    const DWORD opt = t->Encryption.dwEncryptOpt;
    // Options 1 and 4 encrypt side 1, options 2 and 3 side 2, and 0 stands for neither.
    // LoggedBackupSize uses the same mapping, so the two must change together.
    const int encryptedSide = opt == 1 || opt == 4 ? 1 : opt == 2 || opt == 3 ? 2 : 0;
    const bool backupCrypt = m_log->bBackup && t->Backup.bEncryptBackup && !m_log->bZipBackup;
    DWORD result = 0;
    for (int i = 0; i < 3; ++i) {
        if (i == 2 && !m_log->bBackup) continue;
        if (i < 2 && !m_sideSettings[i].szFolder[0]) continue;
        CSyncFileSys* crypt = nullptr;
        if (encryptedSide == i + 1 || (i == 2 && backupCrypt)) {
            const tagCONTENT_CRYPT_ARGS args{t, m_noCompressTypes, m_password, m_hint, m_errorTable, &m_sharedFiles,
                                             nullptr, this, static_cast<uint64_t>(i)};
            DWORD code = 0;
            std::u16string message;
            crypt = NewTaskContentCrypt(args, &code, &message);
            // A failed side is passed over and the others are still made; if several steps fail,
            // the code of the latest failure is returned.
            if (!crypt) {
                result = code;
                continue;
            }
        }
        if (DWORD code = MakeSideFileSystem(i, crypt)) result = code;
    }
    if (t->Encryption.bEncryptName || t->Encryption.bAsZIP || t->Encryption.iEncryptDecryptOnce) {
        m_nameSide = encryptedSide;
        if (m_nameSide && m_sides[m_nameSide - 1].pFileSys) {
            if (DWORD code = MakeNameLayer(m_nameSide - 1)) result = code;
        }
    }
    if (backupCrypt && m_sides[2].pFileSys && m_log->dwNameEncryptMode && !GetBackupNameLayer())
        result = ENGINE_ERROR_NO_MEMORY;
    return result;
}

// Makes one side and takes over the reference to crypt, which is released on the paths that fail.
// The finished object is put into the context last, so Abort does not meet a half-made one. A
// return of 0 means success, otherwise it is an error code that CreateFileSystems passes on.
DWORD CFolderRestorer::MakeSideFileSystem(int index, CSyncFileSys* crypt)
{
    tagSIDE_CONTEXT& c = m_sides[index];
    tagSYNC_SIDE& side = m_sideSettings[index];
    DWORD type = side.dwFileSys;
    if (index == 2 && m_log->bZipBackup) type = SIDE_ZIP;
    CSyncFileSys* fs = nullptr;
    // The zip object handed to Prepare is used as it is: no settings are loaded into it and no
    // reference is added, which is why CloseFileSystems leaves it unreleased.
    if (index == 2 && type == SIDE_ZIP && m_zip) {
        fs = m_zip;
        c.dwKind = FILESYS_ZIP;
    } else if (type == SIDE_LOCAL && crypt) {
        // The content encryption serves a local side itself.
        fs = crypt;
        crypt = nullptr;
        c.dwKind = FILESYS_ENCRYPTED;
    } else {
        const tagSIDE_KIND_ENTRY* entry = nullptr;
        if (FindSideKind(type, &entry) != SIDE_KIND_LOOKUP::Found) {
            if (crypt) crypt->Release();
            return ENGINE_ERROR_NO_MEMORY;
        }
        // Made with no engine: the kinds take the archive and the folders
        // from the context.
        const tagSIDE_FACTORY_ARGS args{nullptr, m_task, index, 0, &c, &side};
        fs = entry->construct(args);
        if (!fs) {
            if (crypt) crypt->Release();
            return ENGINE_ERROR_NO_MEMORY;
        }
        fs->SetSharedFileMngr(&m_sharedFiles);
        fs->SetErrorTable(m_errorTable);
        fs->SetEventSink(this, static_cast<uint64_t>(index));
        CVykPropertyBag settings(side.Property);
        if (entry->prepare) entry->prepare(fs, args, &settings);
        if (!fs->LoadSettings(&settings)) {
            // Read before Release, as the object may be gone afterwards. A failure without a code
            // of its own becomes ERROR_NOT_READY, because a return of 0 would pass for success.
            const DWORD code = fs->GetLastErrorCode() ? fs->GetLastErrorCode() : ERROR_NOT_READY;
            fs->Release();
            if (crypt) crypt->Release();
            return code;
        }
        if (entry->loaded) entry->loaded(fs, args);
        c.dwKind = entry->kindCode;
        WCHAR identity[MAX_PATH + 64], root[MAX_PATH];
        int volume = 0;
        if (IsLocalOrShareSideKind(type) && GetVolumeIdentity(c.szPath, identity, MAX_PATH + 64, root, &volume) &&
            volume == 2)
            c.dwKind |= SIDE_CONTEXT_FAT;
    }
    c.pPrimary = fs;
    c.szSeparator[0] = fs->GetPathSeparator();
    c.szSeparator[1] = 0;
    if (m_task->CopyOptions.iPriority)
        fs->SetPriority(TaskPriorityToThreadPriority(static_cast<int>(m_task->CopyOptions.iPriority)));
    if (crypt) {
        // The content encryption over a side of another kind.
        const tagSIDE_LAYER_FACTORY* layers = GetSideLayers();
        // The encryption is layer 0, on top, and the side's own file system is layer 1 below it.
        // The stack then owns both references, hence the AddRef that gives pPrimary its own.
        CSyncFileSys* stack = layers && layers->newLayerStack ? layers->newLayerStack(crypt, fs) : nullptr;
        if (!stack) {
            crypt->Release();
            if (fs != m_zip) fs->Release();
            c.pPrimary = nullptr;
            return ENGINE_ERROR_NO_MEMORY;
        }
        stack->SetSharedFileMngr(&m_sharedFiles);
        stack->SetErrorTable(m_errorTable);
        fs->AddRef();   // the context's own, beside the stack's
        fs = stack;
    }
    SetSideFileSys(c, fs);
    return 0;
}

DWORD CFolderRestorer::MakeNameLayer(int index)
{
    tagSIDE_CONTEXT& c = m_sides[index];
    const tagSYNC_ENCRYPTION& e = m_task->Encryption;
    std::u16string root = c.szPath;
    const WCHAR separator = c.szSeparator[0];
    if (!root.empty() && root.back() != u'\\' && root.back() != u'/') root.push_back(separator);
    int flags = static_cast<int>(e.bEncryptName == 1 ? 2 : e.bEncryptName);
    const int family = e.bAsVYK ? 1 : 0;
    if (e.dwEncryptOpt == 3 && CCryptFileName::FolderHasEncryptedNames(root.c_str(), family) == 2)
        flags |= CFN_FLAG_VERSION_FOLDER;
    if (e.dwEncryptOpt == 4) {
        // Side 1's folder or a folder above it keeps the version folders.
        std::u16string probe = root;
        while (!probe.empty()) {
            if (CCryptFileName::FolderHasEncryptedNames(probe.c_str(), family) == 2) {
                flags |= CFN_FLAG_VERSION_FOLDER;
                break;
            }
            while (!probe.empty() && (probe.back() == u'\\' || probe.back() == u'/')) probe.pop_back();
            const size_t cut = probe.find_last_of(u"\\/");
            if (cut == std::u16string::npos || cut == 0) break;
            probe.resize(cut + 1);
        }
    }
    // The cipher is given 1 or 2 here, whereas FolderHasEncryptedNames takes 1 or 0 for the same
    // setting. It is kept even when no layer can be made, and CloseFileSystems deletes it.
    m_nameCipher = new (std::nothrow) CCryptFileName(e.bAsVYK ? 1 : 2, m_password, root.c_str(), separator, flags);
    const tagSIDE_LAYER_FACTORY* layers = GetSideLayers();
    if (!m_nameCipher || !layers || !layers->newNameLayer) return ENGINE_ERROR_NO_MEMORY;
    const bool objectStore = c.dwSideType & (SIDE_MASK_OBJECT_STORE | SIDE_RAID);
    CSyncFileSys* layer = layers->newNameLayer(e.bAsVYK, m_nameCipher, e.iEncryptDecryptOnce == 2, objectStore ? 0 : 1,
                                               static_cast<int>(e.bAsZIP), c.pFileSys);
    if (!layer) return ENGINE_ERROR_NO_MEMORY;
    layer->SetSharedFileMngr(&m_sharedFiles);
    layer->SetErrorTable(m_errorTable);
    // The layer took over the side's reference; the primary keeps its own.
    if (c.pPrimary == c.pFileSys) c.pPrimary->AddRef();
    SetSideFileSys(c, layer);
    m_nameLayer = layer;
    return 0;
}

CSyncFileSys* CFolderRestorer::GetBackupNameLayer()
{
    // Made once and then reused until CloseFileSystems. A null answer means that the log has no
    // encrypted names, that the backup side is not open, or that the layer could not be made; only
    // the last sets m_prepareResult.
    if (m_backupLayer) return m_backupLayer;
    tagSIDE_CONTEXT& c = m_sides[2];
    if (!m_log || !m_log->dwNameEncryptMode || !c.pFileSys) return nullptr;
    const tagSYNC_ENCRYPTION& e = m_task->Encryption;
    if (!m_backupCipher) {
        // The name mode comes from the log, since the names have to be read as that run wrote
        // them, whatever the task says now.
        int flags = static_cast<int>(m_log->dwNameEncryptMode);
        if (CCryptFileName::FolderHasEncryptedNames(c.szPath, e.bAsVYK ? 1 : 0) == 2) flags |= CFN_FLAG_VERSION_FOLDER;
        m_backupCipher = new (std::nothrow) CCryptFileName(e.bAsVYK ? 1 : 2, m_password, c.szPath,
                                                           c.pFileSys->GetPathSeparator(), flags);
    }
    const tagSIDE_LAYER_FACTORY* layers = GetSideLayers();
    CSyncFileSys* layer = m_backupCipher && layers && layers->newNameLayer
                              ? layers->newNameLayer(e.bAsVYK, m_backupCipher, 0, 0,
                                                     static_cast<int>(m_log->bEncryptedZip), c.pFileSys)
                              : nullptr;
    if (!layer) {
        m_prepareResult = ENGINE_ERROR_NO_MEMORY;
        return nullptr;
    }
    layer->SetSharedFileMngr(&m_sharedFiles);
    layer->SetErrorTable(m_errorTable);
    // The layer took over the context's reference on the plain side.
    m_backupPlain = c.pFileSys;
    // The context will need a reference of its own again when ReleaseBackupNameLayer puts the
    // plain file system back.
    m_backupPlain->AddRef();
    SetSideFileSys(c, layer);
    m_backupLayer = layer;
    return layer;
}

void CFolderRestorer::ReleaseBackupNameLayer()
{
    if (!m_backupLayer) return;
    tagSIDE_CONTEXT& c = m_sides[2];
    if (c.pFileSys == m_backupLayer) SetSideFileSys(c, m_backupPlain);
    else if (m_backupPlain) m_backupPlain->Release();
    m_backupLayer->Release();
    m_backupLayer = nullptr;
    m_backupPlain = nullptr;
}

// ---- paths ----

void CFolderRestorer::GetItemPaths(const CFileTreeItem* item, std::u16string paths[3]) const
{
    // Builds the item's relative path for side 1, side 2 and the backup. The chain runs from the
    // item up to m_root and is then read backwards, so the outermost folder comes first. Folders
    // end in a backslash, as in docs\a.txt, and SidePath later puts in the side's own separator.
    for (int i = 0; i < 3; ++i) paths[i].clear();
    std::vector<const CFileTreeItem*> chain;
    for (const CFileTreeItem* i = item; i; i = i->owner && i->owner != m_root ? i->owner->GetParentItem() : nullptr)
        chain.push_back(i);
    const bool sameFolder = m_log && m_log->bCopyToSameFolder;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const CFileTreeItem* i = *it;
        const std::u16string name = i->GetName();
        std::u16string names[3] = {name, name, name};
        if (const WCHAR* second = i->GetSecondNamePart()) {
            // A renamed or numbered item: the source's name before the
            // arrow, the target's after it.
            const size_t split = static_cast<size_t>(second - i->GetName());
            // The arrow takes three characters: with a five-character first name, split is 5 and
            // the other name starts at 8. The backup takes the name after the arrow in both
            // branches, while the item's action decides which side has that name too.
            const std::u16string first = name.substr(0, split), other = name.substr(split + 3);
            if (i->action & (ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_DELETE_2 | ITEM_ACTION_MOVE_2TO1)) names[0] = names[2] = other, names[1] = first;
            else names[0] = first, names[1] = names[2] = other;
        }
        if (i->IsFolder()) {
            if (sameFolder && i != item) {
                // Copies into the same folder: only the run's target side
                // and the backup keep the folder level.
                paths[2] += names[2] + u"\\";
                paths[m_log->dwDirection != 0 ? 1 : 0] += names[1] + u"\\";
                continue;
            }
            for (int s = 0; s < 3; ++s) paths[s] += names[s] + u"\\";
        } else {
            for (int s = 0; s < 3; ++s) paths[s] += names[s];
        }
    }
}

std::u16string CFolderRestorer::SidePath(int side, const std::u16string& relative) const
{
    const tagSIDE_CONTEXT& c = m_sides[side];
    // iRootLength is set at the end of Prepare. With the root /data and the separator /,
    // docs\a.txt becomes /data/docs/a.txt; a root that already ends in a separator gets no second
    // one.
    std::u16string path(c.szPath, static_cast<size_t>(c.iRootLength));
    const WCHAR separator = c.szSeparator[0] ? c.szSeparator[0] : u'\\';
    if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path += separator;
    for (WCHAR ch : relative) path += ch == u'\\' || ch == u'/' ? separator : ch;
    return path;
}

// ---- the restore run ----

int CFolderRestorer::Restore(DWORD mode, CFileTreeNode* root, const std::vector<CFileTreeItem*>& selection)
{
    if (!m_log) return 0;
    m_mode = mode;
    m_root = root;
    m_selection = selection;
    InterlockedExchange(&m_stop, 0);
    Reset(0x8 | 0x4 | 0x80 | 0x100 | 0x200);
    m_completedBytes = 0;
    m_ok = 1;
    for (std::u16string& folder : m_madeFolder) folder.clear();

    PostStatus(RUN_STATUS_SCANNING, nullptr);
    ResetProgressClock();
    if (m_sides[2].pFileSys) ScanSelection();
    ReportPhaseDone();

    PostStatus(RUN_STATUS_COMPARING_ITEM, nullptr);
    ResetProgressClock();
    nOK = 0;
    CountSelection();
    ReportPhaseDone();
    PostStatus(RUN_STATUS_COMPARED, nullptr);
    // nOK serves three phases in turn: listed entries during the scan, files to restore during the
    // count, restored copies during the run. The count is saved in nHit here, before
    // ResetProgressClock sets nOK to 0 again.
    nHit = nOK;
    nOK = 0;

    if (nHit > 0 && !m_stop) {
        PostStatus(RUN_STATUS_EXECUTING, nullptr);
        if (m_prepareResult == 0) {
            ResetProgressClock();
            if (CheckFreeSpace(1)) RestoreSelection();
        }
        ReportPhaseDone();
    }
    PostStatus(TASK_STATUS_ENDED, nullptr);
    return 1;
}

void CFolderRestorer::NoteBackupEntry(CFileTreeItem* item, int isFolder, uint64_t time, uint64_t size,
                                      uint32_t attributes)
{
    tagRESTORE_ITEM& s = StateOf(item);
    if (item->IsFolder()) {
        if (isFolder) {
            s.present = 1;
            s.time = time;
        } else {
            item->result = kFileFolderConflict;
            s.present = 0;
        }
        return;
    }
    // Results of an earlier restore are cleared first, so the same selection can be restored
    // again. An item with a backupError then stays absent, which keeps CountItem from planning it.
    item->result = ITEM_RESULT_PENDING;
    s.done = 0;
    s.present = 0;
    if (s.backupError) return;
    if (isFolder) {
        item->result = kFileFolderConflict;
        return;
    }
    s.present = 1;
    s.time = time;
    s.size = size;
    s.attributes = attributes;
}

void CFolderRestorer::ScanSelection()
{
    CSyncFileSys* fs = m_sides[2].pFileSys;
    for (CFileTreeItem* item : m_selection) {
        if (m_stop) return;
        std::u16string paths[3];
        GetItemPaths(item, paths);
        const std::u16string path = SidePath(2, paths[2]);
        if (item->IsFolder()) {
            ScanSourceFolder(item->child, path);
            continue;
        }
        tagRESTORE_ITEM& s = StateOf(item);
        // Set here as well, because NoteBackupEntry is called only when the backup has a file at
        // this path. QueryFileInfo answers 1 for a file and 2 for a folder; any other answer
        // counts as not in the backup.
        item->result = ITEM_RESULT_PENDING;
        s.done = 0;
        s.present = 0;
        if (s.backupError) continue;
        FILETIME time = {};
        ULONGLONG size = 0;
        DWORD attributes = 0;
        const int kind = fs->QueryFileInfo(path.c_str(), &time, &size, &attributes, nullptr);
        if (kind == 1) NoteBackupEntry(item, 0, FileTimeValue(time), size, attributes);
        else item->result = kind == 2 ? kFileFolderConflict : RESTORE_NOT_IN_BACKUP;
    }
}

void CFolderRestorer::ScanSourceFolder(CFileTreeNode* node, const std::u16string& path)
{
    if (!node) return;
    CSyncFileSys* fs = m_sides[2].pFileSys;
    const WCHAR separator = m_sides[2].szSeparator[0] ? m_sides[2].szSeparator[0] : u'\\';
    std::u16string pattern = path;
    if (!pattern.empty() && pattern.back() != u'\\' && pattern.back() != u'/') pattern += separator;
    pattern += u"*.*";
    BYTE* list = nullptr;
    int32_t capacity = 0;
    const DWORD listed = fs->ListFolder(pattern.c_str(), list, capacity, 1, 0, 0);
    if (listed != 0) {
        std::free(list);
        node->listingResult = fs->GetLastErrorCode() ? fs->GetLastErrorCode() : listed;
        if (CFileTreeItem* parent = node->GetParentItem()) StateOf(parent).present = 0;
        return;
    }
    CFileListWalk walk(list, capacity);
    int entries = 0;
    while (FILE_LIST_ITEM* entry = walk.Next()) {
        if (m_stop) break;
        ++entries;
        // Names that hold folder parts (flat stores) are not placed into
        // the tree here; their folders are listed on their own.
        if (entry->hasPath) continue;
        // Only items already in the tree take values from the listing; a backup entry without a
        // tree item is counted in entries and otherwise passed over.
        CFileTreeItem* item = node->FindItem(entry->Name(), 2);
        if (!item) continue;
        const uint64_t time = (static_cast<uint64_t>(entry->timeHigh) << 32) | entry->timeLow;
        NoteBackupEntry(item, entry->folder, time, static_cast<uint64_t>(entry->size), entry->attributes);
    }
    std::free(list);
    nOK += entries;
    // The subfolders follow after the list is freed, so a deep tree holds one listing at a time.
    // GetItemPaths builds each path anew because the name of a renamed folder holds both its old
    // and its new name.
    for (int i = 0; i < node->GetCount() && !m_stop; ++i) {
        CFileTreeItem* item = node->GetItem(i);
        if (!item->IsFolder() || item->result == kFileFolderConflict) continue;
        std::u16string paths[3];
        GetItemPaths(item, paths);
        ScanSourceFolder(item->child, SidePath(2, paths[2]));
    }
}

void CFolderRestorer::CountItem(CFileTreeItem* item)
{
    if (item->IsFolder()) {
        for (int i = 0; item->child && i < item->child->GetCount(); ++i) CountItem(item->child->GetItem(i));
        return;
    }
    tagRESTORE_ITEM& s = StateOf(item);
    s.targets = 0;
    // targets stays 0 for a file that has a backup error, is not in the backup or is in conflict,
    // and RestoreItem skips it for that reason.
    if (s.backupError || !s.present || item->result != ITEM_RESULT_PENDING) return;
    if (m_mode & RESTORE_TO_ORIGINAL) {
        // Where the backed-up version was: the side the run overwrote or
        // deleted.
        switch (item->action & ITEM_ACTION_COPIES_AND_DELETES) {
        // targets is a bit mask, 1 for side 1 and 2 for side 2. A copy from 1 to 2 replaced the
        // file on side 2, so the old version goes back there; a deletion on both sides gives 3. An
        // item with another combination of these actions is not restored.
        case ITEM_ACTION_COPY_1TO2:
        case ITEM_ACTION_DELETE_2: s.targets = 2; break;
        case ITEM_ACTION_COPY_2TO1:
        case ITEM_ACTION_DELETE_1: s.targets = 1; break;
        case ITEM_ACTION_DELETE_1 | ITEM_ACTION_DELETE_2: s.targets = 3; break;
        default: return;
        }
    } else if (m_mode & RESTORE_TO_FOLDER1) {
        s.targets = 1;
    } else if (m_mode & RESTORE_TO_FOLDER2) {
        s.targets = 2;
    }
    if (!s.targets) return;
    // A file of 5 MB with targets 3 adds 5 MB to each side's need and 10 MB to the planned bytes,
    // but only 1 to nOK.
    if (s.targets & 1) uWrite1 += s.size, uPlannedBytes += s.size;
    if (s.targets & 2) uWrite2 += s.size, uPlannedBytes += s.size;
    ++nOK;
}

void CFolderRestorer::CountSelection()
{
    for (CFileTreeItem* item : m_selection) {
        if (m_stop) return;
        CountItem(item);
    }
}

int CFolderRestorer::CheckFreeSpace(int ask)
{
    auto localFolder = [&](int side) -> std::string {
        const tagSIDE_CONTEXT& c = m_sides[side];
        if (!c.pFileSys || !IsLocalOrShareSideKind(c.dwSideType) || c.iRootLength <= 0) return {};
        return Utf8FromWide(std::u16string(c.szPath, static_cast<size_t>(c.iRootLength)));
    };
    std::vector<tagFREE_SPACE_NEED> needs;
    // Only the answer -2 has the two folders checked apart. For any other answer the bytes of both
    // sides are added up and checked as one need on side 1.
    if (m_sideSettings[0].CompareLocation(m_sideSettings[1]) == -2) {
        const std::string one = localFolder(0), two = localFolder(1);
        if (!one.empty()) needs.push_back({one, uWrite1});
        if (!two.empty()) needs.push_back({two, uWrite2});
    } else {
        const std::string one = localFolder(0);
        if (!one.empty()) needs.push_back({one, uWrite1 + uWrite2});
    }
    int shortage = 0;
    const int go = CheckVolumeFreeSpace(needs, ask, &shortage);
    return ask ? go : !shortage;
}

void CFolderRestorer::RestoreSelection()
{
    for (CFileTreeItem* item : m_selection) {
        if (m_stop) return;
        // The second argument tells RestoreItem that this file was selected itself. Such a file is
        // copied even if its result is no longer pending, while one reached through a folder is
        // then passed over.
        if (item->IsFolder()) RestoreFolder(item->child);
        else RestoreItem(item, 1);
    }
}

void CFolderRestorer::RestoreFolder(CFileTreeNode* node)
{
    for (int i = 0; node && i < node->GetCount(); ++i) {
        if (m_stop) return;
        CFileTreeItem* item = node->GetItem(i);
        if (item->IsFolder()) RestoreFolder(item->child);
        else RestoreItem(item, 0);
    }
}

// The size the run's log holds for the version it backed up: the log
// values, or, in logs without them, the deleted side's record (not known
// for an encrypted side, whose records hold stored sizes).
bool CFolderRestorer::LoggedBackupSize(const CFileTreeItem* item, uint64_t* size) const
{
    if (const tagITEM_LOG_RECORD* log = item->LogRecord(); log && log->time) {
        *size = log->size;
        return true;
    }
    const uint32_t action = item->action & ITEM_ACTION_ALL;
    // Without log values only a plain deletion on one side will do: the record then describes the
    // deleted file itself. For a copy or a combined action the size is unknown, and false makes
    // CheckStoredCopy accept the file without comparing.
    if (action != ITEM_ACTION_DELETE_1 && action != ITEM_ACTION_DELETE_2) return false;
    const DWORD opt = m_task->Encryption.dwEncryptOpt;
    const int encrypted = opt == 1 || opt == 4 ? 1 : opt == 2 || opt == 3 ? 2 : 0;
    if (encrypted == (action == ITEM_ACTION_DELETE_1 ? 1 : 2)) return false;
    *size = item->side1.size;   // the log's one record, of the deleted file
    return true;
}

// A stored copy whose size is not the one the log holds is damaged: it is
// not restored and the item fails.
int32_t CFolderRestorer::CheckStoredCopy(CFileTreeItem* item, const std::u16string& source, const tagRESTORE_ITEM& s)
{
    uint64_t logged = 0;
    if (!LoggedBackupSize(item, &logged)) return 0;
    uint64_t stored = s.size;
    // An encrypted file can differ in length from its content, so the listed size does not serve
    // for the comparison. With a listed size of 1040, a header size of 1000 and 1000 in the log,
    // the copy passes; if GetLogicalSize answers 0, the listed size is used.
    if (m_log->bBackup && m_task->Backup.bEncryptBackup && !m_log->bZipBackup) {
        ULONGLONG original = 0;
        // The original size from the header of an encrypted or zipped copy.
        if (m_sides[2].pFileSys->GetLogicalSize(source.c_str(), &original) != 0) stored = original;
    }
    if (stored == logged) return 0;
    const std::u16string text =
        WcsFormat(u"The backup copy holds %llu bytes, the log %llu bytes: it is damaged and was not restored. [%s]",
                  static_cast<unsigned long long>(stored), static_cast<unsigned long long>(logged), source.c_str());
    // What AddText returns becomes the item's result; without a table it is ERROR_INVALID_DATA.
    return static_cast<int32_t>(m_errorTable ? m_errorTable->AddText(text.c_str()) : ERROR_INVALID_DATA);
}

void CFolderRestorer::RestoreItem(CFileTreeItem* item, int direct)
{
    tagRESTORE_ITEM& s = StateOf(item);
    if (!s.present || !s.targets || (!direct && item->result != ITEM_RESULT_PENDING)) return;
    s.restoring = 1;
    std::u16string paths[3];
    GetItemPaths(item, paths);
    const std::u16string source = SidePath(2, paths[2]);
    int32_t result = CheckStoredCopy(item, source, s);
    if (result != 0) {
        for (int side = 0; side < 2; ++side)
            if (s.targets & (1 << side)) ++nFail;
        item->result = result;
        s.done = 1;
        s.restoring = 0;
        NotifyItemUpdate(item, 1, 0);
        return;
    }
    for (int side = 0; side < 2 && !m_stop; ++side) {
        if (!(s.targets & (1 << side))) continue;
        m_currentSide = side + 1;
        const int32_t r = RestoreFile(m_sides[2].pFileSys, source, s, side, item);
        // The first error is kept, yet the second side is still tried. The size is added below
        // even for a failed copy, so the overall progress can reach the planned bytes.
        if (result == 0) result = r;
        m_completedBytes += s.size;
    }
    item->result = result;
    // The shown count is the bytes of the files handled, whatever their
    // transfers reported.
    uDoneUnits = uDoneBytes = m_completedBytes;
    s.done = 1;
    s.restoring = 0;
    NotifyItemUpdate(item, 1, 0);
}

// Copies one file onto a side: read-only check, folder, transfer, rename, attributes, record.
// RestoreItem calls it with the backup as source and UpdateFile with a local file. A return of 0
// is success; a kept read-only target gets its own code without adding to nFail.
int32_t CFolderRestorer::RestoreFile(CSyncFileSys* source, const std::u16string& sourcePath,
                                     const tagRESTORE_ITEM& from, int target, CFileTreeItem* item)
{
    tagSIDE_CONTEXT& t = m_sides[target];
    CSyncFileSys* fs = t.pFileSys;
    if (!fs || !source) return static_cast<int32_t>(E_INVALIDARG);
    std::u16string paths[3];
    GetItemPaths(item, paths);
    const std::u16string targetPath = SidePath(target, paths[target]);
    const DWORD type = fs->GetFileSysType();
    const bool localTarget = IsLocalOrShareType(type);
    const bool nameLayer = (type & FILESYS_NAME_LAYER) != 0;
    const bool useTemp = m_task->CopyOptions.bUseTempFile && !nameLayer && !(type & 0x40000000u) &&
                         !(type & kNoTempNameTypes);

    FILETIME oldTime = {};
    ULONGLONG oldSize = 0;
    DWORD oldAttributes = 0;
    const bool exists = fs->QueryFileInfo(targetPath.c_str(), &oldTime, &oldSize, &oldAttributes, nullptr) == 1;
    if (exists && (oldAttributes & FILE_ATTRIBUTE_READONLY) && m_task->CopyOptions.bProtectReadOnly)
        return RESTORE_READ_ONLY_KEPT;
    // Windows refuses to overwrite a read-only file and to recreate a hidden or system one, so the
    // marks are taken off before the transfer. oldAttributes keeps them for the last step.
    if (exists && localTarget && (oldAttributes & kHiddenSystemReadOnly))
        fs->ChangeAttributes(targetPath.c_str(), oldAttributes & ~kHiddenSystemReadOnly);

    std::u16string writePath = targetPath;
    if (useTemp) {
        WCHAR name[MAX_PATH] = {};
        const std::u16string folder = FolderOf(targetPath);
        SafeCopyW(name, targetPath.c_str() + folder.size(), MAX_PATH);
        const uint64_t time = from.time, size = from.size;
        if (MakeMarkedName(name, MAX_PATH, &time, &size, m_task->General.dwTaskID, 0)) writePath = folder + name;
    }
    // The folder is made once for the files that follow in it.
    const std::u16string folder = FolderOf(writePath);
    // With many files in one folder only the first asks and creates: m_madeFolder holds the last
    // folder per target. QueryFileInfo answers 2 for an existing folder, and ERROR_ALREADY_EXISTS
    // counts as made.
    if (!folder.empty() && folder != m_madeFolder[target] &&
        fs->QueryFileInfo(folder.c_str(), nullptr, nullptr, nullptr, nullptr) != 2) {
        const DWORD made = fs->MakeFolderTree(folder.c_str(), 0, 0, 0);
        if (made != 0 && made != ERROR_ALREADY_EXISTS) {
            ++nFail;
            return static_cast<int32_t>(made);
        }
    }
    m_madeFolder[target] = folder;

    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    info.attributes = from.attributes;
    info.modified = ToFileTime(from.time);
    info.size = from.size;
    info.taskId = static_cast<int32_t>(m_task->General.dwTaskID);
    info.slicesWanted = m_task->CopyOptions.bNotUseSegments ? 1 : static_cast<int32_t>(m_task->CopyOptions.iNumOfThread);
    info.verify = static_cast<int32_t>(m_task->CopyOptions.iVerification);
    // Comes back as context in OnFileSysProgress, which turns it into the item again.
    info.progressContext = reinterpret_cast<uint64_t>(item);
    DWORD code = TransferFileBetweenFileSys(source, fs, sourcePath.c_str(), writePath.c_str(), 0, &info, nullptr);
    FreeTransferInfo(&info);
    // Only a file that arrived whole replaces the target: a cancelled copy
    // or a failed verification leaves the old file as it was.
    if (!IsTransferCompleted(code)) {
        if (useTemp) fs->RemoveFile(writePath.c_str(), 0, 0);
        ++nFail;
        return static_cast<int32_t>(code == XFER_CANCELED ? TRANSFER_CANCELLED : code);
    }
    if (useTemp) {
        // The rename replaces the old file in one step.
        const DWORD renamed = fs->RenameFile(writePath.c_str(), targetPath.c_str());
        if (renamed != 0) {
            fs->RemoveFile(writePath.c_str(), 0, 0);
            ++nFail;
            return static_cast<int32_t>(renamed);
        }
    }
    // The backup's read-only, hidden and system marks, and those the old
    // file had, go onto the restored file (other attributes need no call).
    const DWORD marks = (from.attributes | (exists ? oldAttributes : 0)) & kHiddenSystemReadOnly;
    // With 0x21 (archive, read-only) from the backup and an old hidden file, marks is 0x03 and the
    // file gets 0x23.
    if (localTarget && marks) fs->ChangeAttributes(targetPath.c_str(), from.attributes | marks);
    tagSIDE_INFO* record = item->Side(target);
    // Only the low three bits are replaced, by 1: 0x0A becomes 0x09 and the upper bits stay.
    record->state = static_cast<uint8_t>((record->state & ~7) | 1);
    record->time = from.time;
    item->SetSize(target, from.size);
    record->attributes = from.attributes;
    ++nOK;
    return 0;
}

// ---- putting a local copy back ----

int CFolderRestorer::UpdateFile(int operation, const WCHAR* localPath, CFileTreeItem* item)
{
    if (operation < 0 || operation > 2) return 0;
    if (!localPath || !item) return 1;
    for (std::u16string& folder : m_madeFolder) folder.clear();
    CSyncFileSysBasic* local = new (std::nothrow) CSyncFileSysBasic();
    if (!local) return 1;
    FILETIME time = {};
    ULONGLONG size = 0;
    DWORD attributes = 0;
    if (local->QueryFileInfo(localPath, &time, &size, &attributes, nullptr) == 1) {
        tagRESTORE_ITEM from;
        from.time = FileTimeValue(time);
        from.size = size;
        from.attributes = attributes;
        // Operation 0 writes to the backup, which has index 2; operations 1 and 2 write to side 1
        // and side 2, indexes 0 and 1.
        const int target = operation == 0 ? 2 : operation - 1;
        const int32_t result = RestoreFile(local, localPath, from, target, item);
        tagRESTORE_ITEM& s = StateOf(item);
        if (operation == 0) {
            // A failure is remembered, and later scans then keep the item out of a restore. A
            // success clears it and takes over the new values, so the item counts as present at
            // once.
            s.backupError = result;
            if (result == 0) s.present = 1, s.time = from.time, s.size = from.size, s.attributes = from.attributes;
        }
        NotifyItemUpdate(item, 0, 0);
    }
    local->Release();
    return 1;
}

// ---- progress ----

void CFolderRestorer::ResetProgressClock()
{
    // Starts the clock of one phase and reports 0 to the sinks. It also sets nOK and the done
    // bytes to 0, so a caller must first save what it still needs; uPlannedBytes is kept.
    m_clockStart = m_lastReport = GetTickCount64();
    m_estimateTime = m_clockStart;
    m_estimateBytes = 0;
    m_remainingSeconds = -1;
    uDoneBytes = uDoneUnits = 0;
    m_completedBytes = 0;
    nOK = 0;
    SinkLock lock(m_sinkMutex);
    for (ISyncNotify* s : m_sinks)
        if (s->GetNotifyMask(m_task) & NOTIFY_PROGRESS) s->OnProgress(m_task, 0, 0);
}

void CFolderRestorer::ReportPhaseDone()
{
    const DWORD seconds = static_cast<DWORD>((GetTickCount64() - m_clockStart) / 1000);
    SinkLock lock(m_sinkMutex);
    // 0x2710 is 10000, the full scale of ReportOverall; the value carries it in both 16-bit
    // halves.
    for (ISyncNotify* s : m_sinks)
        if (s->GetNotifyMask(m_task) & NOTIFY_PROGRESS) s->OnProgress(m_task, 0x27102710, seconds);
}

void CFolderRestorer::ReportOverall(int force)
{
    const uint64_t now = GetTickCount64();
    if (!force && now - m_lastReport < kOverallIntervalMs) return;
    m_lastReport = now;
    DWORD value;
    if (uPlannedBytes == 0) {
        // With nothing planned the total is set to a hundred times the bytes done, which matches
        // the 1 per cent reported here: 500 done give 50000 planned and the value 100 of 10000.
        // While no byte is done it stays 0 and this branch is taken again.
        uPlannedBytes = 100 * uDoneBytes;
        value = 100;
    } else {
        value = static_cast<DWORD>(std::min<uint64_t>(10000, uDoneBytes * 10000 / uPlannedBytes));
    }
    if (now - m_estimateTime > kEstimateIntervalMs) {
        // uDoneBytes can fall when RestoreItem sets it to the completed bytes, and the unsigned
        // difference would then wrap to a huge number.
        const uint64_t bytes = uDoneBytes > m_estimateBytes ? uDoneBytes - m_estimateBytes : 0;
        const uint64_t ms = now - m_estimateTime;
        if (bytes) {
            const uint64_t left = uPlannedBytes > uDoneBytes ? uPlannedBytes - uDoneBytes : 0;
            // Assumes that the speed since the last estimate goes on: 10 MB in 4000 ms with 50 MB
            // left give 50 * 4000 / 10 / 1000 = 20 seconds. If no byte arrived, the old estimate
            // stays.
            m_remainingSeconds = static_cast<int64_t>(left * ms / bytes / 1000);
        }
        m_estimateTime = now;
        m_estimateBytes = uDoneBytes;
    }
    const DWORD seconds = static_cast<DWORD>((now - m_clockStart) / 1000);
    SinkLock lock(m_sinkMutex);
    for (ISyncNotify* s : m_sinks)
        if (s->GetNotifyMask(m_task) & NOTIFY_PROGRESS) s->OnProgress(m_task, value, seconds);
}

void CFolderRestorer::OnFileSysProgress(const tagFILESYS_PROGRESS* r)
{
    if (!r || r->position < r->rangeStart || r->delta > 0x7FFFFFFFFull) return;
    CFileTreeItem* item = reinterpret_cast<CFileTreeItem*>(r->context);
    // A position equal to its start opens a new range, so the total is taken again and -1 makes
    // sure that the first value is sent.
    if (r->position == r->rangeStart) {
        m_fileTotal = r->total;
        m_lastFilePercent = -1;
        m_lastFileValue = -1;
    }
    if (m_fileTotal && item) {
        // Scaled to 10000 with the whole percent beside it: 3 of 12 MB give 2500 and 25. A later
        // 2540 is still 25 and is not sent, 2600 is. 0 and 10000 pass the percent test in any
        // case.
        const uint64_t d = std::min<uint64_t>(10000, r->position * 10000 / m_fileTotal);
        const int percent = static_cast<int>(d / 100);
        // A value already reported is not repeated: a second whole-file
        // report would open the views' row of the file again.
        if ((d == 0 || d >= 10000 || percent != m_lastFilePercent) && static_cast<int64_t>(d) != m_lastFileValue) {
            m_lastFilePercent = percent;
            m_lastFileValue = static_cast<int64_t>(d);
            const WORD start = static_cast<WORD>(std::min<uint64_t>(10000, r->rangeStart * 10000 / m_fileTotal));
            SinkLock lock(m_sinkMutex);
            for (ISyncNotify* s : m_sinks)
                if (s->GetNotifyMask(m_task) & NOTIFY_ITEM_PROGRESS)
                    s->OnItemProgress(m_task, item, static_cast<WORD>(m_currentSide), start, static_cast<WORD>(d));
        }
    }
    if (r->position > r->rangeStart) {
        // During a restore the deltas only move the display within a file; RestoreItem replaces
        // the sum by m_completedBytes when the file ends.
        uDoneUnits += r->delta;
        uDoneBytes = uDoneUnits;
        ReportOverall(0);
    }
}
