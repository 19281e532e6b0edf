// Message queues, message-only windows, sends across threads, timers and
// the atom table of registered messages and window classes. All state is
// guarded by the wait lock; window and timer procedures are always called
// with no lock held, so they may call anything of the layer.
#include "platform/messages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unistd.h>

#include "MsgQueue.h"
#include "PeerWindows.h"
#include "TestClock.h"
#include "WindowHost.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "platform/wstr.h"

namespace tvx_wait {

namespace {

// A posted message beyond this many fails, as on Windows.
constexpr size_t kMaxPosted = 10000;
#define HWND_THREAD_ONLY (reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
constexpr DWORD WS_CHILD = 0x40000000;

struct CWndClass {
    std::u16string name;
    WNDPROC proc;
    UINT style;
    int cbWndExtra;
    HINSTANCE instance;
    HBRUSH background;
    HCURSOR cursor;
    HICON icon;
};

struct CWindow {
    HWND hwnd;
    std::shared_ptr<CMsgQueue> owner;
    ATOM classAtom;
    WNDPROC proc;
    HWND parent;
    HINSTANCE instance;
    LONG_PTR id = 0;
    LONG_PTR userData = 0;
    LONG_PTR style = 0;
    LONG_PTR exStyle = 0;
    std::vector<BYTE> extra;
    bool destroying = false;
    bool messageOnly = false;
    std::u16string title;   // as made or set (WM_SETTEXT), for FindWindowW and the other processes
    uintptr_t zorder = 0;   // place among its siblings: smaller is nearer the top
};

// Process-wide tables, built on first use and never destroyed (threads may
// still post while the process exits).
struct CTables {
    std::unordered_map<DWORD, std::shared_ptr<CMsgQueue>> queues;
    std::unordered_map<uintptr_t, std::shared_ptr<CWindow>> windows;
    uintptr_t nextWindow = 0x10010;
    std::map<std::u16string, ATOM> atoms;   // upper-cased class names
    UINT nextAtom = kFirstRegisteredMessage;
    std::map<std::u16string, UINT> messages;   // upper-cased registered messages, as the user's table gives them
    UINT nextLocalMessage = kFirstRegisteredMessage;   // when there is no table
    ULONGLONG nextTopLevel = 1;   // top-level handles: the process's slot above, this below
    std::map<ATOM, CWndClass> classes;
    UINT_PTR nextThreadTimer = 1;
    std::set<std::pair<DWORD, DWORD>> attachedInput;
};

CTables& Tables()
{
    static auto* t = new CTables;
    return *t;
}

struct CQueueHolder {
    std::shared_ptr<CMsgQueue> queue;
    ~CQueueHolder() { EndCurrentQueue(); }
};
thread_local CQueueHolder t_queue;

ULONGLONG Now() { return GetTickCount64(); }

// Real milliseconds, for telling a hung thread whatever the test clock does.
ULONGLONG RealNow()
{
    using namespace std::chrono;
    return static_cast<ULONGLONG>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The time of the message the thread took last (GetMessageTime).
thread_local DWORD t_messageTime = 0;

std::atomic<const CWindowHost*> g_host{nullptr};

std::shared_ptr<CWindow> FindWindowLocked(HWND hwnd)
{
    auto it = Tables().windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == Tables().windows.end() ? nullptr : it->second;
}

// A wake-up hook taken under the lock and called after it.
struct CWake {
    QueueWakeHook hook = nullptr;
    void* context = nullptr;
    void Take(const CMsgQueue& q)
    {
        hook = q.wakeHook;
        context = q.wakeContext;
    }
    void Fire() const
    {
        if (hook) hook(context);
    }
};

bool PostLocked(CMsgQueue& q, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, CWake& wake)
{
    if (q.ended) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return false;
    }
    if (q.posted.size() >= kMaxPosted) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    q.posted.push_back(MSG{hwnd, message, wParam, lParam, GetTickCount(), POINT{0, 0}});
    q.newInput |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    q.Notify();
    wake.Take(q);
    return true;
}

bool Matches(HWND hwnd, UINT message, HWND filter, UINT filterMin, UINT filterMax)
{
    if (filter == HWND_THREAD_ONLY) {
        if (hwnd) return false;
    } else if (filter && hwnd != filter) {
        return false;
    }
    return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

// Posted messages in order, then WM_QUIT, then the timer that fell due
// first (one WM_TIMER however many periods passed).
bool TakeLocked(CMsgQueue& q, MSG* out, HWND filter, UINT filterMin, UINT filterMax, bool remove)
{
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!Matches(it->hwnd, it->message, filter, filterMin, filterMax)) continue;
        *out = *it;
        if (remove) q.posted.erase(it);
        return true;
    }
    if (q.quit) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), POINT{0, 0}};
        if (remove) q.quit = false;
        return true;
    }
    const ULONGLONG now = Now();
    CTimer* first = nullptr;
    for (CTimer& t : q.timers)
        if (t.due <= now && Matches(t.hwnd, WM_TIMER, filter, filterMin, filterMax) && (!first || t.due < first->due))
            first = &t;
    if (!first) return false;
    *out = MSG{first->hwnd, WM_TIMER, first->id, reinterpret_cast<LPARAM>(first->proc), GetTickCount(), POINT{0, 0}};
    if (remove) {
        // The next period on the timer's own schedule; the missed ones are
        // folded into this one message.
        first->due += ((now - first->due) / first->period + 1) * first->period;
    }
    return true;
}

