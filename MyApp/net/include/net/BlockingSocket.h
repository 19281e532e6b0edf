// The program's own TCP socket: connect by host name (IPv4 or IPv6),
// listen and accept, send everything, receive with a time-out, address
// texts, an optional bandwidth limit and a status sink that receives every
// error and warning as text.
//
// Nothing here throws. Operations return a success flag or a byte count,
// hand the Winsock code back through the optional "code" out-parameter
// (0 on success) and report a readable text to the sink.
//
// One thread uses a socket at a time; Cancel (and Close) may come from
// another thread to end a blocked wait at once. They shut the connection
// down there; the descriptor itself is closed by the thread that waits
// (or by the caller when nobody waits), so it is never reused under a wait.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/winsock.h"
#include "platform/wintypes.h"

class CRateLimiter;
class CRateLimiterObject;

// The socket's status sink; the base does nothing with a text.
class IBlockingSocketNotify {
public:
    virtual ~IBlockingSocketNotify() = default;
    virtual void OnSocketStatus(void* ownerContext, const WCHAR* text) {}
};

// The record ReportError builds its text from; nothing throws it.
class CBlockingSocketException {
public:
    // kind 1: the error closed the connection or it was already closed.
    CBlockingSocketException(int kind, int code, const WCHAR* text);
    virtual ~CBlockingSocketException() = default;
    virtual int GetKind() const { return m_kind; }
    virtual int GetErrorCode() const { return m_code; }
    // The text alone for code 0, else "%s(0x%08x):%s" with the text, the
    // code and the system's message for it (without its line end).
    virtual const WCHAR* GetErrorMessage();

private:
    int m_kind;
    int m_code;
    WCHAR m_text[128];
    std::u16string m_message;
    bool m_formatted = false;
};

// States of a socket.
constexpr int SOCKET_STATE_NEW = 0;
constexpr int SOCKET_STATE_OWNER1 = 1;      // the owner's; Connect succeeds at once
constexpr int SOCKET_STATE_LISTENING = 2;
constexpr int SOCKET_STATE_CONNECTED = 3;
constexpr int SOCKET_STATE_OWNER4 = 4;      // the owner's; IsConnected reports 2
constexpr int SOCKET_STATE_FAILED = 5;      // closed by a connection failure
constexpr int SOCKET_STATE_CLOSED = 6;

// Address families of Connect and Listen.
constexpr int SOCKET_FAMILY_ANY = 0;
constexpr int SOCKET_FAMILY_IPV4 = 1;
constexpr int SOCKET_FAMILY_IPV6 = 2;

// SetTimeouts bits.
constexpr int SOCKET_TIMEOUT_RECEIVE = 1;
constexpr int SOCKET_TIMEOUT_SEND = 2;

// Time-outs are milliseconds; -1 means 30 s and anything below -1 60 s.
class IBlockingSocket {
public:
    virtual ~IBlockingSocket() = default;
    virtual IBlockingSocket* NewSocket() = 0;
    virtual int GetState() = 0;
    virtual void SetState(int state) = 0;
    // 0 without a socket or once cancelled; 1 connected, 2 in state 4.
    virtual int IsConnected() = 0;
    virtual SOCKET GetHandle() = 0;
    virtual int GetLastSocketError() = 0;
    virtual int IsCancelled() = 0;
    virtual void Close() = 0;
    virtual void Cancel() = 0;
    virtual BOOL Connect(const char* host, UINT port, int family, const char* localAddress) = 0;
    virtual BOOL Listen(UINT port, int family, const char* address) = 0;
    virtual BOOL Accept(SOCKET listener) = 0;
    // The bytes sent; -1 (WSAENOTCONN) without a socket.
    virtual int SendAll(const void* data, int length, int timeoutMs, DWORD* code) = 0;
    // The bytes received, 0 when the peer closed, -1 on time-out or error.
    virtual int Receive(void* buffer, int size, int timeoutMs, DWORD* code) = 0;
    virtual BOOL GetPeerAddr(std::string& text, UINT* port, BOOL stripZone) = 0;
    // Host byte order; 0 for a socket that is not IPv4.
    virtual DWORD GetLocalIPv4(UINT* port) = 0;
    virtual BOOL GetLocalAddr(int* family, std::string& text, UINT* port, BOOL stripZone) = 0;
    virtual int GetAddressFamily() = 0;
    virtual BOOL WaitReadable(int timeoutMs, DWORD* code) = 0;
    virtual BOOL WaitWritable(int timeoutMs, DWORD* code) = 0;
    // on nonzero: non-blocking.
    virtual BOOL SetBlockMode(int on) = 0;
    virtual BOOL SetTimeouts(int which, int milliseconds) = 0;
    virtual void SetRateLimiter(CRateLimiter* limiter) = 0;
    virtual void SetNotify(void* ownerContext, IBlockingSocketNotify* sink) = 0;
    virtual void NotifyStatus(const WCHAR* text) = 0;
    // Bytes read ahead by the owner (a proxy handshake that got the
    // server's first bytes with its reply): the next receives return them
    // before anything from the connection. Dropped by the next Connect.
    virtual void PushBack(const void* data, int length) = 0;
};

class CBlockingSocket : public IBlockingSocket {
public:
    CBlockingSocket();
    ~CBlockingSocket() override;
    CBlockingSocket(const CBlockingSocket&) = delete;
    CBlockingSocket& operator=(const CBlockingSocket&) = delete;

