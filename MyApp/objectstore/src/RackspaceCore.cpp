// The identity and request core of the Swift side: settings, the shared
// account record, the token request and its renewal by age, the session to
// the region's storage host and requests with the token and retries.
#include "objectstore/SyncFileSysRackspace.h"

#include "ObjectCore.h"

#include "GcsText.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "foundation/Buffers.h"
#include "foundation/Calendar.h"
#include "foundation/PathUtils.h"
#include "foundation/PropertyBag.h"
#include "foundation/RateLimiter.h"
#include "foundation/Xml.h"
#include "net/HttpText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/errortext.h"
#include "platform/system.h"

using gcstext::IntOf;
using gcstext::SkipDeclaration;
using gcstext::TicksOf;
using gcstext::ToFileTime;

const WCHAR kRackspaceIdentityUs[] = u"https://identity.api.rackspacecloud.com/v2.0/tokens";
const WCHAR kRackspaceIdentityUk[] = u"https://lon.identity.api.rackspacecloud.com/v2.0/tokens";
const WCHAR kRackspaceSegmentMarker[] = u"#_kv_#segment";

unsigned CSyncFileSys_Rackspace::SegmentNumber(const std::u16string& name)
{
    if (name.size() < 19) return 0;
    const size_t at = name.size() - 18;   // marker + five digits
    if (name.compare(at, 13, kRackspaceSegmentMarker) != 0) return 0;
    unsigned n = 0;
    for (size_t i = at + 13; i < name.size(); ++i) {
        if (name[i] < u'0' || name[i] > u'9') return 0;
        n = n * 10 + unsigned(name[i] - u'0');
    }
    return n;
}

std::u16string CSyncFileSys_Rackspace::SegmentSuffix(unsigned number)
{
    char text[16];
    std::snprintf(text, sizeof text, "%05u", number);
    return u"%23_kv_%23segment" + WideFromUtf8(text);
}

namespace {

constexpr const WCHAR* kNoToken = u"Have not get the authentication token and service url.";

struct tagREGION {
    const WCHAR* code;
    const WCHAR* name;
};
constexpr tagREGION kRegions[kRackspaceRegionCount] = {
    {u"ORD", u"Chicago (ORD)"},  {u"DFW", u"Dallas (DFW)"},  {u"IAD", u"Northern Virginia (IAD)"},
    {u"LON", u"London (LON)"},   {u"SYD", u"Sydney (SYD)"}, {u"HKG", u"Hong Kong (HKG)"},
};

int Clamp(int v, int low, int high) { return v < low ? low : v > high ? high : v; }

// An attribute's value with its character entities decoded; "" when absent.
std::u16string AttributeText(const CXmlTag* tag, const char* name)
{
    const CXmlAttrb* a = tag->FindAttribute(name);
    if (!a || !a->value) return {};
    RemoteNameDecoder d;
    RemoteNameDecoder_Init(&d, 65001, RPE_ENTITIES);
    const WCHAR* text = RemoteNameDecoder_DecodeA(&d, a->value);
    std::u16string out = text ? text : WideFromUtf8(a->value);
    RemoteNameDecoder_Free(&d);
    return out;
}

bool NameIs(const CXmlTag* tag, const char* name) { return tag && tag->name && XmlNameEquals(tag->name, name, true); }

// The port is the one the URL names, 0 when it names none.
void SplitUrl(const std::u16string& url, std::u16string& host, std::u16string& path, INTERNET_PORT* named = nullptr)
{
    DWORD scheme = 0;
    INTERNET_PORT port = 0;
    host.clear();
    path.clear();
    VYK_WINHTTP::ParseUrl(url.c_str(), &scheme, host, path, &port);
    if (named) {
        const size_t authority = url.find(u"://");
        const size_t start = authority == std::u16string::npos ? 0 : authority + 3;
        const size_t end = url.find_first_of(u"/?#", start);
        const std::u16string hostPart = url.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        const size_t bracket = hostPart.rfind(u']');
        const size_t colon = hostPart.rfind(u':');
        *named = colon != std::u16string::npos && (bracket == std::u16string::npos || colon > bracket) ? port : 0;
    }
}

} // namespace

const WCHAR* RackspaceRegionCode(int index) { return kRegions[Clamp(index, 0, kRackspaceRegionCount - 1)].code; }
const WCHAR* RackspaceRegionName(int index) { return kRegions[Clamp(index, 0, kRackspaceRegionCount - 1)].name; }

