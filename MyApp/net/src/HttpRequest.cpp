#include "net/HttpRequest.h"

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <thread>

#include "filesys/SyncFileSys.h"
#include "foundation/Buffers.h"
#include "foundation/Xml.h"
#include "net/ClientCertStore.h"
#include "net/HttpText.h"
#include "net/JsonAnswer.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/errortext.h"

using namespace VYK_WINHTTP;

namespace {

constexpr int kMaxResends = 5;   // sends of one request the layer may ask for


constexpr const WCHAR* kAgent = u"QuorbelApp";
constexpr const WCHAR* kSendFailed = u"Failed to send request.";

bool StartsNoCase(const WCHAR* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix) {
        WCHAR c = *text;
        if (c >= 'A' && c <= 'Z') c += 32;
        if (c != WCHAR(*prefix)) return false;
    }
    return true;
}

bool EqualsNoCase(const WCHAR* a, const char* b)
{
    return a && StartsNoCase(a, b) && a[strlen(b)] == 0;
}

bool SameHost(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        WCHAR x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

bool IsCertificateError(DWORD code)
{
    return code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID ||
           code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID || code == ERROR_WINHTTP_SECURE_INVALID_CA ||
           code == ERROR_WINHTTP_SECURE_CERT_REV_FAILED;
}

// Header lines without those that carry credentials, tokens or signatures
// (the request's own set goes to another host after a redirect).
std::u16string WithoutCredentialHeaders(const std::u16string& text)
{
    std::u16string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(u"\r\n", pos);
        size_t next = end == std::u16string::npos ? text.size() : end + 2;
        std::u16string line = text.substr(pos, next - pos);
        pos = next;
        size_t colon = line.find(u':');
        std::string name = Utf8FromWide(line.substr(0, colon == std::u16string::npos ? line.size() : colon));
        if (!WinHttpIsCredentialHeader(name)) out += line;
    }
    return out;
}

void TrimLineEnd(std::u16string& text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '\t'))
        text.pop_back();
}

}  // namespace

ErrorDocumentResult ReadErrorDocument(const char* body, size_t size, std::string& textUtf8, std::string* code)
{
    textUtf8.clear();
    if (code) code->clear();
    size = strnlen(body, size);
    const std::string all(body, size);
    if (!all.empty() && all[0] == '{') {
        Json::Value root;
        if (!ParseJsonObject(all.data(), all.size(), root)) return ErrorDocumentResult::None;
        // Each key present sets the text in turn: the last one wins.
        ErrorDocumentResult result = ErrorDocumentResult::None;
        for (const char* key : {"error", "message", "error_summary"}) {
            if (!root.isMember(key)) continue;
            const Json::Value& v = root[key];
            std::string message;
            if (v.isString()) message = v.asString();
            else if (v.isObject() && v["message"].isString()) message = v["message"].asString();
            result = message.empty() ? ErrorDocumentResult::Generic : ErrorDocumentResult::Text;
            textUtf8 = message;
        }
        const Json::Value& error = root["error"];
        if (code && error.isObject()) {
            const Json::Value& errors = error["errors"];
            const Json::Value& reason = errors.isArray() && !errors.empty() && errors[0].isObject()
                                            ? errors[0]["reason"]
                                            : Json::Value::nullSingleton();
            for (const Json::Value* v : {&error["status"], &error["code"], &reason})
                if (v->isString() && !v->asString().empty()) {
                    *code = v->asString();
                    break;
                }
        }
        return result;
    }
    size_t from = 0;
    if (all.size() >= 5 && strncasecmp(all.c_str(), "<?xml", 5) == 0) {
        size_t end = all.find("?>");
        if (end == std::string::npos) return ErrorDocumentResult::None;
        from = end + 2;
    }
    const char* rest = all.c_str() + from;
    CXmlTag root;
    CXmlError errors;
    const char* cursor = rest;
    if (root.Parse(&cursor, &errors) == 0 && root.name && XmlNameEquals(root.name, "error", true)) {
        CXmlTag* m = root.FindElement("Message", 0, true);
        if (m && m->text && *m->text) textUtf8 = m->text;
        CXmlTag* c = root.FindElement("Code", 0, true);
        if (code && c && c->text && !textUtf8.empty()) *code = c->text;
    }
    if (textUtf8.empty()) textUtf8 = rest;
    return textUtf8.empty() ? ErrorDocumentResult::None : ErrorDocumentResult::Text;
}

