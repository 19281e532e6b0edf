// Listings of the web-download tree (crawled on the first listing), item
// information by HEAD, and the crawl cache "_cache.save".
#include "webdav/SyncFileSysWebDownload.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "foundation/Buffers.h"
#include "foundation/FileList.h"
#include "foundation/FileUtils.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/winhttp.h"
#include "platform/wstr.h"
#include "tasks/LegacyArchive.h"

namespace {

constexpr char kCacheMarker[8] = "VYK_FDS";
constexpr uint32_t kCacheVersion = 0x3B000102;
constexpr size_t kQueueRecord = 5 * 4;

std::u16string Normalized(const WCHAR* path)
{
    std::u16string p = path ? path : u"";
    for (auto& c : p)
        if (c == u'\\') c = u'/';
    const size_t all = p.find(u"/*.*");
    if (all != std::u16string::npos) p.resize(all + 1);
    while (p.size() > 1 && p.back() == u'/') p.pop_back();
    return p;
}

void ReadMarker(CLegacyArchive& ar)
{
    char marker[8];
    ar.Read(marker, 8);
    if (std::memcmp(marker, kCacheMarker, 8) != 0) throw CLegacyArchiveError("the cache marker is missing");
}

}   // namespace

// --- listings ---

DWORD CSyncFileSys_WebDownload::ListTree(const WCHAR* rawPath, BYTE*& list, int32_t& capacity, bool foldersOnly)
{
    const std::u16string path = Normalized(rawPath);
    int32_t used = 0;
    const auto add = [&](std::u16string name, bool folder, uint64_t size, const FILETIME& time) {
        if (folder) name += u'/';
        FILE_LIST_ITEM* e = AddFileListItem(list, capacity, used, name.data(),
                                            folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL,
                                            folder ? 0 : int64_t(size), folder ? 0 : time.dwLowDateTime,
                                            folder ? 0 : time.dwHighDateTime, 3);
        return e != nullptr;
    };
    std::lock_guard<std::recursive_mutex> guard(share->lock);
    if (path.empty() || path == u"/") {
        for (int i = 0; i < share->tree.GetSiteCount(); ++i)
            if (!add(*share->tree.GetSite(i)->host, true, 0, FILETIME{})) return SetSystemError(E_OUTOFMEMORY);
        return 0;
    }
    std::u16string host;
    const WCHAR* restText = SplitSitePath(path.c_str(), host);
    CWebDownload_RscSite* site = share->tree.FindSite(host.c_str());
    // A folder nothing was found in lists empty, as the folders of an
    // object store do.
    if (!site) return 0;
    std::u16string prefix = restText ? restText : u"";
    if (prefix == u"/") prefix.clear();
    // One level: the folders the items' paths make, then the files.
    std::vector<std::u16string> folders;
    std::vector<const CWebDownload_RscItem*> files;
    for (const auto& item : site->items) {
        if (!item->name) continue;
        const std::u16string& name = *item->name;
        if (name.size() <= prefix.size() + 1 || name[prefix.size()] != u'/' ||
            (!prefix.empty() && WcsNICmp(name.c_str(), prefix.c_str(), prefix.size()) != 0))
            continue;
        const std::u16string rest = name.substr(prefix.size() + 1);
        const size_t slash = rest.find(u'/');
        if (slash == std::u16string::npos) {
            files.push_back(item.get());
            continue;
        }
        const std::u16string folder = rest.substr(0, slash);
        bool seen = false;
        for (const auto& f : folders)
            if (WcsICmp(f.c_str(), folder.c_str()) == 0) seen = true;
        if (!seen) folders.push_back(folder);
    }
    for (const auto& f : folders)
        if (!add(f, true, 0, FILETIME{})) return SetSystemError(E_OUTOFMEMORY);
    for (const CWebDownload_RscItem* item : files)
        if (!foldersOnly && !add(item->name->substr(prefix.size() + 1), false, item->size, item->time))
            return SetSystemError(E_OUTOFMEMORY);
    return 0;
}

DWORD CSyncFileSys_WebDownload::EnsureCrawled()
{
    if (!share || share->crawlState == 2) return 0;
    if (!IsConnected()) return E_FAIL;
    // The objects of one task share one crawl: the first one runs it (an
    // object of its own, such as a transfer worker's, reads the cache).
    std::lock_guard<std::mutex> once(share->crawlLock);
    if (share->crawlState == 2) return 0;
    const DWORD r = Crawl(0);
    return Aborted() ? ERROR_CANCELLED : r;
}