CSyncFileSys_Rackspace::CSyncFileSys_Rackspace()
{
    RemotePathEncoder_Init(&m_encoder, 65001, 0xDD);
    m_http.traceLevel = 1;
    m_http.resendRedirects = 1;
    m_http.retries = 0;   // the side's own loop retries
}

CSyncFileSys_Rackspace::~CSyncFileSys_Rackspace()
{
    ObjectCore::Shut(*this, true);
    ReleaseAccount();
    RemotePathEncoder_Free(&m_encoder);
}

void CSyncFileSys_Rackspace::ReleaseAccount()
{
    if (m_account && --m_account->refs == 0) delete m_account;
    m_account = nullptr;
}

int CSyncFileSys_Rackspace::LoadSettings(CVykPropertyBag* bag)
{
    if (!bag) return 0;
    tagRACKSPACE_SETTINGS s;
    s.accountBase = Clamp(bag->GetInt("iAccountBase"), 0, 1);
    s.region = Clamp(bag->GetInt("iRegion"), 0, kRackspaceRegionCount - 1);
    s.user = ObjectCore::Text(bag, "strAccessKeyID");
    s.key = ObjectCore::Secret(bag, "strScretAccessKeyID", 128, std::string::npos);
    s.rootDir = ObjectCore::Text(bag, "strRootDir");
    s.useHttpProxy = bag->GetInt("bUseHttpProxy");
    s.useHttps = ObjectCore::Number(bag, "bUseHttps", 1);
    s.identityUrl[0] = ObjectCore::Text(bag, "strIdentityUrlUS", kRackspaceIdentityUs);
    s.identityUrl[1] = ObjectCore::Text(bag, "strIdentityUrlUK", kRackspaceIdentityUk);
    ObjectCore::Metadata(m_metadata, bag, "Metadata");
    if (!m_settings.key.empty()) explicit_bzero(m_settings.key.data(), m_settings.key.size());
    m_settings = std::move(s);
    m_protocol = m_settings.useHttps ? 2 : 1;
    m_port = m_settings.useHttps ? 443 : 80;
    if (!m_account) m_account = new tagRACKSPACE_ACCOUNT();
    m_closing = false;
    m_aborted = false;
    const DWORD result = OpenSession();
    SetLastErrorCode(result);
    return result == 0 ? 1 : 0;
}

int CSyncFileSys_Rackspace::Connect()
{
    m_aborted = false;
    const DWORD result = OpenSession();
    SetLastErrorCode(result);
    return result == 0 ? 1 : 0;
}

void CSyncFileSys_Rackspace::CopyStateFrom(CSyncFileSys* other)
{
    auto* swift = dynamic_cast<CSyncFileSys_Rackspace*>(other);
    if (!swift || swift == this || !swift->m_account || swift->m_account == m_account) return;
    ReleaseAccount();
    m_account = swift->m_account;
    ++m_account->refs;
}

std::string CSyncFileSys_Rackspace::TokenRequestBody(const std::u16string& user, const std::string& key)
{
    auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += char(c);   // UTF-8 bytes stand as they are
            }
        }
        return out + "\"";
    };
    return "{\"auth\":{\"passwordCredentials\":{\"username\":" + quoted(Utf8FromWide(user)) +
           ",\"password\":" + quoted(key) + "},\"tenantId\":\"\"}}";
}

