// The notify pipe: every run's state and progress, and the monitor records
// of observed tasks, as text lines to the connected desktop programs.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/MsgLog.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "service/PipeProtocol.h"
#include "service/PipeServers.h"
#include "service/ServiceRunQueue.h"
#include "service/SyncDoc.h"
#include "tasks/SyncItem.h"

namespace {

// Length of one poll by a reader. Output left over by a broadcast during a poll waits at most this
// long before the reader starts watching for room to write.
constexpr int kStepMs = 100;
// Most input kept for a line whose end has not arrived.
constexpr size_t kMaxLine = 64u << 10;
// Clients connected at once (each has a reader thread); refusals beyond
// are logged at most once in kRefusalLogMs. Members together hold at most
// kMaxMemberClients and one user kMaxPerUser: the rest is always there
// for root and the service's user.
constexpr int kMaxClients = 64;
// Leaves 64 - 56 = 8 places that members can never fill.
constexpr int kMaxMemberClients = 56;
constexpr int kMaxPerUser = 8;
constexpr DWORD kRefusalLogMs = 10000;

// Text of a line field: UTF-8, with line ends made blanks so that a text
// never ends its line early. (Names with '?' or controls reach the system
// already mapped to private-use characters.)
std::string LineText(LPCWSTR text)
{
    // A null text gives an empty field.
    std::string out = text ? Utf8FromWide(text) : std::string();
    std::replace(out.begin(), out.end(), '\r', ' ');
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// Yields an empty string when the text does not fit in 512 bytes or cannot be formatted, so a cut
// line is never sent; BroadcastNotifyLine ignores empty lines. Texts of open length are appended
// by the callers instead.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return n > 0 && static_cast<size_t>(n) < sizeof text ? std::string(text, static_cast<size_t>(n)) : std::string();
}

}   // namespace

// --- one client ---

CSvcNotifyAccepter::~CSvcNotifyAccepter() { Close(true); }

// Called with the sender's lock held, so the new reader waits at its first lock until the client
// has been put in the list.
bool CSvcNotifyAccepter::Start()
{
    // Set before the thread exists, because the reader leaves as soon as it finds this false.
    m_active = true;
    try {
        m_reader = std::thread(&CSvcNotifyAccepter::ReaderLoop, this);
    } catch (...) {
        m_active = false;
        return false;
    }
    return true;
}

// Must be called without the sender's lock: it takes that lock itself, and the reader it waits for
// needs it to finish.
void CSvcNotifyAccepter::Close(bool wait)
{
    {
        std::lock_guard<std::mutex> hold(m_sender->m_lock);
        m_active = false;
        // The reader sees the end of the connection at its next poll.
        if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
    }
    // A thread cannot join itself, hence the comparison of ids.
    if (wait && m_reader.joinable() && m_reader.get_id() != std::this_thread::get_id()) m_reader.join();
    // The reader polls and reads m_fd without the lock, so the descriptor is closed only when no
    // reader is left. Closed earlier, its number could be given to another connection while still
    // in use here. A client whose reader never started is closed here too.
    if (wait && !m_reader.joinable() && m_fd >= 0) {
        PipeClose(m_fd);
        m_fd = -1;
    }
}

// Takes "obreal:", a decimal switch and a hexadecimal task id. "obreal:1,1f" starts observing task
// 31 and "obreal:0,1f" ends it. Other lines, and id 0, are ignored.
void CSvcNotifyAccepter::ParseObserveLine(const std::string& line)
{
    if (line.compare(0, 7, "obreal:") != 0) return;
    unsigned long id = 0;
    int observe = 0;
    if (std::sscanf(line.c_str() + 7, "%d,%lx", &observe, &id) != 2) return;
    const auto value = static_cast<uint32_t>(observe);
    const auto taskId = static_cast<uint32_t>(id);
    if (!taskId) return;
    {
        std::lock_guard<std::mutex> hold(m_sender->m_lock);
        auto at = std::find_if(m_observe.begin(), m_observe.end(),
                               [taskId](const tagSVC_NOTIFIER_REAL& r) { return r.dwTaskID == taskId; });
        // Repeating a request updates the entry in place, so a task is listed at most once per
        // client.
        if (value && at != m_observe.end()) at->dwObserve = value;
        else if (value) m_observe.push_back({taskId, value});
        else if (at != m_observe.end()) m_observe.erase(at);
    }
    // Runs after the lock is released, as it takes the document lock and GetNotifyMask takes the
    // sender's lock, which cannot be taken twice by one thread.
    m_sender->UpdateTaskObservation(taskId);
}

