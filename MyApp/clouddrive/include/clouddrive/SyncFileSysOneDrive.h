// The OneDrive and OneDrive for Business sides, reached through the
// Graph API version 1.0. Graph addresses items by id, so every remote path
// goes through the account's item tree (OneDriveCache.h), filled one
// folder at a time. Folders shared from other drives are addressed on
// their own drive. Settings of the side besides the common ones:
//   "strApiHost"          Graph host, default "graph.microsoft.com" ("host" or "host:port")
//   "strTokenUrl"         token endpoint (https only)
//   "strOAuthClientId"    the OAuth client the refresh token was issued to
//   "strOAuthClientSecret"  its secret (OneDrive only), never logged
//   "strCaFile"           a PEM bundle trusted in place of the system's
// Download and upload URLs that Graph hands out carry their own
// authorisation: they never get the access token, and their query is
// never logged.
#pragma once

#include <json/value.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clouddrive/CloudDriveFrame.h"
#include "clouddrive/OneDriveCache.h"

constexpr const char* kGraphHost = "graph.microsoft.com";
constexpr const char* kOneDriveTokenUrl = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
constexpr uint64_t kOneDriveSingleUploadLimit = 0x400000;   // 4,194,304 bytes go up in one PUT

// The account record of one OneDrive side: tokens (base, under lock) and
// the item tree with the shared-drive entries (under treeLock).
class COneDrive_SharedState : public CCloudDriveSharedState {
public:
    COneDrive_SharedState();
    ~COneDrive_SharedState() override;
    void ClearItemTree() override;
    COneDrive_RscShared* FindOrAddSharedDrive(const std::string& driveId, const std::string& itemId);

    std::recursive_mutex treeLock;
    int32_t treeState = 0;
    uint32_t treeLoadTick = 0;
    COneDrive_RscItem rootItem;
    COneDrive_RscFolder rootFolder{nullptr};
    std::vector<std::unique_ptr<COneDrive_RscShared>> sharedDrives;
};

// What a caller keeps of a cached item: copies taken under the tree lock.
struct tagONEDRIVE_ITEM {
    bool found = false;
    int kind = 0;
    std::string id;
    std::string driveId;   // the drive the item is addressed on; empty: the side's own
    std::string address;   // "/me/drive/items/<id>" or "/drives/<d>/items/<id>"
    FILETIME time{};
    int64_t size = 0;
};

// One item of a Graph answer read into the cache: false for an object
// that is neither file, folder nor shared item, or whose name cannot be a
// local name (ListedNameRefusal).
bool ReadGraphItem(const Json::Value& object, int hint, int& kind, std::string& name, std::string& id,
                   FILETIME& time, int64_t& size, std::string& remoteDrive, std::string& remoteId);
// A remote path as the item tree holds it: UTF-8, no leading or trailing
// '/', names shown mapped as the characters they stand for. False for a
// path with a control character or a backslash (it could never name an
// item, and a control character would break a request line or body).
bool OneDriveTreePath(const WCHAR* path, std::string& out);
// The members of a "nextExpectedRanges" text: start and end (exclusive;
// fileEnd for an open end). False when it is no range.
bool ParseExpectedRange(const std::string& text, uint64_t fileEnd, uint64_t& start, uint64_t& end);

class CSyncFileSys_OneDrive : public CCloudDriveFrame {
public:
    CSyncFileSys_OneDrive();

    DWORD GetFileSysType() override { return FILESYS_ONEDRIVE; }
    CLOUDDRIVE_FILE_OPERATIONS
    int Connect() override;
    int ChangeFileTime(const WCHAR* path, const FILETIME* modified) override;

    // The current access token, refreshed first when due.
    virtual bool GetAccessToken(std::u16string& token);
    DWORD RefreshAccessToken() override;

    COneDrive_SharedState* State() const { return static_cast<COneDrive_SharedState*>(shared); }


protected:
    int AddAuthorizationHeader(CHttpRequest& request) override;
    bool TokenDue(bool forHeader) override;
    DWORD SetErrorFromJson(const Json::Value& object);
    // The JSON object of a Graph answer: 0, or the code of "Error response
    // data." or of the answer's "error".
    DWORD ReadGraphAnswer(const CBuf& body, Json::Value& root);

