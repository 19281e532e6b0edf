// The four exports: each call runs its own call state and wait loop on the
// calling thread and frees everything before it returns. Found servers are
// only reported, never contacted.
#include "dnssd/TarvenixDns.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "DnsSdApi.h"

// C linkage keeps the exported names unmangled, so that a program can find them with dlsym;
// default visibility keeps them exported even in a build that hides symbols.
#define MYDNS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Text = std::optional<std::string>;

// Null stays apart from an empty string, so a callback is handed null where the caller passed
// null.
Text Copy(const char* s) { return s ? Text(s) : std::nullopt; }
const char* Ptr(const Text& t) { return t ? t->c_str() : nullptr; }

// A domain of a single "." is the local one.
Text DomainCopy(const char* domain) { return domain && std::strcmp(domain, ".") == 0 ? Text("local") : Copy(domain); }

// What every call state has: its open references, each deallocated once,
// and the first exception a callback raised (carried out of the C library
// and thrown again once the call state is gone).
struct CallState {
    // A reference leaves this list when Finish deallocates it, so the destructor releases just
    // those still open, for instance after a time-out.
    std::vector<DNSServiceRef> refs;
    // Ends WaitLoop, and makes the reply handlers ignore whatever still arrives.
    bool done = false;
    bool settling = false;   // a batch is complete once nothing follows it for a moment
    int result = 0;
    std::exception_ptr raised;

    virtual ~CallState()
    {
        for (DNSServiceRef r : refs) dnssd::RefDeallocate(r);
    }
    // Does nothing for a reference no longer listed, which is what keeps a second call from
    // deallocating it twice.
    void Finish(DNSServiceRef ref)
    {
        auto at = std::find(refs.begin(), refs.end(), ref);
        if (at == refs.end()) return;
        refs.erase(at);
        dnssd::RefDeallocate(ref);
    }
    bool Holds(DNSServiceRef ref) const { return std::find(refs.begin(), refs.end(), ref) != refs.end(); }
    // WaitLoop calls this when the pause after a batch has passed. Resolving never sets settling,
    // so the empty version does for it.
    virtual void Settled() {}
};

// Avahi's compatibility library never sets MoreComing: each instance
// arrives alone, its next one a moment later. A batch ends when nothing
// follows its last reply within this time.
constexpr int kSettleMs = 250;

// Zero and negative values give 0, with which poll looks once and does not wait. The cap keeps the
// product within int: 10 gives 10000, and anything above 2147483 seconds gives 2147483000.
int TimeoutMs(int seconds) { return seconds <= 0 ? 0 : std::min(seconds, INT_MAX / 1000) * 1000; }

