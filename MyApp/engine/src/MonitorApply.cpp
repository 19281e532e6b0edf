// The real-time monitor's loop on the task thread: settled queue records
// applied one by one to the tree and the other side, and the duties that
// come with time (retries, full re-syncs, results, a new backup folder).
#include <string>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "filesys/MarkedNames.h"
#include "filesys/SyncFileSysCryptName.h"
#include "engine/MonitorQueue.h"
#include "engine/MonitorRecordLog.h"
#include "foundation/Calendar.h"
#include "foundation/MsgLog.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "engine/SyncNotify.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

namespace {

// What a modified folder's contents may be given again.
constexpr uint32_t kModifiedFolderMask =
    ITEM_ACTION_COPIES_AND_DELETES | ITEM_ACTION_BACKUPS | ITEM_ACTION_NO_COPY_TO_1 | ITEM_ACTION_NO_COPY_TO_2;


const WCHAR* NamePartOf(const std::u16string& path)
{
    const size_t cut = path.find_last_of(u"/\\");
    return path.c_str() + (cut == std::u16string::npos ? 0 : cut + 1);
}

std::vector<std::u16string> SplitPath(const WCHAR* path)
{
    std::vector<std::u16string> parts;
    std::u16string part;
    for (const WCHAR* p = path; p && *p; ++p) {
        if (*p == u'\\' || *p == u'/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += *p;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

bool AnyOnSide(const CFileTreeNode* node, int side)
{
    for (int i = 0; node && i < node->GetCount(); ++i) {
        const CFileTreeItem* item = node->GetItem(i);
        if (const_cast<CFileTreeItem*>(item)->Side(side)->Current() != 0) return true;
        if (item->child && AnyOnSide(item->child, side)) return true;
    }
    return false;
}

struct tagSIDE_QUERY {
    int kind = 0;   // 0 missing, 1 file, 2 folder
    uint64_t time = 0;
    uint64_t size = 0;
    DWORD attributes = 0;
    BYTE precision = 0;
};

}   // namespace

// Sleeps in short slices so that a stop is heard at once.
static void MonitorSleep(const volatile LONG* stop, DWORD ms)
{
    for (DWORD slept = 0; slept < ms && !__atomic_load_n(stop, __ATOMIC_RELAXED); slept += 20) Sleep(20);
}

// The idle pause of the loop: a second, or less when the oldest queued
// record settles sooner.
DWORD CKestranehroniser::IdleWait()
{
    DWORD wait = 1000;
    EnterCriticalSection(&m_monitorLock);
    if (const tagMONITOR_EVENT_NODE* oldest = m_monitorQueue->Oldest()) {
        const uint64_t now = MonitorNow(), due = oldest->event.time + kMonitorSettleTime;
        const uint64_t ms = due > now ? (due - now) / 10000 + 1 : 0;
        if (ms < wait) wait = static_cast<DWORD>(ms < 20 ? 20 : ms);
    }
    LeaveCriticalSection(&m_monitorLock);
    return wait;
}

// The watch thread adds to the queue while the task thread takes from it.
void CKestranehroniser::StoreQueueLength()
{
    EnterCriticalSection(&m_monitorLock);
    __atomic_store_n(&m_monitorStats[1], m_monitorQueue ? m_monitorQueue->Count() : 0, __ATOMIC_RELAXED);
    LeaveCriticalSection(&m_monitorLock);
}

int CKestranehroniser::MonitorLoop()
{
    tagSYNC_ITEM* const t = m_task;
    if (!m_sides[0].pFileSys || !m_sides[1].pFileSys) {
        AppLogPrintf(u"Monitor: %s, File systems have not been initilized successfully.", m_title);
        return 0;
    }
    DWORD threadId = 0;
    m_watchThread = CreateThread(nullptr, 0, WatchThreadProc, this, 0, &threadId);
    if (!m_watchThread) {
        AppLogPrintf(u"Monitor: %s, Failed to create monitoring thread.", m_title);
        return 0;
    }
    const uint64_t t0 = MonitorNow();
    uint64_t lastRetry = t0, lastFull = t0, lastCacheClear = t0, lastActivity = t0;
    uint64_t mailReference = t0 - t0 % (60 * kMonitorSecond);
    uint64_t switchReference = t0 - t0 % kMonitorSwitchPeriod;
    m_monitorStats[0] = 0;
    m_monitorStats[1] = 0;

    while (!m_stop) {
        bool worked = false;
        uint64_t now = MonitorNow();
        if (now > lastRetry && now - lastRetry > kMonitorRetryPeriod) {
            RetryFailedItems();
            lastRetry = MonitorNow();
        }
        EnterCriticalSection(&m_monitorLock);
        const int queued = m_monitorQueue->Count();
        LeaveCriticalSection(&m_monitorLock);
        if (queued > 0 && DrainMonitorQueue() > 0) {
            if (m_monitorLog) m_monitorLog->Flush(0);
            SetTaskError(GetRunError(), 0);
            worked = true;
            lastActivity = MonitorNow();
        }
        if (m_stop) break;
        now = MonitorNow();
        // The task's periods, raised by the run to at least its scan's time.
        const uint64_t cycle = uint64_t(m_monitorCycle) * kMonitorSecond;
        const uint64_t idle = uint64_t(m_monitorIdle) * kMonitorSecond;
        const bool requested = __atomic_load_n(&m_fullSyncRequest, __ATOMIC_SEQ_CST) != 0;
        if ((cycle && now - lastFull > cycle) || (idle && (requested || now - lastActivity > idle))) {
            const uint64_t clearEvery = cycle > kMonitorSwitchPeriod ? cycle : kMonitorSwitchPeriod;
            if (now - lastCacheClear > clearEvery) {
                for (int i = 0; i < 2; ++i)
                    if (m_sides[i].pFileSys) m_sides[i].pFileSys->ClearCache();
                lastCacheClear = now;
            }
            MonitorFullSync();
            lastFull = lastActivity = MonitorNow();
            worked = true;
        }
        now = MonitorNow();
        if (t->Misc.MonitorMail && now - mailReference > uint64_t(t->Misc.MonitorMail) * kMonitorSecond) {
            RecountStatistics(kMonitorRecount);
            mailReference = now;
            m_times[1] = NowFileTime();
            WriteRunLogs(0);
        } else if (now - switchReference <= kMonitorSwitchPeriod) {
            if (TaskStatus() != RUN_STATUS_MONITORING) PostStatus(RUN_STATUS_MONITORING, nullptr);
            if (!worked) MonitorSleep(&m_stop.value, IdleWait());
            continue;
        } else {
            RecountStatistics(kMonitorRecount);
            m_times[1] = NowFileTime();
            WriteRunLogs(1);
        }
        if (now - switchReference > kMonitorSwitchPeriod) {
            SwitchMonitorBackupFolder();
            SYSTEMTIME local{};
            GetLocalTime(&local);
            local.wMinute = local.wSecond = local.wMilliseconds = 0;
            FILETIME hour{};
            SystemTimeToFileTime(&local, &hour);
            m_startTime = (uint64_t(hour.dwHighDateTime) << 32) | hour.dwLowDateTime;
            const uint64_t clock = MonitorNow();
            switchReference = clock - clock % kMonitorSwitchPeriod;
        }
        StoreQueueLength();
        if (TaskStatus() != RUN_STATUS_MONITORING) PostStatus(RUN_STATUS_MONITORING, nullptr);
    }
    StopMonitor();
    WaitForSingleObject(m_watchThread, INFINITE);
    CloseHandle(m_watchThread);
    m_watchThread = nullptr;
    return 1;
}

void CKestranehroniser::MonitorFullSync()
{
    tagSYNC_ITEM* const t = m_task;
    ClearRetryList();
    EnterCriticalSection(&m_monitorLock);
    m_monitorQueue->RemoveAll();
    m_monitorHistory->RemoveAll();
    LeaveCriticalSection(&m_monitorLock);
    t->ExcludeInclude.BuildWorkingList();
    m_excludedFolders.Parse(t->ExcludeInclude.szExcludeSub);
    m_options.shadowCopy = t->VSS.bUseVolumeShadowCopy != 0;
    m_options.backup = t->Backup.bBackup != 0;
    SetTaskError(0, 0);
    AppLogPrintf(u"Monitor: Full sync. -%s,", m_title);
    t->Statistics.Reset(STATISTICS_ALL);
    ResyncFolder(0, nullptr, 3, 0xFFFFFFFFu, MonitorNow(), -1);
    // An attached file view shows the whole tree's counts and sizes.
    if (t->pFileView) RecountStatistics(kViewRecount);
    __atomic_store_n(&m_parentChanges[0], 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&m_parentChanges[1], 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&m_fullSyncRequest, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&m_wakeUps, 0, __ATOMIC_SEQ_CST);
    if ((t->General.Side1.dwFileSys | t->General.Side2.dwFileSys) & 0x20) {
        PostStatus(RUN_STATUS_FINISHING, nullptr);
        for (tagSIDE_CONTEXT& side : m_sides)
            if (side.pFileSys) side.pFileSys->Flush();
    }
    SetTaskError(GetRunError(), 0);
    PostStatus(RUN_STATUS_MONITORING, nullptr);
    FILETIME utc;
    NowUtcFileTime(&utc);
    SetTaskLastRunTime(t, &utc);
    m_times[1] = NowFileTime();
    WriteRunLogs(1);
    if (m_taskMngr) m_taskMngr->SetTasksModified(t->bServiceTask, 1);
    ClearRetryList();
}

void CKestranehroniser::SwitchMonitorBackupFolder()
{
    tagSYNC_ITEM* const t = m_task;
    if (t->Backup.dwSubFolderMode) AppLogPrintf(u"Monitor sync: Switch Backup Folder. %s ", m_title);
    BuildBackupFolderName();
    ClearRetryList();
    NotifyItemRemoved(WholeTreeItem());
    EnterCriticalSection(&m_workerLock);
    m_tree.RemoveAll();
    LeaveCriticalSection(&m_workerLock);
    SetTaskError(0, 0);
}

int CKestranehroniser::DrainMonitorQueue()
{
    tagSYNC_ITEM* const t = m_task;
    std::u16string pendingOld;
    bool prepared = false;
    int lastAction = 0, applied = 0;
    auto prepare = [&] {
        if (prepared) return;
        prepared = true;
        PostStatus(RUN_STATUS_EXECUTING_MONITOR, nullptr);
        BeginProgress();
        if (IsShadowCopyNeeded() || m_fileInUse) CreateShadowCopy(0);
    };
    while (!m_stop) {
        EnterCriticalSection(&m_monitorLock);
        const uint64_t now = MonitorNow();
        tagMONITOR_EVENT_NODE* node = m_monitorQueue->Oldest();
        if (!node) {
            LeaveCriticalSection(&m_monitorLock);
            Sleep(100);
            break;
        }
        tagMONITOR_EVENT& e = node->event;
        if (e.time > now || now - e.time < kMonitorSettleTime) {
            LeaveCriticalSection(&m_monitorLock);
            break;
        }
        if (e.expected) {
            m_monitorQueue->Remove(node);
            LeaveCriticalSection(&m_monitorLock);
            continue;
        }
        if (e.action == FILE_ACTION_RENAMED_OLD_NAME) {
            if (!node->newer) {
                if (now - e.time > kMonitorUnpairedRename) m_monitorQueue->Remove(node);
                LeaveCriticalSection(&m_monitorLock);
                break;
            }
            if (node->newer->event.action != FILE_ACTION_RENAMED_NEW_NAME) {
                RecordRemoved(node, u"Rename: Missing New", WantsMonitorRecords());
                LeaveCriticalSection(&m_monitorLock);
                continue;
            }
        }
        tagMONITOR_EVENT record;
        record.Init();
        const int copied = e.CopyTo(&record);
        m_monitorQueue->Remove(node);
        StoreQueueLength();
        LeaveCriticalSection(&m_monitorLock);
        if (!copied) continue;
        const std::u16string name(record.name, record.nameSize / sizeof(WCHAR));
        const int action = record.action;
        const bool young = t->Filter.iIgnoreChangedInSeconds > 0 && action == FILE_ACTION_MODIFIED &&
                           now - record.time < uint64_t(t->Filter.iIgnoreChangedInSeconds) * kMonitorSecond;
        const bool version = GetCompanionNameKind(NamePartOf(name)) != 0;
        const int side = record.side;
        const DWORD id = static_cast<DWORD>(record.id);
        record.Free();
        if (young || version) continue;
        // The decisions measure ages from the last applied change, not from
        // the run's start.
        if (m_options.ageReference >= 0)
            __atomic_store_n(&m_options.ageReference, static_cast<int64_t>(NowUtcFileTime()), __ATOMIC_RELEASE);
        prepare();
        ++applied;
        lastAction = action;
        switch (action) {
        case FILE_ACTION_ADDED: ApplyMonitorChanges(id, side ? MONITOR_ADDED_2 : MONITOR_ADDED_1, name.c_str(), nullptr); break;
        case FILE_ACTION_REMOVED:
            ApplyMonitorChanges(id, side ? MONITOR_REMOVED_2 : MONITOR_REMOVED_1, name.c_str(), nullptr);
            break;
        case FILE_ACTION_MODIFIED:
            ApplyMonitorChanges(id, side ? MONITOR_MODIFIED_2 : MONITOR_MODIFIED_1, name.c_str(), nullptr);
            break;
        case FILE_ACTION_RENAMED_OLD_NAME: pendingOld = name; break;
        case FILE_ACTION_RENAMED_NEW_NAME:
            if (!pendingOld.empty()) {
                ApplyMonitorChanges(id, side ? MONITOR_RENAMED_2 : MONITOR_RENAMED_1, pendingOld.c_str(), name.c_str());
                pendingOld.clear();
            } else {
                ApplyMonitorChanges(id, side ? MONITOR_ADDED_2 : MONITOR_ADDED_1, name.c_str(), nullptr);
            }
            break;
        default: break;
        }
    }
    const bool parents = __atomic_load_n(&m_parentChanges[0], __ATOMIC_SEQ_CST) > 0 ||
                         __atomic_load_n(&m_parentChanges[1], __ATOMIC_SEQ_CST) > 0;
    if (parents && lastAction != FILE_ACTION_ADDED && lastAction != FILE_ACTION_MODIFIED) {
        prepare();
        ++applied;
        ResyncFolder(0, nullptr, 3, 0xFFFFFFFFu, MonitorNow(), 0);
        __atomic_store_n(&m_parentChanges[0], 0, __ATOMIC_SEQ_CST);
        __atomic_store_n(&m_parentChanges[1], 0, __ATOMIC_SEQ_CST);
    }
    if (!prepared) return applied;
    StopWorkers(0);
    if (m_shadowRefs > 0) ReleaseShadowCopy(0);
    RecountStatistics(kMonitorRecount);
    StoreQueueLength();
    m_fileInUse = 0;
    __atomic_store_n(&m_wakeUps, 0, __ATOMIC_SEQ_CST);
    NotifyProgressDone();
    PostStatus(RUN_STATUS_MONITORING, nullptr);
    return applied;
}

// The stored names of a side whose names are encrypted, as the watcher
// reports them, back to the plain names the tree and the layer use.
void CKestranehroniser::DecodeMonitorNames(int side, std::vector<std::u16string>& parts)
{
    if (!m_sides[side].bEncryptedNames) return;
    auto* layer = dynamic_cast<CSyncFileSys_CryptNameLayer*>(m_sides[side].pFileSys);
    if (!layer && m_encryptedSide == side + 1) layer = dynamic_cast<CSyncFileSys_CryptNameLayer*>(m_nameLayers[0]);
    if (!layer) return;
    for (std::u16string& part : parts) {
        std::u16string plain;
        if (layer->DecodeStoredName(part.c_str(), &plain) && !plain.empty()) part = plain;
    }
}

// One-way with renaming rules: the target side's version of a source path
// is the name the rules give it (time from the source's file when it is
// still there). False when no rule renames it.
bool CKestranehroniser::MonitorTargetVersion(const std::vector<std::u16string>& source, const WCHAR* timeFrom,
                                             std::vector<std::u16string>& target)
{
    target = source;
    if (source.empty() || !m_renameRules.GetCount()) return false;
    const int src = GetRunDirection() == 1 ? 1 : 0;
    std::u16string relative;
    for (const std::u16string& part : source) relative += (relative.empty() ? u"" : u"/") + part;
    FILETIME time{};
    if (CSyncFileSys* fs = m_sides[src].pFileSys) {
        ULONGLONG size = 0;
        DWORD attributes = 0;
        BYTE precision = 0;
        const std::u16string full = MonitorFullPath(src, timeFrom, static_cast<uint32_t>(WcsLen(timeFrom) * 2));
        if (!fs->QueryFileInfo(full.c_str(), &time, &size, &attributes, &precision)) time = FILETIME{};
    }
    std::u16string name;
    if (!ApplyRenameRules(relative.c_str(), &time, name) || name.empty()) return false;
    // A new name with folders in it adds components: the change is then
    // ignored by the caller (different depths).
    std::vector<std::u16string> renamed = SplitPath(name.c_str());
    target.pop_back();
    target.insert(target.end(), renamed.begin(), renamed.end());
    return true;
}

// The pair item a compare made for a file (its name, an arrow, the
// target's name), or null.
static CFileTreeItem* FindPairItem(CFileTreeNode* node, const std::u16string& name, int source)
{
    const std::u16string key = source ? u"<==" + name : name + u"==>";
    for (int i = 0; node && i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        if (!item || !(item->secondPartOffset & 0x7FF)) continue;
        const std::u16string whole = item->GetName();
        if (source ? (whole.size() > key.size() && whole.compare(whole.size() - key.size(), key.size(), key) == 0)
                   : whole.compare(0, key.size(), key) == 0)
            return item;
    }
    return nullptr;
}

int CKestranehroniser::ApplyMonitorChanges(DWORD id, int kind, const WCHAR* path, const WCHAR* newPath)
{
    const MonitorEventScope scope(m_monitorEvent, id);
    tagSYNC_ITEM* const t = m_task;
    if (!path || !*path) return 1;
    std::vector<std::u16string> parts = SplitPath(path);
    if (parts.empty()) return 1;
    if (!t->Filter.bIncludeDir && parts.size() > 1) return 1;
    const bool removal = kind == MONITOR_REMOVED_1 || kind == MONITOR_REMOVED_2;
    if (removal && (t->Delete.DeleteMode == 0 || t->Delete.DeleteMode == 4)) return 1;
    const bool rename = kind == MONITOR_RENAMED_1 || kind == MONITOR_RENAMED_2;
    // The side whose version names the item in the tree (the side the
    // change is carried out on for removals and renames from side 1).
    const int lookup = kind == MONITOR_ADDED_2 || kind == MONITOR_REMOVED_1 || kind == MONITOR_RENAMED_1 ||
                               kind == MONITOR_MODIFIED_2
                           ? 1
                           : 0;
    const int reporter = kind == MONITOR_ADDED_2 || kind == MONITOR_REMOVED_2 || kind == MONITOR_RENAMED_2 ||
                                 kind == MONITOR_MODIFIED_2
                             ? 1
                             : 0;
    std::vector<std::u16string> newParts = SplitPath(newPath);
    // Names a side stores encrypted arrive as stored: decoded first.
    DecodeMonitorNames(reporter, parts);
    DecodeMonitorNames(reporter, newParts);
    std::u16string plainNew;
    for (const std::u16string& part : newParts) plainNew += (plainNew.empty() ? u"" : u"/") + part;

    // Each side's version of the path: the renaming rules of a one-way
    // task name the target's copy.
    std::vector<std::u16string> version[2] = {parts, parts}, newVersion[2] = {newParts, newParts};
    const int direction = GetRunDirection();
    const bool sameFolder = m_options.copyToSameFolder && direction != DIRECTION_BOTH;
    if (sameFolder && ((removal && parts.size() > 1) || (rename && (parts.size() > 1 || newParts.size() > 1)))) {
        // A sub-folder's file went into the target's root, where other
        // files of its name may have gone too: nothing is removed there,
        // a renamed file is copied under its new name.
        if (removal || newParts.empty()) return 1;
        const int from = direction == 1 ? 1 : 0;
        if (reporter != from) return 1;
        return ApplyMonitorChanges(id, from ? MONITOR_ADDED_2 : MONITOR_ADDED_1, plainNew.c_str(), nullptr);
    }
    if (direction != DIRECTION_BOTH && m_renameRules.GetCount() && (removal || rename)) {
        const int src = direction == 1 ? 1 : 0;
        std::u16string sourcePath;
        for (const std::u16string& part : parts) sourcePath += (sourcePath.empty() ? u"" : u"/") + part;
        MonitorTargetVersion(parts, rename && !plainNew.empty() ? plainNew.c_str() : sourcePath.c_str(), version[1 - src]);
        if (rename && !newParts.empty()) MonitorTargetVersion(newParts, plainNew.c_str(), newVersion[1 - src]);
    }
    if (version[0].size() != version[1].size() || newVersion[0].size() != newVersion[1].size()) return 1;

    const int wanted = WantsMonitorRecords();
    const bool isMarker = WcsICmp(parts.back().c_str(), kExcludeFolderMarker) == 0;
    const std::u16string reported = [&] {
        std::u16string r;
        for (const std::u16string& part : parts) r += (r.empty() ? u"" : u"/") + part;
        return r;
    }();
    const std::u16string shown = MonitorFullPath(reporter, reported.c_str(), static_cast<uint32_t>(reported.size() * 2));
    const WCHAR* actionText = GetActionText(static_cast<DWORD>(kind), 0);
    // Same-folder mode: the target's copy is in its root, under the final name.
    const int single = sameFolder ? (direction == 1 ? 0 : 1) : -1;

    CFileTreeNode* node = &m_tree;
    std::u16string relative[2];   // '/' separated, per side
    for (size_t k = 0; k < parts.size() && !m_stop; ++k) {
        const bool last = k + 1 == parts.size();
        const std::u16string names[2] = {version[0][k], version[1][k]};
        const std::u16string& name = names[lookup];
        for (int side = 0; side < 2; ++side) {
            if (side == single) {
                relative[side] = names[side];
                continue;
            }
            if (!relative[side].empty()) relative[side] += u'/';
            relative[side] += names[side];
        }
        EnterCriticalSection(&m_workerLock);
        CFileTreeItem* item = node->FindItem(name.c_str(), 2);
        const bool markedFolder = item && item->child && item->child->FindIndex(kExcludeFolderMarker, 0) >= 0;
        LeaveCriticalSection(&m_workerLock);
        if (markedFolder && !(last && isMarker) && !rename) return 1;

        // What each side holds now; the changed name is not asked for where
        // it went away. The folders above it are asked for on both sides.
        tagSIDE_QUERY q[2];
        for (int side = 0; side < 2; ++side) {
            if (last && side == 0 && (kind == MONITOR_REMOVED_1 || kind == MONITOR_RENAMED_1)) continue;
            if (last && side == 1 && (kind == MONITOR_REMOVED_2 || kind == MONITOR_RENAMED_2)) continue;
            if (side == single && !last) continue;
            CSyncFileSys* fs = m_sides[side].pFileSys;
            if (!fs) continue;
            const std::u16string full =
                MonitorFullPath(side, relative[side].c_str(), static_cast<uint32_t>(relative[side].size() * 2));
            FILETIME modified{};
            ULONGLONG size = 0;
            q[side].kind = fs->QueryFileInfo(full.c_str(), &modified, &size, &q[side].attributes, &q[side].precision);
            q[side].time = (uint64_t(modified.dwHighDateTime) << 32) | modified.dwLowDateTime;
            q[side].size = size;
        }
        // An object store has no folders of its own: a folder on the other
        // side counts as there too.
        for (int side = 0; side < 2; ++side) {
            const DWORD type = side ? t->General.Side2.dwFileSys : t->General.Side1.dwFileSys;
            if ((type & SIDE_MASK_OBJECT_STORE) && q[side].kind == 0 && q[1 - side].kind == 2) q[side] = q[1 - side];
        }
        const bool folder = !last || (item ? item->IsFolder() : (q[0].kind == 2 || q[1].kind == 2));
        // Same-folder mode copies files only, each into the target's root.
        if (last && folder && sameFolder) return 1;
        uint32_t filter = IsExcludedPath(relative[lookup].c_str(), folder ? 1 : 0);
        if ((filter && GetFilterState(filter) == 0) || (folder && !t->Filter.bIncludeDir)) return 0;

        int kindNow = kind;
        if (last) {
            if (kind == MONITOR_MODIFIED_1 && !q[1].kind) kindNow = MONITOR_ADDED_1;
            if (kind == MONITOR_MODIFIED_2 && !q[0].kind) kindNow = MONITOR_ADDED_2;
            if (rename && !q[0].kind && !q[1].kind) {
                // Neither side has the old name: the new name, if not
                // already on both, is copied as a new file.
                if (plainNew.empty()) return 1;
                return ApplyMonitorChanges(id, kind == MONITOR_RENAMED_2 ? MONITOR_ADDED_2 : MONITOR_ADDED_1,
                                           plainNew.c_str(), nullptr);
            }
            // The engine's own copy coming back: the item already holds it.
            for (int from = 0; from < 2 && item && !item->IsFolder(); ++from) {
                if (kindNow != (from ? MONITOR_ADDED_2 : MONITOR_ADDED_1)) continue;
                const uint32_t planned = item->action & ITEM_ACTION_ALL;
                const bool ours = from ? (planned == 1 || planned == 256) : (planned == 2 || planned == 128);
                const uint64_t recorded = item->Side(1 - from)->time, current = q[from].time;
                const uint64_t delta = recorded > current ? recorded - current : current - recorded;
                if (item->result == 0 && ours && q[from].kind && delta <= m_timeTolerance) {
                    if (wanted)
                        AddMonitorRecord(id, kMonitorIgnored, actionText, shown.c_str(),
                                         from ? u"Stop Reflected" : u"Stop reflected");
                    return 1;
                }
            }
        }

        EnterCriticalSection(&m_workerLock);
        // Where each side's entry is: the target's of a same-folder copy in the root.
        CFileTreeNode* const at[2] = {single == 0 ? &m_tree : node, single == 1 ? &m_tree : node};
        CFileTreeItem* entries[2] = {at[0]->FindItem(names[0].c_str(), folder ? 1 : 0),
                                     at[1]->FindItem(names[1].c_str(), folder ? 1 : 0)};
        for (int side = 0; side < 2; ++side)
            if (entries[side] && !q[side].kind && (side != single || last))
                entries[side]->Side(side)->state &= static_cast<uint8_t>(~7);
        if (item) {
            for (int side = 0; side < 2; ++side)
                if (side != single || at[side] == node) item->Side(side)->state &= static_cast<uint8_t>(~7);
        }
        int isNew = 0;
        for (int side = 0; side < 2; ++side) {
            if (!q[side].kind) continue;
            const uint32_t attributes = q[side].attributes | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
            at[side]->AddEntry(names[side].c_str(), folder ? 1 : 0, side, q[side].time, q[side].size, attributes, 0,
                           q[side].size, static_cast<uint8_t>(q[side].precision ? q[side].precision : 3), &isNew, 0,
                           0, 0, 0);
        }
        item = node->FindItem(name.c_str(), folder ? 1 : 0);
        // The exclusion rules decide anew (a pair's target entry was set
        // aside by the run that wrote it).
        if (item) SetFilterFlags(item, 0x100FF, filter, 0);
        if (item && !rename) item->action = 0;
        LeaveCriticalSection(&m_workerLock);
        if (!q[0].kind && !q[1].kind && !(rename && item)) {
            if (wanted) AddMonitorRecord(id, kMonitorIgnored, actionText, shown.c_str(), u"Not Exist");
            return 1;
        }
        if (!item) return 1;
        if (isNew) ++t->Statistics.nCount;
        if (!last) {
            if (!item->child) return 1;
            node = item->child;
            continue;
        }

        // The changed item itself.
        const uint64_t now = MonitorNow();
        if (folder) {
            if (removal) {
                const int side = kind == MONITOR_REMOVED_2 ? 0 : 1;
                const uint32_t mask = side == 0 ? ITEM_ACTION_DELETE_1_BACKUP : ITEM_ACTION_DELETE_2_BACKUP;
                if (!item->Side(side)->Current()) return 1;
                ResyncFolderForDelete(id, item->child, 3, mask, -1);
                const std::u16string full = ItemPath(side + 1, item);
                DWORD code = RemoveFolderItem(side, item);
                if (code == 0 && WantsOwnChangeRecords()) ExpectOwnChange(side == 0 ? ITEM_ACTION_DELETE_1 : ITEM_ACTION_DELETE_2, full.c_str(), nullptr);
                if (wanted) AddMonitorResult(id, u"REMOVE", full.c_str(), static_cast<int32_t>(code));
                CountItemResult(item, static_cast<int32_t>(code));
                item->result = static_cast<int32_t>(code);
            } else if (kindNow == MONITOR_ADDED_1 || kindNow == MONITOR_ADDED_2) {
                const int to = kindNow == MONITOR_ADDED_1 ? 1 : 0;
                ResyncFolder(id, item->child, 3, to ? (ITEM_ACTION_COPY_1TO2_BACKUP | ITEM_ACTION_DELETE_2) : (ITEM_ACTION_COPY_2TO1_BACKUP | ITEM_ACTION_DELETE_1), now, -1);
                if (!item->Side(to)->Current()) {
                    if (AnyOnSide(item->child, to)) {
                        item->Side(to)->state = static_cast<uint8_t>((item->Side(to)->state & ~7) | 1);
                    } else if (t->CopyOptions.bCopyEmptyFolder) {
                        const std::u16string full = ItemPath(to + 1, item);
                        const DWORD code = m_sides[to].pFileSys->MakeFolder(full.c_str());
                        if (code == 0 || code == ERROR_ALREADY_EXISTS) {
                            item->Side(to)->state = static_cast<uint8_t>((item->Side(to)->state & ~7) | 1);
                            if (WantsOwnChangeRecords()) ExpectOwnChange(to ? ITEM_ACTION_COPY_1TO2 : ITEM_ACTION_COPY_2TO1, full.c_str(), nullptr);
                        }
                        if (wanted) AddMonitorResult(id, u"ADD", full.c_str(), code == ERROR_ALREADY_EXISTS ? 0 : static_cast<int32_t>(code));
                    }
                }
            } else if (kindNow == MONITOR_MODIFIED_1 || kindNow == MONITOR_MODIFIED_2) {
                const uint32_t leaving = kindNow == MONITOR_MODIFIED_1 ? ITEM_ACTION_LEAVES_2 : ITEM_ACTION_LEAVES_1;
                if (!t->Misc.MonitorIgnoreSubChange && !(item->action & leaving)) {
                    item->action = 0;
                    ResyncFolder(id, item->child, 3, kModifiedFolderMask, now, 0);
                }
            } else if (rename) {
                const std::vector<std::u16string>& to = newVersion[kind == MONITOR_RENAMED_2 ? 0 : 1];
                if (!to.empty()) RenameOnOtherSide(id, kind, to.back().c_str(), 1, node, item);
            }
            NotifyItemUpdate(item, 0, 0);
            return 1;
        }
        if (rename) {
            // The new name on the side renamed on, as a full run names it there.
            const std::vector<std::u16string>& to = newVersion[kind == MONITOR_RENAMED_2 ? 0 : 1];
            if (to.empty()) return 1;
            if (m_filterTypes[0] && !m_filter.IsMatchAll()) {
                const bool excluded = (m_filter.IsMatch(newParts.back().c_str()) != 0) == (t->Filter.bExclude != 0);
                SetFilterFlags(item, 0x300, excluded ? 0x100 : 0x200, 0);
            }
            if (item->GetFilterState()) RenameOnOtherSide(id, kind, to.back().c_str(), 0, node, item);
            NotifyItemUpdate(item, 0, 0);
            return 1;
        }
        // A worker still busy with this item finishes first.
        while (IsItemHeldByOtherWorker(item, 0) && !m_stop) Sleep(10);
        static const struct {
            int kind;
            uint32_t mask;
        } kMasks[] = {{MONITOR_ADDED_1, ITEM_ACTION_COPY_1TO2_BACKUP},
                      {MONITOR_ADDED_2, ITEM_ACTION_COPY_2TO1_BACKUP},
                      {MONITOR_REMOVED_2, ITEM_ACTION_DELETE_1_BACKUP},
                      {MONITOR_REMOVED_1, ITEM_ACTION_DELETE_2_BACKUP},
                      {MONITOR_MODIFIED_1, ITEM_ACTION_COPY_1TO2_BACKUP | ITEM_ACTION_DELETE_2 | ITEM_ACTION_NO_COPY_TO_2},
                      {MONITOR_MODIFIED_2, ITEM_ACTION_COPY_2TO1_BACKUP | ITEM_ACTION_DELETE_1 | ITEM_ACTION_NO_COPY_TO_1}};
        uint32_t mask = 0;
        for (const auto& m : kMasks)
            if (m.kind == kindNow) mask = m.mask;
        // The side the copy goes to is compared as if it never held the file
        // (a file added again must not look deleted there since the last
        // sync); both states come back when nothing is done.
        const uint8_t states[2] = {item->side1.state, item->side2.state};
        const int setAside = kindNow == MONITOR_ADDED_1 ? 1 : kindNow == MONITOR_ADDED_2 ? 0 : -1;
        if (setAside >= 0) item->Side(setAside)->state &= static_cast<uint8_t>(~0x38);
        const int index = node->IndexOfItem(item);
        if (item->GetFilterState() != 0) CompareItemInline(node, index, static_cast<int>(mask), 797);
        // A renaming rule made a pair (the name and the target's name): that
        // item carries the action.
        CFileTreeItem* const compared = item;
        if (!item->action && (m_renameRules.GetCount() || sameFolder) && direction != DIRECTION_BOTH) {
            EnterCriticalSection(&m_workerLock);
            CFileTreeItem* pair = FindPairItem(node, item->GetName(), direction == 1 ? 1 : 0);
            LeaveCriticalSection(&m_workerLock);
            if (pair && pair->action && (pair->marks & ITEM_MARK_SELECTED)) item = pair;
        }
        if (removal) {
            const int from = kind == MONITOR_REMOVED_2 ? 0 : 1;
            if (item->Side(from)->Current() && item->GetFilterState() != 0) {
                item->action = from == 0 ? ITEM_ACTION_DELETE_1_BACKUP : ITEM_ACTION_DELETE_2_BACKUP;
                item->result = ITEM_RESULT_PENDING;
                item->marks |= ITEM_MARK_SELECTED;
            }
        }
        if (!item->action || item->result != ITEM_RESULT_PENDING || !(item->marks & ITEM_MARK_SELECTED)) {
            compared->side1.state = states[0];
            compared->side2.state = states[1];
            if (wanted) AddMonitorRecord(id, kMonitorIgnored, actionText, shown.c_str(), u"(By Filter)");
        } else {
            SYSTEMTIME local{};
            GetLocalTime(&local);
            if (IsLargeFileHeldBack(item, t->Filter.bNoCopyLargeFileAtDaytime, t->Filter.dwLargeFileSizeMB,
                                    m_sides[2].pFileSys != nullptr, local.wHour)) {
                item->result = -10;
                if (wanted) AddMonitorRecord(id, kMonitorIgnored, actionText, shown.c_str(), u"(By Time Filter)");
            } else {
                DispatchItemAction(node, item, static_cast<int>(id), nullptr);
            }
            // The set-aside state back, unless the action already recorded
            // the sides as synchronised.
            if (setAside >= 0) {
                tagSIDE_INFO* r = compared->Side(setAside);
                uint8_t current = __atomic_load_n(&r->state, __ATOMIC_ACQUIRE);
                if (!(current & 0x38))
                    __atomic_compare_exchange_n(&r->state, &current,
                                                static_cast<uint8_t>(current | (states[setAside] & 0x38)), false,
                                                __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
            }
        }
        if (removal && isMarker) ResyncFolder(id, node, 3, 0xFFFFFFFFu, now, -1);
        NotifyItemUpdate(item, 0, 0);
    }
    return 1;
}
