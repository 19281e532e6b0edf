// The file system of a side in an OpenStack Swift account (Rackspace Cloud
// Files): a token and the region's storage URL come from the identity
// service (version 2.0 token request, XML answer), every storage request
// carries "X-Storage-Token". Paths are "/container/name", folders are empty
// objects whose names end in "/", the file's own time is kept in
// "X-Object-Meta-lastmodified". Files above 50 MiB go up as numbered
// segments ("#_kv_#segment00001" ...) beside a manifest object whose
// "X-Object-Manifest" names exactly the file's segments.
//
// The objects of one task's workers share one account record (token,
// endpoints, the cache of segmented files) through CopyStateFrom.
//
// One worker thread uses the object; Abort may come from another thread:
// it sets flags the transfer loops poll and ends the call in progress,
// never freeing what that call still uses.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "filesys/SharedReadWriteFile.h"
#include "filesys/SyncFileSys.h"
#include "net/HttpRequest.h"
#include "net/RemotePath.h"
#include "tasks/HttpProxyInfo.h"

class CRateLimiter;

// The published token endpoints of the US and UK identity services, the
// defaults of "strIdentityUrlUS" and "strIdentityUrlUK".
extern const WCHAR kRackspaceIdentityUs[];
extern const WCHAR kRackspaceIdentityUk[];
// The stored segment marker: the object name + marker + "%05u".
extern const WCHAR kRackspaceSegmentMarker[];

constexpr int kRackspaceRegionCount = 6;
// Region codes by index ("ORD" ...), compared exactly; display names.
const WCHAR* RackspaceRegionCode(int index);
const WCHAR* RackspaceRegionName(int index);

struct tagRACKSPACE_ENDPOINT {
    std::u16string publicHost;
    std::u16string publicPath;
    INTERNET_PORT publicPort = 0;   // the URL's own port, 0 when it names none
    std::u16string internalHost;
    std::u16string internalPath;
    std::u16string tenantId;
};

// A file known to be stored as segments: its operation path, summed size
// and time.
struct tagRACKSPACE_SEGMENTED {
    std::u16string path;
    uint64_t size = 0;
    FILETIME time{};
    uint8_t precision = 0;
    bool segmented = false;   // cleared when the file is removed or moved
};

struct tagRACKSPACE_ACCOUNT {
    std::atomic<int> refs{1};
    tagRACKSPACE_ENDPOINT endpoints[kRackspaceRegionCount];
    std::u16string token;
    uint64_t obtained = 0;      // FILETIME of the local clock
    int32_t lifetime = 3920;    // seconds from obtained
    uint64_t expiry = 0;        // as the identity service wrote it (UTC)
    std::vector<tagRACKSPACE_SEGMENTED> segmented;
    std::recursive_mutex lock;
};

struct tagRACKSPACE_SETTINGS {
    int accountBase = 0;   // 0 US, 1 UK
    int region = 0;        // 0..5
    std::u16string user;
    std::string key;
    std::u16string rootDir;
    int useHttpProxy = 0;
    int useHttps = 1;
    std::u16string identityUrl[2];
};

// One listed segment: its name relative to the file's object name, size
// and MD5 as the listing gave them.
struct tagRACKSPACE_SEGMENT {
    std::u16string name;
    uint64_t size = 0;
    bool hasMd5 = false;
    uint8_t md5[16] = {};
};

class CSyncFileSys_Rackspace : public virtual CSyncFileSys {
public:
    CSyncFileSys_Rackspace();
    ~CSyncFileSys_Rackspace() override;

    void SetProxy(const CHttpProxyInfo& proxy) { m_proxy = proxy; }
    void SetRateLimiter(CRateLimiter* limiter) { m_rateLimiter = limiter; }
    void SetSingleRetry(int on) { m_singleRetry = on; }

