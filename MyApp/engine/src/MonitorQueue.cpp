// The real-time monitor's event queue: notifications entered by the watch
// thread, the engine's own changes announced so that their echoes are
// recognised, repeated notifications collapsed, and the monitor records
// that tell what was seen and done.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/Kestranehroniser.h"
#include "filesys/MarkedNames.h"
#include "engine/MonitorQueue.h"
#include "engine/MonitorRecordLog.h"
#include "engine/SyncNotify.h"
#include "filesys/TempTarget.h"
#include "foundation/CErrorMessage.h"
#include "foundation/Calendar.h"
#include "foundation/FileUtils.h"
#include "platform/wstr.h"
#include "platform/mutex.h"
#include "platform/system.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"

// ---- records and the list -------------------------------------------------------------------------

void tagMONITOR_EVENT::Init()
{
    id = side = action = expected = 0;
    time = 0;
    nameSize = 0;
    name = nullptr;
}

// Makes a deep copy: the struct assignment also copies the name pointer, which is then replaced by
// a buffer of the target's own. nameSize counts bytes without a terminator, so a three-character
// name has size 6, takes 8 bytes and gets its zero at index 3. Returns 0 on failure.
int tagMONITOR_EVENT::CopyTo(tagMONITOR_EVENT* target) const
{
    if (!target || (nameSize && !name)) return 0;
    *target = *this;
    target->name = static_cast<WCHAR*>(std::malloc(nameSize + sizeof(WCHAR)));
    if (!target->name) return 0;
    if (nameSize) std::memcpy(target->name, name, nameSize);
    target->name[nameSize / sizeof(WCHAR)] = 0;
    return 1;
}

// Clears the name and action but leaves id, side, time and expected as they were.
void tagMONITOR_EVENT::Free()
{
    std::free(name);
    name = nullptr;
    nameSize = 0;
    action = 0;
}

int CopyEventFromNode(const tagMONITOR_EVENT_NODE* node, tagMONITOR_EVENT* out)
{
    return node && node->event.CopyTo(out);
}

// A negative limit means no limit. At the limit nothing is evicted: the caller gets null. The list
// copies the name, so the event passed in may borrow its buffer.
tagMONITOR_EVENT_NODE* CMonitorEventList::Append(const tagMONITOR_EVENT& event)
{
    if (m_limit >= 0 && m_count >= m_limit) return nullptr;
    auto* node = static_cast<tagMONITOR_EVENT_NODE*>(std::calloc(1, sizeof(tagMONITOR_EVENT_NODE)));
    if (!node) return nullptr;
    if (!event.CopyTo(&node->event)) {
        std::free(node);
        return nullptr;
    }
    node->older = m_newest;
    if (m_newest) m_newest->newer = node;
    else m_oldest = node;
    m_newest = node;
    ++m_count;
    return node;
}

// Closes the gap around a node, moving the list ends where it has no neighbour. Neither frees the
// node nor changes m_count, so Remove and MoveToNewest can share it.
void CMonitorEventList::Unlink(tagMONITOR_EVENT_NODE* node)
{
    if (node->older) node->older->newer = node->newer;
    else m_oldest = node->newer;
    if (node->newer) node->newer->older = node->older;
    else m_newest = node->older;
    node->older = node->newer = nullptr;
}

// With freeName zero the name buffer outlives the node, and whoever holds its pointer has to free
// it.
void CMonitorEventList::Remove(tagMONITOR_EVENT_NODE* node, int freeName)
{
    if (!node) return;
    Unlink(node);
    if (freeName) node->event.Free();
    std::free(node);
    --m_count;
}

// Relinks the same node, so pointers to it stay valid and the count does not change.
void CMonitorEventList::MoveToNewest(tagMONITOR_EVENT_NODE* node)
{
    if (!node || node == m_newest) return;
    Unlink(node);
    node->older = m_newest;
    if (m_newest) m_newest->newer = node;
    else m_oldest = node;
    m_newest = node;
}

void CMonitorEventList::RemoveAll()
{
    while (m_oldest) Remove(m_oldest);
}

