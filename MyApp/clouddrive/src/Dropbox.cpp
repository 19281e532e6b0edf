// The Dropbox side: settings and tokens, path arguments, listings,
// metadata and the folder, delete and move operations (JSON requests to
// the API host).
#include "clouddrive/SyncFileSysDropbox.h"
#include "filesys/ListedNames.h"

#include "engine/SideFactory.h"
#include "foundation/Calendar.h"
#include "foundation/FileList.h"
#include "foundation/PropertyBag.h"
#include "platform/paths.h"
#include "tasks/SideKinds.h"
#include "CloudTransfer.h"

using namespace clouddrive;

namespace {

constexpr int kPageTries = 5;
constexpr DWORD kPrecision = 11;

bool IsFolderEntry(const Json::Value& entry) { return entry[".tag"].asString() == "folder"; }

}   // namespace

bool DropboxPathArgument(const WCHAR* path, bool folder, std::string& utf8)
{
    std::u16string p = path ? path : u"";
    std::replace(p.begin(), p.end(), u'\\', u'/');
    if (folder && !p.empty() && p.back() == u'/') p.pop_back();
    if (p == u"/") p.clear();
    if (!p.empty() && p[0] != u'/') p.insert(p.begin(), u'/');
    // Names shown mapped (U+F000 + code) go up as the characters they stand for.
    for (WCHAR& c : p)
        if (c >= 0xF000 && c < 0xF080 && IsShownMapped(WCHAR(c - 0xF000))) c = WCHAR(c - 0xF000);
    // A line break in a name would end the argument's header line.
    if (p.find_first_of(u"\r\n") != std::u16string::npos) return false;
    utf8 = Utf8FromWide(p);
    return utf8.find('\0') == std::string::npos;
}

Json::Value DropboxPathArg(const std::string& path, bool lookup)
{
    Json::Value arg(Json::objectValue);
    arg["path"] = path;
    if (lookup) {
        arg["include_media_info"] = false;
        arg["include_deleted"] = false;
        arg["include_has_explicit_shared_members"] = false;
    }
    return arg;
}

DWORD ReadDropboxListPage(const Json::Value& answer, const std::string& prefix, bool recursive, DWORD flags,
                          CFileListBuilder& builder, std::string& cursor, std::vector<std::string>& refused)
{
    cursor.clear();
    if (!answer.isObject() || !answer["entries"].isArray()) return ERROR_INVALID_DATA;
    if (answer["has_more"] == true) cursor = JsonMember(answer, "cursor");
    // The listed folder's own display path is cut from every entry.
    for (const Json::Value& entry : answer["entries"]) {
        try {
            const std::string display = JsonMember(entry, "path_display");
            if (display.size() <= prefix.size() || strncasecmp(display.c_str(), prefix.c_str(), prefix.size()) != 0 ||
                display[prefix.size()] != '/')
                continue;   // the folder itself, or not below it
            const std::string rest = display.substr(prefix.size() + 1);
            // Every part a real name (not empty, "." or ".."; no NUL), characters
            // local names cannot hold shown mapped; one part without recursion.
            const std::u16string name = WideNameFromNative(rest);
            if (recursive ? ListedPathRefusal(name) : ListedNameRefusal(name)) {
                refused.push_back(rest);
                continue;
            }
            FILETIME time{};
            if (entry["client_modified"].isString()) CCloudDriveFrame::ParseServerTime(entry["client_modified"].asCString(), &time);
            if (IsFolderEntry(entry)) {
                builder.AddFolder(name, time);
            } else if (!(flags & 1)) {
                const Json::Value& size = entry["size"];
                builder.AddFile(name, size.isUInt64() ? size.asUInt64() : 0, time);
            }
        } catch (...) {
            // A member of another type: that entry is skipped.
        }
    }
    return 0;
}

CSyncFileSys_DropBox::CSyncFileSys_DropBox()
{
    apiHost = WideFromUtf8(kDropboxApiHost);
    contentHost = WideFromUtf8(kDropboxContentHost);
    tokenUrl = WideFromUtf8(kDropboxTokenUrl);
}

