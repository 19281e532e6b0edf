// Data connections: passive, extended passive and active mode, plain or
// TLS, the transfer command with its restart offset, the receive and send
// loops and the supervisor of a file transfer's data thread.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <random>
#include <thread>

#include "filesys/TransferData.h"
#include "foundation/NetAddress.h"
#include "ftp/FtpClient.h"
#include "ftp/FtpProxy.h"
#include "ftp/PublicAddress.h"
#include "net/BlockingSocketOpenSSL.h"
#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/wstr.h"
#include "tasks/FtpFirewall.h"

namespace nsFTP {

namespace {

// Uploads up to this size are sent without a data thread.
constexpr uint64_t kFtpInlineUpload = 64 * 1024;

// The shared state of active mode. Parallel workers of one task each run
// a client, so the counter and the cached address are read and written
// under one lock.
struct ActiveModeState {
    std::mutex lock;
    // Zero, or a value outside the configured range, means no port has been picked yet;
    // CreateDataListener then starts at a random port of the range.
    uint32_t nextPort = 0;
    int cachedFamily = 0;   // 0: no cached address
    // Means something only while cachedFamily is not 0; ChooseActiveAddress sets both under the
    // lock.
    std::string cachedAddress;
};

// The state is built on first use, which C++ makes thread-safe, and all clients of the process
// share this one instance.
ActiveModeState& ActiveState()
{
    static ActiveModeState state;
    return state;
}

bool Contains(const std::u16string& s, const char16_t* part) { return s.find(part) != std::u16string::npos; }

// Passing -1 as the length makes the count include the terminator, so "abc" gives n = 4, is
// converted into 4 bytes and then cut to 3. A failed conversion gives 0 and ends as an empty
// string, as null input does.
std::string NarrowAcp(const WCHAR* text)
{
    std::string out;
    if (!text || !*text) return out;
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return out;
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// Returns null for an unknown kind. TransferOnce uses that as its validity check, so
// SendTransferCommand can build a string from the result without testing it again.
const WCHAR* CommandOf(int kind)
{
    switch (kind) {
    case FTP_KIND_LIST: return u"LIST";
    case FTP_KIND_NLST: return u"NLST";
    case FTP_KIND_MLSD: return u"MLSD";
    case FTP_KIND_RETR: return u"RETR";
    case FTP_KIND_STOR: return u"STOR";
    case FTP_KIND_STOU: return u"STOU";
    case FTP_KIND_APPE: return u"APPE";
    default: return nullptr;
    }
}

// A range test: it relies on the three listing kinds having neighbouring values, with LIST lowest
// and MLSD highest.
bool IsListing(int kind) { return kind >= FTP_KIND_LIST && kind <= FTP_KIND_MLSD; }

// An open multi-line reply: its code line said "nnn-".
bool OpenMultiLine(const tagFTP_REPLY& reply) { return reply.line.size() >= 4 && reply.line[3] == u'-'; }

// The number of bytes between two progress reports: about a 500th of the total, held between 64
// KiB and 10 MiB. A total of 104857600 gives 209715, while 10 GiB would give 21474836 and is
// capped at 10485760. A total below 64 KiB is its own step, and an unknown total (0) uses 64 KiB.
uint64_t Granularity(uint64_t total)
{
    if (total == 0) return 65536;
    if (total < 65536) return total;
    uint64_t g = total / 500;
    if (g < 65536) g = 65536;
    if (g > 10485760) g = 10485760;
    return g;
}

// Sleeps in slices of 50 ms, so that a long back-off, which can last a minute or more, ends soon
// after the client starts closing.
void SleepUnlessClosing(const std::atomic<bool>& closing, DWORD ms)
{
    const ULONGLONG until = GetTickCount64() + ms;
    while (!closing.load() && GetTickCount64() < until) Sleep(50);
}

}   // namespace

// Afterwards the next active transfer works out its address from the settings again, and a limited
// port range starts at a new random port.
void ResetFtpActiveModeState()
{
    ActiveModeState& s = ActiveState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.nextPort = 0;
    s.cachedFamily = 0;
    s.cachedAddress.clear();
}

// Shared by RunDataThread, which owns it, and the worker thread, which holds a raw pointer. The
// worker must therefore have ended before the record is freed. It publishes result and done
// together under the lock; complete and restartFlag are read after the join.
struct CFtpClient::tagFTP_DATA_THREAD {
    CFtpClient* client = nullptr;
    int direction = 0;   // 0 receive, 1 send
    ITransferData* data = nullptr;
    IBlockingSocket* socket = nullptr;
    int quiet = 0;
    uint64_t progress1 = 0, progress2 = 0;
    // Set to 1 by the data loop once a block has moved. It is kept apart from the caller's flag
    // and copied there after the worker has ended, so two threads do not touch the caller's
    // variable.
    int restartFlag = 0;
    bool complete = false;   // a download stopped because the data object was full
    DWORD result = 0;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
};

// Gives the server's address as the control connection sees it. False means it is not known: no
// control socket, a failed lookup or an empty address. Callers compare the result as text.
bool CFtpClient::ControlPeer(std::string& address)
{
    UINT port = 0;
    return m_control && m_control->GetPeerAddr(address, &port, TRUE) && !address.empty();
}

// TLS needs all three: SSL in the settings, protection level 1 and a control connection with TLS.
// Anything else gets a plain socket, so EnsureProtection has to run before this.
std::unique_ptr<IBlockingSocket> CFtpClient::NewDataSocket()
{
    std::unique_ptr<IBlockingSocket> socket;
    if (m_conn.iUseSSL && m_protectionLevel == 1 && m_tls) {
        auto tls = std::make_unique<CBlockingSocket_OpenSSL>();
        tls->SetRole(TLS_ROLE_CLIENT);
        // No handshake on connecting: the open methods call StartTls themselves, after the
        // transfer command has gone out.
        tls->SetTlsOnConnect(0);
        // The data connection resumes the control connection's session and
        // checks the certificate against the control connection's name.
        tls->ShareContext(m_tls);
        if (m_conn.iPublicKey) tls->SetCertificateFile(0, m_conn.szKeyFile);
        socket = std::move(tls);
    } else {
        socket = std::make_unique<CBlockingSocket>();
    }
    socket->SetNotify(nullptr, this);
    socket->SetRateLimiter(m_rateLimiter);
    return socket;
}

// One transfer, with a second try if the first failed because the server refuses clear data
// connections. TransferOnce takes kind and offset by value, so the second try starts from the
// caller's command even if the first had turned an APPE into a STOR.
DWORD CFtpClient::Transfer(int kind, const WCHAR* path, int type, int format, ITransferData* data, int64_t restartOffset,
                           int quiet, uint64_t progress1, uint64_t progress2, int* restartFlag)
{
    m_bClearDataRefused = 0;
    DWORD r = TransferOnce(kind, path, type, format, data, restartOffset, quiet, progress1, progress2, restartFlag);
    if (r && m_bClearDataRefused && !m_closing.load()) {
        // The server wants a protected data channel: this connection asks
        // for it from now on (workers copy it) and tries once more.
        m_bClearDataRefused = 0;
        m_conn.bProtectDataChannel = 1;
        m_bRefused = 0;
        r = TransferOnce(kind, path, type, format, data, restartOffset, quiet, progress1, progress2, restartFlag);
    }
    return r;
}

// Runs one transfer in a fixed order: connect, choose the mode, set the type, settle protection,
// open the data connection, move the data, read the final reply. Listings are received on the
// calling thread; file transfers go through RunDataThread. m_bRefused tells the caller that the
// failure was a refusal or a connection that did not open.
DWORD CFtpClient::TransferOnce(int kind, const WCHAR* path, int type, int format, ITransferData* data,
                               int64_t restartOffset, int quiet, uint64_t progress1, uint64_t progress2,
                               int* restartFlag)
{
    // Callers may pass no flag; the methods below dereference it without a test, so a local one
    // stands in.
    int localRestart = 0;
    if (!restartFlag) restartFlag = &localRestart;
    m_bRefused = 0;
    // m_busy is set while a data loop runs. A second transfer would mix its commands and replies
    // with those of the first on the one control connection.
    if (m_busy.load()) {
        SetLastErrorCode(ERROR_BUSY);
        m_bRefused = 1;
        return ERROR_BUSY;
    }
    if (!CommandOf(kind) || !data) return static_cast<DWORD>(E_INVALIDARG);
    if (!IsConnected() && !m_closing.load()) Reconnect();
    if (!IsConnected()) return ERROR_NOT_CONNECTED;

    bool passive;
    // m_bPassiveState is 1 once passive mode is settled and -1 while nothing is decided, when the
    // setting counts. Other values mean active mode. Behind a proxy firewall the mode is passive
    // whatever the setting says, and that choice is kept for later transfers.
    if (m_bPassiveState == 1) {
        passive = true;
    } else if (ProxyFirewall()) {
        passive = true;
        m_bPassiveState = 1;
    } else if (m_bPassiveState == -1) {
        passive = m_conn.bPassive != 0;
    } else {
        passive = false;
    }
    if (type == 2) type = 1;
    if (type != m_typeSent || format != m_formatSent) SetTransferType(type, format);
    if (m_conn.iUseSSL) {
        // Must come before NewDataSocket, which picks TLS or plain from the protection level.
        // Without a wish for protection the current level is simply confirmed.
        const DWORD r = EnsureProtection(m_conn.bProtectDataChannel ? 1 : m_protectionLevel);
        if (r) return r;
    }
    std::unique_ptr<IBlockingSocket> socket = NewDataSocket();
    if (!socket) return ERROR_NOT_ENOUGH_MEMORY;
    {
        // Publishes the socket under a lock, because it is a raw pointer to an object that lives
        // only as long as this call.
        std::lock_guard<std::mutex> guard(m_dataSocketLock);
        m_dataSocket = socket.get();
    }
    // Declared after the socket, so it is destroyed first: on each return path the pointer is
    // withdrawn before the socket itself is freed.
    struct Unpublish {
        CFtpClient* c;
        ~Unpublish()
        {
            std::lock_guard<std::mutex> guard(c->m_dataSocketLock);
            c->m_dataSocket = nullptr;
        }
    } unpublish{this};

    tagFTP_REPLY reply;
    // A copy, because SendTransferCommand sets it to 0 when an append has to start over.
    int64_t offset = restartOffset;
    DWORD r;
    if (passive) {
        r = OpenPassiveData(socket.get(), kind, path, offset, reply, restartFlag);
        // Results 0 and 1 both mean the data connection is open; from 2 on they are errors. A mode
        // that has worked once is confirmed, which rules out the switch to passive further down.
        if (r <= 1) {
            m_bModeConfirmed = 1;
            m_bPassiveState = 1;
        } else {
            // Never go on over a data connection that did not open.
            socket->Close();
            m_bRefused = 1;
            return r;
        }
    } else {
        r = OpenActiveData(socket.get(), kind, path, offset, reply, restartFlag);
        if (r <= 1) {
            m_bModeConfirmed = 1;
            m_bPassiveState = 0;
        } else {
            socket->Close();
            // Switches from active to passive only while no mode has been confirmed and the client
            // is not closing, and only if the server did not refuse the transfer or a restart is
            // still in force. Setting m_bModeConfirmed before the second try keeps this from
            // happening again on later transfers.
            if ((*restartFlag || !m_bRefused) && !m_bModeConfirmed && !m_closing.load()) {
                // The rest of an unfinished multi-line reply is still on its way. Left unread, it
                // would be taken for the answer to the passive command.
                if (OpenMultiLine(reply)) ReadReply(reply, 0, 2, 0, 0, 1);
                NotifyLog(5, u"Try to use Passive-Mode");
                m_bModeConfirmed = 1;
                ClearReply(reply);
                m_bRefused = 0;
                // Uses the same socket again after Close. The kind and offset go in as the active
                // try left them, for instance STOR in place of APPE.
                r = OpenPassiveData(socket.get(), kind, path, offset, reply, restartFlag);
                if (r > 1) {
                    socket->Close();
                    m_bRefused = 1;
                    return r;
                }
                m_bPassiveState = 1;
            } else {
                m_bRefused = 1;
                return r;
            }
        }
    }

    if (OpenMultiLine(reply)) ReadReply(reply, 0, 2, 0, 0, 1);
    if (IsListing(kind)) {
        const bool preliminary = reply.code[0] == u'1';
        bool complete = false;
        const DWORD received = ReceiveData(socket.get(), data, quiet, progress1, progress2, restartFlag, &complete);
        socket->Close();
        // If the reply in hand is not a 1xx, the server may already have sent its last word, so a
        // further reply is awaited only briefly. With a preliminary 1xx a final reply is still due
        // and is read below.
        if (!preliminary && !SocketReadable(static_cast<int>(m_secondaryTimeout / 6))) return received;
        tagFTP_REPLY final;
        if (ReadReply(final, 0, 2, 0, 0, 1) || final.code[0] == u'2') return received;
        // A 1xx here is a late preliminary reply; the final one comes after it.
        if (final.code[0] == u'1') {
            ClearReply(final);
            if (ReadReply(final, 0, 2, 0, 0, 1) || final.code[0] == u'2') return received;
        }
        if (final.code[0] == u'5') {
            m_bRefused = 1;
        } else {
            // A non-2xx end with nothing received and no local error gets a hint about firewalls,
            // since control traffic works but no data came through.
            uint64_t start = 0, position = 0, end = 0, done = 0;
            data->GetProgress(&start, &position, &end, &done);
            if (done == 0 && received == 0) NotifyLog(4, u"Disconnected by server. (May be blocked by firewall?)");
        }
        return SetReplyError(final.line.c_str());
    }
    // The flag is still set only if the server accepted the restart; otherwise the data object
    // goes back to 0 to match what the server will send or expect. A result of -1 is a failure,
    // and -2 ends the call as a success without moving data.
    const int64_t at = data->Seek(*restartFlag ? offset : 0, 0);
    if (at == -1) return ReportFtpError(u"Failed to seek to the beginning of the sliced file.");
    if (at == -2) return 0;
    return RunDataThread(kind, path, socket.get(), data, quiet, progress1, progress2, restartFlag, reply);
}

// Asks for a port, sends the transfer command without waiting, connects, and only then looks for
// the reply. The order matters because a server may hold back its 150 until the data connection
// exists. Returns 0 or 1 when the connection is open and, if used, TLS has been started.
DWORD CFtpClient::OpenPassiveData(IBlockingSocket* socket, int& kind, const WCHAR* path, int64_t& offset,
                                  tagFTP_REPLY& reply, int* restartFlag)
{
    if (!socket || !path) return static_cast<DWORD>(E_INVALIDARG);
    std::string host;
    UINT port = 0;
    DWORD r = RequestPassive(host, port);
    if (r) return r;
    if (ProxyFirewall()) {
        host = NarrowAcp(m_conn.szServer);
        // Cuts the zone from an IPv6 literal, so "fe80::1%12" becomes "fe80::1". The zone number
        // has a meaning on this machine only, not for the proxy.
        const size_t zone = host.find('%');
        if (zone != std::string::npos) host.resize(zone);
    } else {
        // The data connection goes where the control connection goes: a
        // reply naming another host would turn the client against it.
        std::string peer;
        if (ControlPeer(peer) && host != peer) {
            if (host != "0.0.0.0" && host != "::1")
                NotifyLog(5, WcsFormat(u"The server named %S for the data connection; connecting to %S instead.",
                                       host.c_str(), peer.c_str()).c_str());
            host = peer;
        }
    }
    if (m_closing.load()) return ReportFtpError(u"Cancelled connection.");
    // The first 0 means the reply is not awaited here; it is picked up after the connect below or
    // by the caller.
    r = SendTransferCommand(kind, path, offset, reply, 0, 0, restartFlag);
    if (r >= 2) return r;
    socket->SetTimeouts(SOCKET_TIMEOUT_RECEIVE | SOCKET_TIMEOUT_SEND, static_cast<int>(m_commandTimeout));
    int family = 0;
    std::string local;
    UINT localPort = 0;
    m_control->GetLocalAddr(&family, local, &localPort, TRUE);
    const int addressKind = IpAddressKindA(host.c_str());
    auto* tls = dynamic_cast<CBlockingSocket_OpenSSL*>(socket);
    if (ProxyFirewall()) {
        const int p = ProxyConnect(this, socket, host.c_str(), port, addressKind, local.c_str());
        if (p) {
            CloseSocket();
            return static_cast<DWORD>(p);
        }
    } else if (!socket->Connect(host.c_str(), port, addressKind, nullptr)) {
        socket->Close();
        // When the connect fails, the server may have said why on the control connection. An
        // access refusal is returned as such, which tells more than a failed connect.
        if (SocketReadable(500)) {
            tagFTP_REPLY refusal;
            if (ReadTransferReply(kind, refusal, 0, nullptr) == ERROR_ACCESS_DENIED) return ERROR_ACCESS_DENIED;
        }
        LogFirewallHelp(1, port);
        return ReportFtpError(u"Failed to connect the data port.");
    }
    DWORD result = 0;
    // Reads the reply if it is already here. If nothing comes within half a second, result stays 0
    // and the reply is left for the code that moves the data.
    if (SocketReadable(500)) {
        int outKind = kind;
        result = ReadTransferReply(kind, reply, 0, &outKind);
        if (kind == FTP_KIND_MLSD && result <= 1) m_mlsdWorks = 1;
        if (result >= 2) {
            socket->Close();
            return result;
        }
    }
    // The handshake comes after the command, since a server starts its side only once it is
    // handling the transfer. On failure the socket is closed, so nothing goes out unprotected.
    if (tls && !tls->StartTls()) {
        socket->Close();
        return ReportFtpError(u"Failed to connect the data port.");
    }
    return result;
}

// Asks for a passive port with EPSV or PASV and retries for as long as the reply hints that a
// later try may work. n counts the failed tries, five at most; changing from EPSV to PASV does not
// count as one.
DWORD CFtpClient::RequestPassive(std::string& host, UINT& port)
{
    // PASV can only express IPv4 addresses, so an IPv6 control connection has to use EPSV.
    bool extended = m_serverAddressKind == 2 || m_bFeatEPSV || (m_control && m_control->GetAddressFamily() == SOCKET_FAMILY_IPV6);
    tagFTP_REPLY reply;
    DWORD sendError = 0;
    std::mt19937 random(static_cast<unsigned>(GetTickCount64()));
    for (int n = 0; n <= 4 && !m_closing.load();) {
        // Late replies of earlier commands are read away first, or they would be taken for the
        // answer to this one.
        DrainReplies(1, 0);
        sendError = ExecuteCommand(extended ? u"EPSV" : u"PASV", reply);
        // Only 227 or 229 answers it: another 2xx is a late reply of an
        // earlier command (a transfer's end, a keep-alive), the answer follows.
        for (int stray = 0; !sendError && stray < 3 && reply.code[0] == u'2' && ReplyCode(reply) != 227 &&
                            ReplyCode(reply) != 229;
             ++stray)
            sendError = ReadReply(reply, 0, 2, 0, 1, 1);
        // An error without any reply text is worth a retry. The wait doubles and has up to a
        // second of random spread: 1000 to 1999 ms at first, 8000 to 8999 ms when n is 3.
        if (sendError && reply.line.empty()) {
            SleepUnlessClosing(m_closing, (random() % 1000) + (1000u << n));
            ++n;
            continue;
        }
        // There is reply text, so from here on the text decides and not the error code.
        sendError = 0;
        const WCHAR c = reply.code[0];
        if (c == u'1' || c == u'2' || c == u'3') break;
        const std::u16string& text = reply.line;
        // Only a code and no wording: there is nothing to tell a passing problem from a lasting
        // one, so it counts as a refusal.
        if (text.size() <= 4) break;
        if (m_serverKind == 6 && ReplyCode(reply) == 451 && Contains(text, u"try again")) {
            ++n;
            SleepUnlessClosing(m_closing, 60000);
        } else if (Contains(text, u"try again")) {
            ++n;
            // n is raised before the shift, so the first wait is 8000 ms and the second 16000 ms.
            SleepUnlessClosing(m_closing, 4000u << n);
        } else if (Contains(text, u"Unknown command")) {
            if (extended) {
                // Clearing the feature flag stops later calls from choosing EPSV because of it.
                // The loop goes round at once with PASV.
                m_bFeatEPSV = 0;
                extended = false;
            } else {
                ++n;
                SleepUnlessClosing(m_closing, 3000u << n);
            }
        } else {
            break;
        }
    }
    if (sendError) return sendError;
    // A 2xx whose port cannot be parsed is handled like a refusal, because there is nothing to
    // connect to.
    if (reply.code[0] == u'2' && ParsePassiveReply(reply.line, extended, host, port)) return 0;
    m_bRefused = 1;
    NoteClearDataRefusal(reply);
    return SetReplyError(reply.line.empty() ? u"Passive mode refused." : reply.line.c_str());
}

// Reads the port, and for PASV the host too, from the reply. An EPSV reply such as "229 Extended
// mode (|||6446|)" carries only the port 6446; the host is then the control connection's peer, or
// the configured server behind a proxy. Returns false for malformed text and for port 0.
bool CFtpClient::ParsePassiveReply(const std::u16string& line, bool extended, std::string& host, UINT& port)
{
    if (extended) {
        const size_t open = line.find(u"(|||");
        if (open == std::u16string::npos) return false;
        const size_t close = line.find(u"|)", open + 4);
        // The marker "(|||" is four characters long, so a close right behind it means the port is
        // empty.
        if (close == std::u16string::npos || close == open + 4) return false;
        uint32_t value = 0;
        for (size_t i = open + 4; i < close; ++i) {
            if (line[i] < u'0' || line[i] > u'9') return false;
            value = value * 10 + (line[i] - u'0');
            // Tested after each digit, so the value cannot pass 655359 before it is refused and a
            // long run of digits cannot overflow.
            if (value > 65535) return false;
        }
        port = value;
        if (ProxyFirewall()) {
            host = NarrowAcp(m_conn.szServer);
            const size_t zone = host.find('%');
            if (zone != std::string::npos) host.resize(zone);
        } else if (!ControlPeer(host)) {
            return false;
        }
        return port != 0;
    }
    const size_t open = line.find(u'(');
    if (open == std::u16string::npos) return false;
    const size_t close = line.find(u')', open);
    if (close == std::u16string::npos) return false;
    uint32_t numbers[6] = {};
    int count = 0;
    bool digit = false;
    for (size_t i = open + 1; i < close; ++i) {
        const WCHAR c = line[i];
        if (c >= u'0' && c <= u'9') {
            // A seventh number is refused here, before it could be written behind the end of the
            // array.
            if (count >= 6) return false;
            numbers[count] = numbers[count] * 10 + (c - u'0');
            if (numbers[count] > 255) return false;
            digit = true;
        } else if (c == u',') {
            // A comma has to follow a number, so an empty field such as "1,,2" is refused instead
            // of being read as 0.
            if (!digit) return false;
            ++count, digit = false;
        } else if (c != u' ') {
            return false;
        }
    }
    // The last number has no comma behind it and is counted here.
    if (digit) ++count;
    if (count != 6) return false;
    host = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) + "." +
           std::to_string(numbers[3]);
    // The port comes as high and low byte: 19,137 gives 19 * 256 + 137 = 5001.
    port = numbers[4] * 256 + numbers[5];
    return port != 0;
}

// Opens the listening socket on the local address of the control connection, which is the
// interface that reaches the server. A limited port range comes first and is binding; otherwise
// the customary data port is tried and then any free one. Returns null if no port could be opened.
std::unique_ptr<IBlockingSocket> CFtpClient::CreateDataListener()
{
    int family = 0;
    std::string local;
    UINT localPort = 0;
    if (!m_control || !m_control->GetLocalAddr(&family, local, &localPort, TRUE)) return nullptr;
    const int listenFamily = family == SOCKET_FAMILY_IPV6 ? SOCKET_FAMILY_IPV6 : SOCKET_FAMILY_IPV4;
    const auto tryPort = [&](UINT port) -> std::unique_ptr<IBlockingSocket> {
        auto listener = std::make_unique<CBlockingSocket>();
        listener->SetNotify(nullptr, this);
        if (listener->Listen(port, listenFamily, local.c_str())) return listener;
        return nullptr;
    };
    tagFTP_ACTIVE_MODE settings;
    {
        ActiveModeState& s = ActiveState();
        std::lock_guard<std::mutex> guard(s.lock);
        // Copied under the lock so that both ends of the range belong together; the lock is not
        // held while ports are being opened.
        settings = FtpActiveModeSettings();
    }
    if (settings.bLimitPorts) {
        const uint32_t low = static_cast<uint32_t>(settings.iPortLow), high = static_cast<uint32_t>(settings.iPortHigh);
        if (high < low) return nullptr;
        // Both ends belong to the range: 5000 to 5009 gives n = 10, and so at most ten tries.
        const uint32_t n = high - low + 1;
        for (uint32_t attempt = 0; attempt < n; ++attempt) {
            uint32_t port;
            {
                ActiveModeState& s = ActiveState();
                std::lock_guard<std::mutex> guard(s.lock);
                // Also catches a counter left over from an earlier, different range.
                if (s.nextPort < low || s.nextPort > high) s.nextPort = low + static_cast<uint32_t>(std::random_device{}() % n);
                port = s.nextPort;
                // The counter moves on before the port is tried, so a parallel worker gets the
                // next port and not the same one. After the highest port it wraps to the lowest.
                s.nextPort = port + 1 > high ? low : port + 1;
            }
            if (auto listener = tryPort(port)) return listener;
        }
        // There is no way out to a port beyond the range: the user may have opened only these in a
        // firewall.
        return nullptr;
    }
    // FTP pairs control port 21 with data port 20, and 990 with 989. If the port is taken or not
    // permitted, a port chosen by the system is used.
    if (m_conn.wPort == 21 || m_conn.wPort == 990)
        if (auto listener = tryPort(m_conn.wPort == 21 ? 20 : 989)) return listener;
    // With port 0 the system picks one; OpenActiveData reads the number back from the listener.
    return tryPort(0);
}

// Decides which address the server is told to connect to. The order is: cached address, local
// address for a server that is not public, configured address, query page, the listener's own
// address if public, and last the control connection's local address. If nothing fits, address and
// family keep what the caller put in.
void CFtpClient::ChooseActiveAddress(const std::string& listenerAddress, std::string& address, int& family)
{
    ActiveModeState& s = ActiveState();
    tagFTP_ACTIVE_MODE settings;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.cachedFamily) {
            address = s.cachedAddress;
            family = s.cachedFamily;
            return;
        }
        // Only the copy is made under the lock. The query below can take long, and the cache
        // helper locks the same mutex, which is not recursive and would deadlock if it were still
        // held.
        settings = FtpActiveModeSettings();
    }
    const auto cache = [&](const std::string& a, int f) {
        std::lock_guard<std::mutex> guard(s.lock);
        s.cachedAddress = a;
        s.cachedFamily = f;
        address = a;
        family = f;
    };
    int localFamily = 0;
    std::string local;
    UINT localPort = 0;
    const bool haveLocal = m_control && m_control->GetLocalAddr(&localFamily, local, &localPort, TRUE);
    // A server without a public address is on a private network, where this machine's local
    // address is the one it can reach.
    if (settings.bLocalNoUseExternalIP && haveLocal && settings.iExternalIPMode != 0) {
        std::string peer;
        if (ControlPeer(peer) && !IsPublicAddressA(peer.c_str())) {
            cache(local, localFamily);
            return;
        }
    }
    if (!settings.bLocalNoUseExternalIP) {
        if (settings.iExternalIPMode == 1 && !settings.strExternalIPs.empty()) {
            cache(settings.strExternalIPs, SOCKET_FAMILY_IPV4);
            return;
        }
        if (settings.iExternalIPMode == 2 && settings.szQueryURL[0]) {
            CHttpBlockingSocket query;
            // Both 0 and all bits set stand for no proxy.
            if (settings.dwHttpProxyIP != 0 && settings.dwHttpProxyIP != 0xFFFFFFFFu) {
                query.proxyAddress = settings.dwHttpProxyIP;
                query.proxyPort = static_cast<UINT>(settings.iHttpProxyPort);
            }
            const std::string url = NarrowAcp(settings.szQueryURL);
            if (query.Query(url.c_str()) && query.Body()) {
                std::string text = query.Body();
                while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
                size_t startAt = 0;
                while (startAt < text.size() && (text[startAt] == ' ' || text[startAt] == '\r' || text[startAt] == '\n')) ++startAt;
                // The trimmed page has to be a bare IPv4 address. Other content, such as an HTML
                // page, counts as no answer and falls through to the local choices.
                const uint32_t ip = IpAddressKindA(text.c_str() + startAt) == 1 ? ResolveIPv4A(text.c_str() + startAt) : kNoIPv4;
                if (ip != kNoIPv4 && ip != 0) {
                    char dotted[32];
                    FormatIPv4A(ip, dotted, sizeof dotted);
                    cache(dotted, SOCKET_FAMILY_IPV4);
                    return;
                }
            }
            NotifyLog(4, u"The public address could not be read from the query page.");
        }
    }
    // This result is not cached, so the next transfer decides again from its own listener.
    if (IsPublicAddressA(listenerAddress.c_str())) {
        address = listenerAddress;
        return;
    }
    if (haveLocal) cache(local, localFamily);
}

