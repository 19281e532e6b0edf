// The engine object: construction from the task, destruction, its
// interfaces, abort, the notification sinks and the recording of errors.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "filesys/ListedNames.h"
#include "engine/MonitorQueue.h"
#include "engine/MonitorRecordLog.h"
#include "engine/ShadowCopy.h"
#include "engine/SyncNotify.h"
#include "filesys/CryptFileName.h"
#include "filesys/RenamePatterns.h"
#include "filesys/TempFileMngr.h"
#include "foundation/CErrorMessage.h"
#include "foundation/Calendar.h"
#include "foundation/FileUtils.h"
#include "foundation/MsgLog.h"
#include "foundation/Privileges.h"
#include "foundation/RateLimiter.h"
#include "foundation/SafeText.h"
#include "ResourceIds.h"
#include "platform/errortext.h"
#include "platform/events.h"
#include "platform/handles.h"
#include "platform/mutex.h"
#include "platform/resources.h"
#include "platform/wstr.h"
#include "tasks/GlobalSettings.h"
#include "tasks/SyncItem.h"

void InitSideContext(tagSIDE_CONTEXT* context)
{
    context->dwKind = 0;
    context->dwSideType = 0;
    context->szPath[0] = 0;
    context->iRootLength = 0;
    context->pFileSys = nullptr;
    context->pPrimary = nullptr;
    context->dwStep[0] = context->dwStep[1] = 0;
    context->pCurrent = nullptr;
    context->bPending = 0;
    context->szSeparator[0] = u'\\';
    context->szSeparator[1] = 0;
    context->nCounters[0] = 1;
    context->nCounters[1] = 0;
    context->nCounters[2] = 0;
    context->bEncryptedNames = 0;
    context->bKeepTimes = 0;
    context->bSameStoreAsBackup = 0;
}

void CopySideContext(tagSIDE_CONTEXT* target, const tagSIDE_CONTEXT* source, int keep, int rootOnly)
{
    if (target == source) return;
    CSyncFileSys* const fileSys = target->pFileSys;
    CSyncFileSys* const primary = target->pPrimary;
    target->dwKind = source->dwKind;
    target->dwSideType = source->dwSideType;
    if (rootOnly) {
        const int root = std::clamp(source->iRootLength, 0, kSidePathSize - 1);
        std::memcpy(target->szPath, source->szPath, static_cast<size_t>(root) * sizeof(WCHAR));
        target->szPath[root] = 0;
    } else {
        SafeCopyW(target->szPath, source->szPath, kSidePathSize);
    }
    target->iRootLength = source->iRootLength;
    target->pFileSys = keep ? fileSys : source->pFileSys;
    target->pPrimary = keep ? primary : source->pPrimary;
    target->dwStep[0] = source->dwStep[0];
    target->dwStep[1] = source->dwStep[1];
    target->pCurrent = source->pCurrent;
    target->bPending = source->bPending;
    target->szSeparator[0] = source->szSeparator[0];
    target->szSeparator[1] = 0;
    for (int i = 0; i < 3; ++i) target->nCounters[i] = source->nCounters[i];
    target->bEncryptedNames = source->bEncryptedNames;
    target->bKeepTimes = source->bKeepTimes;
    target->bSameStoreAsBackup = source->bSameStoreAsBackup;
}

namespace {

struct tagACTION_TEXT {
    DWORD code;
    const WCHAR* plain;
    const WCHAR* html;
};

} // namespace

