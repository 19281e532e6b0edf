// The request core of the S3 side: settings, session, signed requests with
// retries, error texts and cancellation.
#include "objectstore/SyncFileSysS3.h"

#include "GcsText.h"
#include "ObjectCore.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/Buffers.h"
#include "foundation/Digests.h"
#include "foundation/Hex.h"
#include "foundation/PathUtils.h"
#include "foundation/PropertyBag.h"
#include "foundation/RateLimiter.h"
#include "foundation/Xml.h"
#include "objectstore/S3Regions.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/errortext.h"
#include "platform/system.h"

using gcstext::IntOf;
using gcstext::SameNoCase;

namespace {

// A host given as an IPv4 or IPv6 address, with or without a port.
bool IsAddressHost(const std::u16string& host)
{
    if (host.empty()) return false;
    if (host[0] == u'[') return true;
    size_t colons = 0;
    bool digitsAndDots = true;
    for (WCHAR c : host) {
        if (c == u':') ++colons;
        else if (!((c >= u'0' && c <= u'9') || c == u'.')) digitsAndDots = false;
    }
    if (colons > 1) return true;   // IPv6 without brackets
    const std::u16string name = host.substr(0, host.find(u':'));
    return digitsAndDots && !name.empty();
}

std::string Narrow(const WCHAR* text, size_t limit)
{
    std::string out = Utf8FromWide(text ? text : u"");
    if (out.size() > limit) out.resize(limit);
    return out;
}

} // namespace

void CS3Request::FormatRequestHeaders(const WCHAR* method, const WCHAR* path, const void* body, DWORD length,
                                      std::u16string& out)
{
    if (body && length) {
        uint8_t digest[32];
        Sha256(body, length, digest, 0);
        WCHAR hex[65];
        BytesToHexW(digest, 32, hex, true);
        SetHeader(1, u"x-amz-content-sha256", hex);
    }
    if (!m_owner.SignRequestV4(method, path, out, nullptr)) FormatHeaders(out, false);
}

CSyncFileSys_AmazonS3::CSyncFileSys_AmazonS3() : m_http(*this)
{
    RemotePathEncoder_Init(&m_encoder, 65001, 0xDD);
    m_http.traceLevel = 1;
    m_http.resendRedirects = 1;
    m_http.timeoutLimit = 5;
    m_http.timeoutsMs[0] = 270000;
    m_http.timeoutsMs[1] = 540000;
    m_http.timeoutsMs[2] = 270000;
    m_http.timeoutsMs[3] = 270000;
}

CSyncFileSys_AmazonS3::~CSyncFileSys_AmazonS3()
{
    ObjectCore::Shut(*this, false);
    RemotePathEncoder_Free(&m_encoder);
}

int CSyncFileSys_AmazonS3::LoadSettings(CVykPropertyBag* bag)
{
    if (!bag) return 0;
    tagS3_SETTINGS s;
    bool found = false;
    const WCHAR* server = bag->GetString("Server", &found);
    s.server = found && server && *server ? server : S3Service_GetDefaultHost();
    s.serverIsDefault = SameNoCase(s.server, S3Service_GetDefaultHost());
    s.rootDir = ObjectCore::Text(bag, "strRootDir");
    s.accessKeyId = ObjectCore::Text(bag, "strAccessKeyID");
    if (s.accessKeyId.size() > 63) s.accessKeyId.resize(63);
    s.secretAccessKey = ObjectCore::Secret(bag, "strScretAccessKeyID", 127, 127);
    s.useHttpProxy = bag->GetInt("bUseHttpProxy");
    const WCHAR* https = bag->GetString("bUseHttps", &found);
    s.useHttps = found && https ? IntOf(https) : 1;
    const WCHAR* region = bag->GetString("Region", &found);
    if (found) {
        s.region = Narrow(region, 63);
        s.regionIndex = S3Region_FindByCode(s.region.c_str());
    } else {
        s.regionIndex = S3Region_FindByLegacyIndex(bag->GetInt("iRegion"));
        s.region = S3Region_GetAt(s.regionIndex).code;
    }
    const WCHAR* storage = bag->GetString("StorageClass", &found);
    if (found && storage) {
        s.storageClass = storage;
        if (s.storageClass.size() > 127) s.storageClass.resize(127);
    } else {
        s.storageClass = S3StorageClass_GetAt(S3StorageClass_FindByLegacyIndex(bag->GetInt("iStorageClass"))).code;
    }
    s.serverSideEncryption = bag->GetInt("bServerSideEncryption");
    ObjectCore::Metadata(m_metadata, bag, "m_pszAWS_Metadata");
    if (const WCHAR* alternate = m_metadata.GetHeader(0, u"kv_end_point")) {
        s.alternateEndpoint = alternate;
        m_metadata.RemoveHeader(0, u"kv_end_point");
    }
    // "kv_path_style: 1" names the bucket in the path, 0 in the host name;
    // without it the host decides.
    if (const WCHAR* style = m_metadata.GetHeader(0, u"kv_path_style")) {
        s.pathStyle = IntOf(style) ? 1 : 0;
        m_metadata.RemoveHeader(0, u"kv_path_style");
    }
    m_settings = std::move(s);
    m_http.useProxySettings = m_settings.useHttpProxy;
    m_http.proxyInfo = m_proxy;
    ApplyEndpoint();
    return PrepareConnection() == 0 ? 1 : 0;
}