const WCHAR* MonitorActionText(int action)
{
    // Indexed by action minus one, so the order has to follow the FILE_ACTION values 1 to 5. Other
    // actions give an empty string.
    static const WCHAR* const kTexts[] = {u"ADD", u"REMOVE", u"UPDATE", u"RENAME from", u"RENAME to"};
    return action >= 1 && action <= 5 ? kTexts[action - 1] : u"";
}

// ---- helpers --------------------------------------------------------------------------------------

namespace {

// While null, MonitorNow falls back to NowFileTime. It governs the times of queued events;
// NotifyMonitorRecord stamps its records from NowFileTime directly.
uint64_t (*g_monitorClock)() = nullptr;

bool SameName(const tagMONITOR_EVENT& e, const WCHAR* name, uint32_t size)
{
    return e.nameSize == size && (size == 0 || WcsNICmp(e.name, name, size / sizeof(WCHAR)) == 0);
}

// The list ends with 0, so 0 itself cannot be matched. A null list matches nothing.
bool IsActionIn(const int* list, int value)
{
    for (; list && *list; ++list)
        if (*list == value) return true;
    return false;
}

// The name part after the last separator.
const WCHAR* NamePart(const WCHAR* name, uint32_t size)
{
    // A name without a separator is returned whole; one ending in a separator yields a pointer
    // just past its end.
    const WCHAR* part = name;
    for (uint32_t i = 0; i < size / sizeof(WCHAR); ++i)
        if (name[i] == u'\\' || name[i] == u'/') part = name + i + 1;
    return part;
}

bool IsAddOrModify(int action) { return action == FILE_ACTION_ADDED || action == FILE_ACTION_MODIFIED; }

}   // namespace

void CKestranehroniser::SetMonitorClock(uint64_t (*clock)()) { g_monitorClock = clock; }

uint64_t CKestranehroniser::MonitorNow() { return g_monitorClock ? g_monitorClock() : NowFileTime(); }

std::u16string CKestranehroniser::MonitorSideRoot(int side) const
{
    // A preset root is returned unchanged. Otherwise the root is built from the side's context and
    // given a closing separator, because names are appended to it directly and ExpectOwnChange
    // cuts off exactly its length.
    if (!m_monitorRoots[side].empty()) return m_monitorRoots[side];
    const tagSIDE_CONTEXT& c = m_sides[side];
    std::u16string root(c.szPath, static_cast<size_t>(c.iRootLength > 0 ? c.iRootLength : WcsLen(c.szPath)));
    const WCHAR separator = c.szSeparator[0] ? c.szSeparator[0] : u'/';
    if (!root.empty() && root.back() != u'/' && root.back() != u'\\') root += separator;
    return root;
}

std::u16string CKestranehroniser::MonitorFullPath(int side, const WCHAR* name, uint32_t nameSize) const
{
    std::u16string path = MonitorSideRoot(side);
    // The name is measured by nameSize, not by a terminator, and both kinds of slash become the
    // side's own separator. A null name gives just the root.
    const WCHAR separator = m_sides[side].szSeparator[0] ? m_sides[side].szSeparator[0] : u'/';
    for (uint32_t i = 0; name && i < nameSize / sizeof(WCHAR); ++i)
        path += name[i] == u'\\' || name[i] == u'/' ? separator : name[i];
    return path;
}

int CKestranehroniser::WantsOwnChangeRecords()
{
    const tagSYNC_ITEM* t = m_task;
    return t->General.iDirection == DIRECTION_BOTH && IsLocalOrShareSideKind(t->General.Side1.dwFileSys) &&
           IsLocalOrShareSideKind(t->General.Side2.dwFileSys) && (TaskStatus() & 0xFF) == 6;
}

int CKestranehroniser::WantsMonitorRecords()
{
    // Outside this state no records are wanted, even if the detailed log is switched on.
    if ((TaskStatus() & 0xFF) != 6) return 0;
    return m_task->Misc.MonitorDetailedLog || (m_notifyMask & NOTIFY_MONITOR_RECORD);
}

