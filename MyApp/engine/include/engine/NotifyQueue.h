// The sink for windows: every event is copied into a queue and the window
// is woken with the registered message "WM_SYNC_NOTIFY"; on that message
// the window calls ProcessQueue, which hands the events, in the order they
// came, one at a time to the Handle... slots on the window's thread. The
// window classes of the views derive from it and override the handlers.
//
// At most 8 wake-up posts are outstanding (state changes always post); one
// ProcessQueue handles everything queued until then. OnItemRemoved sends
// the message instead and returns when the window has handled the queue,
// when the window is hung, or after 2000 ms; the window must therefore not
// wait for the engine's sink mutex while it handles the message.
//
// Progress for an item whose progress state is 0x80 ... 0xBF is handed to
// HandleItemProgress at once on the caller's thread, ahead of anything
// queued; such handlers must not need the window's thread.
#pragma once

#include "engine/SyncNotify.h"
#include "platform/sync.h"
#include "platform/wintypes.h"

// The progress state of a tree item, which the engine keeps in the item's
// spare byte.
uint8_t GetItemProgressState(const CFileTreeItem* item);

class CNotifyQueue : public ISyncNotify {
public:
    static constexpr LONG kMaxPendingPosts = 8;
    static constexpr UINT kRemovalWaitMs = 2000;
    // Every event but OnMonitorRecord.
    static constexpr DWORD kDefaultMask = 31;

    CNotifyQueue();
    // Frees the events still queued, unhandled.
    virtual ~CNotifyQueue();
    CNotifyQueue(const CNotifyQueue&) = delete;
    CNotifyQueue& operator=(const CNotifyQueue&) = delete;

    // The number of "WM_SYNC_NOTIFY" (one per process).
    static UINT NotifyMessage();

    DWORD GetNotifyMask(tagSYNC_ITEM* task) override;
    void OnState(tagSYNC_ITEM* task, DWORD status, CFileTreeNode* detail) override;
    void OnProgress(tagSYNC_ITEM* task, DWORD progress, DWORD elapsedMs) override;
    void OnItemProgress(tagSYNC_ITEM* task, CFileTreeItem* item, WORD kind, WORD start, WORD end) override;
    void OnMessage(tagSYNC_ITEM* task, DWORD level, LPCWSTR text) override;
    void OnItemUpdate(tagSYNC_ITEM* task, CFileTreeItem* item, DWORD value1, DWORD value2) override;
    void OnItemRemoved(tagSYNC_ITEM* task, CFileTreeItem* item) override;
    void OnMonitorRecord(tagSYNC_ITEM* task, DWORD id, uint64_t time, DWORD kind, LPCWSTR action, LPCWSTR path,
                         LPCWSTR remark) override;

    // On the window's thread, for each "WM_SYNC_NOTIFY".
    virtual void ProcessQueue();

    // Set by the owning window before events can arrive.
    void SetNotifyWindow(HWND window) { m_window = window; }
    HWND GetNotifyWindow() const { return m_window; }
    // Posts a wake-up when fewer than 8 are outstanding or when forced;
    // TRUE when posted.
    BOOL PostWakeUp(BOOL force);
    LONG GetPendingPosts() const { return __atomic_load_n(&m_pendingPosts, __ATOMIC_SEQ_CST); }
    DWORD GetQueuedCount() const;

protected:
    // The handlers do nothing here. Texts stay valid until they return.
    virtual void HandleState(tagSYNC_ITEM* task, DWORD status, CFileTreeNode* detail);
    virtual void HandleProgress(tagSYNC_ITEM* task, DWORD progress, DWORD elapsedMs);
    virtual void HandleItemProgress(tagSYNC_ITEM* task, CFileTreeItem* item, WORD kind, WORD start, WORD end);
    virtual void HandleMessage(tagSYNC_ITEM* task, DWORD level, LPCWSTR text);
    virtual void HandleItemUpdate(tagSYNC_ITEM* task, CFileTreeItem* item, DWORD value1, DWORD value2);
    virtual void HandleItemRemoved(tagSYNC_ITEM* task, CFileTreeItem* item);
    virtual void HandleMonitorRecord(tagSYNC_ITEM* task, DWORD id, uint64_t time, DWORD kind, LPCWSTR action,
                                     LPCWSTR path, LPCWSTR remark);

private:
    struct NOTIFY_EVENT;
    struct EventNode;
    // Appends under the lock; false (the event freed) when memory is short.
    bool Append(EventNode* node);
    void Dispatch(const NOTIFY_EVENT& event);

    mutable CRITICAL_SECTION m_lock;
    EventNode* m_head = nullptr;
    EventNode* m_tail = nullptr;
    DWORD m_count = 0;
    HWND m_window = nullptr;
    volatile LONG m_pendingPosts = 0;
};
