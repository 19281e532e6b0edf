/*
 * Forwards DNS-SD calls to a system library that is opened at run time, so the program loads even
 * where that library is absent. Each wrapper asks its cached entry point for a function pointer;
 * the entry point asks the one shared module handle, which opens the library on first need. A null
 * anywhere on that path turns into the wrapper's fallback answer instead of a call. Handle and
 * pointers are atomics, so threads may make their first calls at the same time.
 */
#include "DnsSdApi.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace {

// The module handle lives from this library's load to its unload; a
// missing module is looked for again at the next call.
class Module {
public:
    ~Module()
    {
        if (void* h = m_handle.exchange(nullptr)) dlclose(h);
    }
    void* Handle()
    {
        void* h = m_handle.load(std::memory_order_acquire);
        if (h) return h;
        std::lock_guard lock(m_lock);
        // Looked at again under the lock: another thread may have opened the library since the
        // first load, and a second dlopen would add a reference that the single dlclose does not
        // drop.
        h = m_handle.load(std::memory_order_relaxed);
        if (!h) {
            h = dlopen(dnssd::kLibraryName, RTLD_NOW | RTLD_LOCAL);
            m_handle.store(h, std::memory_order_release);
        }
        return h;
    }

private:
    std::mutex m_lock;
    std::atomic<void*> m_handle{nullptr};
};

Module g_module;

// One cached entry point: every thread that fills it writes the same value.
template <typename Fn>
class Entry {
public:
    // constexpr lets the entries below be initialised at compile time, so they depend on no
    // start-up order. Only the pointer is kept, so the name must outlive the entry, as a string
    // literal does.
    explicit constexpr Entry(const char* name) : m_name(name) {}
    Fn Get()
    {
        // Null doubles as "not found yet", so a missing symbol is searched for again at each call.
        if (void* p = m_fn.load(std::memory_order_acquire)) return reinterpret_cast<Fn>(p);
        void* h = g_module.Handle();
        void* p = h ? dlsym(h, m_name) : nullptr;
        m_fn.store(p, std::memory_order_release);
        return reinterpret_cast<Fn>(p);
    }

private:
    const char* m_name;
    std::atomic<void*> m_fn{nullptr};
};

Entry<decltype(&DNSServiceRefSockFD)> g_sockFd("DNSServiceRefSockFD");
Entry<decltype(&DNSServiceProcessResult)> g_process("DNSServiceProcessResult");
Entry<decltype(&DNSServiceRefDeallocate)> g_deallocate("DNSServiceRefDeallocate");
Entry<decltype(&DNSServiceBrowse)> g_browse("DNSServiceBrowse");
Entry<decltype(&DNSServiceResolve)> g_resolve("DNSServiceResolve");
using GetAddrInfoFn = DNSServiceErrorType (*)(DNSServiceRef*, DNSServiceFlags, uint32_t, uint32_t, const char*,
                                              GetAddrInfoReply, void*);
// The function type is spelled out above because decltype needs a declaration in dns_sd.h.
Entry<GetAddrInfoFn> g_getAddrInfo("DNSServiceGetAddrInfo");

}  // namespace

namespace dnssd {

int RefSockFD(DNSServiceRef ref)
{
    auto fn = g_sockFd.Get();
    return fn ? fn(ref) : -1;
}

DNSServiceErrorType ProcessResult(DNSServiceRef ref)
{
    auto fn = g_process.Get();
    return fn ? fn(ref) : MYDNS_ERR_NOT_RUNNING;
}

void RefDeallocate(DNSServiceRef ref)
{
    if (auto fn = g_deallocate.Get()) fn(ref);
}

DNSServiceErrorType Browse(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interfaceIndex, const char* type,
                           const char* domain, DNSServiceBrowseReply reply, void* context)
{
    auto fn = g_browse.Get();
    return fn ? fn(ref, flags, interfaceIndex, type, domain, reply, context) : MYDNS_ERR_NOT_RUNNING;
}

DNSServiceErrorType Resolve(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interfaceIndex, const char* name,
                            const char* type, const char* domain, DNSServiceResolveReply reply, void* context)
{
    auto fn = g_resolve.Get();
    return fn ? fn(ref, flags, interfaceIndex, name, type, domain, reply, context)
              : MYDNS_ERR_NOT_RUNNING;
}

bool HasGetAddrInfo() { return g_getAddrInfo.Get() != nullptr; }

DNSServiceErrorType GetAddrInfo(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                uint32_t protocols, const char* host, GetAddrInfoReply reply, void* context)
{
    auto fn = g_getAddrInfo.Get();
    return fn ? fn(ref, flags, interfaceIndex, protocols, host, reply, context) : MYDNS_ERR_NOT_RUNNING;
}

}  // namespace dnssd
