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

#include <atomic>
#include <string>

#include "filesys/SharedReadWriteFile.h"
#include "filesys/SyncFileSys.h"
#include "net/HttpRequest.h"
#include "net/RemotePath.h"
#include "objectstore/GcsSignature.h"
#include "tasks/HttpProxyInfo.h"

class CRateLimiter;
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

    void SetProxy(const CHttpProxyInfo& proxy) { m_proxy = proxy; }
    void SetRateLimiter(CRateLimiter* limiter) { m_rateLimiter = limiter; }
    void SetSingleRetry(int on) { m_singleRetry = on; }

    // --- CSyncFileSys ---
    DWORD GetFileSysType() override { return FILESYS_GCS; }
    int IsLocalPath(CSyncFileSys*, const WCHAR*, const WCHAR*) override { return 0; }
    int IsLocalStorage() override { return 0; }
    int HasVtiCnfFiles() override { return 0; }
    int CanOpenInPlace() override { return 0; }
    // A PUT puts the object under its name only once it is whole, and the
    // old one stays until then (also when the upload fails or stops); a
    // download writes the local file in place.
    int WritesWholeFiles(int fetch) override { return fetch ? 0 : kWritesWholeReplace; }
    int LoadSettings(CVykPropertyBag* settings) override;
    int Connect() override;
    int Disconnect() override;
    void Abort() override;
    int IsConnected() override;
    WCHAR GetPathSeparator() override { return u'/'; }
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved, DWORD flags) override;
    const WCHAR* FindNamePart(const WCHAR* path) override;
    const WCHAR* FindLastSeparator(const WCHAR* path) override;
    int CanSetFileTime() override { return 1; }
    int CanQueryFileTime() override { return 1; }
    int ListHasExactTimes() override { return 0; }
    int CanListRecursively(int, int, int) override { return 1; }
    int CanResume() override { return 1; }
    int QueryListedTime(const WCHAR* path, FILETIME* listed) override;
    int QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision) override;
    int ChangeFileTime(const WCHAR* path, const FILETIME* modified) override;
    int QueryFileSize(const WCHAR* path, ULONGLONG* size) override;
    int GetLogicalSize(const WCHAR* path, ULONGLONG* size) override;
    int QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                      BYTE* precision) override;
    int ChangeAttributes(const WCHAR*, DWORD) override { return 0; }
    DWORD QueryCurrentFolder(WCHAR* buffer, DWORD length) override;
    DWORD MakeFolder(const WCHAR* path) override;
    DWORD RemoveFolder(const WCHAR* path) override;
    DWORD MakeFolderTree(const WCHAR* path, int namesFile, int reserved, int notify) override;
    DWORD FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume, int quiet) override;
    DWORD StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet) override;
    DWORD VerifyFile(const WCHAR*, const WCHAR*, tagTRANSFER_INFO*, int*, int) override { return E_NOTIMPL; }
    DWORD WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet) override;
    DWORD ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet) override;
    DWORD RemoveFile(const WCHAR* path, int reserved1, int reserved2) override;
    DWORD RenameFile(const WCHAR* oldPath, const WCHAR* newPath) override;
    void CopyStateFrom(CSyncFileSys* other) override;
    void SetEventSink(IFileSysNotify* sink, uint64_t cookie) override;
    void SetErrorTable(CErrorMessage* table) override;

    // --- Request core ---
    DWORD OpenSession();
    void CloseSession();
    // noBody: the answer's body is read and dropped. Retries 500-504 and
    // the first three time-outs in a row; E_FAIL (status 503) at once
    // while the service counts as unreachable.
    DWORD SendWithRetry(const WCHAR* verb, const WCHAR* path, const void* body, DWORD length, uint64_t total,
                        CBuf* response, DWORD* status, int noBody);
    DWORD SetErrorText(const WCHAR* text, const WCHAR* context = nullptr);
    DWORD SetSystemError(DWORD code, const WCHAR* context = nullptr);
    int WaitWhileBusy();
    int IsBusy() const { return m_busy.load(); }
    bool Sign(const WCHAR* verb, const WCHAR* path, std::u16string& headerText);
    CHttpRequest& Http() { return m_http; }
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
    friend struct ObjectCore;   // the transfer loops the sides share
    friend class CGcsRequest;
    std::u16string Encode(const WCHAR* path, bool trailingSlash);
    DWORD PrepareConnection();
    bool BeginOperation();
    void KeepUserMetadata();
    DWORD CopyOnto(const std::u16string& sourceEncoded, const std::u16string& targetEncoded);
    DWORD Fail(DWORD code);
    void NoteTimeout(DWORD& status);
    CSharedReadWriteFileMngr* Files() { return m_sharedFileMngr ? m_sharedFileMngr : &m_ownFiles; }
    std::u16string RequestHost() const;

    CGcsRequest m_http;
    tagGCS_SETTINGS m_settings;
    CHttpExtHeaders m_metadata{2};
    CHttpProxyInfo m_proxy;
    CRateLimiter* m_rateLimiter = nullptr;
    std::u16string m_endpointHost;
    std::u16string m_bucket;
    INTERNET_PORT m_port = 443;
    int m_protocol = 2;
    int m_createBucketCheck = 1;
    int m_singleRetry = 0;
    int m_timeouts = 0;
    int m_reachable = 1;
    DWORD m_heldSince = 0;     // tick of the last time-out of a run
    DWORD m_heldForMs = 0;     // how long requests are held back from then
    DWORD m_proxyScheme = 0;
    std::atomic<int> m_abortState{0};
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_aborted{false};
    RemotePathEncoder m_encoder;
    CSharedReadWriteFileMngr m_ownFiles;
};

// Registers the GCS side kind with the engine's factory.
void RegisterGoogleStorageSideKind();
