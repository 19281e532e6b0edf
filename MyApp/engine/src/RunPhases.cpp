// The run phases of a task: Run dispatches the phase bits to the start
// phase (title, before-task application), scan and compare, the execution
// with its retries of failed items, the after-run actions with the
// cost-time line, and the start of monitoring. The cooperative pause lives
// here as well: a paused run waits at the next block of a transfer or
// before the next item, never inside a lock.
#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>

#include "engine/Kestranehroniser.h"
#include "engine/MonitorRecordLog.h"
#include "engine/PurgeBackups.h"
#include "engine/ScanCache.h"
#include "filesys/CryptFileName.h"
#include "filesys/TempTarget.h"
#include "foundation/Buffers.h"
#include "foundation/CErrorMessage.h"
#include "foundation/Calendar.h"
#include "foundation/MsgLog.h"
#include "foundation/PathUtils.h"
#include "foundation/SafeText.h"
#include "net/HttpRequest.h"
#include "net/WinHttpClasses.h"
#include "platform/codepage.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "platform/wstr.h"
#include "tasks/Schedule.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/SyncSide.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskStatistics.h"
#include "ResourceIds.h"

// ---- call points of work that lands in files of its own ----
// Each keeps a run whole while its part is missing: the task log and
// result (RunLogs.cpp), the
// add-on's end call and the real-time monitor. Replace the body, not the
// call.
namespace {

int CallBeforeTaskApplication(CKestranehroniser* engine) { return engine->RunBeforeTaskApplication(); }
void CallStopWorkers(CKestranehroniser* engine, int final) { engine->StopWorkers(final); }
void CallReadMetaFiles(CKestranehroniser* engine) { engine->ReadMetaFiles(); }
void CallWriteMetaFiles(CKestranehroniser* engine) { engine->WriteMetaFiles(); }
void CallWriteTaskLogAndResult(CKestranehroniser* engine) { engine->WriteRunLogs(0); }
void CallAddOnRunEnd(CKestranehroniser* engine) { engine->AddOnRunEnd(); }
int CallRunRealtimeMonitor(CKestranehroniser* engine) { return engine->RunMonitor(); }
// A due full backup goes into a version folder of its own.
void CallPrepareVersionFolder(CKestranehroniser* engine)
{
    engine->SetBackupFolderSuffix(u"Full Backup");
    engine->BuildBackupFolderName();
}

}   // namespace

