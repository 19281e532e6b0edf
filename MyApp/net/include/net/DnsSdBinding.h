// The late binding to the DNS service discovery companion library
// (libTarvenixDNS.so in the program folder): loaded on first use, bound
// only when all four exports are there, calls contained. Without it every
// browse and resolve returns -1 and the callers find no services.
#pragma once

#include <cstdint>
#include <string>

#include "dnssd/TarvenixDns.h"

constexpr const char* kDnsModuleName = "libTarvenixDNS.so";

struct DnsModuleBinding {
    void* module;
    MYDNS_BrowseFn browse;
    MYDNS_ResolveFn resolve;
    MYDNS_ResolveCFn resolveC;
    MYDNS_FreeResolvedAddrFn freeResolvedAddr;
};

void ClearDnsModule(DnsModuleBinding* binding);
// 1 when bound (at once when already bound); 0 when the library or one of
// its exports is missing, and then nothing stays bound: the next call
// tries again.
int LoadDnsModule(DnsModuleBinding* binding);
int BrowseDnsServices(DnsModuleBinding* binding, uint32_t interfaceIndex, const char* type, const char* domain,
                      int timeoutSeconds, MYDNS_BROWSE_CALLBACK callback, void* context);
int ResolveDnsService(DnsModuleBinding* binding, uint32_t interfaceIndex, const char* name, const char* type,
                      const char* domain, int timeoutSeconds, MYDNS_RESOLVED_ADDR** first);
void FreeResolvedDnsAddr(DnsModuleBinding* binding, MYDNS_RESOLVED_ADDR* first);
void UnloadDnsModule(DnsModuleBinding* binding);

// The IPv4 entry as dotted text and its port in host order; false for
// other families.
bool DnsResolvedIpv4(const MYDNS_RESOLVED_ADDR* entry, std::string& address, uint16_t& port);

// Test hook: the library file to load instead of the one in the program
// folder (empty: the program folder again).
void SetDnsModulePath(const std::string& path);
