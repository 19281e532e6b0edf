// Network share connections in the WNet shape, over libsmbclient. A
// connection records the user and password for one "\\server\share" and
// checks them against the server at once; the layer's file functions then
// reach paths under that share with them. A server may carry a port
// ("\\127.0.0.1:4455\data"). Passwords go to the library only through its
// authentication callback: never onto a command line, into a URL or a log.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

constexpr DWORD RESOURCE_CONNECTED = 1;
constexpr DWORD RESOURCE_GLOBALNET = 2;
constexpr DWORD RESOURCE_REMEMBERED = 3;
constexpr DWORD RESOURCETYPE_ANY = 0;
constexpr DWORD RESOURCETYPE_DISK = 1;
constexpr DWORD RESOURCEDISPLAYTYPE_SHARE = 3;
constexpr DWORD RESOURCEUSAGE_CONNECTABLE = 1;

constexpr DWORD CONNECT_UPDATE_PROFILE = 0x1;
constexpr DWORD CONNECT_TEMPORARY = 0x4;
constexpr DWORD CONNECT_INTERACTIVE = 0x8;

struct NETRESOURCEW {
    DWORD dwScope;
    DWORD dwType;
    DWORD dwDisplayType;
    DWORD dwUsage;
    LPWSTR lpLocalName;
    LPWSTR lpRemoteName;
    LPWSTR lpComment;
    LPWSTR lpProvider;
};

struct NETCONNECTINFOSTRUCT {
    DWORD cbStructure;
    DWORD dwFlags;
    DWORD dwSpeed;      // in 100 bit/s units
    DWORD dwDelay;
    DWORD dwOptDataSize;
};
static_assert(sizeof(NETCONNECTINFOSTRUCT) == 20);

// 0 when the server accepted the user (a null or empty user connects as a
// guest); ERROR_LOGON_FAILURE (1326) for a refused user or password,
// ERROR_BAD_NET_NAME (67) for a missing share, ERROR_BAD_NETPATH (53) for a
// server that cannot be reached, ERROR_SESSION_CREDENTIAL_CONFLICT (1219)
// when the share is connected already under another user,
// ERROR_ALREADY_ASSIGNED (85) for a local name (no drive letters here),
// ERROR_BAD_NET_NAME for a remote name that is no share path. A local name
// is never given here; CONNECT_INTERACTIVE cannot prompt and is ignored.
DWORD WNetAddConnection2W(NETRESOURCEW* resource, LPCWSTR password, LPCWSTR user, DWORD flags);
// Forgets the share's user and password and drops the library's sessions.
// ERROR_NOT_CONNECTED (2250) when the share was not connected.
DWORD WNetCancelConnection2W(LPCWSTR name, DWORD flags, BOOL force);
// 0 for a connected share (the record is filled), else ERROR_NOT_CONNECTED.
DWORD MultinetGetConnectionPerformanceW(NETRESOURCEW* resource, NETCONNECTINFOSTRUCT* info);

// The disk shares of a server ("\\server" or "\\host:port"), asked for
// with the user and password given (null: as a guest); printers and IPC
// shares left out. 0, ERROR_LOGON_FAILURE, or ERROR_BAD_NETPATH for a
// server that cannot be reached.
DWORD WNetEnumServerShares(LPCWSTR server, LPCWSTR user, LPCWSTR password, std::vector<std::u16string>& shares);