CHttpRequest::Busy::Busy(CHttpRequest& r) : r(r)
{
    r.m_owner = std::this_thread::get_id();
    ++r.m_busy;
}

CHttpRequest::Busy::~Busy() { --r.m_busy; }

CHttpRequest::CHttpRequest(int providerKind) : CHttpExtHeaders(providerKind)
{
    proxyInfo.iProxyUse = 1;
}

CHttpRequest::~CHttpRequest()
{
    m_cancelled = true;
    Close();
}

void CHttpRequest::SetEventSink(IFileSysNotify* sink, uint64_t cookie)
{
    m_sink = sink;
    m_cookie = cookie;
}

IFileSysNotify* CHttpRequest::GetEventSink() { return m_sink; }

void CHttpRequest::NotifyProgress(const tagFILESYS_PROGRESS* record)
{
    if (m_sink && (m_sink->GetFileSysNotifyMask() & FILESYS_NOTIFY_PROGRESS)) m_sink->OnFileSysProgress(record);
}

void CHttpRequest::NotifyLog(int level, const WCHAR* text)
{
    if (text && m_sink && (m_sink->GetFileSysNotifyMask() & FILESYS_NOTIFY_MESSAGES))
        m_sink->OnFileSysMessage(m_cookie, level, text);
}

void CHttpRequest::Log(int level, const std::u16string& text) { NotifyLog(level, text.c_str()); }

bool CHttpRequest::IsConnected() const { return m_session && m_connection; }

