/*
 * Wraps one TCP descriptor with a connection state, time-outs, cancelling from another thread and
 * optional rate limiting. Connect, Listen and Accept each put a descriptor into the object;
 * Receive and SendAll then move data through bounded waits. The descriptor is shared under
 * m_handleLock with a count of its users, so a close during another thread's system call only
 * shuts the connection down, and the last user closes it. Failures passed to ReportError may close
 * the socket and reach the owner's sink as one line of text. Return values and the optional code
 * pointer carry the outcome to the caller.
 */
#include "net/BlockingSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "foundation/RateLimiter.h"
#include "platform/errortext.h"
#include "platform/wstr.h"

namespace {

// Longest single wait of ReceiveWait in milliseconds. Longer time-outs are split, so that the
// firewall hint and the connection check come between the parts.
constexpr int kSliceMs = 10000;

// Byte by byte, without decoding UTF-8. The unsigned cast keeps bytes from 0x80 up from turning
// into 0xFFxx units. text must not be null.
std::u16string Widen(const char* text)
{
    std::u16string out;
    for (const char* p = text; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
    return out;
}

void SetCode(DWORD* code, int value)
{
    if (code) *code = static_cast<DWORD>(value);
}

// Codes after which the connection cannot go on: ReportError closes the socket for these and
// leaves it open for others, such as a time-out.
bool IsClosingCode(int code)
{
    switch (code) {
    case WSAENOTSOCK:
    case WSAENETDOWN:
    case WSAENETRESET:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAECONNREFUSED: return true;
    default: return false;
    }
}

// Any other value leaves the choice to the resolver, which may then return addresses of both
// families.
int MapFamily(int family)
{
    if (family == SOCKET_FAMILY_IPV4) return AF_INET;
    if (family == SOCKET_FAMILY_IPV6) return AF_INET6;
    return AF_UNSPEC;
}

} // namespace

// --- CBlockingSocketException -------------------------------------------

CBlockingSocketException::CBlockingSocketException(int kind, int code, const WCHAR* text) : m_kind(kind), m_code(code)
{
    // Cuts to 127 characters and a terminator; ReportError sizes its text to fit.
    lstrcpynW(m_text, text ? text : u"", 128);
}

// Code 0 returns the bare text. Otherwise the line is built on the first call and kept, so the
// pointer stays good as long as the object. Code 10054 from a send reads
// "winsock:Send:error:(0x00002746):" followed by the system's text, or by nothing when the system
// has none.
const WCHAR* CBlockingSocketException::GetErrorMessage()
{
    if (m_code == 0) return m_text;
    if (!m_formatted) {
        WCHAR system[256] = {};
        DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(m_code), LANG_USER_DEFAULT, system, 256, nullptr);
        // One line in the owner's log: the system's line end goes.
        while (n > 0 && (system[n - 1] == u'\r' || system[n - 1] == u'\n')) system[--n] = 0;
        m_message = WcsFormat(u"%s(0x%08x):%s", m_text, static_cast<unsigned>(m_code), system);
        m_formatted = true;
    }
    return m_message.c_str();
}

// --- descriptor ownership --------------------------------------------------

