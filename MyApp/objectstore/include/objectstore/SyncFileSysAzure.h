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

#include <set>
#include <string>

#include "net/HttpRequest.h"
#include "objectstore/AzureSignature.h"
#include "objectstore/ObjectStoreSide.h"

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
    OBJECTSTORE_SIDE_SETTERS

    // --- CSyncFileSys ---
    OBJECTSTORE_SIDE_OPERATIONS
    DWORD GetFileSysType() override { return FILESYS_AZURE; }
    int CanSetFileTime() override { return 1; }
    int ListHasExactTimes() override { return 1; }

    // --- Request core ---
    OBJECTSTORE_REQUEST_CORE
    // noBody: the answer's body is read and dropped. Retries 500-504.
    DWORD SendWithRetry(const WCHAR* verb, const WCHAR* path, const void* body, DWORD length, uint64_t total,
                        CBuf* response, DWORD* status, int noBody);
    int IsBusy() const { return m_busy.load(); }
    bool Sign(const WCHAR* verb, const WCHAR* path, std::u16string& headerText);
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
    OBJECTSTORE_SIDE_STATE
    friend class CAzureRequest;
    DWORD PrepareConnection();
    void KeepUserMetadata(CHttpExtHeaders& source);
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
    std::u16string m_host;
    std::u16string m_container;
    INTERNET_PORT m_domainPort = 0;   // a port named with the endpoint domain
    bool m_pathStyle = false;
    DWORD m_proxyScheme = 0;
};

// Registers the Azure side kind with the engine's factory.
void RegisterAzureSideKind();