DWORD CSyncFileSys_Rackspace::ReadIdentityAnswer(const char* body)
{
    if (!m_account) m_account = new tagRACKSPACE_ACCOUNT();   // a reader on its own (fuzzing)
    if (std::strncmp(body, "\xEF\xBB\xBF", 3) == 0) body += 3;
    const char* cursor = SkipDeclaration(body);
    CXmlTag root;
    CXmlError errors;
    int count = 0;
    if (root.Parse(&cursor, &errors) == 0 && NameIs(&root, "access")) {
        std::lock_guard lock(m_account->lock);
        for (int i = 0; i < root.ChildCount(); ++i) {
            const CXmlTag* c = root.Child(i);
            if (NameIs(c, "token")) {
                const std::u16string id = AttributeText(c, "id");
                if (id.empty()) continue;
                m_account->token = id;
                ++count;
                const std::u16string expires = AttributeText(c, "expires");
                SYSTEMTIME st{};
                if (!expires.empty() && ParseIso8601A(Utf8FromWide(expires).c_str(), &st)) {
                    const uint64_t expiry = TicksOf(ToFileTime(st));
                    const uint64_t now = NowFileTime();
                    m_account->expiry = expiry;
                    m_account->obtained = now;
                    const int64_t seconds = expiry > now ? int64_t((expiry - now) / 10000000ull) : 0;
                    m_account->lifetime = int32_t(seconds > INT32_MAX ? INT32_MAX : seconds);
                }
            } else if (NameIs(c, "serviceCatalog")) {
                for (int j = 0; j < c->ChildCount(); ++j) {
                    const CXmlTag* service = c->Child(j);
                    if (!NameIs(service, "service") || AttributeText(service, "name") != u"cloudFiles") continue;
                    for (int k = 0; k < service->ChildCount(); ++k) {
                        const CXmlTag* e = service->Child(k);
                        if (!NameIs(e, "endpoint")) continue;
                        // Region codes are compared exactly: "ord" is no region.
                        const std::u16string region = AttributeText(e, "region");
                        int index = -1;
                        for (int r = 0; r < kRackspaceRegionCount; ++r)
                            if (region == kRegions[r].code) index = r;
                        if (index < 0) continue;
                        tagRACKSPACE_ENDPOINT& ep = m_account->endpoints[index];
                        if (e->FindAttribute("tenantId")) ep.tenantId = AttributeText(e, "tenantId");
                        const std::u16string publicUrl = AttributeText(e, "publicURL");
                        if (!publicUrl.empty()) {
                            SplitUrl(publicUrl, ep.publicHost, ep.publicPath, &ep.publicPort);
                            if (!ep.publicHost.empty()) ++count;
                        }
                        const std::u16string internalUrl = AttributeText(e, "internalURL");
                        if (!internalUrl.empty()) SplitUrl(internalUrl, ep.internalHost, ep.internalPath);
                    }
                }
            }
        }
    }
    if (count >= 2) return 0;
    return SetErrorText(kNoToken);
}

DWORD CSyncFileSys_Rackspace::Authenticate()
{
    if (!m_account) return Fail(E_FAIL);
    CHttpRequest identity;
    identity.SetErrorTable(GetErrorTable());
    identity.proxyInfo = m_proxy;
    // The account's password goes through the proxy only when the side uses it.
    identity.useProxySettings = m_settings.useHttpProxy;
    identity.SetEventSink(m_sink, m_sinkCookie);
    identity.followRedirects = 0;
    std::string body = TokenRequestBody(m_settings.user, m_settings.key);
    CBuf answer(0, true);
    DWORD status = kHttpNoStatus;
    const DWORD result = identity.Request(u"POST", m_settings.identityUrl[m_settings.accountBase].c_str(),
                                          u"Content-Type: application/json\r\n", body.data(), DWORD(body.size()),
                                          body.size(), &answer, u"application/xml", &status, 0, 0);
    explicit_bzero(body.data(), body.size());
    // A refusal is told by this text; a transport failure by its own.
    if (status != kHttpNoStatus && (status < 200 || status > 299)) return SetErrorText(kNoToken);
    if (result) return Fail(result);
    answer.Append("\0", 1);
    return ReadIdentityAnswer(reinterpret_cast<const char*>(answer.Data()));
}

namespace {

// Less than 300 s of the token's lifetime left.
bool IsStale(const tagRACKSPACE_ACCOUNT& a)
{
    const int64_t left = (int64_t(a.lifetime) - 300) * 10000000ll;
    return left < int64_t(NowFileTime() - a.obtained);
}

} // namespace

void CSyncFileSys_Rackspace::AgeToken(int64_t seconds)
{
    if (!m_account) return;
    std::lock_guard lock(m_account->lock);
    m_account->obtained -= uint64_t(seconds) * 10000000ull;
}

int CSyncFileSys_Rackspace::SetAuthHeader()
{
    if (!m_account) return 0;
    std::lock_guard lock(m_account->lock);
    if (IsStale(*m_account)) Authenticate();
    if (m_account->token.empty()) return 0;
    m_http.SetHeader(0, u"X-Storage-Token", m_account->token.c_str());
    return 1;
}

