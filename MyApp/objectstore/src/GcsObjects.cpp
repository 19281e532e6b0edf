// Buckets, listings, object information, folders, renaming, times and
// small whole-object reads and writes of the GCS side.
#include "objectstore/SyncFileSysGcs.h"
#include "ObjectCore.h"

#include "ObjectListing.h"
#include "GcsText.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "filesys/StoredFileHeader.h"
#include "foundation/Buffers.h"
#include "foundation/FileList.h"
#include "foundation/Xml.h"
#include "net/HttpText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/time.h"

using gcstext::ChildText;
using gcstext::FreeList;
using gcstext::HttpDate;
using gcstext::IsSuccess;
using gcstext::kBadPath;
using gcstext::SameNoCase;
using gcstext::SkipDeclaration;
using gcstext::StripTrailingSlash;
using gcstext::ToFileTime;

namespace {

// Requests addressed to the service host name the bucket in their path;
// the current bucket is emptied for them and restored after.
struct ServiceAddressed {
    explicit ServiceAddressed(std::u16string& bucket) : bucket(bucket), kept(bucket) { bucket.clear(); }
    ~ServiceAddressed() { bucket = kept; }
    std::u16string& bucket;
    const std::u16string kept;
};

} // namespace

DWORD CSyncFileSys_GoogleStorage::ListBuckets(BYTE*& list, int32_t& capacity)
{
    NotifyLog(2, u"List Bucket.");
    if (!m_http.IsConnected()) return Fail(E_FAIL);
    m_http.RemoveAll();
    m_http.SetHeader(1, u"x-goog-project-id", m_settings.projectId.c_str());
    CBuf body(0, true);
    DWORD status = 0;
    DWORD result;
    {
        ServiceAddressed service(m_bucket);
        result = SendWithRetry(u"GET", u"/", nullptr, 0, 0, &body, &status, 0);
    }
    m_http.CloseRequest();
    if (result) return result;
    const char* text = reinterpret_cast<const char*>(body.Data());
    return text ? ParseBucketList(text, list, capacity) : 0;
}

