// The real-time monitor's run (start and end) and its watch thread: four
// directory watchers (each side's folder with its subtree, and its parent
// folder without), their records handed to the event queue.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "engine/MonitorQueue.h"
#include "engine/MonitorRecordLog.h"
#include "engine/ScanCache.h"
#include "foundation/Calendar.h"
#include "foundation/MsgLog.h"
#include "platform/dirwatch.h"
#include "platform/events.h"
#include "platform/handles.h"
#include "platform/errors.h"
#include "platform/threads.h"
#include "platform/wstr.h"
#include "tasks/GlobalSettings.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "ResourceIds.h"

namespace {

constexpr DWORD kWatchBufferSize = 0xF000;
constexpr uint64_t kCatchUpPeriod = 60 * kMonitorSecond;
constexpr DWORD kWatchFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                               FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;

// The length of "\\host\share" at the start of a share path, else 0.
size_t ShareRootLength(const std::u16string& p)
{
    auto sep = [](char16_t c) { return c == u'\\' || c == u'/'; };
    if (p.size() < 3 || !sep(p[0]) || !sep(p[1]) || p[2] == u'?') return 0;
    size_t at = 2;
    while (at < p.size() && !sep(p[at])) ++at;
    if (at == 2 || at >= p.size()) return 0;
    const size_t share = ++at;
    while (at < p.size() && !sep(p[at])) ++at;
    return at > share ? at : 0;
}

// One watched folder: a side's root with its subtree, or (parent mode)
// the folder above it without, which sees the root itself renamed or gone.
class CDirWatcher {
public:
    int Init(const WCHAR* path, const WCHAR* taskName, int parentMode)
    {
        m_parentMode = parentMode;
        m_path.clear();
        m_hasPath = false;
        m_unsupported = 0;
        if (path && *path) {
            std::u16string p = path;
            while (p.size() > 1 && (p.back() == u'/' || p.back() == u'\\')) p.pop_back();
            // A share's server keeps its name (not its address): the
            // layer's connections and their credentials go by that name.
            if (parentMode) {
                // On a share the parent is looked for below the share
                // itself: a folder right below it gets no parent watch.
                const size_t from = ShareRootLength(p);
                const size_t cut = p.find_last_of(u"/\\");
                if (cut == std::u16string::npos || (from && cut <= from)) return Finish(taskName);
                p.resize(cut == 0 ? 1 : cut);
            }
            m_path = p;
            m_hasPath = true;
        }
        return Finish(taskName);
    }

    // Opens the folder when it is not open; 1 when watching (or nothing to
    // watch), 0 when it cannot be opened.
    int Arm()
    {
        if (!m_hasPath) return 1;
        if (!m_watch.IsOpen()) {
            if (m_unsupported) return 0;
            const DWORD code = m_watch.Open(m_path.c_str(), !m_parentMode, kWatchFilter);
            // A share whose server gives no change notices is not asked
            // again in this monitor run: full syncs catch it up.
            if (code == ERROR_NOT_SUPPORTED) m_unsupported = 1;
            if (code != 0) {
                if (m_openErrorLogged) return 0;
                if (m_taskName) {
                    AppLogSystemError(code);
                    AppLogPrintf(u"Monitor Change--CreateFile Error!-%s", m_taskName);
                }
                m_openErrorLogged = 1;
                return 0;
            }
            if (m_taskName) AppLogPrintf(u"Monitor Change--CreateFile successfully!-%s", m_taskName);
            m_openErrorLogged = 0;
        }
        return 1;
    }

    // After the wait said the watch is readable: the records into the
    // buffer (their byte count), 0 when none, -1 lost notifications, -2 a
    // failed read.
    int Read(DWORD* bytes)
    {
        *bytes = 0;
        if (m_watch.Read(m_buffer.data(), kWatchBufferSize, bytes)) {
            m_failures = 0;
            return *bytes ? 1 : 0;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_NOTIFY_ENUM_DIR) return -1;
        if (error == ERROR_NOT_SUPPORTED) {
            m_unsupported = 1;
            m_watch.Close();
            return -1;
        }
        if (m_taskName) {
            AppLogSystemError(error);
            AppLogPrintf(u"Monitor Change--ReadDirectoryChangesW failed! -%s", m_taskName);
        }
        if (++m_failures > 3 && m_watch.IsOpen()) {
            if (m_taskName) AppLogPrintf(u"Monitor Change--Drive disconnected. %s", m_taskName);
            m_watch.Close();
            m_failures = 0;
        }
        return -2;
    }

    void Close()
    {
        m_watch.Close();
        m_path.clear();
        m_hasPath = false;
    }

