// The OneDrive sides: settings and tokens, Graph requests under the retry
// rule, path resolution through the item tree, listings, folders, queries,
// rename and move, times and removal.
#include "clouddrive/SyncFileSysOneDrive.h"
#include "filesys/ListedNames.h"

#include "engine/SideFactory.h"
#include "foundation/PropertyBag.h"
#include "platform/paths.h"
#include "tasks/SideKinds.h"
#include "CloudTransfer.h"

using namespace clouddrive;

namespace {

constexpr const char* kSelectAll = "$select=id,name,size,lastModifiedDateTime,folder,file,fileSystemInfo,remoteItem";
constexpr const char* kSelectFolders = "$select=id,name,size,lastModifiedDateTime,folder,fileSystemInfo,remoteItem";
constexpr size_t kNameCut = 259;   // characters of a folder name that is created
constexpr DWORD kListPrecision = 3;
// The client the refresh tokens of this build are issued to; both are
// settings of the side.
constexpr const char* kOneDriveClientId = "00000000-0000-0000-0000-000000000000";
constexpr const char* kBusinessClientId = "00000000-0000-0000-0000-000000000000";

}   // namespace

bool OneDriveTreePath(const WCHAR* path, std::string& out)
{
    std::u16string p = path ? path : u"";
    if (p.size() >= 4 && p.compare(p.size() - 4, 4, u"/*.*") == 0) p.resize(p.size() - 3);
    for (WCHAR& c : p) {
        if (c == u'\\') c = u'/';
        if (c >= 0xF000 && c < 0xF080 && IsShownMapped(WCHAR(c - 0xF000))) c = WCHAR(c - 0xF000);
        // OneDrive takes no backslash in a name: such a name is never stored.
        if (c < 0x20 || c == 0x7F || c == u'\\') return false;
    }
    const size_t first = p.find_first_not_of(u'/');
    const size_t last = p.find_last_not_of(u'/');
    out = first == std::u16string::npos ? std::string() : Utf8FromWide(p.substr(first, last + 1 - first));
    return true;
}

// --- the account record ---

COneDrive_SharedState::COneDrive_SharedState()
{
    rootItem.Set(kOneDriveFolder, "root", "root", nullptr, nullptr, 0);
    rootItem.childFolder = &rootFolder;
    rootFolder.selfItem = &rootItem;
}

// The root folder is a member, not owned by the root item.
COneDrive_SharedState::~COneDrive_SharedState() { rootItem.childFolder = nullptr; }

void COneDrive_SharedState::ClearItemTree()
{
    std::lock_guard<std::recursive_mutex> hold(treeLock);
    treeState = 0;
    treeLoadTick = 0;
    rootFolder.RemoveAll();
    rootFolder.listState = 0;
}

COneDrive_RscShared* COneDrive_SharedState::FindOrAddSharedDrive(const std::string& driveId, const std::string& itemId)
{
    for (auto& entry : sharedDrives)
        if (DriveCompareNoCase(entry->driveId, driveId) == 0 && DriveCompareNoCase(entry->itemId, itemId) == 0)
            return entry.get();
    sharedDrives.push_back(std::make_unique<COneDrive_RscShared>(COneDrive_RscShared{driveId, itemId}));
    return sharedDrives.back().get();
}