// Tells the server where to connect. EPRT is used if the server offers it, and for an address with
// a colon, since PORT can only carry IPv4.
DWORD CFtpClient::SendPortCommand(const std::string& address, int family, UINT port)
{
    DrainReplies(1, 0);
    std::u16string verb, argument;
    if (m_bFeatEPRT || address.find(':') != std::string::npos) {
        verb = u"EPRT";
        // The leading number is the protocol: 1 for IPv4, 2 for IPv6. The port stays a plain
        // decimal number here.
        argument = WcsFormat(u"|%d|%S|%u|", family == SOCKET_FAMILY_IPV6 ? 2 : 1, address.c_str(), port);
    } else {
        const uint32_t ip = ResolveIPv4A(address.c_str());
        if (ip == kNoIPv4) return ReportFtpError(u"Create data port failed.");
        verb = u"PORT";
        // PORT takes six bytes, the highest address byte first. Port 5001 is sent as 19,137
        // because 5001 / 256 = 19 with 137 left over.
        argument = WcsFormat(u"%u,%u,%u,%u,%u,%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255, port / 256, port % 256);
    }
    return SimpleCommand(verb.c_str(), argument.c_str());
}

// Listens, announces the port, sends the command, then accepts the server's connection. The
// listener has to be open before PORT goes out, since the server may connect as soon as it gets
// the command. It closes by itself on return; the accepted connection lives on in socket.
DWORD CFtpClient::OpenActiveData(IBlockingSocket* socket, int& kind, const WCHAR* path, int64_t& offset,
                                 tagFTP_REPLY& reply, int* restartFlag)
{
    if (!socket || !path) return static_cast<DWORD>(E_INVALIDARG);
    std::unique_ptr<IBlockingSocket> listener = CreateDataListener();
    if (!listener) return ReportFtpError(u"Create data port failed.");
    int family = 0;
    std::string address;
    UINT port = 0;
    listener->GetLocalAddr(&family, address, &port, TRUE);
    listener->SetTimeouts(SOCKET_TIMEOUT_RECEIVE | SOCKET_TIMEOUT_SEND, static_cast<int>(m_commandTimeout));
    std::string advertised = address;
    int advertisedFamily = family;
    ChooseActiveAddress(address, advertised, advertisedFamily);
    DWORD r = SendPortCommand(advertised, advertisedFamily, port);
    if (r) return r;
    if (m_bPassiveState == 1) {
        // The server refused PORT as illegal: the client is passive now.
        return OpenPassiveData(socket, kind, path, offset, reply, restartFlag);
    }
    if (m_closing.load()) return ReportFtpError(u"Cancelled connection.");
    // Unlike passive mode the reply is awaited first, so a refusal ends the call here and not
    // after a long wait for a connection that will not come.
    r = SendTransferCommand(kind, path, offset, reply, 1, 1, restartFlag);
    if (r >= 2) return r;
    std::string peer;
    const bool havePeer = ControlPeer(peer);
    for (int waits = 0;;) {
        DWORD code = 0;
        if (!listener->WaitReadable(static_cast<int>(m_commandTimeout), &code)) {
            // While the mode is undecided, the first time-out ends the wait so that passive mode
            // can be tried. Once it is settled, the fourth time-out does. Connections turned away
            // below do not count.
            if (m_bPassiveState == -1 || m_closing.load() || waits >= 3) {
                LogFirewallHelp(0, port);
                return ReportFtpError(m_bPassiveState == -1 ? u"Connect to server timeout, Please try to use Passive-Mode again."
                                                            : u"Connect to server timeout.");
            }
            ++waits;
            continue;
        }
        if (!socket->Accept(listener->GetHandle())) {
            LogFirewallHelp(0, port);
            return ReportFtpError(u"Accept data socket failed.");
        }
        // Only the server may deliver or take the data.
        std::string from;
        UINT fromPort = 0;
        if (!havePeer || (socket->GetPeerAddr(from, &fromPort, TRUE) && from == peer)) break;
        NotifyLog(4, WcsFormat(u"A data connection from %S was refused: it is not the server.", from.c_str()).c_str());
        socket->Close();
    }
    socket->SetRateLimiter(m_rateLimiter);
    DWORD result = r;
    if (OpenMultiLine(reply)) {
        // Reads on to the end of the multi-line reply; an error there overrides the result so far.
        const DWORD more = ReadTransferReply(kind, reply, 0, nullptr);
        if (more) result = more;
        if (result >= 2) return result;
    }
    // The server opened this connection, yet the client still takes the TLS client role, as
    // NewDataSocket has set; FTP over TLS does not swap the roles in active mode.
    if (auto* tls = dynamic_cast<CBlockingSocket_OpenSSL*>(socket)) {
        if (!tls->StartTls()) {
            socket->Close();
            return ReportFtpError(u"Accept data socket failed.");
        }
    }
    return result;
}

// Asks the server to start the next transfer at offset and returns 0 if it agrees, normally with a
// 350. It also keeps m_bSupportResume up to date for this server.
DWORD CFtpClient::SendRest(int64_t offset)
{
    tagFTP_REPLY reply;
    DWORD r = ExecuteCommand(WcsFormat(u"REST %llu", static_cast<unsigned long long>(offset)).c_str(), reply);
    if (r) return r;
    const WCHAR c = reply.code[0];
    if (c == u'1' || c == u'2' || c == u'3') {
        // Only a nonzero offset proves anything, as REST 0 can be accepted by a server that cannot
        // resume.
        if (offset && m_bDetectingResume) m_bSupportResume = 1;
        return 0;
    }
    if (offset && (m_bDetectingResume || Contains(reply.line, u"No support"))) m_bSupportResume = 0;
    if (m_serverKind == 13) m_bSupportResume = 0;
    r = SetReplyError(reply.line.c_str());
    // A refusal must not look like success to the caller, even if SetReplyError gives 0.
    return r ? r : static_cast<DWORD>(E_FAIL);
}

// Sends REST when a restart is wanted, then the transfer command. It may change the caller's kind,
// offset and restart flag; TransferOnce reads them afterwards to position its data, so they have
// to match what the server was really told.
DWORD CFtpClient::SendTransferCommand(int& kind, const WCHAR* path, int64_t& offset, tagFTP_REPLY& reply, int waitReply,
                                      int readFirstReply, int* restartFlag)
{
    // Only these three kinds can restart; for the others the flag is left as it is and no REST is
    // sent.
    if ((kind == FTP_KIND_RETR || kind == FTP_KIND_STOR || kind == FTP_KIND_APPE) && *restartFlag) {
        if (offset == 0) {
            *restartFlag = 0;
            // With nothing on the server to append to, a plain store does the same.
            if (kind == FTP_KIND_APPE) kind = FTP_KIND_STOR;
        } else if (SendRest(offset)) {
            *restartFlag = 0;
            tagFTP_REPLY zero;
            // Sets the server's restart point back to 0, in case the refused REST left something
            // behind.
            ExecuteCommand(u"REST 0", zero);
            if (kind == FTP_KIND_APPE) {
                // An append whose restart was refused becomes a full upload from the first byte,
                // so the file is replaced and does not get a second copy of its start.
                offset = 0;
                kind = FTP_KIND_STOR;
            } else {
                ReportFtpError(u"Start from the beginning of the file.");
            }
        } else if (m_serverKind == 6 && kind == FTP_KIND_APPE) {
            // After the accepted REST, STOR writes on from that offset, so this kind of server
            // gets it in place of APPE.
            kind = FTP_KIND_STOR;
        }
    }
    for (;;) {
        std::u16string command = CommandOf(kind);
        if (path && *path) command += u" " + std::u16string(path);
        const DWORD r = SendCommand(command.c_str(), 1);
        if (r) return r;
        if (!waitReply) return 0;
        int outKind = kind;
        ClearReply(reply);
        const DWORD got = ReadTransferReply(kind, reply, readFirstReply, &outKind);
        // The server does not know this command and ReadTransferReply has named another kind to
        // use. The loop sends that one, and the caller sees the new kind.
        if (got == static_cast<DWORD>(E_NOTIMPL) && outKind != kind) {
            kind = outKind;
            continue;
        }
        return got;
    }
}

// Moves bytes from the socket into the data object until the server closes, the object is full, an
// error occurs or the transfer is aborted. Runs on the worker thread for files and on the caller's
// for listings. Returns 0 on success and ERROR_CANCELLED on an abort; complete tells that the
// object was full.
DWORD CFtpClient::ReceiveData(IBlockingSocket* socket, ITransferData* data, int quiet, uint64_t p1, uint64_t p2,
                              int* restartFlag, bool* complete)
{
    // 32 bytes of the buffer stay unused. Without this test the subtraction below would wrap round
    // to a huge size for a small buffer.
    if (m_transferBuffer.size() <= 32) return static_cast<DWORD>(E_OUTOFMEMORY);
    char* buffer = m_transferBuffer.data();
    const uint64_t bufferSize = m_transferBuffer.size() - 32;
    const DWORD timeout = m_commandTimeout ? m_commandTimeout : 30000;
    // The number of time-outs in a row that are put up with, about two minutes in all: 30000 ms
    // gives 149999 / 30000 = 4, so the fifth ends the transfer. A time-out longer than two minutes
    // still gives 1.
    const int allowed = static_cast<int>((timeout + 119999) / timeout);
    int openEnded = 0;
    const int64_t expected = data->GetExpectedSize(&openEnded);
    const bool totalKnown = !openEnded && expected != -1;
    m_busy = true;
    uint64_t start = 0, position = 0, end = 0, done = 0;
    data->GetProgress(&start, &position, &end, &done);
    const uint64_t total = totalKnown ? static_cast<uint64_t>(expected) : 0;
    const uint64_t granularity = Granularity(total);
    // A resumed transfer shows the position it starts from before the first block arrives.
    if (!quiet && (start || position)) NotifyProgress(start, position, total, position - start - done, m_progressStage, p1, static_cast<int32_t>(p2));
    uint64_t lastReported = position, moved = 0;
    DWORD result = 0;
    int timeouts = 0;
    bool lastHadData = false;
    for (;;) {
        if (m_abortTransfer.load() || !socket->IsConnected()) break;
        // The test keeps the unsigned subtraction from wrapping once the position has reached or
        // passed the end.
        const uint64_t left = end > position ? end - position : 0;
        const uint64_t block = left < bufferSize ? left : bufferSize;
        // The data object wants no more. The server may still be sending and then complains about
        // the closed connection; RunDataThread uses complete to accept that.
        if (block == 0) {
            if (complete) *complete = true;
            break;
        }
        DWORD code = 0;
        const int n = socket->Receive(buffer, static_cast<int>(block), static_cast<int>(timeout), &code);
        if (n < 0) {
            lastHadData = true;   // a time-out counts as the abort's cue too
            if (!socket->IsConnected() && code != WSAEWOULDBLOCK) {
                if (m_abortTransfer.load()) break;
                m_busy = false;
                socket->Close();
                return ReportFtpError(WcsFormat(u"ReceiveData failed (0x%08x).", static_cast<unsigned>(code)).c_str());
            }
            if (++timeouts > allowed) {
                result = ReportFtpError(u"ReceiveData timeout.");
                break;
            }
            continue;
        }
        if (n == 0) {
            lastHadData = false;
            // The server closed in good order. Without a known size that is the normal end; with
            // one there was still room left, so the file is short: 600 of 1000 bytes, say, is an
            // error.
            data->FinishHash();
            if (totalKnown && block) result = ReportFtpError(u"Disconnected by server.");
            break;
        }
        lastHadData = true;
        timeouts = 0;
        DWORD written = 0;
        const int status = data->Write(buffer, static_cast<DWORD>(n), &written);
        if (status == 0) {
            result = GetLastError();
            // Keeps a failed write from being returned as success when no error code was set.
            if (!result) result = static_cast<DWORD>(E_FAIL);
            break;
        }
        if (status == TRANSFER_COMPARE_DIFFERS) {
            result = static_cast<DWORD>(-11);
            break;
        }
        *restartFlag = 1;
        position += written;
        moved += written;
        // Silent while the server sends its own counts, which RunDataThread reports. Otherwise a
        // report is due after each granularity step, or at once when Write returns something other
        // than 1.
        if (!quiet && !m_bServerProgress && !m_abortTransfer.load() &&
            (status != 1 || position >= lastReported + granularity)) {
            NotifyProgress(start, position, total, position - lastReported, m_progressStage, p1, static_cast<int32_t>(p2));
            lastReported = position;
        }
        if (status == 2) {
            // Only the slice that follows on can go on in the same stream.
            if (data->NextSlice(1)) {
                // The next slice has its own limits, so start, position and end are read anew
                // before the next block is sized.
                data->GetProgress(&start, &position, &end, &done);
                continue;
            }
            if (complete) *complete = true;
            break;
        }
    }
    m_busy = false;
    // If the last thing seen was the server's orderly close, the download had already ended and an
    // abort at that moment does not spoil it.
    if (m_abortTransfer.load() && lastHadData) {
        ReportFtpError(u"Aborted download.");
        return ERROR_CANCELLED;
    }
    return result;
}

// Reads a block, sends it whole and repeats until a read delivers nothing. Returns 0 at the end of
// the data. The caller closes the socket, which is how the server learns that the file has ended.
DWORD CFtpClient::SendData(IBlockingSocket* socket, ITransferData* data, int quiet, uint64_t p1, uint64_t p2, int* restartFlag)
{
    if (m_transferBuffer.size() <= 32) return static_cast<DWORD>(E_OUTOFMEMORY);
    char* buffer = m_transferBuffer.data();
    // Blocks of 256 KiB stay in the cache between the file read and the
    // send; larger ones were slower on loopback.
    const DWORD bufferSize = m_transferBuffer.size() - 32 < 262144 ? static_cast<DWORD>(m_transferBuffer.size() - 32) : 262144;
    const DWORD timeout = m_commandTimeout ? m_commandTimeout : 30000;
    uint64_t total = 0, lastReported = 0, granularity = 65536;
    if (!quiet) {
        total = data->GetTotalSize();
        lastReported = data->GetPosition();
        granularity = Granularity(total);
    }
    m_busy = true;
    DWORD n = 0;
    data->Read(buffer, bufferSize, &n);
    DWORD result = 0;
    while (!m_abortTransfer.load()) {
        if (n == 0) break;
        DWORD code = 0;
        const int sent = socket->SendAll(buffer, static_cast<int>(n), static_cast<int>(timeout), &code);
        // The position moves by what the socket took, not by what was read, so after a broken send
        // it still shows how far the upload got.
        if (sent > 0) data->AdvancePosition(buffer, static_cast<DWORD>(sent));
        // SendAll either takes the whole block or the upload is over; the rest is not sent again
        // on this connection.
        if (sent != static_cast<int>(n)) {
            m_busy = false;
            return ReportFtpError(socket->IsConnected() ? u"Send data size mismatch." : u"The socket is disconnected.");
        }
        *restartFlag = 1;
        const uint64_t position = data->GetPosition();
        if (!quiet && !m_abortTransfer.load() && position >= lastReported + granularity) {
            NotifyProgress(0, position, total, position - lastReported, m_progressStage, p1, static_cast<int32_t>(p2));
            lastReported = position;
        }
        // Cleared first, so that a read which sets nothing ends the loop and the old block is not
        // sent twice.
        n = 0;
        data->Read(buffer, bufferSize, &n);
    }
    // Reports the last bytes, which did not fill a whole step.
    if (!quiet && !m_abortTransfer.load() && data->GetPosition() > lastReported)
        NotifyProgress(0, data->GetPosition(), total, data->GetPosition() - lastReported, m_progressStage, p1, static_cast<int32_t>(p2));
    m_busy = false;
    if (m_abortTransfer.load()) return ReportFtpError(u"Aborted upload.");
    return result;
}

// Reads and drops replies until none comes within waitMs, a read fails or the transfer is aborted.
// With 0 only replies that have already arrived are taken.
void CFtpClient::DrainReplies(int log, int waitMs)
{
    while (!m_abortTransfer.load() && SocketReadable(waitMs)) {
        tagFTP_REPLY reply;
        if (ReadReply(reply, 1, 1, log ? 1 : 0, 0, log)) break;
    }
}

// Lets a worker move the data while this thread looks after the control connection: it reads early
// replies, shows the server's progress and sends keep-alives. Then it waits for the worker, reads
// the final reply and weighs it against the data result. It does not return while a worker runs,
// because socket and data belong to the caller.
DWORD CFtpClient::RunDataThread(int kind, const WCHAR* path, IBlockingSocket* socket, ITransferData* data, int quiet,
                                uint64_t p1, uint64_t p2, int* restartFlag, tagFTP_REPLY& reply)
{
    // A range test again: the file transfer kinds must have neighbouring values from RETR to APPE.
    if (kind < FTP_KIND_RETR || kind > FTP_KIND_APPE) return ReportFtpError(u"Invalid FTP command!");
    const ULONGLONG pollMs = m_secondaryTimeout / 10 < 5000 ? 5000 : m_secondaryTimeout / 10;
    const ULONGLONG started = GetTickCount64();
    ULONGLONG lastKeepAlive = started;
    auto record = std::make_unique<tagFTP_DATA_THREAD>();
    record->client = this;
    record->direction = kind == FTP_KIND_RETR ? 0 : 1;
    record->data = data;
    record->socket = socket;
    record->quiet = quiet;
    record->progress1 = p1, record->progress2 = p2;
    m_bServerProgress = 0;
    tagFTP_DATA_THREAD* rec = record.get();
    std::thread worker;
    // A small upload fits the socket's buffers: sent from here, it spares
    // the thread and its two hand-overs; the server's reply is read after.
    const uint64_t total = data->GetTotalSize(), at = data->GetPosition();
    // The first comparison protects the unsigned subtraction. With 65536 bytes left the upload is
    // sent from here; with 65537 it gets a thread.
    const bool inlineSend = rec->direction == 1 && total >= at && total - at <= kFtpInlineUpload;
    if (inlineSend) {
        rec->result = SendData(socket, data, quiet, p1, p2, &rec->restartFlag);
        // Closing marks the end of the file for the server, which sends its final reply only after
        // that.
        socket->Close();
        rec->done = true;
    }
    // std::thread reports a failed start by throwing.
    try {
        if (!inlineSend) worker = std::thread([rec] {
            DWORD r;
            if (rec->direction == 0)
                r = rec->client->ReceiveData(rec->socket, rec->data, rec->quiet, rec->progress1, rec->progress2,
                                             &rec->restartFlag, &rec->complete);
            else
                r = rec->client->SendData(rec->socket, rec->data, rec->quiet, rec->progress1, rec->progress2, &rec->restartFlag);
            // An upload is only finished when the server saw the end.
            if (rec->direction == 1) rec->socket->Close();
            // Setting done under the lock means the waiting thread cannot miss the wake-up between
            // its test and its sleep.
            std::lock_guard<std::mutex> guard(rec->lock);
            rec->result = r;
            rec->done = true;
            rec->ended.notify_all();
        });
    } catch (...) {
        return ReportFtpError(u"Create data thread failed!");
    }

    std::string keepAlive;
    size_t keepAliveSent = 0;
    bool keepAlivePending = false;
    bool errorReply = false;
    uint64_t lastServerCount = 0;
    DWORD threadResult = 0;
    bool ended = inlineSend;
    if (inlineSend) threadResult = rec->result;
    // Each pass waits a little for the worker, then a little for a reply, and then may push a
    // keep-alive on. Closing ends the loop early with ended still false.
    while (!ended && !m_closing.load()) {
        {
            std::unique_lock<std::mutex> guard(rec->lock);
            if (rec->ended.wait_for(guard, std::chrono::milliseconds(m_dataTiming.threadWaitMs), [rec] { return rec->done; })) {
                threadResult = rec->result;
                ended = true;
                break;
            }
        }
        if (SocketReadable(m_dataTiming.controlWaitMs)) {
            tagFTP_REPLY seen;
            if (ReadReply(seen, 1, 1, 0, 0, 1) == 0) {
                const std::u16string& line = seen.line;
                // An error reply does not stop the worker; it is remembered and judged once the
                // data side has ended.
                if (seen.code[0] == u'4' || seen.code[0] == u'5') errorReply = true;
                if (seen.code[0]) {
                    reply = seen;
                    keepAlivePending = false;
                }
                // Some servers count for the client in continuation lines: "150-downloaded 4096
                // bytes" gives 4096. The marker is 11 characters long, hence the offset to the
                // first digit.
                const size_t at = line.find(u"downloaded ");
                if (!quiet && line.size() > 3 && line[3] == u'-' && at != std::u16string::npos &&
                    line.find(u"bytes", at) != std::u16string::npos) {
                    uint64_t count = 0;
                    for (size_t i = at + 11; i < line.size() && line[i] >= u'0' && line[i] <= u'9'; ++i)
                        count = count * 10 + (line[i] - u'0');
                    m_bServerProgress = 1;
                    NotifyProgress(0, count, data->GetTotalSize(), count - lastServerCount, m_progressStage, p1,
                                   static_cast<int32_t>(p2));
                    lastServerCount = count;
                }
            }
            continue;
        }
        if (m_keepAliveSeconds <= 0) continue;
        const ULONGLONG now = GetTickCount64();
        // Prepares a new line only when none is under way and the interval has passed since the
        // last one.
        if (keepAliveSent == 0 && keepAlive.empty() && now - lastKeepAlive > static_cast<ULONGLONG>(m_keepAliveSeconds) * 1000) {
            std::u16string line = m_iKeepAliveCmd == 1 ? u"NOOP" : m_iKeepAliveCmd == 2 ? u"IDLE" : u"STAT " + std::u16string(path ? path : u"");
            if (!EncodeServerText(line + u"\r\n", keepAlive)) keepAlive.clear();
            keepAliveSent = 0;
            lastKeepAlive = now;
        }
        // Short transfers are spared: nothing is sent until the transfer has run for the set
        // minimum time.
        if (!keepAlive.empty() && now - started > static_cast<ULONGLONG>(m_dataTiming.keepAliveFloorMs)) {
            // Logged once, before the first byte goes out, without the two bytes of the line end.
            if (keepAliveSent == 0) NotifyLog(2, DecodeServerText(keepAlive.data(), keepAlive.size() - 2).c_str());
            DWORD code = 0;
            // One byte per pass: the line trickles out while the data moves.
            if (m_control->SendAll(keepAlive.data() + keepAliveSent, 1, static_cast<int>(m_commandTimeout), &code) == 1) ++keepAliveSent;
            if (keepAliveSent == keepAlive.size()) {
                keepAlive.clear();
                keepAliveSent = 0;
                // The next interval counts from the moment the line was complete, not from when it
                // was prepared.
                lastKeepAlive = GetTickCount64();
                keepAlivePending = true;
                if (SocketReadable(static_cast<int>(m_dataTiming.controlWaitMs < static_cast<int>(pollMs) ? m_dataTiming.controlWaitMs : pollMs))) {
                    tagFTP_REPLY answer;
                    if (ReadReply(answer, 1, 1, 0, 0, 1) == 0) {
                        keepAlivePending = false;
                        // The transfer's own reply may come first.
                        if (answer.code[0] && std::u16string(answer.code).compare(u"200") != 0) {
                            reply = answer;
                            if (answer.code[0] == u'4' || answer.code[0] == u'5') errorReply = true;
                        }
                    }
                }
            }
        }
    }
    // An answer is still owed from the keep-alive. It is fetched now, so that it is not taken for
    // the transfer's final reply below.
    if (keepAlivePending && SocketReadable(5000)) {
        tagFTP_REPLY answer;
        if (ReadReply(answer, 1, 1, 0, 0, 1) == 0) {
            keepAlivePending = false;
            if (answer.code[0] && std::u16string(answer.code).compare(u"200") != 0) {
                reply = answer;
                if (answer.code[0] == u'4' || answer.code[0] == u'5') errorReply = true;
            }
        }
    }
    if (!ended) {
        // Closing: the data side stops on its socket.
        socket->Cancel();
        {
            // The worker still uses the caller's socket and data object, so even when closing this
            // waits until it has let go of them.
            std::unique_lock<std::mutex> guard(rec->lock);
            rec->ended.wait(guard, [rec] { return rec->done; });
        }
        threadResult = 0;
    }
    // The join has to come before the record is freed. After an inline upload there is no thread
    // to join.
    if (worker.joinable()) worker.join();
    socket->Close();
    if (restartFlag) *restartFlag = rec->restartFlag;
    const bool complete = rec->complete;
    record.reset();

    if (threadResult == ERROR_CANCELLED) return ERROR_CANCELLED;
    if (m_closing.load()) return ReportFtpError(u"Aborted Synchronization.");
    const auto isFinal2xx = [](const tagFTP_REPLY& r) { return r.code[0] == u'2' && !OpenMultiLine(r); };
    bool gotReply = reply.code[0] != 0;
    // A complete 2xx or an error seen during the transfer is already the final word, so there is
    // nothing to wait for.
    if (!isFinal2xx(reply) && !errorReply) {
        // After a good transfer the reply should follow soon, so 5 seconds are enough; after most
        // failures the longer time-out applies. Up to three replies are read, because a 1xx may
        // still stand before the final one.
        const int wait = threadResult == 0 || (kind == FTP_KIND_RETR && (m_serverKind == 7 || m_serverKind == 1))
                             ? 5000
                             : static_cast<int>(m_secondaryTimeout);
        for (int round = 0; round < 3 && SocketReadable(wait); ++round) {
            tagFTP_REPLY final;
            if (ReadReply(final, 0, 2, 0, 0, 1) || !final.code[0]) break;
            gotReply = true;
            keepAlivePending = false;
            // A keep-alive's own answer is not the transfer's.
            if (final.code[0] == u'2' && reply.code[0] == u'2' && isFinal2xx(reply)) break;
            reply = final;
            if (final.code[0] == u'4' || final.code[0] == u'5') errorReply = true;
            if (final.code[0] != u'1') break;
        }
    }
    DWORD result = threadResult;
    if (threadResult != 0) {
        m_bRefused = 1;
        // The server cannot continue a partial file. Its own text becomes the error, and clearing
        // the flag tells the caller that no restart took hold.
        if (Contains(reply.line, u"Partial-file") && Contains(reply.line, u"not supported")) {
            result = SetReplyError(reply.line.c_str());
            if (restartFlag) *restartFlag = 0;
        }
    }
    // Silence is noted as an error text, but it does not fail the transfer by itself: if all data
    // moved and no error reply came, the result below is still 0.
    if (!gotReply || keepAlivePending) {
        DrainReplies(0, 1000);
        SetReplyError(u"Response Timeout.");
    } else {
        // Only what already came: a later stray is told by its code where it arrives.
        DrainReplies(0, 0);
    }
    // A local failure outweighs whatever the server said, even a 226.
    if (threadResult != 0) return result;
    if (!errorReply) {
        // Wipes the error text of earlier steps, but only if the server really answered; otherwise
        // the time-out text stays.
        if (gotReply) SetReplyError(nullptr);
        return 0;
    }
    // The server refused what it received or could not send it all: only
    // a download that stopped early on purpose (it had all it wanted)
    // stands.
    if (kind == FTP_KIND_RETR && complete) {
        // The server's complaint is kept as text for the log or the user, while the call itself
        // succeeds.
        SetReplyError(reply.line.c_str());
        return 0;
    }
    m_bRefused = 1;
    return SetReplyError(reply.line.c_str());
}

}   // namespace nsFTP