int CSyncFileSys_DropBox::LoadSettings(CVykPropertyBag* settings)
{
    if (!LoadCommonSettings(settings)) return 0;
    role = settings->GetInt("iRole");
    const WCHAR* invalid = u"The Dropbox host setting is not valid.";
    if (!LoadHostSetting(settings, "strApiHost", kDropboxApiHost, apiHost, port, invalid) ||
        !LoadHostSetting(settings, "strContentHost", kDropboxContentHost, contentHost, contentPort, invalid))
        return 0;
    tokenUrl = TextSetting(settings, "strTokenUrl", WideFromUtf8(kDropboxTokenUrl));
    clientId = TextSetting(settings, "strOAuthClientId", u"");
    {
        std::lock_guard<std::mutex> lock(shared->lock);
        const std::u16string access = ReadSecret(settings, "OAuth2_AccessToken");
        if (!access.empty()) shared->accessToken = access;
        if (shared->tokenType.empty()) shared->tokenType = u"Bearer";
    }
    return Reconnect();
}

void CSyncFileSys_DropBox::ExchangeRefreshToken()
{
    // Only a refresh token stored: it is exchanged once per side, at the
    // first request, for an access token.
    std::lock_guard<std::mutex> once(shared->exchangeLock);
    {
        std::lock_guard<std::mutex> lock(shared->lock);
        if (!shared->accessToken.empty() || shared->refreshToken.empty() || shared->exchangeTried) return;
        shared->exchangeTried = true;
    }
    std::u16string access;
    const DWORD r = AskTokenEndpoint(access, nullptr);
    std::lock_guard<std::mutex> lock(shared->lock);
    if (r == 0 && !access.empty()) {
        shared->accessToken = access;
        shared->tokenTime = NowUtcFileTime();
    } else if (shared->accessToken.empty()) {
        // Refused by the endpoint: the stored token is sent as it is.
        shared->accessToken = shared->refreshToken;
    }
}

int CSyncFileSys_DropBox::AddAuthorizationHeader(CHttpRequest& request)
{
    const std::u16string line = AuthorizationLine();
    request.ParseHeaders(line.c_str());
    return line.empty() ? 0 : 1;
}

std::u16string CSyncFileSys_DropBox::AuthorizationLine()
{
    if (!shared) return std::u16string();
    ExchangeRefreshToken();
    std::lock_guard<std::mutex> lock(shared->lock);
    if (shared->tokenType.empty() || shared->accessToken.empty()) return std::u16string();
    return u"Authorization: " + shared->tokenType + u" " + shared->accessToken + u"\r\n";
}

DWORD CSyncFileSys_DropBox::CallJson(const char* endpoint, const Json::Value& body, Json::Value* answer,
                                     std::string* summary, DWORD* status)
{
    DWORD st = 0;
    if (!status) status = &st;
    CBuf response;
    const std::string text = JsonText(body, false);
    const DWORD r = AskApi(u"POST", endpoint, u"Content-Type: application/json\r\n", text.data(), DWORD(text.size()),
                           &response, status);
    Json::Value parsed;
    const bool ok = ParseJsonBody(response, parsed);
    // A summary that is no text is none (asString would throw out of the side).
    if (summary) *summary = r && *status == 409 && ok ? JsonMember(parsed, "error_summary") : std::string();
    if (r || !answer) return r;
    if (!ok) return SetErrorText(u"Failed to parse the response data.");
    if (parsed.isMember("error")) {
        const Json::Value& e = parsed["error"];
        return SetErrorText(WideFromUtf8(e.isString() ? e.asString() : JsonMember(e, ".tag")).c_str());
    }
    *answer = parsed;
    return 0;
}

// --- listings ---

DWORD CSyncFileSys_DropBox::ListFolderPage(const WCHAR* path, BYTE*& list, int32_t& capacity, std::string& cursor,
                                           int depth, DWORD flags)
{
    list = nullptr;
    capacity = 0;
    if (!IsConnected() && closing) return SetSystemError(E_FAIL);
    std::u16string folder = path ? path : u"";
    if (folder.size() >= 4 && folder.compare(folder.size() - 4, 4, u"/*.*") == 0) folder.resize(folder.size() - 4);
    std::string arg;
    if (!DropboxPathArgument(folder.c_str(), true, arg)) return LastCode(ERROR_INVALID_NAME);
    Json::Value body(Json::objectValue);
    const bool next = !cursor.empty();
    if (next) {
        body["cursor"] = cursor;
    } else {
        body = DropboxPathArg(arg, true);
        body["recursive"] = depth == -1;
    }
    Json::Value answer;
    std::string summary;
    DWORD status = 0;
    const DWORD r = CallJson(next ? "/2/files/list_folder/continue" : "/2/files/list_folder", body, &answer,
                             &summary, &status);
    cursor.clear();
    if (r) {
        // A missing folder lists as a local side does; every other refusal
        // (a file, a malformed path, a lost cursor) fails the listing.
        if (summary.starts_with("path/not_found")) return LastCode(ERROR_PATH_NOT_FOUND);
        if (status == 400) return LastCode(ERROR_BAD_COMMAND);
        return r;
    }
    CFileListBuilder builder(kPrecision);
    std::vector<std::string> refused;
    const DWORD read = ReadDropboxListPage(answer, arg, depth == -1, flags, builder, cursor, refused);
    for (const std::string& rest : refused) {
        const std::u16string name = WideFromUtf8(rest);
        const WCHAR* reason = ListedPathRefusal(name);
        ReportRefusedName(this, name, WideFromUtf8(arg), reason ? reason : u"the name holds a path separator");
    }
    if (read) return SetErrorText(u"Failed to parse the response data.");
    return EndListing(builder, list, capacity, flags & 1);
}