static constexpr tagACTION_TEXT kActionTexts[] = {
    {ITEM_ACTION_COPY_1TO2, u"1==>2", u"1==&gt;2"},
    {ITEM_ACTION_COPY_2TO1, u"1<==2", u"1&lt;==2"},
    {ITEM_ACTION_DELETE_1, u"Del 1", u"Del 1"},
    {ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_DELETE_1, u"Move 1-->2", u"Move 1--&gt;2"},
    {ITEM_ACTION_MOVE_1TO2, u"Move 1-->2", u"Move 1--&gt;2"},
    {ITEM_ACTION_DELETE_2, u"Del 2", u"Del 2"},
    {ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_DELETE_2, u"Move 1<--2", u"Move 1&lt;--2"},
    {ITEM_ACTION_MOVE_2TO1, u"Move 1<--2", u"Move 1&lt;--2"},
    {ITEM_ACTION_DELETES, u"Del", u"Del"},
    {ITEM_ACTION_SET_TIME_2, u"SetTime2", u"SetTime2"},
    {ITEM_ACTION_ENCRYPT, u"Crypt", u"Crypt"},
    {ITEM_ACTION_DECRYPT, u"Decrypt", u"Decrypt"},
    {ITEM_ACTION_RENAME_1, u"Rename1", u"Rename1"},
    {ITEM_ACTION_RENAME_2, u"Rename2", u"Rename2"},
    {ITEM_ACTION_COPY_TIME_1TO2, u"CopyTime1-->2", u"CopyTime 1--&gt;2"},
    {ITEM_ACTION_TIME_1TO2, u"CopyTime2-->1", u"CopyTime 2--&gt;1"},
    {ITEM_ACTION_TIME_2TO1, u"----", u"----"},
    {ITEM_ACTION_MOVE_IN_1, u"Move 1-->1", u"Move 1--&gt;1"},
    {ITEM_ACTION_MOVE_IN_2, u"Move 2-->2", u"Move 2--&gt;2"},
};

// Bits that only qualify an action (backup, name re-encoding, marks).
constexpr DWORD kActionTextIgnored = ITEM_ACTION_BACKUPS | ITEM_ACTION_NO_COPY_TO_1 | ITEM_ACTION_NO_COPY_TO_2 |
                                     ITEM_ACTION_NAME_ENCODE_1 | ITEM_ACTION_NAME_ENCODE_2 | ITEM_ACTION_NAME_PLAIN_2 |
                                     ITEM_ACTION_TEXT_QUALIFIER;

const WCHAR* GetActionText(DWORD action, int html)
{
    const DWORD code = action & ~kActionTextIgnored;
    for (const tagACTION_TEXT& row : kActionTexts)
        if (row.code == code) return html ? row.html : row.plain;
    if ((action & ITEM_ACTION_BACKUPS) == ITEM_ACTION_BACKUP_1) return u"Backup1";
    if ((action & ITEM_ACTION_BACKUPS) == ITEM_ACTION_BACKUP_2) return u"Backup2";
    return u"SetTime1";
}

CKestranehroniser::CKestranehroniser(tagSYNC_ITEM* task) : m_task(task)
{
    InitializeCriticalSection(&m_workerLock);
    InitializeCriticalSection(&m_zipBackupLock);
    InitializeCriticalSection(&m_monitorLock);
    m_monitorQueue = new CMonitorEventList();
    m_monitorHistory = new CMonitorEventList();
    for (tagSIDE_CONTEXT& side : m_sides) InitSideContext(&side);
    ConstructFromTask();
    CreateWorkerPool();
}

