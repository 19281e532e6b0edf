// How every HTTP connection reaches the internet: the user's system proxy
// configuration or settings of the program's own. One machine-wide set is
// kept under the product key's "HttpProxy" sub-key; every HTTP object
// holds its own copy.
#pragma once

#include "platform/wintypes.h"

class CHttpProxyInfo {
public:
    CHttpProxyInfo();
    CHttpProxyInfo(const CHttpProxyInfo& other);
    virtual ~CHttpProxyInfo();
    CHttpProxyInfo& operator=(const CHttpProxyInfo& other);

    // All fields match: integers, user and password exactly, the three
    // texts ignoring case with null equal to empty.
    int IsEqual(const CHttpProxyInfo& other) const;

    // 1 when the setting text was read or the password decrypted; 0 when
    // no product key holds "HttpProxyUse". Settings found only under an
    // earlier edition's key are written under the current one.
    static int LoadHttpProxySettings(CHttpProxyInfo* proxy);
    // All nine values as one registry-write batch; 1 when applied.
    static int SaveHttpProxySettings(CHttpProxyInfo* proxy);
    // The current user's system configuration (see platform/proxyconfig.h
    // for its sources on Linux); nonzero on success.
    static int LoadSystemProxy(CHttpProxyInfo* proxy);
    static int GetProxyServers(const CHttpProxyInfo* proxy, WCHAR httpHost[16], int* httpPort,
                               WCHAR httpsHost[16], int* httpsPort);
    // 0 when memory ran out.
    static int SetByPassList(CHttpProxyInfo* proxy, int byPassLocal, const WCHAR* text);
    // Addresses in host order; 0 and 0xFFFFFFFF are none. 0 with
    // E_OUTOFMEMORY as the thread error when memory ran out.
    static int SetProxyServers(CHttpProxyInfo* proxy, DWORD httpAddress, int httpPort, DWORD httpsAddress,
                               int httpsPort);
    // Names or dotted texts; 0 with the thread error -1 (HTTP host) or -2
    // (HTTPS host) when one cannot be resolved.
    static int SetProxyHosts(CHttpProxyInfo* proxy, const WCHAR* httpHost, int httpPort, const WCHAR* httpsHost,
                             int httpsPort);

    int iProxyUse;         // 1 system configuration, 2 these settings, else none
    int iAuthentication;   // 0 none
    WCHAR szUser[64];
    WCHAR szPassword[32];  // plain in memory only
    int bByPassLocal;
    int bAutoDetect;
    WCHAR* pszSetting;           // owned; "host:port" or "http=h:p;https=h:p"
    WCHAR* pszByPassBeginWith;   // owned; ";"-separated
    WCHAR* pszAutoConfigUrl;     // owned
};

// The program-wide set, loaded at start-up and by the options page.
CHttpProxyInfo& GetHttpProxyInfo();

// Hosts (at most 15 characters each, cut) and ports of a proxy text: a
// single entry for both protocols, or "scheme=host:port" entries separated
// by ";" (http and https taken, others skipped). Hosts empty and ports 80
// and 443 when not given. Always 1.
int ParseProxySetting(const WCHAR* text, WCHAR httpHost[16], int* httpPort, WCHAR httpsHost[16], int* httpsPort);
