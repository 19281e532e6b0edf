// The WebDAV side: settings, DNS-SD resolution, session, certificate
// texts, the request core with its retry rule and the multistatus check.
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "engine/Kestranehroniser.h"
#include "engine/SideFactory.h"
#include "foundation/Buffers.h"
#include "foundation/CErrorMessage.h"
#include "foundation/PropertyBag.h"
#include "foundation/Xml.h"
#include "net/DnsSdBinding.h"
#include "net/HttpText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/winhttp.h"
#include "platform/wstr.h"
#include "tasks/SideKinds.h"
#include "webdav/SyncFileSysWebDav.h"

namespace {

// Upper retry figure handed to SendsAgain by SendRequest. A raidMember side gets the smaller
// figure below, so it reports its failure sooner.
constexpr int kRetryLimit = 3;
constexpr int kRaidRetryLimit = 1;

// Blanks go from the back first, so a text of nothing but blanks is already empty when the front
// is scanned and the result is an empty string.
std::u16string Trimmed(std::u16string text)
{
    const auto space = [](WCHAR c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!text.empty() && space(text.back())) text.pop_back();
    size_t start = 0;
    while (start < text.size() && space(text[start])) ++start;
    return text.substr(start);
}

// The byte lengths are compared as well, because strcasecmp stops at the first NUL: a wide text
// with a NUL inside it would otherwise equal its own prefix.
bool EqualsNoCase(const std::u16string& a, const char* b)
{
    return Utf8FromWide(a).size() == std::strlen(b) && strcasecmp(Utf8FromWide(a).c_str(), b) == 0;
}

}   // namespace

// One text comes back even when several bits are set, and the table order decides which. For flags
// 0x18 both 0x8 and 0x10 match, and the 0x8 text is returned. No matching bit gives an empty
// string, not null. The texts are literals, so the caller frees nothing.
const WCHAR* WebDavSecureFailureText(DWORD flags)
{
    static const struct {
        DWORD flag;
        const WCHAR* text;
    } kTexts[] = {
        {0x1, u"The revocation check failed to verify whether a certificate has been revoked. "},
        {0x2, u"SSL certificate is invalid."},
        {0x4, u"SSL certificate was revoked."},
        {0x8, u"The function is unfamiliar with the Certificate Authority that generated the server's certificate."},
        {0x10, u"SSL certificate common name (host name field) is incorrect."},
        {0x20, u"SSL certificate date that was received from the server is bad. The certificate is expired."},
        {0x80000000, u"The application experienced an internal error loading the SSL libraries."},
    };
    for (const auto& t : kTexts)
        if (flags & t.flag) return t.text;
    return u"";
}

// Maps one WinHTTP error to one bit of the table above. SendHttpRequest relies on 0 meaning "not a
// certificate failure", so a new code added here also becomes final there.
DWORD WebDavSecureFailureFlags(DWORD code)
{
    switch (code) {
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED: return 0x1;
    case ERROR_WINHTTP_SECURE_FAILURE: return 0x2;
    case ERROR_WINHTTP_SECURE_INVALID_CA: return 0x8;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return 0x10;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return 0x20;
    default: return 0;
    }
}

std::u16string UrlToPathPart(const std::u16string& text)
{
    if (text.size() < 4 || WcsNICmp(text.c_str(), u"http", 4) != 0) return text;
    size_t i = 4;
    if (i < text.size() && (text[i] == u's' || text[i] == u'S')) ++i;
    if (i < text.size() && text[i] == u':') ++i;
    for (int n = 0; n < 2 && i < text.size() && text[i] == u'/'; ++n) ++i;
    const size_t slash = text.find(u'/', i);
    return slash == std::u16string::npos ? text : text.substr(slash);
}

// Takes the code out of a status line: "HTTP/1.1 207 Multi-Status" gives 207. A text without a
// blank is accepted when digits follow "HTTP" directly, so "HTTP200" gives 200. Null, another
// prefix or no digit gives 0, which SendAndCheck treats as a failure since it lies outside 200 to
// 299.
int ParseDavStatusLine(const char* text)
{
    if (!text || strncasecmp(text, "HTTP", 4) != 0) return 0;
    const char* blank = std::strchr(text + 4, ' ');
    const char* digits = blank ? blank + 1 : (text[4] >= '0' && text[4] <= '9' ? text + 4 : nullptr);
    if (!digits) return 0;
    int value = 0, n = 0;
    // At most three digits are taken, so a long run of digits can't overflow the value.
    for (; n < 3 && digits[n] >= '0' && digits[n] <= '9'; ++n) value = value * 10 + (digits[n] - '0');
    return n ? value : 0;
}

