#include "foundation/LocNet.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/iphlpapi.h"

CLocNet::CLocNet()
{
    InitializeCriticalSection(&m_lock);
    WSADATA data;
    m_startup = WSAStartup(MAKEWORD(2, 2), &data);
    Refresh();
}

CLocNet::~CLocNet()
{
    if (m_startup == 0) WSACleanup();
    m_list.RemoveAll();
    DeleteCriticalSection(&m_lock);
}

int CLocNet::Refresh()
{
    EnterCriticalSection(&m_lock);
    m_list.RemoveAll();
    m_filled = false;
    AddAdaptersInfo();
    AddAdapterAddresses();
    const int n = m_list.GetCount();
    LeaveCriticalSection(&m_lock);
    return n;
}

void CLocNet::AddAdaptersInfo()
{
    ULONG size = sizeof(IP_ADAPTER_INFO);
    std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    ULONG rc = GetAdaptersInfo(info, &size);
    if (rc == ERROR_BUFFER_OVERFLOW) {
        buffer.assign(size / sizeof(std::max_align_t) + 1, std::max_align_t{});
        info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
        rc = GetAdaptersInfo(info, &size);
    }
    if (rc != ERROR_SUCCESS) return;
    for (const IP_ADAPTER_INFO* a = info; a; a = a->Next) {
        tgIFNETINFO item{};
        unsigned b[4];
        if (std::sscanf(a->IpAddressList.IpAddress.String, "%u.%u.%u.%u", b, b + 1, b + 2, b + 3) == 4) {
            const BYTE bytes[4] = {static_cast<BYTE>(b[0]), static_cast<BYTE>(b[1]), static_cast<BYTE>(b[2]),
                                   static_cast<BYTE>(b[3])};
            std::memcpy(&item.dwIPv4, bytes, 4);
        }
        item.wMacLength = static_cast<uint16_t>(a->AddressLength > 8 ? 8 : a->AddressLength);
        std::memcpy(item.abMac, a->Address, item.wMacLength);
        SafeCopyA(item.szName, a->AdapterName, sizeof item.szName);
        SafeCopyA(item.szDescription, a->Description, sizeof item.szDescription);
        item.dwIndex = a->Index;
        m_list.Add(item);
        m_filled = true;
    }
}

// Host addresses, not the prefix list: a connection can be bound only to an
// address the adapter owns, and prefixes are network addresses.
void CLocNet::AddAdapterAddresses()
{
    const ULONG flags = GAA_FLAG_INCLUDE_PREFIX | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_MULTICAST |
                        GAA_FLAG_SKIP_ANYCAST;
    ULONG size = 440;
    std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
    auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    ULONG rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, list, &size);
    if (rc == ERROR_BUFFER_OVERFLOW) {
        buffer.assign(size / sizeof(std::max_align_t) + 1, std::max_align_t{});
        list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
        rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, list, &size);
    }
    if (rc != ERROR_SUCCESS) return;
    for (const IP_ADAPTER_ADDRESSES* a = list; a; a = a->Next) {
        char friendly[132] = "";
        if (a->FriendlyName) {
            const std::string narrow = NarrowFromWide(CP_ACP, std::u16string_view(a->FriendlyName));
            SafeCopyA(friendly, narrow.c_str(), 132);
        }
        tgIFNETINFO* record = nullptr;
        if (a->PhysicalAddressLength)
            record = const_cast<tgIFNETINFO*>(FindByMac(a->PhysicalAddress, static_cast<int>(a->PhysicalAddressLength)));
        if (!record && a->AdapterName && *a->AdapterName) {
            for (int i = 0; i < m_list.GetCount() && !record; ++i)
                if (strcasecmp(m_list.GetData()[i].szName, a->AdapterName) == 0) record = m_list.GetData() + i;
        }
        if (!record && *friendly) {
            for (int i = 0; i < m_list.GetCount() && !record; ++i)
                if (strcasecmp(m_list.GetData()[i].szDescription, friendly) == 0) record = m_list.GetData() + i;
        }
        tgIFNETINFO fresh{};
        const bool isNew = record == nullptr;
        if (isNew) {
            record = &fresh;
            fresh.wMacLength = static_cast<uint16_t>(a->PhysicalAddressLength > 8 ? 8 : a->PhysicalAddressLength);
            std::memcpy(fresh.abMac, a->PhysicalAddress, fresh.wMacLength);
            SafeCopyA(fresh.szName, a->AdapterName ? a->AdapterName : "", sizeof fresh.szName);
            SafeCopyA(fresh.szDescription, friendly, sizeof fresh.szDescription);
            fresh.dwIndex = a->IfIndex;
        }
        for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (!sa) continue;
            if (sa->sa_family == AF_INET6 && !record->szIPv6[0]) {
                char text[1025];
                if (SockaddrToText(sa, u->Address.iSockaddrLength, text, sizeof text, nullptr, FALSE) &&
                    std::strlen(text) < sizeof record->szIPv6)
                    SafeCopyA(record->szIPv6, text, sizeof record->szIPv6);
            } else if (sa->sa_family == AF_INET && record->dwIPv4 == 0) {
                record->dwIPv4 = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr;
            }
        }
        if (isNew) {
            m_list.Add(fresh);
            if (a->FirstUnicastAddress) m_filled = true;
        }
    }
}

