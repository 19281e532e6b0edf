/*
 * Shares a bandwidth limit for each of two channels among the registered clients. A timer tick
 * works out the bytes allowed for the elapsed time and adds them to the clients' quotas, which the
 * transfers then lower as they send or receive. A quota of -1 means unlimited and 0 means wait for
 * the next tick. The lock guards the client list and the carried amounts, while quotas and byte
 * counts are atomic because transfers change them without the lock. Adding a client starts the
 * timer, and a tick that finds no clients stops it.
 */
#include "foundation/RateLimiter.h"

#include <algorithm>
#include <climits>

#include "platform/time.h"
#include "platform/events.h"
#include "platform/handles.h"
#include "platform/system.h"

namespace {

constexpr DWORD kMeasureMs = 3000;

void SystemLocalTime(SYSTEMTIME* out) { GetLocalTime(out); }
DWORD SystemTickCount() { return GetTickCount(); }

// Negative values become 0, so that no computed amount can be read as -1, the mark for unlimited.
LONG Saturate(LONGLONG v)
{
    if (v > INT_MAX) return INT_MAX;
    if (v < 0) return 0;
    return static_cast<LONG>(v);
}

// The slot value is in hundredths of a percent and the result in bytes per second: 5000 of 100 KB
// gives 5000 * 100 * 1024 / 10000 = 51200. The first cast makes the whole product 64-bit.
LONGLONG RateOfSlot(WORD percent, LONG fullRateKb)
{
    return static_cast<LONGLONG>(percent) * fullRateKb * 1024 / 10000;
}

// Adds to a quota that a transfer may lower at the same time, holding it
// at cap; an unlimited quota (-1) starts again from add. Returns the part
// that did not fit.
LONGLONG AddCapped(volatile LONG* quota, LONGLONG add, LONGLONG cap)
{
    LONG old = __atomic_load_n(quota, __ATOMIC_SEQ_CST);
    for (;;) {
        const LONGLONG want = (old == -1 ? 0 : old) + add;
        const LONGLONG held = std::min(want, cap);
        // When a transfer changed the quota in between, the exchange fails and loads the new value
        // into old, and the sum is made again. With 900 held, 300 added and a cap of 1000, it
        // stores 1000 and returns 200.
        if (__atomic_compare_exchange_n(quota, &old, Saturate(held), false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return want - held;
    }
}

} // namespace

CRateLimiter::CRateLimiter(const tagSYNC_BANDWIDTHLIMIT* settings)
    : m_settings(settings), m_clock{&SystemLocalTime, &SystemTickCount}
{
    InitializeCriticalSection(&m_lock);
    // A manual-reset event, so that one pulse releases every thread waiting at that moment and not
    // just one.
    m_tickEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_lastTick = m_clock.tickCount();
    m_lastMeasure = m_lastTick;
}

// The limiter must outlive its clients, since their destructors call RemoveClient, which enters
// this lock.
CRateLimiter::~CRateLimiter()
{
    Stop();
    // A last tick that stopped the timer itself may still be leaving the
    // lock.
    EnterCriticalSection(&m_lock);
    LeaveCriticalSection(&m_lock);
    DeleteCriticalSection(&m_lock);
    if (m_tickEvent) CloseHandle(m_tickEvent);
}

void CRateLimiter::SetClock(const tagRATE_LIMITER_CLOCK& clock)
{
    EnterCriticalSection(&m_lock);
    m_clock.localTime = clock.localTime ? clock.localTime : &SystemLocalTime;
    m_clock.tickCount = clock.tickCount ? clock.tickCount : &SystemTickCount;
    // Ticks of two clocks cannot be compared, so both starting points are taken again from the new
    // one.
    m_lastTick = m_clock.tickCount();
    m_lastMeasure = m_lastTick;
    LeaveCriticalSection(&m_lock);
}

// Returns bytes per second, or -1 for no limit; 0 is a real limit that lets nothing through.
LONG CRateLimiter::GetCurrentLimit(int channel)
{
    const tagSYNC_BANDWIDTHLIMIT* s = m_settings;
    if (!s || !s->bLimitSpeed || channel < 0 || channel > 1 || !GetLimitSwitch()) return -1;
    const LONG fullRate = channel == 0 ? s->lMaxKbLimit0 : s->lMaxKbLimit1;
    if (fullRate < 0) return -1;   // the record's "no maximum"
    SYSTEMTIME now{};
    m_clock.localTime(&now);
    // The day is a bit number in the mask; the range test keeps the shift defined, as the clock
    // can be supplied from outside.
    if (now.wDayOfWeek < 32 && (s->dwNoLimitDays & (1u << now.wDayOfWeek))) return -1;

    const WORD* slots = channel == 0 ? s->wPercentLimits0 : s->wPercentLimits1;
    // Minute 30 still belongs to the first half hour. At 10:30 the slot is 20 and m is 30, so the
    // rate has just reached that of slot 21; at 10:31 the slot is 21 and m is 1.
    const int slot = (2 * now.wHour + (now.wMinute > 30 ? 1 : 0)) % kBandwidthSlots;
    if (slots[slot] == kBandwidthSlotNoLimit) return -1;
    const LONGLONG rate = RateOfSlot(slots[slot], fullRate);
    // The rate moves through the half hour toward the next slot's rate. An
    // unlimited next slot has no rate to move toward: the slot keeps its own
    // (moving toward 655.35 % of the full rate would lift the limit early).
    const WORD next = slots[(slot + 1) % kBandwidthSlots];
    const LONGLONG nextRate = next == kBandwidthSlotNoLimit ? rate : RateOfSlot(next, fullRate);
    const LONGLONG m = now.wMinute <= 30 ? now.wMinute : now.wMinute - 30;
    // Halfway from 100000 to 40000, with m = 15, the result is 100000 - 60000 * 15 / 30 = 70000.
    return Saturate(rate + (nextRate - rate) * m / 30);
}

uint32_t CRateLimiter::GetCurrentLimitKBs(int channel)
{
    const LONG limit = GetCurrentLimit(channel);
    // Rounds up, so a limit of 1 byte per second shows as 1 and 1025 as 2. The result is 0 both
    // without a limit and with a limit of zero.
    return limit > 0 ? static_cast<uint32_t>((static_cast<LONGLONG>(limit) + 1023) / 1024) : 0;
}

// One client's part of one timer period. clients must not be zero, so AddClient calls this after
// inserting and RemoveClient before erasing.
LONG CRateLimiter::ShareOf(LONG limit, size_t clients) const
{
    return static_cast<LONG>(static_cast<LONGLONG>(limit) * kTickMs / 1000 / static_cast<LONGLONG>(clients));
}

// Gives the newcomer a first share at once instead of making it wait for a tick. Shares already
// handed to other clients stay as they are until then.
void CRateLimiter::AddClient(CRateLimiterObject* client)
{
    if (!client) return;
    EnterCriticalSection(&m_lock);
    m_clients.push_back(client);
    for (int ch = 0; ch < 2; ++ch) {
        const LONG limit = GetCurrentLimit(ch);
        LONG quota;
        if (limit == -1) {
            quota = -1;
        } else {
            const LONG share = ShareOf(limit, m_clients.size());
            // Bytes used by clients that left during this tick are taken off first. With a share
            // of 1000 and 300 carried, the quota is 700 and the debt is cleared; with a share of
            // 200 the quota is 0 and the 300 remain.
            if (m_carried[ch] > 0) {
                if (share < m_carried[ch]) {
                    quota = 0;
                } else {
                    quota = share - m_carried[ch];
                    m_carried[ch] = 0;
                }
            } else {
                quota = share;
            }
        }
        __atomic_store_n(&client->m_quota[ch], quota, __ATOMIC_SEQ_CST);
        if (!IsRunning()) Start(kTickMs, 1);
    }
    LeaveCriticalSection(&m_lock);
}

void CRateLimiter::RemoveClient(CRateLimiterObject* client)
{
    EnterCriticalSection(&m_lock);
    auto it = std::find(m_clients.begin(), m_clients.end(), client);
    if (it != m_clients.end()) {
        // What the client used of this tick's share counts against the
        // next client to arrive in the same tick.
        for (int ch = 0; ch < 2; ++ch) {
            const LONG limit = GetCurrentLimit(ch);
            if (limit == -1) continue;
            const LONG share = ShareOf(limit, m_clients.size());
            const LONG quota = __atomic_load_n(&client->m_quota[ch], __ATOMIC_SEQ_CST);
            // A client that leaves with 400 of a 1000 share adds 600 to the carried amount.
            // Without this, leaving and joining again within a tick would yield a fresh share each
            // time.
            if (quota < share) m_carried[ch] = Saturate(static_cast<LONGLONG>(m_carried[ch]) + share - quota);
        }
        m_clients.erase(it);
    }
    LeaveCriticalSection(&m_lock);
}

// Call with the lock held. 50000 bytes for four clients give 12500 each, and whatever does not fit
// under a client's cap is offered to the rest.
void CRateLimiter::DistributeTick(int channel, LONGLONG elapsedMs)
{
    m_carried[channel] = 0;
    if (m_clients.empty()) return;
    const LONG limit = GetCurrentLimit(channel);
    if (limit == -1) {
        for (CRateLimiterObject* c : m_clients) __atomic_store_n(&c->m_quota[channel], -1, __ATOMIC_SEQ_CST);
        return;
    }
    const LONGLONG budget = elapsedMs * limit / 1000;
    // At least 1 byte, so that a budget smaller than the number of clients does not round every
    // share down to nothing.
    const LONGLONG perClient = std::max<LONGLONG>(budget / static_cast<LONGLONG>(m_clients.size()), 1);
    // Unused quota may grow to two ticks of the whole channel's budget, which bounds the burst
    // after an idle time.
    const LONGLONG cap = 2 * budget;

    std::vector<CRateLimiterObject*> receivers;
    receivers.reserve(m_clients.size());
    LONGLONG surplus = 0;
    for (CRateLimiterObject* c : m_clients) {
        // The client was unlimited until now, so it starts with one share; adding to -1 would be
        // off by one.
        if (__atomic_load_n(&c->m_quota[channel], __ATOMIC_SEQ_CST) == -1) {
            __atomic_store_n(&c->m_quota[channel], Saturate(perClient), __ATOMIC_SEQ_CST);
            receivers.push_back(c);
            continue;
        }
        const LONGLONG excess = AddCapped(&c->m_quota[channel], perClient, cap);
        if (excess > 0) {
            surplus += excess;
        } else {
            receivers.push_back(c);
        }
    }
    // What the full clients could not take goes to the others, round by
    // round; a remainder too small to divide is dropped.
    while (surplus > 0 && !receivers.empty()) {
        const LONGLONG part = surplus / static_cast<LONGLONG>(receivers.size());
        if (part == 0) break;
        surplus = 0;
        std::vector<CRateLimiterObject*> still;
        for (CRateLimiterObject* c : receivers) {
            const LONGLONG excess = AddCapped(&c->m_quota[channel], part, cap);
            if (excess > 0) {
                surplus += excess;
            } else {
                still.push_back(c);
            }
        }
        receivers.swap(still);
    }
}

void CRateLimiter::OnTimer()
{
    const DWORD now = m_clock.tickCount();
    // The tick count wraps to 0 after about 49.7 days; the measuring span then starts again from
    // the new value.
    if (now < m_lastMeasure) m_lastMeasure = now;
    if (now - m_lastMeasure > kMeasureMs) {
        const DWORD span = now - m_lastMeasure;
        for (int ch = 0; ch < 2; ++ch) {
            const LONGLONG bytes = __atomic_load_n(&m_bytes[ch], __ATOMIC_SEQ_CST);
            // The byte counter keeps running, so the rate comes from its growth: 90000 bytes in
            // 3600 ms give 25000 per second.
            __atomic_store_n(&m_rate[ch], Saturate((bytes - m_bytesAtMeasure[ch]) * 1000 / span), __ATOMIC_SEQ_CST);
            m_bytesAtMeasure[ch] = bytes;
        }
        m_lastMeasure = now;
    }
    // After a wrap the true time is not worked out; one second is assumed.
    const LONGLONG elapsed = now < m_lastTick ? 1000 : static_cast<LONGLONG>(now - m_lastTick);
    m_lastTick = now;

    EnterCriticalSection(&m_lock);
    DistributeTick(0, elapsed);
    DistributeTick(1, elapsed);
    // Comes after both channels, so that a woken thread reads the new quotas. A pulse reaches only
    // threads already waiting, and the timeout in CRateLimiterObject::Wait covers one that arrives
    // just after it.
    PulseEvent(m_tickEvent);
    // Stopping under the lock: a client registering now either finds the
    // timer running or starts it again itself.
    if (m_clients.empty()) Stop();
    LeaveCriticalSection(&m_lock);
}

LONGLONG CRateLimiter::GetByteCount(int channel) const
{
    if (channel < 0 || channel > 1) return 0;
    return __atomic_load_n(&m_bytes[channel], __ATOMIC_SEQ_CST);
}

// Updated only by ticks, so it keeps its last value once the timer has stopped.
LONG CRateLimiter::GetMeasuredRate(int channel) const
{
    if (channel < 0 || channel > 1) return 0;
    return __atomic_load_n(&m_rate[channel], __ATOMIC_SEQ_CST);
}
