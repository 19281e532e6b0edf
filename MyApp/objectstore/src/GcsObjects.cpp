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
    // The service writes ISO 8601 times; an HTTP date is read as well.
    return ObjectCore::ParseBuckets(*this, text, list, capacity, codePage, true);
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
    return ObjectCore::HeadAt(*this, path, headers, u"GetFileHead ");
}

int CSyncFileSys_GoogleStorage::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size,
                                              DWORD* attributes, BYTE* precision)
{
    return ObjectCore::Info(*this, modified, size, attributes, precision, [&] {
        if (!path || !*path) return 2;
        return ObjectCore::HeadOrFolder(
            *this, path, path, 2, u"x-goog-meta-lastmodified", IsReachable(),
            [&](const std::u16string& bucket) { return BucketExists(gcstext::LowerAscii(bucket)); }, modified, size,
            attributes, precision);
    });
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
    return ObjectCore::ListFolder(
        *this, list, capacity, false,
        [&](BYTE*& page, int32_t& pageCapacity, std::u16string& marker, int) {
            return ListObjects(path, page, pageCapacity, marker, depth, flags);
        },
        // Held back after time-outs: another attempt would not be sent.
        [&] { return !IsReachable(); });
}

DWORD CSyncFileSys_GoogleStorage::RemoveFile(const WCHAR* path, int, int)
{
    return ObjectCore::RemoveFile(*this, path, [] { return DWORD(0); });
}

DWORD CSyncFileSys_GoogleStorage::RemoveFolder(const WCHAR* path)
{
    // A bucket is never removed, as in the other stores. A folder only
    // implied by the names below it has no marker: there is nothing to
    // remove, as S3 answers such a delete.
    return ObjectCore::RemoveFolder(*this, path, 2, 0);
}

DWORD CSyncFileSys_GoogleStorage::MakeFolder(const WCHAR* path)
{
    return ObjectCore::MakeFolder(*this, path, 2, 0, [] {}, [&] {
        const std::u16string bucket = m_bucket;
        return BucketExists(bucket) ? DWORD(0) : CreateBucket(bucket);
    });
}

// The copy carries the object's own metadata only: hash, generation and
// other service headers of the HEAD answer are no request headers.
void CSyncFileSys_GoogleStorage::KeepUserMetadata(CHttpExtHeaders& source)
{
    ObjectCore::KeepHeaders(*this, source, 2, true,
                            [](const std::u16string& name) { return name.rfind(u"x-goog-meta-", 0) == 0; });
}

// A copy within the store, path form: the service host, the bucket in the
// path.
DWORD CSyncFileSys_GoogleStorage::CopyOnto(const std::u16string& sourceEncoded, const std::u16string& targetEncoded)
{
    CBuf body(0, true);
    DWORD status = 0;
    DWORD result = ObjectCore::CopyObject(*this, u"x-goog-", sourceEncoded, targetEncoded, body, status);
    if (result == 0 && !Is2xx(status)) result = Fail(E_FAIL);
    return result;
}

DWORD CSyncFileSys_GoogleStorage::RenameFile(const WCHAR* oldPath, const WCHAR* newPath)
{
    return ObjectCore::Rename(*this, oldPath, newPath, 2, [&] {
        const std::u16string from = Encode(oldPath, false), to = Encode(newPath, false);
        std::u16string fromObject, toObject;
        if (!SplitBucket(from, fromObject) || !SplitBucket(to, toObject)) return SetErrorText(kBadPath);
        CHttpExtHeaders source(2);
        if (!HeadObject(oldPath, source)) return GetLastErrorCode() ? GetLastErrorCode() : Fail(ERROR_FILE_NOT_FOUND);
        SplitBucket(to, toObject);   // the new path's bucket is current for the copy
        KeepUserMetadata(source);
        const DWORD result = CopyOnto(from, to);
        if (result) return result;
        RemoveFile(oldPath, 0, 0);
        return DWORD(0);
    });
}

int CSyncFileSys_GoogleStorage::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    return ObjectCore::ChangeTime(*this, path, modified, 2, [&](const std::u16string&) {
        CHttpExtHeaders source(2);
        if (!HeadObject(path, source)) return false;
        KeepUserMetadata(source);
        m_http.SetHeader(1, u"x-goog-meta-lastmodified", HttpDate(*modified).c_str());
        const std::u16string encoded = Encode(path, false);
        return CopyOnto(encoded, encoded) == 0;
    });
}

DWORD CSyncFileSys_GoogleStorage::WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet)
{
    return ObjectCore::WriteData(*this, path, data, length, quiet, [] {});
}

