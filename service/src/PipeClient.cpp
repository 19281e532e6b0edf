#include "service/PipeClient.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include "engine/SyncMngr.h"
#include "foundation/MsgLog.h"
#include "foundation/XmlOut.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/pipes.h"
#include "platform/services.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskXml.h"

namespace {

constexpr size_t kProtocolLimit = 16u << 20;
// The longest line the service sends is a monitor record with three paths.
constexpr size_t kMaxNotifyLine = 64 * 1024;
constexpr DWORD kShortWaitMs = 5000;
constexpr DWORD kLongWaitMs = 40000;
constexpr DWORD kSetupWaitMs = 60000;

// The reply up to its first NUL, for the text comparisons.
std::string ReplyText(const std::string& reply) { return reply.substr(0, reply.find('\0')); }

bool ReplyIs(const std::string& reply, const char* text) { return strcasecmp(ReplyText(reply).c_str(), text) == 0; }

bool ReplyBegins(const std::string& reply, const char* text)
{
    return strncasecmp(reply.c_str(), text, std::strlen(text)) == 0 && reply.size() >= std::strlen(text);
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...)
{
    char text[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

// A text request with its NUL.
bool Exchange(const std::string& text, std::string* reply, size_t room, DWORD timeoutMs)
{
    return CallServiceCommand(std::string(text) + '\0', reply, room, timeoutMs);
}

// Waking the service for a request that needs it running.
bool ReadyForRequest() { return SvcIsRunning() && SvcWakeCommandPipe(); }

SC_HANDLE OpenTheService(DWORD access, SC_HANDLE* manager)
{
    *manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!*manager) return nullptr;
    SC_HANDLE service = OpenServiceW(*manager, kTarvenixServiceName, access);
    if (!service) {
        CloseServiceHandle(*manager);
        *manager = nullptr;
    }
    return service;
}

void CloseTheService(SC_HANDLE service, SC_HANDLE manager)
{
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
}

int ValueRequest(const char* keyword, uint32_t id, int* value)
{
    if (!value || !ReadyForRequest()) return 0;
    std::string reply;
    if (!Exchange(Printf("%s%u:%d\r\n", keyword, id, *value), &reply, 256, kShortWaitMs) ||
        !ReplyBegins(reply, "OK:"))
        return 0;
    *value = static_cast<int>(ParsePipeNumber(reply.c_str() + 3, nullptr));
    return 1;
}

// A task id of a line: hexadecimal, blanks and "0x" allowed; false for more
// than nine digits.
bool HexId(const char* text, uint32_t* out)
{
    const char* p = text;
    while (*p == ' ') ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    uint64_t value = 0;
    int digits = 0;
    for (;; ++p, ++digits) {
        const char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) break;
        value = value * 16 + static_cast<uint64_t>(d);
    }
    if (digits > 9) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

std::u16string WideText(const std::string& utf8) { return WideFromUtf8(utf8); }

}   // namespace

bool CallServicePipe(LPCWSTR pipeName, const void* request, size_t length, std::string* reply, size_t room,
                     DWORD timeoutMs)
{
    reply->clear();
    DWORD error = 0;
    const int fd = PipeConnect(pipeName, &error);
    if (fd < 0) {
        SetLastError(error);
        return false;
    }
    bool ok = PipeWriteAll(fd, request, length, timeoutMs);
    // The end of what we send ends the request, NUL or not.
    if (ok) PipeEndWrite(fd);
    const size_t limit = room ? room : kProtocolLimit;
    const DWORD start = GetTickCount();
    char chunk[4096];
    while (ok) {
        const DWORD spent = GetTickCount() - start;
        if (spent >= timeoutMs || !PipeWaitReadable(fd, timeoutMs - spent)) break;   // what came counts
        const long n = PipeRead(fd, chunk, sizeof chunk);
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (reply->size() + static_cast<size_t>(n) > limit) {
            SetLastError(ERROR_MORE_DATA);
            ok = false;
            break;
        }
        reply->append(chunk, static_cast<size_t>(n));
    }
    PipeClose(fd);
    return ok;
}

bool CallServiceCommand(const std::string& request, std::string* reply, size_t room, DWORD timeoutMs)
{
    return CallServicePipe(kCommandPipeName, request.data(), request.size(), reply, room, timeoutMs);
}

int SvcIsRunning()
{
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = OpenTheService(SERVICE_QUERY_STATUS, &manager);
    SERVICE_STATUS status{};
    const int running = service && QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING;
    CloseTheService(service, manager);
    return running;
}

int SvcWakeCommandPipe()
{
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = OpenTheService(SERVICE_USER_DEFINED_CONTROL | SERVICE_QUERY_STATUS, &manager);
    SERVICE_STATUS status{};
    const int sent = service && ControlService(service, 131, &status);
    CloseTheService(service, manager);
    return sent;
}

int EnsureServiceRunning()
{
    for (int attempt = 0; attempt < 3 && !SvcIsRunning(); ++attempt) {
        SC_HANDLE manager = nullptr;
        SC_HANDLE service = OpenTheService(SERVICE_START | SERVICE_QUERY_STATUS, &manager);
        if (!service) return 0;
        const BOOL started = StartServiceW(service, 0, nullptr);
        const DWORD e = started ? 0 : GetLastError();
        CloseTheService(service, manager);
        if (!started && e != ERROR_SERVICE_ALREADY_RUNNING && e != WAIT_TIMEOUT) return 0;
        if (!started && e == WAIT_TIMEOUT) Sleep(3000);
    }
    return SvcIsRunning() && SvcWakeCommandPipe();
}

bool SyncListHasStart(LPCWSTR text)
{
    if (!text) return false;
    if (WcsNICmp(text, u"sync:", 5) == 0) text += 5;
    // The letters in front of the items; what is inside brackets are ids
    // and parameters.
    int depth = 0;
    bool quoted = false;
    for (LPCWSTR p = text; *p && *p != '\r'; ++p) {
        if (*p == '"') quoted = !quoted;
        if (quoted) continue;
        if (*p == '(') ++depth;
        else if (*p == ')' && depth) --depth;
        else if (!depth && (*p == 's' || *p == 'S' || *p == 'm' || *p == 'M')) return true;
    }
    return false;
}

int SvcDeleteTask(uint32_t id)
{
    std::string reply;
    return ReadyForRequest() && Exchange(Printf("delete:%u\r\n", id), &reply, 256, kLongWaitMs) &&
                   ReplyIs(reply, "OK\r\n")
               ? 1
               : 0;
}

int SvcActivateTask(uint32_t id, int active)
{
    std::string reply;
    return ReadyForRequest() && Exchange(Printf("Active:%u %d\r\n", id, active), &reply, 256, kLongWaitMs) &&
                   ReplyIs(reply, "OK\r\n")
               ? 1
               : 0;
}

int SvcGetTaskState(uint32_t id, tagSVC_TASK_STATE* state)
{
    if (!SvcIsRunning()) return 2;
    std::string reply;
    if (!state || !SvcWakeCommandPipe() || !Exchange(Printf("getstate:%u\r\n", id), &reply, 339, kShortWaitMs) ||
        reply.size() < 3 + sizeof *state || !ReplyBegins(reply, "OK:"))
        return 0;
    std::memcpy(state, reply.data() + 3, sizeof *state);
    return 1;
}

int SvcGetTaskStates(std::vector<tagSVC_TASK_STATE_ITEM>* items)
{
    if (!SvcIsRunning()) return 2;
    std::string reply;
    // As many records as the service has: no fixed room.
    if (!items || !SvcWakeCommandPipe() || !Exchange("getstates:\r\n", &reply, 0, kShortWaitMs) ||
        reply.size() < 8 + sizeof(tagSVC_TASK_STATE_ITEM) || !ReplyBegins(reply, "OK::"))
        return 0;
    uint32_t count = 0;
    std::memcpy(&count, reply.data() + 4, 4);
    const size_t fits = (reply.size() - 8) / sizeof(tagSVC_TASK_STATE_ITEM);
    if (count > fits) count = static_cast<uint32_t>(fits);
    items->resize(count);
    std::memcpy(items->data(), reply.data() + 8, count * sizeof(tagSVC_TASK_STATE_ITEM));
    return 1;
}

int SvcSetSpeedLimit(uint32_t id, int* value) { return ValueRequest("limitspd:", id, value); }

int SvcSetRunBy(uint32_t id, int* value) { return ValueRequest("setrunby:", id, value); }

int SvcSetTaskPriority(uint32_t id, int level)
{
    std::string reply;
    return ReadyForRequest() && Exchange(Printf("taskpri:%u:%d\r\n", id, level), &reply, 256, kShortWaitMs) &&
                   ReplyIs(reply, "OK\r\n")
               ? 1
               : 0;
}

void SvcSaveLog()
{
    std::string reply;
    // The service answers nothing; its closing the connection ends the wait.
    if (ReadyForRequest()) Exchange("savelog:0\r\n", &reply, 256, kShortWaitMs);
}

int SvcSetupTask(const tagSYNC_ITEM* task)
{
    if (!task || !EnsureServiceRunning()) return 0;
    CXmlOut out;
    char head[32];
    std::snprintf(head, sizeof head, "setup:%u\r\n", task->General.dwTaskID);
    char version[32];
    std::snprintf(version, sizeof version, "%u.%u.%u.%u", kProjectVersion >> 24, kProjectVersion >> 16 & 0xFF,
                  kProjectVersion >> 8 & 0xFF, kProjectVersion & 0xFF);
    bool ok = false;
    try {
        ok = out.WriteRaw(head) && out.WriteRaw(kXmlDeclarationLine) &&
             out.OpenElementAttr("Project", "version", version, 0, true) && out.OpenElement("Group", 1, true) &&
             out.OpenElement("Task", 2, true) && WriteTaskOptionsXml(task, &out, nullptr, 3) &&
             out.CloseElement("Task", 2, true) && out.CloseElement("Group", 1, true) &&
             out.CloseElement("Project", 0, true);
    } catch (...) {
        ok = false;
    }
    if (!ok) return 0;
    std::string request(reinterpret_cast<const char*>(out.buffer.Data()), out.buffer.Size());
    request.append(4, '\0');
    std::string reply;
    return CallServiceCommand(request, &reply, 256, kSetupWaitMs) && ReplyIs(reply, "OK\r\n") ? 1 : 0;
}

int SvcSendCommand(LPCWSTR text)
{
    if (!text) return 0;
    if (!(SyncListHasStart(text) ? EnsureServiceRunning() : ReadyForRequest())) return 0;
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return 0;
    std::string request(static_cast<size_t>(n), '\0');   // with its NUL
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, request.data(), n, nullptr, nullptr) != n) return 0;
    std::string reply;
    if (!CallServiceCommand(request, &reply, 256, kSetupWaitMs)) return 0;
    if (ReplyIs(reply, "OK\r\n")) return 1;
    if (ReplyIs(reply, "NO\r\n")) return -1;
    return 0;
}