DWORD CSyncFileSys_Rackspace::OpenSession()
{
    if (!m_account) return Fail(E_FAIL);
    std::u16string host;
    INTERNET_PORT port = m_port;
    {
        std::lock_guard lock(m_account->lock);
        if (m_account->token.empty() || IsStale(*m_account)) {
            const DWORD result = Authenticate();
            if (result) return result;
        }
        host = m_account->endpoints[m_settings.region].publicHost;
        // The storage may listen where the catalogue says, not on the
        // protocol's own port.
        if (m_account->endpoints[m_settings.region].publicPort) port = m_account->endpoints[m_settings.region].publicPort;
    }
    m_http.Close();
    m_http.proxyInfo = m_proxy;
    m_http.useProxySettings = m_settings.useHttpProxy;
    // The chosen region missing from the catalogue: nowhere to connect.
    if (host.empty()) return SetErrorText(u"Failed to connect to server.", RackspaceRegionName(m_settings.region));
    const DWORD result = m_http.Connect(host.c_str(), port, m_protocol);
    if (result) return Fail(result);
    return m_http.IsConnected() ? 0 : Fail(E_OUTOFMEMORY);
}

// An operation after an Abort or a Disconnect starts with a fresh session.
bool CSyncFileSys_Rackspace::BeginOperation()
{
    if (m_closing && m_abortState.load() != 2) {
        m_cancel = false;
        m_closing = false;
        return OpenSession() == 0;
    }
    return true;
}

DWORD CSyncFileSys_Rackspace::SendWithRetry(const WCHAR* verb, const std::u16string& path, const void* body,
                                            DWORD length, uint64_t total, CBuf* response, DWORD* status, int noBody)
{
    return ObjectCore::SendRetrying(
        *this, length, total, response, status, noBody, false, [](DWORD&) { return DWORD(0); },
        [&](uint64_t all, CBuf* out, DWORD& answer) {
            SetAuthHeader();
            answer = kHttpNoStatus;
            // Error documents are logged (level 3); the status line stays the text.
            return m_http.Send(verb, path.c_str(), body, length, all, out, nullptr, &answer, 0, 2);
        });
}

std::u16string CSyncFileSys_Rackspace::Encode(const WCHAR* path, bool trailingSlash)
{
    const WCHAR* encoded = RemotePathEncoder_Encode(&m_encoder, path, trailingSlash);
    return encoded ? std::u16string(encoded) : std::u16string();
}

std::u16string CSyncFileSys_Rackspace::BasePath()
{
    if (!m_account) return {};
    std::lock_guard lock(m_account->lock);
    std::u16string base = m_account->endpoints[m_settings.region].publicPath;
    while (!base.empty() && base.back() == u'/') base.pop_back();
    return base;
}

bool CSyncFileSys_Rackspace::SplitContainer(const std::u16string& encoded, std::u16string& objectPath)
{
    size_t from = !encoded.empty() && encoded[0] == u'/' ? 1 : 0;
    // A request-path form: "v1/<account>/" before the container.
    if (encoded.size() >= from + 3 && (encoded[from] == u'v' || encoded[from] == u'V') && encoded[from + 1] >= u'0' &&
        encoded[from + 1] <= u'9' && encoded[from + 2] == u'/') {
        const size_t account = encoded.find(u'/', from + 3);
        from = account == std::u16string::npos ? encoded.size() : account + 1;
    }
    const size_t slash = encoded.find(u'/', from);
    m_container = encoded.substr(from, slash == std::u16string::npos ? std::u16string::npos : slash - from);
    if (slash == std::u16string::npos || slash + 1 >= encoded.size()) {
        objectPath.clear();
        return false;
    }
    objectPath = encoded.substr(slash);
    return true;
}

bool CSyncFileSys_Rackspace::ObjectRequestPath(const WCHAR* path, bool trailingSlash, std::u16string& request,
                                               std::u16string* object)
{
    std::u16string part;
    if (!path || !SplitContainer(Encode(path, trailingSlash), part) || m_container.empty()) return false;
    request = BasePath() + u"/" + m_container + part;
    if (object) *object = part;
    return true;
}

bool CSyncFileSys_Rackspace::ObjectPath(const WCHAR* path, bool folder, std::u16string& request)
{
    return ObjectRequestPath(path, folder, request);
}

// The manifest names the file's own segments: its object name plus the
// marker, so that "a.txt" never takes in "a.txt.bak".
std::u16string CSyncFileSys_Rackspace::ManifestValue(const std::u16string& objectPath) const
{
    return m_container + objectPath + u"%23_kv_%23segment";
}

OBJECTCORE_SHARED_OPERATIONS(CSyncFileSys_Rackspace)
