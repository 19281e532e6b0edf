// The request core of the Azure side: settings, session, Shared Key signed
// requests with retries, error texts and cancellation.
#include "objectstore/SyncFileSysAzure.h"

#include "ObjectCore.h"

#include "GcsText.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "foundation/Buffers.h"
#include "foundation/PathUtils.h"
#include "foundation/PropertyBag.h"
#include "foundation/RateLimiter.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/errortext.h"
#include "platform/system.h"

using gcstext::IntOf;

const WCHAR kAzureDefaultDomain[] = u"blob.core.windows.net";
const WCHAR kAzureDefaultDomainChina[] = u"blob.core.chinacloudapi.cn";

void CAzureRequest::FormatRequestHeaders(const WCHAR* method, const WCHAR* path, const void*, DWORD,
                                         std::u16string& out)
{
    if (!m_owner.Sign(method, path, out)) FormatHeaders(out, false);
}

CSyncFileSys_Azure::CSyncFileSys_Azure() : m_http(*this)
{
    RemotePathEncoder_Init(&m_encoder, 65001, 0xDD);
    m_http.traceLevel = 1;
    m_http.resendRedirects = 1;
    m_http.retries = 0;   // the side's own loop retries
    m_settings.domains[0] = kAzureDefaultDomain;
    m_settings.domains[1] = kAzureDefaultDomainChina;
}

CSyncFileSys_Azure::~CSyncFileSys_Azure()
{
    ObjectCore::Shut(*this, false);
    RemotePathEncoder_Free(&m_encoder);
    explicit_bzero(m_settings.key.data(), m_settings.key.size());
}

int CSyncFileSys_Azure::LoadSettings(CVykPropertyBag* bag)
{
    if (!bag) return 0;
    tagAZURE_SETTINGS s;
    s.rootDir = ObjectCore::Text(bag, "strRootDir");
    s.account = ObjectCore::Text(bag, "strAccount");
    // The whole stored key signs, zero bytes included.
    BYTE key[128] = {};
    uint32_t size = 127;
    if (bag->GetProtectedData("strScretAccessKeyID", key, &size) && size <= 127)
        s.key.assign(reinterpret_cast<const char*>(key), size);
    explicit_bzero(key, sizeof key);
    s.domains[0] = ObjectCore::Text(bag, "EndpointDomain", kAzureDefaultDomain);
    s.domains[1] = ObjectCore::Text(bag, "EndpointDomainChina", kAzureDefaultDomainChina);
    s.region = bag->GetInt("iRegion") == 1 ? 1 : 0;
    s.useHttpProxy = bag->GetInt("bUseHttpProxy");
    s.useHttps = ObjectCore::Number(bag, "bUseHttps", 1);
    s.emulator = bag->GetInt("bEmulator");
    ObjectCore::Metadata(m_metadata, bag, "Metadata");
    if (!m_settings.key.empty()) explicit_bzero(m_settings.key.data(), m_settings.key.size());
    m_settings = std::move(s);
    // "host:port" names another port; an address or a port is reached
    // path-style, the account's name in the path.
    std::u16string endpoint = m_settings.domains[m_settings.region];
    m_domainPort = 0;
    const size_t colon = endpoint.rfind(u':');
    if (colon != std::u16string::npos && endpoint.find(u':') == colon) {
        const int port = IntOf(endpoint.c_str() + colon + 1);
        if (port > 0 && port < 65536) m_domainPort = INTERNET_PORT(port);
        endpoint.resize(colon);
    }
    bool address = !endpoint.empty();
    for (WCHAR c : endpoint)
        if (!((c >= u'0' && c <= u'9') || c == u'.')) address = false;
    m_pathStyle = address || m_domainPort != 0;
    m_host = m_pathStyle ? endpoint : m_settings.account + u"." + endpoint;
    return PrepareConnection() == 0 ? 1 : 0;
}

DWORD CSyncFileSys_Azure::PrepareConnection()
{
    m_closing = false;
    m_aborted = false;
    m_protocol = m_settings.useHttps ? 2 : 1;
    m_port = m_domainPort ? m_domainPort : m_settings.useHttps ? 443 : 80;
    const DWORD result = OpenSession();
    SetLastErrorCode(result);
    return result;
}