// The earliest future due time of a timer the filter takes, or ~0.
ULONGLONG NextTimerLocked(const CMsgQueue& q, HWND filter, UINT filterMin, UINT filterMax)
{
    const ULONGLONG now = Now();
    ULONGLONG next = ~0ULL;
    for (const CTimer& t : q.timers)
        if (t.due > now && Matches(t.hwnd, WM_TIMER, filter, filterMin, filterMax)) next = std::min(next, t.due);
    return next;
}

bool IsHungLocked(const CMsgQueue& q)
{
    return !q.ended && q.waitingForInput == 0 && RealNow() - q.lastLookReal > kHungThreadMs;
}

LRESULT CallProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc = nullptr;
    {
        CKernelWaitLock lock;
        if (auto w = FindWindowLocked(hwnd)) proc = w->proc;
    }
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// Handles every message other threads sent to this one; the lock is
// released around each procedure.
void HandleSendsLocked(CMsgQueue& q, std::unique_lock<std::mutex>& lock)
{
    while (!q.sends.empty()) {
        std::shared_ptr<CSendRecord> rec = q.sends.front();
        q.sends.pop_front();
        q.lastLook = Now();
        q.lastLookReal = RealNow();
        lock.unlock();
        const LRESULT result = CallProc(rec->hwnd, rec->message, rec->wParam, rec->lParam);
        lock.lock();
        rec->result = result;
        rec->done = true;
        rec->sender->Notify();
    }
}

void LookedLocked(CMsgQueue& q)
{
    q.lastLook = Now();
    q.lastLookReal = RealNow();
    q.newInput = 0;
}