DWORD CSyncFileSys_WebDownload::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int, int, DWORD flags)
{
    list = nullptr;
    capacity = 0;
    if (!IsConnected() || !share) {
        SetLastErrorCode(E_FAIL);
        return E_FAIL;
    }
    if (flags & 2) return 0;
    if (EnsureCrawled() == ERROR_CANCELLED) {
        SetLastErrorCode(ERROR_CANCELLED);
        return ERROR_CANCELLED;
    }
    const DWORD r = ListTree(path, list, capacity, (flags & 1) != 0);
    if (r) {
        std::free(list);
        list = nullptr;
        capacity = 0;
        return r;
    }
    if (!list) {
        // An empty listing is a block with a count of 0.
        list = static_cast<BYTE*>(std::calloc(1, kFileListBlockSize));
        if (!list) return SetSystemError(E_OUTOFMEMORY);
        capacity = kFileListBlockSize;
    }
    SetLastErrorCode(0);
    return 0;
}

DWORD CSyncFileSys_WebDownload::EnumFolder(const WCHAR* path, DWORD callerFlags, FILESYS_ENUM_CALLBACK callback,
                                           int32_t* record)
{
    if (!callback) return 0;
    listPath = path ? path : u"";
    listContext = callerFlags;
    listCallback = callback;
    listCallbackData = record;
    BYTE* list = nullptr;
    int32_t capacity = 0;
    DWORD result = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        result = ListFolder(path, list, capacity, record ? record[6] : 1, record ? record[0] : 0, 0);
        if (result == 0 || result == ERROR_PATH_NOT_FOUND || Aborted()) break;
        std::free(list);
        list = nullptr;
        capacity = 0;
    }
    callback(path, callerFlags, list, capacity, result, record);
    std::free(list);
    listPath.clear();
    listContext = 0;
    listCallback = nullptr;
    listCallbackData = nullptr;
    return result;
}

int CSyncFileSys_WebDownload::QueryFileInfo(const WCHAR* rawPath, FILETIME* modified, ULONGLONG* size,
                                            DWORD* attributes, BYTE* precision)
{
    if (modified) *modified = FILETIME{};
    if (size) *size = 0;
    if (attributes) *attributes = 0;
    if (precision) *precision = 0;
    if (!rawPath || !*rawPath || !share) return 0;
    const std::u16string path = Normalized(rawPath);
    if (path != u"/") EnsureCrawled();
    const auto folder = [&] {
        if (attributes) *attributes = FILE_ATTRIBUTE_DIRECTORY;
        return 2;
    };
    if (path == u"/") return folder();
    std::u16string url;
    FILETIME time{};
    {
        std::lock_guard<std::recursive_mutex> guard(share->lock);
        CWebDownload_RscItem* item = share->tree.FindItem(path.c_str());
        if (!item) {
            std::u16string host;
            const WCHAR* rest = SplitSitePath(path.c_str(), host);
            CWebDownload_RscSite* site = share->tree.FindSite(host.c_str());
            if (!site) return 0;
            if (!rest) return folder();
            CArrayT<CWebDownload_RscItem*> under;
            return share->tree.ListItems(path.c_str(), under) ? folder() : 0;
        }
        if (!item->url) return 0;
        url = *item->url;
        time = item->time;
    }
    // The headers only: a large item is never read into memory.
    DWORD status = 0;
    uint64_t length = 0;
    bool known = false;
    const DWORD r = ProbeSize(api, url, length, known, status);
    if (r || status < 200 || status > 299) {
        if (status == 404) {
            SetLastErrorCode(0);
            return 0;
        }
        SetLastErrorCode(r ? r : status);
        return -1;
    }
    if (known) {
        // Listings show the real size from now on.
        std::lock_guard<std::recursive_mutex> guard(share->lock);
        if (CWebDownload_RscItem* item = share->tree.FindItem(path.c_str()); item && item->size != length) {
            item->size = length;
            share->dirty = true;
        }
    }
    if (size) *size = known ? length : 1;
    if (modified) *modified = time;
    if (attributes) *attributes = FILE_ATTRIBUTE_NORMAL;
    if (precision) *precision = 3;
    SetLastErrorCode(0);
    return 1;
}

