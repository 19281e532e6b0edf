/*
 * Looks for a newer version of the program: it fetches an HTML page into a per-user cache folder,
 * reads version, mode, window size and download address from the meta tags in its head, and opens
 * a dialog when there is something to show. CheckNewVersion decides from settings, date and cache
 * age whether a check is due; DecideCheck then does the work, on the calling thread or on a
 * worker. The worker posts its progress and result to a message-only window, so popup and dialog
 * stay on the UI thread. Transfers to disk go through DownloadToFile, and separate functions
 * verify an installer's signature and start it.
 */
#include "shell/AutoUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/Buffers.h"
#include "foundation/Calendar.h"
#include "foundation/MsgLog.h"
#include "foundation/PathUtils.h"
#include "foundation/Strings.h"
#include "foundation/VersionText.h"
#include "net/HtmlParser.h"
#include "net/HttpRequest.h"
#include "net/HttpText.h"
#include "platform/codepage.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/netstate.h"
#include "platform/nls.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "platform/wstr.h"
#include "tasks/ProductKeys.h"
#include "tasks/RunProgram.h"
#include "tasks/UiSettings.h"
#include "shell/UpdateDialogs.h"
#include "shell/PopupNotify.h"
#include "platform/winuser.h"
#include <thread>
#include "ResourceIds.h"
#include "12-shell.h"

namespace {

// The size of one read in DownloadToFile, and so also how often progress is reported and the stop
// flag is looked at.
constexpr DWORD kUpdatePiece = 256 * 1024;
// Where the page is looked for when string 7301 is empty.
constexpr WCHAR kBuiltInPageBase[] = u"https://www.quorbel.invalid/tarvenix/";

bool StartsWithNoCase(const std::u16string& text, const char16_t* prefix)
{
    const size_t n = std::char_traits<char16_t>::length(prefix);
    return text.size() >= n && WcsNICmp(text.c_str(), prefix, int(n)) == 0;
}

std::u16string Trimmed(const std::u16string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == u' ' || s[a] == u'\t')) ++a;
    while (b > a && (s[b - 1] == u' ' || s[b - 1] == u'\t')) --b;
    return s.substr(a, b - a);
}

std::u16string ResString(UINT id)
{
    // A missing string and an empty one look the same to the callers, which then fall back to a
    // default.
    WCHAR text[512];
    return AfxLoadString(id, text, 512) > 0 ? std::u16string(text) : std::u16string();
}

// A per-user string setting, empty when missing.
std::u16string UserSetting(const WCHAR* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    WCHAR text[1024] = {};
    // One character is held back from the zero-filled buffer, so the text is terminated even when
    // the stored value has no terminator. A value that does not fit makes the query fail and
    // counts as missing.
    DWORD bytes = sizeof text - sizeof(WCHAR), type = 0;
    const bool ok = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) ==
                        ERROR_SUCCESS && type == REG_SZ;
    RegCloseKey(key);
    return ok ? std::u16string(text) : std::u16string();
}

std::string Narrow(const std::u16string& s) { return Utf8FromWide(s); }

std::u16string ProgramFolder()
{
    WCHAR path[4096];
    const DWORD n = GetModuleFileNameW(nullptr, path, 4096);
    // A result as long as the buffer means the path was cut, and a cut path would name the wrong
    // folder. The folder comes back with its closing slash, so a file name can be added directly.
    if (n == 0 || n >= 4096) return {};
    std::u16string p(path, n);
    const size_t slash = p.find_last_of(u"/\\");
    return slash == std::u16string::npos ? std::u16string() : p.substr(0, slash + 1);
}

// Days between two local dates, whole days.
long DayNumber(time_t t)
{
    // The local calendar date is set to noon and counted as if it were UTC, so daylight saving
    // shifts cannot move it into a neighbouring day. Two times ten minutes apart, at 23:55 and
    // 00:05, therefore differ by one day.
    struct tm lt {};
    localtime_r(&t, &lt);
    lt.tm_hour = 12;
    lt.tm_min = lt.tm_sec = 0;
    lt.tm_isdst = -1;
    return long(timegm(&lt) / 86400);
}

} // namespace

uint32_t ProgramVersionNumber() { return BuiltInVersion(); }

// Packs up to four dotted components, eight bits each, the first one highest: "10.2.1" gives
// 0x0A020100, with the absent fourth part as zero. The packed numbers can then be compared
// directly. *out is written only on success.
bool ParseVersionNumber(const WCHAR* text, uint32_t* out)
{
    if (!text) return false;
    const std::u16string s = Trimmed(text);
    if (s.empty()) return false;
    uint32_t value = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        uint32_t component = 0;
        if (at <= s.size()) {
            const size_t dot = s.find(u'.', at);
            const bool last = part == 3 || dot == std::u16string::npos;
            // A component followed by a dot is cut to its first three digits; the last one is
            // taken whole.
            std::u16string digits = last ? s.substr(at) : s.substr(at, std::min<size_t>(dot - at, 3));
            if (digits.empty() && !(last && at == s.size() && part > 0)) return false;
            for (char16_t c : digits) {
                if (c < u'0' || c > u'9') return false;
                component = component * 10 + uint32_t(c - u'0');
                if (component > 0xFFFFFF) return false;
            }
            // Past the end of the text, so the remaining rounds skip the parsing and only shift in
            // zeros.
            at = last ? s.size() + 1 : dot + 1;
        }
        value = (value << 8) + component;
    }
    *out = value;
    return true;
}

