// A stand-in for the system's DNS-SD client library (libdns_sd.so.1) with
// scripted replies: each reference gets the replies scripted for its
// service type, instance or host, one per DNSServiceProcessResult, its
// socket readable while replies wait. It counts references made and
// deallocated and logs the calls, so tests see every reference freed
// exactly once and which hosts were queried. Built without the address
// query (TVX_STANDIN_NO_ADDRESS_QUERY) it is Avahi's subset.
#include <arpa/inet.h>
#include <avahi-compat-libdns_sd/dns_sd.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

// C linkage keeps the names unmangled and default visibility exports them, so dlsym finds them by
// their plain names.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

using GetAddrInfoReply = void (*)(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, const char*,
                                  const sockaddr*, uint32_t, void*);

// One scripted reply. The port is in host order and is used only by resolve replies.
struct Scripted {
    DNSServiceFlags flags;
    DNSServiceErrorType error;
    std::string name;   // instance (browse), host target (resolve), address text (query)
    uint16_t port;
};

enum class Kind { Browse, Resolve, Query };

// The struct that DNSServiceRef from dns_sd.h points to. The pipe serves as its socket and holds
// one byte for each entry in pending, so it is readable just as long as replies wait; the two have
// to be changed together.
struct _DNSServiceRef_t {
    Kind kind;
    int pipe[2];
    std::string key, type, domain;
    std::deque<Scripted> pending;
    void* callback;
    void* context;
};

namespace {

// Guards the globals below. It is not held while a reply handler runs: a handler may deallocate
// its reference, which takes this non-recursive lock again.
std::mutex g_lock;
std::map<std::string, std::deque<Scripted>> g_script;   // "kind:key" -> replies
// Membership is tested by pointer value before a reference is dereferenced, so a freed or unknown
// one can be reported instead of read.
std::set<DNSServiceRef> g_live;
int g_created = 0, g_deallocated = 0, g_bad = 0;
DNSServiceErrorType g_failStart = 0;
std::string g_log, g_logCopy;

// Shared by the three start calls: logs the call, makes a reference and loads it with the replies
// scripted for its key. Replies are not delivered here but later, one for each
// DNSServiceProcessResult.
DNSServiceErrorType Start(DNSServiceRef* out, Kind kind, const std::string& key, uint32_t interfaceIndex,
                          const char* type, const char* domain, void* callback, void* context,
                          const std::string& logLine)
{
    std::lock_guard lock(g_lock);
    // Logged before the refusal below, so refused calls appear in the log too.
    g_log += logLine + " if=" + std::to_string(interfaceIndex) + ";";
    if (g_failStart) return g_failStart;
    auto* r = new _DNSServiceRef_t{kind, {-1, -1}, key, type ? type : "", domain ? domain : "", {}, callback, context};
    if (pipe2(r->pipe, O_CLOEXEC) != 0) {
        delete r;
        return kDNSServiceErr_Unknown;
    }
    const char* prefix = kind == Kind::Browse ? "browse:" : kind == Kind::Resolve ? "resolve:" : "query:";
    // The prefixes have to match the kinds given to StandIn_Add: "browse" and "_webdav._tcp." meet
    // at "browse:_webdav._tcp.". Without an entry the pipe stays empty and the caller waits until
    // its own time-out.
    auto it = g_script.find(prefix + key);
    // A copy, so the same script serves each later reference again; replies added afterwards don't
    // reach this one.
    if (it != g_script.end()) r->pending = it->second;
    // Two replies put two bytes in the pipe, so it is still readable after the first is taken. The
    // write end stays open, so a drained pipe is quiet instead of signalling end of file.
    for (size_t i = 0; i < r->pending.size(); ++i)
        if (write(r->pipe[1], "r", 1) != 1) break;
    g_live.insert(r);
    ++g_created;
    *out = r;
    return kDNSServiceErr_NoError;
}

}  // namespace

STANDIN_EXPORT int DNSServiceRefSockFD(DNSServiceRef ref)
{
    std::lock_guard lock(g_lock);
    return g_live.count(ref) ? ref->pipe[0] : -1;
}

STANDIN_EXPORT DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef ref)
{
    Scripted s;
    {
        std::lock_guard lock(g_lock);
        if (!g_live.count(ref)) return kDNSServiceErr_BadReference;
    }
    char c;
    // Blocks when no reply is waiting, so it is done without the lock; otherwise one waiting
    // thread would stop all the others.
    if (read(ref->pipe[0], &c, 1) != 1) return kDNSServiceErr_Unknown;
    {
        std::lock_guard lock(g_lock);
        if (ref->pending.empty()) return kDNSServiceErr_Unknown;
        // Copied out of the reference, so the name handed to the handler outlives a deallocation.
        s = ref->pending.front();
        ref->pending.pop_front();
    }
    // The handler may deallocate the reference: nothing of it is touched after.
    switch (ref->kind) {
    case Kind::Browse:
        reinterpret_cast<DNSServiceBrowseReply>(ref->callback)(ref, s.flags, 1, s.error, s.name.c_str(),
                                                               ref->type.c_str(), ref->domain.c_str(), ref->context);
        break;
    case Kind::Resolve: {
        // "Team share", "_webdav._tcp." and "local" give "Team share._webdav._tcp.local"; nothing
        // is escaped and no final dot is added.
        const std::string full = ref->key + "." + ref->type + ref->domain;
        // A TXT record with one entry: the length byte 4, then the four characters "p=/x".
        const unsigned char txt[] = {4, 'p', '=', '/', 'x'};
        reinterpret_cast<DNSServiceResolveReply>(ref->callback)(ref, s.flags, 1, s.error, full.c_str(),
                                                                s.name.c_str(), htons(s.port), sizeof txt, txt,
                                                                ref->context);
        break;
    }
    case Kind::Query: {
        sockaddr_storage a{};
        // Stays null when the text is neither an IPv4 nor an IPv6 address, as with the "" of an
        // error reply.
        const sockaddr* address = nullptr;
        auto* in4 = reinterpret_cast<sockaddr_in*>(&a);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
        if (inet_pton(AF_INET, s.name.c_str(), &in4->sin_addr) == 1) {
            in4->sin_family = AF_INET;
            in4->sin_port = htons(9);   // the library puts the service's port in
            address = reinterpret_cast<sockaddr*>(&a);
        } else if (inet_pton(AF_INET6, s.name.c_str(), &in6->sin6_addr) == 1) {
            in6->sin6_family = AF_INET6;
            in6->sin6_scope_id = 1;
            in6->sin6_flowinfo = htonl(0x12345);
            address = reinterpret_cast<sockaddr*>(&a);
        }
        // 120 is the reply's time to live in seconds.
        reinterpret_cast<GetAddrInfoReply>(ref->callback)(ref, s.flags, 1, s.error, ref->key.c_str(), address, 120,
                                                          ref->context);
        break;
    }
    }
    return kDNSServiceErr_NoError;
}