// 1 handled (answer in *result), 0 failed with the last error set.
BOOL SendCore(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, bool withTimeout,
              UINT timeoutMs, LRESULT* result)
{
    *result = 0;
    std::shared_ptr<CMsgQueue> self = CurrentQueueShared();
    std::unique_lock<std::mutex> lock(Mutex());
    std::shared_ptr<CWindow> w = FindWindowLocked(hwnd);
    if (!w) {
        lock.unlock();
        if (tvx_peer::IsPeerHandle(hwnd))
            return tvx_peer::PeerSend(hwnd, message, wParam, lParam, flags, withTimeout, timeoutMs, result);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->owner == self) {
        WNDPROC proc = w->proc;
        lock.unlock();
        *result = proc ? proc(hwnd, message, wParam, lParam) : 0;
        return TRUE;
    }
    std::shared_ptr<CMsgQueue> target = w->owner;
    if ((flags & SMTO_ABORTIFHUNG) && IsHungLocked(*target)) {
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    auto rec = std::make_shared<CSendRecord>();
    rec->hwnd = hwnd;
    rec->message = message;
    rec->wParam = wParam;
    rec->lParam = lParam;
    rec->sender = self;
    target->sends.push_back(rec);
    target->newInput |= QS_SENDMESSAGE;
    target->Notify();
    CWake wake;
    wake.Take(*target);
    lock.unlock();
    wake.Fire();
    lock.lock();

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // While it answers sends to itself, a waiting sender is not hung.
    struct CResponsive {
        CMsgQueue& q;
        bool on;
        CResponsive(CMsgQueue& queue, bool responsive) : q(queue), on(responsive) { q.waitingForInput += on; }
        ~CResponsive() { q.waitingForInput -= on; }
    } responsive(*self, !(flags & SMTO_BLOCK));
    for (;;) {
        if (rec->done) break;
        if (!(flags & SMTO_BLOCK) && !self->sends.empty()) {
            HandleSendsLocked(*self, lock);
            continue;
        }
        const Clock::time_point now = Clock::now();
        Clock::time_point wake_at = Clock::time_point::max();
        const bool watchHung = withTimeout ? (flags & (SMTO_ABORTIFHUNG | SMTO_NOTIMEOUTIFNOTHUNG)) != 0
                                           : false;
        if (withTimeout && now >= deadline && (!(flags & SMTO_NOTIMEOUTIFNOTHUNG) || IsHungLocked(*target))) {
            SetLastError(ERROR_TIMEOUT);   // the message stays queued; its answer is dropped
            return FALSE;
        }
        if ((flags & SMTO_ABORTIFHUNG) && IsHungLocked(*target)) {
            SetLastError(ERROR_TIMEOUT);
            return FALSE;
        }
        if (withTimeout) wake_at = now < deadline ? deadline : now + std::chrono::milliseconds(100);
        // The target may turn hung without anyone telling us: look again.
        if (watchHung) wake_at = std::min(wake_at, now + std::chrono::milliseconds(100));
        if (wake_at == Clock::time_point::max()) self->cv.wait(lock);
        else self->cv.wait_until(lock, wake_at);
    }
    if (rec->failed) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *result = rec->result;
    return TRUE;
}

ATOM AddAtomLocked(LPCWSTR name)
{
    std::u16string key;
    for (const WCHAR* p = name; *p; ++p) key.push_back(WcsToUpperChar(*p));
    CTables& t = Tables();
    auto it = t.atoms.find(key);
    if (it != t.atoms.end()) return it->second;
    if (t.nextAtom > 0xFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const ATOM atom = static_cast<ATOM>(t.nextAtom++);
    t.atoms.emplace(std::move(key), atom);
    return atom;
}

bool IsIntAtom(LPCWSTR name) { return reinterpret_cast<ULONG_PTR>(name) < 0x10000; }

// The class atom of a name or atom, 0 when no such class is registered.
ATOM FindClassLocked(LPCWSTR name)
{
    ATOM atom = 0;
    if (IsIntAtom(name)) {
        atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    } else {
        std::u16string key;
        for (const WCHAR* p = name; *p; ++p) key.push_back(WcsToUpperChar(*p));
        auto it = Tables().atoms.find(key);
        if (it != Tables().atoms.end()) atom = it->second;
    }
    return atom && Tables().classes.count(atom) ? atom : 0;
}

} // namespace

CMsgQueue& CurrentQueue() { return *CurrentQueueShared(); }

std::shared_ptr<CMsgQueue> CurrentQueueShared()
{
    if (!t_queue.queue) {
        auto q = std::make_shared<CMsgQueue>();
        q->threadId = GetCurrentThreadId();
        q->lastLook = Now();
        q->lastLookReal = RealNow();
        CKernelWaitLock lock;
        Tables().queues[q->threadId] = q;
        t_queue.queue = q;
    }
    return t_queue.queue;
}

void EndCurrentQueue()
{
    std::shared_ptr<CMsgQueue> q = std::move(t_queue.queue);
    if (!q) return;
    std::vector<std::shared_ptr<CWindow>> gone;   // freed after the lock
    CKernelWaitLock lock;
    q->ended = true;
    CTables& t = Tables();
    auto it = t.queues.find(q->threadId);
    if (it != t.queues.end() && it->second == q) t.queues.erase(it);
    // Senders waiting on this thread get 0; its windows end without their
    // procedures (the objects behind them may be gone with the thread).
    for (auto& rec : q->sends) {
        rec->done = true;
        rec->failed = true;
        rec->sender->Notify();
    }
    q->sends.clear();
    q->posted.clear();
    q->timers.clear();
    for (auto w = t.windows.begin(); w != t.windows.end();) {
        if (w->second->owner == q) {
            gone.push_back(w->second);
            w = t.windows.erase(w);
        } else {
            ++w;
        }
    }
    for (auto a = t.attachedInput.begin(); a != t.attachedInput.end();)
        a = a->first == q->threadId || a->second == q->threadId ? t.attachedInput.erase(a) : std::next(a);
    q->wakeHook = nullptr;
    q->sleeper = nullptr;
}

void SetWindowHost(const CWindowHost* host) { g_host = host; }

void AdvanceTestClockTo(ULONGLONG to)
{
    SetTestClockNowOnly(to);
    std::vector<CWake> wakes;
    {
        CKernelWaitLock lock;
        for (auto& [id, q] : Tables().queues) {
            q->Notify();
            wakes.emplace_back().Take(*q);
        }
    }
    for (const CWake& w : wakes) w.Fire();
}

BOOL PostMessagesNext(const MSG* messages, size_t count)
{
    CMsgQueue& q = CurrentQueue();
    CKernelWaitLock lock;
    if (q.posted.size() + count > kMaxPosted) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    q.posted.insert(q.posted.begin(), messages, messages + count);
    q.newInput |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    return TRUE;
}

bool QueueHasInputLocked(CMsgQueue& q, DWORD wakeMask, bool anyInput)
{
    const ULONGLONG now = Now();
    DWORD bits = 0;
    if (anyInput) {
        if (!q.posted.empty() || q.quit) bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
        if (!q.sends.empty()) bits |= QS_SENDMESSAGE;
        for (const CTimer& t : q.timers)
            if (t.due <= now) bits |= QS_TIMER;
    } else {
        bits = q.newInput;
        for (const CTimer& t : q.timers)
            if (t.due <= now && t.due > q.lastLook) bits |= QS_TIMER;
    }
    return (bits & wakeMask) != 0;
}

ULONGLONG QueueNextWakeLocked(CMsgQueue& q, DWORD wakeMask, bool)
{
    // A standing test clock lets no timer fall due by waiting; moving it
    // wakes the queues.
    if (!(wakeMask & QS_TIMER) || TestClockOn()) return ~0ULL;
    return NextTimerLocked(q, nullptr, 0, 0);
}

} // namespace tvx_wait

using namespace tvx_wait;

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWake wake;
    {
        CKernelWaitLock lock;
        auto it = Tables().queues.find(threadId);
        if (it == Tables().queues.end()) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        if (!PostLocked(*it->second, nullptr, message, wParam, lParam, wake)) return FALSE;
    }
    wake.Fire();
    return TRUE;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<CMsgQueue> self = hwnd ? nullptr : CurrentQueueShared();
    CWake wake;
    CMsgQueue* q = self.get();
    {
        CKernelWaitLock lock;
        if (hwnd) {
            std::shared_ptr<CWindow> w = FindWindowLocked(hwnd);
            if (!w) {
                if (!tvx_peer::IsPeerHandle(hwnd)) {
                    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                    return FALSE;
                }
                q = nullptr;
            } else {
                q = w->owner.get();
            }
        }
        if (q && !PostLocked(*q, hwnd, message, wParam, lParam, wake)) return FALSE;
    }
    if (!q) return tvx_peer::PeerPost(hwnd, message, wParam, lParam);
    wake.Fire();
    return TRUE;
}

