// The bandwidth limiter of a task run and the periodic timer it ticks on.
//
// Every 250 ms the limiter hands each registered transfer its share of the
// budget the schedule allows, per channel (0 sending, 1 receiving). A
// transfer owns a CRateLimiterObject for its duration and, before each
// piece of data, calls Wait(channel, 1): -1 means move the whole piece,
// otherwise at most the returned number of bytes (the socket layer moves
// one byte when it is 0); afterwards Consume(channel, bytes moved).
#pragma once

#include <atomic>
#include <vector>

#include "foundation/BandwidthLimit.h"
#include "platform/sync.h"
#include "platform/wintypes.h"

// A periodic timer whose ticks call OnTimer. Mode 1 runs on a multimedia
// timer (OnTimer on the timer's own thread). Mode 0 is a window-less
// SetTimer timer of the calling thread (OnTimer where that thread's message
// loop dispatches WM_TIMER); at most 8 of them run at once in a process,
// all started and stopped from one thread.
class CmmTimer {
public:
    CmmTimer() = default;
    ~CmmTimer();   // stops a running timer
    CmmTimer(const CmmTimer&) = delete;
    CmmTimer& operator=(const CmmTimer&) = delete;

    virtual BOOL Start(UINT periodMs, int mode);   // 1 when running
    virtual void Stop();
    virtual BOOL IsRunning();
    virtual void OnTimer() {}

    UINT GetPeriod() const { return m_period; }
    int GetResolution() const { return m_resolution; }

protected:
    int m_mode = 0;
    UINT m_period = 1000;
    UINT_PTR m_timerId = 0;
    int m_resolution = -1;     // -1: chosen at start
    BOOL m_periodBegun = FALSE;
};

class CRateLimiterObject;

// The clock the schedule is read from; tests put a fixed one in.
struct tagRATE_LIMITER_CLOCK {
    void (*localTime)(SYSTEMTIME* out);
    DWORD (*tickCount)();
};

class CRateLimiter : public CmmTimer {
public:
    static constexpr UINT kTickMs = 250;

    // settings is read live and not owned; null: never limited.
    explicit CRateLimiter(const tagSYNC_BANDWIDTHLIMIT* settings);
    virtual ~CRateLimiter();

    void OnTimer() override;

    // Bytes per second allowed now on the channel, or -1 for no limit.
    LONG GetCurrentLimit(int channel);
    // The same in KB/s, rounded up; 0 for no limit.
    uint32_t GetCurrentLimitKBs(int channel);

    void AddClient(CRateLimiterObject* client);
    void RemoveClient(CRateLimiterObject* client);

    // The run queue's speed-limit switch: 0 lifts every limit from the
    // next tick on.
    void SetLimitSwitch(int on) { __atomic_store_n(&m_limitSwitch, on, __ATOMIC_SEQ_CST); }
    int GetLimitSwitch() const { return __atomic_load_n(&m_limitSwitch, __ATOMIC_SEQ_CST); }
    // All bytes consumed on the channel since construction, and the rate
    // measured over the last 3 seconds or more (bytes per second).
    LONGLONG GetByteCount(int channel) const;
    LONG GetMeasuredRate(int channel) const;

    // Null members keep the system clock.
    void SetClock(const tagRATE_LIMITER_CLOCK& clock);

private:
    friend class CRateLimiterObject;

    LONG ShareOf(LONG limit, size_t clients) const;
    void DistributeTick(int channel, LONGLONG elapsedMs);

    std::vector<CRateLimiterObject*> m_clients;
    CRITICAL_SECTION m_lock;
    LONG m_carried[2] = {0, 0};
    const tagSYNC_BANDWIDTHLIMIT* m_settings;
    int m_limitSwitch = 1;
    HANDLE m_tickEvent = nullptr;
    DWORD m_lastTick;
    volatile LONGLONG m_bytes[2] = {0, 0};
    LONGLONG m_bytesAtMeasure[2] = {0, 0};
    volatile LONG m_rate[2] = {0, 0};
    DWORD m_lastMeasure;
    tagRATE_LIMITER_CLOCK m_clock;
};

class CRateLimiterObject {
public:
    // limiter null: never limited.
    explicit CRateLimiterObject(CRateLimiter* limiter);
    virtual ~CRateLimiterObject();
    CRateLimiterObject(const CRateLimiterObject&) = delete;
    CRateLimiterObject& operator=(const CRateLimiterObject&) = delete;

    // The remaining quota in bytes, -1 for no limit (also for a channel
    // above 1 or without a limiter). With block set and a quota of 0 it
    // first waits for the next tick, at most 250 ms.
    LONG Wait(int channel, int block);
    void Consume(int channel, LONG bytes);

private:
    friend class CRateLimiter;
    volatile LONG m_quota[2] = {-1, -1};   // -1: unlimited
    CRateLimiter* m_limiter;
};

// The bytes of want that may move now on the channel (limiter null: all),
// waiting while the quota is 0 until stop or closing is set (then all).
DWORD LimiterQuota(CRateLimiterObject* limiter, int channel, DWORD want, const std::atomic<bool>& stop,
                   const std::atomic<bool>& closing);