bool ReadGraphItem(const Json::Value& object, int hint, int& kind, std::string& name, std::string& id, FILETIME& time,
                   int64_t& size, std::string& remoteDrive, std::string& remoteId)
{
    kind = 0;
    time = FILETIME{};
    size = 0;
    remoteDrive.clear();
    remoteId.clear();
    if (!object.isObject() || !object["id"].isString() || !object["name"].isString()) return false;
    id = object["id"].asString();
    name = object["name"].asString();
    if (ListedNameRefusal(WideFromUtf8(name))) return false;
    if (hint == 0 && !object.isMember("file") && !object.isMember("folder")) {
        // Neither file nor folder: an item shared from another drive, or nothing.
        if (!object["remoteItem"].isObject()) return false;
        const Json::Value& remote = object["remoteItem"];
        kind = remote.isMember("folder") ? kOneDriveFolder : kOneDriveFile;
        remoteId = JsonMember(remote, "id");
        remoteDrive = JsonMember(remote["parentReference"], "driveId");
        CCloudDriveFrame::ParseServerTime(JsonMember(remote["fileSystemInfo"], "lastModifiedDateTime").c_str(), &time);
        return true;
    }
    kind = hint ? hint : (object.isMember("file") ? kOneDriveFile : kOneDriveFolder);
    if (kind == kOneDriveFile && object["size"].isIntegral()) size = object["size"].asInt64();
    std::string text = JsonMember(object["fileSystemInfo"], "lastModifiedDateTime");
    if (text.empty()) text = JsonMember(object, "lastModifiedDateTime");
    CCloudDriveFrame::ParseServerTime(text.c_str(), &time);
    return true;
}

// --- class, settings and tokens ---

CSyncFileSys_OneDrive::CSyncFileSys_OneDrive()
{
    apiHost = WideFromUtf8(kGraphHost);
    tokenUrl = WideFromUtf8(kOneDriveTokenUrl);
    clientId = WideFromUtf8(kOneDriveClientId);
}

CSyncFileSys_OneDriveBusiness::CSyncFileSys_OneDriveBusiness()
{
    clientId = WideFromUtf8(kBusinessClientId);
}

DWORD CSyncFileSys_OneDriveBusiness::RefreshAccessToken() { return CSyncFileSys_OneDrive::RefreshAccessToken(); }

int CSyncFileSys_OneDrive::LoadSettings(CVykPropertyBag* settings)
{
    if (!settings || !MakeSharedState<COneDrive_SharedState>() || !LoadCommonSettings(settings)) return 0;
    {
        // An absent lifetime is 0: such a token is refreshed before every use.
        std::lock_guard<std::mutex> lock(shared->lock);
        shared->expiresIn = settings->Find("OAuth2_uExpiresIn") ? settings->GetInt("OAuth2_uExpiresIn") : 0;
    }
    if (!LoadHostSetting(settings, "strApiHost", kGraphHost, apiHost, port, u"The OneDrive host setting is not valid."))
        return 0;
    tokenUrl = TextSetting(settings, "strTokenUrl", tokenUrl);
    clientId = TextSetting(settings, "strOAuthClientId", clientId);
    if (GetFileSysType() != FILESYS_ONEDRIVE_BIZ) {
        const std::u16string secret = ReadSecret(settings, "strOAuthClientSecret");
        if (!secret.empty()) clientSecret = secret;
    }
    return ConnectRefreshed(true);
}

int CSyncFileSys_OneDrive::Connect() { return ConnectRefreshed(false); }

bool CSyncFileSys_OneDrive::TokenDue(bool forHeader)
{
    // Signed: a lifetime under 300 s (or none) makes every token due.
    if (shared->tokenTime == 0) return true;
    const uint64_t now = NowUtcFileTime();
    if (forHeader && shared->tokenTime >= now) return false;
    return int64_t(now) - int64_t(shared->tokenTime) > (int64_t(shared->expiresIn) - 300) * 10000000;
}

DWORD CSyncFileSys_OneDrive::RefreshAccessToken()
{
    std::u16string access;
    if (const DWORD r = AskTokenEndpoint(access, nullptr)) return r;
    if (GetFileSysType() == FILESYS_ONEDRIVE_BIZ) {
        // Only the token just received is encoded: a failed attempt leaves
        // the stored one as it was.
        CWString encoded;
        UrlEncodeW(access.c_str(), encoded, 0);
        access = encoded.GetText() ? encoded.GetText() : u"";
    }
    std::lock_guard<std::mutex> lock(shared->lock);
    shared->accessToken = access;
    shared->tokenTime = NowUtcFileTime();
    return 0;
}

