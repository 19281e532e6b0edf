/*
 * Judges connectivity from the kernel's IPv4 and IPv6 routing tables, sending no traffic, so a
 * default route counts as connected even if nothing beyond it answers. Each call reads the tables
 * afresh and keeps no state. Proxy environment variables only add a flag to a positive answer.
 */
#include "platform/netstate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// A route to everywhere in /proc/net/route (destination and mask 0, up).
bool HasDefaultRoute4()
{
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);   // the header
    while (std::getline(in, line)) {
        char name[64] = {};
        unsigned long destination = 1, gateway = 0, flags = 0, mask = 1;
        int refs = 0, use = 0, metric = 0;
        // All eight fields must convert, so a short line is skipped. Addresses and flags are
        // hexadecimal: flags 0003 has bit 1 (up) set and passes.
        if (std::sscanf(line.c_str(), "%63s %lx %lx %lx %d %d %d %lx", name, &destination, &gateway, &flags, &refs,
                        &use, &metric, &mask) == 8 &&
            destination == 0 && mask == 0 && (flags & 1) && std::strcmp(name, "lo") != 0)
            return true;
    }
    return false;
}

// ::/0 in /proc/net/ipv6_route through a device other than lo.
bool HasDefaultRoute6()
{
    std::ifstream in("/proc/net/ipv6_route");
    std::string line;
    while (std::getline(in, line)) {
        char destination[40] = {}, device[64] = {};
        unsigned prefix = 1, flags = 0;
        // Starred fields are skipped and not counted, hence 4 for nine fields read.
        if (std::sscanf(line.c_str(), "%32s %x %*s %*x %*s %*x %*x %*x %x %63s", destination, &prefix, &flags,
                        device) == 4 &&
            prefix == 0 && std::strspn(destination, "0") == 32 && std::strcmp(device, "lo") != 0 &&
            !(flags & 0x0200))   // RTF_REJECT: an unreachable default
            return true;
    }
    return false;
}

bool ProxyConfigured()
{
    // A variable set to an empty string counts as unset.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"})
        if (const char* v = std::getenv(name); v && *v) return true;
    return false;
}

} // namespace

BOOL InternetGetConnectedState(LPDWORD flags, DWORD)
{
    DWORD f = 0;
    if (HasDefaultRoute4() || HasDefaultRoute6()) f |= INTERNET_CONNECTION_LAN;
    // Without a route a proxy alone never makes the result TRUE.
    if (f && ProxyConfigured()) f |= INTERNET_CONNECTION_PROXY;
    if (flags) *flags = f ? f : INTERNET_CONNECTION_OFFLINE;
    return f ? TRUE : FALSE;
}