namespace {

bool IsMonitorTask(const tagSYNC_ITEM* t) { return (t->Schedule.ScheduleMode & SCHEDULE_REALTIME) != 0; }
bool IsInteractive(const tagSYNC_ITEM* t) { return t->bRunStarted != 0; }
bool UsesNoCache(const tagSYNC_ITEM* t) { return t->bShellTask || t->iTaskKind == TASK_KIND_SHELL_ENCRYPT; }

// "[id] name", else side 1's address with the direction and side 2's.
void BuildTitle(const tagSYNC_ITEM* t, WCHAR* title, int size)
{
    const unsigned id = t->General.dwTaskID;
    std::u16string text;
    if (t->General.szTaskName[0]) {
        text = WcsFormat(u"[%u] %s", id, t->General.szTaskName);
    } else {
        WCHAR one[260] = {}, two[260] = {};
        FormatTaskSideAddress(t, 0, one, 260, 0);
        if (t->General.Side2.szFolder[0]) {
            FormatTaskSideAddress(t, 1, two, 260, 0);
            text = WcsFormat(u"[%u] %s%s%s", id, one, GetTaskDirectionText(t), two);
        } else {
            text = WcsFormat(u"[%u] %s", id, one);
        }
    }
    SafeCopyW(title, text.c_str(), size);
}

// The schedule of a timed task as the start line shows it.
std::u16string ScheduleText(const tagSYNC_SCHEDULE& s)
{
    switch (s.wType) {
    case SCHEDULE_ONCE:
        return WcsFormat(u"Once:%04u/%02u/%02u-%02u/%02u", unsigned(s.Once.wYear), unsigned(s.Once.wMonth + 1),
                         unsigned(s.Once.wDay), unsigned(s.wHourB), unsigned(s.wMinB));
    case SCHEDULE_HOURLY:
        return WcsFormat(u"Every hours:0X%08X:%02u", unsigned(s.EveryHour.dwHour), unsigned(s.wMinB));
    case SCHEDULE_WEEKLY:
        return WcsFormat(u"Every weekday:0X%08X-%02u:%02u", unsigned(s.EveryDay.wDay), unsigned(s.wHourB),
                         unsigned(s.wMinB));
    case SCHEDULE_MONTHLY:
        return WcsFormat(u"Every month:Type=%u, day=%u", unsigned(s.EveryMonth.wType), unsigned(s.EveryMonth.wDay));
    case SCHEDULE_EVERY_MINUTES:
        return WcsFormat(u"Every minutes: %u", unsigned(s.EveryMinutes.wMinutes));
    default:
        return u"";
    }
}

// "h:mm:ss.mmm" of a span of 100-ns units.
// "scheme://..." with a scheme of its own: an address, not a program.
bool HasOtherUrlScheme(const WCHAR* text)
{
    const WCHAR* p = text;
    if (!((*p >= u'a' && *p <= u'z') || (*p >= u'A' && *p <= u'Z'))) return false;
    while ((*p >= u'a' && *p <= u'z') || (*p >= u'A' && *p <= u'Z') || (*p >= u'0' && *p <= u'9') || *p == u'+' ||
           *p == u'-' || *p == u'.')
        ++p;
    // "C:\..." is a drive, not a scheme.
    return p - text > 1 && p[0] == u':' && p[1] == u'/' && p[2] == u'/';
}

// The address without a "user:password@" part.
std::u16string UrlWithoutCredentials(const WCHAR* url)
{
    std::u16string text(url);
    const size_t start = text.find(u"://");
    if (start == std::u16string::npos) return text;
    const size_t from = start + 3;
    const size_t end = text.find_first_of(u"/?#", from);
    const size_t at = text.rfind(u'@', end == std::u16string::npos ? text.size() : end);
    if (at == std::u16string::npos || at < from) return text;
    return text.substr(0, from) + text.substr(at + 1);
}

std::u16string CostTime(uint64_t span)
{
    const uint64_t ms = span / 10000;
    return WcsFormat(u"%u:%02u:%02u.%03u", unsigned(ms / 3600000), unsigned(ms / 60000 % 60), unsigned(ms / 1000 % 60),
                     unsigned(ms % 1000));
}

}   // namespace

int CKestranehroniser::Run(DWORD flags)
{
    int result = 0;
    try {
        bool scan = flags & RUN_PHASE_SCAN, execute = flags & RUN_PHASE_EXECUTE;
        if (flags & RUN_PHASE_START) {
            result = StartPhase();
            if (!result) scan = execute = false;
        }
        if (scan) {
            result = ScanAndCompare();
            if (result && execute) result = Execute();
        } else if (execute) {
            result = Execute();
        }
        if (flags & RUN_PHASE_MONITOR) result = StartMonitor();
        if (flags & RUN_PHASE_AFTER) result = AroundTaskActions(1);
        else if (flags & RUN_PHASE_END) result = AroundTaskActions(0);
        if (m_addonEntry && (flags & (RUN_PHASE_AFTER | RUN_PHASE_END))) CallAddOnRunEnd(this);
    } catch (...) {
        result = 0;
    }
    return result;
}

int CKestranehroniser::StartPhase()
{
    PostStatus(RUN_STATUS_STARTING, nullptr);
    if (!m_errorTable) m_errorTable = NewErrorMessage();
    BuildTitle(m_task, m_title, 552);
    if (m_task->Application.bRunWhenHaveFile) return 1;   // waits for the execution
    return CallBeforeTaskApplication(this);
}