CBlockingSocket::CBlockingSocket()
{
    WSADATA data;
    // Remembered so that the destructor calls WSACleanup only for a start that succeeded.
    m_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

CBlockingSocket::~CBlockingSocket()
{
    Close();
    SetRateLimiter(nullptr);
    if (m_started) WSACleanup();
}

// A socket whose close is pending already counts as gone. The value returned is not protected from
// a close by another thread; system calls need BeginUse for that.
SOCKET CBlockingSocket::GetHandle()
{
    std::lock_guard<std::mutex> lock(m_handleLock);
    return m_closePending ? INVALID_SOCKET : m_socket;
}

// While the count is above zero the descriptor stays open, so its number cannot be given to
// another file in the middle of a system call. Each successful call needs one EndUse; a refused
// one was not counted and must not have any.
SOCKET CBlockingSocket::BeginUse()
{
    std::lock_guard<std::mutex> lock(m_handleLock);
    if (m_socket == INVALID_SOCKET || m_closePending) return INVALID_SOCKET;
    ++m_users;
    return m_socket;
}

// Uses nest, as when ReceiveWait calls SlicedWait, so a postponed close happens only when the
// outermost one ends.
void CBlockingSocket::EndUse()
{
    std::unique_lock<std::mutex> lock(m_handleLock);
    if (--m_users == 0 && m_closePending) CloseLocked(lock);
}

// Replaces the held descriptor without closing it, so an old one has to be closed beforehand.
void CBlockingSocket::AdoptHandle(SOCKET s)
{
    std::lock_guard<std::mutex> lock(m_handleLock);
    m_socket = s;
    m_closePending = false;
}

// The caller holds m_handleLock through lock. Calling it again after the close, or while one is
// pending, does nothing.
void CBlockingSocket::CloseLocked(std::unique_lock<std::mutex>& lock)
{
    if (m_socket == INVALID_SOCKET) return;
    if (m_users > 0) {
        // Another thread waits on it: end the wait now, close when it leaves.
        if (!m_closePending) {
            ::shutdown(m_socket, SHUT_RDWR);
            // From here BeginUse refuses newcomers, so the count can only fall and the close is
            // sure to come.
            m_closePending = true;
        }
        return;
    }
    ::shutdown(m_socket, SHUT_WR);
    ::shutdown(m_socket, SHUT_RD);
    closesocket(m_socket);
    m_socket = INVALID_SOCKET;
    m_closePending = false;
}

// Hands the open descriptor to the caller, who must close it. Refused while a thread uses it or a
// close is pending, since EndUse would otherwise have nothing left to close, or two owners would
// share it.
SOCKET CBlockingSocket::Detach()
{
    std::lock_guard<std::mutex> lock(m_handleLock);
    if (m_users > 0 || m_closePending) return INVALID_SOCKET;
    const SOCKET s = m_socket;
    m_socket = INVALID_SOCKET;
    m_state = SOCKET_STATE_CLOSED;
    return s;
}

void CBlockingSocket::Close()
{
    int state = m_state.load();
    // A failed exchange reloads state and the test runs again. SOCKET_STATE_FAILED is never
    // overwritten here, so a later ReportError can still tell that the connection broke.
    while (state != SOCKET_STATE_FAILED && !m_state.compare_exchange_weak(state, SOCKET_STATE_CLOSED)) {
    }
    // The send time-out belongs to the descriptor; with the flag left set, SendWait would skip its
    // poll on the next socket.
    m_sendTimeoutSet = 0;
    std::unique_lock<std::mutex> lock(m_handleLock);
    CloseLocked(lock);
}

void CBlockingSocket::Cancel()
{
    // Set before the close: the shutdown wakes a waiting thread, which must find the flag or it
    // would take the wake-up for data. It stays set until Connect or Listen clears it.
    m_cancelled.store(1);
    Close();
}

// A listening socket gives 0 too. A peer that has gone away is not noticed here, only once a
// receive or send meets it.
int CBlockingSocket::IsConnected()
{
    if (GetHandle() == INVALID_SOCKET || m_cancelled.load()) return 0;
    const int state = m_state.load();
    if (state == SOCKET_STATE_CONNECTED) return 1;
    if (state == SOCKET_STATE_OWNER4) return 2;
    return 0;
}

int CBlockingSocket::GetLastSocketError() { return WSAGetLastError(); }

// The caller owns the new object.
IBlockingSocket* CBlockingSocket::NewSocket() { return new CBlockingSocket(); }

// The sink is not owned and is read without a lock: set it before other threads use the socket,
// and keep it alive as long.
void CBlockingSocket::SetNotify(void* ownerContext, IBlockingSocketNotify* sink)
{
    m_ownerContext = ownerContext;
    m_sink = sink;
}

void CBlockingSocket::NotifyStatus(const WCHAR* text)
{
    if (m_sink) m_sink->OnSocketStatus(m_ownerContext, text);
}

void CBlockingSocket::ReportError(const char* operation, int code)
{
    // -1 stands for the thread's last error, read first because later calls may replace it.
    if (code == -1) code = WSAGetLastError();
    std::string head = "winsock:";
    // 8 characters of prefix, at most 112 of operation and 7 of ":error:" make 127, which just
    // fits the exception's buffer.
    head.append(operation ? operation : "", 0, 112);
    if (code != 0) head += ":error:";
    int kind = 0;
    if (IsClosingCode(code)) {
        if (GetHandle() != INVALID_SOCKET) {
            // Stored before Close, which keeps a failed state but turns the others into closed.
            m_state.store(code == WSAENETDOWN || code == WSAESHUTDOWN ? SOCKET_STATE_CLOSED : SOCKET_STATE_FAILED);
            Close();
        }
        kind = 1;
    } else if (m_state.load() >= SOCKET_STATE_FAILED) {
        kind = 1;
    }
    // Without a sink no text is built, but the socket has been closed above all the same.
    if (!m_sink) return;
    CBlockingSocketException record(kind, code, Widen(head.c_str()).c_str());
    NotifyStatus(record.GetErrorMessage());
}

// --- connect, listen, accept -------------------------------------------------

addrinfo* CBlockingSocket::Resolve(const char* host, const char* service, int flags, int family, const char* operation)
{
    addrinfo hints{};
    hints.ai_flags = flags;
    hints.ai_family = MapFamily(family);
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    const int rc = getaddrinfo(host, service, &hints, &results);
    if (rc == 0) return results;
    // errno goes along because a resolver's system error keeps its cause there. On success the
    // list belongs to the caller, who frees it with freeaddrinfo.
    ReportError(operation, WsaFromResolver(rc, errno));
    return nullptr;
}

// Tries the resolved addresses in order until one connects. localAddress is only a preference: one
// that is not numeric, or not of the target's family, is passed over. Only a failed name lookup is
// reported to the sink; a refused connect just returns FALSE.
BOOL CBlockingSocket::Connect(const char* host, UINT port, int family, const char* localAddress)
{
    if (!host || !*host) return FALSE;
    if (m_state.load() == SOCKET_STATE_OWNER1) return TRUE;
    if (GetHandle() != INVALID_SOCKET) Close();
    // Bytes pushed back from an earlier connection must not be read as the new one's.
    m_readAhead.clear();
    // Cleared before the lookup, so that a Cancel arriving during it still stops the loop below.
    m_cancelled.store(0);
    const std::string service = std::to_string(port);

    sockaddr_storage local{};
    socklen_t localLength = 0;
    if (localAddress && *localAddress) {
        addrinfo hints{};
        hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(localAddress, "0", &hints, &found) == 0 && found) {
            std::memcpy(&local, found->ai_addr, found->ai_addrlen);
            localLength = found->ai_addrlen;
        }
        if (found) freeaddrinfo(found);
    }

    addrinfo* results = Resolve(host, service.c_str(), 0, family, "Connect");
    if (!results) return FALSE;
    bool connected = false;
    int connectedFamily = family;
    for (addrinfo* ai = results; ai && !connected && !IsCancelled(); ai = ai->ai_next) {
        const SOCKET s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (s == INVALID_SOCKET) continue;
        if (localLength && local.ss_family == ai->ai_family)
            (void)::bind(s, reinterpret_cast<const sockaddr*>(&local), localLength);
        // Held as the socket while connecting, so that Cancel aborts it.
        AdoptHandle(s);
        {
            // The block ends this use before the cleanup below; still counted, it would turn that
            // close into a pending one. Comparing the handle with s catches a Cancel that closed
            // the socket just after it was adopted.
            CUse use(*this);
            connected = use.Handle() == s && !IsCancelled() && ::connect(s, ai->ai_addr, ai->ai_addrlen) == 0;
        }
        if (connected) {
            connectedFamily = ai->ai_family == AF_INET6 ? SOCKET_FAMILY_IPV6 : SOCKET_FAMILY_IPV4;
        } else {
            // Drops only the descriptor before the next address is tried; m_state is left as it
            // was.
            std::unique_lock<std::mutex> lock(m_handleLock);
            CloseLocked(lock);
        }
    }
    freeaddrinfo(results);
    m_host = host;
    m_port = port;
    m_family = connectedFamily;
    if (!connected || IsCancelled()) {
        // The connect succeeded but a Cancel came in after it, so the connection is given up.
        if (connected) Close();
        return FALSE;
    }
    m_state.store(SOCKET_STATE_CONNECTED);
    // Allows the firewall hint once more for the new connection.
    m_dataReceived = 0;
    return TRUE;
}

