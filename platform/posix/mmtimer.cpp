/*
 * Runs every timer event on a thread of its own and finds running events through one process-wide
 * table keyed by id. timeSetEvent enters the event in the table under the table's mutex, then
 * starts its thread; timeKillEvent takes the entry out under the same mutex and stops the thread
 * after letting go of it. Two locks are in play: the table's guards ids and entries, while each
 * event's own mutex guards only its stop flag.
 */
#include "platform/mmtimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/system.h"

namespace {

constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;

using Clock = std::chrono::steady_clock;

class TimerEvent : public std::enable_shared_from_this<TimerEvent> {
public:
    TimerEvent(UINT id, UINT delay, LPTIMECALLBACK callback, DWORD_PTR user, bool periodic)
        : m_id(id), m_delay(delay), m_callback(callback), m_user(user), m_periodic(periodic)
    {
    }

    // The thread keeps the timer alive while it runs, so a timer killed
    // from its own callback is freed when that callback returns.
    void Start()
    {
        m_thread = std::thread([self = shared_from_this()] { self->Run(); });
    }

    // Stops the thread; joins it unless called from it.
    void Stop()
    {
        {
            // The flag changes under the mutex that the wait in Run holds while testing it;
            // otherwise the notification could fall between that test and the sleep and be lost
            // until the next deadline.
            std::lock_guard<std::mutex> lk(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        if (!m_thread.joinable()) return;
        // A thread cannot join itself, so a callback that kills its own timer detaches the thread,
        // and Run ends at the next look at m_stop.
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }

private:
    void Run()
    {
        const auto period = std::chrono::milliseconds(m_delay);
        Clock::time_point next = Clock::now() + period;
        for (;;) {
            {
                std::unique_lock<std::mutex> lk(m_mutex);
                // True means stopped, false means the deadline came. The lock is dropped before
                // the callback runs, so the callback can reach Stop without deadlocking on
                // m_mutex.
                if (m_cv.wait_until(lk, next, [this] { return m_stop; })) return;
            }
            m_callback(m_id, 0, m_user, 0, 0);
            if (!m_periodic) return;
            // Deadlines step from the previous deadline, not from the callback's end: with a delay
            // of 100 and a callback of 30 ms, calls still start near 100, 200 and 300.
            next += period;
            const Clock::time_point now = Clock::now();
            // With a delay of 10, a callback running from 10 to 45 leaves next at 20; it moves to
            // 45, so the calls due at 20, 30 and 40 become one, and the following one is due at
            // 55.
            if (next < now) next = now;   // behind: call again at once, but only once
        }
    }

    const UINT m_id;
    const UINT m_delay;
    const LPTIMECALLBACK m_callback;
    const DWORD_PTR m_user;
    const bool m_periodic;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::thread m_thread;
};

struct TimerTable {
    std::mutex mutex;
    std::map<UINT, std::shared_ptr<TimerEvent>> timers;
    UINT lastId = 0;
};

TimerTable& Table()
{
    static TimerTable* table = new TimerTable;   // never destroyed: timers may outlive static destruction
    return *table;
}

} // namespace

MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size)
{
    if (!caps || size < sizeof(TIMECAPS)) return TIMERR_STRUCT;
    caps->wPeriodMin = kPeriodMin;
    caps->wPeriodMax = kPeriodMax;
    return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT resolution)
{
    return resolution >= kPeriodMin && resolution <= kPeriodMax ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

MMRESULT timeEndPeriod(UINT resolution) { return timeBeginPeriod(resolution); }

DWORD timeGetTime() { return GetTickCount(); }

UINT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags)
{
    if (!callback || delay < kPeriodMin || delay > kPeriodMax || resolution > kPeriodMax) return 0;
    TimerTable& t = Table();
    std::shared_ptr<TimerEvent> timer;
    UINT id;
    {
        std::lock_guard<std::mutex> lk(t.mutex);
        // Zero is the failure result of timeSetEvent, so it is skipped when the counter wraps, as
        // are ids still in the table.
        do {
            id = ++t.lastId;
        } while (id == 0 || t.timers.count(id));
        timer = std::make_shared<TimerEvent>(id, delay, callback, user, (flags & TIME_PERIODIC) != 0);
        t.timers[id] = timer;
    }
    timer->Start();
    return id;
}

MMRESULT timeKillEvent(UINT timerId)
{
    TimerTable& t = Table();
    std::shared_ptr<TimerEvent> timer;
    {
        std::lock_guard<std::mutex> lk(t.mutex);
        auto it = t.timers.find(timerId);
        if (it == t.timers.end()) return MMSYSERR_INVALPARAM;
        timer = it->second;
        t.timers.erase(it);
    }
    // The join may wait for a running callback, and that callback may itself need the table's
    // mutex to set or kill a timer, so the mutex must not be held here.
    timer->Stop();
    return TIMERR_NOERROR;
}