int CKestranehroniser::ScanAndCompare()
{
    tagSYNC_ITEM* const t = m_task;
    if (!InitFileSystems(1) || m_stop || m_runError) {
        if (IsInteractive(t)) PostStatus(RUN_STATUS_COMPARED, &m_tree);
        return 0;
    }
    if (IsMonitorTask(t) && !t->Misc.DoFullSyncAtBegin && !IsInteractive(t)) return 1;

    const uint64_t start = NowFileTime();
    PostStatus(RUN_STATUS_SCANNING, nullptr);
    if (!UsesNoCache(t)) {
        std::u16string damage;
        SetSnapshotLoaded(LoadScanCache(t, &m_tree, m_options.scanSourceOnly, &damage));
        // Said in the task's log, the run going on as a first run would.
        if (!damage.empty() && m_errorTable) SetTaskError(m_errorTable->AddText(damage.c_str()), 0);
        LoadResumeData(t, &m_sharedFiles);
        LoadTaskListingMemory(t);
        TrimTreeRunBlocks();
    }
    PrepareRaidRebuild();

    BeginProgress();
    int listed = 0;
    if (!m_stop) {
        listed = ListTree();
        CallStopWorkers(this, 0);
        TrimTreeRunBlocks();
        if (listed) CallReadMetaFiles(this);
    }
    // A root that could not be listed is not compared: nothing below it was
    // seen, and the plan would delete or overwrite on that ground. The
    // compare posts its status and progress phase itself.
    if (!m_stop && listed) CompareTree();
    else NotifyProgressDone();
    CallStopWorkers(this, 0);
    if (!listed && !m_stop) {
        SetTaskError(m_runError ? m_runError : m_scanError, 1);
        if (IsInteractive(t)) PostStatus(RUN_STATUS_COMPARED, &m_tree);
        return 0;
    }

    // The change threshold compares the files found different with the
    // files compared.
    if (!t->Statistics.nCountThreshold) t->Statistics.nCountThreshold = t->Statistics.nCompared;
    if (!m_stop) {
        if (t->Backup.bBackup && t->Backup.dwFullBackupMinutes) CheckFullBackupDue(start);
        if (!m_stop) m_compared = 1;
    }
    SetTaskError(m_runError, 1);
    if (IsInteractive(t)) PostStatus(RUN_STATUS_COMPARED, &m_tree);

    uint64_t seconds = (NowFileTime() - start) / 10000000;
    if (seconds < 60) seconds = 60;
    m_lastScanSeconds = static_cast<uint32_t>(seconds);
    if (m_monitorCycle && m_monitorCycle < m_lastScanSeconds) m_monitorCycle = m_lastScanSeconds;
    if (m_monitorIdle && m_monitorIdle < m_lastScanSeconds) m_monitorIdle = m_lastScanSeconds;
    return 1;
}

void CKestranehroniser::CheckFullBackupDue(uint64_t startTime)
{
    tagSYNC_ITEM* const t = m_task;
    const uint64_t minutes = t->Backup.dwFullBackupMinutes;
    if (!t->Backup.bBackup || minutes == 0 || IsInteractive(t)) return;
    if (startTime < t->ftLastFullBack || minutes * 60 * 10000000 >= startTime - t->ftLastFullBack) return;
    // A full backup keeps the source's files, whichever way the run goes.
    const uint32_t bit = GetRunDirection() == 1 ? ITEM_ACTION_BACKUP_2 : ITEM_ACTION_BACKUP_1;
    CallPrepareVersionFolder(this);
    MarkTreeForFullBackup(bit, nullptr, 0);
}

