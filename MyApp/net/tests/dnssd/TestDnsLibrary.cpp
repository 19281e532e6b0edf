// Stand-ins for the DNS-SD companion library in the binding's tests: the
// full one answers with fixed services and addresses and counts its calls;
// built with TVX_DNS_PARTIAL it exports only two of the four functions.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dnssd/TarvenixDns.h"

extern "C" {

// Freeing a null list and a failed resolve count too, and nothing here resets it, so compare the
// value before and after a call.
int g_dnsCalls = 0;

__attribute__((visibility("default"))) int MYDNS_Browse(uint32_t, const char* type, const char* domain, int,
                                                        MYDNS_BROWSE_CALLBACK callback, void* context)
{
    ++g_dnsCalls;
    // Built before the head that points to it. Both entries live on this stack frame, so a
    // callback that needs them after it returns must copy them.
    MYDNS_BROWSE_RESULT second{"Files on nas", type, "local.", nullptr};
    MYDNS_BROWSE_RESULT first{"Team share", type, "local.", &second};
    callback(context, 0, type, domain, &first);
    return 0;
}

__attribute__((visibility("default"))) MYDNS_RESOLVED_ADDR* MYDNS_FreeResolvedAddr(MYDNS_RESOLVED_ADDR* first)
{
    ++g_dnsCalls;
    while (first) {
        // The link is read before its node goes; a null list skips the loop.
        MYDNS_RESOLVED_ADDR* next = first->next;
        free(first);
        first = next;
    }
    return nullptr;
}

#ifndef TVX_DNS_PARTIAL
__attribute__((visibility("default"))) int MYDNS_Resolve(uint32_t, const char* name, const char*, const char*, int,
                                                         MYDNS_RESOLVED_ADDR** out)
{
    ++g_dnsCalls;
    if (strcmp(name, "Two addresses") == 0) {
        // Two IPv4 answers: callers take the last one.
        MYDNS_RESOLVED_ADDR* next = nullptr;
        // Each node is put in front of the previous one, so the list runs .22 then .21 and the
        // last answer is 192.168.17.21.
        for (const char* dotted : {"192.168.17.21", "192.168.17.22"}) {
            auto* e = static_cast<MYDNS_RESOLVED_ADDR*>(calloc(1, sizeof(MYDNS_RESOLVED_ADDR)));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(8443);
            inet_pton(AF_INET, dotted, &a.sin_addr);
            memcpy(&e->address, &a, sizeof a);
            e->next = next;
            next = e;
        }
        *out = next;
        return 0;
    }
    // Any other name fails with a null list, including "Files on nas", which browsing does
    // announce.
    if (strcmp(name, "Team share") != 0) {
        *out = nullptr;
        return -65568;
    }
    // The IPv6 head keeps an all-zero address and port 8443, while the IPv4 tail has port 8080, so
    // the port shows which entry a caller picked.
    auto* v6 = static_cast<MYDNS_RESOLVED_ADDR*>(calloc(1, sizeof(MYDNS_RESOLVED_ADDR)));
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(8443);
    memcpy(&v6->address, &a6, sizeof a6);
    auto* v4 = static_cast<MYDNS_RESOLVED_ADDR*>(calloc(1, sizeof(MYDNS_RESOLVED_ADDR)));
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = htons(8080);
    inet_pton(AF_INET, "192.168.17.20", &a4.sin_addr);
    memcpy(&v4->address, &a4, sizeof a4);
    v6->next = v4;
    *out = v6;
    return 0;
}

// Reports success without ever calling the callback, so no answer arrives through it.
__attribute__((visibility("default"))) int MYDNS_ResolveC(uint32_t, const char*, const char*, const char*, int,
                                                          MYDNS_RESOLVE_CALLBACK, void*)
{
    ++g_dnsCalls;
    return 0;
}
#endif

__attribute__((visibility("default"))) int TestDnsCalls() { return g_dnsCalls; }
}
