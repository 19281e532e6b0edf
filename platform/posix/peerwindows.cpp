// The windows of a user's other processes (PeerWindows.h): the shared
// table of registered messages and slots, the listener of this process and
// the requests to the others.
#include "PeerWindows.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "RuntimeObjects.h"
#include "platform/errors.h"
#include "platform/logon.h"

namespace tvx_peer {

namespace {

constexpr UINT kLastNumber = 0xFFFF;
constexpr size_t kMaxTableBytes = 4u << 20;
constexpr size_t kMaxName = 255;
constexpr size_t kMaxClass = 256;
constexpr size_t kMaxTitle = 1024;
constexpr UINT kMaxWindows = 4096;
constexpr int kMaxConnections = 64;
constexpr UINT kNoTimeout = 0xFFFFFFFF;

bool WindowsFolder(std::string& out)
{
    std::string base;
    if (tvxrt::RuntimeFolder(base) != ERROR_SUCCESS) return false;
    out = base + "/windows";
    if (::mkdir(out.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    return ::lstat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

std::string HexOf(const std::u16string& s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char16_t c : s)
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(c >> shift) & 0xF]);
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseHex(const std::string& s, size_t from, size_t count, ULONGLONG* out)
{
    if (count == 0 || count > 16 || from + count > s.size()) return false;
    ULONGLONG v = 0;
    for (size_t i = from; i < from + count; ++i) {
        const int d = HexDigit(s[i]);
        if (d < 0) return false;
        v = v << 4 | static_cast<ULONGLONG>(d);
    }
    *out = v;
    return true;
}

// The table under its lock file: held for the whole read, change, write.
class CTableLock {
public:
    explicit CTableLock(const std::string& folder)
    {
        m_fd = ::open((folder + "/table.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~CTableLock()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

bool ReadTable(const std::string& folder, CTable& table)
{
    const int fd = ::open((folder + "/table").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT;
    struct stat st;
    std::string text;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              static_cast<size_t>(st.st_size) <= kMaxTableBytes;
    if (ok) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
    }
    ::close(fd);
    if (ok) ParseTable(text, table);
    return ok;
}

// Written beside and renamed over it: a reader sees the old or the new.
bool WriteTable(const std::string& folder, const CTable& table)
{
    std::string text = "slot " + std::to_string(table.nextSlot) + "\n";
    char number[8];
    for (const auto& [name, n] : table.numbers) {
        std::snprintf(number, sizeof number, "%04X ", n);
        text += number + HexOf(name) + "\n";
    }
    const std::string temp = folder + "/table.new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    size_t put = 0;
    while (put < text.size()) {
        const ssize_t n = ::write(fd, text.data() + put, text.size() - put);
        if (n <= 0) break;
        put += static_cast<size_t>(n);
    }
    const bool ok = put == text.size() && ::close(fd) == 0;
    if (put != text.size()) ::close(fd);
    return ok && ::rename(temp.c_str(), (folder + "/table").c_str()) == 0;
}

// --- frames ------------------------------------------------------------

void PutHeader(std::string& out, UINT kind, size_t payload)
{
    const UINT h[4] = {kFrameMagic, kind, 0, static_cast<UINT>(payload)};
    out.append(reinterpret_cast<const char*>(h), sizeof h);
}

template <typename T>
void Put(std::string& out, T v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

struct CReader {
    const unsigned char* p;
    size_t left;
    template <typename T>
    bool Get(T* v)
    {
        if (left < sizeof(T)) return false;
        std::memcpy(v, p, sizeof(T));
        p += sizeof(T);
        left -= sizeof(T);
        return true;
    }
    bool Text(size_t count, size_t max, std::u16string* out)
    {
        if (count > max || left < count * 2) return false;
        out->resize(count);
        std::memcpy(out->data(), p, count * 2);
        p += count * 2;
        left -= count * 2;
        return true;
    }
};

bool WriteAll(int fd, const std::string& data)
{
    size_t put = 0;
    while (put < data.size()) {
        const ssize_t n = ::send(fd, data.data() + put, data.size() - put, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        put += static_cast<size_t>(n);
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// Reads exactly size bytes before the deadline (max: none); while waiting
// the caller's thread answers sends to it when asked to.
bool ReadAll(int fd, unsigned char* out, size_t size, Clock::time_point deadline, bool answerSends)
{
    size_t got = 0;
    while (got < size) {
        int slice = -1;
        if (deadline != Clock::time_point::max()) {
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                errno = ETIMEDOUT;
                return false;
            }
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
            slice = static_cast<int>(std::min<long long>((left + 999) / 1000, 1000));
        }
        if (answerSends) slice = slice < 0 ? 10 : std::min(slice, 10);
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, slice);
        if (r < 0 && errno != EINTR) return false;
        if (r <= 0) {
            if (answerSends) HandleSendsToCaller();
            continue;
        }
        const ssize_t n = ::recv(fd, out + got, size - got, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            errno = ECONNRESET;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

// One frame; false when the peer ended, the time ran out or the frame is
// damaged.
bool ReadFrame(int fd, UINT* kind, std::string& payload, Clock::time_point deadline, bool answerSends = false)
{
    unsigned char header[16];
    size_t size = 0;
    if (!ReadAll(fd, header, sizeof header, deadline, answerSends) || !ParseHeader(header, kind, &size)) return false;
    payload.resize(size);
    return ReadAll(fd, reinterpret_cast<unsigned char*>(payload.data()), size, deadline, answerSends);
}

bool PeerIsOurUser(int fd, pid_t* pid = nullptr)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) return false;
    if (pid) *pid = cred.pid;
    return true;
}

// --- this process's listener --------------------------------------------

std::mutex g_slotLock;
ULONGLONG g_slot = 0;
bool g_slotTried = false;
std::string g_socketPath;
std::atomic<int> g_connections{0};

void PutTopLevel(std::string& out, const CTopLevel& w)
{
    Put<ULONGLONG>(out, reinterpret_cast<ULONGLONG>(w.hwnd));
    Put<UINT>(out, w.threadId);
    Put<UINT>(out, w.processId);
    const size_t cls = std::min(w.className.size(), kMaxClass);
    const size_t title = std::min(w.title.size(), kMaxTitle);
    Put<UINT>(out, static_cast<UINT>(cls));
    Put<UINT>(out, static_cast<UINT>(title));
    out.append(reinterpret_cast<const char*>(w.className.data()), cls * 2);
    out.append(reinterpret_cast<const char*>(w.title.data()), title * 2);
}

// The answer to one request; false for a damaged request.
bool Answer(UINT kind, const std::string& payload, std::string& answer)
{
    CReader r{reinterpret_cast<const unsigned char*>(payload.data()), payload.size()};
    std::string body;
    if (kind == kList) {
        if (!payload.empty()) return false;
        std::vector<CTopLevel> windows;
        LocalTopLevels(windows);
        if (windows.size() > kMaxWindows) windows.resize(kMaxWindows);
        Put<UINT>(body, static_cast<UINT>(windows.size()));
        for (const CTopLevel& w : windows) PutTopLevel(body, w);
    } else if (kind == kQuery) {
        ULONGLONG h = 0;
        if (!r.Get(&h) || r.left) return false;
        CTopLevel w;
        const bool ok = LocalTopLevel(reinterpret_cast<HWND>(h), &w);
        Put<UINT>(body, ok);
        Put<UINT>(body, w.threadId);
        Put<UINT>(body, w.processId);
        Put<UINT>(body, ok ? 0 : ERROR_INVALID_WINDOW_HANDLE);
    } else if (kind == kPost) {
        ULONGLONG h = 0, w = 0, l = 0;
        UINT message = 0, pad = 0;
        if (!r.Get(&h) || !r.Get(&message) || !r.Get(&pad) || !r.Get(&w) || !r.Get(&l) || r.left) return false;
        BOOL ok = FALSE;
        DWORD error = ERROR_INVALID_WINDOW_HANDLE;
        if (!CrossesProcesses(message) || message == WM_COPYDATA) {
            error = ERROR_MESSAGE_SYNC_ONLY;
        } else if (LocalTopLevel(reinterpret_cast<HWND>(h), nullptr)) {
            ok = PostMessageW(reinterpret_cast<HWND>(h), message, static_cast<WPARAM>(w), static_cast<LPARAM>(l));
            error = ok ? 0 : GetLastError();
        }
        Put<UINT>(body, ok);
        Put<UINT>(body, error);
    } else if (kind == kSend) {
        ULONGLONG h = 0, w = 0, l = 0, dwData = 0;
        UINT message = 0, flags = 0, timeout = 0, hasCopy = 0, cb = 0;
        if (!r.Get(&h) || !r.Get(&message) || !r.Get(&flags) || !r.Get(&w) || !r.Get(&l) || !r.Get(&timeout) ||
            !r.Get(&hasCopy) || !r.Get(&dwData) || !r.Get(&cb))
            return false;
        if (hasCopy > 1 || (hasCopy && message != WM_COPYDATA) || (!hasCopy && cb) || cb > kMaxCopyData ||
            r.left != cb)
            return false;
        const HWND target = reinterpret_cast<HWND>(h);
        BOOL ok = FALSE;
        DWORD error = ERROR_INVALID_WINDOW_HANDLE;
        DWORD_PTR result = 0;
        if (!CrossesProcesses(message) || (message == WM_COPYDATA && !hasCopy)) {
            error = ERROR_INVALID_PARAMETER;
        } else if (LocalTopLevel(target, nullptr)) {
            std::string bytes(reinterpret_cast<const char*>(r.p), cb);   // the receiver's own copy
            COPYDATASTRUCT cds{static_cast<ULONG_PTR>(dwData), cb, cb ? bytes.data() : nullptr};
            const LPARAM lp = hasCopy ? reinterpret_cast<LPARAM>(&cds) : static_cast<LPARAM>(l);
            // No time-out: as long as the asker waits (it closes the connection when it gives up).
            ok = SendMessageTimeoutW(target, message, static_cast<WPARAM>(w), lp, timeout == kNoTimeout ? SMTO_NORMAL : flags,
                                     timeout == kNoTimeout ? 0x7FFFFFFF : timeout, &result) != 0;
            error = ok ? 0 : GetLastError();
        }
        Put<UINT>(body, ok);
        Put<UINT>(body, error);
        Put<ULONGLONG>(body, result);
    } else {
        return false;
    }
    PutHeader(answer, kind | kAnswer, body.size());
    answer += body;
    return true;
}

void Serve(int fd)
{
    for (;;) {
        UINT kind = 0;
        std::string payload, answer;
        // An idle connection ends after a while; the peers open one per request.
        if (!ReadFrame(fd, &kind, payload, Clock::now() + std::chrono::seconds(30))) break;
        if (!Answer(kind, payload, answer) || !WriteAll(fd, answer)) break;   // damaged: refused
    }
    ::close(fd);
    --g_connections;
}

void Listen(int listener)
{
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            return;
        }
        // Another user's process is refused before a byte is read.
        if (!PeerIsOurUser(fd) || g_connections.load() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        ++g_connections;
        try {
            std::thread(Serve, fd).detach();
        } catch (...) {
            ::close(fd);
            --g_connections;
        }
    }
}

void RemoveSocket()
{
    if (!g_socketPath.empty()) ::unlink(g_socketPath.c_str());
}

bool StartListener(const std::string& folder, ULONGLONG slot)
{
    const std::string path = folder + "/" + std::to_string(slot) + ".sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::unlink(path.c_str());   // a slot is never given twice: a file of that name is stale
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
        ::listen(fd, 64) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    try {
        std::thread(Listen, fd).detach();
    } catch (...) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    g_socketPath = path;
    std::atexit(RemoveSocket);
    return true;
}

// --- requests to the peers ------------------------------------------------

ULONGLONG SlotOf(HWND hwnd) { return reinterpret_cast<ULONGLONG>(hwnd) >> 32; }

// A connection to the peer of a slot, checked to be of our user; -1 when
// it has ended (its stale socket file is removed).
int Connect(const std::string& folder, ULONGLONG slot)
{
    const std::string path = folder + "/" + std::to_string(slot) + ".sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        ::close(fd);
        struct stat st;
        // Nobody listens: its process ended without removing it (a new
        // one binds and listens at once, so give it a moment).
        if (e == ECONNREFUSED && ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
            st.st_mtime + 10 < ::time(nullptr))
            ::unlink(path.c_str());
        return -1;
    }
    if (!PeerIsOurUser(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request and its answer; false when the peer is gone, the time ran
// out or the answer is damaged. A peer's listener answers lists, queries
// and posts on a thread of its own at once, so a stopped or stuck process
// holds a caller up for two seconds at most.
bool Ask(ULONGLONG slot, UINT kind, const std::string& body, std::string& answer,
         Clock::time_point deadline = Clock::now() + std::chrono::seconds(2), bool answerSends = false)
{
    std::string folder;
    if (!WindowsFolder(folder)) return false;
    const int fd = Connect(folder, slot);
    if (fd < 0) return false;
    std::string frame;
    PutHeader(frame, kind, body.size());
    frame += body;
    UINT got = 0;
    errno = 0;
    const bool ok = WriteAll(fd, frame) && ReadFrame(fd, &got, answer, deadline, answerSends) && got == (kind | kAnswer);
    const int e = errno;
    ::close(fd);
    errno = ok ? 0 : e;
    return ok;
}

std::vector<ULONGLONG> PeerSlots()
{
    std::vector<ULONGLONG> slots;
    std::string folder;
    if (!WindowsFolder(folder)) return slots;
    const ULONGLONG own = g_slot;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return slots;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() < 6 || name.size() > 25 || name.compare(name.size() - 5, 5, ".sock") != 0) continue;
        ULONGLONG slot = 0;
        bool digits = true;
        for (size_t i = 0; i + 5 < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') digits = false;
            else slot = slot * 10 + static_cast<ULONGLONG>(name[i] - '0');
        }
        if (digits && slot && slot != own) slots.push_back(slot);
    }
    ::closedir(dir);
    std::sort(slots.begin(), slots.end());
    return slots;
}

} // namespace

bool CrossesProcesses(UINT message)
{
    if (message >= WM_USER) return true;   // the program's own and registered ones: as they are
    switch (message) {
    case WM_NULL: case WM_CLOSE: case 0x0011 /*WM_QUERYENDSESSION*/: case 0x0016 /*WM_ENDSESSION*/:
    case 0x0018 /*WM_SHOWWINDOW*/: case 0x001C /*WM_ACTIVATEAPP*/: case WM_COPYDATA: case WM_COMMAND:
    case 0x0112 /*WM_SYSCOMMAND*/: case 0x0312 /*WM_HOTKEY*/:
        return true;
    default:
        // Keys and mouse buttons carry codes and points only.
        return (message >= 0x0100 && message <= 0x0109) || (message >= 0x0200 && message <= 0x020E);
    }
}

bool ParseHeader(const unsigned char* header, UINT* kind, size_t* payloadSize)
{
    UINT h[4];
    std::memcpy(h, header, sizeof h);
    const UINT base = h[1] & ~kAnswer;
    if (h[0] != kFrameMagic || h[2] != 0 || base < kList || base > kSend || (h[1] & ~(kAnswer | 7u)) ||
        h[3] > kMaxPayload)
        return false;
    *kind = h[1];
    *payloadSize = h[3];
    return true;
}

bool ParseList(const unsigned char* payload, size_t size, std::vector<CTopLevel>& out)
{
    CReader r{payload, size};
    UINT count = 0;
    if (!r.Get(&count) || count > kMaxWindows) return false;
    std::vector<CTopLevel> got;
    for (UINT i = 0; i < count; ++i) {
        CTopLevel w;
        ULONGLONG h = 0;
        UINT cls = 0, title = 0;
        if (!r.Get(&h) || !r.Get(&w.threadId) || !r.Get(&w.processId) || !r.Get(&cls) || !r.Get(&title) ||
            !r.Text(cls, kMaxClass, &w.className) || !r.Text(title, kMaxTitle, &w.title) || !h)
            return false;
        w.hwnd = reinterpret_cast<HWND>(h);
        got.push_back(std::move(w));
    }
    if (r.left) return false;
    out.insert(out.end(), got.begin(), got.end());
    return true;
}

void ParseTable(const std::string& text, CTable& out)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ULONGLONG v = 0;
        if (line.rfind("slot ", 0) == 0) {
            const char* digits = line.c_str() + 5;
            char* stop = nullptr;
            errno = 0;
            const unsigned long long n = std::strtoull(digits, &stop, 10);
            if (*digits >= '0' && *digits <= '9' && !*stop && !errno && n > 0 && n < (1ULL << 31))
                out.nextSlot = std::max<ULONGLONG>(out.nextSlot, n);
            continue;
        }
        const size_t hexLen = line.size() > 5 ? line.size() - 5 : 0;
        if (line.size() < 9 || line[4] != ' ' || !ParseHex(line, 0, 4, &v) || v < kFirstRegisteredMessage ||
            hexLen % 4 || hexLen / 4 > kMaxName)
            continue;
        std::u16string name;
        bool ok = true;
        for (size_t i = 5; i < line.size() && ok; i += 4) {
            ULONGLONG c = 0;
            ok = ParseHex(line, i, 4, &c) && c != 0;
            name.push_back(static_cast<char16_t>(c));
        }
        if (ok) out.numbers.emplace_back(std::move(name), static_cast<UINT>(v));
    }
}

UINT SharedMessageNumber(const std::u16string& upperName)
{
    std::string folder;
    if (!WindowsFolder(folder)) return 0;
    CProcessFileRights rights;
    CTableLock lock(folder);
    CTable table;
    if (!lock.Held() || !ReadTable(folder, table)) return 0;
    UINT next = kFirstRegisteredMessage;
    for (const auto& [name, n] : table.numbers) {
        if (name == upperName) return n;
        next = std::max(next, n + 1);
    }
    if (next > kLastNumber) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    table.numbers.emplace_back(upperName, next);
    return WriteTable(folder, table) ? next : 0;
}

ULONGLONG OwnSlot()
{
    std::lock_guard<std::mutex> guard(g_slotLock);
    if (g_slotTried) return g_slot;
    g_slotTried = true;
    std::string folder;
    if (!WindowsFolder(folder)) return 0;
    CProcessFileRights rights;
    ULONGLONG slot = 0;
    {
        CTableLock lock(folder);
        CTable table;
        if (!lock.Held() || !ReadTable(folder, table)) return 0;
        slot = table.nextSlot;
        ++table.nextSlot;
        if (!WriteTable(folder, table)) return 0;
    }
    if (!StartListener(folder, slot)) return 0;
    g_slot = slot;
    return slot;
}

bool IsPeerHandle(HWND hwnd)
{
    const ULONGLONG slot = SlotOf(hwnd);
    if (!slot) return false;
    std::lock_guard<std::mutex> guard(g_slotLock);
    return slot != g_slot;
}

void PeerTopLevels(std::vector<CTopLevel>& out)
{
    for (ULONGLONG slot : PeerSlots()) {
        std::string answer;
        if (Ask(slot, kList, std::string(), answer))
            ParseList(reinterpret_cast<const unsigned char*>(answer.data()), answer.size(), out);
    }
}

bool PeerTopLevel(HWND hwnd, CTopLevel* out)
{
    std::string body, answer;
    Put<ULONGLONG>(body, reinterpret_cast<ULONGLONG>(hwnd));
    UINT v[4] = {};
    if (!Ask(SlotOf(hwnd), kQuery, body, answer) || answer.size() != sizeof v) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    std::memcpy(v, answer.data(), sizeof v);
    if (!v[0]) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (out) {
        out->hwnd = hwnd;
        out->threadId = v[1];
        out->processId = v[2];
    }
    return true;
}

BOOL PeerPost(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!CrossesProcesses(message) || message == WM_COPYDATA) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return FALSE;
    }
    std::string body, answer;
    Put<ULONGLONG>(body, reinterpret_cast<ULONGLONG>(hwnd));
    Put<UINT>(body, message);
    Put<UINT>(body, 0);
    Put<ULONGLONG>(body, static_cast<ULONGLONG>(wParam));
    Put<ULONGLONG>(body, static_cast<ULONGLONG>(lParam));
    UINT v[2] = {};
    if (!Ask(SlotOf(hwnd), kPost, body, answer) || answer.size() != sizeof v) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::memcpy(v, answer.data(), sizeof v);
    if (!v[0]) SetLastError(v[1]);
    return v[0] ? TRUE : FALSE;
}

BOOL PeerSend(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, bool withTimeout, UINT timeoutMs,
              LRESULT* result)
{
    *result = 0;
    const auto* cds = message == WM_COPYDATA ? reinterpret_cast<const COPYDATASTRUCT*>(lParam) : nullptr;
    if (!CrossesProcesses(message) || (message == WM_COPYDATA && !cds) ||
        (cds && (cds->cbData > kMaxCopyData || (cds->cbData && !cds->lpData)))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string body, answer;
    Put<ULONGLONG>(body, reinterpret_cast<ULONGLONG>(hwnd));
    Put<UINT>(body, message);
    Put<UINT>(body, flags);
    Put<ULONGLONG>(body, static_cast<ULONGLONG>(wParam));
    Put<ULONGLONG>(body, cds ? 0 : static_cast<ULONGLONG>(lParam));
    Put<UINT>(body, withTimeout ? std::min<UINT>(timeoutMs, kNoTimeout - 1) : kNoTimeout);
    Put<UINT>(body, cds ? 1 : 0);
    Put<ULONGLONG>(body, cds ? static_cast<ULONGLONG>(cds->dwData) : 0);
    Put<UINT>(body, cds ? cds->cbData : 0);
    if (cds && cds->cbData) body.append(static_cast<const char*>(cds->lpData), cds->cbData);
    const Clock::time_point deadline =
        withTimeout ? Clock::now() + std::chrono::milliseconds(timeoutMs) : Clock::time_point::max();
    if (!Ask(SlotOf(hwnd), kSend, body, answer, deadline, !(flags & SMTO_BLOCK))) {
        // Either the time ran out or the peer is gone.
        SetLastError(withTimeout && errno == ETIMEDOUT ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (answer.size() != 16) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    UINT v[2];
    ULONGLONG r = 0;
    std::memcpy(v, answer.data(), sizeof v);
    std::memcpy(&r, answer.data() + 8, sizeof r);
    if (!v[0]) {
        SetLastError(v[1]);
        return FALSE;
    }
    *result = static_cast<LRESULT>(r);
    return TRUE;
}

} // namespace tvx_peer