void CKestranehroniser::ConstructFromTask()
{
    tagSYNC_ITEM* const t = m_task;
    const DWORD type1 = t->General.Side1.dwFileSys;
    const DWORD type2 = t->General.Side2.dwFileSys;
    tagRUN_OPTIONS& o = m_options;

    o.webDownload = ((type1 | type2) & SIDE_WEB_DOWNLOAD) != 0;

    // Cloud RAID: the cache folder of the member files. The member list
    // itself belongs to the RAID libraries, which load it when they open
    // the side.
    m_raidSide = (type1 & SIDE_RAID) ? 0 : (type2 & SIDE_RAID) ? 1 : -1;
    if (m_raidSide >= 0) {
        tagSYNC_SIDE& raid = m_raidSide == 0 ? t->General.Side1 : t->General.Side2;
        m_raidCacheDir = static_cast<WCHAR*>(calloc(kSidePathSize, sizeof(WCHAR)));
        if (m_raidCacheDir) {
            const WCHAR* stored = raid.Property.GetString("strCacheDir");
            if (stored && *stored) {
                SafeCopyW(m_raidCacheDir, stored, kSidePathSize);
                GrantFileAccess(m_raidCacheDir, nullptr, GENERIC_ALL);
            } else if (SetupTempFolder()) {
                const std::u16string base = std::u16string(GetTempFolderPath()) + u"RAID";
                MakeDirectory(base.c_str(), nullptr);
                const std::u16string folder = base + WcsFormat(u"/%04d", static_cast<int>(t->General.dwTaskID));
                MakeDirectory(folder.c_str(), nullptr);
                SafeCopyW(m_raidCacheDir, (folder + u"/").c_str(), kSidePathSize);
                raid.Property.SetString("strCacheDir", m_raidCacheDir);
            }
        }
    }

    t->Statistics.Reset(STATISTICS_ALL);
    // The bytes the copies move in this run, for the program's statistics
    // (kept across the resets of the run's recounts).
    t->Statistics.uKept[0] = 0;

    o.deleteMode = t->Delete.DeleteMode;
    o.deleteMode2 = t->Delete.DeleteMode2;
    o.mirror = o.deleteMode == DELETE_MIRROR;

    if (IsMailStoreSideKind(type1) || IsMailStoreSideKind(type2)) m_tree.SetCompareMode(2);

    // FTP-family sides: both-way and encrypting runs need binary transfers.
    const bool forceBinary = t->General.iDirection == DIRECTION_BOTH || t->Encryption.dwEncryptOpt != 0;
    for (tagSYNC_SIDE* side : {&t->General.Side1, &t->General.Side2}) {
        if (!(side->dwFileSys & SIDE_MASK_FTP)) continue;
        if (forceBinary)
            side->Property.SetInt("Adv.iTransferType", 1);
        else if (side->Property.GetInt("Adv.iTransferType") != 1)
            o.mirror = 0;
    }

    m_direction = t->iRunDirection;
    o.copyToSameFolder = t->Rename.bCopyToSameDirectory != 0;
    o.attachNumber = t->Rename.bAttachNumber != 0;
    if (t->iRunDirection != t->General.iDirection) {
        if (t->iRunDirection == 2) {
            o.deleteMode = 1;
            o.deleteMode2 = 0;
        } else if (t->iRunDirection == 3 || t->iRunDirection == 4) {
            m_direction = t->iRunDirection - 3;
            o.deleteMode = 3;
            o.deleteMode2 = 0;
        }
        o.copyToSameFolder = 0;
        o.attachNumber = 0;
    }

    o.copyFolderTimes = t->CopyOptions.bCopyFolderTimestamp && IsLocalOrShareSideKind(type1) &&
                        IsLocalOrShareSideKind(type2) && !(m_direction == 2 && t->dwStartArg1 == 0);

    t->ExcludeInclude.BuildWorkingList();
    if (t->iRunDirection == t->General.iDirection) {
        for (int i = 0; i < t->Rename.GetRuleCount(); ++i) {
            const tag_RENAME_ITEM* rule = t->Rename.RenameList.GetAt(i);
            const int cells = static_cast<int>(rule->varData.dataSize / sizeof(uint32_t)) + 1;
            std::vector<uint32_t> oldPattern(cells), newPattern(cells);
            uint32_t more = 0;
            if (!t->Rename.GetRenameRule(i, oldPattern.data(), cells, newPattern.data(), cells, more)) continue;
            auto* helper = new (std::nothrow) CRenameHelper();
            if (!helper) continue;
            helper->SplitNames(oldPattern.data(), newPattern.data(), static_cast<int>(more));
            m_renameRules.Add(helper);
        }
        if (t->General.iDirection != DIRECTION_BOTH) m_renameSide = t->General.iDirection == DIRECTION_1_TO_2 ? 1 : 0;
    }
    m_excludedFolders.Parse(t->ExcludeInclude.szExcludeSub);

    m_startTime = NowFileTime();
    m_times[0] = m_times[1] = m_startTime;
    m_notifyMask = 3;
    const std::u16string mutexName = WcsFormat(u"_VYK_%s_S_OBSEVER_MUTEX_%p", u"Tarvenix", static_cast<void*>(this));
    m_sinkMutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
    m_resumeEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    m_timeTolerance = 30000000;

    const bool drive1 = type1 & SIDE_GOOGLE_DRIVE, drive2 = type2 & SIDE_GOOGLE_DRIVE;
    o.googleDriveSide = drive1 && !drive2 ? 2 : drive2 && !drive1 ? -2 : 0;

    for (int i = 0; i < 2; ++i) {
        const tagSYNC_SIDE& side = i == 0 ? t->General.Side1 : t->General.Side2;
        const bool ftp = side.dwFileSys & SIDE_MASK_FTP;
        o.frontPage[i] = ftp ? side.Property.GetInt("bSupportFrontPage") : 0;
        o.accurateTime[i] = ftp ? side.Property.GetInt("Adv.bGetAccurateTime") : 0;
    }

    o.ageReference = t->Delete.bDeleteOldFiles || t->Filter.iIgnoreChangedInSeconds
                         ? static_cast<int64_t>(NowUtcFileTime())
                         : -1;
    o.oldFileThreshold = t->Delete.bDeleteOldFiles ? static_cast<int64_t>(t->Delete.iOldDays) * 864000000000LL : -1;
    m_lastScanSeconds = 60;
    m_monitorCycle = t->Misc.MonitorSyncCycle;
    m_monitorIdle = t->Misc.MonitorSyncIdle;

    o.filterActive = t->ExcludeInclude.GetItemCount() > 0 || m_excludedFolders.GetCount() > 0;
    o.resume = t->CopyOptions.bResumeFromBreakPoint != 0;
    o.shadowCopy = t->VSS.bUseVolumeShadowCopy != 0;
    o.backup = t->Backup.bBackup != 0;
    o.deleteOldFiles = t->Delete.bDeleteOldFiles != 0;
    o.ignoreDst = t->Filter.bIgnoreDstDifference != 0;
    o.scanSourceOnly = t->Filter.bOnlyScanSourceFolder && !t->Filter.bIgnoreDstDifference &&
                       t->General.iDirection != DIRECTION_BOTH;

    if (t->CopyOptions.bCopyNtfsPermissions) {
        static const WCHAR* const kPrivileges[] = {u"SeTakeOwnershipPrivilege", u"SeSecurityPrivilege",
                                                   u"SeBackupPrivilege", u"SeRestorePrivilege"};
        AdjustPrivileges(kPrivileges, 4, FALSE, nullptr);
    }
    m_workerCount = static_cast<int32_t>(t->CopyOptions.iNumOfThread > 32 ? 32 : t->CopyOptions.iNumOfThread);

    if (t->BandwidthLimit.bLimitSpeed && (IsRemoteSideKindNoRaid(type1) || IsRemoteSideKindNoRaid(type2))) {
        m_rateLimiter = new (std::nothrow) CRateLimiter(&t->BandwidthLimit);
        if (m_rateLimiter) t->dwSpeedLimitNow = m_rateLimiter->GetCurrentLimitKBs(0);
    }

    m_tree.RemoveAll();
    switch (t->Encryption.dwEncryptOpt) {
    case 1:
    case 4:
        o.nameEncryptMode = 1;
        break;
    case 2:
    case 3:
        o.nameEncryptMode = 2;
        break;
    default:
        o.nameEncryptMode = 0;
        break;
    }
    o.encryptName = static_cast<int32_t>(t->Encryption.bEncryptName);
    o.markerNames = t->Encryption.bAsVYK;
    o.nameStore = t->Encryption.bAsVYK || (t->Encryption.bEncryptName & 0x100) ? 1 : -1;

    SetTaskError(0, 1);
    m_refCount = 1;
}