int CKestranehroniser::Execute()
{
    tagSYNC_ITEM* const t = m_task;
    AppLogPrintf(u"Start task. %s", m_title);
    if (!InitFileSystems(0) || m_stop || m_runError) return 0;
    SetTaskError(0, 0);

    if (t->Application.bRunWhenHaveFile == 1 && !BeforeTaskApplicationRan() && CountPlannedItems() > 0 &&
        !CallBeforeTaskApplication(this))
        return 0;

    m_options.shadowCopy = t->VSS.bUseVolumeShadowCopy != 0;
    int snapshots = 0;
    auto takeSnapshot = [&] {
        if (m_options.shadowCopy && CountPlannedItems() > 0 && (!t->VSS.bVSSCheckOpen || IsShadowCopyNeeded()) &&
            CreateShadowCopy(1))
            ++snapshots;
    };
    takeSnapshot();

    if (t->Backup.bBackup && t->Backup.iMaxPreservingDays && t->Backup.dwSubFolderModeRun) {
        PostStatus(RUN_STATUS_PURGING, nullptr);
        PurgeOldBackups(t, NowFileTime());
    }

    if (t->bByScheduler && (t->Schedule.ScheduleMode & SCHEDULE_TIMED))
        AppLogPrintf(u"Task is started by schedule. %s", ScheduleText(t->Schedule).c_str());
    else if (!t->bByScheduler)
        AppLogWrite(u"Task is started manually.");
    else
        AppLogPrintf(u"Task is started by schedule. %s", u"");

    if (IsMonitorTask(t) && !t->Misc.DoFullSyncAtBegin && !IsInteractive(t)) {
        AppLogPrintf(u"Ignored full sync by setting. %s", m_title);
        PostStatus(TASK_STATUS_ENDED, nullptr);
        return 1;
    }

    // The scheduler's runs (not shown to the user) never ask about space.
    const int ask = !(t->bByScheduler && !IsInteractive(t));
    int result = 0;
    while (!m_stop) {
        int refused = 0;
        try {
            ExecutePlan(ask, &refused);
            if (refused) {
                InterlockedExchange(&m_stop.value, 1);
                result = 0;
                break;
            }
            CallStopWorkers(this, 0);
            m_done = 1;
            result = 1;
        } catch (...) {
            result = 0;
        }

        PostStatus(RUN_STATUS_FINISHING, nullptr);
        BeginProgress();
        for (tagSIDE_CONTEXT& side : m_sides)
            if (side.pFileSys) side.pFileSys->Flush();

        const bool remote = IsRemoteSideKind(t->General.Side1.dwFileSys) || IsRemoteSideKind(t->General.Side2.dwFileSys);
        if (!m_stop && t->CopyOptions.iRetryCount && t->Statistics.nFail > 0 &&
            ++t->nRetryRound < static_cast<int32_t>(t->CopyOptions.iRetryCount)) {
            if (remote && m_sides[1].pFileSys) {
                m_reconnectResult = m_sides[1].pFileSys->Connect();
                if (!m_reconnectResult) {
                    AppLogPrintf(u"Failed to connect to server.-%s", m_title);
                    SetTaskErrorId(IDS_SERVER_CONNECT_FAILED, 0, 0);
                }
            }
            // A second's pause before the retry, cut short by a stop.
            for (int i = 0; i < 10 && !m_stop; ++i) Sleep(100);
            if (m_stop) break;
            BeginProgress();
            takeSnapshot();
            AppLogPrintf(u"Retry synchronization.-%s", m_title);
            continue;
        }
        t->nRetryRound = 0;
        NotifyProgressDone();
        break;
    }

    CallStopWorkers(this, 0);
    if (!m_stop) RemoveLeftTemporaries();
    WriteFolderRecords();
    if (m_done) RunRaidRebuild();
    // Files changed on both sides that the compare could not settle are
    // failed items of the run, not silent successes.
    if (m_undecided > 0) __atomic_add_fetch(&t->Statistics.nFail, m_undecided, __ATOMIC_SEQ_CST);
    while (snapshots-- > 0) ReleaseShadowCopy(0);
    RemoveEmptyNameFolders();
    CallWriteMetaFiles(this);
    if (IsInteractive(t)) PostStatus(TASK_STATUS_ENDED, nullptr);
    if (t->Misc.MonitorDetailedLog && m_monitorLog) m_monitorLog->Flush(0);
    AppLogPrintf(u"End of the task. -%s", m_title);
    return result;
}

void CKestranehroniser::NoteInterruptedTargets()
{
    m_interruptedTargets.clear();
    std::lock_guard<std::mutex> hold(m_leftTemporaryLock);
    for (const LeftTemporary& left : m_leftTemporaries) {
        for (int i = 0; i < left.node->GetCount(); ++i) {
            const CFileTreeItem* item = left.node->GetItem(i);
            if (!item || item->IsFolder() || !item->GetName() || !item->Side(left.side)->Current()) continue;
            const std::u16string temp = TempTargetPath(item->GetName());
            if (WcsCmp(GetFileNamePart(temp.c_str()), left.name.c_str()) != 0) continue;
            m_interruptedTargets.insert({item, left.side});
            AppLogPrintf(u"A stopped run was replacing %s: it is compared with the source again.-%s",
                         ItemPath(left.side + 1, item).c_str(), m_title);
        }
    }
}

bool CKestranehroniser::IsInterruptedTarget(const CFileTreeItem* item, int side) const
{
    return !m_interruptedTargets.empty() && m_interruptedTargets.count({item, side}) != 0;
}