// Waits on the sockets of the open references until the call is done,
// nothing arrives within the idle time-out, or the library fails.
int WaitLoop(CallState& s, int timeoutSeconds)
{
    using Clock = std::chrono::steady_clock;
    const int idleMs = TimeoutMs(timeoutSeconds);
    // Sockets and deadline are built anew on each pass: a handler may have closed references or
    // opened address queries, and the fresh deadline is what makes this an idle time-out and not a
    // total one.
    while (!s.done) {
        if (s.refs.empty()) return s.result;
        std::vector<pollfd> fds;
        for (DNSServiceRef r : s.refs) {
            const int fd = dnssd::RefSockFD(r);
            if (fd < 0) continue;
            // References may share a socket. It is polled once, and the search below finds each
            // reference that belongs to it.
            if (std::none_of(fds.begin(), fds.end(), [fd](const pollfd& p) { return p.fd == fd; }))
                fds.push_back({fd, POLLIN, 0});
        }
        // With a time-out of 10 seconds a settling batch waits 250 ms and anything else 10000 ms;
        // with a time-out of 0 both wait 0.
        const int waitMs = s.settling ? std::min(idleMs, kSettleMs) : idleMs;
        const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        int ready;
        for (;;) {
            // A signal restarts poll with only the time left. The lower bound of 0 matters because
            // poll takes a negative time as "wait for ever".
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            ready = poll(fds.data(), fds.size(), int(std::max<long long>(left, 0)));
            if (ready >= 0 || errno != EINTR) break;
        }
        // Silence while settling means the batch is complete, not that the call timed out, so this
        // test must come before the next one.
        if (ready == 0 && s.settling) {
            s.Settled();
            continue;
        }
        // No callback runs on this path; the caller learns of the time-out from the return value
        // alone.
        if (ready == 0) return MYDNS_ERR_TIMEOUT;
        if (ready < 0) return s.result;
        // Collected before any handler runs, because handlers erase from refs and append to it,
        // which would break a loop over refs itself.
        std::vector<DNSServiceRef> due;
        for (DNSServiceRef r : s.refs) {
            const int fd = dnssd::RefSockFD(r);
            for (const pollfd& p : fds)
                if (p.fd == fd && (p.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) due.push_back(r);
        }
        for (DNSServiceRef r : due) {
            // A handler before may have finished this one.
            if (s.done || !s.Holds(r)) continue;
            const DNSServiceErrorType err = dnssd::ProcessResult(r);
            if (err != kDNSServiceErr_NoError) return err;
        }
    }
    return s.result;
}

// --- browse -------------------------------------------------------------

struct Found {
    std::string name, type, domain;
};

struct BrowseState : CallState {
    Text type, domain;
    MYDNS_BROWSE_CALLBACK callback = nullptr;
    void* context = nullptr;
    std::vector<Found> found;

    // The chain points into found and into itself, so neither may change while the callback runs.
    // It gets its full size first, so the addresses of its elements stay put: with two instances,
    // element 0 links to element 1 and element 1 ends with null.
    void Deliver(int error)
    {
        std::vector<MYDNS_BROWSE_RESULT> chain;
        try {
            chain.resize(found.size());
        } catch (const std::bad_alloc&) {
            chain.clear();
        }
        for (size_t i = 0; i < chain.size(); ++i)
            chain[i] = {found[i].name.c_str(), found[i].type.c_str(), found[i].domain.c_str(),
                        i + 1 < chain.size() ? &chain[i + 1] : nullptr};
        try {
            if (callback) callback(context, error, Ptr(type), Ptr(domain), chain.empty() ? nullptr : chain.data());
        } catch (...) {
            if (!raised) raised = std::current_exception();
        }
    }
    // A browse has a single reference, so the front one is it. Setting done makes WaitLoop leave
    // with result.
    void Settled() override
    {
        settling = false;
        Deliver(result);
        done = true;
        if (!refs.empty()) Finish(refs.front());
    }
};

// Runs inside ProcessResult, on the thread that called MYDNS_Browse. A good reply is only stored,
// and Settled delivers it later; an error is delivered from here.
void BrowseReply(DNSServiceRef ref, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error, const char* name,
                 const char* type, const char* domain, void* context)
{
    auto& s = *static_cast<BrowseState*>(context);
    if (s.done) return;
    if (error == kDNSServiceErr_NoError) {
        try {
            // Null texts become empty strings, as a std::string must not be built from null.
            s.found.push_back({name ? name : "", type ? type : "", domain ? domain : ""});
        } catch (const std::bad_alloc&) {
            // A record that cannot be kept is left out.
        }
    } else {
        // A failing browse ends with its own error, not as an empty success.
        s.result = error;
    }
    if (error != kDNSServiceErr_NoError) {
        s.settling = false;
        // Instances stored before the error are handed over along with it.
        s.Deliver(s.result);
        s.done = true;
        s.Finish(ref);
        return;
    }
    // MoreComing: the batch goes on; else it is complete when nothing follows.
    s.settling = !(flags & kDNSServiceFlagsMoreComing);
}

// --- resolve ------------------------------------------------------------

struct Reply {
    std::string fullName, host;
    uint16_t port;   // network order
    std::string txt;
    uint32_t interfaceIndex;
};

// Resolving takes two stages: ResolveReply gathers service records with host and port, then
// address queries or LookUpHosts turn the hosts into the address chain.
struct ResolveState : CallState {
    Text name, type, domain;
    MYDNS_RESOLVE_CALLBACK callback = nullptr;
    void* context = nullptr;
    std::vector<Reply> replies;
    // Owned here until RunResolve passes it to its caller.
    MYDNS_RESOLVED_ADDR* first = nullptr;
    // Points at the null link that ends the chain: first itself at the start, then the newest
    // entry's next. Appending thus keeps the order without a walk. As it may point into this
    // object, the object must not be copied or moved.
    MYDNS_RESOLVED_ADDR** last = &first;

    ~ResolveState() { MYDNS_FreeResolvedAddr(first); }

    void Append(const sockaddr* address, size_t size, uint16_t port)
    {
        // Value-initialised, so next is null and the bytes beyond a shorter address are zero.
        // Without memory the address is left out.
        auto* e = new (std::nothrow) MYDNS_RESOLVED_ADDR{};
        if (!e) return;
        std::memcpy(&e->address, address, std::min(size, sizeof e->address));
        // The port comes from the service record and is already in network order, so it is stored
        // without htons.
        if (address->sa_family == AF_INET) reinterpret_cast<sockaddr_in*>(&e->address)->sin_port = port;
        if (address->sa_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&e->address)->sin6_port = port;
        *last = e;
        last = &e->next;
    }
    // Sets result and done even with no callback, as MYDNS_Resolve passes none and reads the chain
    // afterwards. The callback's return value is not used.
    void Deliver(int error)
    {
        result = error;
        done = true;
        if (!callback) return;
        try {
            callback(context, error, Ptr(name), Ptr(type), Ptr(domain), first);
        } catch (...) {
            if (!raised) raised = std::current_exception();
        }
    }
};

// The address reply carries no length, so the size follows from the family and keeps Append from
// reading past the address.
size_t AddressSize(const sockaddr* a)
{
    switch (a->sa_family) {
    case AF_INET: return sizeof(sockaddr_in);
    case AF_INET6: return sizeof(sockaddr_in6);
    default: return sizeof(sockaddr);
    }
}

void AddressReply(DNSServiceRef ref, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error, const char* host,
                  const sockaddr* address, uint32_t, void* context)
{
    auto& s = *static_cast<ResolveState*>(context);
    if (s.done) return;
    // Only additions count; a reply without the Add flag reports an address that went away.
    if (error == kDNSServiceErr_NoError && (flags & kDNSServiceFlagsAdd) && address) {
        uint16_t port = 0;
        // An address reply has no port either, so it is taken from the first record with the same
        // host name.
        for (const Reply& r : s.replies)
            if (host && r.host == host) {
                port = r.port;
                break;
            }
        s.Append(address, AddressSize(address), port);
    }
    if (flags & kDNSServiceFlagsMoreComing) return;
    s.Finish(ref);
    // A query that ends with no address is no success (as below).
    s.Deliver(s.first ? int(kDNSServiceErr_NoError) : error ? int(error) : int(MYDNS_ERR_TIMEOUT));
}

// Without the DNS-SD address query: the system's resolver (nss-mdns
// answers ".local" names), every address of every host target in order.
void LookUpHosts(ResolveState& s)
{
    for (const Reply& r : s.replies) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;   // one entry per address
        addrinfo* found = nullptr;
        // A host that cannot be looked up is skipped, so the others still give their addresses.
        if (getaddrinfo(r.host.c_str(), nullptr, &hints, &found) != 0) continue;
        for (addrinfo* a = found; a; a = a->ai_next)
            if (a->ai_addr) s.Append(a->ai_addr, a->ai_addrlen, r.port);
        // Append has copied each address, so the resolver's list can go at once.
        freeaddrinfo(found);
    }
    // No address for any host: nothing was heard, not an empty success.
    s.Deliver(s.first ? int(kDNSServiceErr_NoError) : int(MYDNS_ERR_TIMEOUT));
}