CKestranehroniser::~CKestranehroniser()
{
    StopWorkers(1);
    EnterCriticalSection(&m_workerLock);
    ReleaseShadowCopy(1);
    delete m_systemProvider;
    CloseFileSystems();
    // The name layers are gone with the file systems; their ciphers now.
    for (CCryptFileName*& cipher : m_nameCiphers) {
        delete cipher;
        cipher = nullptr;
    }
    m_sharedFiles.CloseAllFiles();
    if (m_sinkMutex) WaitForSingleObject(m_sinkMutex, INFINITE);
    m_sinks.RemoveAll();
    if (m_sinkMutex) {
        ReleaseMutex(m_sinkMutex);
        CloseHandle(m_sinkMutex);
    }
    if (m_resumeEvent) CloseHandle(m_resumeEvent);
    delete m_rateLimiter;
    for (int i = 0; i < m_renameRules.GetCount(); ++i) delete m_renameRules.GetAt(i);
    free(m_raidCacheDir);
    free(m_shadowSavedPath);
    volatile WCHAR* secret = m_cryptPassword;
    for (size_t i = 0; i < sizeof m_cryptPassword / sizeof m_cryptPassword[0]; ++i) secret[i] = 0;
    if (m_errorTable) m_errorTable->Release();
    LeaveCriticalSection(&m_workerLock);
    delete m_monitorQueue;
    delete m_monitorHistory;
    delete m_monitorLog;
    DeleteCriticalSection(&m_monitorLock);
    DeleteCriticalSection(&m_workerLock);
    DeleteCriticalSection(&m_zipBackupLock);
}

