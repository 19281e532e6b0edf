// Proxy handshakes for FTP connections: an HTTP CONNECT tunnel (type 10
// with Basic credentials, type 11 with an NTLM login on the tunnel's
// connection, Basic only when the proxy asks for nothing else), SOCKS4
// (12) and SOCKS5 (13, with a user name and password when one is set).
// The readers of the proxies' replies are separate so that they can be
// checked on any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/wintypes.h"

class CSyncFileSys;
class IBlockingSocket;
struct tagFTP_FIREWALL;

namespace nsFTP {

class CFtpClient;

// Opens the tunnel through the client's firewall record to host:port
// (address kind 0 any, 1 IPv4, 2 IPv6). 0 when it is up; bytes the proxy's
// reply carried behind it stay readable on the socket. Otherwise 50 for a
// type that is no proxy, a Winsock code, or the code of the reported text.
int ProxyConnect(CFtpClient* client, IBlockingSocket* socket, const char* host, UINT port, int addressKind,
                 const char* localAddress);

// The tunnel through a proxy record for any owner: the record, the server
// name the CONNECT line names, the wait for each proxy reply, where log
// lines go and how a failure text becomes the owner's code. With exact
// reads the proxy's reply is read byte by byte, so that nothing the server
// sent behind it is taken off the connection (for owners that hand the
// bare descriptor on).
struct tagPROXY_TUNNEL {
    const tagFTP_FIREWALL* proxy = nullptr;
    std::u16string server;
    int timeoutMs = 30000;
    CSyncFileSys* log = nullptr;
    std::function<int(const std::u16string&)> fail;
    bool exactReads = false;
};
int OpenProxyTunnel(const tagPROXY_TUNNEL& tunnel, IBlockingSocket* socket, const char* host, UINT port,
                    int addressKind, const char* localAddress);

// Results of the readers.
constexpr int PROXY_MORE = 0;     // keep the bytes, receive again
constexpr int PROXY_DONE = 1;     // *consumed bytes are the reply
constexpr int PROXY_ERROR = 2;    // *text tells why

// HTTP: the reply head up to its empty line.
int ReadHttpProxyReply(const char* data, size_t length, size_t* consumed, std::string* text);
// SOCKS4: the 8-byte reply.
int ReadSocks4Reply(const uint8_t* data, size_t length, size_t* consumed, std::string* text);
// SOCKS5 in state 1 (method), 2 (authentication) or 3 (connect). For state
// 1 *method receives the chosen method.
int ReadSocks5Reply(int state, const uint8_t* data, size_t length, size_t* consumed, int* method, std::string* text);

}   // namespace nsFTP
