/*
 * Provides events for the process, named or unnamed, on top of a shared wait lock. The exported
 * functions resolve a handle, take CKernelWaitLock and call the methods ending in Locked, which
 * expect it to be held. Names map to raw pointers that own no reference, so a lookup must win one
 * through TryAddRef before it uses the event, and the destructor takes its own entry out.
 */
#include "platform/events.h"

#include <map>
#include <string>

#include "MsgQueue.h"
#include "platform/errors.h"

namespace {

class CEvent;

// Named events of the process, guarded by the wait lock.
std::map<std::u16string, CEvent*>& NamedEvents()
{
    // Allocated and not deleted, so events destroyed during process exit still find a live map.
    static auto* names = new std::map<std::u16string, CEvent*>;
    return *names;
}

class CEvent final : public CKernelObject {
public:
    CEvent(bool manualReset, bool signaled, std::u16string name)
        : CKernelObject(Kind::Event), m_manual(manualReset), m_signaled(signaled), m_name(std::move(name))
    {
    }
    ~CEvent() override
    {
        if (m_name.empty()) return;
        CKernelWaitLock lock;
        auto it = NamedEvents().find(m_name);
        // The entry may already belong to a newer event of the same name, which must stay listed.
        if (it != NamedEvents().end() && it->second == this) NamedEvents().erase(it);
    }

    // A successful take consumes the signal of an auto-reset event; UndoAcquireLocked puts it
    // back.
    DWORD TryAcquireLocked() override
    {
        if (!m_signaled) return WAIT_TIMEOUT;
        if (!m_manual) m_signaled = false;
        return WAIT_OBJECT_0;
    }
    void UndoAcquireLocked() override
    {
        if (!m_manual) m_signaled = true;
    }

    void SetLocked(bool signaled)
    {
        m_signaled = signaled;
        // The state is set first, so that waiters which retry find the event signaled.
        if (signaled) NotifyWaitersLocked(this);
    }
    void PulseLocked()
    {
        tvx_wait::PulseWaitersLocked(this, m_manual);
        // Cleared last, so a wait that starts after the pulse finds no signal.
        m_signaled = false;
    }

private:
    const bool m_manual;
    bool m_signaled;
    const std::u16string m_name;
};

CEvent* EventFromHandle(HANDLE h)
{
    auto* e = ObjectFromHandleAs<CEvent>(h, CKernelObject::Kind::Event);
    if (!e) SetLastError(ERROR_INVALID_HANDLE);
    return e;
}

// A named event found with a reference taken, or null.
CEvent* FindNamedLocked(const std::u16string& name)
{
    auto it = NamedEvents().find(name);
    if (it == NamedEvents().end() || !it->second->TryAddRef()) return nullptr;
    return it->second;
}

} // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    std::u16string key = name ? std::u16string(name) : std::u16string();
    if (key.empty()) {
        SetLastError(0);
        return HandleFromObject(new CEvent(manualReset != FALSE, initialState != FALSE, {}));
    }
    // The lock spans lookup and insertion, so two creators of one name cannot both add it. An
    // event that already exists keeps its own reset mode and state; the arguments are ignored.
    CKernelWaitLock lock;
    if (CEvent* existing = FindNamedLocked(key)) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return HandleFromObject(existing);
    }
    auto* e = new CEvent(manualReset != FALSE, initialState != FALSE, key);
    // A dying event of the same name may still be listed: this one replaces it.
    NamedEvents()[key] = e;
    SetLastError(0);
    return HandleFromObject(e);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    CKernelWaitLock lock;
    if (CEvent* e = FindNamedLocked(name)) return HandleFromObject(e);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

BOOL SetEvent(HANDLE event)
{
    CEvent* e = EventFromHandle(event);
    if (!e) return FALSE;
    CKernelWaitLock lock;
    e->SetLocked(true);
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    CEvent* e = EventFromHandle(event);
    if (!e) return FALSE;
    CKernelWaitLock lock;
    e->SetLocked(false);
    return TRUE;
}

BOOL PulseEvent(HANDLE event)
{
    CEvent* e = EventFromHandle(event);
    if (!e) return FALSE;
    CKernelWaitLock lock;
    e->PulseLocked();
    return TRUE;
}