void CHttpRequest::ApplyRedirectPolicy()
{
    // The layer never follows on its own: the engine follows 3xx answers
    // itself so that its redirect limit and host rules hold.
    if (!m_session) return;
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    m_session->SetOption(WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
}

void CHttpRequest::ChooseProxy()
{
    const CHttpProxyInfo& p = proxyInfo;
    const bool own = useProxySettings && (p.iProxyUse == 1 || p.iProxyUse == 2) && p.pszSetting && *p.pszSetting;
    if (!own) {
        m_session = std::make_unique<CInternetSession>(kAgent, 1, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY);
        return;
    }
    if (p.iProxyUse == 2 || !p.bAutoDetect) {
        m_session = std::make_unique<CInternetSession>(kAgent, 1, WINHTTP_ACCESS_TYPE_NAMED_PROXY, p.pszSetting,
                                                       p.pszByPassBeginWith);
        return;
    }
    m_session = std::make_unique<CInternetSession>(kAgent, 1, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr,
                                                   p.pszByPassBeginWith);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (p.pszAutoConfigUrl && *p.pszAutoConfigUrl) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = p.pszAutoConfigUrl;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = FALSE;
    WINHTTP_PROXY_INFO found{};
    if (WinHttpGetProxyForUrl(m_session->GetHandle(), m_requestUrl.c_str(), &options, &found)) {
        m_session->SetOption(WINHTTP_OPTION_PROXY, &found, sizeof found);
        free(found.lpszProxy);
        free(found.lpszProxyBypass);
        return;
    }
    DWORD error = GetLastError();
    m_session = std::make_unique<CInternetSession>(kAgent, 1, WINHTTP_ACCESS_TYPE_NAMED_PROXY, p.pszSetting,
                                                   p.pszByPassBeginWith);
    SetWinHttpError(error, u"Failed to detect proxy, use the saved settings.");
}

DWORD CHttpRequest::Connect(const WCHAR* host, INTERNET_PORT port, int scheme)
{
    Close();
    m_home.host = host ? host : u"";
    m_home.port = port;
    m_home.scheme = scheme;
    m_cancelled = false;
    followRedirects = 1;
    try {
        ChooseProxy();
        ApplyRedirectPolicy();
    } catch (CInternetException* e) {
        SetWinHttpError(e->m_dwError, u"Failed to create internet session.");
        e->Delete();
        m_session.reset();
    }
    if (m_session && !OpenConnection(m_home)) m_connection.reset();
    if (!m_session || !m_connection) {
        SetLastErrorCode(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    SetLastErrorCode(0);
    return 0;
}

bool CHttpRequest::OpenConnection(const Target& target)
{
    CloseRequest();
    m_connection.reset();
    try {
        m_connection.reset(m_session->GetHttpConnection(target.host.c_str(), target.port));
    } catch (CInternetException* e) {
        SetWinHttpError(e->m_dwError, u"Failed to connect to server.");
        e->Delete();
    }
    if (m_connection) m_connected = target;
    return m_connection != nullptr;
}

DWORD CHttpRequest::Request(const WCHAR* method, const WCHAR* url, const WCHAR* headers, const void* body,
                            DWORD length, uint64_t total, CBuf* response, const WCHAR* accept, DWORD* status,
                            int follow, int errorDocument)
{
    if (!url) return E_INVALIDARG;
    std::u16string path;
    const bool http = StartsNoCase(url, "http:"), https = StartsNoCase(url, "https:");
    if (http || https) {
        m_requestUrl = url;
        // The path stays as the caller escaped it.
        WCHAR hostBuf[256], pathBuf[4096];
        URL_COMPONENTS c{};
        c.dwStructSize = sizeof c;
        c.lpszHostName = hostBuf, c.dwHostNameLength = 256;
        c.lpszUrlPath = pathBuf, c.dwUrlPathLength = 4096;
        if (!WinHttpCrackUrl(url, 0, 0, &c)) return SetWinHttpError(0, kSendFailed);
        path.assign(pathBuf, c.dwUrlPathLength);
        DWORD result = Connect(std::u16string(hostBuf, c.dwHostNameLength).c_str(), c.nPort, https ? 2 : 1);
        if (result) return result;
    } else {
        path = url;
        std::u16string u = m_home.scheme == 2 ? u"https://" : u"http://";
        u += m_home.host + u":" + WideFromUtf8(std::to_string(m_home.port)) + path;
        m_requestUrl = u;
        if (!IsConnected()) return SetErrorText(u"Call Init first.", nullptr);
    }
    if (follow != followRedirects) {
        followRedirects = follow;
        ApplyRedirectPolicy();
    }
    if (headers) ParseHeaders(headers);
    return SendWithRetry(method, path.c_str(), body, length, total, response, accept, status, 0, errorDocument);
}

DWORD CHttpRequest::SendWithRetry(const WCHAR* method, const WCHAR* path, const void* body, DWORD length,
                                  uint64_t total, CBuf* response, const WCHAR* accept, DWORD* status,
                                  int redirectDepth, int errorDocument)
{
    Busy busy(*this);
    DWORD result = 0, last = 0;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (attempt) {
            // A Cancel or Close from another thread ends the pause too.
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(rand() % 1000 + (1000 << (attempt - 1)));
            while (!m_cancelled && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (m_cancelled) break;
        }
        last = 0;
        result = Send(method, path, body, length, total, response, accept, &last, redirectDepth, errorDocument);
        if (last < 500 || last > 504 || (last == 501 && !retryNotImplemented) || m_cancelled) break;
    }
    if (status) *status = last;
    return result;
}

DWORD CHttpRequest::Send(const WCHAR* method, const WCHAR* path, const void* body, DWORD length, uint64_t total,
                         CBuf* response, const WCHAR* accept, DWORD* status, int redirectDepth, int errorDocument)
{
    return SendTo(m_home, false, method, path, body, length, total, response, accept, status, redirectDepth,
                  errorDocument);
}

bool CHttpRequest::UseClientCertificate()
{
    std::string file = FindClientCertFile(clientCertSubject);
    if (file.empty()) return false;
    return WinHttpSetOption(m_request->GetHandle(), WINHTTP_OPTION_TVX_CLIENT_CERT_FILE, file.data(),
                            DWORD(file.size()));
}

DWORD CHttpRequest::SendTo(const Target& target, bool foreign, const WCHAR* method, const WCHAR* path,
                           const void* body, DWORD length, uint64_t total, CBuf* response, const WCHAR* accept,
                           DWORD* status, int redirectDepth, int errorDocument)
{
    Busy busy(*this);
    DWORD dummy = 0;
    if (!status) status = &dummy;
    lastSendError = 0;
    basicRefused = false;
    // 1. Lengths.
    if (total == kHttpUnknownLength || total < length) total = length;
    const DWORD winTotal = total < 0xFFFFFFFFull ? DWORD(total) : 0;
    const bool streams =
        (EqualsNoCase(method, "put") || EqualsNoCase(method, "post") || EqualsNoCase(method, "patch")) && total && !length;
    *status = kHttpNoStatus;
    // 3. Connection.
    if (!m_session || !m_connection || !m_connection->GetHandle() || !SameHost(m_connected.host, target.host) ||
        m_connected.port != target.port || m_connected.scheme != target.scheme) {
        if (!m_session && !foreign) Connect(m_home.host.c_str(), m_home.port, m_home.scheme);
        if (m_session && !OpenConnection(target)) m_connection.reset();
        if (!m_connection) return E_FAIL;
    }
    // 4. Request line.
    CloseRequest();
    std::u16string object = path ? path : u"/";
    if (traceLevel >= 1) {
        std::u16string line = object.size() >= 256 ? object.substr(0, 256) + u"..." : object;
        Log(2, std::u16string(method ? method : u"GET") + u" " + line);
    }
    // 5. Headers.
    std::u16string headerText;
    if (foreign) {
        FormatHeaders(headerText, false);
        headerText = WithoutCredentialHeaders(headerText);
    } else {
        FormatRequestHeaders(method, object.c_str(), body, length, headerText);
    }
    // 6. Open.
    LPCWSTR acceptTypes[] = {accept ? accept : u"*/*", nullptr};
    DWORD flags = WINHTTP_FLAG_REFRESH | (target.scheme == 2 ? WINHTTP_FLAG_SECURE : 0);
    try {
        m_request.reset(m_connection->OpenRequest(method, object.c_str(), nullptr, acceptTypes, u"HTTP/1.1", flags));
    } catch (CInternetException* e) {
        DWORD code = e->m_dwError;
        e->Delete();
        SetWinHttpError(code, nullptr);
        return code;
    } catch (...) {
        return E_FAIL;
    }
    if (!m_request) return SetErrorText(u"Failed to open request.", nullptr);
    HINTERNET h = m_request->GetHandle();
    m_activeHandle = h;
    if (m_cancelled) {
        m_activeHandle = nullptr;
        return ERROR_WINHTTP_OPERATION_CANCELLED;
    }
    // 7. Time-outs.
    WinHttpSetTimeouts(h, int(timeoutsMs[0]), int(timeoutsMs[1]), int(timeoutsMs[2]), int(timeoutsMs[3]));
    if (!caFile.empty()) {
        std::string bundle = Utf8FromWide(caFile);
        WinHttpSetOption(h, WINHTTP_OPTION_TVX_CA_FILE, bundle.data(), DWORD(bundle.size()));
    }
    if (acceptCertErrors && !acceptedThumbprint.empty()) {
        // Only the certificate the user saw passes.
        std::string pin = Utf8FromWide(acceptedThumbprint);
        WinHttpSetOption(h, WINHTTP_OPTION_TVX_ACCEPTED_THUMBPRINT, pin.data(), DWORD(pin.size()));
    }

    // 8. Exchange loop.
    DWORD proxyScheme = 0, serverScheme = 0, previous = 0, code = 0;
    int certRetries = 0, resends = 0;
    bool stop = false, received = false;
    for (;;) {
        if (m_cancelled) {
            code = ERROR_WINHTTP_OPERATION_CANCELLED;
            break;
        }
        DWORD useProxy = proxyScheme ? proxyScheme : m_proxyScheme;
        if (useProxy)
            WinHttpSetCredentials(h, WINHTTP_AUTH_TARGET_PROXY, useProxy, proxyInfo.szUser, proxyInfo.szPassword,
                                  nullptr);
        DWORD useServer = serverScheme ? serverScheme : m_serverScheme;
        if (useServer && !serverUser.empty() && !foreign)
            WinHttpSetCredentials(h, WINHTTP_AUTH_TARGET_SERVER, useServer, serverUser.c_str(),
                                  serverPassword.c_str(), nullptr);
        if (total >= 0xFFFFFFFFull) {
            std::u16string cl = u"Content-Length: " + WideFromUtf8(std::to_string(total)) + u"\r\n";
            WinHttpAddRequestHeaders(h, cl.c_str(), DWORD(-1), WINHTTP_ADDREQ_FLAG_REPLACE | WINHTTP_ADDREQ_FLAG_ADD);
        }
        BOOL ok = WinHttpSendRequest(h, headerText.empty() ? nullptr : headerText.c_str(), DWORD(headerText.size()),
                                     const_cast<void*>(body), length, winTotal, 1);
        if (ok && traceLevel >= 2 && !headerText.empty()) {
            std::u16string scrubbed = headerText;
            ScrubLogHeaders(scrubbed.data());
            scrubbed.resize(std::char_traits<char16_t>::length(scrubbed.c_str()));
            if (!scrubbed.empty()) Log(2, scrubbed);
        }
        if (ok && useProxy) m_proxyScheme = useProxy;
        if (ok && streams) {
            *status = 200;
            return 0;
        }
        if (ok) ok = WinHttpReceiveResponse(h, nullptr);
        if (!ok) {
            code = GetLastError();
            // Bounded: a layer that keeps asking must not loop for ever.
            if (code == ERROR_WINHTTP_RESEND_REQUEST && !m_cancelled && ++resends < kMaxResends) continue;
            if (code == ERROR_WINHTTP_TIMEOUT && timeoutLimit > 0 && ++m_timeouts > timeoutLimit) {
                *status = kHttpNoStatus;
                return DWORD(-15);
            }
            if (code == ERROR_WINHTTP_LOGIN_FAILURE) {
                stop = true;
                break;
            }
            if (IsCertificateError(code) && acceptCertErrors && certRetries < 3 && !m_cancelled) {
                ++certRetries;
                DWORD sec = 0, size = sizeof sec;
                WinHttpQueryOption(h, WINHTTP_OPTION_SECURITY_FLAGS, &sec, &size);
                sec = (sec & 0xFFFF & ~0x3300u) | SECURITY_FLAG_IGNORE_UNKNOWN_CA |
                      SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                      SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
                WinHttpSetOption(h, WINHTTP_OPTION_SECURITY_FLAGS, &sec, sizeof sec);
                continue;
            }
            if (code == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED && !m_cancelled && certRetries < 3) {
                ++certRetries;
                if (clientCertSubject.empty()) {
                    WinHttpSetOption(h, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, nullptr, 0);
                    continue;
                }
                if (UseClientCertificate()) continue;
            }
            break;
        }
        // 10. Status.
        DWORD number = 0;
        if (!m_request->QueryInfoNumber(WINHTTP_QUERY_STATUS_CODE, &number)) {
            code = GetLastError();
            break;
        }
        received = true;
        m_timeouts = 0;
        *status = number;
        if (number == 200 || number == 201 || number == 204) {
            if (useProxy) m_proxyScheme = useProxy;
            if (useServer && !foreign) m_serverScheme = useServer;
            break;
        }
        if (number == 301 || number == 302 || number == 303 || number == 307 || number == 308) {
            std::u16string location;
            if (!followRedirects) break;
            if (!m_request->QueryInfo(WINHTTP_QUERY_LOCATION, location) || location.empty()) {
                if (!resendRedirects || number == 308) break;
                if (redirectDepth + 1 >= 5) {
                    *status = 550;
                    return SetErrorText(u"Too manay redirects.", nullptr);
                }
                return SendTo(target, foreign, method, path, body, length, total, response, accept, status,
                              redirectDepth + 1, errorDocument);
            }
            *status = kHttpNoStatus;
            if (redirectDepth + 1 >= 5) return SetErrorText(u"Too manay redirects.", nullptr);
            return FollowLocation(target, foreign, location, method, body, length, total, response, status,
                                  redirectDepth + 1, errorDocument);
        }
        if (number == 401 || number == 407) {
            const bool proxy = number == 407;
            DWORD supported = 0, first = 0, authTarget = 0;
            BOOL queried = WinHttpQueryAuthSchemes(h, &supported, &first, &authTarget);
            DWORD pick = queried ? PickAuthScheme(supported) : 0;
            if (proxy && !queried) {
                code = GetLastError();
                received = false;
                break;
            }
            if (!pick || previous == number) break;
            if (!proxy && pick == WINHTTP_AUTH_SCHEME_BASIC && basicOnlyOverTls && target.scheme != 2) {
                basicRefused = true;
                break;
            }
            (proxy ? proxyScheme : serverScheme) = pick;
            previous = number;
            continue;
        }
        break;
    }
    if (!received) {
        *status = kHttpNoStatus;
        lastSendError = code;
        if (m_cancelled) return code ? code : E_FAIL;
        if (stop) return SetErrorText(kSendFailed, nullptr);
        DWORD r = SetWinHttpError(code, kSendFailed);
        return r ? r : E_FAIL;
    }
    // 11. Completion.
    DWORD checked = *status;
    DWORD result = CheckStatus(&checked);
    const bool success = checked >= 200 && checked < 300;
    DWORD bodyResult = 0;
    // errorDocument 2: an error document is only logged, and a successful
    // body is left to the caller unless a buffer was given.
    if (response || !success || errorDocument == 1)
        bodyResult = ReadResponseBody(response, !success ? (errorDocument ? errorDocument : 1) : errorDocument == 1);
    if (!success && m_documentError && result > 1 && !bodyResult) return m_documentError;
    return result > 1 ? result : bodyResult;
}

DWORD CHttpRequest::FollowLocation(const Target& from, bool foreign, const std::u16string& location,
                                   const WCHAR* method, const void* body, DWORD length, uint64_t total, CBuf* response,
                                   DWORD* status, int redirectDepth, int errorDocument)
{
    // A relative Location stays on the current server; an absolute one goes
    // to its own server, never from https to http, and without the
    // credentials when the host changes.
    if (!StartsNoCase(location.c_str(), "http:") && !StartsNoCase(location.c_str(), "https:")) {
        std::u16string path = location;
        if (path.empty() || path[0] != '/') path.insert(path.begin(), u'/');
        return SendTo(from, foreign, method, path.c_str(), body, length, total, response, nullptr, status,
                      redirectDepth, errorDocument);
    }
    const bool https = StartsNoCase(location.c_str(), "https:");
    if (from.scheme == 2 && !https) return SetWinHttpError(ERROR_WINHTTP_REDIRECT_FAILED, kSendFailed);
    WCHAR hostBuf[256], pathBuf[4096];
    URL_COMPONENTS c{};
    c.dwStructSize = sizeof c;
    c.lpszHostName = hostBuf, c.dwHostNameLength = 256;
    c.lpszUrlPath = pathBuf, c.dwUrlPathLength = 4096;
    if (!WinHttpCrackUrl(location.c_str(), 0, 0, &c)) return SetWinHttpError(0, kSendFailed);
    Target next{std::u16string(hostBuf, c.dwHostNameLength), c.nPort, https ? 2 : 1};
    std::u16string path(pathBuf, c.dwUrlPathLength);
    if (path.empty()) path = u"/";
    const bool changes = !SameHost(next.host, from.host) || next.port != from.port;
    return SendTo(next, foreign || changes, method, path.c_str(), body, length, total, response, nullptr, status,
                  redirectDepth, errorDocument);
}

void CHttpRequest::FormatRequestHeaders(const WCHAR*, const WCHAR*, const void*, DWORD, std::u16string& out)
{
    FormatHeaders(out, false);
}

DWORD CHttpRequest::PickAuthScheme(DWORD supported)
{
    for (DWORD s : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM, WINHTTP_AUTH_SCHEME_PASSPORT,
                    WINHTTP_AUTH_SCHEME_DIGEST, WINHTTP_AUTH_SCHEME_BASIC})
        if (supported & s) return s;
    return 0;
}

DWORD CHttpRequest::CheckStatus(DWORD* status)
{
    if (!m_request) return E_FAIL;
    try {
        DWORD number = 0;
        if (!m_request->QueryInfoNumber(WINHTTP_QUERY_STATUS_CODE, &number) || number == 0) return 1;
        std::u16string text;
        m_request->QueryInfo(WINHTTP_QUERY_STATUS_TEXT, text);
        char head[16];
        snprintf(head, sizeof head, "%03u ", unsigned(number));
        std::u16string line = WideFromUtf8(head) + text;
        m_statusLine = line;
        TrimLineEnd(m_statusLine);
        if (status) *status = number;
        if (!followRedirects && number >= 300 && number < 400) {
            if (status) *status = 200;
            return 0;
        }
        if (number >= 200 && number < 300) {
            Log(3, line);
            return 0;
        }
        return SetErrorText(line.c_str(), nullptr);
    } catch (...) {
        return 1;
    }
}

DWORD CHttpRequest::ReceiveStatus(DWORD* status)
{
    Busy busy(*this);
    if (status) *status = 0;
    if (!m_request) return E_FAIL;
    try {
        if (!m_request->ReceiveResponse()) ThrowInternetException(1);
    } catch (CInternetException* e) {
        DWORD code = e->m_dwError;
        e->Delete();
        if (status) *status = kHttpNoStatus;
        return SetWinHttpError(code, u"Error getting status code.");
    } catch (...) {
        return E_FAIL;
    }
    DWORD number = 0;
    if (m_request->QueryInfoNumber(WINHTTP_QUERY_STATUS_CODE, &number) && status) *status = number;
    return CheckStatus(status);
}

DWORD CHttpRequest::SendForStatus(const WCHAR* method, const WCHAR* path, DWORD* status, int errorDocument)
{
    CBuf scratch(0, true);
    DWORD result = SendWithRetry(method, path, nullptr, 0, 0, &scratch, nullptr, status, 0, errorDocument);
    if (result == 0 && m_request) CloseRequest();
    return result;
}

DWORD CHttpRequest::ReadResponseBody(CBuf* response, int errorDocument)
{
    Busy busy(*this);
    if (!m_request) return 1;
    CBuf own(0, true);
    CBuf* out = response ? response : &own;
    const uint32_t start = out->Size();
    DWORD result = 0;
    try {
        char piece[1024];
        for (;;) {
            UINT n = m_request->Read(piece, sizeof piece);
            if (n == 0) break;
            if (out->Append(piece, n) != n) {
                result = E_OUTOFMEMORY;
                break;
            }
        }
    } catch (CInternetException* e) {
        DWORD code = e->m_dwError;
        e->Delete();
        result = SetWinHttpError(code, u"Error get response.");
    } catch (...) {
        result = SetWinHttpError(E_FAIL, u"Error get response.");
    }
    static const char zeros[4] = {};
    // Counted in the size, as callers expect.
    uint32_t end = out->Size();
    out->Append(zeros, 4);
    errorBody.clear();
    m_documentError = 0;
    if (errorDocument)
        errorBody.assign(reinterpret_cast<const char*>(out->Data() + start), std::min<uint32_t>(end - start, 65536));
    if (errorDocument && traceLevel >= 1 && end > start) {
        std::string text, code;
        switch (ReadErrorDocument(reinterpret_cast<const char*>(out->Data() + start), end - start, text, &code)) {
        case ErrorDocumentResult::Text: {
            // The server's own code and message tell far more than the
            // status line; a body that names no code may be any page.
            const std::u16string said = m_statusLine + u" (" + WideFromUtf8(code) + u"): " + WideFromUtf8(text);
            if (errorDocument == 2 && !code.empty()) {
                m_documentError = SetErrorText(said.c_str(), nullptr);
            } else if (errorDocument == 2) {
                Log(3, WideFromUtf8(text));
            } else {
                if (!code.empty()) Log(3, said);
                SetErrorText(WideFromUtf8(text).c_str(), nullptr);
            }
            break;
        }
        case ErrorDocumentResult::Generic:
            if (errorDocument != 2) SetLastErrorCode(E_FAIL);
            break;
        case ErrorDocumentResult::None: break;
        }
    }
    return result;
}

int CHttpRequest::GetResponseHeaders(CHttpExtHeaders* target)
{
    if (!m_request || !target) return 0;
    std::u16string raw;
    if (!m_request->QueryInfo(WINHTTP_QUERY_RAW_HEADERS_CRLF, raw)) return 0;
    target->ParseHeaders(raw.c_str());
    return 1;
}

std::u16string ResponseHeader(CHttpRequest& request, const WCHAR* name)
{
    CHttpExtHeaders headers;
    const WCHAR* value = request.GetResponseHeaders(&headers) ? headers.GetHeader(0, name) : nullptr;
    return value ? value : u"";
}

int CHttpRequest::QueryResponseHeader(DWORD query, std::u16string& out)
{
    out.clear();
    if (!m_request) return 0;
    return m_request->QueryInfo(query, out) ? 1 : 0;
}

DWORD CHttpRequest::SetErrorText(const WCHAR* text, const WCHAR* context)
{
    std::u16string full;
    if (!context || !*context) {
        full = text ? text : u"";
    } else {
        std::u16string inner = text ? text : u"";
        TrimLineEnd(inner);
        full = std::u16string(context) + u"(" + inner + u")";
    }
    if (!m_cancelled) Log(4, full);
    return SetLastErrorText(full.c_str());
}

DWORD CHttpRequest::SetWinHttpError(DWORD code, const WCHAR* context)
{
    if (code == 0) code = GetLastError();
    if (code == 0) return 0;
    WCHAR text[1024];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0x800, text,
                             1024, nullptr);
    if (n == 0) return code;
    return SetErrorText(std::u16string(text, n).c_str(), context);
}

void CHttpRequest::CloseRequest()
{
    if (!m_request) return;
    m_activeHandle = nullptr;
    try {
        m_request->Close();
    } catch (CInternetException* e) {
        e->Delete();
    } catch (...) {
    }
    m_request.reset();
}

void CHttpRequest::Cancel()
{
    m_cancelled = true;
    if (HINTERNET h = m_activeHandle.exchange(nullptr)) WinHttpCloseHandle(h);
}

void CHttpRequest::Close()
{
    m_cancelled = true;
    if (m_busy > 0 && m_owner.load() != std::this_thread::get_id()) {
        // The blocked call returns cancelled; its thread frees the objects.
        if (HINTERNET h = m_activeHandle.exchange(nullptr)) WinHttpCloseHandle(h);
        return;
    }
    CloseRequest();
    m_connection.reset();
    m_session.reset();
}