void CKestranehroniser::NotifyMonitorRecord(DWORD id, int kind, const WCHAR* action, const WCHAR* path,
                                            const WCHAR* text)
{
    // One time is taken for both destinations, so the log and the sinks show the same moment for a
    // record.
    const uint64_t now = NowFileTime();
    if (m_task->Misc.MonitorDetailedLog && m_monitorLog) m_monitorLog->AddRecord(id, now, kind, action, path, text);
    if (!(m_notifyMask & NOTIFY_MONITOR_RECORD)) return;
    // The sinks are called with this mutex held. AddMonitorEvent and ExpectOwnChange come here
    // while holding m_monitorLock as well, so the order is m_monitorLock first, then m_sinkMutex;
    // taking them the other way round elsewhere could deadlock.
    if (m_sinkMutex) WaitForSingleObject(m_sinkMutex, INFINITE);
    for (int i = 0; i < m_sinks.GetCount(); ++i) {
        ISyncNotify* sink = m_sinks.GetAt(i);
        if (sink->GetNotifyMask(m_task) & NOTIFY_MONITOR_RECORD)
            sink->OnMonitorRecord(m_task, id, now, static_cast<DWORD>(kind), action, path, text);
    }
    if (m_sinkMutex) ReleaseMutex(m_sinkMutex);
}

void CKestranehroniser::AddMonitorRecord(DWORD id, int kind, const WCHAR* action, const WCHAR* path, const WCHAR* text)
{
    if (!path) path = u"";
    // Drops the long-path prefix for display: \\?\C:\data\a.txt is recorded as C:\data\a.txt.
    if (WcsNCmp(path, u"\\\\?\\", 4) == 0) path += 4;
    NotifyMonitorRecord(id, kind, action, path, text);
}

void CKestranehroniser::AddMonitorResult(DWORD id, const WCHAR* action, const WCHAR* path, int32_t code)
{
    const std::u16string text = code != 0 ? ResultLine(code) : u"OK";
    AddMonitorRecord(id, kMonitorSynchronised, action, path, text.c_str());
}

// Builds a one-line text for a result code, asking the error table first and GetItemResultText
// when the table is absent or has no entry.
std::u16string CKestranehroniser::ResultLine(int32_t code)
{
    std::optional<std::u16string> message;
    if (m_errorTable) message = m_errorTable->GetText(static_cast<DWORD>(code));
    if (!message) {
        WCHAR buffer[260] = {};
        GetItemResultText(code, buffer, 260);
        message = std::u16string(buffer);
    }
    // Cut first and trimmed afterwards, so a line break left at the end by the cut goes too.
    // Breaks inside the text become spaces: "Denied\r\nRetry\r\n" ends as "Denied", two spaces,
    // "Retry".
    std::u16string text = message->substr(0, 260);
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
    for (char16_t& c : text)
        if (c == u'\r' || c == u'\n') c = u' ';
    return text;
}

void CKestranehroniser::RecordDecidedItem(const CFileTreeItem* item)
{
    if (!item || !WantsMonitorRecords()) return;
    const uint32_t a = item->action;
    constexpr uint32_t kFromTwo = ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_MOVE_2TO1;
    constexpr uint32_t kOnTwo = ITEM_ACTION_DELETE_2 | ITEM_ACTION_RENAME_2 | ITEM_ACTION_MOVE_IN_2;
    constexpr uint32_t kFromOne = ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_MOVE_1TO2;
    // Chooses the side whose path is shown: the source for a copy or move, the affected side for
    // other changes. A copy from 2 to 1 gives 1; a delete on 2 gives 1, but combined with a copy
    // from 1 to 2 it gives 0. ItemPath counts sides from 1, hence the +1 below.
    const int side = (a & kFromTwo) || ((a & kOnTwo) && !(a & kFromOne)) ? 1 : 0;
    const std::u16string path = ItemPath(side + 1, item);
    AddMonitorRecord(m_monitorEvent.load(std::memory_order_relaxed), kMonitorProcessing, GetActionText(a, 0),
                     path.c_str(), nullptr);
}

