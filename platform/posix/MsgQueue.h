// Inside the layer: the per-thread message queue and the wait lock that
// the waits, the events, the threads and the messages share.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/messages.h"

namespace tvx_wait {

// The mutex behind CKernelWaitLock. Everything below is guarded by it.
std::mutex& Mutex();

struct CMsgQueue;

// A message sent from another thread; the sender waits until done.
struct CSendRecord {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
    bool failed = false;   // the target thread ended first
    std::shared_ptr<CMsgQueue> sender;
};

struct CTimer {
    HWND hwnd;
    UINT_PTR id;
    DWORD period;
    ULONGLONG due;    // GetTickCount64 ms
    TIMERPROC proc;
};

// The desktop program's GUI thread waits for input inside its toolkit's
// event loop rather than on the condition variable: sleep(context, ms) runs
// that loop (with no lock held) until it is interrupted, ms pass (INFINITE:
// no limit) or it handled some events of its own; interrupt(context) is
// called with the lock held, from any thread, and must not take the lock.
struct CQueueSleeper {
    void (*sleep)(void* context, DWORD ms);
    void (*interrupt)(void* context);
    void* context;
};

struct CMsgQueue {
    DWORD threadId = 0;
    // The one place its thread sleeps when it waits (a thread waits in one
    // place at a time); every change that may end that wait notifies it.
    std::condition_variable cv;
    const CQueueSleeper* sleeper = nullptr;
    void Notify()
    {
        cv.notify_all();
        if (sleeper) sleeper->interrupt(sleeper->context);
    }
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<CSendRecord>> sends;
    std::vector<CTimer> timers;
    bool quit = false;
    int quitCode = 0;
    bool ended = false;           // its thread has ended
    DWORD newInput = 0;           // QS_ bits of input since the thread last looked
    ULONGLONG lastLook = 0;       // when the thread last looked (GetTickCount64)
    ULONGLONG lastLookReal = 0;   // the same in real time: the test clock hangs nobody
    int waitingForInput = 0;      // >0 while it waits for input: not hung
    QueueWakeHook wakeHook = nullptr;
    void* wakeContext = nullptr;
};

// The calling thread's queue, made on first use and registered under the
// thread's id; it ends with the thread.
CMsgQueue& CurrentQueue();
std::shared_ptr<CMsgQueue> CurrentQueueShared();
// Ends the calling thread's queue now (a thread started here does so before
// its handle is signalled).
void EndCurrentQueue();

// With the lock held: waits for input until wake (time_point::max(): no
// limit), in the toolkit's loop when the queue has a sleeper. The caller
// checks again what it waits for.
void SleepForInputLocked(CMsgQueue& q, std::unique_lock<std::mutex>& lock,
                         std::chrono::steady_clock::time_point wake);
// Makes the calling thread wait for input through sleeper (null: back to
// the condition variable). The sleeper must outlive the thread's queue.
void SetThreadQueueSleeper(const CQueueSleeper* sleeper);

// With the lock held: whether input that the mask selects is there (new
// since the last look unless anyInput), and when the next such timer falls
// due (~0 for none).
bool QueueHasInputLocked(CMsgQueue& q, DWORD wakeMask, bool anyInput);
ULONGLONG QueueNextWakeLocked(CMsgQueue& q, DWORD wakeMask, bool anyInput);

// With the lock held: releases the waits on the object that are waiting
// now, without changing its state (PulseEvent).
void PulseWaitersLocked(CKernelObject* object, bool all);

// The wait behind every wait function: objects (null entries are never
// signalled) and, when withQueue, the calling thread's queue input.
DWORD WaitCore(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, bool withQueue,
               DWORD wakeMask, DWORD flags);

} // namespace tvx_wait
