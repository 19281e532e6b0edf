#include "platform/mutex.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RuntimeObjects.h"
#include "platform/system.h"

namespace {

using Clock = std::chrono::steady_clock;

bool ThreadAlive(DWORD tid)
{
    struct stat st;
    return ::stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &st) == 0;
}

// One mutex as this process sees it; every handle to the same name in
// this process shares it. Threads of this process queue on the condition
// variable; the flock on the lock file excludes other processes and is
// held while any thread here owns the mutex.
class MutexCore {
public:
    ~MutexCore()
    {
        if (m_lockFd >= 0) ::close(m_lockFd);   // an owner left: the mark stays, the next one sees "abandoned"
        if (m_presence) {
            // The last process out removes the files: nobody else has them
            // open (each holder is present), and a newcomer makes them again
            // only under the guard we hold.
            tvxrt::FolderGuard guard(m_folder, m_shared);
            if (m_presence->Drop() && guard.Error() == ERROR_SUCCESS) {
                ::unlink(m_path.c_str());
                ::unlink((m_path + ".ref").c_str());
            }
        }
    }

    // Named cores only: the lock file, and the presence taken under the
    // folder's guard by the caller.
    DWORD OpenFiles(const tvxrt::ObjectName& name, bool mustExist, bool& existed)
    {
        m_folder = name.folder;
        m_shared = name.shared;
        m_path = name.folder + "/" + name.file + ".mutex";
        auto presence = std::make_unique<tvxrt::Presence>();
        DWORD rc = presence->Take(m_path + ".ref", mustExist, existed, name.shared);
        if (rc != ERROR_SUCCESS) return rc;
        m_lockFd = tvxrt::OpenObjectFile(m_path, rc, name.shared);
        if (m_lockFd < 0) {
            if (!existed) ::unlink((m_path + ".ref").c_str());
            return rc;
        }
        m_presence = std::move(presence);
        return ERROR_SUCCESS;
    }

    DWORD Wait(DWORD ms)
    {
        const DWORD self = GetCurrentThreadId();
        const bool forever = ms == INFINITE;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : ms);
        std::unique_lock<std::mutex> lk(m_mutex);
        if (m_owner == self) {
            ++m_count;
            return WAIT_OBJECT_0;
        }
        while (m_owner != 0 || m_busy) {
            if (m_owner != 0 && !m_busy && !ThreadAlive(m_owner)) {
                // Its owner thread ended without releasing: ours now, as on Windows.
                m_owner = self;
                m_count = 1;
                return WAIT_ABANDONED;
            }
            // Wake now and then to notice an owner thread that ended.
            Clock::time_point until = Clock::now() + std::chrono::milliseconds(50);
            if (!forever && deadline < until) until = deadline;
            m_cv.wait_until(lk, until);
            if (!forever && Clock::now() >= deadline && (m_owner != 0 || m_busy)) return WAIT_TIMEOUT;
        }
        if (m_lockFd < 0) {
            m_owner = self;
            m_count = 1;
            return WAIT_OBJECT_0;
        }
        m_busy = true;
        lk.unlock();
        DWORD rc = LockFile(forever, deadline);
        bool abandoned = false;
        if (rc == ERROR_SUCCESS) abandoned = TakeMark();
        lk.lock();
        m_busy = false;
        if (rc != ERROR_SUCCESS) {
            m_cv.notify_all();
            if (rc == WAIT_TIMEOUT) return WAIT_TIMEOUT;
            SetLastError(rc);
            return WAIT_FAILED;
        }
        m_owner = self;
        m_count = 1;
        return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
    }

    // The wait of WaitForMultipleObjects: take the mutex only when that
    // needs no waiting (WAIT_OBJECT_0, WAIT_ABANDONED or WAIT_TIMEOUT).
    DWORD TryTake()
    {
        const DWORD self = GetCurrentThreadId();
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_owner == self) {
            ++m_count;
            return WAIT_OBJECT_0;
        }
        if (m_busy) return WAIT_TIMEOUT;
        if (m_owner != 0) {
            if (ThreadAlive(m_owner)) return WAIT_TIMEOUT;
            m_owner = self;   // its owner thread ended without releasing
            m_count = 1;
            return WAIT_ABANDONED;
        }
        bool abandoned = false;
        if (m_lockFd >= 0) {
            if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) return WAIT_TIMEOUT;
            abandoned = TakeMark();
        }
        m_owner = self;
        m_count = 1;
        return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
    }

    // Ownership for the creator of a new named mutex, taken under the
    // folder's guard: nobody else has it open, so the lock is free.
    void TakeInitial()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_lockFd >= 0 && ::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) return;
        if (m_lockFd >= 0) TakeMark();
        m_owner = GetCurrentThreadId();
        m_count = 1;
    }

    BOOL Release()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_owner != GetCurrentThreadId()) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        if (--m_count > 0) return TRUE;
        m_owner = 0;
        if (m_lockFd >= 0) {
            ::ftruncate(m_lockFd, 0);   // a clean release leaves no mark
            ::flock(m_lockFd, LOCK_UN);
        }
        m_cv.notify_all();
        return TRUE;
    }

