// Buckets, listings, object information, folders, renaming, times and
// small whole-object reads and writes of the S3 side.
#include "objectstore/SyncFileSysS3.h"
#include "ObjectCore.h"

#include "ObjectListing.h"
#include "GcsText.h"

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

using gcstext::ChildText;
using gcstext::HttpDate;
using gcstext::SkipDeclaration;
using gcstext::FreeList;
using gcstext::kBadPath;
using gcstext::SameNoCase;
using gcstext::StripTrailingSlash;
using gcstext::ToFileTime;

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
    return ObjectCore::ParseBuckets(*this, reinterpret_cast<const char*>(body.Data()), list, capacity, 65001, false);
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
    return ObjectCore::HeadAt(*this, path, headers, u"GetFileHead ");
}

int CSyncFileSys_AmazonS3::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                                         BYTE* precision)
{
    return ObjectCore::Info(*this, modified, size, attributes, precision, [&] {
        if (!path || !*path) return 2;
        return ObjectCore::HeadOrFolder(
            *this, path, path, 1, u"x-amz-meta-lastmodified", true,
            [&](const std::u16string& bucket) { return BucketExists(bucket); }, modified, size, attributes, precision);
    });
}

int CSyncFileSys_AmazonS3::QueryListedTime(const WCHAR* path, FILETIME* listed)
{
    return ObjectCore::ListedTime(*this, path, listed, 1, m_listedTimes.get());
}

void CSyncFileSys_AmazonS3::BeginListedTimes()
{
    if (!m_listedTimes) m_listedTimes = std::make_unique<ObjectListedTimes>();
    m_listedTimes->Begin();
}

void CSyncFileSys_AmazonS3::EndListedTimes()
{
    if (m_listedTimes) m_listedTimes->End();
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
    return ObjectCore::ListFolder(
        *this, list, capacity, false,
        [&](BYTE*& page, int32_t& pageCapacity, std::u16string& marker, int) {
            return ListObjectsPage(path, page, pageCapacity, marker, depth, flags);
        },
        [] { return false; });
}

DWORD CSyncFileSys_AmazonS3::RemoveFile(const WCHAR* path, int, int)
{
    return ObjectCore::RemoveFile(*this, path, [&] {
        // S3 answers a missing key with success: only a present one is removed.
        CHttpExtHeaders headers(1);
        if (HeadObject(path, headers)) return DWORD(0);
        return GetLastErrorCode() ? GetLastErrorCode() : Fail(ERROR_FILE_NOT_FOUND);
    });
}

DWORD CSyncFileSys_AmazonS3::RemoveFolder(const WCHAR* path)
{
    // A bucket is never removed.
    return ObjectCore::RemoveFolder(*this, path, 1, ERROR_PATH_NOT_FOUND);
}

DWORD CSyncFileSys_AmazonS3::MakeFolder(const WCHAR* path)
{
    return ObjectCore::MakeFolder(*this, path, 1, 0, [] {},
                                  [&] { return BucketExists(m_bucket) ? DWORD(0) : CreateBucket(m_bucket); });
}

void CSyncFileSys_AmazonS3::DropStandardHeaders(CHttpExtHeaders& source)
{
    // The copy carries the object's own metadata; the answer's other
    // provider headers (request ids, version ids) are no request headers.
    ObjectCore::KeepHeaders(*this, source, 1, true, [](const std::u16string& name) {
        return name.rfind(u"x-amz-meta-", 0) == 0 || name == u"x-amz-storage-class" ||
               name == u"x-amz-server-side-encryption";
    });
}

// A copy within the store, path-style: the signed host is the endpoint's
// and the path names the bucket.
DWORD CSyncFileSys_AmazonS3::CopyOnto(const std::u16string& sourceEncoded, const std::u16string& targetEncoded,
                                      const std::u16string&)
{
    CBuf body(0, true);
    DWORD status = 0;
    DWORD result = ObjectCore::CopyObject(*this, u"x-amz-", sourceEncoded, targetEncoded, body, status);
    // A copy can fail after its 200 with an error document.
    if (result == 0 && std::strstr(reinterpret_cast<const char*>(body.Data()), "<Error>"))
        result = SetErrorText(u"Copy failed.");
    return result;
}

DWORD CSyncFileSys_AmazonS3::RenameFile(const WCHAR* oldPath, const WCHAR* newPath)
{
    return ObjectCore::Rename(*this, oldPath, newPath, 1, [&] {
        const std::u16string from = Encode(oldPath, false), to = Encode(newPath, false);
        std::u16string fromKey, toKey;
        if (!SplitBucket(to, toKey) || !SplitBucket(from, fromKey)) return SetErrorText(kBadPath);
        CHttpExtHeaders source(1);
        if (!HeadObject(oldPath, source)) return GetLastErrorCode() ? GetLastErrorCode() : Fail(ERROR_FILE_NOT_FOUND);
        DropStandardHeaders(source);
        const DWORD result = CopyOnto(from, to, toKey);
        return result ? result : RemoveFile(oldPath, 0, 0);
    });
}

int CSyncFileSys_AmazonS3::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    return ObjectCore::ChangeTime(*this, path, modified, 1, [&](const std::u16string& key) {
        CHttpExtHeaders source(1);
        HeadObject(path, source);
        DropStandardHeaders(source);
        m_http.SetHeader(1, u"x-amz-meta-lastmodified", HttpDate(*modified).c_str());
        const std::u16string encoded = Encode(path, false);
        return CopyOnto(encoded, encoded, key) == 0;
    });
}

DWORD CSyncFileSys_AmazonS3::WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet)
{
    return ObjectCore::WriteData(*this, path, data, length, quiet, [] {});
}

