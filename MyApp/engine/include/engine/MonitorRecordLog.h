// The real-time change log: what the real-time monitor noticed, ignored
// and synchronised, collected in memory in key order and written in batches
// to a UTF-16LE text file (mark FF FE) that is kept below a byte limit by
// dropping its oldest bytes.
//
// Line: "%08X," id, the short date, '-', the 24-hour time (the record's
// time taken as it is, no zone shift), ',', a seven-character kind label,
// the action and ',' when there is one, the path and ',', the remark when
// there is one, CR LF.
//
// Every operation holds the log's lock, so records added while a batch is
// written wait for it. The file is opened with read sharing so that views
// can read it meanwhile; there is no lock across processes.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/BinArray.h"
#include "platform/sync.h"
#include "platform/wintypes.h"

// Kinds of records.
constexpr int32_t kMonitorNoticed = 1;
constexpr int32_t kMonitorIgnored = 2;
constexpr int32_t kMonitorSynchronised = 3;
constexpr int32_t kMonitorProcessing = 4;   // an item the monitor's compare is to act on
constexpr int32_t kMonitorNotQueued = 5;

struct tagMONITOR_RECORD {
    uint32_t id;
    uint64_t time;      // FILETIME value; the engine passes local time
    int32_t kind;
    WCHAR* action;      // owned, may be null
    WCHAR* path;        // owned, never null
    WCHAR* remark;      // owned, may be null
};

class CMonitorRecordLog {
public:
    static constexpr uint32_t kMinimumLimit = 65536;
    // More pending records than this make the oldest third go to the file.
    static constexpr uint32_t kMaxPending = 3000;
    // What the engine sets for a task's log, named after the project file
    // with ".Sync<task number>.txt".
    static constexpr uint32_t kTaskLogLimit = 0x500000;

    CMonitorRecordLog();
    // When open, writes what is pending (failures ignored).
    ~CMonitorRecordLog();
    CMonitorRecordLog(const CMonitorRecordLog&) = delete;
    CMonitorRecordLog& operator=(const CMonitorRecordLog&) = delete;

    // Clears the path; false for a missing or empty path, or one of 260
    // characters or more. When already open, the pending records go to the
    // file now named. The limit is raised to at least 65536 and made even,
    // so that dropping bytes never splits a UTF-16 character.
    bool SetFile(LPCWSTR path, uint32_t limit);
    // Nothing for a null path. A record with the id, time, kind and path
    // (case ignored) of a pending one replaces that one's remark, less one
    // trailing line break; otherwise it is added at its place.
    void AddRecord(uint32_t id, uint64_t time, int32_t kind, LPCWSTR action, LPCWSTR path, LPCWSTR remark);
    // Writes and removes at most maximum of the oldest records (0: all).
    // 1 when written or nothing was pending; 0 when no path is set (the
    // records stay) or the file failed (the records taken are gone).
    int Flush(uint32_t maximum);

    uint32_t PendingCount() const;
    uint32_t GetLimit() const { return m_limit; }

private:
    int FlushLocked(uint32_t maximum);
    int WriteBatch(const WCHAR* text, size_t bytes);

    mutable CRITICAL_SECTION m_lock;
    CBinArray m_records;   // tagMONITOR_RECORD pointers in key order
    uint32_t m_limit = kMinimumLimit;
    WCHAR m_path[MAX_PATH] = {};
    bool m_open = false;
};

// Appends one record's line as it goes into the file (with its CR LF).
void AppendMonitorRecordLine(const tagMONITOR_RECORD& record, std::u16string& out);