const WCHAR* BindStatusName(ULONG code)
{
    static const WCHAR* const names[] = {
        u"Finding Resource", u"Connecting", u"Redirecting", u"Begin Download Data", u"Downloading Data",
        u"End Downloading Data", u"Begin Download Components", u"Installing Components",
        u"End Download Components", u"Using Cached Copy", u"Sending Request", u"Class ID Available",
        u"MIME Type Available", u"Cache File Name Available", u"Begin Sync Operation", u"End Sync Operation",
        u"Begin Upload Data", u"Uploading Data", u"End Uploading Data", u"Protocol ClassID", u"Encoding",
        u"Verified MIME Type Available", u"Class Install Location", u"Decoding", u"Loading MIME Handler",
        u"Content Disposition Attach", u"Filter Report MIME Type", u"CLSID Can Instantiate",
        u"IUNKNOWN Available", u"Direct Bind", u"Raw MIME Type", u"Proxy Detecting", u"Accept Ranges"};
    // The codes start at 1 while the table starts at 0; a code outside 1 to 33 gets the
    // placeholder text.
    return code >= 1 && code <= 33 ? names[code - 1] : u"???";
}

CAutoUpdate::CAutoUpdate(uint32_t currentVersion, const WCHAR* pageUrl, int cacheAge, UpdateProgressFn callback,
                         void* user)
    : currentVersion(currentVersion), pageUrl(pageUrl ? pageUrl : u""), cacheAge(cacheAge), callback(callback),
      user(user)
{
    // The event exists only for a check with a callback; without one, Stop does nothing.
    if (callback) stopEvent = CreateEventW(nullptr, FALSE, FALSE, kUpdateStopEventName);
}

CAutoUpdate::~CAutoUpdate()
{
    if (stopEvent) CloseHandle(stopEvent);
}

HRESULT CAutoUpdate::OnProgress(uint64_t done, uint64_t total, ULONG statusCode, const WCHAR* statusText)
{
    // Progress is in hundredths of a percent: 1 MiB of 4 MiB is 2500. A total of zero means the
    // length is unknown; it is skipped, which also avoids the division by zero.
    if (callback && total) callback(user, 0, nullptr, uint32_t(done * 10000 / total));
    // Without a status text only the position moves, which is how DownloadToFile reports each
    // piece.
    if (callback && statusText) {
        const std::u16string text = ResString(IDS_CHECK_NEW_VERSION) + u"\r" + BindStatusName(statusCode) + u"\r" +
                                    statusText;
        callback(user, 1, text.c_str(), 0);
    }
    if (stopEvent && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) return E_ABORT;
    return S_OK;
}

// Fetches and reads the page once. Every path ends with pageRead set, even when offline or after a
// failed transfer, so that the getters below do not start another transfer each time they are
// asked.
int CAutoUpdate::Check()
{
    newVersion = 0;
    promotionActive = 0;
    if (IsInternetConnected() && pageUrl.find(u'/') != std::u16string::npos) {
        std::u16string cache;
        // Only the path is wanted here. Whether the cached copy is still fresh is tested again by
        // DownloadPage, which reports success without a transfer when it is.
        GetCachedPagePath(pageUrl.c_str(), cacheAge, cache);
        if (callback) callback(user, 0, nullptr, 100);
        if (!cache.empty() && DownloadPage(pageUrl.c_str(), cache.c_str(), cacheAge, this)) {
            if (callback) callback(user, 0, nullptr, 10000);
            ParseVersionPage(this, cache.c_str());
            // A damaged page is not kept: it would keep the next checks quiet.
            if (pageDamaged) unlink(Narrow(cache).c_str());
        }
    }
    pageRead = true;
    const int newer = newVersion > currentVersion ? 1 : 0;
    if (callback) {
        callback(user, 0, nullptr, 10000);
        // The high half says that a newer version exists, the low half that a version was read:
        // 0x10001 for a newer one, 1 for up to date, 0 when nothing was read. VersionCheckProgress
        // picks its text from these halves.
        callback(user, 2, nullptr, (newer ? 0x10000u : 0u) | (newVersion ? 1u : 0u));
    }
    return newer;
}

int CAutoUpdate::IsNewer()
{
    // A version may also have been set by ParseVersionPage without Check; then, or once pageRead
    // is set, the answer comes from the fields alone.
    if (!newVersion && !pageRead) Check();
    return newVersion > currentVersion ? 1 : 0;
}

uint32_t CAutoUpdate::GetNewVersion()
{
    if (!newVersion && !pageRead) Check();
    return newVersion;
}

int CAutoUpdate::GetMode()
{
    if (!newVersion && !pageRead) Check();
    return mode;
}

int CAutoUpdate::DownloadNewVersion(const WCHAR* target)
{
    // IsNewer may run the whole check first, since that is what fills downloadUrl.
    if (!IsNewer() || downloadUrl.empty()) return 0;
    return DownloadToFile(downloadUrl.c_str(), target, 0, nullptr, nullptr, 0, nullptr) == 0 ? 1 : 0;
}

void CAutoUpdate::Stop()
{
    if (stopEvent) SetEvent(stopEvent);
}

