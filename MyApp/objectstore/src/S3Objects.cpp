// Buckets, listings, object information, folders, renaming, times and
// small whole-object reads and writes of the S3 side.
#include "objectstore/SyncFileSysS3.h"
#include "ObjectCore.h"

#include "ObjectListing.h"
#include "S3Text.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>
#include <algorithm>

#include "filesys/StoredFileHeader.h"
#include "foundation/Buffers.h"
#include "foundation/FileList.h"
#include "foundation/Xml.h"
#include "net/HttpText.h"
#include "objectstore/S3Regions.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/time.h"

using s3text::HttpDate;
using s3text::IsSuccess;
using s3text::SkipDeclaration;

using gcstext::ChildText;
using gcstext::FreeList;
using gcstext::kBadPath;
using gcstext::SameNoCase;
using gcstext::StripTrailingSlash;
using gcstext::ToFileTime;

namespace {

// Only the high half tells a time set here from none.
bool HasTime(const FILETIME* t) { return t && t->dwHighDateTime != 0; }

} // namespace

DWORD CSyncFileSys_AmazonS3::ListAllMyBuckets(BYTE*& list, int32_t& capacity)
{
    NotifyLog(2, u"List Bucket.");
    if (!m_http.IsConnected() && OpenSession() != 0) return Fail(E_FAIL);
    m_http.RemoveAll();
    const std::u16string kept = m_bucket;
    m_bucket.clear();   // signed for the endpoint host; the connection stays
    CBuf body(0, true);
    DWORD status = 0;
    DWORD result = SendWithRetry(u"GET", u"/", nullptr, 0, 0, &body, &status, 0);
    m_bucket = kept;
    m_http.CloseRequest();
    if (result) return result;
    const char* cursor = SkipDeclaration(reinterpret_cast<const char*>(body.Data()));
    CXmlTag root;
    CXmlError errors;
    if (root.Parse(&cursor, &errors) != 0) {
        CWString text;
        errors.FormatErrors(text);
        return SetErrorText(text.GetText());
    }
    if (!root.name || !XmlNameEquals(root.name, "ListAllMyBucketsResult", true)) return 0;
    CXmlTag* buckets = root.FindElement("Buckets", 0, true);
    if (!buckets || buckets->ChildCount() == 0) {
        SetErrorText(u"No Buckets.");
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    RemoteNameDecoder decoder;
    RemoteNameDecoder_Init(&decoder, 65001, 0xDD);
    int32_t used = 0;
    for (int i = 0; i < buckets->ChildCount(); ++i) {
        const CXmlTag* b = buckets->Child(i);
        const char* name = b ? ChildText(b, "Name") : nullptr;
        if (!name) continue;
        const WCHAR* decoded = RemoteNameDecoder_DecodeA(&decoder, name);
        if (!decoded) continue;
        std::u16string n = decoded;
        SYSTEMTIME st{};
        FILETIME ft{};
        if (const char* created = ChildText(b, "CreationDate"); created && ParseIso8601A(created, &st)) ft = ToFileTime(st);
        AddFileListItem(list, capacity, used, n.data(), FILE_ATTRIBUTE_DIRECTORY, 0, ft.dwLowDateTime,
                        ft.dwHighDateTime, 3);
    }
    RemoteNameDecoder_Free(&decoder);
    return 0;
}

bool CSyncFileSys_AmazonS3::BucketExists(const std::u16string& bucket)
{
    BYTE* list = nullptr;
    int32_t capacity = 0;
    FreeList guard{list};
    if (ListAllMyBuckets(list, capacity) != 0) return false;
    return list && FindFileListItem(bucket.c_str(), list, capacity) != nullptr;
}

DWORD CSyncFileSys_AmazonS3::CreateBucket(const std::u16string& bucket)
{
    NotifyLog(2, (u"CreateBucket " + bucket).c_str());
    m_http.RemoveAll();
    m_http.SetHeader(0, u"Content-Type", u"text/plain");
    const std::u16string kept = m_bucket;
    m_bucket = bucket;   // the request host stays
    DWORD status = 0;
    DWORD result;
    // us-east-1 takes no LocationConstraint (the service and servers of the
    // user's own refuse one naming it), nor does a server without a region.
    if (!m_settings.region.empty() && m_settings.region != "us-east-1") {
        const std::string body =
            "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><LocationConstraint>" +
            m_settings.region + "</LocationConstraint></CreateBucketConfiguration>";
        m_http.retries = 0;
        result = SendWithRetry(u"PUT", u"/", body.data(), DWORD(body.size()), body.size(), nullptr, &status, 1);
    } else {
        result = SendWithRetry(u"PUT", u"/", nullptr, 0, 0, nullptr, &status, 1);
    }
    m_bucket = kept;
    if (result && status == 409) result = 0;   // it exists already
    return Fail(result);
}

int CSyncFileSys_AmazonS3::HeadObject(const WCHAR* path, CHttpExtHeaders& headers)
{
    if (!path || !*path) return 0;
    headers.RemoveAll();
    NotifyLog(2, (std::u16string(u"GetFileHead ") + path).c_str());
    std::u16string key;
    if (!SplitBucket(Encode(path, false), key)) {
        SetErrorText(kBadPath);
        return 0;
    }
    return ObjectCore::Head(*this, key, headers);
}

int CSyncFileSys_AmazonS3::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                                         BYTE* precision)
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
    CHttpExtHeaders headers(1);
    int found = HeadObject(p.c_str(), headers);
    bool isFolder = folder;
    if (!found && !folder && !m_closing) {
        // A folder named without its trailing separator.
        std::u16string bucketOnly = p;
        StripTrailingSlash(bucketOnly);
        const size_t at = bucketOnly.find(u'/', bucketOnly[0] == u'/' ? 1 : 0);
        if (at == std::u16string::npos) {
            std::u16string bucket = bucketOnly.substr(bucketOnly[0] == u'/' ? 1 : 0);
            if (BucketExists(bucket)) {
                if (attributes) *attributes = FILE_ATTRIBUTE_DIRECTORY;
                return 2;
            }
            return 0;
        }
        found = HeadObject((p + u"/").c_str(), headers);
        isFolder = found != 0;
    }
    if (!found) return 0;
    return ObjectCore::HeadInfo(headers, u"x-amz-meta-lastmodified", isFolder, modified, size, attributes, precision);
}

