// The file system of a side on Amazon S3 or an S3-compatible service: paths
// are "/bucket/key", folders are empty objects whose keys end in "/", the
// file's own time is kept in "x-amz-meta-lastmodified". Every request is
// signed with Signature Version 4; server errors are retried; files above
// 5 MiB go up as multipart uploads whose parts are the slices of the task's
// shared transfer file, so that several workers share one upload and an
// interrupted one is resumed.
//
// One worker thread uses the object; Abort may come from another thread:
// it sets flags the transfer loops poll and ends the call in progress,
// never freeing what that call still uses.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/HttpRequest.h"
#include "objectstore/ObjectStoreSide.h"
#include "objectstore/S3Signature.h"

class CSyncFileSys_AmazonS3;
struct ObjectListedTimes;

// The request object of an S3 side: its headers are signed by the side.
class CS3Request final : public CHttpRequest {
public:
    explicit CS3Request(CSyncFileSys_AmazonS3& owner) : CHttpRequest(1), m_owner(owner) {}
    void FormatRequestHeaders(const WCHAR* method, const WCHAR* path, const void* body, DWORD length,
                              std::u16string& out) override;

private:
    CSyncFileSys_AmazonS3& m_owner;
};

struct tagS3_SETTINGS {
    std::u16string server;          // host, optionally ":port"
    bool serverIsDefault = true;
    std::u16string rootDir;
    std::u16string accessKeyId;
    std::string secretAccessKey;
    int useHttpProxy = 0;
    int useHttps = 1;
    std::string region;             // code
    int regionIndex = 0;
    std::u16string storageClass;
    int serverSideEncryption = 0;
    std::u16string alternateEndpoint;   // "kv_end_point" of the metadata text
    int pathStyle = -1;                 // "kv_path_style": 1 bucket in the path, 0 in the host, -1 by the host
};

class CSyncFileSys_AmazonS3 : public virtual CSyncFileSys {
public:
    CSyncFileSys_AmazonS3();
    ~CSyncFileSys_AmazonS3() override;
    OBJECTSTORE_SIDE_SETTERS

    // --- CSyncFileSys ---
    OBJECTSTORE_SIDE_OPERATIONS
    DWORD GetFileSysType() override { return FILESYS_S3; }
    // A PUT or a multipart upload puts the object under its name only once
    // it is whole, and the old one stays until then (also when the upload
    // fails or stops); a download writes the local file in place.
    int WritesWholeFiles(int fetch) override { return fetch ? 0 : kWritesWholeReplace; }
    int CanSetFileTime() override { return 2; }
    int ListHasExactTimes() override { return 0; }
    int QueryListedTime(const WCHAR* path, FILETIME* listed) override;
    void BeginListedTimes() override;
    void EndListedTimes() override;

    // --- Request core ---
    OBJECTSTORE_REQUEST_CORE
    // noBody: the answer's body is read and dropped. Retries 500-504.
    DWORD SendWithRetry(const WCHAR* verb, const WCHAR* path, const void* body, DWORD length, uint64_t total,
                        CBuf* response, DWORD* status, int noBody);
    // 1 when body holds an "Error" document with a Message.
    static int ParseErrorXml(const char* body, size_t size, std::string& code, std::string& message);
    int IsBusy() const { return m_busy.load(); }
    bool SignRequestV4(const WCHAR* verb, const WCHAR* path, std::u16string& headerText, WCHAR* signature);

    // --- S3 ---
    // The key of an encoded path (from its "/" on), selecting its bucket;
    // false when no "/" follows the bucket.
    bool SplitBucket(const std::u16string& encoded, std::u16string& key);
    void SetBucket(const std::u16string& bucket);
    DWORD ListAllMyBuckets(BYTE*& list, int32_t& capacity);
    bool BucketExists(const std::u16string& bucket);
    DWORD CreateBucket(const std::u16string& bucket);
    // 1 when found (2xx), 0 otherwise; the answer's headers into headers.
    int HeadObject(const WCHAR* path, CHttpExtHeaders& headers);
    DWORD ListObjectsPage(const WCHAR* path, BYTE*& list, int32_t& capacity, std::u16string& marker, int depth,
                          DWORD flags);
    // One ListBucketResult page (NUL-terminated) into the listing; names lose
    // their first prefixLength characters.
    DWORD ParseListing(const char* body, BYTE*& list, int32_t& capacity, std::u16string& marker,
                       const std::u16string& askedMarker, size_t prefixLength, bool hasPrefix, bool oneLevel,
                       DWORD flags);

    const tagS3_SETTINGS& Settings() const { return m_settings; }
    const std::u16string& EndpointHost() const { return m_endpointHost; }
    const std::u16string& CurrentBucket() const { return m_bucket; }

    // --- Uploads ---
    DWORD UploadSingle(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet);
    DWORD UploadMultipart(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet);
    bool InitiateMultipartUpload(const std::u16string& key, std::u16string& uploadId, const FILETIME& time);
    bool CompleteMultipartUpload(const std::u16string& key, const std::u16string& uploadId, SHARED_RW_HANDLE* handle);
    bool AbortMultipartUpload(const std::u16string& key, const std::u16string& uploadId);
    // status: the HTTP status of a page that failed (404: the service no
    // longer knows the upload). A part is kept when the service holds it as
    // sent: its ETag is the slice's tag, or, for a slice without one (an
    // upload found by ListOpenUploads), the part has the slice's length and
    // the MD5 of the source's bytes as its ETag; kept counts such parts.
    bool ListParts(const std::u16string& key, const std::u16string& uploadId, SHARED_RW_HANDLE* handle,
                   DWORD* status = nullptr, int* kept = nullptr);
    // The ids of the unfinished multipart uploads the service holds for
    // exactly that key, oldest first; false when the list could not be read.
    bool ListOpenUploads(const std::u16string& key, std::vector<std::u16string>& ids);
    // The slice count that divides h's file as the newest of the open
    // uploads ids holds its parts, when a part is the source's bytes under
    // a division other than h's (the division goes with the worker count,
    // which may have changed since the killed run); 0 otherwise.
    DWORD DivideAsOpenUpload(const std::u16string& key, const std::vector<std::u16string>& ids, const WCHAR* local,
                             SHARED_RW_HANDLE* h);

protected:
    OBJECTSTORE_SIDE_STATE
    friend class CS3Request;
    void ApplyEndpoint();
    DWORD PrepareConnection();
    void SetUploadHeaders(const FILETIME& time, const WCHAR* remoteName);
    void DropStandardHeaders(CHttpExtHeaders& source);
    DWORD CopyOnto(const std::u16string& sourceEncoded, const std::u16string& targetEncoded,
                   const std::u16string& targetKey);
    DWORD ReadBody(CBuf& out);
    DWORD ReadRefusal(const WCHAR* verb);
    std::u16string SignedHost() const;
    // The host a bucket's requests go to, and the path of a request for
    // the current bucket (its name first in path-style addressing).
    std::u16string HostFor(const std::u16string& bucket) const;
    std::u16string RequestPath(const WCHAR* path) const;

    CS3Request m_http;
    tagS3_SETTINGS m_settings;
    CHttpExtHeaders m_metadata{0};
    std::u16string m_endpointHost;
    std::u16string m_requestHost;
    std::u16string m_bucket;
    bool m_pathStyle = false;
    int m_firstConnectCheck = 1;
    std::unique_ptr<ObjectListedTimes> m_listedTimes;   // while a batch of listed times is asked
};

// Registers the S3 side kind with the engine's factory.
void RegisterS3SideKind();
