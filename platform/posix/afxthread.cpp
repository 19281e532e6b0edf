// The class library's thread class over the layer's threads: a held start
// is a gate the new thread waits at before its first step.
#include "platform/afx.h"

#include <new>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/events.h"
#include "platform/messages.h"

// Closing a thread handle does not stop the thread, so this can also run on the thread itself,
// when Start calls Delete.
CWinThread::~CWinThread()
{
    if (m_hThread) CloseHandle(m_hThread);
    if (m_hold) CloseHandle(m_hold);
}

BOOL CWinThread::CreateThread(DWORD flags, UINT stackSize, LPSECURITY_ATTRIBUTES security)
{
    if (m_hThread) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (flags & CREATE_SUSPENDED) {
        // Manual-reset and unsignalled, so the gate stays open once set. It must exist before the
        // thread does, because Start tests m_hold only once.
        if (!m_hold) m_hold = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!m_hold) return FALSE;
        m_held = true;
    }
    DWORD id = 0;
    const HANDLE h = ::CreateThread(security, stackSize, Start, this, flags & ~CREATE_SUSPENDED, &id);
    if (!h) {
        m_held = false;
        return FALSE;
    }
    m_hThread = h;
    m_nThreadID = id;
    return TRUE;
}

DWORD CWinThread::ResumeThread()
{
    if (!m_held) return 0;
    // Cleared before the event is set, since self-deletion may follow at once; a second call then
    // returns 0.
    m_held = false;
    SetEvent(m_hold);   // the thread may end and delete the object from here on
    return 1;
}

DWORD CWinThread::SuspendThread()
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return static_cast<DWORD>(-1);
}

BOOL CWinThread::PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return PostThreadMessageW(m_nThreadID, message, wParam, lParam);
}

void CWinThread::Delete()
{
    if (m_bAutoDelete) delete this;
}

DWORD CWinThread::Start(LPVOID p)
{
    auto* self = static_cast<CWinThread*>(p);
    if (self->m_hold) WaitForSingleObject(self->m_hold, INFINITE);
    // Only lowering needs no rights.
    const int nice = self->m_nPriority <= THREAD_PRIORITY_IDLE ? 19 : self->m_nPriority < THREAD_PRIORITY_NORMAL ? 10 : 0;
    // Linux keeps the nice value per thread, so the thread ID limits the change to this one. Idle
    // gives 19, other levels below normal 10. The priority is read after the gate, so one set
    // while the thread is held still counts.
    if (nice) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
    DWORD code = 0;
    if (self->m_pfnThreadProc) code = self->m_pfnThreadProc(self->m_pThreadParams);
    else code = static_cast<DWORD>(self->InitInstance() ? self->Run() : self->ExitInstance());
    // The object may be gone after this, which is why the exit code sits in a local.
    self->Delete();
    return code;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stackSize, DWORD flags,
                           LPSECURITY_ATTRIBUTES security)
{
    auto* t = new (std::nothrow) CWinThread(proc, param);
    if (!t) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    t->m_nPriority = priority;
    // Always created held, so the handle and ID are stored before the thread's work can begin or
    // delete the object.
    if (!t->CreateThread(flags | CREATE_SUSPENDED, stackSize, security)) {
        delete t;
        return nullptr;
    }
    // An auto-deleting object may already be gone when this returns; a caller that needs it passes
    // CREATE_SUSPENDED.
    if (!(flags & CREATE_SUSPENDED)) t->ResumeThread();
    return t;
}
