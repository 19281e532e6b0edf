// The request core of the GCS side: settings, session with the bucket
// check of the first connect, GOOG1-signed requests with retries and the
// time-out rule, error texts and cancellation.
#include "objectstore/SyncFileSysGcs.h"

#include "ObjectCore.h"

#include "GcsText.h"

#include <chrono>
#include <climits>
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
using gcstext::LowerAscii;

const WCHAR kGcsDefaultHost[] = u"storage.googleapis.com";
const WCHAR kGcsDefaultProjectId[] = u"5529174830216";

void CGcsRequest::FormatRequestHeaders(const WCHAR* method, const WCHAR* path, const void*, DWORD,
                                       std::u16string& out)
{
    if (!m_owner.Sign(method, path, out)) FormatHeaders(out, false);
}

CSyncFileSys_GoogleStorage::CSyncFileSys_GoogleStorage() : m_http(*this)
{
    RemotePathEncoder_Init(&m_encoder, 65001, 0xDD);
    m_http.traceLevel = 1;
    m_http.resendRedirects = 1;
    m_http.timeoutLimit = INT_MAX;   // counts time-outs; the side applies its own rule
    m_http.retries = 0;              // the side's own loop retries
}

CSyncFileSys_GoogleStorage::~CSyncFileSys_GoogleStorage()
{
    ObjectCore::Shut(*this, false);
    RemotePathEncoder_Free(&m_encoder);
}

int CSyncFileSys_GoogleStorage::LoadSettings(CVykPropertyBag* bag)
{
    if (!bag) return 0;
    tagGCS_SETTINGS s;
    s.server = ObjectCore::Text(bag, "Server", kGcsDefaultHost);
    s.projectId = ObjectCore::Text(bag, "strProjectID", kGcsDefaultProjectId);
    s.rootDir = ObjectCore::Text(bag, "strRootDir");
    s.accessKeyId = ObjectCore::Text(bag, "strAccessKeyID");
    if (s.accessKeyId.size() > 63) s.accessKeyId.resize(63);
    s.secret = ObjectCore::Secret(bag, "strScretAccessKeyID", 256, 256);
    s.useHttpProxy = bag->GetInt("bUseHttpProxy");
    s.useHttps = ObjectCore::Number(bag, "bUseHttps", 1);
    ObjectCore::Metadata(m_metadata, bag, "m_pszAWS_Metadata");
    m_settings = std::move(s);
    return PrepareConnection() == 0 ? 1 : 0;
}

DWORD CSyncFileSys_GoogleStorage::PrepareConnection()
{
    m_closing = false;
    m_aborted = false;
    // The plain-HTTP switch selects port 80; "host:port" names another port.
    std::u16string host = m_settings.server;
    m_protocol = m_settings.useHttps ? 2 : 1;
    m_port = m_settings.useHttps ? 443 : 80;
    const size_t colon = host.rfind(u':');
    if (colon != std::u16string::npos) {
        const int port = IntOf(host.c_str() + colon + 1);
        if (port > 0 && port < 65536) m_port = INTERNET_PORT(port);
        host.resize(colon);
    }
    m_endpointHost = host;
    const DWORD result = OpenSession();
    SetLastErrorCode(result);
    return result;
}

DWORD CSyncFileSys_GoogleStorage::OpenSession()
{
    m_http.proxyInfo = m_proxy;
    m_http.useProxySettings = m_settings.useHttpProxy;
    // The connection always goes to the service host; the Host header names
    // the bucket.
    const DWORD result = m_http.Connect(m_endpointHost.c_str(), m_port, m_protocol);
    if (result) return Fail(result);
    ObjectCore::MakeRootBucket(*this, m_createBucketCheck, true);
    return 0;
}

int CSyncFileSys_GoogleStorage::Connect() { return ObjectCore::Connect(*this); }

bool CSyncFileSys_GoogleStorage::BeginOperation() { return ObjectCore::BeginOperation(*this); }