// Removes node from the queue with a kind-2 record carrying text.
void CKestranehroniser::RecordRemoved(tagMONITOR_EVENT_NODE* node, const WCHAR* text, int wanted)
{
    // The record is written before the removal, since Remove frees the name it is built from.
    // Callers hold m_monitorLock; wanted zero removes the node silently.
    if (wanted) {
        const tagMONITOR_EVENT& e = node->event;
        AddMonitorRecord(static_cast<DWORD>(e.id), kMonitorIgnored, MonitorActionText(e.action),
                         MonitorFullPath(e.side, e.name, e.nameSize).c_str(), text);
    }
    m_monitorQueue->Remove(node);
}

// ---- entering a notification ----------------------------------------------------------------------

tagMONITOR_EVENT_NODE* CKestranehroniser::AddMonitorEvent(int side, int action, const WCHAR* name, uint32_t nameSize)
{
    // Null means that nothing was queued: bad arguments, a companion name, a reflected change or a
    // failed append. The caller must not hold m_monitorLock, because the wait further down has to
    // release it fully with a single leave.
    if (!m_monitorQueue || !m_monitorHistory || side < 0 || side > 1 || !name) return nullptr;
    CMonitorEventList& queue = *m_monitorQueue;
    CMonitorEventList& history = *m_monitorHistory;
    EnterCriticalSection(&m_monitorLock);
    // Taken before the filters, so notifications that are dropped leave gaps in the queued ids.
    const int32_t id = ++m_eventCounter;
    const int wanted = WantsMonitorRecords();

    bool duplicate = false;
    if (const tagMONITOR_EVENT_NODE* last = history.Newest()) {
        const tagMONITOR_EVENT& h = last->event;
        // Compared with the newest history entry alone. A modify straight after an add of the same
        // name counts as a repeat, an add after a modify does not. A duplicate is kept out of the
        // notice record and the history but is still queued, where it replaces its predecessor
        // through RemoveRedundantEvents.
        duplicate = !h.expected && h.side == side && SameName(h, name, nameSize) &&
                    (h.action == action || (h.action == FILE_ACTION_ADDED && action == FILE_ACTION_MODIFIED));
    }
    if (action == FILE_ACTION_RENAMED_OLD_NAME) m_lastOldName.assign(name, nameSize / sizeof(WCHAR));
    const std::u16string full = MonitorFullPath(side, name, nameSize);
    const bool bothWays = m_direction == DIRECTION_BOTH;
    const std::u16string leaf(NamePart(name, nameSize), name + nameSize / sizeof(WCHAR));
    if (bothWays && action != FILE_ACTION_RENAMED_OLD_NAME && GetCompanionNameKind(leaf.c_str()) != 0) {
        LeaveCriticalSection(&m_monitorLock);
        return nullptr;
    }
    if (!duplicate && action >= 1 && action <= 5 && wanted)
        AddMonitorRecord(static_cast<DWORD>(id), kMonitorNoticed, MonitorActionText(action), full.c_str(), nullptr);

    const uint64_t now = MonitorNow();
    // Reflection: the engine announced this change itself.
    // A rename's old half is judged with its new half.
    if (bothWays && action != FILE_ACTION_RENAMED_OLD_NAME) {
        // The old half was queued by an earlier call, so it is looked for at the newest end of the
        // queue.
        tagMONITOR_EVENT_NODE* oldHalf = nullptr;
        if (action == FILE_ACTION_RENAMED_NEW_NAME && queue.Newest() &&
            queue.Newest()->event.action == FILE_ACTION_RENAMED_OLD_NAME)
            oldHalf = queue.Newest();
        for (tagMONITOR_EVENT_NODE* n = queue.Newest(); n; n = n->older) {
            const tagMONITOR_EVENT& e = n->event;
            // The scan runs from newest to oldest and stops at the first event outside the window.
            // Testing now > e.time first keeps the unsigned subtraction from wrapping if the clock
            // has gone back.
            if (now > e.time && now - e.time > kMonitorReflectionWindow) break;
            if (!e.expected || e.side != side || !SameName(e, name, nameSize)) continue;
            // Adds and modifies match each other, because ExpectOwnChange announces a copied file
            // as modified while the notification may say it was added.
            if (!(e.action == action || (IsAddOrModify(e.action) && IsAddOrModify(action)))) continue;
            if (action != FILE_ACTION_RENAMED_NEW_NAME) {
                // Removed without a record of its own, as the one written next carries the id of
                // the notification. The announcement is used up here and cancels one notification.
                RecordRemoved(n, u"Record: Reflected", 0);
                if (wanted)
                    AddMonitorRecord(static_cast<DWORD>(id), kMonitorIgnored, MonitorActionText(action), full.c_str(),
                                     u"Record: Reflected");
                LeaveCriticalSection(&m_monitorLock);
                return nullptr;
            }
            // ExpectOwnChange appends a rename as two neighbouring events, old name then new name,
            // so the older neighbour must hold the announced old name. It has to equal the old
            // name actually reported, or the scan goes on.
            tagMONITOR_EVENT_NODE* before = n->older;
            if (!oldHalf || !before || before->event.action != FILE_ACTION_RENAMED_OLD_NAME ||
                !SameName(before->event, oldHalf->event.name, oldHalf->event.nameSize))
                continue;
            // Built before the removals, which free the name. Typically three nodes go: the
            // announced old name, the announced new name and the reported old half. The comparison
            // below prevents a double free when the neighbour is the reported half itself.
            const std::u16string oldFull = MonitorFullPath(side, oldHalf->event.name, oldHalf->event.nameSize);
            queue.Remove(n);
            queue.Remove(before);
            if (oldHalf != before) queue.Remove(oldHalf);
            if (wanted) {
                AddMonitorRecord(static_cast<DWORD>(id), kMonitorIgnored, u"RENAME from", oldFull.c_str(),
                                 u"Record: Reflected");
                AddMonitorRecord(static_cast<DWORD>(id), kMonitorIgnored, u"RENAME to", full.c_str(),
                                 u"Record: Reflected");
            }
            LeaveCriticalSection(&m_monitorLock);
            return nullptr;
        }
    }

    // A later notification for a name whose rename is still queued waits
    // until that has been applied.
    for (;;) {
        // The scan restarts from the oldest node on every pass, since the queue may change while
        // the lock is released for the sleep. A stop request ends the wait, but the event is still
        // queued. Its time remains the one taken before waiting.
        bool waiting = false;
        for (tagMONITOR_EVENT_NODE* n = queue.Oldest(); n && !waiting; n = n->newer)
            waiting = n->event.action == FILE_ACTION_RENAMED_OLD_NAME && n->event.side == side &&
                      SameName(n->event, name, nameSize) && action != FILE_ACTION_RENAMED_NEW_NAME &&
                      action != FILE_ACTION_RENAMED_OLD_NAME;
        if (!waiting || m_monitorStop || m_stop) break;
        LeaveCriticalSection(&m_monitorLock);
        Sleep(50);
        EnterCriticalSection(&m_monitorLock);
    }

    tagMONITOR_EVENT record;
    record.Init();
    record.id = id;
    record.side = side;
    record.action = action;
    record.time = now;
    record.nameSize = nameSize;
    // Only borrowed: Append makes its own copy, so this record must not be freed.
    record.name = const_cast<WCHAR*>(name);
    if (!duplicate) {
        history.Append(record);
        while (history.Count() > kMonitorHistoryLimit) history.Remove(history.Oldest());
    }

    // These removals have to come before the append below, or the new event would match itself.
    // Each drops at most the newest match. An add or modify replaces one on either side (-1),
    // while a removal or rename looks at its own side; a new name also supersedes an earlier
    // removal of that name.
    static const int kAddModify[] = {FILE_ACTION_ADDED, FILE_ACTION_MODIFIED, 0};
    static const int kRemoved[] = {FILE_ACTION_REMOVED, 0};
    static const int kNewName[] = {FILE_ACTION_REMOVED, FILE_ACTION_ADDED, FILE_ACTION_MODIFIED, 0};
    switch (action) {
    case FILE_ACTION_ADDED:
    case FILE_ACTION_MODIFIED: RemoveRedundantEvents(-1, kAddModify, name, nameSize, 1); break;
    case FILE_ACTION_REMOVED: RemoveRedundantEvents(side, kAddModify, name, nameSize, 1); break;
    case FILE_ACTION_RENAMED_OLD_NAME: RemoveRedundantEvents(side, kRemoved, name, nameSize, 1); break;
    case FILE_ACTION_RENAMED_NEW_NAME: RemoveRedundantEvents(side, kNewName, name, nameSize, 1); break;
    default: break;
    }

    // Once m_fileInUse is set, further files are not probed.
    if (IsAddOrModify(action) && m_options.shadowCopy && m_task->VSS.bVSSCheckOpen && !m_fileInUse &&
        IsFileInUse(full.c_str()))
        m_fileInUse = 1;

    tagMONITOR_EVENT_NODE* const node = queue.Append(record);
    if (!node) {
        if (wanted) AddMonitorRecord(static_cast<DWORD>(id), kMonitorNotQueued, MonitorActionText(action), full.c_str(), nullptr);
        LeaveCriticalSection(&m_monitorLock);
        return nullptr;
    }

    // Parent refresh: a queued record of the folder this name lies in
    // moves behind it, so that the folder is handled after its entry.
    if (bothWays) {
        const WCHAR* part = NamePart(name, nameSize);
        // Size in bytes of the folder part without its separator: for docs\a.txt the leaf starts
        // at character 5, giving (5 - 1) * 2 = 8. A name directly under the root gives 0 and skips
        // the loop.
        const uint32_t folderSize = part > name ? static_cast<uint32_t>((part - name - 1) * sizeof(WCHAR)) : 0;
        bool first = true;
        for (tagMONITOR_EVENT_NODE* n = node->older; folderSize && n;) {
            // Fetched first, because n may be relinked or freed below.
            tagMONITOR_EVENT_NODE* const older = n->older;
            const tagMONITOR_EVENT& e = n->event;
            const uint32_t chars = folderSize / sizeof(WCHAR);
            const bool names = !e.expected && e.nameSize >= folderSize && WcsNICmp(e.name, name, chars) == 0 &&
                               (e.nameSize == folderSize ||
                                (e.nameSize == folderSize + sizeof(WCHAR) && e.name[chars] == u'\\'));
            if (names) {
                // A removal or rename of the folder ends the search, so no older record of it is
                // carried past that change.
                if (e.action == FILE_ACTION_REMOVED || e.action == FILE_ACTION_RENAMED_OLD_NAME ||
                    e.action == FILE_ACTION_RENAMED_NEW_NAME)
                    break;
                if (first) {
                    // The time is renewed along with the position, because the window scans stop
                    // at the first old event and a stale one at the newest end would hide those
                    // behind it. Further records of the folder are dropped as already covered.
                    n->event.time = now;
                    queue.MoveToNewest(n);
                    first = false;
                } else {
                    RecordRemoved(n, u"Added", wanted);
                }
            }
            n = older;
        }
    }
    // Once the lock is released another thread may remove the node; QueueNotifications just tests
    // the result for null.
    LeaveCriticalSection(&m_monitorLock);
    return node;
}

