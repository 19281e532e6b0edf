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

#include "net/HttpRequest.h"
#include "objectstore/ObjectStoreSide.h"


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
    OBJECTSTORE_SIDE_SETTERS

    // --- CSyncFileSys ---
    OBJECTSTORE_SIDE_OPERATIONS
    DWORD GetFileSysType() override { return FILESYS_RACKSPACE; }
    // The whole listing in one call; record[0] the flags, record[6] the depth.
    DWORD EnumFolder(const WCHAR* path, DWORD callerFlags, FILESYS_ENUM_CALLBACK callback, int32_t* record) override;
    int CanSetFileTime() override { return 1; }
    int ListHasExactTimes() override { return 0; }
    int QueryListedTime(const WCHAR* path, FILETIME* listed) override;

    // --- identity ---
    DWORD Authenticate();
    // 1 when the token header was set.
    int SetAuthHeader();
    // The JSON body of the token request.
    static std::string TokenRequestBody(const std::u16string& user, const std::string& key);
    // An identity answer (NUL-terminated) into the account record: 0, or
    // the code of "Have not get the authentication token and service url.".
    DWORD ReadIdentityAnswer(const char* body);
    tagRACKSPACE_ACCOUNT* Account() const { return m_account; }
    // For tests: the token counts as obtained that many seconds earlier.
    void AgeToken(int64_t seconds);

    // --- request core ---
    OBJECTSTORE_REQUEST_CORE
    // noBody: the answer's body is read and dropped. Retries 500-504.
    DWORD SendWithRetry(const WCHAR* verb, const std::u16string& path, const void* body, DWORD length,
                        uint64_t total, CBuf* response, DWORD* status, int noBody);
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
    OBJECTSTORE_SIDE_STATE
    // The encoded path of the file's object, container included, from its '/'.
    bool ObjectRequestPath(const WCHAR* path, bool trailingSlash, std::u16string& request, std::u16string* object = nullptr);
    std::u16string ManifestValue(const std::u16string& objectPath) const;
    // The segment number at the end of a name, matched case-sensitively as
    // Swift names are (0: none), and the encoded suffix of a number.
    static unsigned SegmentNumber(const std::u16string& name);
    static std::u16string SegmentSuffix(unsigned number);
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

    CHttpRequest m_http{4};
    tagRACKSPACE_SETTINGS m_settings;
    CHttpExtHeaders m_metadata{4};
    tagRACKSPACE_ACCOUNT* m_account = nullptr;
    std::u16string m_container;
};

// Registers the Swift side kind with the engine's factory.
void RegisterRackspaceSideKind();
