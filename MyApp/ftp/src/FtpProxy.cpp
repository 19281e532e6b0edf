#include "ftp/FtpProxy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <openssl/rand.h>
#include <vector>

#include "foundation/Base64.h"
#include "foundation/NetAddress.h"
#include "ftp/FtpClient.h"
#include "ftp/ProxyNtlm.h"
#include "net/BlockingSocket.h"
#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/winsock.h"
#include "platform/wstr.h"

namespace nsFTP {

int ReadHttpProxyReply(const char* data, size_t length, size_t* consumed, std::string* text)
{
    const char* end = nullptr;
    for (size_t i = 0; i + 4 <= length; ++i)
        if (std::memcmp(data + i, "\r\n\r\n", 4) == 0) {
            end = data + i;
            break;
        }
    if (!end) {
        if (length >= 2048) {
            *text = "Incoming header too large.";
            return PROXY_ERROR;
        }
        return PROXY_MORE;
    }
    const char* cr = static_cast<const char*>(std::memchr(data, '\r', static_cast<size_t>(end - data) + 1));
    const std::string status(data, cr ? cr : end);
    if (status.compare(0, 10, "HTTP/1.1 2") == 0 || status.compare(0, 10, "HTTP/1.0 2") == 0) {
        *consumed = static_cast<size_t>(end - data) + 4;
        return PROXY_DONE;
    }
    *text = "Proxy error: " + status;
    return PROXY_ERROR;
}

int ReadSocks4Reply(const uint8_t* data, size_t length, size_t* consumed, std::string* text)
{
    if (length < 8) return PROXY_MORE;
    if (data[1] == 90) {
        *consumed = 8;
        return PROXY_DONE;
    }
    std::string reason;
    switch (data[1]) {
    case 91: reason = "Request rejected or failed"; break;
    case 92: reason = "Request failed - client is not running identd (or not reachable from server)"; break;
    case 93: reason = "Request failed - client's identd could not confirm the user ID string"; break;
    default: reason = "Unassigned error code " + std::to_string(data[1]);
    }
    *text = "Proxy request failed: " + reason;
    return PROXY_ERROR;
}

int ReadSocks5Reply(int state, const uint8_t* data, size_t length, size_t* consumed, int* method, std::string* text)
{
    if (length < 1) return PROXY_MORE;
    if (state == 2 && data[0] != 1) {
        *text = "Unknown protocol version of SOCKS Username/Password Authentication subnegotiation: " + std::to_string(data[0]);
        return PROXY_ERROR;
    }
    if (state != 2 && data[0] != 5) {
        *text = "Unknown SOCKS protocol version: " + std::to_string(data[0]);
        return PROXY_ERROR;
    }
    if (length < 2) return PROXY_MORE;
    if (state == 1) {
        if (data[1] != 0 && data[1] != 2) {
            *text = "No supported SOCKS5 auth method";
            return PROXY_ERROR;
        }
        *method = data[1];
        *consumed = 2;
        return PROXY_DONE;
    }
    if (state == 2) {
        if (data[1] != 0) {
            *text = "Proxy authentication failed";
            return PROXY_ERROR;
        }
        *consumed = 2;
        return PROXY_DONE;
    }
    if (data[1] != 0) {
        static const char* const reasons[] = {"",
                                              "General SOCKS server failure",
                                              "Connection not allowed by ruleset",
                                              "Network unreachable",
                                              "Host unreachable",
                                              "Connection refused",
                                              "TTL expired",
                                              "Command not supported",
                                              "Address type not supported"};
        const std::string reason = data[1] <= 8 ? reasons[data[1]] : "Unassigned error code " + std::to_string(data[1]);
        *text = "Proxy request failed. Reply from proxy: " + reason;
        return PROXY_ERROR;
    }
    if (length < 4) return PROXY_MORE;
    size_t need;
    if (data[3] == 1) need = 10;
    else if (data[3] == 4) need = 22;
    else if (data[3] == 3) {
        if (length < 5) return PROXY_MORE;
        need = static_cast<size_t>(data[4]) + 7;
    } else {
        *text = "Proxy request failed: Unknown address type in CONNECT reply";
        return PROXY_ERROR;
    }
    if (length < need) return PROXY_MORE;
    *consumed = need;
    return PROXY_DONE;
}

namespace {

std::string Narrow(const WCHAR* text, UINT cp)
{
    const int len = static_cast<int>(WcsLen(text));
    if (len == 0) return {};
    const int n = WideCharToMultiByte(cp, 0, text, len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(n, '\0');
    WideCharToMultiByte(cp, 0, text, len, out.data(), n, nullptr, nullptr);
    // A text the code page cannot express would go out wrong: empty.
    std::u16string back(out.size() + 1, u'\0');
    const int m = MultiByteToWideChar(cp, 0, out.data(), n, back.data(), static_cast<int>(back.size()));
    back.resize(m > 0 ? m : 0);
    return back == std::u16string(text, len) ? out : std::string();
}

// The value of the first Proxy-Authenticate line of the head that names
// the scheme (lower case), behind the scheme and its blank.
std::string ProxyAuthenticateValue(const std::string& head, const std::string& scheme)
{
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string line = "\r\nproxy-authenticate: " + scheme + " ";
    const size_t at = lower.find(line);
    if (at == std::string::npos) return {};
    const size_t begin = at + line.size();
    const size_t end = head.find("\r\n", begin);
    return head.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The Content-Length of a reply head; 0 when it has none.
size_t ContentLength(const std::string& head)
{
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return static_cast<size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
}

std::u16string WideOf(const std::string& s)
{
    std::u16string out(s.size() + 1, u'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? n : 0);
    return out;
}

}   // namespace

int ProxyConnect(CFtpClient* client, IBlockingSocket* socket, const char* host, UINT port, int addressKind,
                 const char* localAddress)
{
    socket->SetNotify(nullptr, client);
    tagPROXY_TUNNEL tunnel;
    tunnel.proxy = &client->m_firewall;
    tunnel.server = client->m_conn.szServer;
    tunnel.timeoutMs = static_cast<int>(client->m_commandTimeout);
    tunnel.log = client;
    tunnel.fail = [client](const std::u16string& text) { return static_cast<int>(client->ReportFtpError(text.c_str(), 1)); };
    return OpenProxyTunnel(tunnel, socket, host, port, addressKind, localAddress);
}

int OpenProxyTunnel(const tagPROXY_TUNNEL& tunnel, IBlockingSocket* socket, const char* host, UINT port,
                    int addressKind, const char* localAddress)
{
    const tagFTP_FIREWALL& fw = *tunnel.proxy;
    const int type = fw.iType;
    if (type < 10 || type > 13) return ERROR_NOT_SUPPORTED;
    auto fail = [&](const std::string& text) { return tunnel.fail(WideOf(text)); };

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = addressKind == 1 ? AF_INET : addressKind == 2 ? AF_INET6 : AF_UNSPEC;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host, service.c_str(), &hints, &found) != 0 || !found) return fail("Cannot resolve the host address.");
    const addrinfo* chosen = nullptr;
    for (const addrinfo* a = found; a && !chosen; a = a->ai_next)
        if (a->ai_family == AF_INET || (a->ai_family == AF_INET6 && type != 12)) chosen = a;
    std::string targetText;
    UINT ignored = 0;
    std::vector<uint8_t> target;   // the address bytes
    int family = 0;
    if (chosen) {
        FormatSocketAddress(chosen->ai_addr, chosen->ai_addrlen, targetText, &ignored, TRUE);
        if (chosen->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(chosen->ai_addr);
            const auto* b = reinterpret_cast<const uint8_t*>(&in->sin_addr);
            target.assign(b, b + 4);
            family = 1;
        } else {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr);
            const auto* b = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
            target.assign(b, b + 16);
            family = 2;
        }
    }
    freeaddrinfo(found);
    if (!chosen) return fail("Cannot resolve the host address.");