int CSyncFileSys_AmazonS3::QueryListedTime(const WCHAR* path, FILETIME* listed)
{
    return ObjectCore::ListedTime(*this, path, listed, 1);
}

DWORD CSyncFileSys_AmazonS3::ListObjectsPage(const WCHAR* path, BYTE*& list, int32_t& capacity,
                                             std::u16string& marker, int depth, DWORD flags)
{
    std::u16string p = path ? path : u"";
    if (p.empty() || p == u"/" || p == u"/*.*") {
        marker.clear();
        return ListAllMyBuckets(list, capacity);
    }
    if (p.size() >= 4 && p.compare(p.size() - 4, 4, u"/*.*") == 0) p.resize(p.size() - 3);
    const size_t bucketStart = p[0] == u'/' ? 1 : 0;
    const size_t bucketEnd = p.find(u'/', bucketStart);
    const size_t prefixLength = bucketEnd == std::u16string::npos ? 0 : p.size() - bucketEnd - 1;
    std::u16string key;
    const std::u16string encodedPath = Encode(p.c_str(), false);
    if (encodedPath.empty()) return SetErrorText(u"The name cannot be kept on the server as it is.", p.c_str());
    SplitBucket(encodedPath, key);
    std::u16string prefix = key.empty() ? key : key.substr(1);

    const std::u16string below = p.substr(bucketEnd == std::u16string::npos ? p.size() : bucketEnd + 1);
    const bool oneLevel = ObjectCore::ListsOneLevel(*this, prefix, Encode(below.c_str(), false), depth, flags);

    std::u16string query = !m_bucket.empty() && !prefix.empty() ? key.substr(0, 1) + u"?prefix=" + prefix : u"/?";
    if (!marker.empty()) {
        if (query.back() != u'?') query += u'&';
        query += u"marker=" + gcstext::EncodedWith(0xC1, marker);
    }
    if (query.back() != u'?') query += u'&';
    query += u"max-keys=1000";
    if (oneLevel) query += u"&delimiter=/";
    if (m_bucket.empty()) query = u"/";

    return ObjectCore::ListPage(*this, query, list, capacity, marker, prefixLength, !prefix.empty(), oneLevel, flags,
                                false);
}