    // --- CSyncFileSys ---
    DWORD GetFileSysType() override { return FILESYS_RACKSPACE; }
    int IsLocalPath(CSyncFileSys*, const WCHAR*, const WCHAR*) override { return 0; }
    int IsLocalStorage() override { return 0; }
    int HasVtiCnfFiles() override { return 0; }
    int CanOpenInPlace() override { return 0; }
    int LoadSettings(CVykPropertyBag* settings) override;
    int Connect() override;
    int Disconnect() override;
    void Abort() override;
    int IsConnected() override;
    WCHAR GetPathSeparator() override { return u'/'; }
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved, DWORD flags) override;
    // The whole listing in one call; record[0] the flags, record[6] the depth.
    DWORD EnumFolder(const WCHAR* path, DWORD callerFlags, FILESYS_ENUM_CALLBACK callback, int32_t* record) override;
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

    // --- identity ---
    DWORD Authenticate();
    // 1 when the token header was set.
    int SetAuthHeader();
    DWORD OpenSession();
    void CloseSession();
    // The JSON body of the token request.
    static std::string TokenRequestBody(const std::u16string& user, const std::string& key);
    // An identity answer (NUL-terminated) into the account record: 0, or
    // the code of "Have not get the authentication token and service url.".
    DWORD ReadIdentityAnswer(const char* body);
    tagRACKSPACE_ACCOUNT* Account() const { return m_account; }
    // For tests: the token counts as obtained that many seconds earlier.
    void AgeToken(int64_t seconds);

    // --- request core ---
    // noBody: the answer's body is read and dropped. Retries 500-504.
    DWORD SendWithRetry(const WCHAR* verb, const std::u16string& path, const void* body, DWORD length,
                        uint64_t total, CBuf* response, DWORD* status, int noBody);
    DWORD SetErrorText(const WCHAR* text, const WCHAR* context = nullptr);
    DWORD SetSystemError(DWORD code, const WCHAR* context = nullptr);
    int WaitWhileBusy();
    CHttpRequest& Http() { return m_http; }
    DWORD retryPauseMs = 1000;

    // --- storage ---
    // The base path of the region (the public path of its endpoint).
    std::u16string BasePath();
    // Splits an encoded operation path: the container becomes current, the
    // rest (from its '/') goes to objectPath; false when there is none.
    bool SplitContainer(const std::u16string& encoded, std::u16string& objectPath);
    DWORD ListContainers(BYTE*& list, int32_t& capacity, std::u16string& marker);
    DWORD ParseContainerList(const char* body, BYTE*& list, int32_t& capacity, std::u16string& marker);
    bool ContainerExists(const std::u16string& name);
    DWORD CreateContainer(const std::u16string& name);
    int HeadObject(const WCHAR* path, CHttpExtHeaders& headers);
    // One page; fold: segments go to segments instead of the files.
    DWORD ListObjects(const WCHAR* path, BYTE*& list, int32_t& capacity, std::vector<tagRACKSPACE_SEGMENTED>* segments,
                      std::vector<tagRACKSPACE_SEGMENT>* raw, std::u16string& marker, DWORD flags);
    // A container page (NUL-terminated): the same outputs.
    DWORD ParseObjectPage(const char* body, size_t prefixLength, bool hasPrefix, const std::u16string& askedMarker,
                          BYTE*& list, int32_t& capacity, std::vector<tagRACKSPACE_SEGMENTED>* segments,
                          std::vector<tagRACKSPACE_SEGMENT>* raw, std::u16string& marker, DWORD flags);
    // Every stored segment of the file; false when a page failed.
    bool ListSegments(const WCHAR* path, std::vector<tagRACKSPACE_SEGMENT>& segments);
    DWORD PutManifest(const WCHAR* stored, const FILETIME& time, uint64_t size);
    const tagRACKSPACE_SETTINGS& Settings() const { return m_settings; }
    const std::u16string& CurrentContainer() const { return m_container; }

protected:
    friend struct ObjectCore;   // the transfer loops the sides share
    std::u16string Encode(const WCHAR* path, bool trailingSlash);
    // The encoded path of the file's object, container included, from its '/'.
    bool ObjectRequestPath(const WCHAR* path, bool trailingSlash, std::u16string& request, std::u16string* object = nullptr);
    std::u16string ManifestValue(const std::u16string& objectPath) const;
    bool BeginOperation();
    DWORD Fail(DWORD code);
    void ReleaseAccount();
    tagRACKSPACE_SEGMENTED* FindSegmented(const std::u16string& path);
    void CacheSegmentedFiles(const std::u16string& folder, std::vector<tagRACKSPACE_SEGMENTED>& segments);
    void NoteSegmented(const std::u16string& path, uint64_t size, const FILETIME& time, uint8_t precision);
    DWORD DeleteSegments(const WCHAR* path, const std::vector<tagRACKSPACE_SEGMENT>& segments);
    // Every page into list, each tried up to five times.
    DWORD ListAll(const WCHAR* path, BYTE*& list, int32_t& capacity, std::vector<tagRACKSPACE_SEGMENTED>* segments,
                  std::vector<tagRACKSPACE_SEGMENT>* raw, DWORD flags);
    // The entries of the segmented files of a listing of folder, their
    // manifests' times asked and the account's cache filled.
    void SegmentedEntries(const WCHAR* folder, std::vector<tagRACKSPACE_SEGMENTED>& segments, BYTE*& list,
                          int32_t& capacity);
    DWORD StoreSingle(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet);
    DWORD StoreSegmented(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet);
    // 2 when every slice is stored already, else 1.
    int ResumeSegments(const WCHAR* stored, SHARED_RW_HANDLE* handle);
    // A PUT whose length bytes come from read (false: a read failure),
    // with progress from base of size; sent: set once any byte went out.
    DWORD PutStreamed(const std::u16string& request, uint64_t length, const std::function<bool(char*, DWORD, DWORD*)>& read,
                      uint64_t base, uint64_t size, int quiet, bool* sent, DWORD* status);
    CSharedReadWriteFileMngr* Files() { return m_sharedFileMngr ? m_sharedFileMngr : &m_ownFiles; }

    CHttpRequest m_http{4};
    tagRACKSPACE_SETTINGS m_settings;
    CHttpExtHeaders m_metadata{4};
    CHttpProxyInfo m_proxy;
    CRateLimiter* m_rateLimiter = nullptr;
    tagRACKSPACE_ACCOUNT* m_account = nullptr;
    std::u16string m_container;
    INTERNET_PORT m_port = 443;
    int m_protocol = 2;
    int m_singleRetry = 0;
    std::atomic<int> m_abortState{0};
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_aborted{false};
    RemotePathEncoder m_encoder;
    CSharedReadWriteFileMngr m_ownFiles;
};

// Registers the Swift side kind with the engine's factory.
void RegisterRackspaceSideKind();