void CKestranehroniser::RemoveLeftTemporaries()
{
    std::set<std::u16string> done;
    for (const LeftTemporary& left : m_leftTemporaries) {
        tagSIDE_CONTEXT& side = m_sides[left.side];
        if (!side.pFileSys || m_stop) continue;
        // A failed copy of this run onto the side keeps the name to continue
        // from. One that succeeded renamed it away, or wrote its target
        // directly (a store that replaces files whole) and left it.
        const uint32_t onto = left.side == 0 ? ITEM_ACTION_COPY_2TO1 : ITEM_ACTION_COPY_1TO2;
        bool kept = false;
        for (int i = 0; i < left.node->GetCount() && !kept; ++i) {
            const CFileTreeItem* item = left.node->GetItem(i);
            if (!item || !(item->marks & ITEM_MARK_SELECTED) || !(item->action & onto) || item->result == 0) continue;
            const std::u16string temp = TempTargetPath(item->Name());
            kept = WcsCmp(GetFileNamePart(temp.c_str()), left.name.c_str()) == 0;
        }
        if (kept) continue;
        std::u16string path = left.folder;
        if (!path.empty() && path.back() != u'/' && path.back() != u'\\') path += side.pFileSys->GetPathSeparator();
        path += left.name;
        if (!done.insert(path).second) continue;
        const DWORD code = side.pFileSys->RemoveFile(path.c_str(), 0, 0);
        if (code == 0) AppLogPrintf(u"Removed the temporary file a stopped run left: %s-%s", path.c_str(), m_title);
    }
    m_leftTemporaries.clear();
}

// Decrypted where they were, the encrypted names leave the folders that
// held their long forms behind: those left empty go.
void CKestranehroniser::RemoveEmptyNameFolders()
{
    const tagSYNC_ITEM* t = m_task;
    if (t->Encryption.dwEncryptOpt != DECRYPT_IN_PLACE || t->General.Side2.szFolder[0] || !m_nameCiphers[0]) return;
    CSyncFileSys* fs = m_sides[0].pPrimary ? m_sides[0].pPrimary : m_sides[0].pFileSys;
    if (!fs) return;
    std::u16string root = m_sides[0].szPath;
    if (root.empty()) return;
    if (root.back() != u'/' && root.back() != u'\\') root.push_back(fs->GetPathSeparator());
    for (unsigned i = 0; i < 100; ++i) {
        const std::u16string folder = root + WcsFormat(t->Encryption.bAsVYK ? u"_~(-%02u-)~_" : u"_KV-%02u-KV_", i);
        if (fs->QueryFileInfo(folder.c_str(), nullptr, nullptr, nullptr, nullptr) == 2) fs->RemoveFolder(folder.c_str());
    }
    // The folders stored under encrypted names whose contents went to
    // their plain forms, deepest first: an emptied one goes, an empty one
    // without a plain form (an empty folder of the source) moves to its
    // plain place; one that still holds something (a file that failed to
    // decrypt) or whose name does not decrypt stays.
    const int mode = t->Encryption.bAsVYK ? 1 : 0;
    CCryptFileName* cipher = m_nameCiphers[0];
    const WCHAR sep = fs->GetPathSeparator();
    std::function<bool(const std::u16string&, const std::u16string&)> prune = [&](const std::u16string& folder,
                                                                                 const std::u16string& plainFolder) {
        WIN32_FIND_DATAW d{};
        HANDLE find = FindFirstFileW((folder + u"*").c_str(), &d);
        if (find == INVALID_HANDLE_VALUE) return false;
        bool empty = true;
        do {
            const std::u16string name = d.cFileName;
            if (name == u"." || name == u"..") continue;
            std::u16string plain;
            int flags = 0;
            const bool settles = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                 CCryptFileName::IsEncryptedName(name.c_str(), mode) &&
                                 cipher->DecryptName(name.c_str(), &plain, nullptr, &flags, nullptr) && !plain.empty() &&
                                 plain != name && plain.find_first_of(u"/\\") == std::u16string::npos;
            if (!settles || !prune(folder + name + sep, plainFolder + plain + sep)) {
                empty = false;
                continue;
            }
            const std::u16string stored = folder + name, target = plainFolder + plain;
            DWORD done = 1;
            if (fs->QueryFileInfo(target.c_str(), nullptr, nullptr, nullptr, nullptr) == 2) done = fs->RemoveFolder(stored.c_str());
            else if (fs->QueryFileInfo(plainFolder.c_str(), nullptr, nullptr, nullptr, nullptr) == 2)
                done = fs->RenameFile(stored.c_str(), target.c_str());
            if (done != 0) empty = false;
        } while (FindNextFileW(find, &d));
        FindClose(find);
        return empty;
    };
    if (root[0] == u'/' && cipher) prune(root, root);
}