bool CSyncFileSys_OneDrive::GetAccessToken(std::u16string& token)
{
    if (!shared) return false;
    RefreshIfNeeded();
    std::lock_guard<std::mutex> lock(shared->lock);
    token = shared->accessToken;
    return !token.empty();
}

int CSyncFileSys_OneDrive::AddAuthorizationHeader(CHttpRequest& request) { return AddBearerHeader(request); }

DWORD CSyncFileSys_OneDrive::ReadGraphAnswer(const CBuf& body, Json::Value& root)
{
    if (!ParseJsonBody(body, root)) return SetErrorText(u"Error response data.");
    return root.isMember("error") ? SetErrorFromJson(root) : 0;
}

DWORD CSyncFileSys_OneDrive::SetErrorFromJson(const Json::Value& object)
{
    try {
        std::string text;
        if (object.isMember("errors")) {
            const Json::Value& errors = object["errors"];
            const Json::Value& first = errors.isArray() && errors.size() ? errors[0] : errors;
            text = first["reason"].asString();
        } else {
            const Json::Value& error = object["error"];
            text = error.isObject() ? error["message"].asString() : object["message"].asString();
        }
        return SetErrorText(WideFromUtf8(text).c_str());
    } catch (...) {
        return SetSystemError(E_FAIL);
    }
}

// --- addressing ---

void CSyncFileSys_OneDrive::GetItemAddress(const COneDrive_RscItem* item, std::string& driveId, std::string& itemId)
{
    driveId.clear();
    itemId = item->id;
    // A folder shared from another drive is addressed there, by its id on
    // that drive; everything below it by its own id on that drive.
    const COneDrive_RscShared* own = item->childFolder ? item->childFolder->remoteDrive : nullptr;
    const COneDrive_RscShared* parent = item->owner ? item->owner->remoteDrive : nullptr;
    if (own && own != parent) {
        own->GetIds(driveId, itemId);
    } else if (parent) {
        driveId = parent->driveId;
    }
}

tagONEDRIVE_ITEM CSyncFileSys_OneDrive::CopyItem(COneDrive_RscItem* item)
{
    tagONEDRIVE_ITEM out;
    if (!item) return out;
    out.found = true;
    out.kind = item->kind;
    GetItemAddress(item, out.driveId, out.id);
    if (out.id == "/") out.id = "root";
    out.address = (out.driveId.empty() ? "/me/drive/items/" : "/drives/" + out.driveId + "/items/") + out.id;
    out.time = item->modifiedTime;
    out.size = item->size;
    return out;
}

tagONEDRIVE_ITEM CSyncFileSys_OneDrive::FindItem(int kind, const std::u16string& path, bool create, bool parent)
{
    std::string tree;
    if (!State() || !OneDriveTreePath(path.c_str(), tree)) return tagONEDRIVE_ITEM{};
    std::lock_guard<std::recursive_mutex> hold(State()->treeLock);
    return CopyItem(FindItemLocked(kind, parent ? ParentOf(tree) : tree, create));
}

