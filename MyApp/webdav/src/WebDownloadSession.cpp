// The web-download side: settings, search-mode detection, the session to
// the site, URL requests with redirects followed by hand (credentials only
// for the side's own server), and the side kind.
#include "webdav/SyncFileSysWebDownload.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "engine/Kestranehroniser.h"
#include "engine/SideFactory.h"
#include "foundation/Buffers.h"
#include "foundation/PropertyBag.h"
#include "net/HttpText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/winhttp.h"
#include "platform/wstr.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"

namespace {

constexpr int kMaxRedirects = 10;

// The sites whose links are never pages to crawl (the Part leaves their
// values open): a search host in site mode, script and mail links, FTP,
// and large sites of shops, videos, extensions, APIs and news.
constexpr const char16_t* kDefaultSkipPrefixes =
    u"https://www.google.;javascript:;moz-extension://;mailto:;ftp://;https://www.amazon.;"
    u"https://www.youtube.com;https://chrome.google.com;https://apis.google.com;https://news.google.com";

std::vector<std::u16string> SplitList(const std::u16string& text)
{
    std::vector<std::u16string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(u';', start);
        if (end == std::u16string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool StartsNoCase(const std::u16string& text, const std::u16string& prefix)
{
    return text.size() >= prefix.size() && WcsNICmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// scheme, host (lower case) and port of an http(s) URL; false otherwise.
bool UrlOrigin(const std::u16string& url, int& scheme, std::u16string& host, INTERNET_PORT& port)
{
    CWString s, h, p, q;
    int n = 0;
    if (!SplitUrl(url.c_str(), s, h, p, &n, q)) return false;
    const std::u16string sc = s.GetText() ? s.GetText() : u"";
    if (WcsICmp(sc.c_str(), u"https") == 0) scheme = 2;
    else if (WcsICmp(sc.c_str(), u"http") == 0) scheme = 1;
    else return false;
    host = h.GetText() ? h.GetText() : u"";
    for (auto& c : host) c = WcsToLowerChar(c);
    port = INTERNET_PORT(n > 0 ? n : (scheme == 2 ? 443 : 80));
    return !host.empty();
}

}   // namespace

CSyncFileSys_WebDownload::CSyncFileSys_WebDownload()
{
    scheme = 1;
    port = 80;
    traceLevel = 1;
    skipPrefixes = SplitList(kDefaultSkipPrefixes);
    for (int i = 0; i < kCrawlWorkers; ++i) {
        workers[i].owner = this;
        workers[i].number = i + 1;
    }
}

CSyncFileSys_WebDownload::~CSyncFileSys_WebDownload()
{
    closing = true;
    SignalWorkersStop();
    StopWorkers();
    if (busy && !stopTransfer) WaitTransferStop();
    CloseSession();
    while (abortState == 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Sizes learnt by downloads stay known to the next run.
    if (share && share->refCount == 1 && share->dirty) SaveLearntSizes();
    if (share) share->Release();
    std::free(pendingEntries);
}

int CSyncFileSys_WebDownload::LoadSettings(CVykPropertyBag* settings)
{
    if (!LoadCommonSettings(settings)) return 0;
    const auto text = [&](const char* name) {
        const WCHAR* v = settings->GetString(name);
        return v ? std::u16string(v) : std::u16string();
    };
    server = text("szServer");
    parameters = text("strParameters");
    localFolder = text("TmpDir");
    if (!localFolder.empty() && localFolder.back() != u'/' && localFolder.back() != u'\\') localFolder += u'/';
    webPort = INTERNET_PORT(settings->GetInt("iPort"));
    user = text("szUser").substr(0, 63);
    m_password = ReadSecret(settings, "szPassword").substr(0, 64);
    useHttps = settings->GetInt("bUseHttps") ? 1 : 0;
    bool found = false;
    settings->GetString("iTimeOut", &found);
    timeOut = settings->Find("iTimeOut") ? settings->GetInt("iTimeOut") : 120;
    if (timeOut <= 0) timeOut = 120;
    if (!settings->Find("bUseHttpProxy")) useHttpProxy = 1;
    excludeExternal = settings->GetInt("bExcludeExternal");
    depthLimit = settings->GetInt("iDepth");
    if (settings->Find("strGoogleHost")) googleHost = text("strGoogleHost");
    if (settings->Find("strBingHost")) bingHost = text("strBingHost");
    if (settings->Find("strSkipPrefixes")) skipPrefixes = SplitList(text("strSkipPrefixes"));
    if (!share) {
        share = new (std::nothrow) CWebDownloadShareSetting;
        if (!share) {
            SetErrorText(u"Out of memory.");
            return 0;
        }
        share->types = text("strTypes");
        share->excludeTypes = settings->GetInt("bExcludeTypes") ? 1 : 0;
        share->typeFilter.Parse(share->types.empty() ? u"*.*" : share->types.c_str());
        share->searchMode = SearchModeOf(server, parameters, googleHost, bingHost);
        const size_t q = parameters.find(u"q=");
        if (share->searchMode != 0 && q != std::u16string::npos) {
            std::u16string words = parameters.substr(q + 2);
            const size_t amp = words.find(u'&');
            if (amp != std::u16string::npos) words.resize(amp);
            for (auto& c : words)
                if (c == u'+') c = u' ';
            share->keywords.Parse(words.c_str());
        }
    }
    return Connect();
}

int SearchModeOf(const std::u16string& server, const std::u16string& parameters, const std::u16string& googleHost,
                 const std::u16string& bingHost)
{
    std::u16string p = parameters;
    if (!p.empty() && p[0] == u'/') p.erase(0, 1);
    if (!StartsNoCase(p, u"search?q=")) return 0;
    if (!googleHost.empty() && StartsNoCase(server, googleHost)) return 1;
    if (!bingHost.empty() && WcsICmp(server.c_str(), bingHost.c_str()) == 0) return 2;
    return 0;
}

int CSyncFileSys_WebDownload::Connect()
{
    closing = false;
    if (webPort == 0) webPort = useHttps ? 443 : 80;
    apiHost = server;
    port = webPort;
    scheme = useHttps ? 2 : 1;
    // The side's own request: credentials are set per URL (OpenUrl).
    api.retries = 0;
    const DWORD t = 270000;
    api.timeoutsMs[0] = t;
    api.timeoutsMs[1] = 405000;
    api.timeoutsMs[2] = t;
    api.timeoutsMs[3] = t;
    const DWORD r = Reconnect() ? 0 : GetLastErrorCode();
    SetLastErrorCode(r);
    return r == 0 ? 1 : 0;
}

int CSyncFileSys_WebDownload::Disconnect()
{
    CloseSession();
    return 1;
}

int CSyncFileSys_WebDownload::IsConnected() { return api.IsConnected() ? 1 : 0; }

void CSyncFileSys_WebDownload::Abort()
{
    abortState = 2;
    SignalWorkersStop();
    CCloudDriveFrame::Abort();
    for (auto& w : workers) {
        std::lock_guard<std::mutex> guard(lock);
        if (w.request) w.request->Cancel();
    }
    abortState = 1;
}

void CSyncFileSys_WebDownload::CopyStateFrom(CSyncFileSys* other)
{
    auto* same = dynamic_cast<CSyncFileSys_WebDownload*>(other);
    if (!same || same == this || !same->share) return;
    same->share->AddRef();
    if (share) share->Release();
    share = same->share;
}

std::u16string CSyncFileSys_WebDownload::StartUrl() const
{
    std::u16string url = useHttps ? u"https://" : u"http://";
    url += server;
    if (webPort != 80 && webPort != 443 && webPort != 0) url += u":" + WideFromUtf8(std::to_string(webPort));
    return url;
}

bool CSyncFileSys_WebDownload::IsOwnServer(const std::u16string& url) const
{
    int s = 0;
    std::u16string h;
    INTERNET_PORT p = 0;
    if (!UrlOrigin(url, s, h, p)) return false;
    std::u16string own = server;
    for (auto& c : own) c = WcsToLowerChar(c);
    return s == (useHttps ? 2 : 1) && h == own && p == (webPort ? webPort : (useHttps ? 443 : 80));
}

void CSyncFileSys_WebDownload::PrepareTransferRequest(CHttpRequest& request)
{
    PrepareRequest(request);
    request.useProxySettings = 1;
    request.retries = raidMember ? 1 : 3;
    request.timeoutsMs[0] = 270000;
    request.timeoutsMs[1] = 405000;
    request.timeoutsMs[2] = 270000;
    request.timeoutsMs[3] = 270000;
}

DWORD CSyncFileSys_WebDownload::OpenUrl(CHttpRequest& request, const WCHAR* verb, const std::u16string& url,
                                        const std::u16string& headers, DWORD* status, const WCHAR* accept)
{
    DWORD dummy = 0;
    if (!status) status = &dummy;
    *status = kHttpNoStatus;
    std::u16string target = url;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        if (closing) return ERROR_CANCELLED;
        // Each hop gets the credentials only when it goes to the side's own
        // server, so neither another host nor a plain-HTTP hop sees them.
        if (IsOwnServer(target)) {
            request.serverUser = user;
            request.serverPassword = m_password;
        } else {
            request.serverUser.clear();
            request.serverPassword.clear();
        }
        request.RemoveAll();
        if (!headers.empty()) request.ParseHeaders(headers.c_str());
        const DWORD r =
            request.Request(verb, target.c_str(), nullptr, nullptr, 0, 0, nullptr, accept, status, 0, 2);
        const DWORD st = *status;
        if (st == 301 || st == 302 || st == 303 || st == 307 || st == 308) {
            std::u16string location;
            request.QueryResponseHeader(WINHTTP_QUERY_LOCATION, location);
            request.CloseRequest();
            if (location.empty()) return SetErrorText(WcsFormat(u"%03u", st).c_str());
            if (!StartsNoCase(location, u"http:") && !StartsNoCase(location, u"https:")) {
                // Relative to the hop's origin.
                const size_t slash = target.find(u'/', target.find(u"://") + 3);
                const std::u16string origin = slash == std::u16string::npos ? target : target.substr(0, slash);
                if (location.compare(0, 2, u"//") == 0)
                    location = target.substr(0, target.find(u':') + 1) + location;
                else
                    location = origin + (location[0] == u'/' ? u"" : u"/") + location;
            }
            target = location;
            continue;
        }
        if (r) return TakeRequestError(request, r);
        SetLastErrorCode(0);
        return 0;
    }
    return SetErrorText(u"Too manay redirects.");
}

// --- the side kind ---

namespace {

CSyncFileSys* NewWebDownloadSide(const tagSIDE_FACTORY_ARGS&) { return new (std::nothrow) CSyncFileSys_WebDownload(); }

void PrepareWebDownloadSide(CSyncFileSys* fileSys, const tagSIDE_FACTORY_ARGS& args, CVykPropertyBag* settings)
{
    auto* side = dynamic_cast<CSyncFileSys_WebDownload*>(fileSys);
    if (!side) return;
    side->SetProxyInfo(GetHttpProxyInfo());
    if (args.engine) side->SetRateLimiter(args.engine->GetRateLimiter());
    if (!args.task || !settings) return;
    // The folder that receives the downloads is the task's other side.
    const tagSYNC_SIDE& other = args.sideIndex == 0 ? args.task->General.Side2 : args.task->General.Side1;
    std::u16string folder = other.szRootPath[0] ? other.szRootPath : other.szFolder;
    if (const size_t bar = folder.find(u'|'); bar != std::u16string::npos && !other.szRootPath[0])
        folder = folder.substr(bar + 1);
    if (!folder.empty() && folder.back() != u'/') folder += u'/';
    settings->SetString("TmpDir", folder.c_str());
    std::u16string types = args.task->Filter.szTypes;
    if (const size_t bar = types.find(u'|'); bar != std::u16string::npos) types = types.substr(bar + 1);
    settings->SetString("strTypes", types.c_str());
    settings->SetInt("bExcludeTypes", args.task->Filter.bExclude ? 1 : 0);
}

}   // namespace

void RegisterWebDownloadSideKind()
{
    static const tagSIDE_KIND_ENTRY entry{SIDE_WEB_DOWNLOAD, FILESYS_WEBSITE, u"WebDownload", nullptr, 1,
                                          &NewWebDownloadSide, &PrepareWebDownloadSide, nullptr};
    RegisterSideKind(entry);
}
