// The web-download side: a read-only file system over what a web site (or
// the result pages of a web search) links to. The root lists one folder per
// host; below it the files found on that host, under their URL paths. The
// tree is built by a crawl of six page workers on the first listing, kept
// in "_cache.save" in the local folder of the task, and files are fetched
// with ranged GETs in slices. Every write answers E_NOTIMPL.
//
// Settings of the side: "szServer", "iPort" (0: 443 with HTTPS, else 80),
// "bUseHttps", "strParameters" (the search parameters; in site mode they
// only key the cache), "strRootDir", "szUser", "szPassword" (protected),
// "bUseHttpProxy", "iTimeOut", "bExcludeExternal", "iDepth", and the
// values the factory writes: "TmpDir" (the local folder, with a trailing
// separator), "strTypes", "bExcludeTypes". The search hosts and the skip
// prefixes are settings too: "strGoogleHost" (a prefix such as
// "www.google."), "strBingHost", "strSkipPrefixes" (';' between them).
//
// Credentials go only to the scheme, host and port of "szServer"; pages
// and files on other hosts, and redirects there, are fetched without them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clouddrive/CloudDriveFrame.h"
#include "filesys/FilterHelper.h"
#include "filesys/FilterStrings.h"
#include "webdav/WebDownloadRsc.h"

class CBuf;
class CHtmlTag;
class CLegacyArchive;
struct tagSTATISTICS_SET;

constexpr const WCHAR* kWebDownloadCacheName = u"_cache.save";
constexpr int kCrawlWorkers = 6;
constexpr int kCrawlMaxSites = 1000;
constexpr int kCrawlMaxItems = 10000;
constexpr UINT kCrawlStopMessage = 1025;

// One page to visit.
struct tagCHTML_ITEM {
    int32_t depth = 0;
    int32_t visited = 0;
    std::u16string url;   // without its '#' fragment
};

// The crawl state every object of one task shares.
class CWebDownloadShareSetting {
public:
    virtual ~CWebDownloadShareSetting() = default;
    void AddRef() { ++refCount; }
    void Release()
    {
        if (--refCount < 1) delete this;
    }

    std::atomic<int> refCount{1};
    std::atomic<int> crawlState{0};   // 2 once a crawl finished
    int excludeTypes = 0;
    std::u16string types;
    CFilterHelper typeFilter;
    int searchMode = 0;   // 0 web site, 1 Google results, 2 Bing results
    CFilterStrings keywords;
    CWebDownload_RscRoot tree;
    std::atomic<bool> dirty{false};   // sizes learnt since the cache was written
    std::vector<tagCHTML_ITEM> queue;
    std::recursive_mutex lock;   // the tree and the queue
    std::mutex crawlLock;        // one crawl at a time
};

class CSyncFileSys_WebDownload;

// One of the six page workers.
struct tagCRAWL_WORKER {
    enum State : int { kNoThread = 0, kStarting = 1, kGone = 2, kReady = 4, kDone = 5, kWorking = 7, kLeaving = 8 };

    // Fetches (or reads the local copy of) one page and handles its links.
    DWORD ProcessPage(const std::u16string& pageUrl, int pageDepth);
    void ProcessLinks(CArrayT<CHtmlTag*>& tags, const std::u16string& pageFolder, const std::u16string& pageUrl,
                      int pageDepth);
    void ProcessTag(CHtmlTag* tag, const std::u16string& pageFolder, const std::u16string& pageUrl,
                    const std::u16string& imageFolder, int d, const FILETIME& now);
    int MatchesTypes(const std::u16string& url) const;

    CSyncFileSys_WebDownload* owner = nullptr;
    int number = 0;
    std::thread thread;
    std::atomic<DWORD> threadId{0};
    std::atomic<int> stop{0};
    std::atomic<int> state{kNoThread};
    DWORD result = 0;
    int excludeExternal = 0;
    int depthLimit = 0;
    std::atomic<int> jobPending{0};
    std::u16string url;
    std::u16string localPage;   // empty: the page has no local copy
    std::u16string localFolder;
    int depth = 0;
    CHttpRequest* request = nullptr;   // the worker's own, while its thread runs
    uint64_t lastStart = 0;            // tick of the previous page
};

// 1 Google results, 2 Bing results, 0 a web site: the parameters must
// begin (after one '/') with "search?q=".
int SearchModeOf(const std::u16string& server, const std::u16string& parameters, const std::u16string& googleHost,
                 const std::u16string& bingHost);
// Where a URL's page link leads: 0 not a page, 1 a page. fileFlag: the URL
// names a file with an extension and no query.
int ClassifyPageUrl(const std::u16string& url, int searchMode, const std::vector<std::u16string>& skipPrefixes,
                    int* fileFlag);
// The name an inline image of this alt text and type gets in folder (the
// first free one).
std::u16string MakeUniqueDataFileName(const std::u16string& folder, const std::u16string& alt,
                                      const std::u16string& type);

class CSyncFileSys_WebDownload final : public CCloudDriveFrame {
public:
    CSyncFileSys_WebDownload();
    ~CSyncFileSys_WebDownload() override;

    DWORD GetFileSysType() override { return FILESYS_WEBSITE; }
    int LoadSettings(CVykPropertyBag* settings) override;
    int Connect() override;
    int Disconnect() override;
    void Abort() override;
    int IsConnected() override;