STANDIN_EXPORT void DNSServiceRefDeallocate(DNSServiceRef ref)
{
    std::lock_guard lock(g_lock);
    // Erasing first makes a second deallocation of the same reference count as bad, without
    // touching its memory.
    if (!g_live.erase(ref)) {
        ++g_bad;   // unknown or already freed
        return;
    }
    ++g_deallocated;
    close(ref->pipe[0]);
    close(ref->pipe[1]);
    delete ref;
}

STANDIN_EXPORT DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* ref, DNSServiceFlags, uint32_t interfaceIndex,
                                                    const char* type, const char* domain,
                                                    DNSServiceBrowseReply reply, void* context)
{
    // A null type becomes an empty key, and "(null)" in the log, since a std::string can't be
    // built from null.
    return Start(ref, Kind::Browse, type ? type : "", interfaceIndex, type, domain, reinterpret_cast<void*>(reply),
                 context, std::string("browse ") + (type ? type : "(null)") + " " + (domain ? domain : "(null)"));
}

STANDIN_EXPORT DNSServiceErrorType DNSServiceResolve(DNSServiceRef* ref, DNSServiceFlags, uint32_t interfaceIndex,
                                                     const char* name, const char* type, const char* domain,
                                                     DNSServiceResolveReply reply, void* context)
{
    return Start(ref, Kind::Resolve, name ? name : "", interfaceIndex, type, domain, reinterpret_cast<void*>(reply),
                 context, std::string("resolve ") + (name ? name : "(null)") + " " + (domain ? domain : "(null)"));
}

#ifndef TVX_STANDIN_NO_ADDRESS_QUERY
STANDIN_EXPORT DNSServiceErrorType DNSServiceGetAddrInfo(DNSServiceRef* ref, DNSServiceFlags flags,
                                                         uint32_t interfaceIndex, uint32_t protocols,
                                                         const char* host, GetAddrInfoReply reply, void* context)
{
    // A query has no type or domain, so both are passed as null and stored empty; flags and
    // protocols go only into the log.
    return Start(ref, Kind::Query, host ? host : "", interfaceIndex, nullptr, nullptr, reinterpret_cast<void*>(reply),
                 context,
                 std::string("query ") + (host ? host : "(null)") + " flags=" + std::to_string(flags) +
                     " protocols=" + std::to_string(protocols));
}
#endif

// --- the script ---------------------------------------------------------

STANDIN_EXPORT void StandIn_Reset()
{
    // Live references are left as they are, so free them before a reset if the counts are to match
    // afterwards.
    std::lock_guard lock(g_lock);
    g_script.clear();
    g_created = g_deallocated = g_bad = 0;
    g_failStart = 0;
    g_log.clear();
}

// kind: "browse" (key: type, text: instance), "resolve" (key: instance,
// text: host target), "query" (key: host, text: address or "" for none).
STANDIN_EXPORT void StandIn_Add(const char* kind, const char* key, uint32_t flags, int error, const char* text,
                                uint16_t port)
{
    std::lock_guard lock(g_lock);
    // Appended, so replies come out in the order they were added, and only for references started
    // later.
    g_script[std::string(kind) + ":" + key].push_back({flags, error, text, port});
}

STANDIN_EXPORT void StandIn_FailStart(int error)
{
    std::lock_guard lock(g_lock);
    // Stays in force for each later start until it is set back to 0.
    g_failStart = error;
}

// "created", "deallocated", "bad" (deallocations of unknown or freed
// references) or "live".
STANDIN_EXPORT int StandIn_Count(const char* what)
{
    std::lock_guard lock(g_lock);
    const std::string w = what;
    if (w == "created") return g_created;
    if (w == "deallocated") return g_deallocated;
    if (w == "bad") return g_bad;
    if (w == "live") return int(g_live.size());
    // An unknown word gives -1, which no real count can be.
    return -1;
}

STANDIN_EXPORT const char* StandIn_Log()
{
    std::lock_guard lock(g_lock);
    // The returned pointer refers to this copy, so it stays valid while other calls extend g_log,
    // but only until the next StandIn_Log.
    g_logCopy = g_log;
    return g_logCopy.c_str();
}