    const std::string proxyHost = Narrow(fw.szHost, CP_UTF8);
    const std::string user = Narrow(fw.szUser, CP_ACP);
    const std::string password = Narrow(fw.szPassword, CP_ACP);
    const UINT proxyPort = fw.wPort;
    const int proxyKind = IpAddressKindA(proxyHost.c_str());

    std::string out;   // pending request bytes
    int state = 0;
    auto connectRequest = [&]() {
        std::string r = {5, 1, 0, static_cast<char>(family == 1 ? 1 : 4)};
        r.append(reinterpret_cast<const char*>(target.data()), target.size());
        r += static_cast<char>((port >> 8) & 0xFF);
        r += static_cast<char>(port & 0xFF);
        return r;
    };
    const std::string server = Narrow(tunnel.server.c_str(), CP_UTF8) + ":" + service;
    auto httpRequest = [&](const std::string& authorization) {
        std::string r = "CONNECT " + server + " HTTP/1.1\r\nHost: " + server + "\r\n";
        if (!authorization.empty()) r += "Proxy-Authorization: " + authorization + "\r\n";
        return r + "User-Agent: Tarvenix/2024\r\n\r\n";
    };
    auto basic = [&] { return "Basic " + Base64EncodeString(user + ":" + password, 0, true); };
    // Type 11 logs on with NTLM, so the password never crosses the wire; a
    // proxy that asks for Basic instead gets Basic.
    bool basicSent = type == 10 && !user.empty();
    int ntlmStep = 0;   // 1 negotiate sent, 2 authenticate sent
    size_t skipBody = 0;   // body bytes of a 407 still to drop
    if (type == 10 || type == 11) {
        tunnel.log->NotifyLog(5, WcsFormat(u"Use HTTP proxy: %s:%d", fw.szHost, static_cast<int>(proxyPort)).c_str());
        std::string authorization;
        if (basicSent) authorization = basic();
        if (type == 11 && !user.empty()) {
            authorization = "NTLM " + Base64EncodeString(NtlmNegotiateMessage(), 0, true);
            ntlmStep = 1;
        }
        out = httpRequest(authorization);
        state = 0;
    } else if (type == 12) {
        if (proxyKind == 2) return fail("IPv6 addresses are not supported with SOCKS4 proxy");
        if (proxyKind == 0) return fail("Cannot use hostnames for use with SOCKS4 proxy.");
        tunnel.log->NotifyLog(5, WcsFormat(u"Use SOCKS4 proxy: %s:%d", fw.szHost, static_cast<int>(proxyPort)).c_str());
        out = {4, 1, static_cast<char>((port >> 8) & 0xFF), static_cast<char>(port & 0xFF)};
        out.append(reinterpret_cast<const char*>(target.data()), 4);
        out += '\0';
        state = 4;
    } else {
        if (user.size() >= 256 || password.size() >= 256)
            return fail("SOCKS5 does not support usernames or passwords longer than 255 characters.");
        tunnel.log->NotifyLog(5, WcsFormat(u"Use SOCKS5 proxy: %s:%d", fw.szHost, static_cast<int>(proxyPort)).c_str());
        out = user.empty() ? std::string{5, 1, 0} : std::string{5, 2, 0, 2};
        state = 1;
    }
    if (!socket->Connect(proxyHost.c_str(), proxyPort, proxyKind, localAddress))
        return fail("Failed to connect to proxy: " + proxyHost);