DWORD CSyncFileSys_GoogleStorage::ParseBucketList(const char* text, BYTE*& list, int32_t& capacity)
{
    // A declared UTF-7 body names its buckets in that code page.
    UINT codePage = 65001;
    if (std::strncmp(text, "<?", 2) == 0) {
        const char* end = std::strstr(text, "?>");
        const char* enc = std::strstr(text, "encoding=");
        if (end && enc && enc < end && (strncasecmp(enc + 10, "utf-7", 5) == 0)) codePage = 65000;
    }
    const char* cursor = SkipDeclaration(text);
    CXmlTag root;
    CXmlError errors;
    if (root.Parse(&cursor, &errors) != 0) {
        CWString lines;
        errors.FormatErrors(lines);
        return SetErrorText(lines.GetText());
    }
    if (!root.name || !XmlNameEquals(root.name, "ListAllMyBucketsResult", true) || root.ChildCount() == 0) return 0;
    CXmlTag* buckets = root.FindElement("Buckets", 0, true);
    if (!buckets || buckets->ChildCount() == 0) {
        SetErrorText(u"No Buckets.");
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    RemoteNameDecoder decoder;
    RemoteNameDecoder_Init(&decoder, codePage, 0xDD);
    int32_t used = 0;
    for (int i = 0; i < buckets->ChildCount(); ++i) {
        const CXmlTag* b = buckets->Child(i);
        const char* name = b ? ChildText(b, "Name") : nullptr;
        const WCHAR* decoded = name ? RemoteNameDecoder_DecodeA(&decoder, name) : nullptr;
        if (!decoded || !*decoded) continue;
        std::u16string n = decoded;
        // The service writes ISO 8601 times; an HTTP date is read as well.
        SYSTEMTIME st{};
        FILETIME ft{};
        const CXmlTag* created = b->FindElement("CreationDate", 1, true);
        if (created && created->text && (ParseHttpDateA(created->text, &st) || ParseIso8601A(created->text, &st)))
            ft = ToFileTime(st);
        AddFileListItem(list, capacity, used, n.data(), FILE_ATTRIBUTE_DIRECTORY, 0, ft.dwLowDateTime,
                        ft.dwHighDateTime, 3);
    }
    RemoteNameDecoder_Free(&decoder);
    return 0;
}

bool CSyncFileSys_GoogleStorage::BucketExists(const std::u16string& bucket)
{
    BYTE* list = nullptr;
    int32_t capacity = 0;
    FreeList guard{list};
    if (ListBuckets(list, capacity) != 0) return false;
    return list && FindFileListItem(bucket.c_str(), list, capacity) != nullptr;
}

DWORD CSyncFileSys_GoogleStorage::CreateBucket(const std::u16string& bucket)
{
    NotifyLog(2, (u"CreateBucket " + bucket).c_str());
    m_http.RemoveAll();
    m_http.SetHeader(0, u"Content-Type", u"text/plain");
    m_http.SetHeader(1, u"x-goog-project-id", m_settings.projectId.c_str());
    m_bucket = bucket;
    CBuf body(0, true);
    DWORD status = 0;
    DWORD result = SendWithRetry(u"PUT", u"/", nullptr, 0, 0, &body, &status, 1);
    if (result && status == 409) result = 0;   // it exists already
    return Fail(result);
}

int CSyncFileSys_GoogleStorage::HeadObject(const WCHAR* path, CHttpExtHeaders& headers)
{
    if (!path || !*path) return 0;
    headers.RemoveAll();
    NotifyLog(2, (std::u16string(u"GetFileHead ") + path).c_str());
    std::u16string object;
    if (!SplitBucket(Encode(path, false), object)) {
        SetErrorText(kBadPath);
        return 0;
    }
    return ObjectCore::Head(*this, object.empty() ? u"/" : object, headers);
}

int CSyncFileSys_GoogleStorage::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size,
                                              DWORD* attributes, BYTE* precision)
{
    if (modified) *modified = FILETIME{};
    if (size) *size = 0;
    if (attributes) *attributes = 0;
    if (precision) *precision = 0;
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return 0;
    if (!path || !*path) return 2;
    std::u16string p = path;
    const bool folder = p.back() == u'/' || p.back() == u'\\';
    CHttpExtHeaders headers(2);
    int found = HeadObject(p.c_str(), headers);
    bool isFolder = folder;
    if (!found && !folder && !m_closing && IsReachable()) {
        // A folder named without its trailing separator, or a bucket.
        std::u16string bare = p;
        StripTrailingSlash(bare);
        const size_t from = bare[0] == u'/' ? 1 : 0;
        if (bare.find(u'/', from) == std::u16string::npos) {
            if (!BucketExists(gcstext::LowerAscii(bare.substr(from)))) return 0;
            if (attributes) *attributes = FILE_ATTRIBUTE_DIRECTORY;
            return 2;
        }
        found = HeadObject((p + u"/").c_str(), headers);
        isFolder = found != 0;
    }
    if (!found) return 0;
    return ObjectCore::HeadInfo(headers, u"x-goog-meta-lastmodified", isFolder, modified, size, attributes, precision);
}

int CSyncFileSys_GoogleStorage::QueryListedTime(const WCHAR* path, FILETIME* listed)
{
    return ObjectCore::ListedTime(*this, path, listed, 2);
}

DWORD CSyncFileSys_GoogleStorage::ListObjects(const WCHAR* path, BYTE*& list, int32_t& capacity,
                                              std::u16string& marker, int depth, DWORD flags)
{
    std::u16string p = path ? path : u"";
    if (p.empty() || p == u"/" || p == u"/*.*") {
        marker.clear();
        return ListBuckets(list, capacity);
    }
    if (p.size() >= 4 && p.compare(p.size() - 4, 4, u"/*.*") == 0) p.resize(p.size() - 3);
    const size_t bucketStart = p[0] == u'/' ? 1 : 0;
    const size_t bucketEnd = p.find(u'/', bucketStart);
    const size_t prefixLength = bucketEnd == std::u16string::npos ? 0 : p.size() - bucketEnd - 1;
    std::u16string object;
    const std::u16string encodedPath = Encode(p.c_str(), false);
    if (encodedPath.empty()) return SetErrorText(u"The name cannot be kept on the server as it is.");
    SplitBucket(encodedPath, object);
    const std::u16string prefix = object.empty() ? object : object.substr(1);
    if (!m_http.IsConnected()) return Fail(E_FAIL);

    const bool oneLevel = ObjectCore::ListsOneLevel(*this, prefix, prefix, depth, flags);

    std::u16string query;
    const std::u16string encodedMarker = marker.empty() ? std::u16string() : gcstext::EncodedWith(0xC1, marker);
    if (!prefix.empty()) {
        query = u"/?prefix=" + prefix;
        if (!marker.empty()) query += u"&marker=" + encodedMarker;
        query += u"&max-keys=1000";
    } else {
        query = u"/?";
        if (!marker.empty()) query += u"marker=" + encodedMarker + u"&";
        query += u"max-keys=1000";
    }
    if (oneLevel) query += u"&delimiter=/";
    if (m_bucket.empty()) query = u"/";

    return ObjectCore::ListPage(*this, query, list, capacity, marker, prefixLength, !prefix.empty(), oneLevel, flags,
                                true);
}

