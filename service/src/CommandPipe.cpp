// The command pipe: one request and one reply per connection. The first
// control 131 opens the pipe; from then on every connection gets a worker
// of its own (a bounded number at once), and each request runs against
// the service's document.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/MsgLog.h"
#include "foundation/Xml.h"
#include "foundation/XmlOut.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/pipes.h"
#include "platform/system.h"
#include "service/PipeProtocol.h"
#include "service/PipeServers.h"
#include "service/SyncDoc.h"
#include "service/SyncList.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskXml.h"

namespace {

// The reply's write and the wait for requests under way at a stop.
constexpr DWORD kRequestWaitMs = 30000;
// A connection that sends nothing for this long is closed; a request must
// be whole this long after its first byte.
constexpr DWORD kIdleMs = 5000;
constexpr DWORD kWholeRequestMs = 5000;
// Connections served at once; one more is refused at once (logged at most
// once in kRefusalLogMs), so slow clients never hold up the acceptor.
// Members together take at most kMaxMemberWorkers of them and one user
// kMaxPerUser: the rest is always there for root and the service's user.
constexpr int kMaxWorkers = 32;
constexpr int kMaxMemberWorkers = 24;
constexpr int kMaxPerUser = 8;
constexpr DWORD kRefusalLogMs = 10000;
// The longest request (a "setup:" task with its settings); one longer is
// refused once it passes this, without reading the rest.
constexpr size_t kMaxRequest = 4u << 20;
constexpr char kFailed[] = "FAILED\r\n";
constexpr char kAccessDenied[] = "ACCESS DENIED\r\n";

struct CommandPipe {
    std::mutex lock;
    std::condition_variable freed;   // a worker ended
    CPipeServer server;
    std::thread acceptor;
    int workers = 0;                 // under the lock
    int memberWorkers = 0;           // of members, under the lock
    std::map<uint32_t, int> perUser; // members' connections by uid, under the lock
};

CommandPipe& ThePipe()
{
    static CommandPipe pipe;
    return pipe;
}

void AppendReply(std::string* reply, const char* text)
{
    reply->append(text);
    reply->push_back('\0');
}

bool StartsWithNoCase(const char* text, const char* keyword)
{
    return strncasecmp(text, keyword, std::strlen(keyword)) == 0;
}

// The number after the id: ":" and a value, else 0.
long ValueAfterColon(const char* p) { return *p == ':' ? ParsePipeNumber(p + 1, nullptr) : 0; }

const char* VersionAttribute(const CXmlTag* root)
{
    for (int i = 0; i < root->AttributeCount(); ++i) {
        const CXmlAttrb* a = root->Attribute(i);
        if (XmlNameEquals(a->name, "version", false)) return a->value ? a->value : "";
    }
    return nullptr;
}

// Root and the service's own user act on every task; they count as 0.
uint32_t ActorOf(uint32_t peerUid) { return peerUid == static_cast<uint32_t>(::geteuid()) ? 0 : peerUid; }

void LogDenied(const char* request, uint32_t id, uint32_t actor)
{
    std::string command(request, std::strcspn(request, ":"));
    AppLogPrintf(u"Command pipe: %s of task %u refused (access denied to user %u).", WideFromUtf8(command).c_str(),
                 id, actor);
}

uint32_t SetupTask(CSyncDoc* doc, const char* text, uint32_t peerUid, uint32_t* idOut, bool* denied)
{
    const uint32_t actor = ActorOf(peerUid);
    const char* cr = std::strchr(text, '\r');
    if (!cr) return 0;
    const uint32_t id = static_cast<uint32_t>(ParsePipeNumber(text, nullptr));
    *idOut = id;
    const char* xml = cr + 1;
    if (*xml == '\n') ++xml;

    // Replacing another user's task would hand its stored settings and
    // passwords to the requester's version of it.
    doc->Lock();
    const bool allowed = !id || doc->MayActOn(id, actor);
    doc->Unlock();
    if (!allowed) {
        *denied = true;
        return 0;
    }
    auto* record = new tagSYNC_ITEM;
    doc->Lock();
    if (tagSYNC_ITEM* existing = id ? doc->FindTask(id) : nullptr) {
        CopySyncItem(record, existing);
        record->iRunBy = 0;
        record->dwStatus = 0;
        record->pEngine = nullptr;
        record->pThread = nullptr;
    }
    doc->Unlock();
    record->bServiceTask = 1;

    CXmlTag root;
    CXmlError errors;
    const char* cursor = xml;
    // The declaration and comments before the root are passed over.
    int parsed = root.Parse(&cursor, &errors);
    while (parsed == 0 && root.name && (root.name[0] == '?' || root.name[0] == '!')) {
        root.Clear();
        parsed = root.Parse(&cursor, &errors);
    }
    bool read = false;
    if (parsed == 0 && root.name && XmlNameEquals(root.name, "Project", false) && root.ChildCount()) {
        uint32_t version = kProjectVersion;
        if (const char* v = VersionAttribute(&root)) {
            uint32_t value = 0;
            if (ParseDottedVersion(v, &value)) version = value & 0x30000000u ? value : value | 0x30000000u;
        }
        if (version <= kProjectVersion) {
            for (int g = 0; g < root.ChildCount(); ++g) {
                const CXmlTag* group = root.Child(g);
                if (!group->name || !XmlNameEquals(group->name, "Group", false) || !group->ChildCount()) continue;
                for (int t = 0; t < group->ChildCount(); ++t) {
                    const CXmlTag* task = group->Child(t);
                    if (!task->name || !XmlNameEquals(task->name, "Task", false) || !task->ChildCount()) continue;
                    if (ReadTaskOptionsXml(record, task, nullptr, version)) read = true;
                }
            }
        }
    }
    if (!read) {
        delete record;
        return 0;
    }
    record->General.dwTaskID = id;
    record->bServiceTask = 1;
    // A task from a user other than root and the service's own acts for
    // that user, whatever the document says.
    if (actor) record->uOwnerUid = actor;
    doc->Lock();
    if (id && !doc->MayActOn(id, actor)) {
        doc->Unlock();
        delete record;
        *denied = true;
        return 0;
    }
    const uint32_t result = doc->AddOrReplaceTask(record);
    doc->Unlock();
    if (!result) delete record;   // not added; a replaced record is freed by the document
    return result;
}

}   // namespace