// Reads "width x height" with blanks anywhere, so "500 x 400" and "500X400" are equal. On a bad
// text it returns 0 and leaves the size as it was.
int ParseWindowSize(CAutoUpdate* update, const WCHAR* text)
{
    if (!text) return 0;
    std::u16string s;
    for (const WCHAR* p = text; *p; ++p)
        if (*p != u' ' && *p != u'\t') s += *p;
    size_t x = s.find(u'X');
    if (x == std::u16string::npos) x = s.find(u'x');
    if (x == std::u16string::npos || x == 0 || x + 1 >= s.size()) return 0;
    auto number = [](const std::u16string& digits, int& out) {
        // Nine digits at most, so the sum below cannot overflow an int.
        if (digits.empty() || digits.size() > 9) return false;
        int v = 0;
        for (char16_t c : digits) {
            if (c < u'0' || c > u'9') return false;
            v = v * 10 + (c - u'0');
        }
        out = v;
        return true;
    };
    int w = 0, h = 0;
    if (!number(s.substr(0, x), w) || !number(s.substr(x + 1), h)) return 0;
    // An extreme size is pulled into range rather than refused: "5000x50" becomes 2560 by 100.
    update->width = std::clamp(w, 100, 2560);
    update->height = std::clamp(h, 100, 1440);
    return 1;
}

// Takes "start-end", "start-", "-end" or a lone date, which counts as the end. Dates are read as
// midnight UTC at the start of the day, so with "20300101-20300105" the range closes as the 5th
// begins. A date that cannot be read makes the range inactive.
int IsPromotionActive(CAutoUpdate* update, const WCHAR* range, time_t now)
{
    (void)update;
    if (!range) return 0;
    if (!now) now = time(nullptr);
    while (*range == u' ' || *range == u'\t') ++range;
    auto at = [](const std::u16string& text, time_t& out) {
        SYSTEMTIME st{};
        const std::u16string t = Trimmed(text);
        // Shorter than year, month and day in full is refused before the parser sees it.
        if (t.size() < 8 || !ParseCompactDateTime(t.c_str(), &st)) return false;
        struct tm tm {};
        tm.tm_year = st.wYear - 1900;
        tm.tm_mon = st.wMonth - 1;
        tm.tm_mday = st.wDay;
        out = timegm(&tm);
        return true;
    };
    const std::u16string text(range);
    const size_t dash = text.find(u'-');
    time_t start = 0, end = 0;
    if (dash == std::u16string::npos) return at(text, end) && now < end ? 1 : 0;
    const std::u16string left = Trimmed(text.substr(0, dash)), right = Trimmed(text.substr(dash + 1));
    if (left.empty()) return at(right, end) && now < end ? 1 : 0;
    if (right.empty()) return at(left, start) && now >= start ? 1 : 0;
    return at(left, start) && at(right, end) && now > start && now < end ? 1 : 0;
}

// True during the first week of February to November, up to 23:00 on the 7th, and from 15 December
// to 30 January at 23:00. The argument must be local wall time counted as if it were UTC, as
// CheckNewVersion builds it.
bool InPromotionWindow(time_t nowLocal)
{
    struct tm now {};
    gmtime_r(&nowLocal, &now);   // nowLocal already holds the local wall time
    const int year = now.tm_year + 1900;
    auto moment = [&](int month, int day, int hour) {
        struct tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        return timegm(&t);
    };
    for (int month = 2; month <= 11; ++month)
        if (nowLocal >= moment(month, 1, 0) && nowLocal <= moment(month, 7, 23)) return true;
    // Both dates lie in the current year, so the winter range starts out with its end before its
    // start. In January the start moves back a year, in late December the end moves forward a
    // year; at other times neither moves and the test below fails.
    time_t start = moment(12, 15, 0), end = moment(1, 30, 23);
    if (nowLocal <= end) start -= 365 * 86400;
    else if (nowLocal >= start) end += 365 * 86400;
    return nowLocal >= start && nowLocal <= end;
}

// Returns 1 in every case; trouble shows only in pageDamaged, which makes Check delete the cached
// copy. A tag that cannot be read does not stop the ones after it, and fields without a tag keep
// their values.
int ApplyVersionPage(CAutoUpdate* update, CHtmlParser& page)
{
    CHtmlTag* head = page.root.name.empty() ? nullptr : page.root.FindPath(u"head");
    if (!head) {
        AppLogPrintf(u"Version page %s has no head: nothing read.", update->pageUrl.c_str());
        update->pageDamaged = true;
        return 1;
    }
    // Only direct children of the head are looked at, and of those only meta tags with both a name
    // and a content.
    for (int i = 0; i < head->ChildCount(); ++i) {
        CHtmlTag* meta = head->Child(i);
        if (!meta || WcsICmp(meta->name.c_str(), u"meta") != 0) continue;
        CHtmlAttrb* name = meta->FindAttribute(u"name", nullptr);
        CHtmlAttrb* content = meta->FindAttribute(u"content", nullptr);
        if (!name || !content) continue;
        const std::u16string& n = name->value;
        const std::u16string& v = content->value;
        if (!WcsICmp(n.c_str(), u"Mode")) {
            // Only the beginning counts, in any case: "Promotion" and "promotional" both give 2,
            // and an unknown word gives 0.
            update->mode = StartsWithNoCase(v, u"install") ? 1 : StartsWithNoCase(v, u"promot") ? 2 : 0;
        } else if (!WcsICmp(n.c_str(), u"AppVerNew")) {
            uint32_t version = 0;
            if (ParseVersionNumber(v.c_str(), &version)) {
                update->newVersion = version;
            } else {
                AppLogPrintf(u"Version page: the version \"%s\" cannot be read; ignored.", v.c_str());
                update->pageDamaged = true;
            }
        } else if (!WcsICmp(n.c_str(), u"AppDownloadURL")) {
            // An empty address does not wipe one that was set before.
            if (!v.empty()) update->downloadUrl = v;
        } else if (!WcsICmp(n.c_str(), u"Promotion")) {
            update->promotionActive = IsPromotionActive(update, v.c_str());
        } else if (!WcsICmp(n.c_str(), u"Size")) {
            if (!ParseWindowSize(update, v.c_str())) {
                AppLogPrintf(u"Version page: the size \"%s\" cannot be read; ignored.", v.c_str());
                update->pageDamaged = true;
            }
        }
    }
    return 1;
}

