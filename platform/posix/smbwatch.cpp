// Change notices of share folders: each watch keeps one notification
// request outstanding on a connection of its own, on a thread that holds
// the library only while nobody else wants it.
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/codepage.h"
#include "platform/dirwatch.h"
#include "platform/errors.h"
#include "smb_internal.h"

namespace tvx_smb {

namespace {

// How often the library hands control back while it waits for the server:
// the longest another thread waits for the library, and the stop's delay.
constexpr unsigned kTickMs = 20;
// A request that fails this many times in a row without bringing any
// notice or lasting a while: the server gives none.
constexpr int kRefusals = 3;
constexpr auto kLastingRequest = std::chrono::seconds(2);

// The one watch of the process that may wait inside the library: it stays
// inside across its pauses, and the library's stack of temporary
// allocations (one per process) survives only calls that end while it is
// away, not a second watch's long call.
std::atomic<ShareWatch*> g_active{nullptr};

DWORD OpenError(int e)
{
    switch (e) {
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return ErrorFromErrno(e ? e : EIO);
    }
}

std::u16string NoticeName(const char* name)
{
    std::u16string wide = WideFromUtf8(name);
    for (char16_t& c : wide)
        if (c == u'/') c = u'\\';
    while (!wide.empty() && wide.front() == u'\\') wide.erase(0, 1);
    return wide;
}

}   // namespace

ShareWatch::~ShareWatch() { Stop(); }

DWORD ShareWatch::Start(std::u16string_view path, int subtree, DWORD filter)
{
    Stop();
    if (DWORD rc = UrlFromPath(path, m_url)) return rc;
    if (!LoadSmbLibrary()) return ERROR_NO_NETWORK;
    ShareWatch* none = nullptr;
    if (!g_active.compare_exchange_strong(none, this)) return ERROR_NOT_SUPPORTED;
    m_subtree = subtree;
    m_filter = filter;
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0) {
        g_active = nullptr;
        return ERROR_TOO_MANY_OPEN_FILES;
    }
    m_stop = false;
    m_started = false;
    m_ended = 0;
    m_lost = false;
    m_records.clear();
    m_thread = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> guard(m_recordsLock);
    m_startedChanged.wait(guard, [this] { return m_started; });
    const DWORD result = m_startResult;
    guard.unlock();
    if (result) Stop();
    return result;
}

void ShareWatch::Stop()
{
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_wake >= 0) close(m_wake);
    m_wake = -1;
    ShareWatch* self = this;
    g_active.compare_exchange_strong(self, nullptr);
}

void ShareWatch::Signal()
{
    const uint64_t one = 1;
    if (m_wake >= 0) (void)!write(m_wake, &one, sizeof one);
}

void ShareWatch::ConsumeWake()
{
    uint64_t value = 0;
    if (m_wake >= 0) (void)!read(m_wake, &value, sizeof value);
}

void ShareWatch::Started(DWORD result)
{
    std::lock_guard<std::mutex> guard(m_recordsLock);
    if (m_started) return;
    m_started = true;
    m_startResult = result;
    m_startedChanged.notify_all();
}

// Inside the library's wait: count 0 at each tick, else the server's
// notices. Nonzero ends the request.
int ShareWatch::OnNotices(const smbc_notify_callback_action* actions, size_t count, void* self)
{
    auto* w = static_cast<ShareWatch*>(self);
    // A tick means the server took the request and holds it.
    w->Started(0);
    if (count) {
        w->m_answered = true;
        {
            std::lock_guard<std::mutex> guard(w->m_recordsLock);
            for (size_t i = 0; i < count; ++i) {
                const uint32_t action = actions[i].action;
                if (action < FILE_ACTION_ADDED || action > FILE_ACTION_RENAMED_NEW_NAME || !actions[i].filename) continue;
                std::u16string name = NoticeName(actions[i].filename);
                if (!name.empty()) w->m_records.push_back({action, std::move(name)});
            }
        }
        w->Signal();
    }
    if (w->m_stop) return 1;
    // After notices the request is made again at once; the library goes
    // to others at the ticks, while the request is with the server.
    if (!count) Lock().Pause(w->m_stop);
    return w->m_stop ? 1 : 0;
}

void ShareWatch::Run()
{
    LibraryLock::SetWatchThread();
    SMBCCTX* ctx = NewContext();
    if (!ctx) {
        Started(ERROR_NO_NETWORK);
        return;
    }
    Lock().lock();
    errno = 0;
    SMBCFILE* dir = Smb().getFunctionOpendir(ctx)(ctx, m_url.c_str());
    if (!dir) {
        const int e = errno;
        Lock().unlock();
        FreeContext(ctx);
        Started(OpenError(e));
        return;
    }
    int refusals = 0;
    DWORD ended = 0;
    while (!m_stop) {
        m_answered = false;
        const auto begun = std::chrono::steady_clock::now();
        Smb().getFunctionNotify(ctx)(ctx, dir, m_subtree ? 1 : 0, m_filter, kTickMs, OnNotices, this);
        if (m_stop) break;
        // The request ended without a stop: the server refused it, lost
        // notices (its buffer overflowed), the folder went or the
        // connection broke.
        const bool lasted = m_answered || std::chrono::steady_clock::now() - begun >= kLastingRequest;
        refusals = lasted ? 0 : refusals + 1;
        struct stat st {};
        errno = 0;
        if (Smb().getFunctionStat(ctx)(ctx, m_url.c_str(), &st) != 0) {
            ended = errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_NETNAME_DELETED;
            break;
        }
        if (refusals >= kRefusals || (refusals && !m_started)) {
            ended = ERROR_NOT_SUPPORTED;
            break;
        }
        {
            std::lock_guard<std::mutex> guard(m_recordsLock);
            m_lost = true;
        }
        Signal();
        // Not at once again: the library goes to others meanwhile.
        Lock().unlock();
        for (int i = 0; i < 25 && !m_stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Lock().lock();
    }
    Smb().getFunctionClosedir(ctx)(ctx, dir);
    Lock().unlock();
    FreeContext(ctx);
    Started(ended);
    if (ended) {
        std::lock_guard<std::mutex> guard(m_recordsLock);
        m_ended = ended;
    }
    Signal();
}

}   // namespace tvx_smb
