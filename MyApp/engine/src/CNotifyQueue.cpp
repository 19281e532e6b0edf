#include "engine/NotifyQueue.h"

#include <cstdlib>
#include <new>

#include "filesys/FileTree.h"
#include "platform/messages.h"
#include "platform/wstr.h"

uint8_t GetItemProgressState(const CFileTreeItem* item)
{
    return item ? __atomic_load_n(&item->spareByte, __ATOMIC_ACQUIRE) : 0;
}

// One queued event: kind 1 ... 7 is the slot of the operation; the texts
// are copies the event owns.
struct CNotifyQueue::NOTIFY_EVENT {
    uint16_t kind = 0;
    tagSYNC_ITEM* task = nullptr;
    CFileTreeItem* item = nullptr;
    CFileTreeNode* detail = nullptr;
    DWORD a = 0;   // status, progress, level, first update value, record id
    DWORD b = 0;   // elapsed, second update value, record kind
    WORD w[3] = {};
    uint64_t time = 0;
    WCHAR* texts[3] = {};   // message; or action, path, remark

    NOTIFY_EVENT() = default;
    NOTIFY_EVENT(const NOTIFY_EVENT&) = delete;
    NOTIFY_EVENT& operator=(const NOTIFY_EVENT&) = delete;
    ~NOTIFY_EVENT() { Clear(); }
    void Clear()
    {
        for (WCHAR*& t : texts) {
            std::free(t);
            t = nullptr;
        }
        kind = 0;
    }
};

struct CNotifyQueue::EventNode {
    EventNode* next = nullptr;
    NOTIFY_EVENT event;
};

namespace {

// Both copies or neither: false when memory is short.
bool CopyText(WCHAR*& to, LPCWSTR text)
{
    if (!text) return true;
    to = WcsDup(text);
    return to != nullptr;
}

} // namespace

CNotifyQueue::CNotifyQueue()
{
    InitializeCriticalSection(&m_lock);
}

CNotifyQueue::~CNotifyQueue()
{
    EnterCriticalSection(&m_lock);
    while (m_head) {
        EventNode* node = m_head;
        m_head = node->next;
        delete node;
    }
    m_tail = nullptr;
    m_count = 0;
    LeaveCriticalSection(&m_lock);
    DeleteCriticalSection(&m_lock);
}

UINT CNotifyQueue::NotifyMessage()
{
    static const UINT message = RegisterWindowMessageW(u"WM_SYNC_NOTIFY");
    return message;
}

DWORD CNotifyQueue::GetQueuedCount() const
{
    EnterCriticalSection(&m_lock);
    const DWORD n = m_count;
    LeaveCriticalSection(&m_lock);
    return n;
}

bool CNotifyQueue::Append(EventNode* node)
{
    if (!node) return false;
    EnterCriticalSection(&m_lock);
    if (m_tail) {
        m_tail->next = node;
    } else {
        m_head = node;
    }
    m_tail = node;
    ++m_count;
    LeaveCriticalSection(&m_lock);
    return true;
}

BOOL CNotifyQueue::PostWakeUp(BOOL force)
{
    if (!m_window) return FALSE;
    // The place is taken before posting, so producers racing each other
    // never pass the limit together.
    if (force) {
        InterlockedIncrement(&m_pendingPosts);
    } else {
        for (LONG n = GetPendingPosts();; n = GetPendingPosts()) {
            if (n >= kMaxPendingPosts) return FALSE;
            if (InterlockedCompareExchange(&m_pendingPosts, n + 1, n) == n) break;
        }
    }
    // A failed post leaves the count as it was; the events wait for the
    // next wake-up.
    if (PostMessageW(m_window, NotifyMessage(), 0, 0)) return TRUE;
    InterlockedDecrement(&m_pendingPosts);
    return FALSE;
}

DWORD CNotifyQueue::GetNotifyMask(tagSYNC_ITEM*)
{
    return kDefaultMask;
}

void CNotifyQueue::OnState(tagSYNC_ITEM* task, DWORD status, CFileTreeNode* detail)
{
    auto* node = new (std::nothrow) EventNode;
    if (!node) return;
    node->event.kind = 1;
    node->event.task = task;
    node->event.a = status;
    node->event.detail = detail;
    if (Append(node)) PostWakeUp(TRUE);
}

void CNotifyQueue::OnProgress(tagSYNC_ITEM* task, DWORD progress, DWORD elapsedMs)
{
    auto* node = new (std::nothrow) EventNode;
    if (!node) return;
    node->event.kind = 2;
    node->event.task = task;
    node->event.a = progress;
    node->event.b = elapsedMs;
    if (Append(node)) PostWakeUp(FALSE);
}