// --- the notify reader ---

CSvcNotifyReceiver::~CSvcNotifyReceiver() { StopReader(); }

int CSvcNotifyReceiver::AddSink(ISyncNotify* sink, uint32_t taskId)
{
    if (!sink) return 0;
    {
        std::lock_guard<std::mutex> hold(m_sinkLock);
        bool listed = false;
        for (const Sink& s : m_sinks) listed = listed || s.sink == sink;
        if (!listed) m_sinks.push_back({sink, taskId});
    }
    StartReader();
    // Sent now when connected, else by the reader once it is.
    if (taskId && m_connected.load()) return SendLine(Printf("obreal:1,%lx\r\n", static_cast<unsigned long>(taskId))) ? 1 : 0;
    return 1;
}

void CSvcNotifyReceiver::RemoveSink(ISyncNotify* sink, uint32_t taskId)
{
    if (!sink) return;
    bool empty = false;
    {
        std::lock_guard<std::mutex> hold(m_sinkLock);
        for (size_t i = 0; i < m_sinks.size(); ++i)
            if (m_sinks[i].sink == sink) {
                m_sinks.erase(m_sinks.begin() + static_cast<long>(i));
                break;
            }
        empty = m_sinks.empty();
    }
    if (taskId && m_connected.load()) SendLine(Printf("obreal:0,%lx\r\n", static_cast<unsigned long>(taskId)));
    if (empty) StopReader();
}