    int IsOpen() const { return m_watch.IsOpen(); }
    int HasPath() const { return m_hasPath; }
    // The folder is on a share whose server gives no change notices.
    int Unsupported() const { return m_unsupported; }
    CDirectoryWatch* Watch() { return &m_watch; }
    const BYTE* Buffer() const { return m_buffer.data(); }

private:
    int Finish(const WCHAR* taskName)
    {
        m_taskName = taskName;
        if (m_hasPath && m_buffer.empty()) {
            try {
                m_buffer.resize(kWatchBufferSize);
            } catch (...) {
                if (taskName) AppLogPrintf(u"Monitor Change--No memory! -%s", taskName);
                return 0;
            }
        }
        return 1;
    }

    std::u16string m_path;
    bool m_hasPath = false;
    const WCHAR* m_taskName = nullptr;
    std::vector<BYTE> m_buffer;
    int m_parentMode = 1;
    CDirectoryWatch m_watch;
    int m_failures = 0;
    int m_openErrorLogged = 0;
    int m_unsupported = 0;
};

bool UsesNoCache(const tagSYNC_ITEM* t) { return t->bShellTask || t->iTaskKind == TASK_KIND_SHELL_ENCRYPT; }

}   // namespace

// Local folders and share folders (through the server's change notices)
// are watched; every other kind is left to the full re-syncs.
int CKestranehroniser::IsMonitoredSide(int side) const
{
    const tagSYNC_ITEM* t = m_task;
    const DWORD type = side ? t->General.Side2.dwFileSys : t->General.Side1.dwFileSys;
    if (!IsLocalOrShareSideKind(type)) return 0;
    const int direction = t->General.iDirection;
    return side == 0 ? direction != DIRECTION_2_TO_1 : direction != DIRECTION_1_TO_2;
}

DWORD CKestranehroniser::WatchThreadProc(void* engine) { return static_cast<CKestranehroniser*>(engine)->WatchFolder(); }

DWORD CKestranehroniser::WatchFolder()
{
    tagSYNC_ITEM* const t = m_task;
    DWORD wait = GlobalSettings().dwMonitorWait;
    if (wait == 0) wait = 3000;
    if (t->VSS.bUseVolumeShadowCopy) wait += 500;
    auto* wake = static_cast<CDirectoryWatchWake*>(m_monitorWake);

    CDirWatcher watchers[4];   // side 1, side 2 with subtree; their parents
    uint64_t lastActivity[2] = {MonitorNow(), MonitorNow()};
    for (int side = 0; side < 2; ++side) {
        const std::u16string root = IsMonitoredSide(side) ? MonitorSideRoot(side) : std::u16string();
        const WCHAR* path = root.empty() ? nullptr : root.c_str();
        if (!watchers[side].Init(path, m_title, 0)) {
            AppLogPrintf(u"Monitor %s, failed to init folder [%s].", m_title, root.c_str());
            for (CDirWatcher& w : watchers) w.Close();
            return 0;
        }
        watchers[side + 2].Init(path, m_title, 1);
    }
    bool waitLogged = false;
    uint64_t lastCatchUp = 0;
    while (!m_stop && !m_monitorStop) {
        for (int side = 0; side < 2; ++side) {
            // A dropped share connection is made again before the folder
            // is opened again.
            if (watchers[side].HasPath() && !watchers[side].IsOpen() && !watchers[side].Unsupported() &&
                m_sides[side].pFileSys)
                m_sides[side].pFileSys->Connect();
            watchers[side].Arm();
            if (!t->Misc.MonitorIgnoreSubChange) watchers[side + 2].Arm();
        }
        if (!watchers[0].IsOpen() && !watchers[1].IsOpen()) {
            if (!waitLogged) AppLogPrintf(u"Monitor: %s, Wait for drive being ready.", m_title);
            waitLogged = true;
            RequestFullSync();
            CDirectoryWatch::WaitAny(nullptr, 0, wake, 3000);
            continue;
        }
        CDirectoryWatch* watches[4] = {};
        for (int i = 0; i < 4; ++i)
            if (i < 2 || !t->Misc.MonitorIgnoreSubChange) watches[i] = watchers[i].Watch();
        const DWORD index = CDirectoryWatch::WaitAny(watches, 4, wake, wait);
        if (index == WAIT_TIMEOUT) {
            // Changes on a share without change notices are caught up by
            // full syncs, at most one a minute: each lists both whole trees.
            const uint64_t now = MonitorNow();
            if ((watchers[0].Unsupported() || watchers[1].Unsupported()) &&
                (!lastCatchUp || now - lastCatchUp >= kCatchUpPeriod)) {
                RequestFullSync();
                lastCatchUp = now;
            }
            continue;
        }
        if (index == 4) break;   // the complete event: the monitor stops
        CDirWatcher& w = watchers[index];
        DWORD bytes = 0;
        const int read = w.Read(&bytes);
        if (read == -1) {
            RequestFullSync();
            continue;
        }
        if (read <= 0) continue;
        const int side = static_cast<int>(index % 2);
        __atomic_add_fetch(&m_wakeUps, 1, __ATOMIC_SEQ_CST);
        if (index < 2) {
            SetTaskError(0, 1);
            if (side == 0) waitLogged = false;
            QueueNotifications(side, w.Buffer(), bytes);
            lastActivity[side] = MonitorNow();
        } else {
            SetTaskError(0, 0);
            const uint64_t now = MonitorNow();
            if (now > lastActivity[side] && now - lastActivity[side] > 2ull * wait * 10000) {
                __atomic_add_fetch(&m_parentChanges[side], 1, __ATOMIC_SEQ_CST);
                lastActivity[side] = now;
            }
        }
    }
    for (CDirWatcher& w : watchers) w.Close();
    return 0;
}