DWORD CSyncFileSys_GoogleStorage::ParseListing(const char* body, BYTE*& list, int32_t& capacity,
                                               std::u16string& marker, const std::u16string& askedMarker,
                                               size_t prefixLength, bool hasPrefix, bool oneLevel, DWORD flags)
{
    return ObjectCore::ParseListing(*this, body, list, capacity, marker,
                                    {askedMarker, prefixLength, hasPrefix, oneLevel, flags});
}

DWORD CSyncFileSys_GoogleStorage::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int,
                                             DWORD flags)
{
    list = nullptr;
    capacity = 0;
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return GetLastErrorCode();
    std::u16string marker;
    DWORD result = 0;
    do {
        BYTE* page = nullptr;
        int32_t pageCapacity = 0;
        const std::u16string asked = marker;
        for (int attempt = 0; attempt < 5 && !m_closing; ++attempt) {
            std::free(page);
            page = nullptr;
            pageCapacity = 0;
            marker = asked;
            result = ListObjects(path, page, pageCapacity, marker, depth, flags);
            // Held back after time-outs: another attempt would not be sent.
            if (result == 0 || result == ERROR_PATH_NOT_FOUND || !IsReachable()) break;
        }
        if (result == 0 && page) MergeFileLists(list, capacity, page, pageCapacity, 0);
        std::free(page);
        if (result) break;
    } while (!marker.empty() && !m_closing);
    if (result) {
        std::free(list);
        list = nullptr;
        capacity = 0;
    }
    return result;
}

DWORD CSyncFileSys_GoogleStorage::RemoveFile(const WCHAR* path, int, int)
{
    if (!path || !*path) return Fail(E_INVALIDARG);
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return GetLastErrorCode();
    std::u16string object;
    if (!SplitBucket(Encode(path, false), object)) return SetErrorText(kBadPath);
    m_http.RemoveAll();
    DWORD status = 0;
    const DWORD result = SendWithRetry(u"DELETE", object.c_str(), nullptr, 0, 0, nullptr, &status, 1);
    if (status == 404) return Fail(ERROR_FILE_NOT_FOUND);
    return result;
}

DWORD CSyncFileSys_GoogleStorage::RemoveFolder(const WCHAR* path)
{
    if (!path || !*path) return 0;
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return GetLastErrorCode();
    NotifyLog(2, (std::u16string(u"RemoveDir ") + path).c_str());
    std::u16string object;
    // A bucket is never removed, as in the other stores.
    if (!SplitBucket(Encode(path, true), object) || object.empty() || object == u"/") return 0;
    m_http.RemoveAll();
    DWORD status = 0;
    const DWORD result = SendWithRetry(u"DELETE", object.c_str(), nullptr, 0, 0, nullptr, &status, 1);
    // A folder that is only implied by the names below it has no marker:
    // there is nothing to remove, as S3 answers such a delete.
    if (status == 404) return Fail(0);
    return result;
}

DWORD CSyncFileSys_GoogleStorage::MakeFolder(const WCHAR* path)
{
    if (!path || !*path || std::u16string(path) == u"/") return 0;
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return GetLastErrorCode();
    NotifyLog(2, (std::u16string(u"CreateDir ") + path).c_str());
    std::u16string object;
    const std::u16string encoded = Encode(path, true);
    if (encoded.empty()) return SetErrorText(u"The name cannot be kept on the server as it is.", path);
    if (SplitBucket(encoded, object) && !object.empty() && object != u"/") {
        m_busy = true;
        m_http.RemoveAll();
        DWORD status = 0;
        const DWORD result = SendWithRetry(u"PUT", object.c_str(), nullptr, 0, 0, nullptr, &status, 1);
        m_busy = false;
        return result;
    }
    const std::u16string bucket = m_bucket;
    if (BucketExists(bucket)) return 0;
    return CreateBucket(bucket);
}

