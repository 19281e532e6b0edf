// The system's DNS-SD client library (libdns_sd.so.1, Avahi's compatibility
// library here), opened on first use and bound by name entry point by
// entry point. A missing library or entry point answers as the DNS-SD API
// does when its service is not running.
#pragma once

#include <avahi-compat-libdns_sd/dns_sd.h>
#include <sys/socket.h>

#include "dnssd/TarvenixDns.h"

// Not in every dns_sd.h (Avahi's lacks the address query).
constexpr DNSServiceFlags kFlagsTimeout = 0x10000;
constexpr uint32_t kProtocolIPv4AndIPv6 = 3;
using GetAddrInfoReply = void (*)(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex, DNSServiceErrorType,
                                  const char* hostname, const sockaddr* address, uint32_t ttl, void* context);

namespace dnssd {

constexpr const char* kLibraryName = "libdns_sd.so.1";

int RefSockFD(DNSServiceRef ref);   // -1 when missing
DNSServiceErrorType ProcessResult(DNSServiceRef ref);
void RefDeallocate(DNSServiceRef ref);   // nothing when missing
DNSServiceErrorType Browse(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interfaceIndex, const char* type,
                           const char* domain, DNSServiceBrowseReply reply, void* context);
DNSServiceErrorType Resolve(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interfaceIndex, const char* name,
                            const char* type, const char* domain, DNSServiceResolveReply reply, void* context);
bool HasGetAddrInfo();
DNSServiceErrorType GetAddrInfo(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                uint32_t protocols, const char* host, GetAddrInfoReply reply, void* context);

}  // namespace dnssd