// Takes numeric addresses only. A null address means every local one, and port 0 lets the system
// choose, which GetLocalAddr can then tell. The first address that can be bound is used.
BOOL CBlockingSocket::Listen(UINT port, int family, const char* address)
{
    if (m_state.load() == SOCKET_STATE_LISTENING) return TRUE;
    const std::string service = std::to_string(port);
    addrinfo* results = Resolve(address, service.c_str(), AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV, family, "Listen");
    if (!results) return FALSE;
    m_cancelled.store(0);
    SOCKET bound = INVALID_SOCKET;
    int bindError = 0;
    for (addrinfo* ai = results; ai && bound == INVALID_SOCKET; ai = ai->ai_next) {
        // Non-blocking, so that accepted sockets start non-blocking too.
        const SOCKET s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (s == INVALID_SOCKET) {
            bindError = WsaSetLastErrorFromErrno();
            continue;
        }
        const int one = 1;
        // Keeps the IPv6 socket off IPv4, so that a separate IPv4 socket can hold the same port
        // whatever the system's default.
        if (ai->ai_family == AF_INET6) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        // A port whose last connections linger in TIME_WAIT can be listened
        // on again at once, as under Winsock; a port someone listens on
        // still cannot.
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(s, ai->ai_addr, ai->ai_addrlen) == 0) {
            bound = s;
        } else {
            // Saved before closesocket, which may change the last error; the report after the loop
            // needs it.
            bindError = WsaSetLastErrorFromErrno();
            closesocket(s);
        }
    }
    freeaddrinfo(results);
    if (bound == INVALID_SOCKET) {
        ReportError("Bind", bindError);
        return FALSE;
    }
    if (::listen(bound, 64) != 0) {
        const int error = WsaSetLastErrorFromErrno();
        closesocket(bound);
        ReportError("Listen", error);
        return FALSE;
    }
    AdoptHandle(bound);
    m_state.store(SOCKET_STATE_LISTENING);
    return TRUE;
}