HRESULT CKestranehroniser::QueryInterface(const GUID& iid, void** object)
{
    if (!object) return E_POINTER;
    if (!IsEqualGUID(iid, IID_IUnknown)) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
}

ULONG CKestranehroniser::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refCount)); }

ULONG CKestranehroniser::Release()
{
    const LONG count = InterlockedDecrement(&m_refCount);
    if (count == 0) {
        try {
            delete this;
        } catch (...) {
        }
    }
    return static_cast<ULONG>(count);
}

// The sides ask at every block of a transfer: while paused the next block
// reports progress, and that report is where the pause takes hold.
uint32_t CKestranehroniser::GetFileSysNotifyMask()
{
    return m_notifyMask | (m_paused ? FILESYS_NOTIFY_PROGRESS : 0);
}

void CKestranehroniser::OnFileSysMessage(uint64_t cookie, int32_t level, const WCHAR* text)
{
    (void)cookie;
    if (level == FILESYS_LOG_REFUSED_NAME) {
        if (text) RecordRefusedName(text);
        level = 4;   // and shown as a warning
    }
    std::u16string line;
    if (level != 0) line = WcsFormat(u"[%d]", static_cast<int>(level));
    if (text) line += text;
    if (line.size() > 1024) line.resize(1024);
    if (m_sinkMutex) WaitForSingleObject(m_sinkMutex, INFINITE);
    for (int i = 0; i < m_sinks.GetCount(); ++i) {
        ISyncNotify* sink = m_sinks.GetAt(i);
        if (sink->GetNotifyMask(m_task) & NOTIFY_MESSAGE) sink->OnMessage(m_task, static_cast<DWORD>(level), line.c_str());
    }
    if (m_sinkMutex) ReleaseMutex(m_sinkMutex);
}

void CKestranehroniser::RecordRefusedName(const WCHAR* text)
{
    if (m_errorTable) m_errorTable->AddText(text);
    InterlockedIncrement(reinterpret_cast<volatile LONG*>(&m_task->Statistics.nFail));
}

int CKestranehroniser::GetMailNotifyMask() { return GlobalSettings().bLogEmailDetail ? 1 : 0; }

void CKestranehroniser::OnMailMessage(const WCHAR* text, const WCHAR* detail)
{
    (void)detail;
    if (!text) return;
    const WCHAR* p = text;
    while (*p == u'\t' || *p == u'\n' || *p == u'\r' || *p == u' ') ++p;
    if (!*p) return;
    AppLogPrintf(u"Email (%s)--%s", m_title, p);
}

