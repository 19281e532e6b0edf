#include "foundation/RateLimiter.h"

#include "platform/mmtimer.h"

namespace {

void TimerCallback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    reinterpret_cast<CmmTimer*>(user)->OnTimer();
}

} // namespace

CmmTimer::~CmmTimer() { CmmTimer::Stop(); }

BOOL CmmTimer::Start(UINT periodMs, int mode)
{
    Stop();
    m_mode = mode;
    if (mode != 1) return FALSE;   // SetTimer timers need the thread-message layer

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
    m_timerId = timeSetEvent(period, resolution, &TimerCallback, reinterpret_cast<DWORD_PTR>(this),
                             TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    if (m_timerId == 0) {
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
    const UINT id = __atomic_exchange_n(&m_timerId, 0u, __ATOMIC_SEQ_CST);
    if (id != 0 && m_mode == 1) timeKillEvent(id);
    if (__atomic_exchange_n(&m_periodBegun, FALSE, __ATOMIC_SEQ_CST)) timeEndPeriod(static_cast<UINT>(m_resolution));
}

BOOL CmmTimer::IsRunning() { return __atomic_load_n(&m_timerId, __ATOMIC_SEQ_CST) != 0; }
