// The DNS service discovery companion library (libTarvenixDNS.so): its
// records, callbacks and four exports, shared by the library and by the
// programs' binding that loads it by name.
#pragma once

#include <stdint.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

// Error codes, the DNS-SD API's own values (passed on unchanged when they
// come from the system's DNS-SD library).
enum {
    MYDNS_OK = 0,
    MYDNS_ERR_NO_MEMORY = -65539,
    MYDNS_ERR_NOT_RUNNING = -65563,   // the DNS-SD library or an entry point is missing
    MYDNS_ERR_TIMEOUT = -65568,       // nothing heard within the time-out
};

// One found instance; owned by the library, valid during the callback only.
typedef struct MYDNS_BROWSE_RESULT {
    const char* name;     // service instance, UTF-8
    const char* type;
    const char* domain;
    struct MYDNS_BROWSE_RESULT* next;
} MYDNS_BROWSE_RESULT;

// One address of a resolved instance, heap-allocated by the library: the
// whole socket address (AF_INET or AF_INET6 of this platform), its port the
// service's, in network byte order.
typedef struct MYDNS_RESOLVED_ADDR {
    struct sockaddr_storage address;
    struct MYDNS_RESOLVED_ADDR* next;
} MYDNS_RESOLVED_ADDR;

typedef void (*MYDNS_BROWSE_CALLBACK)(void* context, int error, const char* type, const char* domain,
                                      MYDNS_BROWSE_RESULT* first);
typedef int (*MYDNS_RESOLVE_CALLBACK)(void* context, int error, const char* name, const char* type,
                                      const char* domain, MYDNS_RESOLVED_ADDR* first);

// Time-outs are idle time-outs in seconds: each event starts them again.
// A domain of "." means "local".
int MYDNS_Browse(uint32_t interfaceIndex, const char* type, const char* domain, int timeoutSeconds,
                 MYDNS_BROWSE_CALLBACK callback, void* context);
// The list (null when empty) is the caller's, freed with MYDNS_FreeResolvedAddr.
int MYDNS_Resolve(uint32_t interfaceIndex, const char* name, const char* type, const char* domain,
                  int timeoutSeconds, MYDNS_RESOLVED_ADDR** first);
// The list handed to the callback is freed when the call returns.
int MYDNS_ResolveC(uint32_t interfaceIndex, const char* name, const char* type, const char* domain,
                   int timeoutSeconds, MYDNS_RESOLVE_CALLBACK callback, void* context);
// Frees the whole chain; returns null.
MYDNS_RESOLVED_ADDR* MYDNS_FreeResolvedAddr(MYDNS_RESOLVED_ADDR* first);

typedef int (*MYDNS_BrowseFn)(uint32_t, const char*, const char*, int, MYDNS_BROWSE_CALLBACK, void*);
typedef int (*MYDNS_ResolveFn)(uint32_t, const char*, const char*, const char*, int, MYDNS_RESOLVED_ADDR**);
typedef int (*MYDNS_ResolveCFn)(uint32_t, const char*, const char*, const char*, int, MYDNS_RESOLVE_CALLBACK,
                                void*);
typedef MYDNS_RESOLVED_ADDR* (*MYDNS_FreeResolvedAddrFn)(MYDNS_RESOLVED_ADDR*);

#ifdef __cplusplus
}
#endif
