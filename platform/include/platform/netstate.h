// Whether the machine can reach a network beyond itself, in the shape of
// the Internet-connection probe: a default route (IPv4 or IPv6) counts as
// a LAN connection; a configured proxy is reported beside it.
#pragma once

#include "platform/wintypes.h"

constexpr DWORD INTERNET_CONNECTION_MODEM = 0x01;
constexpr DWORD INTERNET_CONNECTION_LAN = 0x02;
constexpr DWORD INTERNET_CONNECTION_PROXY = 0x04;
constexpr DWORD INTERNET_CONNECTION_OFFLINE = 0x20;

// TRUE with the flags when connected; FALSE with flags 0 (or OFFLINE).
BOOL InternetGetConnectedState(LPDWORD flags, DWORD reserved);