DWORD CSyncFileSys_Azure::OpenSession()
{
    m_http.proxyInfo = m_proxy;
    m_http.useProxySettings = m_settings.useHttpProxy;
    const DWORD result = m_http.Connect(m_host.c_str(), m_port, m_protocol);
    return result ? Fail(result) : 0;
}

int CSyncFileSys_Azure::Connect() { return ObjectCore::Connect(*this); }

bool CSyncFileSys_Azure::BeginOperation() { return ObjectCore::BeginOperation(*this); }

void CSyncFileSys_Azure::CopyStateFrom(CSyncFileSys* other)
{
    auto* azure = dynamic_cast<CSyncFileSys_Azure*>(other);
    if (!azure || azure == this) return;
    m_proxyScheme = azure->m_proxyScheme;
}

std::u16string CSyncFileSys_Azure::RequestHost() const
{
    std::u16string host = m_host;
    if ((m_protocol == 2 && m_port != 443) || (m_protocol == 1 && m_port != 80))
        host += u":" + WideFromUtf8(std::to_string(m_port));
    return host;
}

std::u16string CSyncFileSys_Azure::RequestPath(const WCHAR* path) const
{
    std::u16string p = path ? path : u"/";
    if (!m_pathStyle) return p;
    // "/" and "/?query" name the account itself.
    if (p.empty() || p == u"/" || p.compare(0, 2, u"/?") == 0) return u"/" + m_settings.account + (p.size() > 1 ? p.substr(1) : u"");
    return u"/" + m_settings.account + (p[0] != u'/' ? u"/" + p : p);
}

std::u16string CSyncFileSys_Azure::SourceUrl(const std::u16string& encoded) const
{
    return (m_protocol == 2 ? u"https://" : u"http://") + RequestHost() + RequestPath(encoded.c_str());
}

bool CSyncFileSys_Azure::Sign(const WCHAR* verb, const WCHAR* path, std::u16string& headerText)
{
    const tagAZURE_SIGNING_KEY key{m_settings.account, m_settings.key, m_settings.emulator != 0};
    return SignAzureSharedKey(m_http, key, RequestHost(), verb, path, headerText, nullptr);
}

DWORD CSyncFileSys_Azure::SendWithRetry(const WCHAR* verb, const WCHAR* path, const void* body, DWORD length,
                                        uint64_t total, CBuf* response, DWORD* status, int noBody)
{
    return ObjectCore::SendRetrying(
        *this, length, total, response, status, noBody, true, [](DWORD&) { return DWORD(0); },
        [&](uint64_t all, CBuf* out, DWORD& answer) {
            answer = kHttpNoStatus;
            // Error documents are logged (level 3); the status line stays the text.
            return m_http.Send(verb, RequestPath(path).c_str(), body, length, all, out, nullptr, &answer, 0, 2);
        });
}

std::u16string CSyncFileSys_Azure::Encode(const WCHAR* path, bool trailingSlash)
{
    const WCHAR* encoded = RemotePathEncoder_Encode(&m_encoder, path ? path : u"", trailingSlash);
    // A name the coding cannot carry names nothing, not the account's root.
    if (!encoded) return std::u16string();
    std::u16string out = encoded;
    // Request paths begin at the account's root.
    if (out.empty() || out[0] != u'/') out.insert(out.begin(), u'/');
    return out;
}

bool CSyncFileSys_Azure::SplitContainer(const std::u16string& encoded, std::u16string& blobPath)
{
    const size_t from = !encoded.empty() && encoded[0] == u'/' ? 1 : 0;
    const size_t slash = encoded.find(u'/', from);
    m_container = encoded.substr(from, slash == std::u16string::npos ? std::u16string::npos : slash - from);
    if (slash == std::u16string::npos) {
        blobPath.clear();
        return false;
    }
    blobPath = encoded.substr(slash);
    return true;
}

bool CSyncFileSys_Azure::ObjectPath(const WCHAR* path, bool folder, std::u16string& request)
{
    request = Encode(path, folder);
    std::u16string blob;
    return SplitContainer(request, blob) && (!folder || blob != u"/");
}

OBJECTCORE_SHARED_OPERATIONS(CSyncFileSys_Azure)