void CLocNet::EnsureFilled()
{
    if (!m_filled) Refresh();
}

const tgIFNETINFO* CLocNet::FindByMac(const BYTE* mac, int length) const
{
    if (!mac || length <= 0) return nullptr;
    for (int i = 0; i < m_list.GetCount(); ++i) {
        const tgIFNETINFO& e = m_list.GetData()[i];
        if (e.wMacLength == length && std::memcmp(e.abMac, mac, static_cast<size_t>(length)) == 0) return &e;
    }
    return nullptr;
}

const tgIFNETINFO* CLocNet::FindByName(const char* name) const
{
    if (m_list.GetCount() == 0) return nullptr;
    if (!name || !*name) return m_list.GetData();
    for (int i = 0; i < m_list.GetCount(); ++i) {
        const tgIFNETINFO& e = m_list.GetData()[i];
        if (strcasecmp(e.szName, name) == 0 || strcasecmp(e.szDescription, name) == 0) return &e;
    }
    return nullptr;
}

int CLocNet::AddressText(const tgIFNETINFO* item, char* out, int outSize, BOOL ipv6) const
{
    if (!item || !out || outSize <= 0) return 0;
    if (ipv6) {
        if (!item->szIPv6[0]) return 0;
        SafeCopyA(out, item->szIPv6, outSize);
        return 1;
    }
    if (!item->dwIPv4) return 0;
    BYTE b[4];
    std::memcpy(b, &item->dwIPv4, 4);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    SafeCopyA(out, text, outSize);
    return 1;
}

int CLocNet::GetAddressTextByMac(const BYTE* mac, int length, char* out, int outSize, BOOL ipv6)
{
    EnterCriticalSection(&m_lock);
    EnsureFilled();
    const int r = AddressText(FindByMac(mac, length), out, outSize, ipv6);
    LeaveCriticalSection(&m_lock);
    return r;
}

int CLocNet::GetAddressTextByName(const char* name, char* out, int outSize, BOOL ipv6)
{
    EnterCriticalSection(&m_lock);
    EnsureFilled();
    const int r = AddressText(FindByName(name), out, outSize, ipv6);
    LeaveCriticalSection(&m_lock);
    return r;
}

uint32_t CLocNet::GetIPv4ByMac(const BYTE* mac, int length)
{
    EnterCriticalSection(&m_lock);
    EnsureFilled();
    const tgIFNETINFO* e = FindByMac(mac, length);
    const uint32_t v = e ? e->dwIPv4 : 0;
    LeaveCriticalSection(&m_lock);
    return v;
}

uint32_t CLocNet::GetIPv4ByName(const char* name)
{
    EnterCriticalSection(&m_lock);
    EnsureFilled();
    const tgIFNETINFO* e = FindByName(name);
    const uint32_t v = e ? e->dwIPv4 : 0;
    LeaveCriticalSection(&m_lock);
    return v;
}

int CLocNet::GetCount()
{
    EnterCriticalSection(&m_lock);
    const int n = m_list.GetCount();
    LeaveCriticalSection(&m_lock);
    return n;
}

bool CLocNet::GetAt(int position, tgIFNETINFO& out)
{
    EnterCriticalSection(&m_lock);
    const bool ok = position >= 0 && position < m_list.GetCount();
    if (ok) out = m_list.GetData()[position];
    LeaveCriticalSection(&m_lock);
    return ok;
}

int SockaddrToText(const sockaddr* address, int addressLength, char* text, int textSize, uint16_t* port,
                   BOOL stripScope)
{
    if (!address || addressLength <= 0 || !text || textSize <= 0) return 0;
    char host[1025];
    char service[32];
    if (getnameinfo(address, static_cast<socklen_t>(addressLength), host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return 0;
    if (port) {
        if (address->sa_family == AF_INET)
            *port = ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
        else if (address->sa_family == AF_INET6)
            *port = ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    }
    if (stripScope && address->sa_family == AF_INET6)
        if (char* zone = std::strchr(host, '%')) *zone = 0;
    SafeCopyA(text, host, textSize);
    return 1;
}
