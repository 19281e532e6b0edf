#include "ftp/PublicAddress.h"

#include "platform/curllib.h"

namespace nsFTP {

namespace {

struct Reading {
    std::string* body;
    size_t limit;
    bool cut = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* context)
{
    auto* r = static_cast<Reading*>(context);
    const size_t n = size * count;
    if (r->body->size() + n > r->limit) {
        r->cut = true;
        return 0;   // more than an address page holds: stop
    }
    r->body->append(data, n);
    return n;
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* context)
{
    if (type == CURLINFO_HEADER_OUT) static_cast<std::string*>(context)->append(data, size);
    return 0;
}

}   // namespace

int CHttpBlockingSocket::Query(const char* url)
{
    m_body.clear();
    m_head.clear();
    m_hasBody = false;
    m_status = 0;
    if (!url || !*url) return 0;
    std::string text = url;
    std::string scheme = "http";
    const size_t sep = text.find("://");
    if (sep != std::string::npos) {
        scheme = text.substr(0, sep);
        text = text.substr(sep + 3);
    }
    if (scheme != "http" && scheme != "https") return 0;
    const size_t slash = text.find('/');
    const std::string hostPart = text.substr(0, slash);
    const std::string path = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    std::string host = hostPart;
    unsigned port = scheme == "https" ? 443 : 80;
    const size_t colon = hostPart.find(':');
    if (colon != std::string::npos) {
        host = hostPart.substr(0, colon);
        const unsigned long p = std::strtoul(hostPart.c_str() + colon + 1, nullptr, 10);
        if (p >= 1 && p <= 65535) port = static_cast<unsigned>(p);
    }
    if (host.empty()) return 0;
    CURL* curl = Curl().easy_init();
    if (!curl) return 0;
    const std::string target = scheme + "://" + host + ":" + std::to_string(port) + "/" + path;
    curl_slist* headers = nullptr;
    // Direct: the name alone; through a proxy: name and port.
    headers = Curl().slist_append(headers, ("Host: " + host + (proxyAddress ? ":" + std::to_string(port) : "")).c_str());
    headers = Curl().slist_append(headers, "Connection: Close");
    headers = Curl().slist_append(headers, "Accept:");
    headers = Curl().slist_append(headers, "User-Agent:");
    Reading reading{&m_body, maxResponse};
    Curl().easy_setopt(curl, CURLOPT_URL, target.c_str());
    Curl().easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    Curl().easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    Curl().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    Curl().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(totalTimeoutMs));
    Curl().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(totalTimeoutMs));
    Curl().easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    Curl().easy_setopt(curl, CURLOPT_WRITEDATA, &reading);
    Curl().easy_setopt(curl, CURLOPT_DEBUGFUNCTION, OnDebug);
    Curl().easy_setopt(curl, CURLOPT_DEBUGDATA, &m_head);
    Curl().easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    std::string proxy;
    if (proxyAddress) {
        proxy = "http://" + std::to_string(proxyAddress >> 24) + "." + std::to_string((proxyAddress >> 16) & 255) + "." +
                std::to_string((proxyAddress >> 8) & 255) + "." + std::to_string(proxyAddress & 255) + ":" +
                std::to_string(proxyPort);
        Curl().easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    } else {
        Curl().easy_setopt(curl, CURLOPT_PROXY, "");
    }
    const CURLcode code = Curl().easy_perform(curl);
    long status = 0;
    Curl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    Curl().easy_cleanup(curl);
    Curl().slist_free_all(headers);
    m_status = static_cast<int>(status);
    if (code != CURLE_OK || status == 0) {
        m_body.clear();
        return status != 0 ? 1 : 0;
    }
    m_hasBody = status < 400 && status != 305;
    return 1;
}

}   // namespace nsFTP