void PostQuitMessage(int exitCode)
{
    CMsgQueue& q = CurrentQueue();
    CWake wake;
    {
        CKernelWaitLock lock;
        q.quit = true;
        q.quitCode = exitCode;
        q.newInput |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
        wake.Take(q);
    }
    wake.Fire();
}

static bool BadFilter(HWND hwnd)
{
    if (!hwnd || hwnd == HWND_THREAD_ONLY || IsWindow(hwnd)) return false;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return true;
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax)
{
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (BadFilter(hwnd)) return -1;
    CMsgQueue& q = CurrentQueue();
    {
    std::unique_lock<std::mutex> lock(Mutex());
    for (;;) {
        HandleSendsLocked(q, lock);
        LookedLocked(q);
        if (TakeLocked(q, msg, hwnd, filterMin, filterMax, true)) break;
        const ULONGLONG due = NextTimerLocked(q, hwnd, filterMin, filterMax);
        ++q.waitingForInput;
        auto wake = std::chrono::steady_clock::time_point::max();
        if (due != ~0ULL && !TestClockOn()) {
            const ULONGLONG now = Now();
            wake = std::chrono::steady_clock::now() + std::chrono::milliseconds(due > now ? due - now : 0);
        }
        if (q.newInput == 0) SleepForInputLocked(q, lock, wake);
        --q.waitingForInput;
    }
    }
    t_messageTime = msg->time;
    if (const CWindowHost* host = g_host) host->retrieved(msg);
    return msg->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (BadFilter(hwnd)) return FALSE;
    CMsgQueue& q = CurrentQueue();
    std::unique_lock<std::mutex> lock(Mutex());
    HandleSendsLocked(q, lock);
    LookedLocked(q);
    const bool remove = (removeFlags & PM_REMOVE) != 0;
    if (!TakeLocked(q, msg, hwnd, filterMin, filterMax, remove)) return FALSE;
    lock.unlock();
    if (remove) t_messageTime = msg->time;
    if (const CWindowHost* host = g_host; host && remove) host->retrieved(msg);
    return TRUE;
}

LONG GetMessageTime() { return static_cast<LONG>(t_messageTime); }

BOOL WaitMessage()
{
    return MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, 0) == WAIT_FAILED ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG* msg)
{
    const CWindowHost* host = g_host;
    return host && msg ? host->translate(msg) : FALSE;
}

