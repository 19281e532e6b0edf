// The interface through which a running engine reports to its observers
// (the task list, the task's file view, the log view, the monitor list and
// the service's notify-pipe sender). The engine calls it on its own threads
// with its sink mutex held; before each call it asks the sink's mask and
// calls only for the events whose bit is set. The slots below are in their
// fixed order; no sink index is passed.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

struct tagSYNC_ITEM;
class CFileTreeItem;
class CFileTreeNode;

// Mask bits of the events.
constexpr DWORD NOTIFY_STATE = 0x01;
constexpr DWORD NOTIFY_PROGRESS = 0x02;
constexpr DWORD NOTIFY_ITEM_UPDATE = 0x04;   // OnItemUpdate and OnItemRemoved
constexpr DWORD NOTIFY_MESSAGE = 0x08;
constexpr DWORD NOTIFY_ITEM_PROGRESS = 0x10;
constexpr DWORD NOTIFY_MONITOR_RECORD = 0x20;

// OnItemUpdate's item for "the whole tree".
inline CFileTreeItem* WholeTreeItem() { return reinterpret_cast<CFileTreeItem*>(static_cast<intptr_t>(-1)); }

class ISyncNotify {
public:
    virtual DWORD GetNotifyMask(tagSYNC_ITEM* task) = 0;
    // The run status (stored in the task first); detail null or the tree
    // node compared again.
    virtual void OnState(tagSYNC_ITEM* task, DWORD status, CFileTreeNode* detail) = 0;
    // 0 ... 10000 (hundredths of a per cent); the current step's time.
    virtual void OnProgress(tagSYNC_ITEM* task, DWORD progress, DWORD elapsedMs) = 0;
    // Progress kind and flags, start and end of the transferred range in
    // hundredths of a per cent.
    virtual void OnItemProgress(tagSYNC_ITEM* task, CFileTreeItem* item, WORD kind, WORD start, WORD end) = 0;
    virtual void OnMessage(tagSYNC_ITEM* task, DWORD level, LPCWSTR text) = 0;
    virtual void OnItemUpdate(tagSYNC_ITEM* task, CFileTreeItem* item, DWORD value1, DWORD value2) = 0;
    virtual void OnItemRemoved(tagSYNC_ITEM* task, CFileTreeItem* item) = 0;
    // time: a FILETIME value (local time); path without "\\?\".
    virtual void OnMonitorRecord(tagSYNC_ITEM* task, DWORD id, uint64_t time, DWORD kind, LPCWSTR action,
                                 LPCWSTR path, LPCWSTR remark) = 0;

protected:
    // Sinks are never deleted through the interface.
    ~ISyncNotify() = default;
};