COneDrive_RscItem* CSyncFileSys_OneDrive::FindItemLocked(int kind, const std::string& path, bool create, DWORD* error)
{
    COneDrive_SharedState* state = State();
    // The root is a folder: a file lookup never finds it.
    if (path.empty()) return kind == kOneDriveFile ? nullptr : &state->rootItem;
    const char* rest = nullptr;
    COneDrive_RscItem* deepest = nullptr;
    COneDrive_RscItem* item = nullptr;
    // Bounded: each pass lists one folder of the path, or drops one entry.
    for (int pass = 0; pass < 256 && !closing; ++pass) {
        item = state->rootFolder.FindItemByPath(kind, path.c_str(), &rest, &deepest);
        if (item || !deepest || !deepest->childFolder) break;
        if (!deepest->present && deepest != &state->rootItem) {
            // Known gone: its folder is listed again to learn what is there now.
            COneDrive_RscFolder* owner = deepest->owner;
            owner->RemoveAt(owner->IndexOfItem(deepest));
            owner->listState = 0;
            deepest = nullptr;   // freed: nothing may be made below it
            continue;
        }
        const bool wantFolders = kind == kOneDriveFolder || std::strchr(rest, '/') != nullptr;
        if (deepest->childFolder->listState >= (wantFolders ? 1 : 2)) break;   // listed enough already
        if (const DWORD r = LoadFolderLocked(wantFolders, deepest)) {
            if (error) *error = r;
            return nullptr;
        }
    }
    if (item || !create || !deepest || !deepest->childFolder || !rest) return item;
    // Missing folders are made one below the other.
    COneDrive_RscFolder* parent = deepest->childFolder;
    std::string below = rest;
    COneDrive_RscItem* made = nullptr;
    while (!below.empty()) {
        const size_t slash = below.find('/');
        const std::string part = CutName(below.substr(0, slash), kNameCut);
        below = slash == std::string::npos ? std::string() : below.substr(slash + 1);
        if (part.empty()) continue;
        if (below.empty() && kind != kOneDriveFolder) return nullptr;
        made = CreateFolderLocked(parent, part);
        if (!made || !made->childFolder) return nullptr;
        parent = made->childFolder;
    }
    return made;
}

COneDrive_RscItem* CSyncFileSys_OneDrive::CreateFolderLocked(COneDrive_RscFolder* parent, const std::string& name)
{
    COneDrive_RscItem* cached = parent->FindItem(kOneDriveFolder, name, nullptr);
    if (cached && cached->present) return cached;
    Json::Value body(Json::objectValue);
    body["name"] = name;
    body["folder"] = Json::Value(Json::objectValue);
    body["@microsoft.graph.conflictBehavior"] = "fail";
    const std::string text = JsonText(body);
    NotifyLog(2, (u"CreateDir " + WideFromUtf8(name)).c_str());
    CBuf response;
    DWORD status = 0;
    const DWORD r = AskApi(u"POST", "/v1.0" + CopyItem(parent->selfItem).address + "/children", kJsonHeaders,
                           text.data(), DWORD(text.size()), &response, &status);
    COneDrive_RscItem* made = nullptr;
    if (r == 0) return ParseItemResponseLocked(parent, kOneDriveFolder, response, &made) == 0 && made ? made : cached;
    if (status != 409) return cached;
    // Made by someone else since the folder was listed: list it again. The
    // listing frees the old entries, the cached one with them.
    if (LoadFolderLocked(true, parent->selfItem) != 0) return nullptr;
    return parent->FindItem(kOneDriveFolder, name, nullptr);   // a fresh listing holds present entries only
}

DWORD CSyncFileSys_OneDrive::LoadFolderLocked(bool foldersOnly, COneDrive_RscItem* folderItem)
{
    COneDrive_SharedState* state = State();
    COneDrive_RscFolder* folder = folderItem ? folderItem->childFolder : &state->rootFolder;
    if (!folder) return E_FAIL;
    folder->RemoveAll();
    folder->listState = 0;
    std::string next;
    auto page = [&](std::string& n) { return LoadFolderPageLocked(foldersOnly, folder->selfItem, n); };
    if (const DWORD r = ReadPages(next, page)) {
        folder->RemoveAll();
        return r;
    }
    folder->listState = foldersOnly ? 1 : 2;
    if (folder == &state->rootFolder) {
        state->treeState = folder->listState;
        state->treeLoadTick = GetTickCount();
    }
    return 0;
}