void CNotifyQueue::OnItemProgress(tagSYNC_ITEM* task, CFileTreeItem* item, WORD kind, WORD start, WORD end)
{
    const uint8_t state = GetItemProgressState(item);
    if ((state & 0xC0) == 0x80) {
        HandleItemProgress(task, item, kind, start, end);
        return;
    }
    auto* node = new (std::nothrow) EventNode;
    if (!node) return;
    node->event.kind = 3;
    node->event.task = task;
    node->event.item = item;
    node->event.w[0] = kind;
    node->event.w[1] = start;
    node->event.w[2] = end;
    if (Append(node)) PostWakeUp(FALSE);
}

void CNotifyQueue::OnMessage(tagSYNC_ITEM* task, DWORD level, LPCWSTR text)
{
    auto* node = new (std::nothrow) EventNode;
    if (!node) return;
    node->event.kind = 4;
    node->event.task = task;
    node->event.a = level;
    if (!CopyText(node->event.texts[0], text)) {
        delete node;
        return;
    }
    if (Append(node)) PostWakeUp(FALSE);
}

void CNotifyQueue::OnItemUpdate(tagSYNC_ITEM* task, CFileTreeItem* item, DWORD value1, DWORD value2)
{
    auto* node = new (std::nothrow) EventNode;
    if (!node) return;
    node->event.kind = 5;
    node->event.task = task;
    node->event.item = item;
    node->event.a = value1;
    node->event.b = value2;
    if (Append(node)) PostWakeUp(FALSE);
}

void CNotifyQueue::OnItemRemoved(tagSYNC_ITEM* task, CFileTreeItem* item)
{
    auto* node = new (std::nothrow) EventNode;
    if (!node) return;
    node->event.kind = 6;
    node->event.task = task;
    node->event.item = item;
    if (!Append(node) || !m_window) return;
    // Handled, hung (given up at once) or 2000 ms: whichever comes first.
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(m_window, NotifyMessage(), 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG, kRemovalWaitMs, &answer);
}

void CNotifyQueue::OnMonitorRecord(tagSYNC_ITEM* task, DWORD id, uint64_t time, DWORD kind, LPCWSTR action,
                                   LPCWSTR path, LPCWSTR remark)
{
    auto* node = new (std::nothrow) EventNode;
    if (!node) return;
    node->event.kind = 7;
    node->event.task = task;
    node->event.a = id;
    node->event.time = time;
    node->event.b = kind;
    if (!CopyText(node->event.texts[0], action) || !CopyText(node->event.texts[1], path) ||
        !CopyText(node->event.texts[2], remark)) {
        delete node;
        return;
    }
    if (Append(node)) PostWakeUp(FALSE);
}

void CNotifyQueue::ProcessQueue()
{
    // Runs for posts and for the removal's sends alike; the count never
    // goes below zero, so sends cannot lift the limit on posts.
    LONG pending = GetPendingPosts();
    while (pending > 0 && InterlockedCompareExchange(&m_pendingPosts, pending - 1, pending) != pending)
        pending = GetPendingPosts();
    for (;;) {
        EnterCriticalSection(&m_lock);
        EventNode* node = m_head;
        if (node) {
            m_head = node->next;
            if (!m_head) m_tail = nullptr;
            --m_count;
        }
        LeaveCriticalSection(&m_lock);
        if (!node) break;
        // The lock is free while the handler runs; the event's texts live
        // until it returns.
        Dispatch(node->event);
        delete node;
    }
}

void CNotifyQueue::Dispatch(const NOTIFY_EVENT& e)
{
    switch (e.kind) {
    case 1: HandleState(e.task, e.a, e.detail); break;
    case 2: HandleProgress(e.task, e.a, e.b); break;
    case 3: HandleItemProgress(e.task, e.item, e.w[0], e.w[1], e.w[2]); break;
    case 4: HandleMessage(e.task, e.a, e.texts[0]); break;
    case 5: HandleItemUpdate(e.task, e.item, e.a, e.b); break;
    case 6: HandleItemRemoved(e.task, e.item); break;
    case 7: HandleMonitorRecord(e.task, e.a, e.time, e.b, e.texts[0], e.texts[1], e.texts[2]); break;
    default: break;
    }
}

void CNotifyQueue::HandleState(tagSYNC_ITEM*, DWORD, CFileTreeNode*) {}
void CNotifyQueue::HandleProgress(tagSYNC_ITEM*, DWORD, DWORD) {}
void CNotifyQueue::HandleItemProgress(tagSYNC_ITEM*, CFileTreeItem*, WORD, WORD, WORD) {}
void CNotifyQueue::HandleMessage(tagSYNC_ITEM*, DWORD, LPCWSTR) {}
void CNotifyQueue::HandleItemUpdate(tagSYNC_ITEM*, CFileTreeItem*, DWORD, DWORD) {}
void CNotifyQueue::HandleItemRemoved(tagSYNC_ITEM*, CFileTreeItem*) {}
void CNotifyQueue::HandleMonitorRecord(tagSYNC_ITEM*, DWORD, uint64_t, DWORD, LPCWSTR, LPCWSTR, LPCWSTR) {}