private:
    // WAIT_TIMEOUT, ERROR_SUCCESS or an error. flock has no timeout: a
    // timed wait polls, with pauses growing from 1 to 16 ms.
    DWORD LockFile(bool forever, Clock::time_point deadline)
    {
        if (forever) {
            while (::flock(m_lockFd, LOCK_EX) != 0) {
                if (errno != EINTR) return Win32FromErrno(errno);
            }
            return ERROR_SUCCESS;
        }
        int pause = 1;
        for (;;) {
            if (::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0) return ERROR_SUCCESS;
            if (errno != EWOULDBLOCK && errno != EINTR) return Win32FromErrno(errno);
            const Clock::time_point now = Clock::now();
            if (now >= deadline) return WAIT_TIMEOUT;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            Sleep(static_cast<DWORD>(std::min<long long>(pause, left + 1)));
            if (pause < 16) pause *= 2;
        }
    }

    // Marks the lock file as owned by this process; true when the mark of
    // a holder that never released was still there.
    bool TakeMark()
    {
        struct stat st;
        const bool abandoned = ::fstat(m_lockFd, &st) == 0 && st.st_size > 0;
        const std::string mark = std::to_string(getpid()) + "\n";
        ::ftruncate(m_lockFd, 0);
        if (::pwrite(m_lockFd, mark.data(), mark.size(), 0) < 0) {
            // Without the mark only abandonment goes unnoticed.
        }
        return abandoned;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    DWORD m_owner = 0;
    DWORD m_count = 0;
    bool m_busy = false;   // a thread of ours is taking the file lock
    int m_lockFd = -1;
    std::string m_folder;
    std::string m_path;   // the lock file; the ref file is it with ".ref"
    bool m_shared = false;
    std::unique_ptr<tvxrt::Presence> m_presence;
};

class CMutexObject final : public CKernelObject {
public:
    explicit CMutexObject(std::shared_ptr<MutexCore> core) : CKernelObject(Kind::Mutex), m_core(std::move(core)) {}
    DWORD Wait(DWORD ms) override { return m_core->Wait(ms); }
    BOOL ReleaseOwnership() { return m_core->Release(); }

    // Waits on several objects: a release here or in another process is not
    // notified, so waiters poll with a short back-off.
    DWORD TryAcquireLocked() override { return m_core->TryTake(); }
    void UndoAcquireLocked() override { m_core->Release(); }
    DWORD PollIntervalLocked() const override { return 16; }

private:
    std::shared_ptr<MutexCore> m_core;
};

struct Table {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<MutexCore>> named;   // by lock-file path
};

Table& T()
{
    static Table* t = new Table;
    return *t;
}

// The process's core of a named mutex, made when this process has none.
DWORD NamedCore(LPCWSTR name, bool create, BOOL initialOwner, std::shared_ptr<MutexCore>& core, bool& existed)
{
    tvxrt::ObjectName on;
    DWORD rc = tvxrt::ResolveName(name, on);
    if (rc != ERROR_SUCCESS) return rc;
    const std::string key = on.folder + "/" + on.file;
    std::lock_guard<std::mutex> lock(T().mutex);
    core = T().named[key].lock();
    if (core) {
        existed = true;
        return ERROR_SUCCESS;
    }
    tvxrt::FolderGuard guard(on.folder, on.shared);
    if (guard.Error() != ERROR_SUCCESS) return guard.Error();
    auto fresh = std::make_shared<MutexCore>();
    rc = fresh->OpenFiles(on, !create, existed);
    if (rc != ERROR_SUCCESS) return rc;
    if (!existed && initialOwner) fresh->TakeInitial();
    T().named[key] = fresh;
    core = std::move(fresh);
    return ERROR_SUCCESS;
}

} // namespace

HANDLE CreateMutexW(const SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCWSTR name)
{
    std::shared_ptr<MutexCore> core;
    bool existed = false;
    if (!name || !*name) {
        core = std::make_shared<MutexCore>();
        if (initialOwner) core->TakeInitial();
    } else {
        const DWORD rc = NamedCore(name, true, initialOwner, core, existed);
        if (rc != ERROR_SUCCESS) {
            SetLastError(rc);
            return nullptr;
        }
    }
    HANDLE h = HandleFromObject(new CMutexObject(std::move(core)));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<MutexCore> core;
    bool existed = false;
    const DWORD rc = NamedCore(name, false, FALSE, core, existed);
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return HandleFromObject(new CMutexObject(std::move(core)));
}

BOOL ReleaseMutex(HANDLE mutex)
{
    auto* m = ObjectFromHandleAs<CMutexObject>(mutex, CKernelObject::Kind::Mutex);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return m->ReleaseOwnership();
}