BOOL CBlockingSocket::Accept(SOCKET listener)
{
    // Accepted sockets inherit nothing on Linux: keep them non-blocking as
    // a non-blocking listener's accepted sockets are under Winsock.
    const SOCKET s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (s == INVALID_SOCKET) {
        const int error = WsaSetLastErrorFromErrno();
        // Both codes are ordinary on a non-blocking listener: a signal, or a client gone before it
        // was accepted.
        if (error != WSAEINTR && error != WSAEWOULDBLOCK) ReportError("Accept", error);
        return FALSE;
    }
    // Done only after a successful accept, so a failed one leaves the current connection
    // untouched.
    if (GetHandle() != INVALID_SOCKET) Close();
    AdoptHandle(s);
    m_state.store(SOCKET_STATE_CONNECTED);
    m_dataReceived = 0;
    return TRUE;
}

// --- waits, receive, send ------------------------------------------------

int CBlockingSocket::WholeWait(int timeoutMs)
{
    // -1 means 30 s and anything lower 60 s; 0 stays 0 and looks just once.
    if (timeoutMs == -1) return 30000;
    if (timeoutMs < -1) return 60000;
    return timeoutMs;
}

// Passes timeoutMs on as it is, without the defaults of WholeWait. A time-out gives WSAEWOULDBLOCK
// in code.
BOOL CBlockingSocket::WaitFor(short what, int timeoutMs, DWORD* code)
{
    CUse use(*this);
    if (use.Handle() == INVALID_SOCKET) {
        SetCode(code, WSAENOTCONN);
        return FALSE;
    }
    const int rc = WsaWaitSocket(use.Handle(), what, timeoutMs);
    // The shutdown done by Cancel makes the socket look ready, so readiness alone proves nothing.
    if (rc == 1 && IsCancelled()) {
        SetCode(code, WSAEINTR);
        return FALSE;
    }
    SetCode(code, rc == 1 ? 0 : rc == 0 ? WSAEWOULDBLOCK : WSAGetLastError());
    return rc == 1;
}

BOOL CBlockingSocket::WaitReadable(int timeoutMs, DWORD* code)
{
    // Pushed-back bytes are invisible to the system's poll, which could wait the whole time-out
    // although data is at hand.
    if (!m_readAhead.empty()) {
        SetCode(code, 0);
        return TRUE;
    }
    return WaitFor(WSA_POLL_READ, timeoutMs, code);
}

// Goes in front of what is already held: "AB" pushed while "CD" waits is read as "ABCD". The
// buffer has no lock, so this belongs on the receiving thread.
void CBlockingSocket::PushBack(const void* data, int length)
{
    if (data && length > 0) m_readAhead.insert(0, static_cast<const char*>(data), static_cast<size_t>(length));
}
BOOL CBlockingSocket::WaitWritable(int timeoutMs, DWORD* code) { return WaitFor(WSA_POLL_WRITE, timeoutMs, code); }