DWORD CSyncFileSys_DropBox::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int, DWORD flags)
{
    list = nullptr;
    capacity = 0;
    std::string cursor;
    const DWORD result = ReadPages(
        cursor,
        [&](std::string& token) -> DWORD {
            if (closing) return 0;   // the page loop tells the stop
            BYTE* page = nullptr;
            int32_t pageCapacity = 0;
            if (const DWORD r = ListFolderPage(path, page, pageCapacity, token, depth, flags)) return r;
            if (!list) {
                list = page;
                capacity = pageCapacity;
                return 0;
            }
            const bool merged = MergeFileLists(list, capacity, page, pageCapacity, 0) != 0;
            std::free(page);
            return merged ? 0 : SetSystemError(E_OUTOFMEMORY);
        },
        kPageTries,
        // Only a failed exchange (the connection lost) is tried again, never a
        // refusal or a failed merge (after an answer).
        [&](DWORD r) { return r != ERROR_BAD_COMMAND && r != ERROR_INVALID_NAME && !api.IsConnected(); });
    if (result) {
        std::free(list);
        list = nullptr;
        capacity = 0;
        return LastCode(result);
    }
    return 0;
}

DWORD CSyncFileSys_DropBox::EnumFolder(const WCHAR* path, DWORD callerFlags, FILESYS_ENUM_CALLBACK callback,
                                       int32_t* record)
{
    return EnumListing(path, callerFlags, callback, record, record ? record[6] : 1, 1);
}

// --- metadata and folders ---

int CSyncFileSys_DropBox::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                                        BYTE* precision)
{
    ClearFileInfo(modified, size, attributes, precision);
    std::string arg;
    if (!DropboxPathArgument(path, true, arg)) {
        SetLastErrorCode(ERROR_INVALID_NAME);
        return 0;
    }
    if (arg.empty()) return 2;   // the root is a folder
    Json::Value answer;
    if (CallJson("/2/files/get_metadata", DropboxPathArg(arg, true), &answer, nullptr, nullptr)) return 0;
    try {
        if (IsFolderEntry(answer)) return FolderInfo(attributes);
        if (size) *size = answer["size"].asUInt64();
        if (modified && answer.isMember("client_modified") &&
            ParseServerTime(answer["client_modified"].asCString(), modified) && precision)
            *precision = kPrecision;
        if (attributes) *attributes = FILE_ATTRIBUTE_NORMAL;
        return 1;
    } catch (...) {
        SetErrorText(u"Failed to parse the response data.");
        return 0;
    }
}

DWORD CSyncFileSys_DropBox::MakeFolder(const WCHAR* path)
{
    std::string arg;
    if (!DropboxPathArgument(path, true, arg)) return LastCode(ERROR_INVALID_NAME);
    if (arg.empty()) return 0;
    NotifyLog(2, (u"CreateDir " + std::u16string(path)).c_str());
    Json::Value body = DropboxPathArg(arg);
    body["autorename"] = false;
    busy = true;
    std::string summary;
    DWORD status = 0;
    DWORD r = CallJson("/2/files/create_folder_v2", body, nullptr, &summary, &status);
    busy = false;
    if (r && (status == 403 || summary.starts_with("path/conflict/folder"))) r = 0;
    return LastCode(r);
}