DWORD CSyncFileSys_OneDrive::LoadFolderPageLocked(bool foldersOnly, COneDrive_RscItem* folderItem, std::string& next)
{
    if (!api.IsConnected() || !State()) return SetSystemError(E_FAIL);
    std::string path;
    if (!next.empty()) {
        // Only a link on the Graph host over https gets the token.
        if (!PathOnHttpsHost(next, apiHost, port, path))
            return SetErrorText(u"The next page of the listing is on another server.");
    } else {
        std::string drive, id;
        GetItemAddress(folderItem, drive, id);
        // Folders on another drive are asked without a select list.
        const std::string select = std::string("&") + (foldersOnly ? kSelectFolders : kSelectAll);
        if (folderItem == &State()->rootItem || id.empty() || id == "/")
            path = "/v1.0/me/drive/root/children?$top=900" + select;
        else
            path = "/v1.0" + CopyItem(folderItem).address + "/children?$top=900" + (drive.empty() ? select : "");
    }
    CBuf response;
    bool gone = false;
    const DWORD r = AskApi(u"GET", path, kPlainHeaders, nullptr, 0, &response, nullptr, &gone);
    // A folder that is gone is missing, never an empty folder (its listing ends there).
    if (gone) return LastCode(ERROR_PATH_NOT_FOUND);
    if (r) return r;
    Json::Value page;
    if (const DWORD e = ReadGraphAnswer(response, page)) return e;
    const Json::Value& value = page["value"];
    if (!value.isArray()) return SetErrorText(u"Error response data.");
    for (const Json::Value& entry : value) ParseItemLocked(folderItem->childFolder, 0, entry);
    next = JsonMember(page, "@odata.nextLink");
    return 0;
}

COneDrive_RscItem* CSyncFileSys_OneDrive::ParseItemLocked(COneDrive_RscFolder* folder, int hint,
                                                         const Json::Value& object)
{
    int kind = 0;
    std::string name, id, remoteDrive, remoteId;
    FILETIME time{};
    int64_t size = 0;
    try {
        if (!ReadGraphItem(object, hint, kind, name, id, time, size, remoteDrive, remoteId)) {
            if (object.isObject() && object["name"].isString())
                TakeListedName(this, WideFromUtf8(object["name"].asString()), u"");
            return nullptr;
        }
    } catch (...) {
        return nullptr;
    }
    COneDrive_RscItem* item = folder->GetItem(folder->InsertOrUpdate(kind, name, id, &time, &size, 1));
    if (item && kind == kOneDriveFolder && !remoteId.empty() && item->childFolder)
        item->childFolder->remoteDrive = State()->FindOrAddSharedDrive(remoteDrive, remoteId);
    return item;
}

int CSyncFileSys_OneDrive::ParseItemResponseLocked(COneDrive_RscFolder* folder, int hint, const CBuf& body,
                                                   COneDrive_RscItem** last)
{
    if (last) *last = nullptr;
    Json::Value root;
    if (!State() || !folder || body.Size() == 0 || ReadGraphAnswer(body, root) != 0) return -1;
    // A page of items, or one item.
    const Json::Value& value = root["value"];
    const bool page = value.isArray();
    int result = 0;
    for (Json::ArrayIndex i = 0; i < (page ? value.size() : 1); ++i) {
        COneDrive_RscItem* item = ParseItemLocked(folder, hint, page ? value[i] : root);
        if (!item) result = -1;
        else if (last) *last = item;
    }
    return result;
}

int CSyncFileSys_OneDrive::ParseItemResponse(const WCHAR* path, int hint, const CBuf& body, tagONEDRIVE_ITEM* out)
{
    std::string tree;
    if (!State() || !OneDriveTreePath(path, tree)) return -1;
    std::lock_guard<std::recursive_mutex> hold(State()->treeLock);
    COneDrive_RscItem* parent = FindItemLocked(kOneDriveFolder, ParentOf(tree), false);
    if (!parent || !parent->childFolder) return -1;
    COneDrive_RscItem* last = nullptr;
    const int r = ParseItemResponseLocked(parent->childFolder, hint, body, &last);
    if (out) *out = CopyItem(last);
    return r;
}

