// libFuzzer target of the proxy settings: the stored proxy text of the
// options and the system's proxy variables. Input: the http_proxy value, a
// line break, the no_proxy value, a line break, then a stored proxy text.
// Hosts stay terminated within their 16 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/codepage.h"
#include "platform/proxyconfig.h"
#include "tasks/HttpProxyInfo.h"

namespace {

void CheckParsed(const WCHAR* text)
{
    WCHAR httpHost[16], httpsHost[16];
    int httpPort = -1, httpsPort = -1;
    ParseProxySetting(text, httpHost, &httpPort, httpsHost, &httpsPort);
    bool ended = false, endedS = false;
    for (int i = 0; i < 16; ++i) {
        ended = ended || httpHost[i] == 0;
        endedS = endedS || httpsHost[i] == 0;
    }
    if (!ended || !endedS) std::abort();
}

std::string Line(const std::string& text, size_t& at)
{
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    // An empty http_proxy would ask the desktop: never wanted here.
    const std::string http = "x" + Line(text, at);
    const std::string noProxy = Line(text, at);
    const std::u16string stored = WideFromUtf8(text.substr(at));
    CheckParsed(stored.c_str());

    setenv("http_proxy", http.c_str(), 1);
    setenv("no_proxy", noProxy.c_str(), 1);
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config) || !config.lpszProxy) std::abort();
    CheckParsed(config.lpszProxy);
    std::free(config.lpszProxy);
    std::free(config.lpszProxyBypass);
    std::free(config.lpszAutoConfigUrl);
    return 0;
}