// The endpoint host and port: the alternate endpoint, a server of the
// user's own, or the region's endpoint of the default service.
void CSyncFileSys_AmazonS3::ApplyEndpoint()
{
    std::u16string host;
    if (!m_settings.alternateEndpoint.empty()) host = m_settings.alternateEndpoint;
    else if (!m_settings.serverIsDefault) host = m_settings.server;
    else if (m_settings.regionIndex >= 0 && m_settings.regionIndex < S3Region_GetCount())
        host = S3Region_GetAt(m_settings.regionIndex).endpoint;
    else host = S3Service_GetDefaultHost();
    // The plain-HTTP switch selects port 80; "host:port" names another port.
    m_protocol = m_settings.useHttps ? 2 : 1;
    m_port = m_settings.useHttps ? 443 : 80;
    // A server of the user's own named by its address or with a port has no
    // host names for its buckets: they go in the request path.
    const bool ownServer = !m_settings.alternateEndpoint.empty() || !m_settings.serverIsDefault;
    m_pathStyle = m_settings.pathStyle >= 0 ? m_settings.pathStyle == 1
                                            : ownServer && (IsAddressHost(host) || host.find(u':') != std::u16string::npos);
    const size_t bracket = !host.empty() && host[0] == u'[' ? host.find(u']') : std::u16string::npos;
    const size_t colon = bracket != std::u16string::npos ? host.find(u':', bracket) : host.rfind(u':');
    if (colon != std::u16string::npos && (bracket != std::u16string::npos || host.find(u':') == colon)) {
        const int port = IntOf(host.c_str() + colon + 1);
        if (port > 0 && port < 65536) m_port = INTERNET_PORT(port);
        host.resize(colon);
    }
    m_endpointHost = host;
}

std::u16string CSyncFileSys_AmazonS3::HostFor(const std::u16string& bucket) const
{
    return bucket.empty() || m_pathStyle ? m_endpointHost : bucket + u"." + m_endpointHost;
}

std::u16string CSyncFileSys_AmazonS3::RequestPath(const WCHAR* path) const
{
    std::u16string p = path ? path : u"/";
    if (!m_pathStyle || m_bucket.empty()) return p;
    // "/" and "/?query" name the bucket itself.
    if (p.empty() || p == u"/" || p.compare(0, 2, u"/?") == 0) return u"/" + m_bucket + (p.size() > 1 ? p.substr(1) : u"");
    return u"/" + m_bucket + (p[0] == u'/' ? p : u"/" + p);
}

DWORD CSyncFileSys_AmazonS3::PrepareConnection()
{
    m_closing = false;
    m_aborted = false;
    m_requestHost = HostFor(m_bucket);
    const DWORD result = OpenSession();
    SetLastErrorCode(result);
    return result;
}

DWORD CSyncFileSys_AmazonS3::OpenSession()
{
    m_http.proxyInfo = m_proxy;
    m_http.useProxySettings = m_settings.useHttpProxy;
    m_http.retries = m_singleRetry ? 1 : 3;
    const DWORD result = m_http.Connect(m_requestHost.c_str(), m_port, m_protocol);
    if (result) return Fail(result);
    ObjectCore::MakeRootBucket(*this, m_firstConnectCheck, m_settings.regionIndex != 0);
    return 0;
}

int CSyncFileSys_AmazonS3::Connect() { return ObjectCore::Connect(*this); }

bool CSyncFileSys_AmazonS3::BeginOperation() { return ObjectCore::BeginOperation(*this); }

void CSyncFileSys_AmazonS3::CopyStateFrom(CSyncFileSys* other)
{
    auto* s3 = dynamic_cast<CSyncFileSys_AmazonS3*>(other);
    if (!s3 || s3 == this) return;
    m_firstConnectCheck = s3->m_firstConnectCheck;
}

std::u16string CSyncFileSys_AmazonS3::SignedHost() const
{
    std::u16string host = HostFor(m_bucket);
    if ((m_protocol == 2 && m_port != 443) || (m_protocol == 1 && m_port != 80))
        host += u":" + WideFromUtf8(std::to_string(m_port));
    return host;
}

bool CSyncFileSys_AmazonS3::SignRequestV4(const WCHAR* verb, const WCHAR* path, std::u16string& headerText,
                                          WCHAR* signature)
{
    tagS3_SIGNING_KEYS keys{m_settings.accessKeyId, m_settings.secretAccessKey, m_settings.region};
    return S3SignRequestV4(m_http, keys, SignedHost(), verb, path, headerText, signature);
}