void CSyncFileSys_OneDrive::EditEntry(const std::u16string& path, int kind,
                                      const std::function<void(COneDrive_RscItem&)>& edit)
{
    std::string tree;
    if (!State() || !OneDriveTreePath(path.c_str(), tree) || tree.empty()) return;
    std::lock_guard<std::recursive_mutex> hold(State()->treeLock);
    COneDrive_RscItem* item = nullptr;
    if (State()->rootFolder.PathExists(kind, tree.c_str(), &item) && item) edit(*item);
}

int CSyncFileSys_OneDrive::LearnStored(const WCHAR* stored, const CBuf& answer, const FILETIME& time, uint64_t size)
{
    if (ParseItemResponse(stored, kOneDriveFile, answer, nullptr) == 0)
        EditEntry(stored, kOneDriveAny, [&](COneDrive_RscItem& item) {
            item.modifiedTime = time;
            item.size = int64_t(size);
        });
    return ChangeFileTime(stored, &time);
}

// --- listings ---

DWORD CSyncFileSys_OneDrive::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int, int, DWORD flags)
{
    list = nullptr;
    capacity = 0;
    if (!State() || (!IsConnected() && closing)) return SetSystemError(E_FAIL);
    std::string tree;
    if (!OneDriveTreePath(path, tree)) return LastCode(ERROR_INVALID_NAME);
    std::lock_guard<std::recursive_mutex> hold(State()->treeLock);
    // Lookups make no folders: a listing never writes to the drive.
    DWORD error = 0;
    COneDrive_RscItem* item = FindItemLocked(kOneDriveAny, tree, false, &error);
    if (!item) return LastCode(error ? error : ERROR_PATH_NOT_FOUND);
    if (item->kind != kOneDriveFolder || !item->childFolder) return SetErrorText(u"The object is a file.");
    const bool foldersOnly = (flags & 1) != 0;
    if (const DWORD r = LoadFolderLocked(foldersOnly, item)) return LastCode(r);
    CFileListBuilder builder(kListPrecision);
    for (const COneDrive_RscItem* child : item->childFolder->children) {
        if (!child->present) continue;
        const std::u16string name = WideNameFromNative(child->name);
        if (child->kind == kOneDriveFolder) builder.AddFolder(name, child->modifiedTime);
        else if (!foldersOnly) builder.AddFile(name, child->size, child->modifiedTime);
    }
    return EndListing(builder, list, capacity, foldersOnly);
}

DWORD CSyncFileSys_OneDrive::EnumFolder(const WCHAR* path, DWORD callerFlags, FILESYS_ENUM_CALLBACK callback,
                                       int32_t* record)
{
    return EnumListing(path, callerFlags, callback, record, 1, 5);
}

// --- queries and folders ---

int CSyncFileSys_OneDrive::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                                         BYTE* precision)
{
    ClearFileInfo(modified, size, attributes, precision);
    if (!path || !*path) return 0;
    // "/" finds the root item, whose id is "root".
    const tagONEDRIVE_ITEM item = FindItem(kOneDriveAny, path, false);
    if (!item.found || item.id.empty()) return 0;
    if (item.id == "root") return FolderInfo(attributes);
    CBuf response;
    bool gone = false;
    const DWORD r = AskApi(u"GET", "/v1.0" + item.address, kPlainHeaders, nullptr, 0, &response, nullptr, &gone);
    if (gone) {
        EditEntry(path, item.kind, [](COneDrive_RscItem& entry) { entry.present = 0; });
        return LastCode(0);
    }
    if (r) {
        SetLastErrorCode(r);
        return -1;
    }
    tagONEDRIVE_ITEM fresh;
    if (ParseItemResponse(path, 0, response, &fresh) != 0 || !fresh.found) return -1;
    if (modified) *modified = fresh.time;
    if (size) *size = ULONGLONG(fresh.size);
    if (attributes) *attributes = fresh.kind == kOneDriveFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    return fresh.kind == kOneDriveFolder ? 2 : 1;
}