// Drops queued events with this name and one of the listed actions, newest first, leaving
// announcements alone. A negative side means both sides. A count of 3 removes up to three, 0 or 1
// at most one, and a negative count all matches. AddMonitorEvent calls this with the lock already
// held, which works because a critical section can be re-entered by its thread.
void CKestranehroniser::RemoveRedundantEvents(int side, const int* actions, const WCHAR* name, uint32_t nameSize,
                                              int count)
{
    if (!m_monitorQueue) return;
    EnterCriticalSection(&m_monitorLock);
    const int wanted = WantsMonitorRecords();
    for (tagMONITOR_EVENT_NODE* n = m_monitorQueue->Newest(); n;) {
        tagMONITOR_EVENT_NODE* const older = n->older;
        const tagMONITOR_EVENT& e = n->event;
        if (!e.expected && e.nameSize == nameSize && SameName(e, name, nameSize) && (side < 0 || e.side == side) &&
            IsActionIn(actions, e.action)) {
            RecordRemoved(n, u"Redundant", wanted);
            if (count <= 1 && count >= 0) break;
            if (count > 1) --count;
        }
        n = older;
    }
    LeaveCriticalSection(&m_monitorLock);
}

// ---- the engine's own changes ---------------------------------------------------------------------

int CKestranehroniser::ExpectOwnChange(uint32_t change, const WCHAR* fullPath, const WCHAR* fullNewPath)
{
    // Handles both orders of arrival: if the notification is already queued it is taken out,
    // otherwise an announcement is queued for AddMonitorEvent to match. Both return 1; 0 means an
    // unhandled change or a missing argument. A move between sides is announced just as the write
    // on its target side.
    int side, action;
    switch (change) {
    case ITEM_ACTION_COPY_1TO2: case ITEM_ACTION_MOVE_1TO2: side = 1, action = FILE_ACTION_MODIFIED; break;
    case ITEM_ACTION_COPY_2TO1: case ITEM_ACTION_MOVE_2TO1: side = 0, action = FILE_ACTION_MODIFIED; break;
    case ITEM_ACTION_DELETE_1: side = 0, action = FILE_ACTION_REMOVED; break;
    case ITEM_ACTION_DELETE_2: side = 1, action = FILE_ACTION_REMOVED; break;
    case ITEM_ACTION_MOVE_IN_1: side = 0, action = FILE_ACTION_RENAMED_NEW_NAME; break;
    case ITEM_ACTION_MOVE_IN_2: side = 1, action = FILE_ACTION_RENAMED_NEW_NAME; break;
    default: return 0;
    }
    if (!fullPath || !m_monitorQueue) return 0;
    const bool rename = action == FILE_ACTION_RENAMED_NEW_NAME;
    if (rename && !fullNewPath) return 0;
    // Relative names with '\', as the watchers give them.
    const size_t rootLength = MonitorSideRoot(side).size();
    auto relative = [&](const WCHAR* full) {
        std::u16string r;
        if (WcsLen(full) > rootLength) r.assign(full + rootLength);
        for (char16_t& c : r)
            if (c == u'/') c = u'\\';
        return r;
    };
    const std::u16string oldName = relative(fullPath);
    const std::u16string newName = rename ? relative(fullNewPath) : oldName;
    const uint32_t newSize = static_cast<uint32_t>(newName.size() * sizeof(WCHAR));
    const uint32_t oldSize = static_cast<uint32_t>(oldName.size() * sizeof(WCHAR));

    EnterCriticalSection(&m_monitorLock);
    const int wanted = WantsMonitorRecords();
    const uint64_t now = MonitorNow();
    CMonitorEventList& queue = *m_monitorQueue;
    for (tagMONITOR_EVENT_NODE* n = queue.Newest(); n; n = n->older) {
        const tagMONITOR_EVENT& e = n->event;
        if (now > e.time && now - e.time > kMonitorReflectionWindow) break;
        if (e.expected || e.side != side || !SameName(e, newName.c_str(), newSize)) continue;
        if (!(e.action == action || (action == FILE_ACTION_MODIFIED && e.action == FILE_ACTION_ADDED))) continue;
        // Copied now, as the removal frees the event before the records are written.
        const DWORD id = static_cast<DWORD>(e.id);
        if (rename) {
            tagMONITOR_EVENT_NODE* before = n->older;
            // Without an older neighbour this is the oldest node, so there is nothing left to
            // scan.
            if (!before) break;
            if (before->event.action != FILE_ACTION_RENAMED_OLD_NAME || !SameName(before->event, oldName.c_str(), oldSize))
                continue;
            queue.Remove(n);
            queue.Remove(before);
            if (wanted) {
                AddMonitorRecord(id, kMonitorIgnored, u"RENAME from", fullPath, u"Record: Reflected A");
                AddMonitorRecord(id, kMonitorIgnored, u"RENAME to", fullNewPath, u"Record: Reflected A");
            }
        } else {
            // Points to a static text, so it stays valid after the node is gone.
            const WCHAR* text = MonitorActionText(e.action);
            queue.Remove(n);
            if (wanted) AddMonitorRecord(id, kMonitorIgnored, text, fullPath, u"Record: Reflected A");
        }
        LeaveCriticalSection(&m_monitorLock);
        return 1;
    }
    tagMONITOR_EVENT record;
    record.Init();
    record.side = side;
    record.expected = 1;
    record.time = now;
    // Both halves are appended under one hold of the lock, old name first, so that they stay
    // neighbours as the reflection check expects. The names are borrowed from the local strings
    // and copied by Append.
    if (rename) {
        record.id = ++m_eventCounter;
        record.action = FILE_ACTION_RENAMED_OLD_NAME;
        record.nameSize = oldSize;
        record.name = const_cast<WCHAR*>(oldName.c_str());
        queue.Append(record);
    }
    record.id = ++m_eventCounter;
    record.action = action;
    record.nameSize = newSize;
    record.name = const_cast<WCHAR*>(newName.c_str());
    queue.Append(record);
    LeaveCriticalSection(&m_monitorLock);
    return 1;
}