DWORD CSyncFileSys_WebDownload::ProbeSize(CHttpRequest& request, const std::u16string& url, uint64_t& length,
                                          bool& known, DWORD& status)
{
    known = false;
    length = 0;
    status = 0;
    DWORD r = OpenUrl(request, u"HEAD", url, u"Cache-Control: no-cache\r\n", &status);
    std::u16string text = ResponseHeader(request, u"Content-Length");
    request.CloseRequest();
    if (r == 0 && status >= 200 && status < 300 && !text.empty()) {
        length = std::strtoull(Utf8FromWide(text).c_str(), nullptr, 10);
        known = true;
        return 0;
    }
    if (status == kHttpNoStatus) return r ? r : E_FAIL;
    if (status >= 300 && status != 405 && status != 501) return r;
    // No length in the head (or no HEAD): the first byte tells the size.
    r = OpenUrl(request, u"GET", url, u"Cache-Control: no-cache\r\nRange: bytes=0-0\r\n", &status);
    const std::u16string range = ResponseHeader(request, u"Content-Range");
    text = ResponseHeader(request, u"Content-Length");
    request.CloseRequest();
    const size_t slash = range.rfind(u'/');
    if ((status == 206 || status == 416) && slash != std::u16string::npos && slash + 1 < range.size() &&
        range[slash + 1] != u'*') {
        length = std::strtoull(Utf8FromWide(range.substr(slash + 1)).c_str(), nullptr, 10);
        known = true;
        status = 200;
        return 0;
    }
    if (r == 0 && status >= 200 && status < 300 && !text.empty()) {
        length = std::strtoull(Utf8FromWide(text).c_str(), nullptr, 10);
        known = true;
    }
    return r;
}

// --- the crawl cache ---

void CSyncFileSys_WebDownload::WriteCrawlCache(CLegacyArchive& ar)
{
    std::lock_guard<std::recursive_mutex> guard(share->lock);
    ar.Write(kCacheMarker, 8);
    ar.WriteU32(kCacheVersion);
    WriteArchiveText(ar, server.c_str());
    WriteArchiveText(ar, parameters.c_str());
    ar.WriteCount(share->queue.size());
    std::vector<uint8_t> block;
    for (const auto& e : share->queue) {
        const uint32_t bytes = uint32_t((e.url.size() + 1) * 2);
        const uint32_t offset = uint32_t(block.size());
        ar.WriteU32(uint32_t(e.depth));
        ar.WriteU32(uint32_t(e.visited));
        ar.WriteU32(0);
        ar.WriteU32(bytes);
        ar.WriteU32(offset);
        for (char16_t c : e.url) {
            block.push_back(uint8_t(c));
            block.push_back(uint8_t(c >> 8));
        }
        block.push_back(0);
        block.push_back(0);
        while (block.size() % 4) block.push_back(0);
    }
    ar.WriteCount(block.size());
    ar.Write(block.data(), block.size());
    ar.Write(kCacheMarker, 8);
    share->tree.Serialize(ar);
}

