#include "net/DnsSdBinding.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>

#include <mutex>

#include "foundation/PathUtils.h"
#include "platform/codepage.h"

namespace {

std::mutex g_pathLock;
std::string g_path;

std::string ModulePath()
{
    {
        std::lock_guard lock(g_pathLock);
        if (!g_path.empty()) return g_path;
    }
    WCHAR folder[MAX_PATH];
    if (!GetProgramFolder(folder, MAX_PATH)) return {};
    return Utf8FromWide(folder) + kDnsModuleName;
}

}  // namespace

void SetDnsModulePath(const std::string& path)
{
    std::lock_guard lock(g_pathLock);
    g_path = path;
}

void ClearDnsModule(DnsModuleBinding* b)
{
    b->module = nullptr;
    b->browse = nullptr;
    b->resolve = nullptr;
    b->resolveC = nullptr;
    b->freeResolvedAddr = nullptr;
}

int LoadDnsModule(DnsModuleBinding* b)
{
    if (b->browse) return 1;
    const std::string path = ModulePath();
    if (path.empty()) return 0;
    if (!b->module) b->module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!b->module) return 0;
    auto browse = reinterpret_cast<MYDNS_BrowseFn>(dlsym(b->module, "MYDNS_Browse"));
    auto resolve = reinterpret_cast<MYDNS_ResolveFn>(dlsym(b->module, "MYDNS_Resolve"));
    auto resolveC = reinterpret_cast<MYDNS_ResolveCFn>(dlsym(b->module, "MYDNS_ResolveC"));
    auto freeAddr = reinterpret_cast<MYDNS_FreeResolvedAddrFn>(dlsym(b->module, "MYDNS_FreeResolvedAddr"));
    if (!browse || !resolve || !resolveC || !freeAddr) {
        // A partial library binds nothing, so no call can reach a null entry.
        UnloadDnsModule(b);
        return 0;
    }
    b->browse = browse;
    b->resolve = resolve;
    b->resolveC = resolveC;
    b->freeResolvedAddr = freeAddr;
    return 1;
}

int BrowseDnsServices(DnsModuleBinding* b, uint32_t interfaceIndex, const char* type, const char* domain,
                      int timeoutSeconds, MYDNS_BROWSE_CALLBACK callback, void* context)
{
    if (!LoadDnsModule(b)) return -1;
    try {
        return b->browse(interfaceIndex, type, domain, timeoutSeconds, callback, context);
    } catch (...) {
        return -1;
    }
}

int ResolveDnsService(DnsModuleBinding* b, uint32_t interfaceIndex, const char* name, const char* type,
                      const char* domain, int timeoutSeconds, MYDNS_RESOLVED_ADDR** first)
{
    if (first) *first = nullptr;
    if (!LoadDnsModule(b)) return -1;
    try {
        return b->resolve(interfaceIndex, name, type, domain, timeoutSeconds, first);
    } catch (...) {
        return -1;
    }
}

void FreeResolvedDnsAddr(DnsModuleBinding* b, MYDNS_RESOLVED_ADDR* first)
{
    if (!LoadDnsModule(b)) return;
    try {
        b->freeResolvedAddr(first);
    } catch (...) {
    }
}

void UnloadDnsModule(DnsModuleBinding* b)
{
    if (b->module) dlclose(b->module);
    ClearDnsModule(b);
}

bool DnsResolvedIpv4(const MYDNS_RESOLVED_ADDR* e, std::string& address, uint16_t& port)
{
    if (!e || e->address.ss_family != AF_INET) return false;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&e->address);
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return false;
    address = text;
    port = ntohs(in->sin_port);
    return true;
}