DWORD CSyncFileSys_DropBox::MakeFolderTree(const WCHAR* path, int namesFile, int, int)
{
    std::u16string p = path ? path : u"";
    std::replace(p.begin(), p.end(), u'\\', u'/');
    if (namesFile) p = ParentOf(p);
    // Dropbox makes missing parents itself.
    const DWORD r = MakeFolder(p.c_str());
    return r == ERROR_ALREADY_EXISTS ? 0 : r;
}

DWORD CSyncFileSys_DropBox::DeletePath(const WCHAR* path, bool folder)
{
    std::string arg;
    if (!DropboxPathArgument(path, folder, arg)) return LastCode(ERROR_INVALID_NAME);
    if (arg.empty()) return 0;   // the root is never removed
    std::string summary;   // only a 409 answer leaves one
    DWORD r = CallJson("/2/files/delete_v2", DropboxPathArg(arg), nullptr, &summary, nullptr);
    if (summary.starts_with("path_lookup/not_found")) r = ERROR_FILE_NOT_FOUND;
    return LastCode(r);
}

DWORD CSyncFileSys_DropBox::RemoveFile(const WCHAR* path, int, int)
{
    if (!path || !*path) return E_INVALIDARG;
    // Dropbox deletes a folder with all it holds: that is RemoveFolder's,
    // which refuses a full one. The root and folders are refused here.
    const WCHAR last = path[std::char_traits<WCHAR>::length(path) - 1];
    if (last == u'/' || last == u'\\' || QueryFileInfo(path, nullptr, nullptr, nullptr, nullptr) == 2)
        return LastCode(ERROR_ACCESS_DENIED);
    return DeletePath(path, false);
}

DWORD CSyncFileSys_DropBox::RemoveFolder(const WCHAR* path)
{
    if (!path || !*path) return 0;
    NotifyLog(2, (u"RemoveDir " + std::u16string(path)).c_str());
    // Dropbox deletes a folder with everything in it; a folder that still
    // holds items is refused, as other sides refuse it.
    BYTE* list = nullptr;
    int32_t capacity = 0;
    std::string cursor;
    const DWORD listed = ListFolderPage(path, list, capacity, cursor, 1, 0);
    const int count = list ? FileListCount(list) : 0;
    std::free(list);
    if (listed) return listed;
    if (count > 0) return LastCode(ERROR_DIR_NOT_EMPTY);
    return DeletePath(path, true);
}

DWORD CSyncFileSys_DropBox::MovePath(const std::string& from, const std::string& to, std::string* summary)
{
    Json::Value body(Json::objectValue);
    body["from_path"] = from;
    body["to_path"] = to;
    body["autorename"] = false;
    body["allow_ownership_transfer"] = false;
    DWORD r = CallJson("/2/files/move_v2", body, nullptr, summary, nullptr);
    if (summary && summary->starts_with("from_lookup/not_found")) r = ERROR_FILE_NOT_FOUND;
    return r;
}

DWORD CSyncFileSys_DropBox::RenameFile(const WCHAR* oldPath, const WCHAR* newPath)
{
    if (!oldPath || !*oldPath || !newPath || !*newPath) return E_INVALIDARG;
    std::string from, to;
    if (!DropboxPathArgument(oldPath, false, from) || !DropboxPathArgument(newPath, false, to))
        return LastCode(ERROR_INVALID_NAME);
    NotifyLog(2, (u"Rename " + std::u16string(oldPath) + u" to " + newPath).c_str());
    std::string summary;
    DWORD r = MovePath(from, to, &summary);
    if (r && summary.starts_with("to/conflict")) {
        // The target is replaced: it is set aside first and removed only
        // once the move is done, or put back when the move fails.
        const size_t slash = to.rfind('/');
        const std::string aside = to.substr(0, slash + 1) + "~tvx~old-" + to.substr(slash + 1);
        if (MovePath(to, aside, nullptr) == 0) {
            r = MovePath(from, to, &summary);
            if (r == 0) CallJson("/2/files/delete_v2", DropboxPathArg(aside), nullptr, nullptr, nullptr);
            else MovePath(aside, to, nullptr);
        }
    }
    // The old path is never deleted afterwards: after a case-only rename it
    // names the moved file itself.
    return LastCode(r);
}

// --- the side kind ---

void RegisterDropboxSideKind()
{
    static const tagSIDE_KIND_ENTRY entry{SIDE_DROPBOX, FILESYS_DROPBOX, u"Dropbox", nullptr, 1,
                                          &NewDriveSide<CSyncFileSys_DropBox>, &PrepareDriveSide, nullptr};
    RegisterSideKind(entry);
}