int ParseVersionPage(CAutoUpdate* update, const WCHAR* pageFile)
{
    std::unique_ptr<CHtmlParser> page(NewHtmlParser());
    if (!page || !page->ParseFile(pageFile, CP_ACP)) {
        AppLogPrintf(u"Version page %s cannot be read as HTML: nothing taken from it.", pageFile);
        update->pageDamaged = true;
        return 1;
    }
    return ApplyVersionPage(update, *page);
}

std::u16string UpdateCacheFolder()
{
    std::string base;
    // A relative path in either variable is ignored, since it would depend on the current
    // directory.
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/') base = x;
    else if (const char* h = std::getenv("HOME"); h && *h == '/') base = std::string(h) + "/.cache";
    else return {};
    mkdir(base.c_str(), 0700);   // the parent may be missing in a fresh home
    const std::string folder = base + "/" + Narrow(kUpdateCacheFolderName);
    // A folder that already exists is the normal case after the first check; its owner, type and
    // mode are tested next.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    // The user's own folder, never a link to somebody else's, open to nobody else.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        AppLogPrintf(u"The update folder %s is not the user's own folder: no update files are kept.",
                     WideFromUtf8(folder).c_str());
        return {};
    }
    if ((st.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0) return {};
    // The closing slash is part of the result, as GetCachedPagePath adds the file name directly.
    // An empty result means that nothing may be cached.
    return WideFromUtf8(folder + "/");
}

// The user's own setting wins over the string resource, and that over the built-in address. At
// most 255 characters, or fewer in a smaller buffer, are copied, always with a terminator.
void GetVersionPageUrl(int promotion, WCHAR* buffer, int size)
{
    if (!buffer || size < 1) return;
    std::u16string url = UserSetting(kSettingVersionPageUrl);
    if (url.empty()) url = ResString(IDS_VERSION_PAGE_URL);
    if (url.empty()) {
        url = kBuiltInPageBase;
        url += PRIMARYLANGID(GetUserDefaultLangID()) == 0x11 ? u"kestraneverj.htm" : u"kestranever.htm";
    }
    if (promotion) {
        const size_t slash = url.rfind(u'/');
        // The search starts after the last slash, so a "ver" in the host or folder is left alone:
        // "kestranever.htm" becomes "kestraneprm.htm". A name without "ver" stays the same for
        // both kinds of check.
        const size_t ver = url.find(u"ver", slash == std::u16string::npos ? 0 : slash + 1);
        if (ver != std::u16string::npos) url.replace(ver, 3, u"prm");
    }
    if (url.size() > 255) url.resize(255);
    const size_t n = std::min<size_t>(url.size(), size_t(size - 1));
    std::copy_n(url.c_str(), n, buffer);
    buffer[n] = 0;
}

