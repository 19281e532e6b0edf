// The Dropbox side (API version 2): JSON requests to the API host, file
// data to and from the content host, upload sessions for large files.
// Remote paths are complete and '/'-separated; "" or "/" is the account
// root. Hosts, token endpoint and CA bundle are settings of the side:
//   "strApiHost"      default "api.dropboxapi.com" ("host" or "host:port")
//   "strContentHost"  default "content.dropboxapi.com"
//   "strTokenUrl"     default "https://api.dropboxapi.com/oauth2/token"
//   "strOAuthClientId" the app key the refresh token was issued to
//   "strCaFile"       a PEM bundle trusted in place of the system's
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "clouddrive/CloudDriveFrame.h"

constexpr const char* kDropboxApiHost = "api.dropboxapi.com";
constexpr const char* kDropboxContentHost = "content.dropboxapi.com";
constexpr const char* kDropboxTokenUrl = "https://api.dropboxapi.com/oauth2/token";
constexpr uint64_t kDropboxSingleUploadLimit = 0x3200000;   // 52,428,800 bytes go up in one request

// The JSON text of a path argument: '\' becomes '/', one trailing '/' cut
// for folders, the root is "". False for a name holding CR, LF or NUL.
bool DropboxPathArgument(const WCHAR* path, bool folder, std::string& utf8);
// The argument {"path": path}; a lookup (a listing or metadata) also asks
// for no media info, no deleted entries and no explicit sharing members.
Json::Value DropboxPathArg(const std::string& path, bool lookup = false);

// One listing page read into builder (names relative to the listed
// folder, prefix its path argument): 0, or ERROR_INVALID_DATA for a page
// without entries. cursor: the next page's (empty on the last page). Names
// that cannot be local names are left out and told in refused.
DWORD ReadDropboxListPage(const Json::Value& answer, const std::string& prefix, bool recursive, DWORD flags,
                          CFileListBuilder& builder, std::string& cursor, std::vector<std::string>& refused);

class CSyncFileSys_DropBox : public CCloudDriveFrame {
public:
    CSyncFileSys_DropBox();

    DWORD GetFileSysType() override { return FILESYS_DROPBOX; }
    CLOUDDRIVE_FILE_OPERATIONS
    int CanSetFileTime() override { return 2; }   // only by storing the file
    int CanListRecursively(int depth, int, int) override { return depth == -1 ? 1 : 0; }
    int ChangeFileTime(const WCHAR*, const FILETIME*) override { return 0; }

    // One page of a listing; cursor in/out (empty: the first page).
    DWORD ListFolderPage(const WCHAR* path, BYTE*& list, int32_t& capacity, std::string& cursor, int depth,
                         DWORD flags);

    int role = 0;   // "iRole"

protected:
    int AddAuthorizationHeader(CHttpRequest& request) override;
    bool IsRetryStatus(DWORD status) const override { return status == 429 || (status >= 500 && status <= 504); }

private:
    // The Authorization header line, CR LF ended; empty without token.
    std::u16string AuthorizationLine();
    void ExchangeRefreshToken();
    // A JSON call; 0 on 2xx with the parsed answer (an answer that names an
    // "error" fails with its text or tag). Only a failed 409 answer leaves
    // its error_summary ("path/not_found/..") in summary, else it is empty.
    DWORD CallJson(const char* endpoint, const Json::Value& body, Json::Value* answer, std::string* summary,
                   DWORD* status);
    DWORD DeletePath(const WCHAR* path, bool folder);
    DWORD MovePath(const std::string& from, const std::string& to, std::string* summary);

    // A POST of the content host: the header lines before, the argument
    // line, those after and the Authorization line. 0 for a 2xx answer (its
    // body left to the caller), else the request's code.
    DWORD SendContent(CHttpRequest& request, const WCHAR* endpoint, const std::u16string& before, const Json::Value& arg,
                      const std::u16string& after, const void* body, DWORD length, uint64_t total, DWORD& status);
    DWORD DownloadFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                       int quiet) override;
    // The two roads of StoreFile, given the argument and the record of the
    // local file (its size and time as they go up).
    DWORD UploadSingle(const WCHAR* stored, const std::string& arg, CSharedReadWriteFileMngr* manager,
                       SHARED_RW_OPEN& record, int quiet);
    DWORD UploadSession(const WCHAR* stored, const std::string& arg, CSharedReadWriteFileMngr* manager,
                        SHARED_RW_OPEN& record, int* resume, int resumeIn, int quiet);
    int FinishUploadSession(const std::string& path, const std::string& sessionId, const FILETIME* localTime,
                            uint64_t size);
};

// Registers the Dropbox side kind with the engine's factory.
void RegisterDropboxSideKind();
