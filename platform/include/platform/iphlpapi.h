// Adapter lists in the IP Helper shape, from getifaddrs and /sys/class/net.
// Adapter names are the interface names ("eth0", "lo"); the friendly name
// is the interface alias when one is set, else the name. The records are
// laid out in the caller's buffer, chained by their Next pointers.
#pragma once

#include "platform/winsock.h"
#include "platform/wintypes.h"

constexpr int MAX_ADAPTER_NAME_LENGTH = 256;
constexpr int MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
constexpr int MAX_ADAPTER_ADDRESS_LENGTH = 8;

constexpr UINT MIB_IF_TYPE_OTHER = 1;
constexpr UINT MIB_IF_TYPE_ETHERNET = 6;
constexpr UINT MIB_IF_TYPE_LOOPBACK = 24;

struct IP_ADDRESS_STRING {
    char String[16];
};

struct IP_ADDR_STRING {
    IP_ADDR_STRING* Next;
    IP_ADDRESS_STRING IpAddress;
    IP_ADDRESS_STRING IpMask;
    DWORD Context;
};

struct IP_ADAPTER_INFO {
    IP_ADAPTER_INFO* Next;
    DWORD ComboIndex;
    char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
    char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
    UINT AddressLength;
    BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD Index;
    UINT Type;
    IP_ADDR_STRING IpAddressList;
};

// Adapters with IPv4 addresses, without the loopback adapter.
// ERROR_BUFFER_OVERFLOW with *size set when the buffer is too small,
// ERROR_NO_DATA when there is no such adapter.
ULONG GetAdaptersInfo(IP_ADAPTER_INFO* info, ULONG* size);

constexpr ULONG GAA_FLAG_SKIP_UNICAST = 0x1;
constexpr ULONG GAA_FLAG_SKIP_ANYCAST = 0x2;
constexpr ULONG GAA_FLAG_SKIP_MULTICAST = 0x4;
constexpr ULONG GAA_FLAG_SKIP_DNS_SERVER = 0x8;
constexpr ULONG GAA_FLAG_INCLUDE_PREFIX = 0x10;

struct SOCKET_ADDRESS {
    sockaddr* lpSockaddr;
    INT iSockaddrLength;
};

struct IP_ADAPTER_UNICAST_ADDRESS {
    ULONG Length;
    DWORD Flags;
    IP_ADAPTER_UNICAST_ADDRESS* Next;
    SOCKET_ADDRESS Address;
    BYTE OnLinkPrefixLength;
};

// A network prefix: the address with its host bits cleared.
struct IP_ADAPTER_PREFIX {
    ULONG Length;
    DWORD Flags;
    IP_ADAPTER_PREFIX* Next;
    SOCKET_ADDRESS Address;
    ULONG PrefixLength;
};

constexpr UINT IF_TYPE_OTHER = 1;
constexpr UINT IF_TYPE_ETHERNET_CSMACD = 6;
constexpr UINT IF_TYPE_SOFTWARE_LOOPBACK = 24;
constexpr UINT IfOperStatusUp = 1;
constexpr UINT IfOperStatusDown = 2;
constexpr UINT IfOperStatusUnknown = 4;

struct IP_ADAPTER_ADDRESSES {
    ULONG Length;
    DWORD IfIndex;
    IP_ADAPTER_ADDRESSES* Next;
    char* AdapterName;
    IP_ADAPTER_UNICAST_ADDRESS* FirstUnicastAddress;
    void* FirstAnycastAddress;
    void* FirstMulticastAddress;
    void* FirstDnsServerAddress;
    WCHAR* DnsSuffix;
    WCHAR* Description;
    WCHAR* FriendlyName;
    BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD PhysicalAddressLength;
    DWORD Flags;
    DWORD Mtu;
    DWORD IfType;
    UINT OperStatus;
    IP_ADAPTER_PREFIX* FirstPrefix;
};

// Every adapter (the loopback adapter too), ordered by interface index.
// family is AF_UNSPEC, AF_INET or AF_INET6 and selects the addresses
// listed; anycast, multicast and DNS server lists are always empty. An
// all-zero hardware address is reported with length 0. Errors as
// GetAdaptersInfo, ERROR_INVALID_PARAMETER for a null size or another
// family.
ULONG GetAdaptersAddresses(ULONG family, ULONG flags, void* reserved, IP_ADAPTER_ADDRESSES* addresses,
                           ULONG* size);