    // Path resolution (of the folder that holds the path, with parent);
    // the item copied under the tree lock.
    tagONEDRIVE_ITEM FindItem(int kind, const std::u16string& path, bool create, bool parent = false);
    tagONEDRIVE_ITEM FindParentFolder(const std::u16string& path, bool create)
    {
        return FindItem(kOneDriveFolder, path, create, true);
    }
    // Under the tree lock.
    COneDrive_RscItem* FindItemLocked(int kind, const std::string& path, bool create, DWORD* error = nullptr);
    // A folder of that (non-empty) name made in parent, or the cached one.
    COneDrive_RscItem* CreateFolderLocked(COneDrive_RscFolder* parent, const std::string& name);
    DWORD LoadFolderLocked(bool foldersOnly, COneDrive_RscItem* folderItem);
    DWORD LoadFolderPageLocked(bool foldersOnly, COneDrive_RscItem* folderItem, std::string& next);
    COneDrive_RscItem* ParseItemLocked(COneDrive_RscFolder* folder, int hint, const Json::Value& object);
    // The answer about the item at path learnt in the folder that holds it.
    int ParseItemResponse(const WCHAR* path, int hint, const CBuf& body, tagONEDRIVE_ITEM* out);
    int ParseItemResponseLocked(COneDrive_RscFolder* folder, int hint, const CBuf& body, COneDrive_RscItem** last);
    tagONEDRIVE_ITEM CopyItem(COneDrive_RscItem* item);
    // Drive id and item id an item is addressed by.
    void GetItemAddress(const COneDrive_RscItem* item, std::string& driveId, std::string& itemId);
    // The cached entry of a path changed under the tree lock.
    void EditEntry(const std::u16string& path, int kind, const std::function<void(COneDrive_RscItem&)>& edit);
    // A stored file learnt from the upload's answer with the source's time
    // and size, then its time set (ChangeFileTime's result).
    int LearnStored(const WCHAR* stored, const CBuf& answer, const FILETIME& time, uint64_t size);

    DWORD DownloadFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                       int quiet) override;
    // The two roads of StoreFile, given its record with the size, time and
    // slice count (its progress values already taken).
    DWORD UploadSingle(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet);
    DWORD UploadSession(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet);
    // A new session's URL into uploadUrl, which the caller hands in empty.
    DWORD CreateUploadSession(const std::u16string& stored, std::string& uploadUrl);
    DWORD QueryUploadSession(const std::string& uploadUrl, CSharedReadWriteFileMngr* manager, SHARED_RW_HANDLE* handle);
    DWORD ApplyExpectedRanges(const Json::Value& answer, CSharedReadWriteFileMngr* manager, SHARED_RW_HANDLE* handle);
    DWORD CancelUploadSession(const std::string& uploadUrl);
    DWORD PatchItem(const std::string& address, const std::string& body, CBuf* response = nullptr,
                    DWORD* status = nullptr);
    // A DELETE of the item at address, 404 counted as done; the cached
    // entry of path marked gone.
    DWORD DeleteItem(const std::string& address, const WCHAR* path, int kind);
    // The address a file's content is written to: the file's own, or by
    // name below its parent (made when missing).
    DWORD ContentAddress(const WCHAR* stored, std::string& address);
    // A request object for a URL a Graph answer handed out: the side's
    // proxy and CA, no token, its path never logged.
    DWORD ConnectForeign(CHttpRequest& request, const std::string& url, std::u16string& path);
    // GET of an item's content: the Graph request (token, redirects not
    // followed), then the download URL it names (no token, ranged when
    // asked). On 0 answer is the request that carries the data.
    DWORD OpenContent(const std::string& address, bool ranged, uint64_t from, uint64_t last, CHttpRequest& first,
                      CHttpRequest& data, CHttpRequest*& answer, DWORD* status);
};

// The Business kind: its client takes no secret and its fresh tokens are
// stored percent-encoded.
class CSyncFileSys_OneDriveBusiness : public CSyncFileSys_OneDrive {
public:
    CSyncFileSys_OneDriveBusiness();
    DWORD GetFileSysType() override { return FILESYS_ONEDRIVE_BIZ; }
    DWORD RefreshAccessToken() override;
};

// Registers both OneDrive kinds with the engine's factory.
void RegisterOneDriveSideKinds();