void ResolveReply(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
                  const char* fullName, const char* host, uint16_t port, uint16_t txtLength,
                  const unsigned char* txt, void* context)
{
    auto& s = *static_cast<ResolveState*>(context);
    if (s.done) return;
    if (error == kDNSServiceErr_NoError) {
        try {
            s.replies.push_back({fullName ? fullName : "", host ? host : "", port,
                                 txt ? std::string(reinterpret_cast<const char*>(txt), txtLength) : std::string(),
                                 interfaceIndex});
        } catch (const std::bad_alloc&) {
        }
    }
    if ((flags & kDNSServiceFlagsMoreComing) && error == kDNSServiceErr_NoError) return;
    // The resolve reference has done its work. Address queries opened below take its place in
    // refs, and WaitLoop goes on with them.
    s.Finish(ref);
    if (s.replies.empty()) {
        s.Deliver(error);
        return;
    }
    if (!dnssd::HasGetAddrInfo()) {
        LookUpHosts(s);
        return;
    }
    DNSServiceErrorType lastError = kDNSServiceErr_NoError;
    bool started = false;
    for (const Reply& r : s.replies) {
        DNSServiceRef query = nullptr;
        // The call state is the context of each query, so all the answers end up in one chain.
        lastError = dnssd::GetAddrInfo(&query, kFlagsTimeout, interfaceIndex, kProtocolIPv4AndIPv6, r.host.c_str(),
                                       AddressReply, &s);
        if (lastError != kDNSServiceErr_NoError) continue;
        try {
            s.refs.push_back(query);
            started = true;
        } catch (const std::bad_alloc&) {
            // The query did not get into refs, so nothing else would ever deallocate it.
            dnssd::RefDeallocate(query);
        }
    }
    // If a query is running, delivery is left to AddressReply.
    if (!started) s.Deliver(lastError);
}