int NeedsDownload(const WCHAR* url, const WCHAR* target, int cacheAge)
{
    (void)url;
    if (cacheAge == 0) return 1;
    struct stat st {};
    if (stat(Narrow(target).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 1;
    // Age counts in calendar days, not hours: with a cacheAge of 1, a page fetched at 23:50 is due
    // again at 00:10.
    return DayNumber(time(nullptr)) - DayNumber(st.st_mtime) < cacheAge ? 0 : 1;
}

// Fills the path whenever a cache folder is available, even when it returns 0; the 1 means only
// that the file there is fresh enough to use without a transfer.
int GetCachedPagePath(const WCHAR* pageUrl, int cacheAge, std::u16string& path)
{
    path.clear();
    const std::u16string folder = UpdateCacheFolder();
    if (folder.empty() || !pageUrl) return 0;
    std::u16string url(pageUrl);
    // Query and fragment are cut off so that they do not become part of the file name.
    const size_t q = url.find_first_of(u"?#");
    if (q != std::u16string::npos) url.resize(q);
    const size_t slash = url.rfind(u'/');
    std::u16string name = slash == std::u16string::npos ? url : url.substr(slash + 1);
    // An address ending in a slash has no name, and "." or ".." would point at a folder instead of
    // a file in the cache.
    if (name.empty() || name == u"." || name == u"..") name = u"page.htm";
    path = folder + name;
    return cacheAge > 0 && !NeedsDownload(pageUrl, path.c_str(), cacheAge) ? 1 : 0;
}

int IsInternetConnected()
{
    DWORD flags = 0;
    // Flags are tested in this order, so a connection through both network and proxy reports 1.
    // Callers here only tell zero from non-zero.
    if (!InternetGetConnectedState(&flags, 0)) return 0;
    if (flags & INTERNET_CONNECTION_LAN) return 1;
    if (flags & INTERNET_CONNECTION_MODEM) return 2;
    if (flags & INTERNET_CONNECTION_PROXY) return 3;
    return 0;
}

std::u16string WithCacheBuster(const std::u16string& url)
{
    const std::string tick = std::to_string(GetTickCount());
    // A changing parameter makes each address new to caches on the way: "a.htm" becomes
    // "a.htm?_rand=" plus the tick count, and an address that already has a query gets "&_rand="
    // instead.
    return url + (url.find(u'?') != std::u16string::npos ? u"&_rand=" : u"?_rand=") + WideFromUtf8(tick);
}

// Returns 0 on success, otherwise an HTTP status, an errno or a Windows error code; these ranges
// overlap, so the number alone does not tell its source. A copy that is still fresh also gives 0,
// without any transfer.
DWORD DownloadToFile(const WCHAR* url, const WCHAR* target, int cacheAge, const WCHAR* user,
                     const WCHAR* password, int cacheBuster, CAutoUpdate* sink, const std::atomic<bool>* stop)
{
    std::vector<BYTE> piece;
    try {
        piece.resize(kUpdatePiece);
    } catch (...) {
        return DWORD(E_OUTOFMEMORY);
    }
    if (cacheAge != 0) {
        if (!NeedsDownload(url, target, cacheAge)) return 0;
        // With an age given, a due page must come from the server itself, so the buster is added
        // whatever the caller asked for.
        cacheBuster = 1;
    }
    std::u16string address(url);
    if (cacheBuster) address = WithCacheBuster(address);
    CWString scheme, host, path, query;
    int port = 0;
    if (!SplitUrl(address.c_str(), scheme, host, path, &port, query) || !host.GetText() || !*host.GetText())
        return ERROR_INVALID_PARAMETER;
    const bool https = scheme.GetText() && !WcsICmp(scheme.GetText(), u"https");
    if (!https && (!scheme.GetText() || WcsICmp(scheme.GetText(), u"http"))) return ERROR_INVALID_PARAMETER;
    CHttpRequest http;
    // Without a port in the address the scheme decides, 443 for https and 80 for http.
    if (const DWORD r = http.Connect(host.GetText(), INTERNET_PORT(port ? port : https ? 443 : 80), https ? 2 : 1))
        return r;
    if (user && *user) {
        http.serverUser = std::u16string(user).substr(0, 64);
        http.serverPassword = password ? std::u16string(password).substr(0, 64) : std::u16string();
    }
    if (sink) sink->OnProgress(0, 0, 11, address.c_str());
    std::u16string object = path.GetText() && *path.GetText() ? path.GetText() : u"/";
    if (query.GetText() && *query.GetText()) object += std::u16string(u"?") + query.GetText();
    DWORD status = 0;
    // No buffer is given for the body, so it stays in the request and is read piece by piece
    // below, without holding a whole installer in memory.
    if (const DWORD r = http.Request(u"GET", object.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, &status, 1, 0))
        return r;
    if (!Is2xx(status)) {
        http.CloseRequest();
        return status ? status : DWORD(E_FAIL);
    }
    if (sink) sink->OnProgress(0, 100, 4, address.c_str());
    uint64_t total = 0;
    std::u16string length;
    if (http.QueryResponseHeader(WINHTTP_QUERY_CONTENT_LENGTH, length) == 1)
        total = std::strtoull(Narrow(length).c_str(), nullptr, 10);
    // Written beside the target and renamed over it only whole: a cut
    // transfer never leaves a short page or installer under the real name.
    const std::u16string partial = std::u16string(target) + u".part";
    const std::string partialPath = Narrow(partial);
    // A partial file left by a broken run is removed first, because O_EXCL refuses an existing
    // name. Together with O_NOFOLLOW it also means that the bytes go into a new file and never
    // through a link.
    unlink(partialPath.c_str());
    const int fd = open(partialPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return DWORD(errno ? errno : E_FAIL);
    DWORD result = 0;
    uint64_t got = 0;
    try {
        for (;;) {
            if (sink) {
                // From 4 GiB on, both numbers are reported in units of 8 MiB: a total of 8 GiB
                // becomes 1024. The ratio stays the same.
                const uint64_t big = uint64_t(1) << 32;
                sink->OnProgress(total >= big ? got >> 23 : got, total >= big ? total >> 23 : total, 5, nullptr);
            }
            if (stop && stop->load()) {
                result = ERROR_CANCELLED;
                break;
            }
            const UINT n = http.GetCurrentRequest()->Read(piece.data(), UINT(piece.size()));
            // Zero ends the loop but does not prove that the body is whole; the length check after
            // the loop does that when the server gave a length.
            if (n == 0) break;
            if (::write(fd, piece.data(), n) != ssize_t(n)) {
                result = errno ? DWORD(errno) : DWORD(E_FAIL);
                break;
            }
            got += n;
        }
    } catch (VYK_WINHTTP::CInternetException* e) {
        result = e->m_dwError ? e->m_dwError : DWORD(E_FAIL);
        e->Delete();
    }
    // Without a Content-Length, total is zero and a short body cannot be noticed here.
    if (!result && total && got != total) result = ERROR_HANDLE_EOF;   // the connection ended early
    // The contents reach the disk before the rename, so that after a crash the real name does not
    // stand for a file that is still empty.
    if (::fsync(fd) != 0 && !result) result = DWORD(errno);
    ::close(fd);
    http.CloseRequest();
    if (!result && rename(partialPath.c_str(), Narrow(target).c_str()) != 0) result = DWORD(errno);
    if (result) unlink(partialPath.c_str());
    else if (sink) sink->OnProgress(100, 100, 6, nullptr);
    return result;
}

int DownloadPage(const WCHAR* url, const WCHAR* target, int cacheAge, CAutoUpdate* sink)
{
    return DownloadToFile(url, target, cacheAge, nullptr, nullptr, 1, sink) == 0 ? 1 : 0;
}

// Appends the body of a 2xx answer to out, keeping what is already there, and returns 1; any other
// outcome returns 0. Here the whole answer is held in memory, unlike in DownloadToFile.
int HttpRequestToBuffer(const WCHAR* url, const WCHAR* uploadFile, const WCHAR* extraHeaders,
                        const WCHAR* user, const WCHAR* password, CBuf* out)
{
    if (!url || !out) return 0;
    CWString scheme, host, path, query, urlUser, urlPassword;
    int port = 0;
    if (!SplitUrlWithLogin(url, scheme, host, path, &port, query, urlUser, urlPassword)) return 0;
    const bool https = scheme.GetText() && !WcsICmp(scheme.GetText(), u"https");
    CHttpRequest http;
    if (http.Connect(host.GetText() ? host.GetText() : u"", INTERNET_PORT(port ? port : https ? 443 : 80),
                     https ? 2 : 1))
        return 0;
    // A login inside the address wins over the one passed as arguments.
    if (urlUser.GetText() && *urlUser.GetText()) {
        http.serverUser = urlUser.GetText();
        http.serverPassword = urlPassword.GetText() ? urlPassword.GetText() : u"";
    } else if (user && *user) {
        http.serverUser = user;
        http.serverPassword = password ? password : u"";
    }
    std::vector<BYTE> body;
    const WCHAR* method = u"GET";
    if (uploadFile && *uploadFile) {
        const int fd = open(Narrow(uploadFile).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        // One read of at most 1,048,575 bytes makes up the body that is sent.
        body.resize(1048575);
        const ssize_t n = ::read(fd, body.data(), body.size());
        ::close(fd);
        if (n < 0) return 0;
        body.resize(size_t(n));
        // An empty upload file leaves the request a GET without a body.
        if (!body.empty()) method = u"POST";
    }
    std::u16string object = path.GetText() && *path.GetText() ? path.GetText() : u"/";
    if (query.GetText() && *query.GetText()) object += std::u16string(u"?") + query.GetText();
    DWORD status = 0;
    CBuf answer;
    if (http.Request(method, object.c_str(), extraHeaders, body.empty() ? nullptr : body.data(), DWORD(body.size()),
                     body.size(), &answer, nullptr, &status, 1, 0) ||
        !Is2xx(status))
        return 0;
    // The layer ends a body with four zero bytes; they are not the server's.
    const uint32_t size = answer.Size() >= 4 ? answer.Size() - 4 : answer.Size();
    return out->Append(answer.Data(), size) == size ? 1 : 0;
}

CHtmlParser* NewHtmlParser() { return new (std::nothrow) CHtmlParser(); }

// Checks a detached DER signature over the installer against one certificate: the file named in
// the user's settings or, without that setting, the one beside the program. On refusal the cause
// goes to the caller and to the log; on success reason is untouched.
bool VerifyInstallerSignature(const WCHAR* installer, const WCHAR* signature, std::u16string& reason)
{
    std::u16string certificate = UserSetting(kSettingPublisherCertificate);
    if (certificate.empty()) certificate = ProgramFolder() + u"TarvenixPublisher.pem";
    auto fail = [&](const char16_t* why) {
        reason = why;
        AppLogPrintf(u"Installer %s refused: %s", installer, why);
        return false;
    };
    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new_file(Narrow(certificate).c_str(), "rb"), BIO_free);
    if (!certBio) return fail(u"the publisher certificate cannot be read.");
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr),
                                                     X509_free);
    if (!cert) return fail(u"the publisher certificate cannot be read.");
    std::unique_ptr<BIO, decltype(&BIO_free)> sigBio(BIO_new_file(Narrow(signature).c_str(), "rb"), BIO_free);
    if (!sigBio) return fail(u"it has no signature.");
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(d2i_CMS_bio(sigBio.get(), nullptr),
                                                                          CMS_ContentInfo_free);
    if (!cms) return fail(u"its signature cannot be read.");
    std::unique_ptr<BIO, decltype(&BIO_free)> data(BIO_new_file(Narrow(installer).c_str(), "rb"), BIO_free);
    if (!data) return fail(u"it cannot be read.");
    // The list is freed without its entries, because cert keeps ownership of the certificate;
    // freeing the entries as well would release it twice.
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)>
        signers(sk_X509_new_null(), [](STACK_OF(X509)* s) { sk_X509_free(s); });
    sk_X509_push(signers.get(), cert.get());
    // Only the publisher's own certificate may have signed (the message's
    // certificates are not looked at); the pinned certificate needs no chain.
    const unsigned flags = CMS_BINARY | CMS_NOINTERN | CMS_NO_SIGNER_CERT_VERIFY | CMS_DETACHED;
    const int ok = CMS_verify(cms.get(), signers.get(), nullptr, data.get(), nullptr, flags);
    // OpenSSL keeps errors in a queue per thread; leftovers could be taken for the failure of a
    // later, unrelated call.
    ERR_clear_error();
    if (ok != 1) return fail(u"its signature is not the publisher's or does not match its bytes.");
    return true;
}