uint32_t SetupTaskFromXml(CSyncDoc* doc, const char* text, uint32_t peerUid, bool* denied)
{
    uint32_t id = 0;
    bool refused = false;
    if (!denied) denied = &refused;
    *denied = false;
    try {
        const uint32_t result = SetupTask(doc, text, peerUid, &id, denied);
        if (*denied) AppLogPrintf(u"Setup Task(%u) refused (access denied to user %u).", id, ActorOf(peerUid));
        return result;
    } catch (...) {
        AppLogPrintf(u"Setup Task(%u) failed.", id);
        return 0;
    }
}

int DispatchPipeCommand(CSyncDoc* doc, const char* request, std::string* reply, uint32_t peerUid)
{
    const uint32_t actor = ActorOf(peerUid);
    // A command on one task by its owner or root; "ACCESS DENIED" for
    // anyone else. The document stays locked from the check through the
    // operation.
    bool denied = false;
    auto onOwnTask = [&](uint32_t id, const auto& operation) -> int {
        doc->Lock();
        denied = !doc->MayActOn(id, actor);
        const int result = denied ? 0 : operation();
        doc->Unlock();
        if (denied) {
            LogDenied(request, id, actor);
            AppendReply(reply, kAccessDenied);
        }
        return result;
    };
    if (StartsWithNoCase(request, "sync:")) {
        const std::string list = request + 5;
        std::u16string wide(list.size() + 1, u'\0');
        const int n = MultiByteToWideChar(CP_ACP, 0, list.c_str(), static_cast<int>(list.size()), wide.data(),
                                          static_cast<int>(wide.size()));
        if (n < 0 || (n == 0 && !list.empty())) return 0;
        wide.resize(static_cast<size_t>(n));
        const int result = ParseSyncList(doc, wide.c_str(), 1, actor);
        if (result == kSyncAccessDenied) {
            AppendReply(reply, kAccessDenied);
            return 0;
        }
        // The desktop sends the task with "setup:" when the service does not know it.
        if (result == -1) {
            AppendReply(reply, "NO\r\n");
            return 1;
        }
        if (result <= 0) return 0;
        AppendReply(reply, "OK\r\n");
        return 1;
    }
    if (StartsWithNoCase(request, "setup:")) {
        const uint32_t result = SetupTaskFromXml(doc, request + 6, peerUid, &denied);
        if (denied) AppendReply(reply, kAccessDenied);
        if (!result) return 0;
        doc->Save(0);
        AppendReply(reply, result == 0xFFFFFFFFu ? "NO\r\n" : "OK\r\n");
        return 1;
    }
    if (StartsWithNoCase(request, "delete:")) {
        const auto id = static_cast<uint32_t>(ParsePipeNumber(request + 7, nullptr));
        if (!onOwnTask(id, [&] { return doc->DeleteTask(id); })) return 0;
        doc->Save(0);
        AppendReply(reply, "OK\r\n");
        return 1;
    }
    if (StartsWithNoCase(request, "Active:")) {
        const char* end = nullptr;
        const auto id = static_cast<uint32_t>(ParsePipeNumber(request + 7, &end));
        if (*end != ' ') return 0;
        const int value = static_cast<int>(ParsePipeNumber(end, nullptr));
        if (!onOwnTask(id, [&] { return doc->SetTaskActive(id, value); })) return 0;
        AppendReply(reply, "OK\r\n");
        return 1;
    }
    if (StartsWithNoCase(request, "getstate:")) {
        tagSVC_TASK_STATE state;
        const auto id = static_cast<uint32_t>(ParsePipeNumber(request + 9, nullptr));
        if (!doc->GetTaskState(id, &state)) return 0;
        if (actor && !doc->MayActOn(id, actor)) std::memset(state.szLastError, 0, sizeof state.szLastError);
        reply->append("OK:");
        reply->append(reinterpret_cast<const char*>(&state), sizeof state);
        return 1;
    }
    if (StartsWithNoCase(request, "getstates:")) {
        const int count = doc->GetTaskCount();
        if (count <= 0) return 0;
        std::vector<tagSVC_TASK_STATE_ITEM> items(static_cast<size_t>(count));
        const int n = doc->GetTaskStates(items.data(), count);
        if (n <= 0) return 0;
        // A member sees how other users' tasks stand, not their texts (paths).
        if (actor)
            for (int i = 0; i < n; ++i)
                if (!doc->MayActOn(items[i].dwTaskID, actor))
                    std::memset(items[i].state.szLastError, 0, sizeof items[i].state.szLastError);
        const uint32_t n32 = static_cast<uint32_t>(n);
        reply->append("OK::");
        reply->append(reinterpret_cast<const char*>(&n32), 4);
        reply->append(reinterpret_cast<const char*>(items.data()), static_cast<size_t>(n) * sizeof items[0]);
        return 1;
    }
    struct Valued {
        const char* keyword;
        int (CSyncDoc::*op)(uint32_t, int);
    };
    // Both change a run of the task: its owner's (or root's) business.
    for (const Valued& v : {Valued{"setrunby:", &CSyncDoc::SetRunBy}, Valued{"limitspd:", &CSyncDoc::SetSpeedLimit}}) {
        if (!StartsWithNoCase(request, v.keyword)) continue;
        const char* end = nullptr;
        const auto id = static_cast<uint32_t>(ParsePipeNumber(request + std::strlen(v.keyword), &end));
        const int value = static_cast<int>(ValueAfterColon(end));
        const int ok = onOwnTask(id, [&] { return (doc->*v.op)(id, value); });
        if (denied) return 0;
        char text[64];
        std::snprintf(text, sizeof text, ok ? "OK:%d\r\n" : "NG:%d\r\n", ok ? value : 0);
        AppendReply(reply, text);
        return ok;
    }
    if (StartsWithNoCase(request, "taskpri:")) {
        const char* end = nullptr;
        const auto id = static_cast<uint32_t>(ParsePipeNumber(request + 8, &end));
        const int level = static_cast<int>(ValueAfterColon(end));
        const int ok = level >= 0 && level <= 3 && onOwnTask(id, [&] { return doc->SetPriority(id, level); });
        if (denied) return 0;
        AppendReply(reply, ok ? "OK\r\n" : "NG\r\n");
        return ok;
    }
    if (StartsWithNoCase(request, "savelog:")) {
        AppLogFlush();
        return 1;
    }
    return 0;
}

