/*
 * Implements an event that threads wait on, manual-reset or auto-reset, over one mutex and one
 * condition variable. The exported functions turn a handle into the object through EventOf and
 * call it; waiters block in Wait until the signal is set or a pulse grants them a release. The
 * signal, the pulse count and the grants are read and changed under the mutex.
 */
#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/errors.h"

namespace {

class CEventObject final : public CKernelObject {
public:
    CEventObject(bool manualReset, bool initialState)
        : CKernelObject(Kind::Event), m_manual(manualReset), m_signalled(initialState)
    {
    }

    DWORD Wait(DWORD milliseconds) override
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        // A pulse releases the waiters present when it came: each waiter
        // remembers the pulse count it started with.
        const unsigned long long pulses = m_pulses;
        // A waiter that began at count 4 qualifies once a pulse makes it 5; one arriving later
        // starts at 5 and needs a new signal or pulse.
        auto ready = [&] { return m_signalled || (m_pulseGrants > 0 && m_pulses != pulses); };
        ++m_waiting;
        bool got = true;
        // INFINITE taken as a plain number of milliseconds would end after about 49 days.
        if (milliseconds == INFINITE) {
            m_cv.wait(lk, ready);
        } else {
            got = m_cv.wait_for(lk, std::chrono::milliseconds(milliseconds), ready);
        }
        --m_waiting;
        if (!got) return WAIT_TIMEOUT;
        // The signal is used up before a grant, and on an auto-reset event it releases a single
        // waiter.
        if (m_signalled) {
            if (!m_manual) m_signalled = false;
        } else {
            --m_pulseGrants;
        }
        return WAIT_OBJECT_0;
    }

    void Set()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_signalled = true;
        if (m_manual) {
            m_cv.notify_all();
        } else {
            m_cv.notify_one();
        }
    }

    void Reset()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_signalled = false;
    }

    void Pulse()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_signalled = false;
        ++m_pulses;
        // With three waiters a manual event grants three releases and an auto-reset event one;
        // with nobody waiting the pulse is lost.
        m_pulseGrants = m_manual ? m_waiting : (m_waiting > 0 ? 1 : 0);
        m_cv.notify_all();
    }

private:
    const bool m_manual;
    bool m_signalled;
    unsigned long long m_pulses = 0;
    long m_pulseGrants = 0;   // waiters the last pulse may still release
    long m_waiting = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

CEventObject* EventOf(HANDLE handle)
{
    auto* e = ObjectFromHandleAs<CEventObject>(handle, CKernelObject::Kind::Event);
    if (!e) SetLastError(ERROR_INVALID_HANDLE);
    return e;
}

} // namespace

HANDLE CreateEventW(const SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    if (name && name[0]) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return HandleFromObject(new CEventObject(manualReset != 0, initialState != 0));
}

BOOL SetEvent(HANDLE event)
{
    CEventObject* e = EventOf(event);
    if (!e) return FALSE;
    e->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    CEventObject* e = EventOf(event);
    if (!e) return FALSE;
    e->Reset();
    return TRUE;
}

BOOL PulseEvent(HANDLE event)
{
    CEventObject* e = EventOf(event);
    if (!e) return FALSE;
    e->Pulse();
    return TRUE;
}