// True means that the launcher was started, not that the installer ran or succeeded. Closing the
// handle only gives up the means to wait for it.
bool StartInstaller(const WCHAR* installer)
{
    std::u16string launcher = UserSetting(kSettingInstallerLauncher);
    if (launcher.empty()) launcher = u"pkexec";
    HANDLE process = RunProgram(launcher.c_str(), std::vector<std::u16string>{installer}, 0);
    if (!process) {
        AppLogPrintf(u"The installer %s could not be started through %s.", installer, launcher.c_str());
        return false;
    }
    CloseHandle(process);
    return true;
}

// ---- the check ------------------------------------------------------

namespace {

constexpr WCHAR kUpdateWindowClass[] = u"TvxUpdateCheckWnd";
constexpr UINT kMsgShowDialog = WM_APP + 40;
constexpr UINT kMsgPopup = WM_APP + 41;   // wParam the call, lParam its value

// The check's popup: made and changed on the UI thread only; the worker's
// calls reach it through the check's window.
class CPopupRelay final : public IUpdateProgressWindow {
public:
    HWND relay = nullptr;
    CNotifyWnd* popup = nullptr;
    ~CPopupRelay() override
    {
        if (popup) {
            popup->CloseAfter(0);
            delete popup;
        }
    }
    // The string is copied to the heap because the post returns before it is read; whoever handles
    // the message frees it.
    void SetMessage(const WCHAR* text) override { Call(1, reinterpret_cast<LPARAM>(new std::u16string(text))); }
    void SetProgress(int, int position, int) override { Call(0, position); }
    void CloseAfter(int milliseconds) override { Call(2, milliseconds); }
    void Apply(WPARAM call, LPARAM value)
    {
        // The text is taken over before the popup is looked at, so it is freed even when the popup
        // has already gone.
        if (call == 1) {
            std::unique_ptr<std::u16string> text(reinterpret_cast<std::u16string*>(value));
            if (popup) popup->SetMessage(text->c_str());
        } else if (!popup) {
        } else if (call == 0) {
            popup->SetProgress(0, int(value), 0);
        } else if (value > 0) {
            popup->CloseAfter(UINT(value));   // it goes by itself
            // From here the popup is on its own timer, so the pointer is dropped; the destructor
            // would otherwise delete it a second time. Later calls then find no popup and do
            // nothing.
            popup = nullptr;
        }
    }

private:
    void Call(WPARAM call, LPARAM value)
    {
        // Without a relay window the call is carried out at once on this thread, as in a check
        // without a worker.
        if (relay) PostMessageW(relay, kMsgPopup, call, value);
        else Apply(call, value);
    }
};

struct CheckContext {
    HWND owner = nullptr;
    int showUi = 0;
    int kind = 0;
    int promotion = 0;
    // A plain pointer: whoever finishes the check deletes it, since freeing the context does not.
    CPopupRelay* progress = nullptr;
    HWND target = nullptr;   // the UI thread's window that shows the dialog
    // What the dialog shows, filled by the worker.
    std::u16string page, installer;
    uint32_t newVersion = 0;
    int width = 500, height = 400;
    bool show = false;
};

void VersionCheckProgressCallback(void* user, int type, const WCHAR* text, uint32_t value)
{
    auto* c = static_cast<CheckContext*>(user);
    if (c->progress) VersionCheckProgress(c->progress, type, text, value);
}

INT_PTR ShowCheckDialog(CheckContext& c)
{
    const HWND active = GetActiveWindow();
    return ShowNewVersionDialog(active ? active : c.owner, c.page.c_str(), c.newVersion,
                                c.installer.empty() ? nullptr : c.installer.c_str(), c.width, c.height);
}

LRESULT UpdateWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kMsgPopup) {
        if (auto* relay = reinterpret_cast<CPopupRelay*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) relay->Apply(wParam, lParam);
        else if (wParam == 1) delete reinterpret_cast<std::u16string*>(lParam);
        return 0;
    }
    if (message == kMsgShowDialog) {
        // The worker's last message hands over the context, and the worker does not touch it
        // again. Its popup messages were posted earlier and have been handled by now. The window
        // is destroyed last, on the thread that made it.
        std::unique_ptr<CheckContext> c(reinterpret_cast<CheckContext*>(lParam));
        if (c->show && c->showUi) ShowCheckDialog(*c);
        delete c->progress;
        DestroyWindow(hwnd);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeUpdateWindow()
{
    // A class can be registered only once per process, so success is remembered, while a failed
    // attempt is repeated on the next call.
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = UpdateWindowProc;
        wc.lpszClassName = kUpdateWindowClass;
        registered = RegisterClassExW(&wc) != 0;
    }
    // A message-only window is never visible and gets no broadcasts; it serves purely as an
    // address for posted messages.
    return CreateWindowExW(0, kUpdateWindowClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

// The worker's part: the page fetched and read; what to show in c.
int DecideCheck(CheckContext& c)
{
    // The kind doubles as the cache age in days; with zero the cached copy never counts as fresh
    // and the page is fetched.
    WCHAR url[256];
    GetVersionPageUrl(c.promotion, url, 256);
    std::u16string cache;
    const int fresh = GetCachedPagePath(url, c.kind, cache);
    CAutoUpdate update(ProgramVersionNumber(), url, c.kind, c.progress ? VersionCheckProgressCallback : nullptr, &c);
    if (fresh) {
        ParseVersionPage(&update, cache.c_str());
        // Set before IsNewer is asked: with no version in the cached page, IsNewer would otherwise
        // start a transfer.
        update.pageRead = true;
        update.IsNewer();
        // A fresh page was already dealt with when it was fetched, so a new version alone does not
        // bring the dialog up again; a promotion does.
        c.show = c.promotion != 0;
        // The value 0 changes no text and only lets the popup close after its four seconds.
        if (c.progress) VersionCheckProgress(c.progress, 2, nullptr, 0);
    } else {
        // IsNewer fetches and parses the page; GetMode then only reads the result. A promotion
        // page opens the dialog without a newer version only if its mode is 2.
        c.show = update.IsNewer() != 0 || (c.promotion && update.GetMode() == 2);
    }
    c.width = update.width;
    c.height = update.height;
    c.newVersion = update.newVersion;
    // The address is passed on only with a newer version, so a promotion alone offers no
    // installer.
    if (update.newVersion > update.currentVersion) c.installer = update.downloadUrl;
    c.page = cache;
    return c.show ? 1 : 0;
}

} // namespace

void VersionCheckProgress(IUpdateProgressWindow* window, int type, const WCHAR* text, uint32_t value)
{
    if (!window) return;
    if (type == 0) {
        window->SetProgress(0, int(value), 0);
    } else if (type == 1) {
        window->SetMessage(text ? text : u"");
    } else if (type == 2) {
        // A zero low half means no version was read, so the popup keeps its last text instead of
        // claiming that the program is up to date.
        if (value & 0xFFFF)
            window->SetMessage(ResString((value >> 16) ? IDS_NEW_VERSION_AVAILABLE : IDS_NEWEST_VERSION).c_str());
        window->CloseAfter(4000);
    }
}

// Returns 0 when nothing is shown or started and 2 when a worker took over. Without a worker, 1
// means that the dialog ended with OK or, without showUi, that there is something to show.
int CheckNewVersion(HWND owner, int showUi, int worker, int kind)
{
    if (!IsInternetConnected()) return 0;
    int promotion = 0;
    // A kind of zero skips settings, promotion dates and cache, so the check always goes ahead
    // when a connection exists.
    if (kind != 0) {
        const time_t now = time(nullptr);
        struct tm lt {};
        localtime_r(&now, &lt);
        // The local time fields are counted as UTC, giving the wall-clock number InPromotionWindow
        // expects: 09:00 local stays 09:00 whatever the time zone.
        if (UiSettings().bCheckPromotion && InPromotionWindow(timegm(&lt))) {
            promotion = 1;
        } else {
            if (!UiSettings().bCheckNewVersion) return 0;
            WCHAR url[256];
            GetVersionPageUrl(0, url, 256);
            std::u16string cache;
            // A page still fresh means that a check was made within the last kind days, so nothing
            // is due.
            if (GetCachedPagePath(url, kind, cache)) return 0;
        }
    }
    auto c = std::make_unique<CheckContext>();
    c->owner = owner;
    c->showUi = showUi;
    c->kind = kind;
    c->promotion = promotion;
    if (showUi) {
        c->progress = new CPopupRelay;
        c->progress->popup = new CNotifyWnd;
        c->progress->popup->CreatePopup(IDB_NOTIFY_TASK);
        // The relay window is not set yet, so these first calls reach the popup directly, before
        // any worker exists.
        c->progress->SetMessage(promotion ? u"Checking Promotion" : ResString(IDS_CHECK_NEW_VERSION).c_str());
        c->progress->SetProgress(0, 100, 0);
    }
    if (!worker) {
        const int shown = DecideCheck(*c);
        int result = shown;
        if (shown && showUi) result = ShowCheckDialog(*c) == IDOK ? 1 : 0;
        delete c->progress;
        return result;
    }
    // The dialog is a window of this thread: the worker hands its result
    // back to a message-only window here.
    c->target = MakeUpdateWindow();
    if (c->target) SetWindowLongPtrW(c->target, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c->progress));
    // Must be set before the worker starts; without it the worker's progress calls would touch the
    // popup from the wrong thread.
    if (c->progress) c->progress->relay = c->target;
    if (!c->target) {
        delete c->progress;
        return 0;
    }
    // Ownership leaves this function here and returns through the posted message. If the thread
    // cannot be started, no message will come, so the handler below frees everything itself.
    CheckContext* raw = c.release();
    try {
        std::thread([raw] {
            DecideCheck(*raw);
            PostMessageW(raw->target, kMsgShowDialog, 0, reinterpret_cast<LPARAM>(raw));
        }).detach();
    } catch (...) {
        DestroyWindow(raw->target);
        if (raw->progress) raw->progress->CloseAfter(0);
        delete raw->progress;
        delete raw;
        return 0;
    }
    return 2;
}
