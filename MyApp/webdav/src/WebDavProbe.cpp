// What a WebDAV server can do, learnt once per server and user: the root
// folder listed, a test page uploaded, its time set, a range asked of an
// existing file and the page removed. The results go into the "DAV:"
// sections of the feature cache, so that connections within 7 days skip
// the upload.
#include <cstdlib>
#include <cstring>

#include "foundation/Buffers.h"
#include "foundation/Calendar.h"
#include "foundation/FeatureCache.h"
#include "foundation/FileList.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "tasks/GlobalSettings.h"
#include "webdav/SyncFileSysWebDav.h"

namespace {

constexpr int kCacheVersion = 65538;
constexpr uint32_t kCacheLifetime = 604800;   // seconds
constexpr int kUploadTries = 5;
constexpr int kTestNames = 20;

// "tmpmdmt", decimal digits, ".htm", in any case.
bool IsTestName(const std::u16string& name)
{
    if (name.size() < 11 || WcsNICmp(name.c_str(), u"tmpmdmt", 7) != 0) return false;
    size_t i = 7;
    while (i < name.size() && name[i] >= u'0' && name[i] <= u'9') ++i;
    return name.size() - i == 4 && WcsICmp(name.c_str() + i, u".htm") == 0;
}

std::u16string TestName(int counter) { return counter ? WcsFormat(u"tmpmdmt%d.htm", counter) : u"tmpmdmt.htm"; }

FILETIME NowUtc()
{
    SYSTEMTIME st;
    GetSystemTime(&st);
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

std::u16string CacheSection(const std::u16string& server, const std::u16string& user)
{
    WCHAR section[kFeatureCacheKeySize + 1] = {};
    MakeFeatureCacheKey(u"DAV", server.c_str(), user.c_str(), section);
    return section;
}

}   // namespace

bool CSyncFileSysWebDav::IsOwnTestPage(const std::u16string& path)
{
    CBuf bytes;
    return ReadFileData(path.c_str(), &bytes, 64, 1) == 0 && bytes.Size() == kProbeTestPageSize &&
           std::memcmp(bytes.Data(), kProbeTestPage, kProbeTestPageSize) == 0;
}

int CSyncFileSysWebDav::ProbeCapabilities(const WCHAR* folder)
{
    if (ownServer || CON_DEV) {
        probed = 3;
        Writable = 1;
        SupportMD5 = 1;
        DavSupport = 1;
        SupportListInfinity = CON_DEV && !ownServer ? 0 : ownServer == 2 ? 1 : -1;
        SetLastModifiedWhenUpload = 1;
        listHasExactTimes = 1;
        SSTime_F = SSTime_M;
        return 3;
    }
    SSTime_F = SSTime_M - 1;
    if (const int cached = LoadCachedCapabilities(); cached > 0) {
        if (!rootDir.empty()) MakeFolderTree(rootDir.c_str(), 0, 0, 0);
        return cached;
    }
    std::u16string probe = folder && *folder ? folder : u"/";
    for (WCHAR& c : probe)
        if (c == u'\\') c = u'/';
    if (probe.back() != u'/') probe.push_back(u'/');
    if (probe.size() > 291) probe.resize(291);

    NotifyLog(5, WcsFormat(u"Get file list of [%s].", probe.c_str()).c_str());
    BYTE* list = nullptr;
    int32_t capacity = 0;
    DWORD listed = ListFolderOnce(probe.c_str(), list, capacity, 1, 0);
    if (listed == ERROR_PATH_NOT_FOUND) {
        MakeFolderTree(probe.c_str(), 0, 0, 0);
        listed = 0;
    } else if (listed && abortState == 0) {
        std::free(list);
        list = nullptr;
        listed = ListFolderOnce(probe.c_str(), list, capacity, 1, 0);
    }
    bool scanned = false;
    std::u16string testPath;
    int level = 0;
    if (listed == 0) {
        scanned = true;
        // The names of the pattern that other files have, and a file to ask a range of.
        std::u16string candidate, leftover;
        uint64_t candidateSize = 0;
        bool taken[kTestNames] = {};
        CFileListWalk walk(list, capacity);
        while (const FILE_LIST_ITEM* item = walk.Next()) {
            if (closing) break;
            if (item->folder) continue;
            const std::u16string name = item->Name();
            if (candidate.empty() && name.size() < 260 && item->size > 256 && uint64_t(item->size) < 0xFFFFFFF0ull) {
                candidate = name;
                candidateSize = uint64_t(item->size);
            }
            if (!IsTestName(name)) continue;
            // Ours only when the content is the test page: a user's file of
            // that name and size stays.
            if (item->size == int64_t(kProbeTestPageSize) && IsOwnTestPage(probe + name)) {
                RemoveFile((probe + name).c_str(), 0, 0);
                leftover = name;
                break;
            }
            for (int i = 0; i < kTestNames; ++i)
                if (WcsICmp(TestName(i).c_str(), name.c_str()) == 0) taken[i] = true;
        }
        std::u16string test = leftover;
        for (int i = 0; test.empty() && i < kTestNames; ++i)
            if (!taken[i]) test = TestName(i);
        if (!test.empty()) testPath = probe + test;
        if (rangeUntested) {
            if (candidate.empty()) ProbeRange(probe.c_str(), 0xFFFFFFF0u);
            else ProbeRange((probe + candidate).c_str(), uint32_t(candidateSize));
        }
        level = testPath.empty() ? 0 : 1;
    } else if (listed != ERROR_ACCESS_DENIED) {
        NotifyLog(5, WcsFormat(u"[%s] may not be a valid folder.", probe.c_str()).c_str());
    }
    std::free(list);
    if (GlobalSettings().bDonotDetectServerFeature) return 0;

    bool uploaded = false;
    if (!closing && level != 0 && abortState == 0) {
        for (int i = 0; i < kUploadTries && !uploaded; ++i) {
            const DWORD w = WriteFileData(testPath.c_str(), kProbeTestPage, kProbeTestPageSize, 1);
            if (w == 0) uploaded = true;
            else if (w == DWORD(E_ACCESSDENIED) || closing) break;
        }
    }
    if (uploaded) {
        level = 2;
        if (!closing && abortState == 0) {
            const FILETIME now = NowUtc();
            if (ChangeFileTime(testPath.c_str(), &now)) SSTime_F = SSTime_M;
        }
    }
    if (scanned && !testPath.empty() && abortState == 0) RemoveFile(testPath.c_str(), 0, 0);
    if (uploaded && !closing && abortState == 0) {
        SaveCachedCapabilities(level);
        return 1;
    }
    return level == 1 || level == 2 ? -1 : 0;
}

DWORD CSyncFileSysWebDav::ProbeRange(const WCHAR* path, uint32_t size)
{
    closing = false;
    std::u16string object;
    if (const DWORD r = FormObject(path, false, object)) return r;
    api.RemoveAll();
    const uint32_t half = size / 2;
    const uint32_t last = size - 1 < half + 100 ? size - 1 : half + 100;
    api.SetHeader(0, u"Range", WcsFormat(u"bytes=%u-%u", half, last).c_str());
    DWORD status = 0;
    const DWORD r = SendRequest(u"GET", object.c_str(), nullptr, 0, 0, nullptr, &status);
    if (api.GetCurrentRequest()) {
        CHttpExtHeaders headers(0);
        api.GetResponseHeaders(&headers);
        const WCHAR* ranges = headers.GetHeader(0, u"Accept-Ranges");
        if (ranges && WcsICmp(ranges, u"none") == 0) SupportResume = 0;
    }
    api.CloseRequest();
    rangeUntested = 0;
    return r;
}

int CSyncFileSysWebDav::LoadCachedCapabilities()
{
    const uint32_t now = SecondsSince2000();
    void* token = LockFeatureCache(this);
    const std::u16string section = CacheSection(szServer, szUser);
    const auto get = [&](const WCHAR* name, int fallback) {
        return ReadFeatureCacheInt(token, section.c_str(), name, fallback);
    };
    int level = 0;
    const uint32_t cached = uint32_t(get(u"CacheTime", 0));
    if (get(u"Version", 0) >= kCacheVersion && cached != 0) {
        SSTime_F = get(u"SSTime_F", 15);
        SSTime_M = get(u"SSTime_M", 16);
        SetLastModifiedWhenUpload = get(u"SetLastModifiedWhenUpload", 0);
        SupportListInfinity = get(u"SupportListInfinity", 0);
        DavSupport = get(u"DavSupport", 1);
        CON_DEV = get(u"CON_DEV", 1);
        Writable = get(u"Writable", 1);
        SupportMD5 = get(u"SupportMD5", 1);
        // Unsigned: a time in the future does not count as fresh.
        if (now - cached <= kCacheLifetime) {
            SupportResume = get(u"SupportResume", 1);
            level = get(u"ZoneDetectLevel", 0);
        }
    }
    UnlockFeatureCache(token);
    return level;
}

void CSyncFileSysWebDav::SaveCachedCapabilities(int level)
{
    void* token = LockFeatureCache(this);
    const std::u16string section = CacheSection(szServer, szUser);
    const auto put = [&](const WCHAR* name, int value) { WriteFeatureCacheInt(token, section.c_str(), name, value); };
    put(u"Version", kCacheVersion);
    put(u"SSTime_F", SSTime_F);
    put(u"SSTime_M", SSTime_M);
    put(u"SetLastModifiedWhenUpload", SetLastModifiedWhenUpload);
    put(u"SupportListInfinity", SupportListInfinity);
    put(u"DavSupport", DavSupport);
    put(u"CON_DEV", CON_DEV);
    put(u"Writable", Writable);
    put(u"SupportMD5", SupportMD5);
    put(u"CacheTime", int(SecondsSince2000()));
    put(u"ZoneDetectLevel", level);
    put(u"SupportResume", SupportResume);
    UnlockFeatureCache(token);
}