void CSvcNotifyAccepter::ReaderLoop()
{
    std::string buffer;
    char chunk[4096];
    for (;;) {
        bool wantWrite = false;
        {
            std::lock_guard<std::mutex> hold(m_sender->m_lock);
            if (!m_active) break;
            wantWrite = !m_pending.empty();
        }
        // Room to write is asked for only while something is pending; an idle socket is nearly
        // always writable and would make the loop spin.
        pollfd p{m_fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, kStepMs) <= 0) continue;
        if (p.revents & POLLOUT) {
            std::lock_guard<std::mutex> hold(m_sender->m_lock);
            if (m_active) m_sender->SendLocked(this, nullptr, 0);
        }
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const long n = PipeRead(m_fd, chunk, sizeof chunk);
        // Zero is the end of the connection, including the one caused by the shutdown in Close or
        // SendLocked.
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t start = 0;
        for (;;) {
            const size_t end = buffer.find_first_of("\r\n", start);
            if (end == std::string::npos) break;
            // Either character ends a line, so "\r\n" gives an empty second piece, which is
            // skipped.
            if (end > start) ParseObserveLine(buffer.substr(start, end - start));
            start = end + 1;
        }
        // Keeps the unfinished tail, so a line split over two reads is put together again.
        buffer.erase(0, start);
        if (buffer.size() > kMaxLine) buffer.clear();   // no line is that long
    }
    {
        std::lock_guard<std::mutex> hold(m_sender->m_lock);
        m_active = false;
    }
    // Set last, after the final use of the lock. AcceptLoop takes it as leave to delete this
    // client, and the join in Close then returns almost at once.
    m_ended = true;
}

// --- the sender ---

CSvcNotifySender& TheNotifySender()
{
    static CSvcNotifySender sender;
    return sender;
}

CSvcNotifySender::~CSvcNotifySender() { Stop(); }

// Returns 1 if already running. The document is stored before any thread starts, because readers
// use it as soon as a client sends a line.
int CSvcNotifySender::Start(CSyncDoc* doc)
{
    if (m_running.load()) return 1;
    m_doc = doc;
    if (const DWORD e = m_server.Listen(kNotifyPipeName)) {
        AppLogPrintf(u"Create notify pipe failed (%u).", e);
        return 0;
    }
    // Has to precede the thread, whose loop ends when it finds this false.
    m_running = true;
    try {
        m_accept = std::thread(&CSvcNotifySender::AcceptLoop, this);
    } catch (...) {
        m_running = false;
        m_server.Close();
        return 0;
    }
    return 1;
}

void CSvcNotifySender::Stop()
{
    // Only the first of several calls does the work, so the destructor may follow an explicit
    // stop.
    if (!m_running.exchange(false)) return;
    std::vector<CSvcNotifyAccepter*> all;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        all.swap(m_accepters);
    }
    // Deleting joins the readers, which need m_lock to end. That is why the list was first swapped
    // out under the lock and is emptied without it.
    for (CSvcNotifyAccepter* a : all) delete a;
    m_server.Close();
    if (m_accept.joinable()) m_accept.join();
}

