// The current user's proxy configuration in the WinHTTP shape. On Linux it
// comes from, in this order:
//   1. the environment: http_proxy and https_proxy (either case; lower case
//      first), with no_proxy / NO_PROXY as the bypass list; used when one of
//      the proxy variables is set;
//   2. otherwise the desktop's settings through the gsettings program
//      (org.gnome.system.proxy: mode, autoconfig-url, ignore-hosts, and the
//      http and https host and port), when that program exists and answers
//      within a few seconds.
// Without either source the configuration is empty (no proxy). Proxy texts
// are WinHTTP's: "http=host:port;https=host:port"; the bypass list is
// ";"-separated ("*.example.com" for a domain suffix). User names and
// passwords inside proxy URLs are never copied.
#pragma once

#include "platform/wintypes.h"

struct WINHTTP_CURRENT_USER_IE_PROXY_CONFIG {
    BOOL fAutoDetect;
    LPWSTR lpszAutoConfigUrl;   // each text null or malloc'ed: free() it
    LPWSTR lpszProxy;
    LPWSTR lpszProxyBypass;
};

// TRUE with the configuration; FALSE (ERROR_INVALID_PARAMETER) for null.
BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config);