LRESULT DispatchMessageW(const MSG* msg)
{
    if (!msg) return 0;
    CMsgQueue& q = CurrentQueue();
    if (msg->message == WM_TIMER && msg->lParam) {
        // Only a procedure of a live timer of this thread is called, never
        // whatever a poster put into lParam.
        TIMERPROC proc = nullptr;
        {
            CKernelWaitLock lock;
            for (const CTimer& t : q.timers)
                if (t.hwnd == msg->hwnd && t.id == msg->wParam &&
                    reinterpret_cast<LPARAM>(t.proc) == msg->lParam)
                    proc = t.proc;
        }
        if (proc) proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (!msg->hwnd) return 0;
    WNDPROC proc = nullptr;
    {
        CKernelWaitLock lock;
        std::shared_ptr<CWindow> w = FindWindowLocked(msg->hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->owner.get() != &q) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        proc = w->proc;
    }
    return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    SendCore(hwnd, message, wParam, lParam, SMTO_NORMAL, false, 0, &result);
    return result;
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result)
{
    LRESULT answer = 0;
    const BOOL ok = SendCore(hwnd, message, wParam, lParam, flags, true, timeoutMs, &answer);
    if (result) *result = ok ? static_cast<DWORD_PTR>(answer) : 0;
    return ok ? 1 : 0;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc)
{
    CMsgQueue& q = CurrentQueue();
    const DWORD period = std::clamp<UINT>(elapseMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    CWake wake;
    UINT_PTR result = 0;
    {
        CKernelWaitLock lock;
        if (hwnd) {
            std::shared_ptr<CWindow> w = FindWindowLocked(hwnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            if (w->owner.get() != &q) {
                SetLastError(ERROR_ACCESS_DENIED);
                return 0;
            }
        }
        auto it = std::find_if(q.timers.begin(), q.timers.end(),
                               [&](const CTimer& t) { return t.hwnd == hwnd && t.id == id; });
        if (!hwnd && (id == 0 || it == q.timers.end())) {
            id = Tables().nextThreadTimer++;
            it = q.timers.end();
        }
        const CTimer timer{hwnd, id, period, Now() + period, proc};
        if (it != q.timers.end()) *it = timer;
        else q.timers.push_back(timer);
        result = hwnd && id == 0 ? 1 : id;
        wake.Take(q);
    }
    wake.Fire();
    return result;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    CMsgQueue& q = CurrentQueue();
    CKernelWaitLock lock;
    auto it = std::find_if(q.timers.begin(), q.timers.end(),
                           [&](const CTimer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == q.timers.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    q.timers.erase(it);
    return TRUE;
}

UINT RegisterWindowMessageW(LPCWSTR name)
{
    if (!name || !*name || WcsLen(name) > 255) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string key;
    for (const WCHAR* p = name; *p; ++p) key.push_back(WcsToUpperChar(*p));
    {
        CKernelWaitLock lock;
        auto it = Tables().messages.find(key);
        if (it != Tables().messages.end()) return it->second;
    }
    // The user's table, without the wait lock held (it is a file under a lock of its own).
    SetLastError(ERROR_SUCCESS);
    UINT number = tvx_peer::SharedMessageNumber(key);
    if (!number && GetLastError() == ERROR_NOT_ENOUGH_MEMORY) return 0;
    CKernelWaitLock lock;
    CTables& t = Tables();
    auto it = t.messages.find(key);
    if (it != t.messages.end()) return it->second;   // another thread was first
    if (!number) {
        if (t.nextLocalMessage > 0xFFFF) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        number = t.nextLocalMessage++;
    }
    t.messages.emplace(std::move(key), number);
    return number;
}

ATOM RegisterClassExW(const WNDCLASSEXW* wc)
{
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpfnWndProc || !wc->lpszClassName ||
        IsIntAtom(wc->lpszClassName) || !*wc->lpszClassName || WcsLen(wc->lpszClassName) > 255 ||
        wc->cbWndExtra < 0 || wc->cbWndExtra > 40000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    CKernelWaitLock lock;
    if (FindClassLocked(wc->lpszClassName)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    const ATOM atom = AddAtomLocked(wc->lpszClassName);
    if (!atom) return 0;
    Tables().classes[atom] =
        CWndClass{wc->lpszClassName, wc->lpfnWndProc, wc->style, wc->cbWndExtra, wc->hInstance,
                  wc->hbrBackground, wc->hCursor, wc->hIcon};
    return atom;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE)
{
    if (!className) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    CKernelWaitLock lock;
    const ATOM atom = FindClassLocked(className);
    if (!atom) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    for (const auto& [h, w] : Tables().windows)
        if (w->classAtom == atom) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    Tables().classes.erase(atom);
    return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    std::shared_ptr<CMsgQueue> self = CurrentQueueShared();
    HWND hwnd = nullptr;
    const bool topLevel = !(style & WS_CHILD) || !parent || parent == HWND_MESSAGE;
    // Top-level handles carry the process's slot: unique among the user's processes.
    const ULONGLONG slot = topLevel ? tvx_peer::OwnSlot() : 0;
    {
        CKernelWaitLock lock;
        const ATOM atom = className ? FindClassLocked(className) : 0;
        if (!atom) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (parent && parent != HWND_MESSAGE && !FindWindowLocked(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        const CWndClass& cls = Tables().classes[atom];
        auto w = std::make_shared<CWindow>();
        if (slot) {
            hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(slot << 32 | (Tables().nextTopLevel++ & 0x0FFFFFFF) << 4));
        } else {
            hwnd = reinterpret_cast<HWND>(Tables().nextWindow);
            Tables().nextWindow += 0x10;
        }
        w->hwnd = hwnd;
        w->messageOnly = parent == HWND_MESSAGE;
        if (windowName && !IsIntAtom(windowName)) w->title = windowName;
        w->zorder = reinterpret_cast<uintptr_t>(hwnd);   // a new window goes below its siblings
        w->owner = self;
        w->classAtom = atom;
        w->proc = cls.proc;
        w->parent = parent == HWND_MESSAGE ? nullptr : parent;
        w->instance = instance;
        w->style = style;
        w->exStyle = exStyle;
        if (style & WS_CHILD) w->id = reinterpret_cast<LONG_PTR>(menu);
        w->extra.assign(static_cast<size_t>(cls.cbWndExtra), 0);
        Tables().windows[reinterpret_cast<uintptr_t>(hwnd)] = w;
    }
    CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                     className, exStyle};
    if (const CWindowHost* host = g_host) host->created(hwnd, cs);
    if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (const CWindowHost* host = g_host) host->afterCreate(hwnd);
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd)
{
    std::shared_ptr<CMsgQueue> self = CurrentQueueShared();
    std::vector<HWND> children;
    {
        CKernelWaitLock lock;
        std::shared_ptr<CWindow> w = FindWindowLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->owner != self) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (w->destroying) return TRUE;   // again from inside its own WM_DESTROY
        w->destroying = true;
    }
    CallProc(hwnd, WM_DESTROY, 0, 0);
    {
        CKernelWaitLock lock;
        for (const auto& [h, w] : Tables().windows)
            if (w->parent == hwnd && !w->destroying) children.push_back(w->hwnd);
    }
    for (HWND child : children) DestroyWindow(child);
    CallProc(hwnd, WM_NCDESTROY, 0, 0);
    std::shared_ptr<CWindow> gone;   // freed after the lock
    {
        CKernelWaitLock lock;
        auto it = Tables().windows.find(reinterpret_cast<uintptr_t>(hwnd));
        if (it != Tables().windows.end()) {
            gone = it->second;
            Tables().windows.erase(it);
        }
        CMsgQueue& q = *self;
        std::erase_if(q.timers, [&](const CTimer& t) { return t.hwnd == hwnd; });
        std::erase_if(q.posted, [&](const MSG& m) { return m.hwnd == hwnd; });
    }
    if (const CWindowHost* host = g_host) host->destroyed(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd)
{
    if (!hwnd) return FALSE;
    {
        CKernelWaitLock lock;
        if (FindWindowLocked(hwnd)) return TRUE;
    }
    return tvx_peer::IsPeerHandle(hwnd) && tvx_peer::PeerTopLevel(hwnd, nullptr) ? TRUE : FALSE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (message == 0x000C /*WM_SETTEXT*/) {
        CKernelWaitLock lock;
        if (auto w = FindWindowLocked(hwnd)) w->title = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
    }
    if (const CWindowHost* host = g_host)
        if (host->defProc(hwnd, message, wParam, lParam, &result)) return result;
    switch (message) {
    case WM_NCCREATE:
        return TRUE;
    case 0x0011 /*WM_QUERYENDSESSION*/:
        return TRUE;   // a window that does not object lets the session end
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    default:
        return 0;
    }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

static LONG_PTR* WindowLongLocked(CWindow& w, int index)
{
    switch (index) {
    case GWLP_USERDATA: return &w.userData;
    case GWLP_ID: return &w.id;
    case GWL_STYLE: return &w.style;
    case GWL_EXSTYLE: return &w.exStyle;
    default: return nullptr;
    }
}

static LONG_PTR SetWindowLongLocked(HWND hwnd, int index, LONG_PTR value);

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index)
{
    CKernelWaitLock lock;
    std::shared_ptr<CWindow> w = FindWindowLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (index == GWLP_WNDPROC) return reinterpret_cast<LONG_PTR>(w->proc);
    if (index == GWLP_HINSTANCE) return reinterpret_cast<LONG_PTR>(w->instance);
    if (index == GWLP_HWNDPARENT) return reinterpret_cast<LONG_PTR>(w->parent);
    if (LONG_PTR* p = WindowLongLocked(*w, index)) return *p;
    if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
        LONG_PTR v;
        std::memcpy(&v, w->extra.data() + index, sizeof v);
        return v;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value)
{
    const LONG_PTR old = SetWindowLongLocked(hwnd, index, value);
    if (index == GWL_STYLE || index == GWL_EXSTYLE)
        if (const CWindowHost* host = g_host; host && host->styleChanged && old != value && IsWindow(hwnd))
            host->styleChanged(hwnd, index, old, value);
    return old;
}

static LONG_PTR SetWindowLongLocked(HWND hwnd, int index, LONG_PTR value)
{
    CKernelWaitLock lock;
    std::shared_ptr<CWindow> w = FindWindowLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = 0;
    if (index == GWLP_WNDPROC) {
        if (!value) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
    } else if (LONG_PTR* p = WindowLongLocked(*w, index)) {
        old = *p;
        *p = value;
    } else if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
        std::memcpy(&old, w->extra.data() + index, sizeof old);
        std::memcpy(w->extra.data() + index, &value, sizeof value);
    } else {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return old;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId)
{
    std::unique_lock<std::mutex> lock(Mutex());
    std::shared_ptr<CWindow> w = FindWindowLocked(hwnd);
    if (!w) {
        lock.unlock();
        tvx_peer::CTopLevel peer;
        if (tvx_peer::IsPeerHandle(hwnd) && tvx_peer::PeerTopLevel(hwnd, &peer)) {
            if (processId) *processId = peer.processId;
            return peer.threadId;
        }
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId) *processId = static_cast<DWORD>(getpid());
    return w->owner->threadId;
}

BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL attach)
{
    CKernelWaitLock lock;
    CTables& t = Tables();
    const std::pair<DWORD, DWORD> pair{idAttach, idAttachTo};
    bool ok = idAttach != idAttachTo && t.queues.count(idAttach) && t.queues.count(idAttachTo);
    if (ok && attach) t.attachedInput.insert(pair);
    else if (ok) ok = t.attachedInput.erase(pair) != 0;
    if (!ok) SetLastError(ERROR_INVALID_PARAMETER);
    return ok ? TRUE : FALSE;
}

BOOL IsThreadInputAttached(DWORD a, DWORD b)
{
    CKernelWaitLock lock;
    const CTables& t = Tables();
    return t.attachedInput.count({a, b}) || t.attachedInput.count({b, a}) ? TRUE : FALSE;
}

void SetThreadQueueWakeHook(QueueWakeHook hook, void* context)
{
    CMsgQueue& q = CurrentQueue();
    CKernelWaitLock lock;
    q.wakeHook = hook;
    q.wakeContext = hook ? context : nullptr;
}

ULONGLONG GetThreadQueueNextTimerDue()
{
    CMsgQueue& q = CurrentQueue();
    CKernelWaitLock lock;
    ULONGLONG next = ~0ULL;
    for (const CTimer& t : q.timers) next = std::min(next, t.due);
    return next;
}

// The window tree. Siblings keep the order they were made in (a new one
// below the others) until SetWindowPos restacks them; that order is also
// the tab order of a dialog's controls.
static std::vector<HWND> ChildrenLocked(HWND parent)
{
    std::vector<std::pair<uintptr_t, uintptr_t>> keys;
    for (const auto& [h, w] : Tables().windows)
        if (w->parent == parent && !w->destroying) keys.emplace_back(w->zorder, h);
    std::sort(keys.begin(), keys.end());
    std::vector<HWND> out;
    out.reserve(keys.size());
    for (const auto& k : keys) out.push_back(reinterpret_cast<HWND>(k.second));
    return out;
}

namespace tvx_wait {

BOOL SetWindowZOrder(HWND hwnd, HWND insertAfter)
{
    CKernelWaitLock lock;
    std::shared_ptr<CWindow> w = FindWindowLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::vector<HWND> s = ChildrenLocked(w->parent);
    std::vector<uintptr_t> places;
    for (HWND h : s) places.push_back(FindWindowLocked(h)->zorder);
    s.erase(std::find(s.begin(), s.end(), hwnd));
    size_t at = 0;
    if (insertAfter == reinterpret_cast<HWND>(1)) {   // HWND_BOTTOM
        at = s.size();
    } else if (insertAfter && reinterpret_cast<intptr_t>(insertAfter) > 0) {
        auto it = std::find(s.begin(), s.end(), insertAfter);
        if (it == s.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);   // not a sibling
            return FALSE;
        }
        at = static_cast<size_t>(it - s.begin()) + 1;
    }
    s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), hwnd);
    // The siblings share out the places they had, in their new order, so
    // windows made later still go below them all.
    for (size_t i = 0; i < s.size(); ++i) FindWindowLocked(s[i])->zorder = places[i];
    return TRUE;
}

} // namespace tvx_wait

HWND GetParent(HWND hwnd)
{
    CKernelWaitLock lock;
    std::shared_ptr<CWindow> w = FindWindowLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return w->parent;
}

HWND SetParent(HWND hwnd, HWND parent)
{
    HWND old = nullptr;
    {
        CKernelWaitLock lock;
        std::shared_ptr<CWindow> w = FindWindowLocked(hwnd);
        if (!w || (parent && parent != HWND_MESSAGE && !FindWindowLocked(parent))) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        for (HWND p = parent; p && p != HWND_MESSAGE;) {
            if (p == hwnd) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            std::shared_ptr<CWindow> pw = FindWindowLocked(p);
            p = pw ? pw->parent : nullptr;
        }
        old = w->parent;
        w->parent = parent == HWND_MESSAGE ? nullptr : parent;
    }
    if (const CWindowHost* host = g_host) host->reparented(hwnd);
    return old;
}

BOOL IsChild(HWND parent, HWND hwnd)
{
    CKernelWaitLock lock;
    for (std::shared_ptr<CWindow> w = FindWindowLocked(hwnd); w && w->parent;) {
        if (w->parent == parent) return TRUE;
        if (!(w->style & WS_CHILD)) return FALSE;
        w = FindWindowLocked(w->parent);
    }
    return FALSE;
}

HWND GetWindow(HWND hwnd, UINT cmd)
{
    CKernelWaitLock lock;
    std::shared_ptr<CWindow> w = FindWindowLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (cmd == GW_CHILD) {
        std::vector<HWND> c = ChildrenLocked(hwnd);
        return c.empty() ? nullptr : c.front();
    }
    if (cmd == GW_OWNER) return (w->style & WS_CHILD) ? nullptr : w->parent;
    std::vector<HWND> s = ChildrenLocked(w->parent);
    auto it = std::find(s.begin(), s.end(), hwnd);
    if (it == s.end()) return nullptr;
    switch (cmd) {
    case GW_HWNDFIRST: return s.front();
    case GW_HWNDLAST: return s.back();
    case GW_HWNDNEXT: return it + 1 == s.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == s.begin() ? nullptr : *(it - 1);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HWND GetAncestor(HWND hwnd, UINT flags)
{
    CKernelWaitLock lock;
    std::shared_ptr<CWindow> w = FindWindowLocked(hwnd);
    if (!w) return nullptr;
    if (flags == GA_PARENT) return (w->style & WS_CHILD) ? w->parent : nullptr;
    // GA_ROOT: up the child chain; GA_ROOTOWNER: on through the owners too.
    while (w->parent && ((w->style & WS_CHILD) || flags == GA_ROOTOWNER)) {
        std::shared_ptr<CWindow> p = FindWindowLocked(w->parent);
        if (!p) break;
        w = p;
    }
    return w->hwnd;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam)
{
    // Every descendant, depth first, each before its own children.
    std::vector<HWND> stack;
    {
        CKernelWaitLock lock;
        stack = ChildrenLocked(parent);
    }
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        HWND h = stack.back();
        stack.pop_back();
        if (!IsWindow(h)) continue;
        if (!proc(h, lParam)) return FALSE;
        std::vector<HWND> c;
        {
            CKernelWaitLock lock;
            c = ChildrenLocked(h);
        }
        stack.insert(stack.end(), c.rbegin(), c.rend());
    }
    return TRUE;
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int bufferMax)
{
    if (!buffer || bufferMax < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Another process's top-level window: its class as that process names it.
    if (tvx_peer::IsPeerHandle(hwnd)) {
        std::vector<tvx_peer::CTopLevel> peers;
        tvx_peer::PeerTopLevels(peers);
        for (const tvx_peer::CTopLevel& peer : peers) {
            if (peer.hwnd != hwnd) continue;
            const size_t n = std::min(peer.className.size(), static_cast<size_t>(bufferMax - 1));
            std::copy_n(peer.className.data(), n, buffer);
            buffer[n] = 0;
            return static_cast<int>(n);
        }
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        buffer[0] = 0;
        return 0;
    }
    CKernelWaitLock lock;
    std::shared_ptr<CWindow> w = FindWindowLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        buffer[0] = 0;
        return 0;
    }
    const std::u16string& name = Tables().classes[w->classAtom].name;
    const size_t n = std::min(name.size(), static_cast<size_t>(bufferMax - 1));
    std::copy_n(name.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}

int GetDlgCtrlID(HWND hwnd) { return static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_ID)); }

HWND GetDlgItem(HWND dialog, int id)
{
    CKernelWaitLock lock;
    for (HWND h : ChildrenLocked(dialog))
        if (std::shared_ptr<CWindow> w = FindWindowLocked(h); w && static_cast<int>(w->id) == id) return h;
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

ULONG_PTR GetClassLongPtrW(HWND hwnd, int index)
{
    CKernelWaitLock lock;
    std::shared_ptr<CWindow> w = FindWindowLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const CWndClass& c = Tables().classes[w->classAtom];
    switch (index) {
    case GCL_STYLE: return c.style;
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(c.background);
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(c.cursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(c.icon);
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(c.proc);
    case GCW_ATOM: return w->classAtom;
    default:
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

namespace tvx_peer {

static bool TopLevelLocked(const CWindow& w)
{
    return !(w.style & WS_CHILD) && !w.messageOnly && !w.destroying;
}

static CTopLevel TopLevelOf(const CWindow& w)
{
    return CTopLevel{w.hwnd, w.owner->threadId, static_cast<DWORD>(getpid()), Tables().classes[w.classAtom].name,
                     w.title};
}

void LocalTopLevels(std::vector<CTopLevel>& out)
{
    CKernelWaitLock lock;
    std::vector<std::pair<uintptr_t, uintptr_t>> keys;
    for (const auto& [h, w] : Tables().windows)
        if (TopLevelLocked(*w)) keys.emplace_back(w->zorder, h);
    std::sort(keys.begin(), keys.end());
    for (const auto& k : keys) out.push_back(TopLevelOf(*Tables().windows[k.second]));
}

bool LocalTopLevel(HWND hwnd, CTopLevel* out)
{
    CKernelWaitLock lock;
    std::shared_ptr<CWindow> w = FindWindowLocked(hwnd);
    if (!w || (w->style & WS_CHILD) || w->destroying) return false;
    if (out) *out = TopLevelOf(*w);
    return true;
}

void HandleSendsToCaller()
{
    CMsgQueue& q = CurrentQueue();
    std::unique_lock<std::mutex> lock(Mutex());
    HandleSendsLocked(q, lock);
}

} // namespace tvx_peer

static bool SameText(const std::u16string& a, LPCWSTR b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (WcsToUpperChar(a[i]) != WcsToUpperChar(b[i])) return false;
    return i == a.size() && !b[i];
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName)
{
    std::vector<tvx_peer::CTopLevel> windows;
    tvx_peer::LocalTopLevels(windows);
    const size_t local = windows.size();
    ATOM atom = 0;
    if (className && IsIntAtom(className)) atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(className));
    for (size_t pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            if (atom) break;   // an atom names a class of this process only
            tvx_peer::PeerTopLevels(windows);
        }
        for (size_t i = pass ? local : 0; i < (pass ? windows.size() : local); ++i) {
            const tvx_peer::CTopLevel& w = windows[i];
            if (atom) {
                if (GetClassLongPtrW(w.hwnd, GCW_ATOM) != atom) continue;
            } else if (className && !SameText(w.className, className)) {
                continue;
            }
            if (windowName && !SameText(w.title, windowName)) continue;
            return w.hwnd;
        }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

static BOOL EnumTopLevels(bool oneThread, DWORD threadId, BOOL (*proc)(HWND, LPARAM), LPARAM lParam)
{
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<tvx_peer::CTopLevel> windows;
    tvx_peer::LocalTopLevels(windows);
    // A thread of this process has no windows elsewhere.
    bool ours = false;
    if (oneThread) {
        CKernelWaitLock lock;
        ours = Tables().queues.count(threadId) != 0;
    }
    if (!ours) tvx_peer::PeerTopLevels(windows);
    for (const tvx_peer::CTopLevel& w : windows) {
        if (oneThread && w.threadId != threadId) continue;
        if (!proc(w.hwnd, lParam)) return FALSE;
    }
    return TRUE;
}

BOOL EnumWindows(BOOL (*proc)(HWND, LPARAM), LPARAM lParam) { return EnumTopLevels(false, 0, proc, lParam); }

BOOL EnumThreadWindows(DWORD threadId, BOOL (*proc)(HWND, LPARAM), LPARAM lParam)
{
    return EnumTopLevels(true, threadId, proc, lParam);
}