void CSvcNotifySender::AcceptLoop()
{
    // Set one interval back so that the first refusal is logged at once. Unsigned arithmetic keeps
    // the difference right even when the tick count wraps.
    DWORD lastRefusalLog = GetTickCount() - kRefusalLogMs;
    bool full = false;
    while (m_running.load()) {
        // Clients that have gone are dropped here rather than at the stop.
        std::vector<CSvcNotifyAccepter*> gone;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            auto ended = [](CSvcNotifyAccepter* a) { return a->m_ended.load(); };
            std::copy_if(m_accepters.begin(), m_accepters.end(), std::back_inserter(gone), ended);
            m_accepters.erase(std::remove_if(m_accepters.begin(), m_accepters.end(), ended), m_accepters.end());
        }
        for (CSvcNotifyAccepter* a : gone) delete a;

        // The limited wait lets the loop notice a stop and clear away ended clients even when
        // nobody connects.
        const int fd = m_server.Accept(500);
        if (fd < 0) continue;
        PIPE_PEER peer{};
        if (!PipeGetPeer(fd, &peer) || !PipeClientAllowed(peer)) {
            AppLogPrintf(u"Notify pipe: refused a client of user %u (process %u).", peer.uid, peer.pid);
            PipeClose(fd);
            continue;
        }
        const auto privileged = [](uint32_t uid) { return uid == 0 || uid == static_cast<uint32_t>(::geteuid()); };
        const bool member = !privileged(peer.uid);
        int own = 0, members = 0, all = 0;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // Only this thread adds clients, so after the lock is released the counts can fall but
            // not rise before the new client is added.
            for (const CSvcNotifyAccepter* a : m_accepters) {
                if (a->m_ended.load()) continue;
                ++all;
                if (!privileged(a->m_uid)) ++members;
                if (a->m_uid == peer.uid) ++own;
            }
        }
        full = all >= kMaxClients;
        if (full || (member && (members >= kMaxMemberClients || own >= kMaxPerUser))) {
            const DWORD now = GetTickCount();
            if (now - lastRefusalLog >= kRefusalLogMs) {
                lastRefusalLog = now;
                if (full)
                    AppLogPrintf(u"Notify pipe: %d clients are connected; another one was refused.", kMaxClients);
                else
                    AppLogPrintf(u"Notify pipe: a client of user %u was refused (%d of its own are connected).",
                                 peer.uid, own);
            }
            PipeClose(fd);
            continue;
        }
        auto* a = new CSvcNotifyAccepter(this, fd, peer.uid);
        bool added = false;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // Checked again under the lock: Stop clears m_running before it swaps the list, so a
            // client is either in the list Stop takes or not added at all.
            if (m_running.load() && a->Start()) {
                m_accepters.push_back(a);
                added = true;
            }
        }
        // The destructor also closes the descriptor, since no reader was started.
        if (!added) delete a;
    }
}

// The caller holds m_lock. Clients already dropped do not count, even while their entries still
// exist.
bool CSvcNotifySender::IsObservedLocked(uint32_t taskId) const
{
    for (const CSvcNotifyAccepter* a : m_accepters) {
        if (!a->m_active) continue;
        for (const tagSVC_NOTIFIER_REAL& r : a->m_observe)
            if (r.dwTaskID == taskId && r.dwObserve) return true;
    }
    return false;
}

int CSvcNotifySender::ClientCount()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int>(std::count_if(m_accepters.begin(), m_accepters.end(),
                                           [](const CSvcNotifyAccepter* a) { return a->m_active; }));
}

// Bit 0x20 is added to the basic 3 only while an active client observes the task. A null task gets
// 3.
DWORD CSvcNotifySender::GetNotifyMask(tagSYNC_ITEM* task)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return task && IsObservedLocked(task->General.dwTaskID) ? 0x23 : 3;
}