    int CanSetFileTime() override { return 0; }
    void CopyStateFrom(CSyncFileSys* other) override;

    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved, DWORD flags) override;
    DWORD EnumFolder(const WCHAR* path, DWORD callerFlags, FILESYS_ENUM_CALLBACK callback, int32_t* record) override;
    int QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                      BYTE* precision) override;

    DWORD MakeFolder(const WCHAR*) override { return E_NOTIMPL; }
    DWORD MakeFolderTree(const WCHAR*, int, int, int) override { return E_NOTIMPL; }
    DWORD RemoveFolder(const WCHAR*) override { return E_NOTIMPL; }
    DWORD RemoveFile(const WCHAR*, int, int) override { return E_NOTIMPL; }
    DWORD RenameFile(const WCHAR*, const WCHAR*) override { return E_NOTIMPL; }
    int ChangeFileTime(const WCHAR*, const FILETIME*) override { return static_cast<int>(E_NOTIMPL); }
    DWORD FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume, int quiet) override;
    DWORD StoreFile(const WCHAR*, const WCHAR*, tagTRANSFER_INFO*, int*, int) override { return E_NOTIMPL; }
    DWORD WriteFileData(const WCHAR*, const void*, DWORD, int) override { return E_NOTIMPL; }
    DWORD ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet) override;

    // --- crawl ---
    DWORD Crawl(int flags);
    // The tree built (or read from the cache) once per shared state.
    DWORD EnsureCrawled();
    DWORD FetchStartPage(int flags, std::u16string& nextPage);
    DWORD DispatchPage(const std::u16string& pageUrl, int pageDepth);
    // queue: append the page when it is new (1 when it was queued before);
    // else add or update the file item (1 when one exists afterwards).
    int AddUrl(const std::u16string& url, int queue, int depth, const FILETIME* time, uint64_t size, int itemFlag);
    int MatchesTypes(const std::u16string& url) const;
    int CountKeywords(const WCHAR* text) const;
    int GetSiteCount();
    int GetFileCount();
    bool LimitsReached();
    int IsAnyWorkerBusy();
    void StopWorkers();
    void SignalWorkersStop();
    // The inline image of a data: link, written into folder.
    void WriteInlineImage(const std::u16string& link, const std::u16string& alt, const std::u16string& folder);
    // Result-page tags of a search (base: the search host).
    void ProcessResultLinks(CArrayT<CHtmlTag*>& tags);

    // --- cache ---
    int LoadCrawlCache();
    int SaveCrawlCache();
    // The cache written again with the sizes downloads learnt.
    int SaveLearntSizes();
    // The cache bytes read into the shared state: 1 when used, 0 when foreign
    // or damaged (logged). Exposed for the fuzz target.
    int ReadCrawlCache(const uint8_t* data, size_t size);
    void WriteCrawlCache(CLegacyArchive& ar);

    // --- requests ---
    // A GET (or HEAD) of a full URL on the caller's request, redirects
    // followed by hand so that credentials go only to the side's own
    // server. 0 with the answer open (status out), or the error.
    DWORD OpenUrl(CHttpRequest& request, const WCHAR* verb, const std::u16string& url, const std::u16string& headers,
                  DWORD* status, const WCHAR* accept = nullptr);
    // The size of a URL's file from HEAD, else from a GET of its first byte;
    // known false when the server tells none. status: the answer's status.
    DWORD ProbeSize(CHttpRequest& request, const std::u16string& url, uint64_t& length, bool& known, DWORD& status);
    // 1 when the URL's scheme, host and port are those of "szServer".
    bool IsOwnServer(const std::u16string& url) const;
    // The side's error table, proxy and sink on a request of a worker or a
    // transfer.
    void PrepareTransferRequest(CHttpRequest& request);
    std::u16string StartUrl() const;

    CWebDownloadShareSetting* Shared() const { return share; }
    void SetStatistics(tagSTATISTICS_SET* set) { statistics = set; }

    // Settings.
    std::u16string server;
    INTERNET_PORT webPort = 0;
    std::u16string parameters;
    std::u16string localFolder;
    int useHttps = 0;
    std::u16string user;
    int timeOut = 120;
    int excludeExternal = 0;
    int depthLimit = 0;
    std::u16string googleHost = u"www.google.";
    std::u16string bingHost = u"www.bing.com";
    std::vector<std::u16string> skipPrefixes;

    std::atomic<int> abortState{0};
    tagSTATISTICS_SET* statistics = nullptr;
    std::mutex lock;   // handed to the workers

private:
    friend struct tagCRAWL_WORKER;
    int AddRsc(const std::u16string& url, const FILETIME* time, uint64_t size, int itemFlag);
    void FlushPending(bool final);
    void AddListEntry(const std::u16string& name, bool folder, uint64_t size, const FILETIME& time);
    DWORD StartWorker(tagCRAWL_WORKER& w);
    void WorkerThread(tagCRAWL_WORKER* w);
    DWORD ListTree(const WCHAR* path, BYTE*& list, int32_t& capacity, bool foldersOnly);
    int AddAuthorizationHeader(CHttpRequest&) override { return 0; }
    bool Aborted() const { return closing.load(); }

    std::u16string m_password;
    CWebDownloadShareSetting* share = nullptr;
    tagCRAWL_WORKER workers[kCrawlWorkers];

    // EnumFolder's listing in progress.
    std::u16string listPath;
    DWORD listContext = 0;
    FILESYS_ENUM_CALLBACK listCallback = nullptr;
    int32_t* listCallbackData = nullptr;
    BYTE* pendingEntries = nullptr;
    int32_t pendingCapacity = 0;
    int32_t pendingUsed = 0;
    int pendingCount = 0;
    std::mutex pendingLock;
};

// Registers the web-download side kind with the engine's factory.
void RegisterWebDownloadSideKind();
