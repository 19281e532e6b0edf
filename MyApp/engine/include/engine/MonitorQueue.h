// The real-time monitor's event records and their list: what the watch
// thread saw (or the engine announced it is about to change) waiting to be
// applied, and the recent notifications kept for the duplicate test.
#pragma once

#include <cstdint>

#include "platform/dirwatch.h"
#include "platform/wintypes.h"

struct tagMONITOR_EVENT {
    int32_t id;
    int32_t side;        // 0 side 1, 1 side 2
    int32_t action;      // FILE_ACTION_*
    int32_t expected;    // 1 announced by the engine for its own change
    uint64_t time;       // local FILETIME when made or last moved
    uint32_t nameSize;   // bytes, without the terminator
    WCHAR* name;         // relative to the side's root, '\' separated; malloc'd

    void Init();
    // The copy gets its own terminated name; 0 when a name size has no
    // name or no memory is left.
    int CopyTo(tagMONITOR_EVENT* target) const;
    void Free();
};

struct tagMONITOR_EVENT_NODE {
    tagMONITOR_EVENT event;
    tagMONITOR_EVENT_NODE* older;
    tagMONITOR_EVENT_NODE* newer;
};

// 0 for no node or when the copy failed.
int CopyEventFromNode(const tagMONITOR_EVENT_NODE* node, tagMONITOR_EVENT* out);

// Doubly linked, oldest to newest; limit -1 means none.
class CMonitorEventList {
public:
    CMonitorEventList() = default;
    ~CMonitorEventList() { RemoveAll(); }
    CMonitorEventList(const CMonitorEventList&) = delete;
    CMonitorEventList& operator=(const CMonitorEventList&) = delete;

    // A copy of event at the newest end; null at the limit or without memory.
    tagMONITOR_EVENT_NODE* Append(const tagMONITOR_EVENT& event);
    void Remove(tagMONITOR_EVENT_NODE* node, int freeName = 1);
    // Moves node to the newest end.
    void MoveToNewest(tagMONITOR_EVENT_NODE* node);
    void RemoveAll();
    tagMONITOR_EVENT_NODE* Oldest() const { return m_oldest; }
    tagMONITOR_EVENT_NODE* Newest() const { return m_newest; }
    int Count() const { return m_count; }
    int GetLimit() const { return m_limit; }
    void SetLimit(int limit) { m_limit = limit; }

private:
    void Unlink(tagMONITOR_EVENT_NODE* node);
    tagMONITOR_EVENT_NODE* m_oldest = nullptr;
    tagMONITOR_EVENT_NODE* m_newest = nullptr;
    int m_count = 0;
    int m_limit = -1;
};

// The monitor's change kinds: what was seen and what is to be done.
constexpr int MONITOR_ADDED_1 = 1;       // copy to side 2
constexpr int MONITOR_ADDED_2 = 2;       // copy to side 1
constexpr int MONITOR_REMOVED_2 = 4;     // delete on side 1
constexpr int MONITOR_REMOVED_1 = 8;     // delete on side 2
constexpr int MONITOR_RENAMED_2 = 128;   // rename on side 1
constexpr int MONITOR_RENAMED_1 = 256;   // rename on side 2
constexpr int MONITOR_MODIFIED_1 = 4096;
constexpr int MONITOR_MODIFIED_2 = 8192;

// Times of the monitor, in 100-ns units.
constexpr uint64_t kMonitorSecond = 10000000;
constexpr uint64_t kMonitorSettleTime = 7 * kMonitorSecond;
constexpr uint64_t kMonitorReflectionWindow = 6 * kMonitorSecond;
constexpr uint64_t kMonitorUnpairedRename = 10 * kMonitorSecond;
constexpr uint64_t kMonitorRetryPeriod = 15 * kMonitorSecond;
constexpr uint64_t kMonitorRetryWindow = 900 * kMonitorSecond;
constexpr uint64_t kMonitorSwitchPeriod = 28800 * kMonitorSecond;
constexpr int kMonitorHistoryLimit = 300;

// The texts of the notification actions 1 to 5 ("ADD" ... "RENAME to"),
// the empty text for any other.
const WCHAR* MonitorActionText(int action);
