// The file system of a side in an Azure Blob storage account, over the
// service's REST interface (version "2012-02-12") with Shared Key
// signatures: paths are "/container/blob", the account root lists the
// containers, folders are empty blobs whose names end in "/", the file's
// own time is kept in the metadata item "lastmodified". Files up to 3 MiB
// go up in one Put Blob; larger ones as blocks, one per slice of the task's
// shared transfer file, so several workers share one upload, and an
// interrupted one resumes from the service's block list. Downloads are
// ranged GETs over the slices of the shared transfer file.
//
// One worker thread uses the object; Abort may come from another thread:
// it sets flags the transfer loops poll and ends the call in progress,
// never freeing what that call still uses.
#pragma once

#include <atomic>
#include <set>
#include <string>

#include "filesys/SharedReadWriteFile.h"
#include "filesys/SyncFileSys.h"
#include "net/HttpRequest.h"
#include "net/RemotePath.h"
#include "objectstore/AzureSignature.h"
#include "tasks/HttpProxyInfo.h"

class CRateLimiter;
class CSyncFileSys_Azure;

// The request object of an Azure side: its headers are signed by the side.
class CAzureRequest final : public CHttpRequest {
public:
    explicit CAzureRequest(CSyncFileSys_Azure& owner) : CHttpRequest(3), m_owner(owner) {}
    void FormatRequestHeaders(const WCHAR* method, const WCHAR* path, const void* body, DWORD length,
                              std::u16string& out) override;

private:
    CSyncFileSys_Azure& m_owner;
};

// The published blob endpoint domains (row 0 the public cloud, row 1 the
// one operated in China), the defaults of "EndpointDomain" and
// "EndpointDomainChina".
extern const WCHAR kAzureDefaultDomain[];
extern const WCHAR kAzureDefaultDomainChina[];

struct tagAZURE_SETTINGS {
    std::u16string rootDir;
    std::u16string account;
    std::string key;                 // the decoded key bytes, all of them
    std::u16string domains[2];
    int region = 0;                  // 0 or 1
    int useHttpProxy = 0;
    int useHttps = 1;
    int emulator = 0;                // "bEmulator": sign a zero length as the emulator does
};

// What one List Blobs page is asked for and how its names are cut.
struct tagAZURE_LISTING_PAGE {
    size_t prefixLength = 0;         // names lose these first characters
    bool oneLevel = false;           // asked with a delimiter
    DWORD flags = 0;                 // bit 0: folders only
    std::set<std::u16string>* folders = nullptr;   // folders given by earlier pages
    mutable int entries = 0;         // out: the page's Blob and BlobPrefix entries
};

class CSyncFileSys_Azure : public virtual CSyncFileSys {
public:
    CSyncFileSys_Azure();
    ~CSyncFileSys_Azure() override;

    void SetProxy(const CHttpProxyInfo& proxy) { m_proxy = proxy; }
    void SetRateLimiter(CRateLimiter* limiter) { m_rateLimiter = limiter; }
    void SetSingleRetry(int on) { m_singleRetry = on; }

    // --- CSyncFileSys ---
    DWORD GetFileSysType() override { return FILESYS_AZURE; }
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
    const WCHAR* FindNamePart(const WCHAR* path) override;
    const WCHAR* FindLastSeparator(const WCHAR* path) override;
    int CanSetFileTime() override { return 1; }
    int CanQueryFileTime() override { return 1; }
    int ListHasExactTimes() override { return 1; }
    int CanListRecursively(int, int, int) override { return 1; }
    int CanResume() override { return 1; }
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
    // noBody: the answer's body is read and dropped. Retries 500-504.
    DWORD SendWithRetry(const WCHAR* verb, const WCHAR* path, const void* body, DWORD length, uint64_t total,
                        CBuf* response, DWORD* status, int noBody);
    DWORD SetErrorText(const WCHAR* text, const WCHAR* context = nullptr);
    DWORD SetSystemError(DWORD code, const WCHAR* context = nullptr);
    int WaitWhileBusy();
    int IsBusy() const { return m_busy.load(); }
    bool Sign(const WCHAR* verb, const WCHAR* path, std::u16string& headerText);
    CHttpRequest& Http() { return m_http; }
    DWORD retryPauseMs = 1000;

    // --- Azure ---
    // The blob path of an encoded path (from its "/" on), selecting its
    // container; false when no "/" follows the container.
    bool SplitContainer(const std::u16string& encoded, std::u16string& blobPath);
    // 1 when found (2xx), 0 otherwise; the answer's headers into headers.
    int GetFileProperties(const WCHAR* path, CHttpExtHeaders& headers);
    DWORD ListContainers(BYTE*& list, int32_t& capacity, std::u16string& marker);
    // An EnumerationResults page of containers (NUL-terminated).
    DWORD ParseContainerList(const char* body, BYTE*& list, int32_t& capacity, std::u16string& marker);
    bool ContainerExists(const std::u16string& container);
    DWORD CreateContainer(const std::u16string& container);
    DWORD ListBlobsPage(const WCHAR* path, BYTE*& list, int32_t& capacity, std::u16string& marker, int depth,
                        DWORD flags, std::set<std::u16string>* folders);
    // An EnumerationResults page of blobs (NUL-terminated).
    DWORD ParseBlobList(const char* body, const tagAZURE_LISTING_PAGE& page, BYTE*& list, int32_t& capacity,
                        std::u16string& marker);

    // --- Uploads ---
    DWORD UploadSingle(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet);
    DWORD UploadBlocks(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet);
    bool PutBlockList(const std::u16string& blobPath, SHARED_RW_HANDLE* handle, const FILETIME& time);
    bool QueryBlockList(const std::u16string& blobPath, SHARED_RW_HANDLE* handle);
    // The Base64 block id of slice index (0-based): "Block%05u" of index + 1.
    static std::u16string BlockId(int index);

    const tagAZURE_SETTINGS& Settings() const { return m_settings; }
    const std::u16string& Host() const { return m_host; }
    const std::u16string& CurrentContainer() const { return m_container; }

protected:
    friend struct ObjectCore;   // the transfer loops the sides share
    friend class CAzureRequest;
    std::u16string Encode(const WCHAR* path, bool trailingSlash);
    DWORD PrepareConnection();
    bool BeginOperation();
    void KeepUserMetadata();
    DWORD Fail(DWORD code);
    CSharedReadWriteFileMngr* Files() { return m_sharedFileMngr ? m_sharedFileMngr : &m_ownFiles; }
    std::u16string RequestHost() const;
    // The request path: the account's name first when the endpoint is an
    // address or names a port (the emulator's form), which has no host
    // names of its accounts.
    std::u16string RequestPath(const WCHAR* path) const;
    // Where the service itself fetches a copy's source.
    std::u16string SourceUrl(const std::u16string& encoded) const;

    CAzureRequest m_http;
    tagAZURE_SETTINGS m_settings;
    CHttpExtHeaders m_metadata{3};
    CHttpProxyInfo m_proxy;
    CRateLimiter* m_rateLimiter = nullptr;
    std::u16string m_host;
    std::u16string m_container;
    INTERNET_PORT m_port = 443;
    INTERNET_PORT m_domainPort = 0;   // a port named with the endpoint domain
    bool m_pathStyle = false;
    int m_protocol = 2;
    int m_singleRetry = 0;
    DWORD m_proxyScheme = 0;
    std::atomic<int> m_abortState{0};
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_aborted{false};
    RemotePathEncoder m_encoder;
    CSharedReadWriteFileMngr m_ownFiles;
};

// Registers the Azure side kind with the engine's factory.
void RegisterAzureSideKind();