// The caller holds m_lock, which keeps lines from different threads from mixing. Older pending
// bytes go first, and new data is written directly only once none are left; otherwise it would
// overtake them. The reader calls this with no data just to flush. False means the client has been
// dropped, but it stays in the list for AcceptLoop to delete, so a broadcast can go on iterating.
bool CSvcNotifySender::SendLocked(CSvcNotifyAccepter* a, const char* data, size_t size)
{
    if (!a->m_pending.empty()) {
        const long n = PipeWriteSome(a->m_fd, a->m_pending.data(), a->m_pending.size());
        if (n < 0) {
            a->m_active = false;
            return false;
        }
        a->m_pending.erase(0, static_cast<size_t>(n));
    }
    if (size && a->m_pending.empty()) {
        const long n = PipeWriteSome(a->m_fd, data, size);
        if (n < 0) {
            a->m_active = false;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    // What did not fit waits for the reader thread; lines stay whole and
    // in order.
    if (size) a->m_pending.append(data, size);
    // A client that stops reading must not let its backlog grow without end. The shutdown wakes
    // its reader, which then ends.
    if (a->m_pending.size() > kMaxPendingBytes) {
        a->m_active = false;
        a->m_pending.clear();
        ::shutdown(a->m_fd, SHUT_RDWR);
        AppLogWrite(u"Notify pipe: a client that does not read was dropped.");
        return false;
    }
    return true;
}

// With observedTask 0 the line goes to every active client, otherwise only to those observing that
// task. The line must bring its own line end.
void CSvcNotifySender::BroadcastNotifyLine(const std::string& line, uint32_t observedTask)
{
    if (line.empty()) return;
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_running.load()) return;
    for (CSvcNotifyAccepter* a : m_accepters) {
        if (!a->m_active) continue;
        if (observedTask) {
            const bool wants = std::any_of(a->m_observe.begin(), a->m_observe.end(), [&](const tagSVC_NOTIFIER_REAL& r) {
                return r.dwTaskID == observedTask && r.dwObserve;
            });
            if (!wants) continue;
        }
        SendLocked(a, line.data(), line.size());
    }
}

void CSvcNotifySender::UpdateTaskObservation(uint32_t taskId)
{
    if (!m_doc) return;
    try {
        m_doc->Lock();
        // An id the document does not have changes nothing here, but stays in the client's list
        // and counts in later GetNotifyMask calls.
        if (tagSYNC_ITEM* task = m_doc->FindTask(taskId)) SvcRefreshNotifySink(task, this);
        m_doc->Unlock();
    } catch (...) {
        m_doc->Unlock();
    }
}

void CSvcNotifySender::OnState(tagSYNC_ITEM* task, DWORD status, CFileTreeNode*)
{
    BroadcastNotifyLine(Format("state:%lx,%d\r\n", static_cast<unsigned long>(task->General.dwTaskID),
                               static_cast<int>(status)));
}

// Progress runs from 0 to 10000. A busy task gets a "prgrs" line, one that is not busy a "prgrs3"
// line with its outcome, and a busy task at exactly 10000 gets both.
void CSvcNotifySender::OnProgress(tagSYNC_ITEM* task, DWORD progress, DWORD elapsedMs)
{
    const unsigned long id = task->General.dwTaskID;
    const bool busy = GetTaskRunState(task) == 1;
    if (busy) {
        // Seconds left from the pace so far; none before the first step.
        unsigned long left = 0xffffffffUL;
        // At 2500 after 30000 ms, 30000 * 7500 / 2500 / 1000 gives 90 seconds left. The product
        // needs 64 bits: ten minutes times 9999 already passes 32.
        if (progress > 0 && progress < 10000)
            left = static_cast<unsigned long>(static_cast<uint64_t>(elapsedMs) * (10000 - progress) / progress / 1000);
        else if (progress >= 10000)
            left = 0;
        const tagSTATISTICS_SET& s = task->Statistics;
        BroadcastNotifyLine(Format("prgrs:%lx,%lx,%lx,%lx,%lx,%lx,%lx,%lx\r\n", id, static_cast<unsigned long>(progress),
                                   static_cast<unsigned long>(elapsedMs), left, static_cast<unsigned long>(s.nCount),
                                   0UL, 0UL, static_cast<unsigned long>(static_cast<uint32_t>(s.nCompared))));
    }
    if (!busy || progress == 10000) {
        // Numbers are hexadecimal, and the casts through uint32_t hold the counts to eight digits.
        // The error text follows "?," as the last field, so commas in it do no harm.
        std::string line = Format("prgrs3:%lx,%lx,%lx,%lx,%lx,%lx,%lx,%lx?,", id, static_cast<unsigned long>(progress),
                                  static_cast<unsigned long>(elapsedMs),
                                  static_cast<unsigned long>(static_cast<uint32_t>(task->Statistics.nOK)),
                                  static_cast<unsigned long>(static_cast<uint32_t>(task->Statistics.nFail)),
                                  static_cast<unsigned long>(task->ftLast.dwHighDateTime),
                                  static_cast<unsigned long>(task->ftLast.dwLowDateTime),
                                  static_cast<unsigned long>(task->dwLastError));
        if (line.empty()) return;
        line += LineText(task->szLastError);
        line += "\r\n";
        BroadcastNotifyLine(line);
    }
}

// Sent only to clients observing the task. The kind is decimal, the other numbers hexadecimal.
void CSvcNotifySender::OnMonitorRecord(tagSYNC_ITEM* task, DWORD id, uint64_t time, DWORD kind, LPCWSTR action,
                                       LPCWSTR path, LPCWSTR remark)
{
    std::string line = Format("realn:%lx,%lx,%" PRIx64 ",%d", static_cast<unsigned long>(task->General.dwTaskID),
                              static_cast<unsigned long>(id), time, static_cast<int>(kind));
    if (line.empty()) return;
    // Each text is preceded by "?,", which keeps a plain comma in a path from splitting the field.
    // They are added outside Format because a path may exceed its buffer.
    for (LPCWSTR text : {action, path, remark}) line += "?," + LineText(text);
    line += "\r\n";
    BroadcastNotifyLine(line, task->General.dwTaskID);
}

int StartNotifyServer()
{
    CSvcNotifySender& sender = TheNotifySender();
    if (!sender.Start(&TheSyncDoc())) return 0;
    // Runs get the sink only once the server is up.
    SvcSetRunQueueSink(&sender);
    return 1;
}

void StopNotifyServer()
{
    // Detached first, so that the queue is no longer pointed at the sender while its clients are
    // being taken down.
    SvcSetRunQueueSink(nullptr);
    TheNotifySender().Stop();
}