DWORD CSyncFileSys_AmazonS3::ParseListing(const char* body, BYTE*& list, int32_t& capacity, std::u16string& marker,
                                          const std::u16string& askedMarker, size_t prefixLength, bool hasPrefix,
                                          bool oneLevel, DWORD flags)
{
    return ObjectCore::ParseListing(*this, body, list, capacity, marker,
                                    {askedMarker, prefixLength, hasPrefix, oneLevel, flags});
}

DWORD CSyncFileSys_AmazonS3::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int,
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
            result = ListObjectsPage(path, page, pageCapacity, marker, depth, flags);
            if (result == 0 || result == ERROR_PATH_NOT_FOUND) break;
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

DWORD CSyncFileSys_AmazonS3::RemoveFile(const WCHAR* path, int, int)
{
    if (!path || !*path) return Fail(E_INVALIDARG);
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return GetLastErrorCode();
    std::u16string key;
    if (!SplitBucket(Encode(path, false), key)) return SetErrorText(kBadPath);
    // S3 answers a missing key with success: only a present one is removed.
    CHttpExtHeaders headers(1);
    if (!HeadObject(path, headers)) return GetLastErrorCode() ? GetLastErrorCode() : Fail(ERROR_FILE_NOT_FOUND);
    m_http.RemoveAll();
    DWORD status = 0;
    const DWORD result = SendWithRetry(u"DELETE", key.c_str(), nullptr, 0, 0, nullptr, &status, 1);
    if (status == 404) return Fail(ERROR_FILE_NOT_FOUND);
    return result;
}

DWORD CSyncFileSys_AmazonS3::RemoveFolder(const WCHAR* path)
{
    if (!path || !*path) return 0;
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return GetLastErrorCode();
    NotifyLog(1, (std::u16string(u"RemoveDir ") + path).c_str());
    std::u16string key;
    if (!SplitBucket(Encode(path, true), key)) return 0;   // a bucket is never removed
    if (key.empty() || key == u"/") return 0;
    m_http.RemoveAll();
    DWORD status = 0;
    const DWORD result = SendWithRetry(u"DELETE", key.c_str(), nullptr, 0, 0, nullptr, &status, 1);
    if (status == 404) return Fail(ERROR_PATH_NOT_FOUND);
    return result;
}

DWORD CSyncFileSys_AmazonS3::MakeFolder(const WCHAR* path)
{
    if (!path || !*path || std::u16string(path) == u"/") return 0;
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return GetLastErrorCode();
    NotifyLog(1, (std::u16string(u"CreateDir ") + path).c_str());
    std::u16string key;
    const std::u16string encoded = Encode(path, true);
    if (encoded.empty()) return SetErrorText(u"The name cannot be kept on the server as it is.", path);
    if (SplitBucket(encoded, key) && !key.empty() && key != u"/") {
        m_busy = true;
        m_http.RemoveAll();
        DWORD status = 0;
        const DWORD result = SendWithRetry(u"PUT", key.c_str(), nullptr, 0, 0, nullptr, &status, 1);
        m_busy = false;
        return result;
    }
    if (BucketExists(m_bucket)) return 0;
    return CreateBucket(m_bucket);
}

void CSyncFileSys_AmazonS3::DropStandardHeaders()
{
    // The copy carries the object's own metadata; the answer's other
    // provider headers (request ids, version ids) are no request headers.
    CHttpExtHeaders kept(1);
    for (int i = 0; i < m_http.GetCount(1); ++i) {
        const CHttpHdrValue* h = m_http.GetAt(1, i);
        if (h->name.rfind(u"x-amz-meta-", 0) == 0 || h->name == u"x-amz-storage-class" ||
            h->name == u"x-amz-server-side-encryption")
            kept.SetHeader(1, h->name.c_str(), h->GetValue(0));
    }
    const WCHAR* type = m_http.GetHeader(0, u"content-type");
    std::u16string contentType = type ? type : u"";
    m_http.RemoveAll();
    m_http.AppendFrom(kept);
    if (!contentType.empty()) m_http.SetHeader(0, u"Content-Type", contentType.c_str());
}