int CSyncFileSys_WebDownload::ReadCrawlCache(const uint8_t* data, size_t size)
{
    if (!share || !data || size == 0) return 0;
    CLegacyArchive ar(data, size, true);
    std::vector<tagCHTML_ITEM> queue;
    CWebDownload_RscRoot tree;
    try {
        ReadMarker(ar);
        ar.ReadU32();   // any version
        std::u16string storedServer, storedParameters;
        ReadArchiveString(ar, storedServer);
        ReadArchiveString(ar, storedParameters);
        // Another site or other search words: not this task's crawl.
        if (storedServer != server || storedParameters != parameters) return 0;
        const uint64_t count = ar.ReadCount();
        if (count > ar.Remaining() / kQueueRecord) throw CLegacyArchiveError("the queue count runs past the end");
        struct Entry {
            uint32_t depth, visited, bytes, offset;
        };
        std::vector<Entry> entries(static_cast<size_t>(count));
        for (auto& e : entries) {
            e.depth = ar.ReadU32();
            e.visited = ar.ReadU32();
            ar.ReadU32();
            e.bytes = ar.ReadU32();
            e.offset = ar.ReadU32();
        }
        const uint64_t blockSize = ar.ReadCount();
        if (blockSize > ar.Remaining()) throw CLegacyArchiveError("the queue data runs past the end");
        std::vector<uint8_t> block(static_cast<size_t>(blockSize));
        ar.Read(block.data(), block.size());
        queue.reserve(entries.size());
        for (const auto& e : entries) {
            if (e.bytes < 4 || e.bytes % 2 || e.offset % 2 || uint64_t(e.offset) + e.bytes > block.size() ||
                e.depth > 0x7FFFFFFF || e.visited > 1)
                throw CLegacyArchiveError("a queue entry lies outside its data");
            tagCHTML_ITEM item;
            item.depth = int32_t(e.depth);
            item.visited = int32_t(e.visited);
            const size_t units = e.bytes / 2 - 1;
            item.url.resize(units);
            for (size_t i = 0; i < units; ++i) {
                const char16_t c = char16_t(block[e.offset + 2 * i] | (block[e.offset + 2 * i + 1] << 8));
                if (c == 0) throw CLegacyArchiveError("a queued URL holds a NUL");
                item.url[i] = c;
            }
            if (block[e.offset + e.bytes - 2] || block[e.offset + e.bytes - 1])
                throw CLegacyArchiveError("a queued URL has no terminator");
            queue.push_back(std::move(item));
        }
        ReadMarker(ar);
        tree.Serialize(ar);
    } catch (const CLegacyArchiveError& e) {
        NotifyLog(4, (u"The crawl cache is damaged and was ignored (" + WideFromUtf8(e.what()) + u").").c_str());
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> guard(share->lock);
    share->queue = std::move(queue);
    share->tree.sites.swap(tree.sites);
    return 1;
}

int CSyncFileSys_WebDownload::LoadCrawlCache()
{
    if (localFolder.empty()) return 0;
    const std::u16string path = localFolder + kWebDownloadCacheName;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return 0;
    CBuf bytes;
    if (!ReadWholeFileToBuf(path.c_str(), bytes) || bytes.Size() == 0) return 0;
    return ReadCrawlCache(bytes.Data(), bytes.Size());
}

int CSyncFileSys_WebDownload::SaveLearntSizes()
{
    // Objects of one task that did not share their state each learnt some
    // sizes: what the cache on disk knows already is kept.
    static std::mutex cacheLock;
    std::lock_guard<std::mutex> guard(cacheLock);
    CBuf bytes;
    const std::u16string path = localFolder + kWebDownloadCacheName;
    if (!localFolder.empty() && ReadWholeFileToBuf(path.c_str(), bytes) && bytes.Size()) {
        auto* other = new (std::nothrow) CWebDownloadShareSetting;
        CWebDownloadShareSetting* own = share;
        if (other) {
            share = other;
            const int read = ReadCrawlCache(bytes.Data(), bytes.Size());
            share = own;
            if (read == 1) {
                std::lock_guard<std::recursive_mutex> treeGuard(own->lock);
                for (int s = 0; s < other->tree.GetSiteCount(); ++s) {
                    const CWebDownload_RscSite* site = other->tree.GetSite(s);
                    CWebDownload_RscSite* mine = own->tree.FindSite(site->host->c_str());
                    for (int i = 0; mine && i < site->GetItemCount(); ++i) {
                        const CWebDownload_RscItem* item = site->GetItem(i);
                        CWebDownload_RscItem* match = item->name ? mine->FindItem(item->name->c_str()) : nullptr;
                        if (match && match->size == 1 && item->size != 1) match->size = item->size;
                    }
                }
            }
            other->Release();
        }
    }
    return SaveCrawlCache();
}

int CSyncFileSys_WebDownload::SaveCrawlCache()
{
    if (localFolder.empty() || !share) return 0;
    CLegacyArchive ar;
    WriteCrawlCache(ar);
    const std::u16string path = localFolder + kWebDownloadCacheName;
    const std::u16string temp = path + u".tmp";
    CreateDirectoryTree(localFolder.c_str(), 0, 0);
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    DWORD written = 0;
    const bool ok = WriteFile(h, ar.Bytes().data(), DWORD(ar.Bytes().size()), &written, nullptr) &&
                    written == ar.Bytes().size();
    CloseHandle(h);
    // The old cache stays until the new one is whole.
    if (!ok || !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temp.c_str());
        return 0;
    }
    share->dirty = false;
    return 1;
}