DWORD CSyncFileSys_AmazonS3::SendWithRetry(const WCHAR* verb, const WCHAR* path, const void* body, DWORD length,
                                           uint64_t total, CBuf* response, DWORD* status, int noBody)
{
    DWORD dummy = 0;
    if (!status) status = &dummy;
    *status = kHttpNoStatus;
    if (m_closing) return Fail(ERROR_CANCELLED);
    if (!m_http.IsConnected()) {
        const DWORD opened = OpenSession();
        if (opened) return opened;
    }
    m_http.retries = m_singleRetry ? 1 : 3;
    CBuf scratch(0, true);
    CBuf* out = response ? response : (noBody ? &scratch : nullptr);
    // Error documents are logged (level 3); the status line stays the text.
    const std::u16string requestPath = RequestPath(path);
    DWORD result = m_http.SendWithRetry(verb, requestPath.c_str(), body, length, total, out, nullptr, status, 0, 2);
    if (noBody) m_http.CloseRequest();
    if (result == DWORD(-15)) return DWORD(-15);
    if (*status == 403 && result) {
        const DWORD refused = ReadRefusal(verb);
        if (refused) return refused;
    }
    if (result) return Fail(result);
    return 0;
}

// An archived object answers a GET with InvalidObjectState until it is
// restored; that gets its own text. 0: the request's result stands (the
// status line with the server's code and message).
DWORD CSyncFileSys_AmazonS3::ReadRefusal(const WCHAR* verb)
{
    const std::string& body = m_http.errorBody;
    const std::u16string& cls = m_settings.storageClass;
    const bool archived = SameNoCase(cls, u"Glacier") || SameNoCase(cls, u"Deep Archive") ||
                          SameNoCase(cls, u"DEEP_ARCHIVE");
    if (verb && SameNoCase(verb, u"GET") && archived) {
        std::string code, message;
        ParseErrorXml(body.data(), body.size(), code, message);
        if (code != "InvalidObjectState") return 0;
        return SetErrorText((cls + u"Object, Please waiting for the Archived Object being restored.").c_str(), nullptr);
    }
    return 0;
}

DWORD CSyncFileSys_AmazonS3::ReadBody(CBuf& out) { return Fail(m_http.ReadResponseBody(&out, 2)); }

int CSyncFileSys_AmazonS3::ParseErrorXml(const char* body, size_t size, std::string& code, std::string& message)
{
    code.clear();
    message.clear();
    const std::string all(body, strnlen(body, size));
    size_t from = 0;
    if (all.compare(0, 5, "<?xml") == 0) {
        const size_t end = all.find("?>");
        if (end == std::string::npos) return 0;
        from = end + 2;
    }
    const char* cursor = all.c_str() + from;
    CXmlTag root;
    CXmlError errors;
    if (root.Parse(&cursor, &errors) != 0 || !root.name || !XmlNameEquals(root.name, "error", true)) return 0;
    if (CXmlTag* c = root.FindElement("Code", 0, true); c && c->text) code = c->text;
    CXmlTag* m = root.FindElement("Message", 0, true);
    if (!m) return 0;
    if (m->text) message = m->text;
    return 1;
}

std::u16string CSyncFileSys_AmazonS3::Encode(const WCHAR* path, bool trailingSlash)
{
    const WCHAR* encoded = RemotePathEncoder_Encode(&m_encoder, path, trailingSlash);
    return encoded ? std::u16string(encoded) : std::u16string();
}

bool CSyncFileSys_AmazonS3::SplitBucket(const std::u16string& encoded, std::u16string& key)
{
    // A path the encoder refused names nothing, not the service's root.
    if (encoded.empty()) {
        key.clear();
        return false;
    }
    size_t from = !encoded.empty() && encoded[0] == u'/' ? 1 : 0;
    const size_t slash = encoded.find(u'/', from);
    std::u16string bucket = encoded.substr(from, slash == std::u16string::npos ? std::u16string::npos : slash - from);
    if (m_settings.regionIndex != 0)
        for (auto& c : bucket)
            if (c >= 'A' && c <= 'Z') c += 32;
    SetBucket(bucket);
    if (slash == std::u16string::npos) {
        key.clear();
        return false;
    }
    key = encoded.substr(slash);
    return true;
}

bool CSyncFileSys_AmazonS3::ObjectPath(const WCHAR* path, bool folder, std::u16string& request)
{
    return SplitBucket(Encode(path, folder), request) && (!folder || request != u"/");
}

void CSyncFileSys_AmazonS3::SetBucket(const std::u16string& bucket)
{
    if (SameNoCase(bucket, m_bucket) && m_http.IsConnected()) return;
    const bool sameHost = HostFor(bucket) == m_requestHost;
    m_bucket = bucket;
    m_requestHost = HostFor(m_bucket);
    // Path-style requests of every bucket go to one host.
    if (!m_closing && !(sameHost && m_http.IsConnected())) OpenSession();
}

OBJECTCORE_SHARED_OPERATIONS(CSyncFileSys_AmazonS3)