    const int timeout = tunnel.timeoutMs;
    std::string in;
    int timeouts = 0;
    for (;;) {
        while (!out.empty()) {
            DWORD code = 0;
            const int sent = socket->SendAll(out.data(), static_cast<int>(out.size()), timeout, &code);
            if (sent > 0) out.erase(0, static_cast<size_t>(sent));
            if (out.empty()) break;
            if (code == WSAEWOULDBLOCK && socket->GetState() == SOCKET_STATE_CONNECTED) {
                Sleep(10);
                continue;
            }
            if (socket->GetState() != SOCKET_STATE_CONNECTED) return static_cast<int>(code ? code : WSAENOTCONN);
            break;
        }
        char buffer[1024];
        DWORD code = 0;
        const int n = socket->Receive(buffer, tunnel.exactReads ? 1 : static_cast<int>(sizeof buffer), timeout, &code);
        if (n == 0) return WSAESHUTDOWN;
        if (n < 0) {
            if (code != WSAEWOULDBLOCK) return static_cast<int>(code ? code : WSAENOTCONN);
            // Each wait is bounded by the command time-out; two in a row
            // without a byte end the handshake.
            if (++timeouts >= 2) return WSAETIMEDOUT;
            continue;
        }
        timeouts = 0;
        in.append(buffer, static_cast<size_t>(n));
        if (skipBody) {
            const size_t dropped = std::min(skipBody, in.size());
            in.erase(0, dropped);
            skipBody -= dropped;
            if (in.empty()) continue;
        }
        for (;;) {
            size_t consumed = 0;
            int method = 0;
            std::string text;
            int r;
            const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
            if (state == 0) {
                r = ReadHttpProxyReply(in.data(), in.size(), &consumed, &text);
            } else if (state == 4) {
                r = ReadSocks4Reply(bytes, in.size(), &consumed, &text);
            } else {
                if (!out.empty()) return fail("Proxy sent data while we haven't sent out request yet");
                r = ReadSocks5Reply(state, bytes, in.size(), &consumed, &method, &text);
            }
            // A proxy that wants another login answers 407, some 401.
            if (r == PROXY_ERROR && state == 0 && type == 11 &&
                (text.find(" 407") != std::string::npos || text.find(" 401") != std::string::npos)) {
                const size_t headEnd = in.find("\r\n\r\n");
                const std::string head = in.substr(0, headEnd);
                const std::string ntlm = ProxyAuthenticateValue(head, "ntlm");
                if (ntlmStep == 1 && !ntlm.empty()) {
                    // The challenge answers on the same connection, once
                    // the 407's body is off it.
                    std::string message(ntlm.size() / 4 * 3 + 4, '\0');
                    const int32_t length = Base64Decode(ntlm.c_str(), message.data());
                    tagNTLM_CHALLENGE challenge;
                    if (length == kBase64Invalid ||
                        !ParseNtlmChallenge(message.substr(0, static_cast<size_t>(length)), &challenge))
                        return fail("Proxy authentication failed");
                    uint8_t nonce[8];
                    if (RAND_bytes(nonce, sizeof nonce) != 1) return fail("Proxy authentication failed");
                    FILETIME now{};
                    GetSystemTimeAsFileTime(&now);
                    const uint64_t time = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
                    const std::string reply = NtlmAuthenticateMessage(challenge, fw.szUser, fw.szPassword,
                                                                      u"TARVENIX", nonce, time);
                    out = httpRequest("NTLM " + Base64EncodeString(reply, 0, true));
                    ntlmStep = 2;
                    in.erase(0, headEnd + 4);
                    skipBody = ContentLength(head);
                    const size_t dropped = std::min(skipBody, in.size());
                    in.erase(0, dropped);
                    skipBody -= dropped;
                    break;
                }
                std::string lower = head;
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                const bool offersBasic = lower.find("\r\nproxy-authenticate: basic") != std::string::npos ||
                                         lower.find("\r\nwww-authenticate: basic") != std::string::npos;
                if (basicSent || user.empty() || !offersBasic) return fail("Proxy authentication failed");
                basicSent = true;
                ntlmStep = 0;
                if (!socket->Connect(proxyHost.c_str(), proxyPort, proxyKind, localAddress))
                    return fail("Failed to connect to proxy: " + proxyHost);
                out = httpRequest(basic());
                in.clear();
                skipBody = 0;
                break;
            }
            if (r == PROXY_ERROR) return fail(text);
            if (r == PROXY_MORE) break;
            in.erase(0, consumed);
            if (state == 0 || state == 4 || state == 3) {
                // The server's first bytes may have come with the reply.
                if (!in.empty()) socket->PushBack(in.data(), static_cast<int>(in.size()));
                return 0;
            }
            if (state == 1 && method == 2) {
                out = {1, static_cast<char>(user.size())};
                out += user;
                out += static_cast<char>(password.size());
                out += password;
                state = 2;
            } else {
                out = connectRequest();
                state = 3;
            }
            break;
        }
    }
}

}   // namespace nsFTP
