// The WebDAV side: a folder on a WebDAV server (NAS boxes, web hosting,
// phones), reached over HTTP or HTTPS through the request engine. Listings
// are PROPFIND answers; a subtree listing is parsed while it downloads.
// Settings of the side:
//   "szServer", "iPort" (0: 443 with HTTPS, else 80), "bUseHttps",
//   "strRootDir", "szUser", "szPassword" (protected), "bUseHttpProxy",
//   "iTimeOut" (seconds, 0 gives 180, at least 30), "strCaFile" (a PEM
//   bundle trusted in place of the system's), "DnsName"/"DnsType"/
//   "DnsDomain" (a server found by DNS-SD, resolved at every load).
// Remote paths are '/'-separated and complete; they are percent-encoded
// for the request line.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "clouddrive/CloudDriveFrame.h"
#include "foundation/IoStream.h"

class CBuf;
class CXmlTag;
namespace XMLS {
class CXmlTag;
}

// The namespace under which the modification time is kept as
// "lastmodified" (the one the cadaver client uses for its own properties).
constexpr const char* kWebDavTimeNamespace = "http://webdav.org/cadaver/custom-properties/";

// The text of a secure-failure flag set (the first flag that matches, in
// order 0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x80000000); empty for none.
const WCHAR* WebDavSecureFailureText(DWORD flags);
// The secure-failure flag of a certificate error of the request engine
// (ERROR_WINHTTP_SECURE_*), 0 for other codes.
DWORD WebDavSecureFailureFlags(DWORD winHttpError);
// The path of a URL ("http://host/a" gives "/a"); other texts as they are.
std::u16string UrlToPathPart(const std::u16string& text);
// "HTTP/1.1 207 Multi-Status" gives 207; 0 when it is no status line.
int ParseDavStatusLine(const char* text);

// One listed "response" element as a listing item.
struct tagDAV_ITEM {
    std::u16string name;       // relative to the listed folder, '/' between levels
    bool folder = false;
    int64_t size = -1;         // -1 when the answer had none
    FILETIME time{};
    BYTE precision = 11;       // 3 when a time was parsed
    bool ownTime = false;      // the time came from the time property we set
};
// Reads a response element against the listed folder's decoded path
// (UTF-8, no trailing '/'). 1 an item; 0 the folder itself or nothing to
// list; -1 a name that is refused (the name in refused, the reason in
// reason when asked).
int ReadDavResponse(const XMLS::CXmlTag& response, const std::string& base, bool oneLevel, tagDAV_ITEM& item,
                    std::string& refused, const WCHAR** reason = nullptr);
// Parses a multistatus-style answer body after its XML declaration; 0 or
// the parser's error.
int ParseDavBody(const char* body, CXmlTag& root);
// An href's path, decoded (entities, then %XX), without a trailing '/'.
std::string DecodeDavHref(const std::string& href);
// "bytes a-b/total" (the word optional) of a Content-Range; false when it
// does not read so.
bool ParseDavContentRange(const std::string& text, uint64_t& first, uint64_t& last);
// The first part's header of a multipart/byteranges body in data (marker:
// "--" and the boundary): the offset of its first data byte and its range;
// 1 found, 0 while the header is not complete yet, -1 when it is malformed.
int FindDavRangePart(const std::string& data, const std::string& marker, size_t& start, uint64_t& first,
                     uint64_t& last);

class CSyncFileSysWebDav : public CCloudDriveFrame {
public:
    CSyncFileSysWebDav();
    ~CSyncFileSysWebDav() override;

    DWORD GetFileSysType() override { return FILESYS_WEBDAV; }
    CLOUDDRIVE_FILE_OPERATIONS
    DWORD FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume, int quiet)
        override;
    int Connect() override;
    void Abort() override;
    int IsConnected() override;

    int CanSetFileTime() override { return (SetLastModifiedWhenUpload || SSTime_F == SSTime_M) ? 1 : 0; }
    int ListHasExactTimes() override { return listHasExactTimes; }
    int CanListRecursively(int, int, int) override { return SupportListInfinity ? 2 : 0; }
    int CanResume() override { return SupportResume; }
    void CopyStateFrom(CSyncFileSys* other) override;

    int ChangeFileTime(const WCHAR* path, const FILETIME* modified) override;

    // One request: 0, or the error (its text registered). status: the
    // answer's status, 0 when none came.
    DWORD SendHttpRequest(const WCHAR* verb, const WCHAR* object, const void* body, DWORD length, uint64_t total,
                          CBuf* response, DWORD* status, int readBody);
    // The same under the retry rule of 500-504 answers.
    DWORD SendRequest(const WCHAR* verb, const WCHAR* object, const void* body, DWORD length, uint64_t total,
                      CBuf* response, DWORD* status);
    // A request without body; with statusPath, the first status of the
    // multistatus answer found there must be 2xx.
    DWORD SendAndCheck(const WCHAR* verb, const WCHAR* object, const char* statusPath, DWORD* status);
    // The request object of a remote path (percent-encoded, root-relative).
    DWORD FormObject(const WCHAR* path, bool trailingSlash, std::u16string& object);

    DWORD ProbeOptions(const WCHAR* rootPath);
    int ProbeCapabilities(const WCHAR* folder);
    DWORD ProbeRange(const WCHAR* path, uint32_t size);
    int LoadCachedCapabilities();
    void SaveCachedCapabilities(int level);

    // The server of a side found by DNS-SD: the last IPv4 address resolved
    // (with its port, HTTPS for "_webdavs._tcp."); a failed resolution
    // keeps the stored address.
    void ApplyDnsService(const std::u16string& name, const std::u16string& type, const std::u16string& domain);
    // The text of a secure failure, as the task log shows it.
    void OnSecureFailure(DWORD flags);

    // Capabilities and state (see the probe).
    std::atomic<int> abortState{0};
    int SSTime_M = 16;
    // Learnt from listings while the run's workers copy them (CopyStateFrom).
    std::atomic<int> SSTime_F{15};
    int SetLastModifiedWhenUpload = 0;
    int SupportListInfinity = 0;
    std::atomic<int> listHasExactTimes{0};
    int probed = 0;
    int SupportMD5 = 1;
    int ownServer = 0;
    int CON_DEV = 0;
    int rangeUntested = 1;
    int SupportResume = 1;
    int DavSupport = 1;
    int Writable = 1;

    bool certificateFailed = false;   // the last request failed on the server's certificate

    std::u16string szServer;
    INTERNET_PORT iPort = 80;
    int bUseHttps = 0;
    std::u16string szUser;
    int iTimeOut = 180;

private:
    DWORD ListFolderOnce(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, DWORD flags);
    DWORD ListingObject(const WCHAR* path, std::u16string& object);
    DWORD ListingStatusError(DWORD result, DWORD status, bool streamed);
    DWORD EnumStreamed(const WCHAR* path, DWORD callerFlags, FILESYS_ENUM_CALLBACK callback, int32_t* record);
    void ReadListingThread();
    std::string ListedBase(const std::u16string& object) const;
    DWORD PlainDownload(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int quiet, int* resume);
    // 1 when the file holds exactly the probe's test page.
    bool IsOwnTestPage(const std::u16string& path);
    int AddAuthorizationHeader(CHttpRequest&) override { return 0; }

    CIoStreamAutoContract listingStream;
    std::thread listingThread;
    std::u16string m_password;
};

// Registers the WebDAV side kind (WebDAV and Android sides) with the
// engine's factory.
void RegisterWebDavSideKind();