void CBlockingSocket::ReportFirewallHint()
{
    if (m_dataReceived) return;
    NotifyStatus(WcsFormat(u"Waiting Recv::Timeout, port(%d) may be blocked by firewall?", static_cast<int>(m_port)).c_str());
    // The flag also serves as "hint given", so the text comes at most once per connection.
    m_dataReceived = 1;
}

// 1 when ready, 0 on time-out or when the connection has ended, -1 with error filled in. The use
// is held across all slices, so the descriptor stays the same one throughout.
int CBlockingSocket::SlicedWait(short what, int wholeMs, int slices, bool hintOnTimeout, int* error)
{
    CUse use(*this);
    if (use.Handle() == INVALID_SOCKET) {
        *error = WSAENOTCONN;
        return -1;
    }
    // Rounded up so that the slices cover the whole wait: 25000 ms in 3 slices gives 8334, 8334
    // and 8332. With slices at 0 or below, one wait takes it all.
    const int slice = slices > 0 ? (wholeMs + slices - 1) / slices : wholeMs;
    int left = wholeMs;
    for (int i = 0; i < slices || slices <= 0; ++i) {
        const int wait = std::min(left, slice);
        const int rc = WsaWaitSocket(use.Handle(), what, wait);
        // Tested before rc, since a cancelled wait can also come back as ready.
        if (IsCancelled()) {
            *error = WSAEINTR;
            return -1;
        }
        if (rc == 1) return 1;
        if (rc == SOCKET_ERROR) {
            *error = WSAGetLastError();
            return -1;
        }
        if (hintOnTimeout) ReportFirewallHint();
        left -= wait;
        if (left <= 0 || !IsConnected()) break;
    }
    return 0;
}

// Returns the bytes read; 0 when the peer closed or there is no socket, told apart by code; -1 for
// a time-out or failure.
int CBlockingSocket::ReceiveWait(void* buffer, int size, int timeoutMs, DWORD* code)
{
    CUse use(*this);
    if (use.Handle() == INVALID_SOCKET) {
        SetCode(code, WSAENOTCONN);
        return 0;
    }
    if (size <= 0 || !buffer) {
        // recv would answer 0, which means the peer closed.
        SetCode(code, WSAEINVAL);
        return -1;
    }
    const int whole = WholeWait(timeoutMs);
    // Rounded up: the default of 30000 ms makes 3 slices, 25000 ms also 3, and 10000 ms or less a
    // single one.
    const int slices = whole <= kSliceMs ? 1 : (whole + kSliceMs - 1) / kSliceMs;
    int error = 0;
    const int ready = SlicedWait(WSA_POLL_READ, whole, slices, true, &error);
    if (ready < 0) {
        // A cancel from another thread ends the wait at once.
        if (error == WSAEINTR) Close();
        SetCode(code, error);
        return -1;
    }
    if (ready == 0) {
        SetCode(code, WSAEWOULDBLOCK);
        return -1;
    }
    const ssize_t n = ::recv(use.Handle(), buffer, static_cast<size_t>(size), 0);
    if (n > 0) {
        m_dataReceived = 1;
        SetCode(code, 0);
        return static_cast<int>(n);
    }
    if (n == 0) {
        // This thread still counts as a user, so the descriptor is only shut down here and closed
        // when use goes out of scope.
        Close();
        SetCode(code, WSAESHUTDOWN);
        return 0;
    }
    SetCode(code, WsaSetLastErrorFromErrno());
    return -1;
}

// Channel 0 is sending, 1 receiving. A quota of -1 means no limit; otherwise the result lies
// between 1 and n, so a transfer always advances: n 1000 with quota 400 gives 400, with quota 0
// gives 1.
int CBlockingSocket::LimitChunk(int channel, int n)
{
    if (!m_limiter || n <= 0) return n;
    const LONG quota = m_limiter->Wait(channel, 1);
    if (quota == -1) return n;
    return quota < 1 ? 1 : (quota < n ? static_cast<int>(quota) : n);
}

// Charged after the transfer with what really moved; time-outs and errors cost nothing.
void CBlockingSocket::Charge(int channel, int n)
{
    if (m_limiter && n > 0) m_limiter->Consume(channel, n);
}

