// The crawl: start or result pages, six page workers over thread message
// queues, link classification, inline images, and the limits.
#include "webdav/SyncFileSysWebDownload.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/Base64.h"
#include "foundation/Buffers.h"
#include "foundation/FileUtils.h"
#include "foundation/PostThreadMessageRetry.h"
#include "foundation/XmlEntities.h"
#include "net/HtmlParser.h"
#include "net/HttpText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "platform/time.h"
#include "platform/winhttp.h"
#include "platform/wstr.h"

namespace {

constexpr const WCHAR* kUserAgent =
    u"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_2) AppleWebKit/537.36 (KHTML, like Gecko) "
    u"Chrome/79.0.3945.130 Safari/537.36";
constexpr const WCHAR* kPageHeaders = u"Connection: Keep-Alive\r\nCache-Control: no-cache\r\n";
constexpr size_t kMaxPageBytes = 32u << 20;   // a page body larger than this is not parsed
constexpr size_t kMinInlineBase64 = 3072;

bool StartsNoCase(const std::u16string& text, const WCHAR* prefix)
{
    const size_t n = WcsLen(prefix);
    return text.size() >= n && WcsNICmp(text.c_str(), prefix, n) == 0;
}

bool IsHttpLink(const std::u16string& link) { return StartsNoCase(link, u"http:") || StartsNoCase(link, u"https:"); }

std::u16string CutAtQuery(const std::u16string& url)
{
    const size_t cut = url.find_first_of(u"#?&");
    return cut == std::u16string::npos ? url : url.substr(0, cut);
}

// The position after "scheme://host[:port]" (the first '/' after the eighth
// character), or npos for a bare host.
size_t PathStart(const std::u16string& url)
{
    return url.size() > 8 ? url.find(u'/', 8) : std::u16string::npos;
}

std::u16string OriginOf(const std::u16string& url)
{
    const size_t slash = PathStart(url);
    return slash == std::u16string::npos ? url : url.substr(0, slash);
}

std::u16string DecodeEntities(const std::u16string& text)
{
    if (text.find(u'&') == std::u16string::npos) return text;
    EntityBuf buffer;
    if (!EntityBufInit(&buffer, 256, ENTITY_BASIC)) return text;
    const WCHAR* decoded = EntityBufDecode(&buffer, text.c_str(), -1);
    std::u16string out = decoded ? decoded : text;
    EntityBufFree(&buffer);
    return out;
}

// "." and ".." segments of the path part resolved as a browser does; the
// query and fragment stay as they are.
std::u16string RemoveDotSegments(const std::u16string& url)
{
    const size_t start = PathStart(url);
    if (start == std::u16string::npos) return url;
    const size_t tail = url.find_first_of(u"?#", start);
    const std::u16string path = url.substr(start, tail == std::u16string::npos ? std::u16string::npos : tail - start);
    std::vector<std::u16string> parts;
    size_t i = 1;
    bool trailing = false;
    for (;;) {
        const size_t end = path.find(u'/', i);
        const std::u16string seg = path.substr(i, end == std::u16string::npos ? std::u16string::npos : end - i);
        trailing = false;
        if (seg == u"..") {
            if (!parts.empty()) parts.pop_back();
            trailing = true;
        } else if (seg == u".") {
            trailing = true;
        } else {
            parts.push_back(seg);
        }
        if (end == std::u16string::npos) break;
        i = end + 1;
    }
    std::u16string out = url.substr(0, start);
    for (const auto& p : parts) out += u"/" + p;
    if (parts.empty() || trailing) out += u"/";
    if (tail != std::u16string::npos) out += url.substr(tail);
    return out;
}

FILETIME NowUtc()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return now;
}

std::u16string AttributeValue(CHtmlTag* tag, const WCHAR* name)
{
    CHtmlAttrb* a = tag->FindAttribute(name, nullptr);
    return a ? DecodeEntities(a->value) : std::u16string();
}

bool IsTextElement(const std::u16string& name)
{
    static const WCHAR* const kNames[] = {u"p",  u"span", u"strong", u"mark", u"ins", u"i",  u"b",
                                          u"em", u"ul",   u"ol",     u"li",   u"dt",  u"h1", u"h2",
                                          u"h3", u"h4",   u"h5",     u"h6"};
    for (const WCHAR* n : kNames)
        if (WcsICmp(name.c_str(), n) == 0) return true;
    return false;
}

