// The computer's network adapters with their hardware address, IPv4
// address and an IPv6 text, for binding outgoing connections to one
// adapter chosen by its MAC address or its name.
#pragma once

#include <cstdint>

#include "foundation/Arrays.h"
#include "platform/sync.h"
#include "platform/winsock.h"
#include "platform/wintypes.h"

struct tgIFNETINFO {
    char szName[260];          // adapter (interface) name
    char szDescription[132];   // friendly name in the ANSI code page
    uint16_t wMacLength;
    BYTE abMac[8];
    uint32_t dwIPv4;           // network byte order; 0 when unknown
    char szIPv6[256];          // numeric text; empty when unknown
    uint32_t dwIndex;          // interface index
    BYTE abReserved[8];
};

class CLocNet {
public:
    CLocNet();
    virtual ~CLocNet();
    CLocNet(const CLocNet&) = delete;
    CLocNet& operator=(const CLocNet&) = delete;

    // Rebuilds the list; the number of adapters.
    int Refresh();

    // The adapter's IPv4 address as dotted text, or with ipv6 its IPv6 text
    // (bounded copy); 0 when no adapter matches or it has no such address.
    int GetAddressTextByMac(const BYTE* mac, int length, char* out, int outSize, BOOL ipv6);
    // By name or description, ignoring case; an empty name is the first
    // adapter.
    int GetAddressTextByName(const char* name, char* out, int outSize, BOOL ipv6);
    uint32_t GetIPv4ByMac(const BYTE* mac, int length);
    uint32_t GetIPv4ByName(const char* name);

    // A copy of the list under the lock.
    int GetCount();
    bool GetAt(int position, tgIFNETINFO& out);

private:
    void AddAdaptersInfo();
    void AddAdapterAddresses();
    void EnsureFilled();
    const tgIFNETINFO* FindByMac(const BYTE* mac, int length) const;
    const tgIFNETINFO* FindByName(const char* name) const;
    int AddressText(const tgIFNETINFO* item, char* out, int outSize, BOOL ipv6) const;

    int m_startup = -1;
    bool m_filled = false;
    CArrayT<tgIFNETINFO> m_list;
    CRITICAL_SECTION m_lock;
};

// The numeric host text of a socket address (getnameinfo, NI_NUMERICHOST)
// into text (bounded to textSize), and its port for AF_INET and AF_INET6;
// with stripScope an IPv6 text loses its zone suffix. 1/0.
int SockaddrToText(const sockaddr* address, int addressLength, char* text, int textSize, uint16_t* port,
                   BOOL stripScope);