void CSyncFileSys_GoogleStorage::CopyStateFrom(CSyncFileSys* other)
{
    auto* gcs = dynamic_cast<CSyncFileSys_GoogleStorage*>(other);
    if (!gcs || gcs == this) return;
    m_createBucketCheck = gcs->m_createBucketCheck;
    m_timeouts = gcs->m_timeouts;
    m_reachable = gcs->m_reachable;
    m_heldSince = gcs->m_heldSince;
    m_heldForMs = gcs->m_heldForMs;
}

std::u16string CSyncFileSys_GoogleStorage::RequestHost() const
{
    std::u16string host = m_bucket.empty() ? m_endpointHost : m_bucket + u"." + m_endpointHost;
    if ((m_protocol == 2 && m_port != 443) || (m_protocol == 1 && m_port != 80))
        host += u":" + WideFromUtf8(std::to_string(m_port));
    return host;
}

bool CSyncFileSys_GoogleStorage::Sign(const WCHAR* verb, const WCHAR* path, std::u16string& headerText)
{
    const tagGCS_SIGNING_KEYS keys{m_settings.accessKeyId, m_settings.secret};
    return SignGoogleStorage(m_http, keys, RequestHost(), m_bucket, verb, path, headerText, nullptr);
}

bool CSyncFileSys_GoogleStorage::IsReachable()
{
    if (m_reachable) return true;
    // Held back after a run of time-outs: one request may probe once the
    // pause has passed.
    const DWORD now = GetTickCount();
    return now - m_heldSince >= m_heldForMs;
}

// A time-out: the first three in a row are retried as server errors; more
// than six hold requests back for a pause that doubles while probes time
// out too.
void CSyncFileSys_GoogleStorage::NoteTimeout(DWORD& status)
{
    status = m_timeouts < 3 ? 500 : kHttpNoStatus;
    if (++m_timeouts <= 6) return;
    m_reachable = 0;
    m_heldSince = GetTickCount();
    m_heldForMs = m_heldForMs ? std::min(m_heldForMs * 2, unreachablePauseMaxMs) : unreachablePauseMs;
    NotifyLog(4, u"The service does not answer; requests wait before they are tried again.");
}

DWORD CSyncFileSys_GoogleStorage::SendWithRetry(const WCHAR* verb, const WCHAR* path, const void* body, DWORD length,
                                                uint64_t total, CBuf* response, DWORD* status, int noBody)
{
    return ObjectCore::SendRetrying(
        *this, length, total, response, status, noBody, true,
        [&](DWORD& answer) {
            if (IsReachable()) return DWORD(0);
            answer = 503;
            return Fail(E_FAIL);
        },
        [&](uint64_t all, CBuf* out, DWORD& answer) {
            const int before = m_http.TimeoutsInARow();
            answer = kHttpNoStatus;
            // Error documents are logged (level 3); the status line stays the text.
            const DWORD result = m_http.Send(verb, path, body, length, all, out, nullptr, &answer, 0, 2);
            if (m_http.TimeoutsInARow() > before) {
                NoteTimeout(answer);
            } else if (answer != kHttpNoStatus) {
                // Any answer makes the service reachable again.
                m_timeouts = 0;
                m_reachable = 1;
                m_heldForMs = 0;
            }
            return result;
        });
}

std::u16string CSyncFileSys_GoogleStorage::Encode(const WCHAR* path, bool trailingSlash)
{
    const WCHAR* encoded = RemotePathEncoder_Encode(&m_encoder, path, trailingSlash);
    return encoded ? std::u16string(encoded) : std::u16string();
}

bool CSyncFileSys_GoogleStorage::SplitBucket(const std::u16string& encoded, std::u16string& objectPath)
{
    const size_t from = !encoded.empty() && encoded[0] == u'/' ? 1 : 0;
    const size_t slash = encoded.find(u'/', from);
    m_bucket = LowerAscii(encoded.substr(from, slash == std::u16string::npos ? std::u16string::npos : slash - from));
    if (slash == std::u16string::npos) {
        objectPath.clear();
        return false;
    }
    objectPath = encoded.substr(slash);
    return true;
}

bool CSyncFileSys_GoogleStorage::ObjectPath(const WCHAR* path, bool folder, std::u16string& request)
{
    return SplitBucket(Encode(path, folder), request) && (!folder || request != u"/");
}

OBJECTCORE_SHARED_OPERATIONS(CSyncFileSys_GoogleStorage)