// Creates the folders of a local file path.
void MakeFoldersOf(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u"/\\");
    if (slash == std::u16string::npos || slash == 0) return;
    CreateDirectoryTree(path.substr(0, slash).c_str(), 0, 0);
}

bool WriteNewFile(const std::u16string& path, const void* data, size_t length, const FILETIME* time)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = length == 0 || (WriteFile(h, data, DWORD(length), &written, nullptr) && written == length);
    CloseHandle(h);
    if (!ok) {
        DeleteFileW(path.c_str());
        return false;
    }
    if (time && (time->dwHighDateTime || time->dwLowDateTime)) SetAllFileTimes(path.c_str(), time);
    return true;
}

}   // namespace

int ClassifyPageUrl(const std::u16string& url, int searchMode, const std::vector<std::u16string>& skipPrefixes,
                    int* fileFlag)
{
    if (fileFlag) *fileFlag = 0;
    for (size_t i = 0; i < skipPrefixes.size(); ++i) {
        // The first prefix is the search host's, skipped only on web sites.
        if (i == 0 && searchMode != 0) continue;
        if (StartsNoCase(url, skipPrefixes[i].c_str())) return 0;
    }
    const std::u16string head = CutAtQuery(url);
    const size_t slash = PathStart(head);
    if (slash == std::u16string::npos) return 1;
    if (head.back() == u'/') return 1;
    const size_t last = head.rfind(u'/');
    const size_t dot = head.rfind(u'.');
    if (dot == std::u16string::npos || dot < last) return 1;
    if (url.find_first_of(u"#?&") == std::u16string::npos && fileFlag) *fileFlag = 1;
    const std::u16string ext = head.substr(dot);
    for (const WCHAR* page : {u".html", u".htm", u".php", u".asp", u".aspx"})
        if (WcsICmp(ext.c_str(), page) == 0) return 1;
    return 0;
}

std::u16string MakeUniqueDataFileName(const std::u16string& folder, const std::u16string& alt, const std::u16string& type)
{
    std::u16string base = alt.substr(0, 63);
    for (auto& c : base)
        if (std::u16string_view(u":/\\\" <>.!*?#").find(c) != std::u16string_view::npos) c = u'_';
    for (int n = base.empty() ? 1 : 0; n < 100000; ++n) {
        const std::u16string name =
            folder + base + (n ? WideFromUtf8(std::to_string(n)) : std::u16string()) + u"." + type;
        if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) return name;
    }
    return std::u16string();
}

// --- shared state ---

int CSyncFileSys_WebDownload::MatchesTypes(const std::u16string& url) const
{
    if (!share) return 0;
    const std::u16string head = CutAtQuery(url);
    const size_t slash = head.rfind(u'/');
    const std::u16string name = slash == std::u16string::npos ? head : head.substr(slash + 1);
    int match = share->typeFilter.IsLoaded() ? share->typeFilter.IsMatch(name.c_str()) : 1;
    if (share->excludeTypes) match = !match;
    return match ? 1 : 0;
}

int CSyncFileSys_WebDownload::CountKeywords(const WCHAR* text) const
{
    return share ? share->keywords.CountMatches(text) : 0;
}

int CSyncFileSys_WebDownload::GetSiteCount()
{
    std::lock_guard<std::recursive_mutex> guard(share->lock);
    return share->tree.GetSiteCount();
}

int CSyncFileSys_WebDownload::GetFileCount()
{
    std::lock_guard<std::recursive_mutex> guard(share->lock);
    return share->tree.GetItemCount();
}

bool CSyncFileSys_WebDownload::LimitsReached()
{
    std::lock_guard<std::recursive_mutex> guard(share->lock);
    return share->tree.GetSiteCount() >= kCrawlMaxSites || share->tree.GetItemCount() >= kCrawlMaxItems;
}

