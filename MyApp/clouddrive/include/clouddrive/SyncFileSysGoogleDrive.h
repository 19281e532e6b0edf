// The Google Drive side, reached through the Drive API version 3: My
// Drive and every shared drive the account reaches. Drive addresses items
// by id, so every remote path goes through the account's item tree
// (GoogleDriveCache.h), loaded from the whole drive once. Native documents
// have no content of their own: they are listed under a name with the
// extension of an export format and fetched from its export link.
// Settings of the side besides the common ones:
//   "strApiHost"            Drive host, default "www.googleapis.com" ("host" or "host:port")
//   "strUploadPrefix"       path before "/drive/v3/files" of uploads, default "/upload"
//   "strTokenUrl"           token endpoint (https only)
//   "strOAuthClientId"      the OAuth client the refresh token was issued to
//   "strOAuthClientSecret"  its secret, sent only to the token endpoint, never logged
//   "strGoogleHosts"        further hosts (";"-separated) that export links may name
//   "RemoveDuplicatedFiles" 1: files of one exact name in one folder beyond the newest go to the trash
// The bearer token goes only over https, to the API host or a listed host.
#pragma once

#include <json/value.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "clouddrive/CloudDriveFrame.h"
#include "clouddrive/GoogleDriveCache.h"

constexpr const char* kGoogleApiHost = "www.googleapis.com";
constexpr const char* kGoogleTokenUrl = "https://oauth2.googleapis.com/token";
constexpr const char* kGoogleHosts = "www.googleapis.com;docs.google.com;drive.google.com";
constexpr uint64_t kGoogleMultipartLimit = 5138022;   // from this size on, resumable sessions

// The account record of one Google Drive side: tokens (base, under lock)
// and the item tree (under treeLock).
class CGoogleDrive_SharedState : public CCloudDriveSharedState {
public:
    void ClearItemTree() override;

    std::recursive_mutex treeLock;
    int32_t treeState = 0;   // 0 not loaded, 1 folders, 2 the whole drive
    CGoogleDrive_RscRoot itemTree;
    std::map<std::u16string, std::string> uploadSessionUrls;   // under treeLock
};

// What a caller keeps of a cached item (copies taken under the tree lock),
// and one element of "files" as a listing reads it.
struct tagGDRIVE_ITEM {
    bool found = false;
    bool folder = false;
    int present = 0;
    std::string id;
    std::string name;
    std::string mimeType;
    std::string exportLink;
    std::string parentId;   // the id of the folder that holds it
    std::string targetId;
    FILETIME time{};
    int64_t size = 0;
    std::string md5;        // listed only
    bool trashed = false;
};
using tagGDRIVE_LISTED = tagGDRIVE_ITEM;

// One element of "files" as a listing reads it; false for an element that
// is skipped (no id or name, "parents" present but empty, a name that can
// never be a local name). The name rule is applied and, for a native
// document, the export link chosen and the listed name given.
bool ReadDriveFile(const Json::Value& element, bool folderListing, tagGDRIVE_LISTED& out);

class CSyncFileSys_GoogleDrive : public CCloudDriveFrame {
public:
    CSyncFileSys_GoogleDrive();

    DWORD GetFileSysType() override { return FILESYS_GOOGLEDRIVE; }
    CLOUDDRIVE_FILE_OPERATIONS
    int Connect() override;
    int CanSetFileTime() override { return 1; }
    int ChangeFileTime(const WCHAR* path, const FILETIME* modified) override;

    DWORD RefreshAccessToken() override;
    CGoogleDrive_SharedState* State() const { return static_cast<CGoogleDrive_SharedState*>(shared); }

    // Path resolution (ids copied out of the tree).
    bool ResolvePath(int kind, const std::u16string& path, bool create, std::string& id);
    bool ResolveParentPath(const std::u16string& path, bool create, std::string& id);
    tagGDRIVE_ITEM FindCachedItem(int kind, const std::u16string& path);

    std::u16string uploadPrefix = u"/upload";
    int removeDuplicates = 0;
    int allDrives = 0;

protected:
    int AddAuthorizationHeader(CHttpRequest& request) override;
    bool TokenDue(bool forHeader) override;
    // A Drive request under the retry rule: path below the host, a JSON
    // body when given; a JSON "error" in the answer sets its text. The
    // request is closed after; gone: the answer said "Not Found".
    DWORD SendDrive(const WCHAR* verb, const std::string& path, const std::string* json, CBuf* response,
                    DWORD* status, bool* gone = nullptr);
    // The same on the files path of an item, the query (from its '?') after.
    DWORD SendItem(const WCHAR* verb, const std::string& id, const std::string& query, const std::string* json,
                   CBuf* response = nullptr, DWORD* status = nullptr, bool* gone = nullptr);
    DWORD SetErrorFromJson(const Json::Value& object);