    IBlockingSocket* NewSocket() override;
    int GetState() override { return m_state.load(); }
    void SetState(int state) override { m_state.store(state); }
    int IsConnected() override;
    SOCKET GetHandle() override;
    int GetLastSocketError() override;
    int IsCancelled() override { return m_cancelled.load() == 1; }
    void Close() override;
    // Hands the connection's descriptor over: it is neither shut down nor
    // closed here any more (INVALID_SOCKET while another thread uses it).
    SOCKET Detach();
    void Cancel() override;
    BOOL Connect(const char* host, UINT port, int family, const char* localAddress) override;
    BOOL Listen(UINT port, int family, const char* address) override;
    BOOL Accept(SOCKET listener) override;
    int SendAll(const void* data, int length, int timeoutMs, DWORD* code) override;
    int Receive(void* buffer, int size, int timeoutMs, DWORD* code) override;
    BOOL GetPeerAddr(std::string& text, UINT* port, BOOL stripZone) override;
    DWORD GetLocalIPv4(UINT* port) override;
    BOOL GetLocalAddr(int* family, std::string& text, UINT* port, BOOL stripZone) override;
    int GetAddressFamily() override { return m_family; }
    BOOL WaitReadable(int timeoutMs, DWORD* code) override;
    BOOL WaitWritable(int timeoutMs, DWORD* code) override;
    BOOL SetBlockMode(int on) override;
    BOOL SetTimeouts(int which, int milliseconds) override;
    void SetRateLimiter(CRateLimiter* limiter) override;
    void SetNotify(void* ownerContext, IBlockingSocketNotify* sink) override;
    void NotifyStatus(const WCHAR* text) override;
    void PushBack(const void* data, int length) override;

    // The waiting receive behind Receive and one wait-and-send behind
    // SendAll.
    int ReceiveWait(void* buffer, int size, int timeoutMs, DWORD* code);
    int SendWait(const void* data, int length, int timeoutMs, DWORD* code);
    // Reports "winsock:<operation>[:error:]" with the code's text; code -1
    // takes the thread's socket error. A closing code closes the socket.
    void ReportError(const char* operation, int code);

    const std::string& GetHost() const { return m_host; }
    UINT GetPort() const { return m_port; }

protected:
    // -1 for T = -1, below -1 60 s, else T.
    static int WholeWait(int timeoutMs);
    // The rate limiter's quota for a piece of n bytes on the channel (0
    // send, 1 receive): n when unlimited, else at most the quota and at
    // least 1. Charge books what was moved.
    int LimitChunk(int channel, int n);
    void Charge(int channel, int n);
    // Waits in slices of at most 10 s for the socket to become readable
    // (or writable), going on only while IsConnected. 1 ready, 0 time-out
    // (the firewall hint reported after the first empty slice when
    // hintOnTimeout), -1 with *error for a wait error or a cancel
    // (WSAEINTR).
    int SlicedWait(short what, int wholeMs, int slices, bool hintOnTimeout, int* error);
    BOOL WaitFor(short what, int timeoutMs, DWORD* code);
    // Sends the whole buffer in pieces of SendPiece, each within the rate
    // limiter's quota, until it is sent, the socket is gone or three passes
    // in a row moved nothing. The bytes sent.
    int SendPieces(const void* data, int length, int timeoutMs, DWORD* code);
    virtual int SendPiece(const void* data, int length, int timeoutMs, DWORD* code);
    // getaddrinfo for stream sockets; a failure is reported as operation.
    addrinfo* Resolve(const char* host, const char* service, int flags, int family, const char* operation);
    // The firewall hint, at most once per connection and never after data.
    void ReportFirewallHint();

    // A thread about to wait on the descriptor holds a use, so that a Close
    // from another thread only shuts the connection down and leaves the
    // close itself to the last user.
    SOCKET BeginUse();
    void EndUse();
    class CUse {
    public:
        explicit CUse(CBlockingSocket& s) : m_s(s), m_handle(s.BeginUse()) {}
        ~CUse() { if (m_handle != INVALID_SOCKET) m_s.EndUse(); }
        SOCKET Handle() const { return m_handle; }
    private:
        CBlockingSocket& m_s;
        SOCKET m_handle;
    };
    // Stores a descriptor made by this thread as the socket.
    void AdoptHandle(SOCKET s);

    void* m_ownerContext = nullptr;
    IBlockingSocketNotify* m_sink = nullptr;
    std::atomic<int> m_state{SOCKET_STATE_NEW};
    int m_started = 0;
    std::atomic<int> m_sendTimeoutSet{0};   // cleared by a Close from any thread
    std::atomic<int> m_cancelled{0};
    std::string m_host;
    UINT m_port = 0;
    int m_family = SOCKET_FAMILY_ANY;
    int m_dataReceived = 0;
    CRateLimiterObject* m_limiter = nullptr;
    std::string m_readAhead;

private:
    std::mutex m_handleLock;
    SOCKET m_socket = INVALID_SOCKET;
    int m_users = 0;
    bool m_closePending = false;
    void CloseLocked(std::unique_lock<std::mutex>& lock);
};

// getnameinfo with numeric host and service; the port of IPv4 and IPv6
// addresses; with stripZone an IPv6 text ends before its '%'. False with
// the thread's socket error set on failure.
BOOL FormatSocketAddress(const sockaddr* address, socklen_t length, std::string& text, UINT* port, BOOL stripZone);
