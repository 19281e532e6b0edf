// Proxy auto-detection through libproxy, in the shape of
// WinHttpGetProxyForUrl.
#include <proxy.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/systemlib.h"
#include "platform/winhttp.h"

namespace {

// libproxy, opened on the first detection (platform/systemlib.h).
#define TVX_PROXY_FUNCTIONS(X) X(px_, proxy_factory_new) X(px_, proxy_factory_get_proxies) X(px_, proxy_factory_free_proxies)
TVX_LIBRARY_TABLE(ProxyLibrary, TVX_PROXY_FUNCTIONS)
TVX_LIBRARY_ACCESSOR(ProxyLibrary, Px, "libproxy.so.1", TVX_PROXY_FUNCTIONS)

LPWSTR Dup(const std::string& text)
{
    const std::u16string wide = WideFromUtf8(text);
    // The size includes the terminating zero. The block comes from malloc, so whoever receives it
    // releases it with free.
    auto* out = static_cast<LPWSTR>(std::malloc((wide.size() + 1) * sizeof(WCHAR)));
    if (out) std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return out;
}

// "http://host:port" (or socks) to "host:port"; empty for direct://.
std::string HostPort(const char* proxy)
{
    std::string p = proxy ? proxy : "";
    size_t scheme = p.find("://");
    // An entry without a scheme is treated like direct: the empty result makes the caller skip it.
    if (scheme == std::string::npos) return {};
    std::string kind = p.substr(0, scheme);
    if (kind == "direct") return {};
    std::string rest = p.substr(scheme + 3);
    size_t at = rest.rfind('@');   // credentials are never taken over
    if (at != std::string::npos) rest = rest.substr(at + 1);
    size_t slash = rest.find('/');
    if (slash != std::string::npos) rest.resize(slash);
    return kind == "http" ? rest : kind + "=" + rest;
}

}  // namespace

BOOL WinHttpGetProxyForUrl(HINTERNET, LPCWSTR url, WINHTTP_AUTOPROXY_OPTIONS* options, WINHTTP_PROXY_INFO* info)
{
    if (!url || !options || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Set before detection starts, so the failure returns below leave a defined result without a
    // proxy.
    info->dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    info->lpszProxy = info->lpszProxyBypass = nullptr;
    if (!(options->dwFlags & WINHTTP_AUTOPROXY_AUTO_DETECT)) {
        SetLastError(ERROR_WINHTTP_AUTODETECTION_FAILED);
        return FALSE;
    }
    // One factory for the process: it caches the detected configuration.
    static std::mutex lock;
    // Created once, by the first call that asks for auto-detection; the lock then lets one thread
    // at a time query it.
    static pxProxyFactory* factory = Px().proxy_factory_new();
    std::string list;
    {
        std::lock_guard guard(lock);
        char** proxies = factory ? Px().proxy_factory_get_proxies(factory, Utf8FromWide(url).c_str()) : nullptr;
        for (char** p = proxies; p && *p; ++p) {
            std::string one = HostPort(*p);
            if (one.empty()) continue;
            if (!list.empty()) list += ';';
            list += one;
        }
        // The wanted entries are already copied into list, so the array can go back to libproxy.
        if (proxies) Px().proxy_factory_free_proxies(proxies);
    }
    // A machine set to direct access also ends here, since direct entries add nothing to list.
    if (list.empty()) {
        SetLastError(ERROR_WINHTTP_AUTODETECTION_FAILED);
        return FALSE;
    }
    info->dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info->lpszProxy = Dup(list);
    return TRUE;
}