void CKestranehroniser::Abort()
{
    if (TaskStatus() != TASK_STATUS_ENDED) InterlockedExchange(&m_stop.value, 1);
    if (m_resumeEvent) SetEvent(m_resumeEvent);   // a paused run hears the stop
    if (m_stop) StopMonitor();
    EnterCriticalSection(&m_workerLock);
    // The real-time monitor and the worker pool hear the stop flag.
    for (tagSIDE_CONTEXT& side : m_sides)
        if (side.pFileSys) side.pFileSys->Abort();
    LeaveCriticalSection(&m_workerLock);
    AbortWorkers();
}

void CKestranehroniser::AddNotifySink(ISyncNotify* sink)
{
    if (!sink) return;
    if (m_sinkMutex) WaitForSingleObject(m_sinkMutex, INFINITE);
    if (m_sinks.Find(sink) < 0) m_sinks.Add(sink);
    DWORD mask = 0;
    for (int i = 0; i < m_sinks.GetCount(); ++i) mask |= m_sinks.GetAt(i)->GetNotifyMask(m_task);
    m_notifyMask = mask;
    if (m_sinkMutex) ReleaseMutex(m_sinkMutex);
}

void CKestranehroniser::RemoveNotifySink(ISyncNotify* sink)
{
    if (m_sinkMutex) WaitForSingleObject(m_sinkMutex, INFINITE);
    const int at = m_sinks.Find(sink);
    if (at >= 0) m_sinks.RemoveAt(at);
    DWORD mask = 0;
    for (int i = 0; i < m_sinks.GetCount(); ++i) mask |= m_sinks.GetAt(i)->GetNotifyMask(m_task);
    m_notifyMask = mask;
    if (m_sinkMutex) ReleaseMutex(m_sinkMutex);
}

DWORD CKestranehroniser::TaskStatus() const { return __atomic_load_n(&m_task->dwStatus, __ATOMIC_ACQUIRE); }

void CKestranehroniser::PostStatus(DWORD status, CFileTreeNode* detail)
{
    __atomic_store_n(&m_task->dwStatus, status, __ATOMIC_RELEASE);
    if (m_sinkMutex) WaitForSingleObject(m_sinkMutex, INFINITE);
    for (int i = 0; i < m_sinks.GetCount(); ++i) {
        ISyncNotify* sink = m_sinks.GetAt(i);
        if (sink->GetNotifyMask(m_task) & NOTIFY_STATE) sink->OnState(m_task, status, detail);
    }
    if (m_sinkMutex) ReleaseMutex(m_sinkMutex);
}

DWORD CKestranehroniser::SetTaskError(DWORD code, int asRunError)
{
    std::optional<std::u16string> text;
    if (code != 0) {
        if (m_errorTable) text = m_errorTable->GetText(code);
        else text = u"Unknown Error";
        // A failure always says something: the system's text of the code, or
        // the code itself, where nothing was registered for it.
        if (!text || text->empty()) {
            WCHAR message[256] = {};
            const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                           message, 256, nullptr);
            std::u16string system(message, n);
            while (!system.empty() && (system.back() == u'\r' || system.back() == u'\n' || system.back() == u' ')) system.pop_back();
            text = system.empty() ? WcsFormat(u"Error %u (0x%08X).", unsigned(code), unsigned(code)) : system;
        }
    }
    // The monitor's watch thread clears the error while the task thread
    // sets it: code and text change together.
    EnterCriticalSection(&m_monitorLock);
    // A clear error is left unwritten: the watch thread clears it on every
    // change it hears, while the task thread writes its logs from it.
    if (asRunError && GetRunError() != code) __atomic_store_n(&m_runError, code, __ATOMIC_RELAXED);
    if (m_task->dwLastError != code) m_task->dwLastError = code;
    if (code == 0) {
        if (m_task->szLastError[0]) m_task->szLastError[0] = 0;
    } else {
        SafeCopyW(m_task->szLastError, text->c_str(), 128);
    }
    LeaveCriticalSection(&m_monitorLock);
    return code;
}

DWORD CKestranehroniser::SetTaskErrorId(UINT id, int writeLog, int asRunError)
{
    if (writeLog) {
        WCHAR text[256] = {};
        if (AfxLoadString(id, text, 256) > 0) AppLogWrite(text);
    }
    return SetTaskError(0x84D40000u | id, asRunError);
}