    // Under the tree lock.
    CGoogleDrive_RscItem* FindLocked(int kind, const std::string& path);
    tagGDRIVE_ITEM CopyItem(const CGoogleDrive_RscItem* item);
    // Loads the tree (everything, or folders only); 0 or the code. The
    // tree counts as loaded only when every page arrived.
    DWORD LoadItemTree(bool foldersOnly);
    DWORD LoadItemTreePage(bool foldersOnly, std::string& token);
    // A page of "files": the listing's path and drives, the query, the page
    // token, then fields. A folder listing reads trashed and shortcuts,
    // leaves out the trashed, reports refused names and answers
    // ERROR_PATH_NOT_FOUND for "Not Found".
    DWORD ListFolderPage(const std::string& query, const std::string& fields, bool folderListing, std::string& token,
                         std::vector<tagGDRIVE_LISTED>& items);
    DWORD ResolveOrphans(bool removeDups);
    DWORD FetchItemById(const std::string& id, std::string& parentId);
    DWORD CreateItem(std::string parentId, int kind, const std::string& name, std::string& id);
    // -1 error, 0 a folder asked for, 1 file, 2 folder; id of the item.
    int ParseItemResponse(std::string& parentId, const CBuf& body, std::string& id, int kind,
                          tagGDRIVE_ITEM* out = nullptr);
    // A request on an item by id, 404 counted as done.
    DWORD SendById(const WCHAR* verb, const std::string& id, const std::string* json);
    DWORD DeleteById(const std::string& id, bool mark);
    void MergeDuplicateFolders();
    void MergeFolderInto(CGoogleDrive_RscFolder* folder, CGoogleDrive_RscFolder* target);
    int MoveItemToFolder(CGoogleDrive_RscItem* item, CGoogleDrive_RscFolder* target);

    // The cached file of a path, resolved through the tree when it is not cached.
    tagGDRIVE_ITEM LookUpFile(const WCHAR* path);
    DWORD DownloadFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                       int quiet) override;
    // The GET of an item's content (its export link, or alt=media on the
    // API host) with the header lines (CR LF ended) and the log line (when
    // given), streamed for Abort: 0 for a 2xx answer, else the code of the
    // status text ("%03u"; ERROR_FILE_NOT_FOUND for a 404 with plain404) or
    // of the request's error.
    DWORD ContentRequest(const tagGDRIVE_ITEM& item, CHttpRequest& request, const std::u16string& headers,
                         const std::u16string& line, DWORD& status, bool plain404 = false);

    // Uploads: one multipart request below the limit (and for buffers), a
    // resumable session from it on; an existing file is updated in place.
    DWORD UploadSmallFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet);
    DWORD UploadMultipart(const WCHAR* remote, const void* data, size_t length, const FILETIME* time, int quiet,
                          int* resume);
    DWORD UploadResumable(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet);
    // A request of a session URL's path, its query masked in the log line.
    DWORD SendSession(const WCHAR* verb, const std::string& path, const std::u16string& headers, uint64_t total,
                      DWORD* status);
    // A request of the API host (a session's when session) whose body of
    // size bytes read gives (at, want, data, got: 0 or its error's code) in
    // pieces of pieceSize under the limiter, sent(bytes so far) after each;
    // then its status and answer. 0, ERROR_CANCELLED after a stop, or the
    // error's code.
    using BodyReader = std::function<DWORD(uint64_t, DWORD, const BYTE*&, DWORD&)>;
    DWORD SendBody(const WCHAR* verb, const std::string& path, const std::u16string& headers, bool session,
                   CRateLimiterObject* limiter, uint64_t size, DWORD pieceSize, const BodyReader& read,
                   const std::function<void(uint64_t)>& sent, DWORD& status, CBuf& answer);
    // The end of an upload: the stored item of the answer learnt with time
    // (when given) and size, the closing progress record; 0.
    DWORD EndUpload(std::string parentId, const CBuf& answer, const FILETIME* time, uint64_t size, int quiet);

    std::vector<std::pair<std::u16string, INTERNET_PORT>> trustedHosts;   // "strGoogleHosts"
};

// Registers the Google Drive kind with the engine's factory.
void RegisterGoogleDriveSideKind();