// Steps over a leading XML declaration before parsing. When the declaration has no "?>", the
// cursor moves to the terminating NUL, so the parser gets an empty text instead of a broken one.
// The result is the parser's own: callers take 0 as success. The body must not be null.
int ParseDavBody(const char* body, CXmlTag& root)
{
    const char* cursor = body;
    if (std::strncmp(cursor, "<?", 2) == 0) {
        const char* end = std::strstr(cursor, "?>");
        cursor = end ? end + 2 : cursor + std::strlen(cursor);
    }
    CXmlError errors;
    return root.Parse(&cursor, &errors);
}

// Plain HTTP on port 80 until Connect replaces both values from the settings.
CSyncFileSysWebDav::CSyncFileSysWebDav()
{
    scheme = 1;
    port = 80;
    traceLevel = 1;
}

// The order matters. The closing flag makes the transfer loops leave, then a running transfer is
// waited for and the listing thread joined, and after that the session they use is closed. The
// last wait covers an Abort still running on another thread, which would otherwise work on a
// destroyed object.
CSyncFileSysWebDav::~CSyncFileSysWebDav()
{
    closing = true;
    if (busy && !stopTransfer) WaitTransferStop();
    if (listingThread.joinable()) listingThread.join();
    CloseSession();
    while (abortState == 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Fills the members from the property bag and then connects, so a result of 1 means that the
// session opened, not just that the settings were read. Missing strings become empty ones.
int CSyncFileSysWebDav::LoadSettings(CVykPropertyBag* settings)
{
    if (!LoadCommonSettings(settings)) return 0;
    const auto text = [&](const char* name) {
        const WCHAR* v = settings->GetString(name);
        return v ? std::u16string(v) : std::u16string();
    };
    szServer = text("szServer");
    iPort = INTERNET_PORT(settings->GetInt("iPort"));
    szUser = text("szUser").substr(0, 64);
    m_password = ReadSecret(settings, "szPassword").substr(0, 64);
    bUseHttps = settings->GetInt("bUseHttps") ? 1 : 0;
    iTimeOut = settings->GetInt("iTimeOut");
    // An unset timeout becomes 180 seconds. Other values below 30, negative ones too, are raised
    // to 30: a setting of 5 ends as 30.
    if (iTimeOut == 0) iTimeOut = 180;
    if (iTimeOut < 30) iTimeOut = 30;
    const std::u16string dnsName = text("DnsName"), dnsType = text("DnsType"), dnsDomain = text("DnsDomain");
    // A DNS-SD service needs both name and type, while the domain may stay empty. This must run
    // before Connect, as it replaces the server, port and HTTPS setting that Connect reads.
    if (!dnsName.empty() && !dnsType.empty()) ApplyDnsService(dnsName, dnsType, dnsDomain);
    return Connect();
}

// Resolves the service and overwrites the address settings with what it finds. If resolving fails
// or yields no IPv4 address, the configured server and port stay as they are.
void CSyncFileSysWebDav::ApplyDnsService(const std::u16string& name, const std::u16string& type,
                                         const std::u16string& domain)
{
    DnsModuleBinding binding{};
    ClearDnsModule(&binding);
    MYDNS_RESOLVED_ADDR* first = nullptr;
    const int r = ResolveDnsService(&binding, 0, Utf8FromWide(name).c_str(), Utf8FromWide(type).c_str(),
                                    Utf8FromWide(domain).c_str(), 10, &first);
    if (r == 0) {
        // Every IPv4 address in turn: the last one stays.
        for (MYDNS_RESOLVED_ADDR* e = first; e; e = e->next) {
            std::string address;
            uint16_t resolvedPort = 0;
            if (!DnsResolvedIpv4(e, address, resolvedPort)) continue;
            szServer = WideFromUtf8(address);
            iPort = resolvedPort;
            // The type is compared exactly, with its trailing dot. Any other type turns HTTPS off,
            // whatever the settings said.
            bUseHttps = type == u"_webdavs._tcp." ? 1 : 0;
        }
    }
    // The list is freed through the binding, so this has to happen before the module is unloaded.
    if (first) FreeResolvedDnsAddr(&binding, first);
    UnloadDnsModule(&binding);
}

// Copies the settings into the request object, opens the session and, while nothing has been
// probed yet, asks the server what it can do. The return value speaks for the session alone: if
// the probe fails, 1 is still returned and the probe's error is left as the last error code.
int CSyncFileSysWebDav::Connect()
{
    closing = false;
    // A zero port is replaced in the setting itself, so a later Connect sees 443 or 80 and not
    // zero.
    if (iPort == 0) iPort = bUseHttps ? 443 : 80;
    apiHost = szServer;
    port = iPort;
    scheme = bUseHttps ? 2 : 1;
    api.serverUser = szUser;
    api.serverPassword = m_password;
    api.basicOnlyOverTls = true;
    // Seconds become milliseconds, and the second and fourth timeout get half as much again: 180
    // seconds give 180000 and 270000.
    const DWORD t = DWORD(iTimeOut) * 1000;
    api.timeoutsMs[0] = t;
    api.timeoutsMs[1] = t + t / 2;
    api.timeoutsMs[2] = t;
    api.timeoutsMs[3] = t + t / 2;
    // Repeating is left to SendRequest, which applies its own limit and its exceptions. Retries at
    // this level too would multiply the attempts.
    api.retries = 0;
    DWORD r = Reconnect() ? 0 : GetLastErrorCode();
    const bool open = r == 0;
    if (open && probed == 0) {
        r = ProbeOptions(rootDir.c_str());
        // ProbeOptions may have set probed itself, in which case the further capability requests
        // are skipped. Without DavSupport probed stays 0, so the next Connect asks again.
        if (probed == 0 && DavSupport) {
            ProbeCapabilities(rootDir.c_str());
            probed = 1;
        }
    }
    SetLastErrorCode(r);
    return open ? 1 : 0;
}

int CSyncFileSysWebDav::IsConnected() { return api.IsConnected() ? 1 : 0; }

// The value 2 marks the call as running and 1 as finished. The destructor waits for the 2 to go
// away.
void CSyncFileSysWebDav::Abort()
{
    abortState = 2;
    CCloudDriveFrame::Abort();
    abortState = 1;
}

void CSyncFileSysWebDav::OnSecureFailure(DWORD flags)
{
    SetErrorText(WebDavSecureFailureText(flags), u"Security Error");
}

// Turns a stored path into the encoded request path, byte by byte in UTF-8: "\docs\a b" becomes
// "/docs/a%20b". Null or empty gives "/". On a refused name the object stays empty and the error
// is both returned and set as last error.
DWORD CSyncFileSysWebDav::FormObject(const WCHAR* path, bool trailingSlash, std::u16string& object)
{
    object.clear();
    std::u16string p = path ? path : u"";
    for (WCHAR& c : p)
        if (c == u'\\') c = u'/';
    if (p.empty() || p[0] != u'/') p.insert(p.begin(), u'/');
    if (trailingSlash && p.back() != u'/') p.push_back(u'/');
    // Names shown mapped (U+F000 + code) go out as the characters they stand for.
    std::string bytes;
    for (size_t i = 0; i < p.size();) {
        // The path is split before mapped characters are restored. A mapped slash, U+F02F, is
        // therefore still part of its name and goes out as %2F instead of opening a new folder
        // level.
        const size_t slash = p.find(u'/', i);
        const size_t end = slash == std::u16string::npos ? p.size() : slash;
        std::u16string part = p.substr(i, end - i);
        for (WCHAR& c : part)
            if (c >= 0xF001 && c < 0xF080) c = WCHAR(c - 0xF000);
        const std::string utf8 = Utf8FromWide(part);
        // Tested after the mapping, since U+F00D or U+F00A turn into line breaks only there. NUL
        // has to be refused as well: strchr below finds the terminator of its list for a zero byte
        // and would let it through unencoded.
        if (utf8.find('\0') != std::string::npos || utf8.find_first_of("\r\n") != std::string::npos) {
            SetLastErrorCode(ERROR_INVALID_NAME);
            return ERROR_INVALID_NAME;
        }
        for (unsigned char ch : utf8) {
            if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                std::strchr("-._~!$&'()*+,;=:@", ch)) {
                bytes.push_back(char(ch));
            } else {
                static const char hex[] = "0123456789ABCDEF";
                bytes.push_back('%');
                // High half first, then the low half: byte 0xC3 is written as "%C3".
                bytes.push_back(hex[ch >> 4]);
                bytes.push_back(hex[ch & 15]);
            }
        }
        if (slash == std::u16string::npos) break;
        bytes.push_back('/');
        i = slash + 1;
    }
    object = WideFromUtf8(bytes);
    return 0;
}

// Sends one request once and sorts the outcome; repeating is SendRequest's work. On return, status
// holds the server's code, 0 if no HTTP answer came, or 500 if there was no session to send on.
// That 500 makes SendRequest treat a session that didn't open like a server failure.
DWORD CSyncFileSysWebDav::SendHttpRequest(const WCHAR* verb, const WCHAR* object, const void* body, DWORD length,
                                          uint64_t total, CBuf* response, DWORD* status, int readBody)
{
    DWORD dummy = 0;
    if (!status) status = &dummy;
    *status = 500;
    // While closing is set no new session is opened, so a request that arrives during shutdown
    // fails here.
    if (!api.IsConnected() && !closing) OpenHttpSession();
    if (!api.IsConnected()) {
        SetLastErrorCode(E_FAIL);
        return E_FAIL;
    }
    // The announced length is never smaller than the bytes handed over. StoreFile passes a larger
    // total with no body when it streams the file afterwards.
    if (total == kHttpUnknownLength || total < length) total = length;
    CBuf scratch;
    if (readBody && !response) response = &scratch;
    DWORD got = kHttpNoStatus;
    certificateFailed = false;
    // Error documents go to the log at level 3; the status line stays the text.
    const DWORD r = api.Send(verb, object, body, length, total, response, nullptr, &got, 0, 2);
    // No status arrived, so the send error decides. ERROR_WINHTTP_CANNOT_CONNECT is passed on
    // unchanged because SendRequest and ProbeOptions test for it. The E_FAIL fallback keeps a
    // request without an answer from returning 0.
    if (got == kHttpNoStatus) {
        *status = 0;
        const DWORD code = api.lastSendError;
        if (const DWORD flags = WebDavSecureFailureFlags(code)) {
            // Certificate failures are final: never sent again with relaxed checks.
            certificateFailed = true;
            OnSecureFailure(flags);
            return GetLastErrorCode();
        }
        const DWORD result = code == ERROR_WINHTTP_CANNOT_CONNECT ? code : (r ? r : E_FAIL);
        SetLastErrorCode(result);
        return result;
    }
    *status = got;
    if (got == 401 && api.basicRefused) return SetErrorText(u"Authentication Error.");
    if (r) return TakeRequestError(api, r);
    SetLastErrorCode(0);
    return 0;
}

// Repeats SendHttpRequest until it succeeds or the retry rule gives up. The request stays open on
// return, so that callers can read headers and body, and they have to close it. The body is sent
// again from its first byte on each attempt and must stay valid until the return.
DWORD CSyncFileSysWebDav::SendRequest(const WCHAR* verb, const WCHAR* object, const void* body, DWORD length,
                                      uint64_t total, CBuf* response, DWORD* status)
{
    DWORD dummy = 0;
    if (!status) status = &dummy;
    const int limit = raidMember ? kRaidRetryLimit : kRetryLimit;
    DWORD result = 0;
    std::chrono::steady_clock::duration waited{};
    for (int attempt = 0;; ++attempt) {
        // Emptied before each attempt, so the answer of a failed one can't stand in front of the
        // next.
        if (response) response->Free();
        const auto sent = std::chrono::steady_clock::now();
        result = SendHttpRequest(verb, object, body, length, total, response, status, 0);
        // Counts the time spent in requests and leaves out the pauses between them.
        waited += std::chrono::steady_clock::now() - sent;
        const DWORD st = *status;
        // Some 500 to 502 answers are final, told apart by their status text; sending again would
        // bring the same refusal. With other texts, and for 503 and 504, the retry rule below
        // decides.
        if (st >= 500 && st <= 502) {
            std::u16string line;
            api.QueryResponseHeader(WINHTTP_QUERY_STATUS_TEXT, line);
            const std::u16string text = Trimmed(line);
            if (st == 500 && EqualsNoCase(text, "Permission Denied")) {
                SetErrorText(text.c_str());
                SetLastErrorCode(ERROR_ACCESS_DENIED);
                return ERROR_ACCESS_DENIED;
            }
            if (st == 501 && EqualsNoCase(text, "Not Implemented")) return SetErrorText(text.c_str());
            // Only the beginning is compared here, so a text that goes on after "Bad Gateway"
            // matches too. The comparison is case sensitive, unlike the two above.
            if (st == 502 && text.compare(0, 11, u"Bad Gateway") == 0) return SetErrorText(text.c_str());
        }
        // A probe of an unreachable server ends after the first attempt, so Connect doesn't wait
        // through the pauses.
        if (result == ERROR_WINHTTP_CANNOT_CONNECT && WcsICmp(verb, u"OPTIONS") == 0) break;
        if (!SendsAgain(attempt, limit, st >= 500 && st <= 504, waited) || !PauseToRetry(attempt)) break;
    }
    return result;
}

// For requests whose real outcome is inside the XML answer: a 207 is an HTTP success even if the
// operation failed. The status path names the element that holds the inner status line, and a code
// outside 200 to 299 turns the result into an error carrying that line. Without a status path the
// HTTP result stands.
DWORD CSyncFileSysWebDav::SendAndCheck(const WCHAR* verb, const WCHAR* object, const char* statusPath, DWORD* status)
{
    DWORD dummy = 0;
    if (!status) status = &dummy;
    CBuf response;
    DWORD result = SendRequest(verb, object, nullptr, 0, 0, &response, status);
    if (result == 0 && statusPath) {
        const char* text = response.Size() ? reinterpret_cast<const char*>(response.Data()) : "";
        if (!*text) {
            // A 2xx answer without a body (204) is a success.
            api.CloseRequest();
            return 0;
        }
        CXmlTag root;
        CXmlTag* found = nullptr;
        if (ParseDavBody(text, root) == 0 && root.name) {
            // The path names the root element first.
            const char* rest = std::strchr(statusPath, '/');
            std::string first(statusPath, rest ? size_t(rest - statusPath) : std::strlen(statusPath));
            // FindPath searches below the root, so the root's name is checked separately and cut
            // off. For "a/b/c" the root must be "a" and "b/c" is looked up.
            if (XmlNameEquals(root.name, first.c_str(), true)) found = rest ? root.FindPath(rest + 1, true) : &root;
        }
        if (found && found->text && *found->text) {
            const int code = ParseDavStatusLine(found->text);
            if (code >= 200 && code <= 299) result = 0;
            else result = SetErrorText((u"Error response--" + WideFromUtf8(found->text)).c_str());
        } else {
            result = SetErrorText((u"Error xml data--" + WideFromUtf8(text)).c_str());
        }
    }
    api.CloseRequest();
    return result;
}

// Sends OPTIONS and derives the capability members from the answer. It starts with DavSupport at
// 0, so an early return leaves the server marked as unsupported. FetchFile and StoreFile choose
// their way by these members.
DWORD CSyncFileSysWebDav::ProbeOptions(const WCHAR* rootPath)
{
    api.RemoveAll();
    DavSupport = 0;
    std::u16string object;
    // The root goes out encoded like every other request path.
    if (FormObject(rootPath && *rootPath ? rootPath : u"/", false, object)) return GetLastErrorCode();
    CBuf body;
    DWORD status = 0;
    const DWORD r = SendRequest(u"OPTIONS", object.c_str(), nullptr, 0, 0, &body, &status);
    // Returned without the general error text, so the caller still sees that the server could not
    // be reached.
    if (r == ERROR_WINHTTP_CANNOT_CONNECT) return r;
    if (r || !api.GetCurrentRequest()) {
        api.CloseRequest();
        return SetErrorText(u"Failed to send OPTIONS.");
    }
    CHttpExtHeaders headers(0);
    if (api.GetResponseHeaders(&headers)) {
        std::u16string raw;
        api.QueryResponseHeader(WINHTTP_QUERY_RAW_HEADERS_CRLF, raw);
        NotifyLog(3, raw.c_str());
    }
    // Assumed until the Allow header says otherwise. "OPTIONS, GET, PROPFIND" leaves DavSupport at
    // 1 and sets Writable to 0, as PUT is missing.
    DavSupport = 1;
    const WCHAR* allow = headers.GetHeader(0, u"Allow");
    if (allow) {
        const std::u16string value = allow;
        if (value.find(u"PROPFIND") == std::u16string::npos) DavSupport = 0;
        Writable = value.find(u"PUT") != std::u16string::npos ? 1 : 0;
        SetLastModifiedWhenUpload = 0;
        SupportListInfinity = 0;
        listHasExactTimes = 0;
        if (const WCHAR* powered = headers.GetHeader(0, u"X-Dav-Powered-By")) {
            const std::u16string p = powered;
            if (p.find(u"eGroupWare") != std::u16string::npos || p.find(u"WebDAV_Server_fileItem") != std::u16string::npos) {
                SupportMD5 = 0;
            } else if (p.find(u"MeroVAN") != std::u16string::npos) {
                // This server's abilities are known from its header, so setting probed here keeps
                // Connect from running ProbeCapabilities.
                probed = 1;
                Writable = 1;
                SupportMD5 = 1;
                const bool windows = p.find(u"(WIN") != std::u16string::npos;
                ownServer = windows ? 2 : 1;
                SupportListInfinity = windows ? 1 : -1;
                SetLastModifiedWhenUpload = 1;
                listHasExactTimes = 1;
                SSTime_F = SSTime_M;
            }
        }
        // Read after the server-specific branch on purpose: this header has the last word on
        // SetLastModifiedWhenUpload. The exact value "t" switches it on, any other value off.
        if (const WCHAR* lastModified = headers.GetHeader(0, u"X-Allow-Put-Last-Modified")) {
            if (std::u16string(lastModified) == u"t") {
                SetLastModifiedWhenUpload = 1;
                SSTime_F = SSTime_M;
            } else {
                SetLastModifiedWhenUpload = 0;
            }
        }
    } else {
        // Without an Allow header the page itself is searched for a known redirect. If that isn't
        // found, the side becomes read-only while DavSupport keeps the 1 set above.
        const char* text = body.Size() ? reinterpret_cast<const char*>(body.Data()) : "";
        if (std::strstr(text, "http-equiv=\"refresh\" content=\"0;URL=/top.php?")) {
            CON_DEV = 1;
            probed = 1;
            Writable = 1;
            DavSupport = 1;
            SupportMD5 = 1;
            SetLastModifiedWhenUpload = 1;
            SupportListInfinity = 0;
            listHasExactTimes = 1;
            SSTime_F = SSTime_M;
        } else {
            Writable = 0;
        }
    }
    api.CloseRequest();
    return 0;
}

// Hands one side's probe results to another of the same kind. As probed is copied too, a Connect
// after this skips OPTIONS. A different kind, null or the object itself is ignored.
void CSyncFileSysWebDav::CopyStateFrom(CSyncFileSys* other)
{
    auto* same = dynamic_cast<CSyncFileSysWebDav*>(other);
    if (!same || same == this) return;
    probed = same->probed;
    // The source member is read through load() and the value assigned, since an atomic can't be
    // copied from another atomic.
    SSTime_F = same->SSTime_F.load();
    SSTime_M = same->SSTime_M;
    SetLastModifiedWhenUpload = same->SetLastModifiedWhenUpload;
    SupportListInfinity = same->SupportListInfinity;
    DavSupport = same->DavSupport;
    CON_DEV = same->CON_DEV;
    Writable = same->Writable;
    SupportMD5 = same->SupportMD5;
    rangeUntested = same->rangeUntested;
    SupportResume = same->SupportResume;
}

// --- the side kind ---

namespace {

// Returns null when memory runs out instead of throwing.
CSyncFileSys* NewWebDavSide(const tagSIDE_FACTORY_ARGS&) { return new (std::nothrow) CSyncFileSysWebDav(); }

// Supplies what the constructor doesn't set: the proxy and, if there is an engine, its rate
// limiter. Without one, uploads and downloads run unthrottled.
void PrepareWebDavSide(CSyncFileSys* fileSys, const tagSIDE_FACTORY_ARGS& args, CVykPropertyBag*)
{
    auto* side = dynamic_cast<CSyncFileSysWebDav*>(fileSys);
    if (!side) return;
    side->SetProxyInfo(GetHttpProxyInfo());
    if (args.engine) side->SetRateLimiter(args.engine->GetRateLimiter());
}

}   // namespace

void RegisterWebDavSideKind()
{
    // Static, so the entry is still there after this function returns, whether the registry copies
    // it or keeps its address.
    static const tagSIDE_KIND_ENTRY entry{SIDE_WEBDAV | SIDE_ANDROID, FILESYS_WEBDAV, u"WebDAV", nullptr, 1,
                                          &NewWebDavSide, &PrepareWebDavSide, nullptr};
    RegisterSideKind(entry);
}