// The root is found as every folder is: nothing is made for it.
DWORD CSyncFileSys_OneDrive::MakeFolder(const WCHAR* path) { return MakeFolderTree(path, 0, 0, 0); }

DWORD CSyncFileSys_OneDrive::MakeFolderTree(const WCHAR* path, int namesFile, int, int)
{
    std::string tree;
    if (!OneDriveTreePath(path, tree)) return LastCode(ERROR_INVALID_NAME);
    const tagONEDRIVE_ITEM item = namesFile ? FindParentFolder(path, true) : FindItem(kOneDriveFolder, path, true);
    return item.found && !item.id.empty() ? 0 : E_FAIL;
}

// --- rename, times and removal ---

DWORD CSyncFileSys_OneDrive::PatchItem(const std::string& address, const std::string& body, CBuf* response,
                                       DWORD* status)
{
    return AskApi(u"PATCH", "/v1.0" + address, kJsonHeaders, body.data(), DWORD(body.size()), response, status);
}

DWORD CSyncFileSys_OneDrive::RenameFile(const WCHAR* oldPath, const WCHAR* newPath)
{
    if (!oldPath || !*oldPath || !newPath || !*newPath || !State()) return E_INVALIDARG;
    std::string from, to;
    // The root is never moved, nor anything onto it.
    if (!OneDriveTreePath(oldPath, from) || !OneDriveTreePath(newPath, to) || from.empty() || to.empty())
        return LastCode(ERROR_INVALID_NAME);
    const tagONEDRIVE_ITEM item = FindItem(kOneDriveAny, oldPath, false);
    if (!item.found || item.id.empty()) return LastCode(ERROR_FILE_NOT_FOUND);
    const tagONEDRIVE_ITEM oldParent = FindParentFolder(oldPath, false);
    const tagONEDRIVE_ITEM newParent = FindParentFolder(newPath, true);
    if (!oldParent.found || !newParent.found) return E_FAIL;
    if (oldParent.driveId != newParent.driveId) return E_NOTIMPL;
    NotifyLog(2, (u"Rename " + std::u16string(oldPath) + u" to " + newPath).c_str());
    auto moveBody = [&](const std::string& name) {
        Json::Value body(Json::objectValue);
        body["parentReference"]["id"] = newParent.id;
        body["name"] = name;
        return JsonText(body);
    };
    CBuf response;
    DWORD status = 0;
    DWORD r = PatchItem(item.address, moveBody(LastName(to)), &response, &status);
    if (r && status == 409) {
        // The target is replaced: set aside, the move, then the old target
        // removed (or put back when the move fails).
        const tagONEDRIVE_ITEM target = FindItem(kOneDriveFile, newPath, false);
        if (target.found && target.id != item.id) {
            const std::string aside = "~tvx~old-" + LastName(to);
            if (PatchItem(target.address, moveBody(aside)) == 0) {
                r = PatchItem(item.address, moveBody(LastName(to)), &response, &status);
                if (r == 0) {
                    AskApi(u"DELETE", "/v1.0" + target.address, kPlainHeaders, nullptr, 0, nullptr, nullptr);
                } else {
                    PatchItem(target.address, moveBody(LastName(to)));
                }
            }
        }
    }
    if (r) return LastCode(r);
    std::lock_guard<std::recursive_mutex> hold(State()->treeLock);
    COneDrive_RscItem* old = nullptr;
    if (State()->rootFolder.PathExists(item.kind, from.c_str(), &old) && old && old->owner)
        old->owner->RemoveAt(old->owner->IndexOfItem(old));
    COneDrive_RscItem* parent = FindItemLocked(kOneDriveFolder, ParentOf(to), false);
    if (parent && parent->childFolder &&
        ParseItemResponseLocked(parent->childFolder, item.kind, response, nullptr) != 0)
        parent->childFolder->listState = 0;   // learnt again at the next lookup
    return LastCode(0);
}