// The copy carries the object's own metadata only: hash, generation and
// other service headers of the HEAD answer are no request headers.
void CSyncFileSys_GoogleStorage::KeepUserMetadata()
{
    CHttpExtHeaders kept(2);
    for (int i = 0; i < m_http.GetCount(1); ++i) {
        const CHttpHdrValue* h = m_http.GetAt(1, i);
        if (h->name.rfind(u"x-goog-meta-", 0) == 0) kept.SetHeader(1, h->name.c_str(), h->GetValue(0));
    }
    const WCHAR* type = m_http.GetHeader(0, u"content-type");
    const std::u16string contentType = type ? type : u"";
    m_http.RemoveAll();
    m_http.AppendFrom(kept);
    if (!contentType.empty()) m_http.SetHeader(0, u"Content-Type", contentType.c_str());
}

// A copy within the store, path form: the service host, the bucket in the
// path.
DWORD CSyncFileSys_GoogleStorage::CopyOnto(const std::u16string& sourceEncoded, const std::u16string& targetEncoded)
{
    m_http.SetHeader(1, u"x-goog-meta-bucket", m_bucket.c_str());
    std::u16string source = sourceEncoded;
    if (source.empty() || source[0] != u'/') source.insert(source.begin(), u'/');
    m_http.SetHeader(1, u"x-goog-copy-source", source.c_str());
    m_http.SetHeader(1, u"x-goog-metadata-directive", u"REPLACE");
    std::u16string target = targetEncoded;
    if (target.empty() || target[0] != u'/') target.insert(target.begin(), u'/');
    CBuf body(0, true);
    DWORD status = 0;
    DWORD result;
    {
        ServiceAddressed service(m_bucket);
        result = SendWithRetry(u"PUT", target.c_str(), nullptr, 0, 0, &body, &status, 0);
    }
    m_http.CloseRequest();
    if (result == 0 && !IsSuccess(status)) result = Fail(E_FAIL);
    return result;
}

DWORD CSyncFileSys_GoogleStorage::RenameFile(const WCHAR* oldPath, const WCHAR* newPath)
{
    if (!oldPath || !*oldPath || !newPath || !*newPath) return Fail(E_INVALIDARG);
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return GetLastErrorCode();
    NotifyLog(2, (std::u16string(u"Rename ") + oldPath + u" to " + newPath).c_str());
    const std::u16string from = Encode(oldPath, false), to = Encode(newPath, false);
    std::u16string fromObject, toObject;
    if (!SplitBucket(from, fromObject) || !SplitBucket(to, toObject)) return SetErrorText(kBadPath);
    CHttpExtHeaders source(2);
    if (!HeadObject(oldPath, source)) return GetLastErrorCode() ? GetLastErrorCode() : Fail(ERROR_FILE_NOT_FOUND);
    SplitBucket(to, toObject);   // the new path's bucket is current for the copy
    m_http.RemoveAll();
    m_http.AppendFrom(source);
    KeepUserMetadata();
    const DWORD result = CopyOnto(from, to);
    if (result) return result;
    RemoveFile(oldPath, 0, 0);
    return 0;
}

int CSyncFileSys_GoogleStorage::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    if (!path || !*path || !modified || modified->dwHighDateTime == 0) return 0;
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return 0;
    NotifyLog(2, (std::u16string(u"SetFileTime ") + path).c_str());
    const std::u16string encoded = Encode(path, false);
    std::u16string object;
    if (!SplitBucket(encoded, object)) {
        SetErrorText(kBadPath);
        return 0;
    }
    CHttpExtHeaders source(2);
    if (!HeadObject(path, source)) return 0;
    m_http.RemoveAll();
    m_http.AppendFrom(source);
    KeepUserMetadata();
    m_http.SetHeader(1, u"x-goog-meta-lastmodified", HttpDate(*modified).c_str());
    return CopyOnto(encoded, encoded) == 0 ? 1 : 0;
}

DWORD CSyncFileSys_GoogleStorage::ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet)
{
    return ObjectCore::ReadData(*this, path, out, maximum, quiet,
                                [&](std::u16string& p) { return SplitBucket(Encode(path, false), p); });
}

DWORD CSyncFileSys_GoogleStorage::WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet)
{
    return ObjectCore::WriteData(
        *this, data, length, quiet, [&](std::u16string& p) { return SplitBucket(Encode(path, false), p); },
        [] {});
}

