#include "foundation/RateLimiter.h"

#include "platform/messages.h"
#include "platform/mmtimer.h"

namespace {

constexpr int kThreadTimerSlots = 8;

// SetTimer ids of the mode-0 timers and their objects; id 0 is a free
// entry. Used from the one thread that runs mode-0 timers.
struct tagTIMER_SLOT {
    UINT_PTR id;
    CmmTimer* timer;
};
tagTIMER_SLOT g_threadTimers[kThreadTimerSlots];

void TimerCallback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    reinterpret_cast<CmmTimer*>(user)->OnTimer();
}

void ThreadTimerProc(HWND, UINT, UINT_PTR id, DWORD)
{
    for (const tagTIMER_SLOT& slot : g_threadTimers) {
        if (slot.id == id && slot.timer) {
            slot.timer->OnTimer();
            return;
        }
    }
}

BOOL StartThreadTimer(CmmTimer* timer, UINT periodMs, UINT_PTR& id, UINT& period)
{
    for (tagTIMER_SLOT& slot : g_threadTimers) {
        if (slot.id != 0) continue;
        id = SetTimer(nullptr, 0, periodMs, &ThreadTimerProc);
        if (id == 0) return FALSE;
        period = periodMs == 0 ? 1 : periodMs;
        slot = {id, timer};
        return TRUE;
    }
    return FALSE;   // all eight are running
}

void StopThreadTimer(UINT_PTR id)
{
    KillTimer(nullptr, id);
    for (tagTIMER_SLOT& slot : g_threadTimers)
        if (slot.id == id) slot = {0, nullptr};
}

} // namespace

CmmTimer::~CmmTimer() { CmmTimer::Stop(); }

BOOL CmmTimer::Start(UINT periodMs, int mode)
{
    Stop();
    m_mode = mode;
    if (mode == 0) {
        UINT_PTR id = 0;
        if (!StartThreadTimer(this, periodMs, id, m_period)) return FALSE;
        __atomic_store_n(&m_timerId, id, __ATOMIC_SEQ_CST);
        return TRUE;
    }

    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR) return FALSE;
    UINT period = periodMs == 0 ? 1 : periodMs;
    if (period < caps.wPeriodMin) period = caps.wPeriodMin;
    if (period > caps.wPeriodMax) period = caps.wPeriodMax;
    m_period = period;
    UINT resolution = m_resolution >= 0 ? static_cast<UINT>(m_resolution) : (period < 20 ? 1 : period / 10);
    if (resolution < caps.wPeriodMin) resolution = caps.wPeriodMin;
    if (resolution > caps.wPeriodMax) resolution = caps.wPeriodMax;
    m_resolution = static_cast<int>(resolution);
    if (timeBeginPeriod(resolution) != TIMERR_NOERROR) return FALSE;
    m_periodBegun = TRUE;
    const UINT id = timeSetEvent(period, resolution, &TimerCallback, reinterpret_cast<DWORD_PTR>(this),
                                 TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    __atomic_store_n(&m_timerId, UINT_PTR{id}, __ATOMIC_SEQ_CST);
    if (id == 0) {
        timeEndPeriod(resolution);
        m_periodBegun = FALSE;
        return FALSE;
    }
    return TRUE;
}

// The limiter stops its timer from its own tick while its owner may stop
// it at the same time: whoever takes the id kills it.
void CmmTimer::Stop()
{
    const UINT_PTR id = __atomic_exchange_n(&m_timerId, UINT_PTR{0}, __ATOMIC_SEQ_CST);
    if (id != 0 && m_mode == 1) timeKillEvent(static_cast<UINT>(id));
    if (id != 0 && m_mode == 0) StopThreadTimer(id);
    if (__atomic_exchange_n(&m_periodBegun, FALSE, __ATOMIC_SEQ_CST)) timeEndPeriod(static_cast<UINT>(m_resolution));
}

BOOL CmmTimer::IsRunning() { return __atomic_load_n(&m_timerId, __ATOMIC_SEQ_CST) != 0; }