namespace {

enum class PipeRequestRead { Whole, Late, TooLong };

// A request's bytes in pages of their own, given back to the system as
// soon as the request is done (the heap would keep a large one's pages).
class CPipeRequestBytes {
public:
    CPipeRequestBytes() = default;
    ~CPipeRequestBytes()
    {
        if (m_data) ::munmap(m_data, m_capacity);
    }
    CPipeRequestBytes(const CPipeRequestBytes&) = delete;
    CPipeRequestBytes& operator=(const CPipeRequestBytes&) = delete;

    bool Append(const char* bytes, size_t n)
    {
        if (m_size + n + 1 > m_capacity) {
            size_t want = std::max<size_t>(m_capacity ? m_capacity * 2 : 64u << 10, m_size + n + 1);
            void* grown = m_data ? ::mremap(m_data, m_capacity, want, MREMAP_MAYMOVE)
                                 : ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (grown == MAP_FAILED) return false;
            m_data = static_cast<char*>(grown);
            m_capacity = want;
        }
        std::memcpy(m_data + m_size, bytes, n);
        m_size += n;
        m_data[m_size] = '\0';
        return true;
    }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const char* c_str() const { return m_data ? m_data : ""; }

private:
    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Reads one request: up to its NUL byte, or everything until the client
// ends its side. Late when it did not end in time (nothing for kIdleMs,
// or not whole kWholeRequestMs after its first byte); nothing of such a
// request, or of one too long, runs.
PipeRequestRead ReadPipeRequest(int fd, CPipeRequestBytes* request)
{
    DWORD start = 0;
    bool started = false;
    char chunk[4096];
    for (;;) {
        const DWORD spent = started ? GetTickCount() - start : 0;
        if (spent >= kWholeRequestMs || !PipeWaitReadable(fd, std::min(kIdleMs, kWholeRequestMs - spent)))
            return PipeRequestRead::Late;
        const long n = PipeRead(fd, chunk, sizeof chunk);
        if (n < 0) return PipeRequestRead::Late;
        if (n == 0) return request->empty() ? PipeRequestRead::Late : PipeRequestRead::Whole;
        if (!started) {
            started = true;
            start = GetTickCount();
        }
        const void* nul = std::memchr(chunk, 0, static_cast<size_t>(n));
        if (!request->Append(chunk, nul ? static_cast<size_t>(static_cast<const char*>(nul) - chunk) : static_cast<size_t>(n)))
            return PipeRequestRead::TooLong;
        if (request->size() > kMaxRequest) return PipeRequestRead::TooLong;
        if (nul) return PipeRequestRead::Whole;
    }
}

void ServeCommandConnection(CSyncDoc* doc, int fd, const PIPE_PEER& peer)
{
    std::string reply;
    {
        CPipeRequestBytes request;
        const PipeRequestRead read = ReadPipeRequest(fd, &request);
        if (read == PipeRequestRead::TooLong)
            AppLogPrintf(u"Command pipe: a request of user %u passed %u MiB and was refused.", peer.uid,
                         unsigned(kMaxRequest >> 20));
        if (read != PipeRequestRead::Whole || !DispatchPipeCommand(doc, request.c_str(), &reply, peer.uid))
            AppendReply(&reply, kFailed);
    }
    PipeWriteAll(fd, reply.data(), reply.size(), kRequestWaitMs);
}

// Takes every connection and hands it to a worker of its own, so a client
// that sends nothing holds up only its own connection.
void AcceptLoop(CommandPipe* pipe)
{
    DWORD lastRefusalLog = GetTickCount() - kRefusalLogMs;
    for (;;) {
        const int fd = pipe->server.Accept(INFINITE);
        if (fd < 0) {
            if (!pipe->server.IsListening()) return;
            continue;
        }
        PIPE_PEER peer{};
        if (!PipeGetPeer(fd, &peer) || !PipeClientAllowed(peer)) {
            AppLogPrintf(u"Command pipe: refused a client of user %u (process %u).", peer.uid, peer.pid);
            PipeWriteAll(fd, kFailed, sizeof kFailed, 100);
            PipeClose(fd);
            continue;
        }
        const bool member = ActorOf(peer.uid) != 0;
        std::unique_lock<std::mutex> hold(pipe->lock);
        const auto own = pipe->perUser.find(peer.uid);
        const int ownCount = own == pipe->perUser.end() ? 0 : own->second;
        const bool full = pipe->workers >= kMaxWorkers;
        if (full || (member && (pipe->memberWorkers >= kMaxMemberWorkers || ownCount >= kMaxPerUser))) {
            const DWORD now = GetTickCount();
            if (now - lastRefusalLog >= kRefusalLogMs) {
                lastRefusalLog = now;
                if (full)
                    AppLogPrintf(u"Command pipe: %d connections are being served; another one was refused.", kMaxWorkers);
                else
                    AppLogPrintf(u"Command pipe: a connection of user %u was refused (%d of its own and %d of members are being served).",
                                 peer.uid, ownCount, pipe->memberWorkers);
            }
            hold.unlock();
            PipeWriteAll(fd, kFailed, sizeof kFailed, 100);
            PipeClose(fd);
            continue;
        }
        ++pipe->workers;
        if (member) ++pipe->perUser[peer.uid], ++pipe->memberWorkers;
        hold.unlock();
        auto release = [pipe, peer, member] {
            std::lock_guard<std::mutex> done(pipe->lock);
            --pipe->workers;
            if (member) {
                --pipe->memberWorkers;
                if (--pipe->perUser[peer.uid] <= 0) pipe->perUser.erase(peer.uid);
            }
            pipe->freed.notify_all();
        };
        try {
            std::thread([fd, peer, release] {
                ServeCommandConnection(&TheSyncDoc(), fd, peer);
                PipeClose(fd);
                release();
            }).detach();
        } catch (...) {
            PipeClose(fd);
            release();
        }
    }
}

}   // namespace

int StartCommandPipeThread()
{
    CommandPipe& pipe = ThePipe();
    std::lock_guard<std::mutex> hold(pipe.lock);
    if (pipe.server.IsListening()) return 1;
    if (pipe.acceptor.joinable()) pipe.acceptor.join();   // of a pipe closed before
    if (const DWORD e = pipe.server.Listen(kCommandPipeName)) {
        AppLogPrintf(u"Create command pipe failed (%u).", e);
        return 0;
    }
    try {
        pipe.acceptor = std::thread(AcceptLoop, &pipe);
    } catch (...) {
        pipe.server.Close();
        return 0;
    }
    return 1;
}

void StopCommandPipe()
{
    CommandPipe& pipe = ThePipe();
    std::unique_lock<std::mutex> hold(pipe.lock);
    pipe.server.Close();
    std::thread acceptor = std::move(pipe.acceptor);
    hold.unlock();
    if (acceptor.joinable()) acceptor.join();
    // Requests under way finish (their own waits bound them).
    hold.lock();
    pipe.freed.wait_for(hold, std::chrono::milliseconds(kRequestWaitMs), [&pipe] { return pipe.workers == 0; });
}