int CKestranehroniser::AroundTaskActions(int after)
{
    tagSYNC_ITEM* const t = m_task;
    CallStopWorkers(this, 1);
    PostStatus(RUN_STATUS_LOGGING, nullptr);
    int modified = 0;
    if (m_stop) {
        t->ftLast.dwLowDateTime = 1;   // the canceled mark
        t->ftLast.dwHighDateTime = 0;
    } else {
        if (m_done) {
            FILETIME now;
            NowUtcFileTime(&now);
            SetTaskLastRunTime(t, &now);
            if (t->Encryption.iEncryptDecryptOnce) {
                t->Encryption.iEncryptDecryptOnce = 0;
                modified = 1;
            }
        }
        if (m_done && FinishRaidRebuild()) modified = 1;
        t->nPrevCount = t->Statistics.nCount;
        t->nPrevCountThreshold = t->Statistics.nCountThreshold;
        t->uPrevCountSize = t->Statistics.uCountSize;
        t->uPrevCountSize2 = t->Statistics.uCountSize2;
        RecordRunStatistics(m_statistics ? m_statistics : GetProgramTaskStatistics(), t);
        if (m_done && !UsesNoCache(t)) SaveScanCache(t, &m_tree, m_options.scanSourceOnly);
        if (!UsesNoCache(t)) SaveTaskListingMemory(t);
        if (m_fullBackup && m_done) t->ftLastFullBack = NowFileTime();
        if (t->bByScheduler && m_done) {
            SYSTEMTIME st;
            double now = 0;
            ScheduleGetNow(&st, &now);
            ScheduleNextStart(&t->Schedule, st, now, 0);
        }
    }
    if (m_done && !UsesNoCache(t)) SaveResumeData(t, &m_sharedFiles);
    // The execution's set-up starts with a clean error; a folder the scan
    // could not list still makes the run's result a failure.
    SetTaskError(m_runError ? m_runError : m_scanError, 1);
    if (m_done || t->dwLastError) {
        m_times[1] = NowFileTime();
        CallWriteTaskLogAndResult(this);
    }
    if (m_shadowRefs > 0) ReleaseShadowCopy(1);
    if (!m_stop) RunAfterTaskApplication();

    AppLogPrintf(u"End Task -%s. Cost time (h:m:s.ms) =%s", m_title, CostTime(NowFileTime() - m_startTime).c_str());

    if (!after && t->Backup.dwSubFolderModeRun && !t->Backup.bZipBackup && t->szVersionFolder[0] &&
        m_sides[2].pFileSys)
        m_sides[2].pFileSys->RemoveFolder(m_sides[2].szPath);   // only when the run left it empty

    if (modified && m_taskMngr) m_taskMngr->SetTasksModified(t->bServiceTask, 1);
    PostStatus(TASK_STATUS_ENDED, nullptr);
    return 1;
}

void CKestranehroniser::RunAfterTaskApplication()
{
    const tagSYNC_APPLICATION& a = m_task->Application;
    // With iRunTaskIDs the arguments are the follow-on task list.
    if (m_stop || !a.szApp2[0] || a.iRunTaskIDs) return;
    const tagSTATISTICS_SET& s = m_task->Statistics;
    const WCHAR* app = a.szApp2;
    bool run = true;
    if (app[0] == u'=' && app[1] == u'>') run = s.nChanged2 > 0, app += 2;
    else if (app[0] == u'<' && app[1] == u'=') run = s.nChanged1 > 0, app += 2;
    else if (app[0] == u'<' && app[1] == u'>') run = s.nChanged1 > 0 || s.nChanged2 > 0, app += 2;
    if (!run) return;
    PostStatus(RUN_STATUS_AFTER_APP, nullptr);
    if (WcsNICmp(app, u"http:", 5) == 0 || WcsNICmp(app, u"https:", 6) == 0) {
        SendAfterTaskUrl(app, a.szArg2);
    } else if (HasOtherUrlScheme(app)) {
        // "file://", "ftp://" and the like are neither sent nor run (and a
        // password in them is not logged).
        AppLogPrintf(u"[%s]- Start URL failed. [%s %s]", m_title, UrlWithoutCredentials(app).c_str(), a.szArg2);
        AppLogPrintf(u"[%s]- Only http and https addresses are requested after a task.", m_title);
    } else {
        WCHAR args[520] = {};
        if (HANDLE process = StartTaskProgram(app, a.szArg2, args)) {
            if (a.bWaitForAppEnd) WaitForTaskProgram(process);
            CloseHandle(process);
        }
    }
    PostStatus(RUN_STATUS_AFTER_APP_DONE, nullptr);
}