int CSyncFileSys_WebDownload::AddRsc(const std::u16string& url, const FILETIME* time, uint64_t size, int itemFlag)
{
    std::u16string refused;
    std::lock_guard<std::recursive_mutex> guard(share->lock);
    if (share->tree.AddUrl(url.c_str(), nullptr, time, &size, itemFlag, &refused)) return 1;
    if (!refused.empty()) NotifyLog(4, (u"Skipped link " + url + u" (" + refused + u").").c_str());
    return 0;
}

int CSyncFileSys_WebDownload::AddUrl(const std::u16string& link, int queue, int depth, const FILETIME* time,
                                     uint64_t size, int itemFlag)
{
    if (!share) return 0;
    const std::u16string url = link.substr(0, link.find(u'#'));
    CWString s, h, p, q;
    int n = 0;
    if (!SplitUrl(url.c_str(), s, h, p, &n, q) || !h.GetText() || !*h.GetText()) return 0;
    if (!queue) return MatchesTypes(url) ? AddRsc(url, time, size, itemFlag) : 0;
    std::lock_guard<std::recursive_mutex> guard(share->lock);
    for (const auto& e : share->queue)
        if (WcsICmp(e.url.c_str(), url.c_str()) == 0) return 1;
    tagCHTML_ITEM entry;
    entry.depth = depth;
    entry.url = url;
    share->queue.push_back(std::move(entry));
    return 0;
}

// --- workers ---

int CSyncFileSys_WebDownload::IsAnyWorkerBusy()
{
    for (auto& w : workers) {
        const int s = w.state;
        if (s == tagCRAWL_WORKER::kReady || s == tagCRAWL_WORKER::kWorking) return 1;
    }
    return 0;
}

void CSyncFileSys_WebDownload::WorkerThread(tagCRAWL_WORKER* w)
{
    CHttpRequest request;
    PrepareTransferRequest(request);
    request.SetHeader(0, u"User-Agent", kUserAgent);
    {
        std::lock_guard<std::mutex> guard(lock);
        w->request = &request;
    }
    MSG msg{};
    PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_NOREMOVE);   // the thread's queue
    w->threadId = GetCurrentThreadId();
    w->state = tagCRAWL_WORKER::kReady;
    while (!w->stop && !LimitsReached() && GetMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0) > 0) {
        if (msg.message == kCrawlStopMessage) break;
        if (msg.message != WM_USER || !w->jobPending) continue;
        w->state = tagCRAWL_WORKER::kWorking;
        // One page a second per worker.
        const uint64_t now = GetTickCount64();
        if (w->lastStart && now - w->lastStart < 1000) {
            for (uint64_t left = 1000 - (now - w->lastStart); left && !w->stop; left = left > 50 ? left - 50 : 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(left > 50 ? 50 : left));
        }
        w->lastStart = GetTickCount64();
        if (!w->stop) w->result = w->ProcessPage(w->url, w->depth);
        w->jobPending = 0;
        w->state = tagCRAWL_WORKER::kDone;
    }
    w->state = tagCRAWL_WORKER::kLeaving;
    {
        std::lock_guard<std::mutex> guard(lock);
        w->request = nullptr;
    }
    request.Close();
    w->state = tagCRAWL_WORKER::kGone;
}

