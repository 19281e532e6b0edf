/*
 * Gives a transfer its handle on the limiter: it is registered for the object's lifetime, asks
 * through Wait or LimiterQuota how much it may move, and reports the bytes moved through Consume.
 * Without a limiter nothing is held back.
 */
#include "foundation/RateLimiter.h"

#include "platform/handles.h"

CRateLimiterObject::CRateLimiterObject(CRateLimiter* limiter) : m_limiter(limiter)
{
    if (m_limiter) m_limiter->AddClient(this);
}

CRateLimiterObject::~CRateLimiterObject()
{
    if (m_limiter) m_limiter->RemoveClient(this);
}

// Returns -1 for unlimited, otherwise the quota, which may still be 0 after one waiting period.
LONG CRateLimiterObject::Wait(int channel, int block)
{
    if (!m_limiter || channel < 0 || channel > 1) return -1;
    LONG quota = __atomic_load_n(&m_quota[channel], __ATOMIC_SEQ_CST);
    if (quota == 0 && block) {
        WaitForSingleObject(m_limiter->m_tickEvent, CRateLimiter::kTickMs);
        quota = __atomic_load_n(&m_quota[channel], __ATOMIC_SEQ_CST);
    }
    return quota;
}

DWORD LimiterQuota(CRateLimiterObject* limiter, int channel, DWORD want, const std::atomic<bool>& stop,
                   const std::atomic<bool>& closing)
{
    if (!limiter || want == 0) return want;
    LONG allow = limiter->Wait(channel, int(want));
    while (allow == 0 && !stop && !closing) allow = limiter->Wait(channel, int(want));
    // A quota of 20000 cuts a want of 65536 to 20000. After a stop the full want is returned, so
    // the caller must check the flags itself.
    return allow > 0 && DWORD(allow) < want ? DWORD(allow) : want;
}

void CRateLimiterObject::Consume(int channel, LONG bytes)
{
    if (!m_limiter || channel < 0 || channel > 1 || bytes <= 0) return;
    InterlockedExchangeAdd64(&m_limiter->m_bytes[channel], bytes);
    LONG quota = __atomic_load_n(&m_quota[channel], __ATOMIC_SEQ_CST);
    for (;;) {
        if (quota == -1) return;
        // Stops at 0, since going below could produce -1 and lift the limit.
        const LONG lowered = quota > bytes ? quota - bytes : 0;
        if (__atomic_compare_exchange_n(&m_quota[channel], &quota, lowered, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST))
            return;
    }
}