// The after-task address is requested once, as given: only its own host
// (no redirect is followed), with no side's user name or password and none
// the address itself carries, and what the server answers is only logged.
void CKestranehroniser::SendAfterTaskUrl(const WCHAR* url, const WCHAR* postFile)
{
    const std::u16string address = UrlWithoutCredentials(url);
    DWORD scheme = 0;
    INTERNET_PORT port = 0;
    std::u16string host, path;
    if (!VYK_WINHTTP::ParseUrl(address.c_str(), &scheme, host, path, &port) || host.empty() ||
        (scheme != INTERNET_SCHEME_HTTP && scheme != INTERNET_SCHEME_HTTPS)) {
        AppLogPrintf(u"[%s]- Start URL failed. [%s %s]", m_title, address.c_str(), postFile);
        return;
    }
    if (address.size() != WcsLen(url))
        AppLogPrintf(u"[%s]- The user name and password in the address are not sent. [%s]", m_title, address.c_str());
    std::string body;
    if (postFile && postFile[0]) {
        std::ifstream in(Utf8FromWide(postFile), std::ios::binary);
        std::ostringstream content;
        if (in) content << in.rdbuf();
        if (!in) {
            AppLogPrintf(u"[%s]- Start URL failed. [%s %s]", m_title, address.c_str(), postFile);
            return;
        }
        body = content.str();
    }
    BeginProgress();
    CHttpRequest request;
    request.retries = 0;
    request.followRedirects = 0;
    for (DWORD& ms : request.timeoutsMs) ms = 30000;
    CBuf answer;
    DWORD status = 0;
    const bool post = postFile && postFile[0];
    const DWORD error = request.Request(post ? u"POST" : u"GET", address.c_str(), nullptr,
                                        post ? body.data() : nullptr, static_cast<DWORD>(body.size()),
                                        post ? body.size() : 0, &answer, nullptr, &status, 0, 0);
    NotifyProgressDone();
    if (error || status < 200 || status >= 300) {
        WCHAR why[256] = {};
        if (error) request.FormatErrorMessage(error, why, 256);
        AppLogPrintf(u"[%s]- Start URL failed. [%s %s]", m_title, address.c_str(), postFile);
        AppLogPrintf(u"[%s]- The server answered %u. %s", m_title, static_cast<unsigned>(status), why);
        return;
    }
    AppLogPrintf(u"[%s]- URL requested, the server answered %u (%u bytes). [%s]", m_title,
                 static_cast<unsigned>(status), static_cast<unsigned>(answer.Size()), address.c_str());
}

int CKestranehroniser::StartMonitor()
{
    const tagSYNC_ITEM* t = m_task;
    if (m_stop || (m_runError && m_runError != ERROR_NOT_READY) || !IsMonitorTask(t)) return 0;
    const int result = CallRunRealtimeMonitor(this);
    CallWriteMetaFiles(this);
    return result;
}

void CKestranehroniser::Pause(int on)
{
    InterlockedExchange(&m_paused.value, on ? 1 : 0);
    if (!m_resumeEvent) return;
    if (on) ResetEvent(m_resumeEvent);
    else SetEvent(m_resumeEvent);
}

void CKestranehroniser::WaitWhilePaused()
{
    while (m_paused && !m_stop) {
        if (m_resumeEvent) WaitForSingleObject(m_resumeEvent, 200);
        else Sleep(50);
    }
}
