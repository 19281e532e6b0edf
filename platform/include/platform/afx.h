// The class library's root class and its thread class, without the
// desktop: the engine's task threads and the desktop's loader threads are
// both CWinThread objects.
#pragma once

#include "platform/threads.h"
#include "platform/wintypes.h"

class CObject {
public:
    virtual ~CObject() = default;

protected:
    CObject() = default;
};

using AFX_THREADPROC = UINT (*)(LPVOID);

// A thread and its handle. With m_bAutoDelete (the default) the object
// deletes itself, and closes its handle, as its thread ends: whoever keeps
// the pointer past that sets m_bAutoDelete to FALSE while the thread is
// still held (CREATE_SUSPENDED), then deletes the object itself.
class CWinThread : public CObject {
public:
    CWinThread() = default;
    CWinThread(AFX_THREADPROC proc, LPVOID param) : m_pfnThreadProc(proc), m_pThreadParams(param) {}
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;
    ~CWinThread() override;
    // Starts the thread on the procedure (or Run without one). CREATE_SUSPENDED
    // holds it before its first step until ResumeThread.
    BOOL CreateThread(DWORD flags = 0, UINT stackSize = 0, LPSECURITY_ATTRIBUTES security = nullptr);
    // The previous hold count: 1 when this released the thread, else 0.
    DWORD ResumeThread();
    // Not available (a running thread cannot be held): (DWORD)-1 with
    // ERROR_NOT_SUPPORTED.
    DWORD SuspendThread();
    BOOL PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam);
    operator HANDLE() const { return m_hThread; }
    // Without a procedure the thread runs InitInstance, Run and
    // ExitInstance; the defaults: TRUE, ExitInstance's answer, 0.
    virtual BOOL InitInstance() { return TRUE; }
    virtual int Run() { return ExitInstance(); }
    virtual int ExitInstance() { return 0; }
    // At the thread's end: deletes the object when m_bAutoDelete.
    virtual void Delete();

    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE;
    AFX_THREADPROC m_pfnThreadProc = nullptr;
    LPVOID m_pThreadParams = nullptr;
    // THREAD_PRIORITY_*: below normal and idle lower the thread as it starts.
    int m_nPriority = THREAD_PRIORITY_NORMAL;

private:
    static DWORD Start(LPVOID self);
    HANDLE m_hold = nullptr;   // the gate of a held thread
    bool m_held = false;
};

// A new CWinThread running proc(param); null when it could not start.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD flags = 0, LPSECURITY_ATTRIBUTES security = nullptr);