DWORD CSyncFileSys_WebDownload::StartWorker(tagCRAWL_WORKER& w)
{
    if (w.thread.joinable()) w.thread.join();
    w.state = tagCRAWL_WORKER::kStarting;
    w.threadId = 0;
    try {
        w.thread = std::thread(&CSyncFileSys_WebDownload::WorkerThread, this, &w);
    } catch (...) {
        w.state = tagCRAWL_WORKER::kGone;
        return SetSystemError(ERROR_NOT_ENOUGH_MEMORY);
    }
    while (w.state == tagCRAWL_WORKER::kStarting && !Aborted())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

DWORD CSyncFileSys_WebDownload::DispatchPage(const std::u16string& pageUrl, int pageDepth)
{
    DWORD failure = 0;
    for (;;) {
        if (Aborted()) return E_ABORT;
        tagCRAWL_WORKER* w = nullptr;
        for (auto& candidate : workers) {
            const int s = candidate.state;
            if (s == tagCRAWL_WORKER::kNoThread || s == tagCRAWL_WORKER::kGone || s == tagCRAWL_WORKER::kDone) {
                w = &candidate;
                break;
            }
        }
        if (!w) {
            if (failure) return failure;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        CWString s, h, p, q;
        int n = 0;
        SplitUrl(pageUrl.c_str(), s, h, p, &n, q);
        w->stop = 0;
        w->url = pageUrl;
        w->localFolder = localFolder;
        w->localPage.clear();
        // The local copy of a page: its decoded path below the local
        // folder, never outside it.
        std::u16string name, why;
        const std::u16string host = h.GetText() ? h.GetText() : u"";
        const std::u16string path = p.GetText() && *p.GetText() ? p.GetText() : u"/";
        if (!localFolder.empty() && !host.empty() && host != u"." && host != u".." &&
            host.find_first_of(u"/\\") == std::u16string::npos && DecodeWebItemName(path.c_str(), name, why) == 0)
            w->localPage = localFolder + host + name;
        else if (!localFolder.empty() && !host.empty() && path == u"/")
            w->localPage = localFolder + host;
        w->excludeExternal = excludeExternal;
        w->depthLimit = depthLimit;
        w->depth = pageDepth;
        w->jobPending = 1;
        const int st = w->state;
        if (st == tagCRAWL_WORKER::kNoThread || st == tagCRAWL_WORKER::kGone) {
            if (const DWORD r = StartWorker(*w)) {
                failure = r;
                continue;
            }
        }
        if (w->state == tagCRAWL_WORKER::kReady || w->state == tagCRAWL_WORKER::kDone) {
            w->state = tagCRAWL_WORKER::kReady;
            if (PostThreadMessageRetry(w->threadId, WM_USER, 0, 0, 1000)) return 0;
            w->state = tagCRAWL_WORKER::kGone;
            failure = GetLastError() ? GetLastError() : E_FAIL;
            continue;
        }
        return E_FAIL;
    }
}

void CSyncFileSys_WebDownload::SignalWorkersStop()
{
    for (auto& w : workers) {
        w.stop = 1;
        if (w.threadId && (w.state == tagCRAWL_WORKER::kReady || w.state == tagCRAWL_WORKER::kDone ||
                           w.state == tagCRAWL_WORKER::kWorking))
            PostThreadMessageRetry(w.threadId, kCrawlStopMessage, 0, 0, 100);
    }
}

void CSyncFileSys_WebDownload::StopWorkers()
{
    for (int pass = 1;; ++pass) {
        bool running = false;
        for (auto& w : workers) {
            w.stop = 1;
            const int s = w.state;
            if (s == tagCRAWL_WORKER::kNoThread) continue;
            if (s == tagCRAWL_WORKER::kGone) {
                if (w.thread.joinable()) w.thread.join();
                w.state = tagCRAWL_WORKER::kNoThread;
                continue;
            }
            if (w.threadId) PostThreadMessageRetry(w.threadId, kCrawlStopMessage, 0, 0, 100);
            if (pass >= 32) {
                std::lock_guard<std::mutex> guard(lock);
                if (w.request) w.request->Cancel();
            }
            running = true;
        }
        if (!running) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(pass < 20 ? 50 : 1000));
    }
}

// --- crawl ---

DWORD CSyncFileSys_WebDownload::Crawl(int flags)
{
    if (!IsConnected() || !share) {
        SetLastErrorCode(E_FAIL);
        return E_FAIL;
    }
    AddRef();
    DWORD result = 0;
    const bool cached = LoadCrawlCache() == 1 && [&] {
        std::lock_guard<std::recursive_mutex> guard(share->lock);
        return !share->queue.empty();
    }();
    if (!cached) {
        std::u16string next = parameters;
        try {
            do {
                result = FetchStartPage(flags, next);
            } while (result == 0 && !next.empty() && !Aborted());
        } catch (...) {
            result = E_FAIL;
        }
    }
    for (size_t i = 0; !Aborted(); ++i) {
        std::u16string url;
        int depth = 0;
        {
            std::lock_guard<std::recursive_mutex> guard(share->lock);
            if (i < share->queue.size()) {
                if (share->queue[i].visited) continue;
                url = share->queue[i].url;
                depth = share->queue[i].depth;
            }
        }
        if (url.empty()) {
            if (!IsAnyWorkerBusy()) {
                std::lock_guard<std::recursive_mutex> guard(share->lock);
                if (i >= share->queue.size()) break;
            }
            --i;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // With the limits reached no page is handed out any more.
        if (!LimitsReached()) {
            const DWORD r = DispatchPage(url, depth);
            if (r && !result) result = r;
        }
        std::lock_guard<std::recursive_mutex> guard(share->lock);
        share->queue[i].visited = 1;
    }
    StopWorkers();
    const bool aborted = Aborted();
    if (!aborted) {
        SaveCrawlCache();
        share->crawlState = 2;
    }
    Release();
    if (aborted) return ERROR_CANCELLED;
    return result;
}

DWORD CSyncFileSys_WebDownload::FetchStartPage(int, std::u16string& nextPage)
{
    if (share->searchMode == 0) {
        nextPage.clear();
        return DispatchPage(StartUrl(), 0);
    }
    std::u16string url = IsHttpLink(nextPage) ? nextPage : StartUrl() + (nextPage[0] == u'/' ? u"" : u"/") + nextPage;
    nextPage.clear();
    api.SetHeader(0, u"User-Agent", kUserAgent);
    DWORD status = 0;
    std::u16string headers = kPageHeaders;
    headers += u"User-Agent: ";
    headers += kUserAgent;
    headers += u"\r\n";
    DWORD r = OpenUrl(api, u"GET", url, headers, &status, nullptr);
    if (r || status < 200 || status > 299) {
        std::u16string text;
        api.QueryResponseHeader(WINHTTP_QUERY_STATUS_TEXT, text);
        api.CloseRequest();
        if (status >= 400 && status < 500 && text.find(u"Not Found") != std::u16string::npos) return 0;
        if (!r) r = SetErrorText(WcsFormat(u"%03u %s", status, text.c_str()).c_str());
        return r;
    }
    CBuf body;
    r = api.ReadResponseBody(&body, 0);
    api.CloseRequest();
    if (r > 1) return TakeRequestError(api, r);
    CHtmlParser parser;
    size_t size = body.Size();
    while (size && body.Data()[size - 1] == 0) --size;
    if (!parser.ParseData(body.Data(), 65001, (long long)size))
        return SetErrorText(u"Failed to parse the responsed html");
    if (share->searchMode == 1) {
        CArrayT<CHtmlTag*> found;
        parser.root.FindAll(u"div", nullptr, u"id", u"rso", found, false);
        CHtmlTag* rso = found.GetCount() ? found.GetAt(0) : nullptr;
        bool any = false;
        for (int i = 0; rso && i < rso->ChildCount(); ++i) {
            CHtmlTag* child = rso->Child(i);
            CHtmlTag* a = child->FindPath(u"div/div/a");
            if (!a) a = child->FindPath(u"div/div/div/a");
            if (!a) continue;
            const std::u16string href = AttributeValue(a, u"href");
            if (href.empty()) continue;
            any = true;
            AddUrl(href, 1, 0, nullptr, 1, 0);
        }
        if (rso && !any) {
            CArrayT<CHtmlTag*> tags;
            for (const WCHAR* name : {u"a", u"link", u"img", u"video", u"audio"}) rso->FindAll(name, nullptr, nullptr, nullptr, tags, false);
            ProcessResultLinks(tags);
        }
        CArrayT<CHtmlTag*> next;
        parser.root.FindAll(u"a", nullptr, u"id", u"pnnext", next, false);
        if (next.GetCount()) nextPage = AttributeValue(next.GetAt(0), u"href");
        return 0;
    }
    CArrayT<CHtmlTag*> found;
    parser.root.FindAll(u"ol", nullptr, u"id", u"b_results", found, false);
    CHtmlTag* results = found.GetCount() ? found.GetAt(0) : nullptr;
    CArrayT<CHtmlTag*> pages;
    parser.root.FindAll(u"ul", nullptr, u"class", u"sb_pagF", pages, false);
    if (pages.GetCount()) {
        CHtmlTag* ul = pages.GetAt(0);
        CHtmlTag* last = nullptr;
        for (int i = ul->ChildCount() - 1; i >= 0 && !last; --i)
            if (!ul->Child(i)->IsTextNode()) last = ul->Child(i);
        if (last) {
            for (int i = 0; i < last->ChildCount(); ++i)
                if (!last->Child(i)->IsTextNode()) {
                    nextPage = AttributeValue(last->Child(i), u"href");
                    break;
                }
        }
        if (ul->RemoveFromParent()) delete ul;
    }
    if (results) {
        CArrayT<CHtmlTag*> lists;
        results->FindAll(u"ul", nullptr, u"class", u"b_vList b_divsec", lists, false);
        for (int i = 0; i < lists.GetCount(); ++i)
            if (lists.GetAt(i)->RemoveFromParent()) delete lists.GetAt(i);
        CArrayT<CHtmlTag*> tags;
        for (const WCHAR* name : {u"a", u"link", u"img", u"video", u"audio"}) results->FindAll(name, nullptr, nullptr, nullptr, tags, false);
        ProcessResultLinks(tags);
    }
    return 0;
}

void CSyncFileSys_WebDownload::ProcessResultLinks(CArrayT<CHtmlTag*>& tags)
{
    const std::u16string base = StartUrl() + u"/";
    const FILETIME now = NowUtc();
    for (int i = 0; i < tags.GetCount(); ++i) {
        CHtmlTag* tag = tags.GetAt(i);
        const bool anchor = WcsICmp(tag->name.c_str(), u"a") == 0 || WcsICmp(tag->name.c_str(), u"link") == 0;
        std::u16string link = AttributeValue(tag, anchor ? u"href" : u"src");
        if (link.empty() || link[0] == u'#') continue;
        int depth = 1;
        if (!IsHttpLink(link)) {
            if (!anchor && StartsNoCase(link, u"data:")) {
                const std::u16string alt = AttributeValue(tag, u"alt");
                if (alt.empty() || CountKeywords(alt.c_str()) > 0) WriteInlineImage(link, alt, localFolder);
                continue;
            }
            if (link.find(u"://") != std::u16string::npos) continue;
            link = RemoveDotSegments(link[0] == u'/' ? StartUrl() + link : base + link);
            depth = 0;
        }
        if (anchor) {
            int fileFlag = 0;
            if (ClassifyPageUrl(link, share->searchMode, skipPrefixes, &fileFlag)) {
                if (AddUrl(link, 1, depth, nullptr, 1, 0) == 1 && fileFlag) AddUrl(link, 0, depth, &now, 1, 1);
            } else {
                AddUrl(link, 0, depth, &now, 1, 1);
            }
            continue;
        }
        const std::u16string alt = AttributeValue(tag, u"alt");
        if (!alt.empty() && CountKeywords(alt.c_str()) == 0) continue;
        AddUrl(link, 0, depth, &now, 1, 1);
    }
}

void CSyncFileSys_WebDownload::WriteInlineImage(const std::u16string& link, const std::u16string& alt,
                                                const std::u16string& folder)
{
    if (folder.empty()) return;
    const size_t comma = link.find(u"base64,");
    if (comma == std::u16string::npos) return;
    const std::u16string data = link.substr(comma + 7);
    if (data.size() <= kMinInlineBase64) return;
    const size_t semi = link.find(u';');
    if (semi == std::u16string::npos || semi < 5 || semi - 5 > 63) return;
    const std::u16string media = link.substr(5, semi - 5);
    const size_t slash = media.find(u'/');
    if (slash == std::u16string::npos) return;
    std::u16string type = media.substr(slash + 1);
    type = type.substr(0, type.find(u'+'));
    // The type becomes a file extension: letters and digits only.
    if (type.empty()) return;
    for (WCHAR c : type)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) return;
    std::lock_guard<std::mutex> guard(lock);   // one name at a time
    const std::u16string name = MakeUniqueDataFileName(folder, alt, type);
    if (name.empty()) return;
    const size_t cut = name.find_last_of(u"/\\");
    const std::u16string leaf = cut == std::u16string::npos ? name : name.substr(cut + 1);
    int match = share->typeFilter.IsLoaded() ? share->typeFilter.IsMatch(leaf.c_str()) : 1;
    if (share->excludeTypes) match = !match;
    if (!match) return;
    std::vector<BYTE> bytes(data.size() / 4 * 3 + 8);
    const int n = Base64DecodeW(data.c_str(), bytes.data());
    if (n <= 0) return;
    MakeFoldersOf(name);
    const FILETIME now = NowUtc();
    if (!WriteNewFile(name, bytes.data(), size_t(n), &now)) NotifyLog(4, (u"Failed to write " + name).c_str());
}

// --- one worker's page ---

int tagCRAWL_WORKER::MatchesTypes(const std::u16string& link) const
{
    const std::u16string head = CutAtQuery(link);
    const size_t slash = head.rfind(u'/');
    const size_t dot = head.rfind(u'.');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return 0;
    return owner->MatchesTypes(link);
}

// Told in the log: the workers share the side's error record with its
// own thread.
static DWORD ParseFailure(CSyncFileSys_WebDownload* owner, const std::u16string& url)
{
    owner->NotifyLog(4, (u"Failed to parse the responsed html (" + url + u")").c_str());
    return ERROR_INVALID_DATA;
}

static int HasTextKeywords(CSyncFileSys_WebDownload* owner, CHtmlTag* tag)
{
    int sum = 0;
    for (int i = 0; i < tag->ChildCount() && sum == 0; ++i) {
        CHtmlTag* child = tag->Child(i);
        if (!child->text.empty() && IsTextElement(child->name)) sum += owner->CountKeywords(child->text.c_str());
        if (sum == 0) sum += HasTextKeywords(owner, child);
    }
    return sum;
}

DWORD tagCRAWL_WORKER::ProcessPage(const std::u16string& pageUrl, int pageDepth)
{
    const int mode = owner->Shared()->searchMode;
    if (!ClassifyPageUrl(pageUrl, mode, owner->skipPrefixes, nullptr)) return 0;
    CHtmlParser parser;
    bool parsed = false;
    if (!localPage.empty() && (GetFileAttributesW(localPage.c_str()) & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        GetFileAttributesW(localPage.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (!parser.ParseFile(localPage.c_str(), 65001))
            return ParseFailure(owner, pageUrl);
        parsed = true;
    } else {
        DWORD status = 0;
        std::u16string headers = kPageHeaders;
        const DWORD r = owner->OpenUrl(*request, u"GET", pageUrl, headers, &status, u"text/html");
        if (r || status < 200 || status > 299) {
            request->CloseRequest();
            return r ? r : status;
        }
        std::u16string type;
        request->QueryResponseHeader(WINHTTP_QUERY_CONTENT_TYPE, type);
        for (auto& c : type) c = WcsToLowerChar(c);
        if (type.find(u"text/html") == std::u16string::npos) {
            request->CloseRequest();
            return 0;
        }
        CBuf body;
        std::vector<BYTE> piece(0x10000);
        try {
            while (body.Size() < kMaxPageBytes && !stop) {
                const UINT n = request->GetCurrentRequest()->Read(piece.data(), UINT(piece.size()));
                if (n == 0) break;
                if (body.Append(piece.data(), n) != n) break;
            }
        } catch (VYK_WINHTTP::CInternetException* e) {
            e->Delete();
        }
        const std::u16string modified = ResponseHeader(*request, u"Last-Modified");
        request->CloseRequest();
        if (stop) return ERROR_CANCELLED;
        parsed = body.Size() && parser.ParseData(body.Data(), 65001, (long long)body.Size());
        if (!parsed) {
            if (body.Size() <= 512) return 0;
            if (localPage.empty()) return ParseFailure(owner, pageUrl);
            FILETIME time{};
            SYSTEMTIME st{};
            if (modified.empty() || !ParseHttpDateA(Utf8FromWide(modified).c_str(), &st) ||
                !SystemTimeToFileTime(&st, &time))
                time = NowUtc();
            MakeFoldersOf(localPage);
            const std::u16string err = localPage + u".err";
            DeleteFileW(err.c_str());
            WriteNewFile(err, body.Data(), body.Size(), &time);
            return ParseFailure(owner, pageUrl);
        }
    }
    if (!parsed) return 0;
    if (mode != 0 && HasTextKeywords(owner, &parser.root) <= 0) return 0;
    const std::u16string head = CutAtQuery(pageUrl);
    std::u16string folder;
    const size_t start = PathStart(head);
    if (start == std::u16string::npos) folder = head + u"/";
    else folder = head.substr(0, head.rfind(u'/') + 1);
    CArrayT<CHtmlTag*> tags;
    for (const WCHAR* name : {u"a", u"link", u"img", u"video", u"audio", u"source"})
        parser.root.FindAll(name, nullptr, nullptr, nullptr, tags, false);
    ProcessLinks(tags, folder, pageUrl, pageDepth);
    return 0;
}

void tagCRAWL_WORKER::ProcessLinks(CArrayT<CHtmlTag*>& tags, const std::u16string& pageFolder,
                                   const std::u16string& pageUrl, int pageDepth)
{
    std::u16string imageFolder = localFolder;
    if (owner->Shared()->searchMode == 0) {
        const size_t slash = localPage.find_last_of(u"/\\");
        imageFolder = slash == std::u16string::npos ? std::u16string() : localPage.substr(0, slash + 1);
    }
    const FILETIME now = NowUtc();
    for (int i = 0; i < tags.GetCount() && !stop; ++i)
        ProcessTag(tags.GetAt(i), pageFolder, pageUrl, imageFolder, pageDepth + 1, now);
}

void tagCRAWL_WORKER::ProcessTag(CHtmlTag* tag, const std::u16string& pageFolder, const std::u16string& pageUrl,
                                 const std::u16string& imageFolder, int d, const FILETIME& now)
{
    const bool anchor = WcsICmp(tag->name.c_str(), u"a") == 0 || WcsICmp(tag->name.c_str(), u"link") == 0;
    std::u16string link = AttributeValue(tag, anchor ? u"href" : u"src");
    while (!link.empty() && (link.back() == u' ' || link.back() == u'\n' || link.back() == u'\r')) link.pop_back();
    while (!link.empty() && (link[0] == u' ' || link[0] == u'\n' || link[0] == u'\r')) link.erase(0, 1);
    if (link.empty() || link[0] == u'#') return;
    const int mode = owner->Shared()->searchMode;
    const auto external = [&](const std::u16string& absolute) {
        if (!excludeExternal) return false;
        const std::u16string a = OriginOf(absolute), b = OriginOf(pageUrl);
        return a.size() != b.size() || WcsNICmp(a.c_str(), b.c_str(), a.size()) != 0;
    };
    const auto tooDeep = [&] { return depthLimit > 0 && d + 1 > depthLimit; };
    bool relative = false;
    if (link.compare(0, 2, u"//") == 0) {
        link = (StartsNoCase(pageUrl, u"http:") ? u"http:" : u"https:") + link;
    } else if (!IsHttpLink(link)) {
        if (!anchor && StartsNoCase(link, u"data:")) {
            owner->WriteInlineImage(link, AttributeValue(tag, u"alt"), imageFolder);
            return;
        }
        if (link.find(u"://") != std::u16string::npos || link.find(u':') < link.find_first_of(u"/?#")) return;
        // A link from the site's root goes from the page's origin; others
        // from the page's folder.
        if (link[0] == u'/') link = OriginOf(pageUrl) + link;
        else link = pageFolder + (link.compare(0, 2, u"./") == 0 ? link.substr(2) : link);
        relative = true;
    }
    link = RemoveDotSegments(link);
    if (anchor) {
        int fileFlag = 0;
        if (!relative && (external(link) || tooDeep())) return;
        if (ClassifyPageUrl(link, mode, owner->skipPrefixes, &fileFlag)) {
            if (owner->LimitsReached()) return;
            if (owner->AddUrl(link, 1, relative ? d : d + 1, nullptr, 1, 0) == 1 && fileFlag && MatchesTypes(link))
                owner->AddUrl(link, 0, d, &now, 1, 1);
            return;
        }
        if (MatchesTypes(link)) owner->AddUrl(link, 0, d, &now, 1, 1);
        return;
    }
    if (!relative && (external(link) || tooDeep())) return;
    if (MatchesTypes(link)) owner->AddUrl(link, 0, d, &now, 1, 1);
}