void CKestranehroniser::StopMonitor()
{
    InterlockedExchange(&m_monitorStop.value, 1);
    if (m_monitorEvents[0]) {
        SetEvent(m_monitorEvents[0]);
        if (m_monitorWake) static_cast<CDirectoryWatchWake*>(m_monitorWake)->Signal();
        AppLogPrintf(u"Stop Monitor-%s", m_title);
    }
}

int CKestranehroniser::RunMonitor()
{
    tagSYNC_ITEM* const t = m_task;
    InterlockedExchange(&m_monitorStop.value, 0);

    WCHAR path[MAX_PATH] = {};
    const std::u16string extension = WcsFormat(u".Sync%d.txt", static_cast<int>(t->General.dwTaskID));
    if (GetTaskFileSiblingChecked(t->bServiceTask ? kServiceTaskFile : kUserTaskFile, path, MAX_PATH,
                                  extension.c_str())) {
        if (!m_monitorLog) m_monitorLog = new (std::nothrow) CMonitorRecordLog();
        if (m_monitorLog) m_monitorLog->SetFile(path, CMonitorRecordLog::kTaskLogLimit);
    }

    AppLogPrintf(u"Start Monitor-%s", m_title);
    if (t->Rename.HasSubfolderRename())
        AppLogWrite(u"Warning: Real-time sync does not support renaming file to other folder");

    const unsigned salt = static_cast<unsigned>(std::rand());
    if (!m_monitorEvents[0]) {
        const std::u16string name = WcsFormat(u"_KestraneMonitorCompleteEvent%p-%08X_", static_cast<void*>(this), salt);
        m_monitorEvents[0] = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    }
    if (!m_monitorWake) m_monitorWake = new (std::nothrow) CDirectoryWatchWake();
    if (!m_monitorEvents[0] || !m_monitorWake || !static_cast<CDirectoryWatchWake*>(m_monitorWake)->IsValid()) {
        AppLogWrite(u"Start Monitor Error: Create Event failed.");
        SetTaskErrorId(IDS_MONITOR_FAILED, 0, 1);
        return 0;
    }
    if (m_shadowRefs > 0) ReleaseShadowCopy(1);

    m_fileInUse = 0;
    if (m_timeTolerance > 300000000ull && !((t->General.Side1.dwFileSys | t->General.Side2.dwFileSys) & 0x59))
        SetTimeTolerance(std::min<uint64_t>(m_sideTolerance[0], 300000000), std::min<uint64_t>(m_sideTolerance[1], 300000000));
    m_previousState = 1;
    AssignSourceTarget();
    // The watch thread and the workers read the roots while the task
    // thread extends the side paths.
    for (int side = 0; side < 2; ++side) {
        m_monitorRoots[side].clear();
        m_monitorRoots[side] = MonitorSideRoot(side);
    }
    __atomic_store_n(&m_monitorRunning, 1, __ATOMIC_RELEASE);
    PostStatus(RUN_STATUS_MONITORING, nullptr);

    MonitorLoop();

    __atomic_store_n(&m_monitorRunning, 0, __ATOMIC_RELEASE);
    m_monitorRoots[0].clear();
    m_monitorRoots[1].clear();
    AppLogPrintf(u"Monitor is ending-%s", m_title);
    if (m_monitorEvents[0]) CloseHandle(m_monitorEvents[0]);
    m_monitorEvents[0] = nullptr;
    delete static_cast<CDirectoryWatchWake*>(m_monitorWake);
    m_monitorWake = nullptr;
    if (m_monitorLog) m_monitorLog->Flush(0);
    if (!UsesNoCache(t)) SaveScanCache(t, &m_tree, m_options.scanSourceOnly);
    RecountStatistics(kMonitorRecount);
    return 1;
}
