// The file system of a side in a Google Cloud Storage bucket, over the
// service's XML interface with "GOOG1" HMAC keys: paths are "/bucket/name",
// folders are empty objects whose names end in "/", the file's own time is
// kept in "x-goog-meta-lastmodified". Every file goes up as one PUT with its
// Content-MD5; downloads are ranged GETs over the slices of the task's
// shared transfer file, so several workers share one large object.
//
// Time-outs: the first three in a row are retried like server errors; after
// more than six in a row the side sends nothing for a pause that doubles
// while the service stays silent, then tries again.
//
// One worker thread uses the object; Abort may come from another thread:
// it sets flags the transfer loops poll and ends the call in progress,
// never freeing what that call still uses.
#pragma once

#include <string>

#include "net/HttpRequest.h"
#include "objectstore/GcsSignature.h"
#include "objectstore/ObjectStoreSide.h"

class CSyncFileSys_GoogleStorage;

// The request object of a GCS side: its headers are signed by the side.
class CGcsRequest final : public CHttpRequest {
public:
    explicit CGcsRequest(CSyncFileSys_GoogleStorage& owner) : CHttpRequest(2), m_owner(owner) {}
    void FormatRequestHeaders(const WCHAR* method, const WCHAR* path, const void* body, DWORD length,
                              std::u16string& out) override;

private:
    CSyncFileSys_GoogleStorage& m_owner;
};

// The service's published XML-interface host and the project number of
// the bucket list and creation, the defaults of "Server" and "strProjectID".
extern const WCHAR kGcsDefaultHost[];
extern const WCHAR kGcsDefaultProjectId[];

struct tagGCS_SETTINGS {
    std::u16string server;          // host, optionally ":port"
    std::u16string rootDir;
    std::u16string accessKeyId;
    std::string secret;
    std::u16string projectId;
    int useHttpProxy = 0;
    int useHttps = 1;
};

class CSyncFileSys_GoogleStorage : public virtual CSyncFileSys {
public:
    CSyncFileSys_GoogleStorage();
    ~CSyncFileSys_GoogleStorage() override;
    OBJECTSTORE_SIDE_SETTERS

    // --- CSyncFileSys ---
    OBJECTSTORE_SIDE_OPERATIONS
    DWORD GetFileSysType() override { return FILESYS_GCS; }
    // A PUT puts the object under its name only once it is whole, and the
    // old one stays until then (also when the upload fails or stops); a
    // download writes the local file in place.
    int WritesWholeFiles(int fetch) override { return fetch ? 0 : kWritesWholeReplace; }
    int CanSetFileTime() override { return 1; }
    int ListHasExactTimes() override { return 0; }
    int QueryListedTime(const WCHAR* path, FILETIME* listed) override;

    // --- Request core ---
    OBJECTSTORE_REQUEST_CORE
    // noBody: the answer's body is read and dropped. Retries 500-504 and
    // the first three time-outs in a row; E_FAIL (status 503) at once
    // while the service counts as unreachable.
    DWORD SendWithRetry(const WCHAR* verb, const WCHAR* path, const void* body, DWORD length, uint64_t total,
                        CBuf* response, DWORD* status, int noBody);
    int IsBusy() const { return m_busy.load(); }
    bool Sign(const WCHAR* verb, const WCHAR* path, std::u16string& headerText);
    // False while requests are held back after a run of time-outs.
    bool IsReachable();
    int TimeoutsInARow() const { return m_timeouts; }
    // The first pause after a run of time-outs, doubled up to the maximum
    // while probes time out too; and the base of the retry pauses.
    DWORD unreachablePauseMs = 30000;
    DWORD unreachablePauseMaxMs = 600000;
    DWORD retryPauseMs = 1000;

    // --- GCS ---
    // The object path of an encoded path (from its "/" on), selecting its
    // bucket; false when no "/" follows the bucket.
    bool SplitBucket(const std::u16string& encoded, std::u16string& objectPath);
    DWORD ListBuckets(BYTE*& list, int32_t& capacity);
    // A ListAllMyBucketsResult (NUL-terminated) into folder entries.
    DWORD ParseBucketList(const char* body, BYTE*& list, int32_t& capacity);
    bool BucketExists(const std::u16string& bucket);
    DWORD CreateBucket(const std::u16string& bucket);
    // 1 when found (2xx), 0 otherwise; the answer's headers into headers.
    int HeadObject(const WCHAR* path, CHttpExtHeaders& headers);
    DWORD ListObjects(const WCHAR* path, BYTE*& list, int32_t& capacity, std::u16string& marker, int depth,
                      DWORD flags);
    // One ListBucketResult page (NUL-terminated) into the listing.
    DWORD ParseListing(const char* body, BYTE*& list, int32_t& capacity, std::u16string& marker,
                       const std::u16string& askedMarker, size_t prefixLength, bool hasPrefix, bool oneLevel,
                       DWORD flags);

    const tagGCS_SETTINGS& Settings() const { return m_settings; }
    const std::u16string& EndpointHost() const { return m_endpointHost; }
    const std::u16string& CurrentBucket() const { return m_bucket; }

protected:
    OBJECTSTORE_SIDE_STATE
    friend class CGcsRequest;
    DWORD PrepareConnection();
    void KeepUserMetadata(CHttpExtHeaders& source);
    DWORD CopyOnto(const std::u16string& sourceEncoded, const std::u16string& targetEncoded);
    void NoteTimeout(DWORD& status);
    std::u16string RequestHost() const;

    CGcsRequest m_http;
    tagGCS_SETTINGS m_settings;
    CHttpExtHeaders m_metadata{2};
    std::u16string m_endpointHost;
    std::u16string m_bucket;
    int m_createBucketCheck = 1;
    int m_timeouts = 0;
    int m_reachable = 1;
    DWORD m_heldSince = 0;     // tick of the last time-out of a run
    DWORD m_heldForMs = 0;     // how long requests are held back from then
    DWORD m_proxyScheme = 0;
};

// Registers the GCS side kind with the engine's factory.
void RegisterGoogleStorageSideKind();