void CSvcNotifyReceiver::StartReader()
{
    if (m_running.load()) return;
    if (m_reader.joinable()) m_reader.join();
    m_running = true;
    m_reader = std::thread(&CSvcNotifyReceiver::ReaderLoop, this);
}

void CSvcNotifyReceiver::StopReader()
{
    m_running = false;
    {
        std::lock_guard<std::mutex> hold(m_writeLock);
        const int fd = m_fd.load();
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
    if (m_reader.joinable()) m_reader.join();
}

bool CSvcNotifyReceiver::SendLine(const std::string& line)
{
    std::lock_guard<std::mutex> hold(m_writeLock);
    const int fd = m_fd.load();
    return fd >= 0 && PipeWriteAll(fd, line.data(), line.size(), 1000);
}

void CSvcNotifyReceiver::ReaderLoop()
{
    std::string buffer;
    char chunk[4096];
    while (m_running.load()) {
        DWORD error = 0;
        const int fd = PipeConnect(kNotifyPipeName, &error);
        if (fd < 0) {
            // Not there yet: soon again; refused: less often.
            Sleep(error == ERROR_FILE_NOT_FOUND ? 50 : 1000);
            continue;
        }
        {
            std::lock_guard<std::mutex> hold(m_writeLock);
            m_fd = fd;
        }
        m_connected = true;
        // Subscriptions hold across reconnections.
        std::vector<uint32_t> observed;
        {
            std::lock_guard<std::mutex> hold(m_sinkLock);
            for (const Sink& s : m_sinks)
                if (s.taskId) observed.push_back(s.taskId);
        }
        for (uint32_t id : observed) SendLine(Printf("obreal:1,%lx\r\n", static_cast<unsigned long>(id)));
        while (m_running.load()) {
            if (!PipeWaitReadable(fd, 100)) continue;
            const long n = PipeRead(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<size_t>(n));
            size_t start = 0;
            for (;;) {
                const size_t end = buffer.find_first_of("\r\n", start);
                if (end == std::string::npos) break;
                if (end > start) ParseServiceReply(buffer.substr(start, end - start));
                start = end + 1;
            }
            buffer.erase(0, start);
            // A line without an end this long is no line of the service's.
            if (buffer.size() > kMaxNotifyLine) {
                AppLogPrintf(u"Notify pipe: a line of more than %u bytes without an end was dropped.",
                             static_cast<unsigned>(kMaxNotifyLine));
                AppLogFlush();
                buffer.clear();
            }
        }
        m_connected = false;
        std::lock_guard<std::mutex> hold(m_writeLock);
        m_fd = -1;
        PipeClose(fd);
    }
}

int CSvcNotifyReceiver::ParseServiceReply(const std::string& line)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return 0;
    const char* fields = line.c_str() + colon + 1;
    auto kind = [&](const char* name) { return line.compare(0, std::strlen(name), name) == 0; };
    uint32_t id = 0;
    if (!m_tasks || !HexId(fields, &id)) return 1;

    enum { NONE, STATE, PROGRESS, MONITOR } event = NONE;
    DWORD status = 0, progress = 0, elapsed = 0, recordId = 0, recordKind = 0;
    uint64_t time = 0;
    std::u16string texts[3];
    tagSYNC_ITEM* task = nullptr;
    int before = 0, after = 0;
    // The desktop changes its task list on the thread that owns it: the
    // fields written here are plain run-state values the rows show.
    task = m_tasks->FindTaskByIdAndOwner(id, 1);
    const char* values = std::strchr(fields, ',');
    if (task && values) {
        unsigned long v[7] = {};
        if (kind("state:")) {
            int s = 0;
            if (std::sscanf(values + 1, "%d", &s) == 1) {
                before = GetTaskRunState(task);
                task->dwStatus = static_cast<uint32_t>(s);
                after = GetTaskRunState(task);
                status = static_cast<DWORD>(s);
                event = STATE;
            }
        } else if (kind("prgrs3:")) {
            const size_t cut = line.find("?,");
            if (std::sscanf(values + 1, "%lx,%lx,%lx,%lx,%lx,%lx,%lx", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                            &v[6]) == 7) {
                task->nProgress = static_cast<int32_t>(v[0]);
                task->Statistics.nOK = static_cast<int32_t>(v[2]);
                task->Statistics.nFail = static_cast<int32_t>(v[3]);
                task->ftLast.dwHighDateTime = static_cast<DWORD>(v[4]);
                task->ftLast.dwLowDateTime = static_cast<DWORD>(v[5]);
                task->dwLastError = static_cast<uint32_t>(v[6]);
                const std::u16string message = cut == std::string::npos ? u"" : WideText(line.substr(cut + 2));
                lstrcpynW(task->szLastError, message.c_str(), 128);
                progress = static_cast<DWORD>(v[0]);
                elapsed = static_cast<DWORD>(v[1]);
                event = PROGRESS;
            }
        } else if (kind("prgrs:")) {
            if (std::sscanf(values + 1, "%lx,%lx,%lx,%lx,%lx,%lx,%lx", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                            &v[6]) == 7) {
                task->nProgress = static_cast<int32_t>(v[0]);
                // Used and left seconds (-1 unknown), the monitor's notified and queued counts.
                task->nPhase0 = static_cast<int32_t>(v[1] / 1000);
                task->nPhase1 = static_cast<int32_t>(static_cast<uint32_t>(v[2]));
                task->nPhase2 = static_cast<int32_t>(v[4]);
                task->nPhase3 = static_cast<int32_t>(v[5]);
                task->Statistics.nCount = static_cast<int32_t>(v[3]);
                task->Statistics.nCompared = static_cast<int32_t>(v[6]);
                progress = static_cast<DWORD>(v[0]);
                elapsed = static_cast<DWORD>(v[1]);
                event = PROGRESS;
            }
        } else if (kind("realn:")) {
            // The numbers, then three texts, each behind "?,".
            size_t at = line.find("?,");
            const std::string head = line.substr(0, at);
            for (int i = 0; i < 3 && at != std::string::npos; ++i) {
                const size_t next = line.find("?,", at + 2);
                texts[i] = WideText(line.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2));
                at = next;
            }
            unsigned long rid = 0;
            uint64_t t = 0;
            int k = 0;
            const char* numbers = std::strchr(head.c_str() + colon + 1, ',');
            if (numbers && std::sscanf(numbers + 1, "%lx,%" SCNx64 ",%d", &rid, &t, &k) == 3) {
                recordId = static_cast<DWORD>(rid);
                time = t;
                recordKind = static_cast<DWORD>(k);
                event = MONITOR;
            }
        }
    }
    if (event == NONE) return 1;
    if (event == STATE && before != after && m_window)
        PostMessageW(m_window, GetRunningItemMessage(), static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(task));
    std::lock_guard<std::mutex> hold(m_sinkLock);
    for (const Sink& s : m_sinks) {
        const DWORD mask = s.sink->GetNotifyMask(task);
        if (event == STATE && (mask & NOTIFY_STATE)) s.sink->OnState(task, status, nullptr);
        if (event == PROGRESS && (mask & NOTIFY_PROGRESS)) s.sink->OnProgress(task, progress, elapsed);
        if (event == MONITOR && (mask & NOTIFY_MONITOR_RECORD))
            s.sink->OnMonitorRecord(task, recordId, time, recordKind, texts[0].c_str(), texts[1].c_str(),
                                    texts[2].c_str());
    }
    return 1;
}