// ---- one watcher buffer ---------------------------------------------------------------------------

int CKestranehroniser::QueueNotifications(int side, const BYTE* buffer, DWORD length)
{
    // Reflects the last event queued from the buffer: 2 if it was the old half of a rename, whose
    // new half is still to come, 1 for another event, 0 if none was queued.
    int result = 0;
    DWORD at = 0;
    bool tempRename = false;   // the last record was a rename away from a partial file
    // The fixed fields must fit in the remaining bytes before they are read; the name's length is
    // checked separately once it is known.
    while (buffer && at + offsetof(FILE_NOTIFY_INFORMATION, FileName) <= length && !m_stop) {
        const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + at);
        if (record->Action == 0) break;
        const DWORD size = record->FileNameLength;
        if (at + offsetof(FILE_NOTIFY_INFORMATION, FileName) + size > length) break;
        int action = static_cast<int>(record->Action);
        if (size != 0) {
            // The engine writes files under a partial name and renames them
            // into place: the partial file is nobody's change, its rename
            // onto the name is that file written.
            const std::u16string name(record->FileName, size / sizeof(WCHAR));
            const bool partial = IsTemporaryName(name.c_str()) != 0 || WcsNICmp(NamePart(name.c_str(), size), u"~tvx", 4) == 0;
            bool skip = false;
            // Renaming ~tvx1 to a.txt skips the old half and passes the new one on as a modify of
            // a.txt, the same action ExpectOwnChange announces for a copy. The flag holds just for
            // the record that follows, so an unrelated record in between clears it.
            if (action == FILE_ACTION_RENAMED_OLD_NAME) {
                tempRename = partial;
                skip = partial;
            } else if (action == FILE_ACTION_RENAMED_NEW_NAME && tempRename) {
                tempRename = false;
                action = FILE_ACTION_MODIFIED;
                skip = partial;
            } else {
                tempRename = false;
                skip = partial;
            }
            // The name still lies in the watcher's buffer; the queue and the history take copies,
            // so the buffer can be reused after this returns.
            if (!skip && AddMonitorEvent(side, action, record->FileName, size)) {
                InterlockedIncrement(&m_monitorStats[0]);
                StoreQueueLength();
                result = action == FILE_ACTION_RENAMED_OLD_NAME ? 2 : 1;
            }
        }
        // Offsets count from the start of the current record, and 0 marks the last one.
        if (record->NextEntryOffset == 0) break;
        at += record->NextEntryOffset;
    }
    return result;
}