// A copy within the store, path-style: the signed host is the endpoint's
// and the path names the bucket.
DWORD CSyncFileSys_AmazonS3::CopyOnto(const std::u16string& sourceEncoded, const std::u16string& targetEncoded,
                                      const std::u16string&)
{
    m_http.SetHeader(1, u"x-amz-meta-bucket", m_bucket.c_str());
    std::u16string source = sourceEncoded;
    if (source.empty() || source[0] != u'/') source.insert(source.begin(), u'/');
    m_http.SetHeader(1, u"x-amz-copy-source", source.c_str());
    m_http.SetHeader(1, u"x-amz-metadata-directive", u"REPLACE");
    std::u16string target = targetEncoded;
    if (target.empty() || target[0] != u'/') target.insert(target.begin(), u'/');
    const std::u16string kept = m_bucket;
    m_bucket.clear();
    CBuf body(0, true);
    DWORD status = 0;
    DWORD result = SendWithRetry(u"PUT", target.c_str(), nullptr, 0, 0, &body, &status, 0);
    m_http.CloseRequest();
    m_bucket = kept;
    // A copy can fail after its 200 with an error document.
    if (result == 0 && std::strstr(reinterpret_cast<const char*>(body.Data()), "<Error>"))
        result = SetErrorText(u"Copy failed.");
    return result;
}

DWORD CSyncFileSys_AmazonS3::RenameFile(const WCHAR* oldPath, const WCHAR* newPath)
{
    if (!oldPath || !*oldPath || !newPath || !*newPath) return Fail(E_INVALIDARG);
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return GetLastErrorCode();
    NotifyLog(1, (std::u16string(u"Rename ") + oldPath + u" to " + newPath).c_str());
    const std::u16string from = Encode(oldPath, false), to = Encode(newPath, false);
    std::u16string fromKey, toKey;
    if (!SplitBucket(to, toKey) || !SplitBucket(from, fromKey)) return SetErrorText(kBadPath);
    CHttpExtHeaders source(1);
    if (!HeadObject(oldPath, source)) return GetLastErrorCode() ? GetLastErrorCode() : Fail(ERROR_FILE_NOT_FOUND);
    m_http.RemoveAll();
    m_http.AppendFrom(source);
    DropStandardHeaders();
    const DWORD result = CopyOnto(from, to, toKey);
    if (result) return result;
    return RemoveFile(oldPath, 0, 0);
}

int CSyncFileSys_AmazonS3::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    if (!path || !*path || !HasTime(modified)) return 0;
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return 0;
    NotifyLog(1, (std::u16string(u"SetFileTime ") + path).c_str());
    const std::u16string encoded = Encode(path, false);
    std::u16string key;
    if (!SplitBucket(encoded, key)) {
        SetErrorText(kBadPath);
        return 0;
    }
    CHttpExtHeaders source(1);
    HeadObject(path, source);
    m_http.RemoveAll();
    m_http.AppendFrom(source);
    DropStandardHeaders();
    m_http.SetHeader(1, u"x-amz-meta-lastmodified", HttpDate(*modified).c_str());
    return CopyOnto(encoded, encoded, key) == 0 ? 1 : 0;
}

DWORD CSyncFileSys_AmazonS3::ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet)
{
    return ObjectCore::ReadData(*this, path, out, maximum, quiet,
                                [&](std::u16string& p) { return SplitBucket(Encode(path, false), p); });
}

DWORD CSyncFileSys_AmazonS3::WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet)
{
    return ObjectCore::WriteData(
        *this, data, length, quiet, [&](std::u16string& p) { return SplitBucket(Encode(path, false), p); },
        [] {});
}