int CBlockingSocket::Receive(void* buffer, int size, int timeoutMs, DWORD* code)
{
    // Served without a wait, a charge or an open socket. The read is not topped up from the
    // network: with 10 bytes held and size 4 it returns 4 and keeps 6.
    if (!m_readAhead.empty() && buffer && size > 0) {
        const size_t n = m_readAhead.size() < static_cast<size_t>(size) ? m_readAhead.size() : static_cast<size_t>(size);
        std::memcpy(buffer, m_readAhead.data(), n);
        m_readAhead.erase(0, n);
        SetCode(code, 0);
        return static_cast<int>(n);
    }
    if (GetHandle() == INVALID_SOCKET) {
        SetCode(code, WSAENOTCONN);
        return -1;
    }
    const int n = ReceiveWait(buffer, LimitChunk(1, size), timeoutMs, code);
    Charge(1, n);
    return n;
}

// May send less than length. Returns -1 for a time-out or a missing socket, and 0 for an error
// that was already reported.
int CBlockingSocket::SendWait(const void* data, int length, int timeoutMs, DWORD* code)
{
    CUse use(*this);
    if (use.Handle() == INVALID_SOCKET) {
        SetCode(code, WSAENOTCONN);
        return -1;
    }
    const int whole = WholeWait(timeoutMs);
    // With a send time-out set on the socket the poll is skipped and the retry loop does the
    // waiting. The deadline is taken after the poll, so a call can last nearly twice the time-out.
    if (!m_sendTimeoutSet && !WaitWritable(whole, code)) return -1;
    // A full buffer is tried again every millisecond, but not past the
    // time-out: a peer that stops reading cannot hold the sender for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(whole);
    for (;;) {
        // Only what fits now: a blocking send of a large piece would wait
        // for the peer without any time-out.
        const ssize_t n = ::send(use.Handle(), data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            SetCode(code, 0);
            return static_cast<int>(n);
        }
        const int error = WsaSetLastErrorFromErrno();
        // A cancelled send does not retry; it falls through to the report.
        if ((error == WSAEWOULDBLOCK || error == WSAENOBUFS) && !IsCancelled()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                SetCode(code, error);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ReportError("Send", error);
        SetCode(code, error);
        return 0;
    }
}

int CBlockingSocket::SendPiece(const void* data, int length, int timeoutMs, DWORD* code)
{
    return SendWait(data, length, timeoutMs, code);
}

// -1 only when there was no socket to begin with; otherwise the bytes sent, which can be fewer
// than length.
int CBlockingSocket::SendAll(const void* data, int length, int timeoutMs, DWORD* code)
{
    if (GetHandle() == INVALID_SOCKET) {
        SetCode(code, WSAENOTCONN);
        return -1;
    }
    return SendPieces(data, length, timeoutMs, code);
}

// A short count means the call gave up, with code from the last attempt: 600 of 1000 bytes
// followed by three time-outs returns 600.
int CBlockingSocket::SendPieces(const void* data, int length, int timeoutMs, DWORD* code)
{
    SetCode(code, 0);
    const char* p = static_cast<const char*>(data);
    int sent = 0;
    // A failed wait or a send that moved nothing is a fruitless pass; three
    // in a row end the call, so a connection that neither fails nor moves
    // cannot hold the caller for ever.
    int fruitless = 0;
    while (sent < length) {
        const int n = SendPiece(p + sent, LimitChunk(0, length - sent), timeoutMs, code);
        if (n <= 0) {
            // An error that closed the socket ends the loop at once; one that left it open counts
            // as a fruitless pass.
            if (GetHandle() == INVALID_SOCKET || IsCancelled() || ++fruitless >= 3) break;
            continue;
        }
        fruitless = 0;
        Charge(0, n);
        sent += n;
    }
    return sent;
}

// --- addresses, modes, options ---------------------------------------------

BOOL FormatSocketAddress(const sockaddr* address, socklen_t length, std::string& text, UINT* port, BOOL stripZone)
{
    char host[1025];
    char service[32];
    const int rc = getnameinfo(address, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
    if (rc != 0) {
        // Left as the last error, which the address methods report by passing -1.
        WSASetLastError(WsaFromResolver(rc, errno));
        return FALSE;
    }
    if (port) {
        if (address->sa_family == AF_INET) *port = ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
        else if (address->sa_family == AF_INET6) *port = ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    }
    text = host;
    // Turns "fe80::1%eth0" into "fe80::1"; the zone has meaning only on this machine.
    if (stripZone && address->sa_family == AF_INET6) {
        const size_t zone = text.find('%');
        if (zone != std::string::npos) text.resize(zone);
    }
    return TRUE;
}

// Each failing branch leaves its cause in the last error, which the shared report at the end picks
// up.
BOOL CBlockingSocket::GetPeerAddr(std::string& text, UINT* port, BOOL stripZone)
{
    CUse use(*this);
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    if (use.Handle() == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
    } else if (::getpeername(use.Handle(), reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        WsaSetLastErrorFromErrno();
    } else if (FormatSocketAddress(reinterpret_cast<sockaddr*>(&a), length, text, port, stripZone)) {
        return TRUE;
    }
    ReportError("GetPeerAddr", -1);
    return FALSE;
}

namespace {
bool LocalName(SOCKET s, sockaddr_storage& a, socklen_t& length)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        // getsockname overwrites the length, so it is set again for each attempt.
        length = sizeof a;
        if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0) return true;
        // Only "in progress" is worth another try, up to 50 times a millisecond apart.
        if (WsaSetLastErrorFromErrno() != WSAEINPROGRESS) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
}

DWORD CBlockingSocket::GetLocalIPv4(UINT* port)
{
    CUse use(*this);
    sockaddr_storage a{};
    socklen_t length = 0;
    if (use.Handle() == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
    } else if (LocalName(use.Handle(), a, length)) {
        // Not an error, so nothing is reported; port stays as it was.
        if (a.ss_family != AF_INET) return 0;
        const sockaddr_in* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        if (port) *port = ntohs(v4->sin_port);
        return ntohl(v4->sin_addr.s_addr);
    }
    ReportError("GetLocalIPV4", -1);
    return 0;
}

BOOL CBlockingSocket::GetLocalAddr(int* family, std::string& text, UINT* port, BOOL stripZone)
{
    CUse use(*this);
    sockaddr_storage a{};
    socklen_t length = 0;
    if (use.Handle() == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
    } else if (LocalName(use.Handle(), a, length)) {
        const int f = a.ss_family == AF_INET ? SOCKET_FAMILY_IPV4 : a.ss_family == AF_INET6 ? SOCKET_FAMILY_IPV6 : 0;
        // Remembers the family the system reports, which may differ from the one asked for.
        if (f) m_family = f;
        if (family) *family = f;
        if (FormatSocketAddress(reinterpret_cast<sockaddr*>(&a), length, text, port, stripZone)) return TRUE;
    }
    ReportError("GetLocalAddr", -1);
    return FALSE;
}

BOOL CBlockingSocket::SetBlockMode(int on)
{
    CUse use(*this);
    // Nonzero makes the socket non-blocking, despite the method's name; only the low byte of on
    // counts.
    unsigned long nonBlocking = static_cast<unsigned char>(on);
    if (use.Handle() != INVALID_SOCKET && ioctlsocket(use.Handle(), FIONBIO, &nonBlocking) == 0) return TRUE;
    const int error = use.Handle() == INVALID_SOCKET ? WSAENOTSOCK : WSAGetLastError();
    // A missing socket is answered with FALSE alone, without a line to the sink.
    if (error != WSAENOTSOCK) ReportError("SetBlockMode", error);
    return FALSE;
}

BOOL CBlockingSocket::SetTimeouts(int which, int milliseconds)
{
    CUse use(*this);
    if (use.Handle() == INVALID_SOCKET) return FALSE;
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    // The rest below a second, in microseconds: 1500 ms becomes 1 s and 500000.
    tv.tv_usec = (milliseconds % 1000) * 1000;
    bool ok = true;
    if (which & SOCKET_TIMEOUT_SEND) {
        const bool set = ::setsockopt(use.Handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
        // Makes SendWait skip its poll until Close clears the flag.
        m_sendTimeoutSet = set;
        ok = ok && set;
    }
    // ok is tested last, so the receive time-out is set even when the send one failed.
    if (which & SOCKET_TIMEOUT_RECEIVE) ok = ::setsockopt(use.Handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 && ok;
    return ok;
}

// The wrapper object is owned here, the limiter passed in is not deleted. While one is set another
// is ignored: pass null first to change it. There is no lock, so no transfer may be running.
void CBlockingSocket::SetRateLimiter(CRateLimiter* limiter)
{
    if (!limiter) {
        delete m_limiter;
        m_limiter = nullptr;
    } else if (!m_limiter) {
        m_limiter = new CRateLimiterObject(limiter);
    }
}