// Serves both resolve exports: one passes out and no callback, the other a callback and no out.
int RunResolve(uint32_t interfaceIndex, const char* name, const char* type, const char* domain, int timeoutSeconds,
               MYDNS_RESOLVE_CALLBACK callback, void* context, MYDNS_RESOLVED_ADDR** out)
{
    std::unique_ptr<ResolveState> s;
    try {
        s = std::make_unique<ResolveState>();
        s->name = Copy(name);
        s->type = Copy(type);
        s->domain = DomainCopy(domain);
        // Reserved before a reference is opened, so that storing it cannot throw and leak it.
        s->refs.reserve(4);
    } catch (const std::bad_alloc&) {
        return MYDNS_ERR_NO_MEMORY;
    }
    s->callback = callback;
    s->context = context;
    DNSServiceRef ref = nullptr;
    int result = dnssd::Resolve(&ref, 0, interfaceIndex, Ptr(s->name), Ptr(s->type), Ptr(s->domain), ResolveReply,
                                s.get());
    if (result != kDNSServiceErr_NoError) {
        // A refused start is reported through the callback once, with no wait.
        s->Deliver(result);
    } else {
        s->refs.push_back(ref);   // room reserved above
        result = WaitLoop(*s, timeoutSeconds);
    }
    // Detached before the state is destroyed, whose destructor would free the chain. It is handed
    // over whatever the result, so a caller frees it after an error too.
    if (out) {
        *out = s->first;
        s->first = nullptr;
    }
    std::exception_ptr raised = s->raised;
    s.reset();
    if (raised) std::rethrow_exception(raised);
    return result;
}

}  // namespace

MYDNS_EXPORT int MYDNS_Browse(uint32_t interfaceIndex, const char* type, const char* domain, int timeoutSeconds,
                              MYDNS_BROWSE_CALLBACK callback, void* context)
{
    std::unique_ptr<BrowseState> s;
    try {
        s = std::make_unique<BrowseState>();
        s->type = Copy(type);
        s->domain = DomainCopy(domain);
        // One place is enough for a browse, and having it now means the push_back below cannot
        // throw.
        s->refs.reserve(1);
    } catch (const std::bad_alloc&) {
        return MYDNS_ERR_NO_MEMORY;
    }
    s->callback = callback;
    s->context = context;
    DNSServiceRef ref = nullptr;
    int result = dnssd::Browse(&ref, 0, interfaceIndex, Ptr(s->type), Ptr(s->domain), BrowseReply, s.get());
    if (result != kDNSServiceErr_NoError) {
        s->Deliver(result);
    } else {
        s->refs.push_back(ref);
        result = WaitLoop(*s, timeoutSeconds);
    }
    std::exception_ptr raised = s->raised;
    s.reset();
    if (raised) std::rethrow_exception(raised);
    return result;
}

MYDNS_EXPORT int MYDNS_Resolve(uint32_t interfaceIndex, const char* name, const char* type, const char* domain,
                               int timeoutSeconds, MYDNS_RESOLVED_ADDR** first)
{
    // Cleared first, so the caller holds null even if memory runs out before the call state
    // exists.
    if (first) *first = nullptr;
    return RunResolve(interfaceIndex, name, type, domain, timeoutSeconds, nullptr, nullptr, first);
}

MYDNS_EXPORT int MYDNS_ResolveC(uint32_t interfaceIndex, const char* name, const char* type, const char* domain,
                                int timeoutSeconds, MYDNS_RESOLVE_CALLBACK callback, void* context)
{
    // With no out pointer the chain stays with the call state and is freed along with it, after
    // the callback has returned.
    return RunResolve(interfaceIndex, name, type, domain, timeoutSeconds, callback, context, nullptr);
}

MYDNS_EXPORT MYDNS_RESOLVED_ADDR* MYDNS_FreeResolvedAddr(MYDNS_RESOLVED_ADDR* first)
{
    while (first) {
        // Read before the delete, as the entry is gone afterwards. The entries come from new in
        // Append, so they must end here and not in free().
        MYDNS_RESOLVED_ADDR* next = first->next;
        delete first;
        first = next;
    }
    return nullptr;
}