int CSyncFileSys_OneDrive::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    if (!path || !*path || !modified || (modified->dwHighDateTime == 0 && modified->dwLowDateTime == 0)) return 0;
    const std::string text = TimeText(*modified);
    const tagONEDRIVE_ITEM item = FindItem(kOneDriveAny, path, false);
    if (!item.found || item.id.empty()) return 0;
    Json::Value body(Json::objectValue);
    body["fileSystemInfo"]["createdDateTime"] = text;
    body["fileSystemInfo"]["lastModifiedDateTime"] = text;
    if (PatchItem(item.address, JsonText(body)) != 0) return 0;
    EditEntry(path, kOneDriveAny, [&](COneDrive_RscItem& entry) { entry.modifiedTime = *modified; });
    return 1;
}

DWORD CSyncFileSys_OneDrive::RemoveFile(const WCHAR* path, int, int)
{
    if (!path || !*path) return E_INVALIDARG;
    const tagONEDRIVE_ITEM item = FindItem(kOneDriveFile, path, false);
    if (!item.found || item.id.empty()) return LastCode(ERROR_FILE_NOT_FOUND);
    // The root (or any folder) would go with all it holds: RemoveFolder's.
    if (item.kind != kOneDriveFile) return LastCode(ERROR_ACCESS_DENIED);
    return DeleteItem(item.address, path, kOneDriveFile);
}

DWORD CSyncFileSys_OneDrive::DeleteItem(const std::string& address, const WCHAR* path, int kind)
{
    DWORD status = 0;
    DWORD r = AskApi(u"DELETE", "/v1.0" + address, kPlainHeaders, nullptr, 0, nullptr, &status);
    if (r && status == 404) r = 0;   // gone already
    if (r == 0) EditEntry(path, kind, [](COneDrive_RscItem& entry) { entry.present = 0; });
    return LastCode(r);
}

DWORD CSyncFileSys_OneDrive::RemoveFolder(const WCHAR* path)
{
    std::string tree;
    if (!path || !*path || !State() || !OneDriveTreePath(path, tree) || tree.empty()) return 0;
    NotifyLog(2, (u"RemoveDir " + std::u16string(path)).c_str());
    std::string address;
    {
        // The service deletes a folder with everything in it: one that
        // still holds items is refused, as other sides refuse it.
        std::lock_guard<std::recursive_mutex> hold(State()->treeLock);
        COneDrive_RscItem* item = FindItemLocked(kOneDriveFolder, tree, false);
        if (!item || item->id.empty()) return 0;
        if (const DWORD r = LoadFolderLocked(false, item)) return r == ERROR_PATH_NOT_FOUND ? 0 : r;
        for (const COneDrive_RscItem* child : item->childFolder->children)
            if (child->present) return LastCode(ERROR_DIR_NOT_EMPTY);
        address = CopyItem(item).address;
    }
    return DeleteItem(address, path, kOneDriveFolder);
}

// --- the side kinds ---

void RegisterOneDriveSideKinds()
{
    static const tagSIDE_KIND_ENTRY personal{SIDE_ONEDRIVE, FILESYS_ONEDRIVE, u"OneDrive", nullptr, 1,
                                             &NewDriveSide<CSyncFileSys_OneDrive>, &PrepareDriveSide, nullptr};
    static const tagSIDE_KIND_ENTRY work{SIDE_ONEDRIVE_BUSINESS, FILESYS_ONEDRIVE_BIZ, u"OneDriveBusiness", nullptr, 1,
                                         &NewDriveSide<CSyncFileSys_OneDriveBusiness>, &PrepareDriveSide, nullptr};
    RegisterSideKind(personal);
    RegisterSideKind(work);
}
