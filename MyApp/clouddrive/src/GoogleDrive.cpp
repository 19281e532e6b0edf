// The Google Drive side: settings and tokens, Drive requests under the
// retry rule, path and id resolution through the item tree, the tree load,
// folder listings with shortcuts and native documents, duplicate files and
// folders, queries and folders.
#include "clouddrive/SyncFileSysGoogleDrive.h"
#include "filesys/ListedNames.h"

#include "engine/SideFactory.h"
#include "foundation/PropertyBag.h"
#include "tasks/SideKinds.h"
#include "CloudTransfer.h"

#include <set>

using namespace clouddrive;

namespace {

constexpr const char* kFilesPath = "/drive/v3/files";
constexpr const char* kAllDrives = "&corpora=allDrives&includeItemsFromAllDrives=true&supportsAllDrives=true";
constexpr const char* kOwnDrive = "&corpora=user";
constexpr const char* kFoldersOnly =
    "&q=mimeType%3D%27application%2Fvnd.google-apps.folder%27%20and%20trashed%3Dfalse";
constexpr const char* kNotTrashed = "&q=trashed%3Dfalse";
// The members of a file asked for by an item's query and by both listings.
constexpr const char* kFileFields =
    "name%2CoriginalFilename%2CexportLinks%2Csize%2Cid%2Ckind%2Cmd5Checksum%2CmimeType%2CmodifiedTime%2Cparents";
const std::string kItemQuery = std::string("?fields=") + kFileFields + "&supportsAllDrives=true";
const std::string kTreeFields = std::string("&fields=files(") + kFileFields + ")%2CnextPageToken";
const std::string kFolderFields =
    std::string("&fields=files(") + kFileFields + "%2CshortcutDetails%2Ctrashed)%2CnextPageToken";
constexpr size_t kNameCut = 259;
constexpr DWORD kListPrecision = 3;
constexpr int kAncestorFetches = 64;   // a chain of unknown parents is fetched this deep at most
// The client the refresh tokens of this build are issued to; both are
// settings of the side.
constexpr const char* kGoogleClientId = "0000000000000.apps.googleusercontent.com";
constexpr const char* kGoogleClientSecret = "000000000000000000000000";

struct tagEXPORT_FORMAT {
    const char* extension;
    const char* alternative;
    const char* mimeType;
};
constexpr tagEXPORT_FORMAT kGoogleExportTable[] = {
    {"docx", "doc", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"pptx", "ppt", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"xlsx", "xls", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ods", nullptr, "application/x-vnd.oasis.opendocument.spreadsheet"},
    {"odt", nullptr, "application/vnd.oasis.opendocument.text"},
    {"rtf", nullptr, "application/rtf"},
    {"svg", nullptr, "image/svg+xml"},
    {"htm", "html", "text/html"},
    {"png", nullptr, "image/png"},
    {"jpg", "jpeg", "image/jpeg"},
    {"json", nullptr, "image/json"},
    {"zip", nullptr, "application/zip"},
    {"epub", nullptr, "application/epub+zip"},
    {"pdf", nullptr, "application/pdf"},
    {"txt", nullptr, "text/plain"},
};

// A name that can be a local name and is found again by the path built
// from it: bytes that are not UTF-8 would come back as U+FFFD.
bool GoodName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string::npos &&
           Utf8FromWide(WideFromUtf8(name)) == name;
}

// A "size" member: decimal digits as text, or a number.
int64_t SizeMember(const Json::Value& size)
{
    if (size.isIntegral()) return size.asInt64();
    const std::string s = size.isString() ? size.asString() : std::string();
    return !s.empty() && s.size() < 20 && s.find_first_not_of("0123456789") == std::string::npos
               ? int64_t(std::stoull(s))
               : 0;
}

// The characters / \ : * ? " < > | and tab become '_'.
std::string GoogleNameRule(const std::string& name)
{
    std::string out = name;
    for (char& c : out)
        if (std::strchr("/\\:*?\"<>|\t", c) && c) c = '_';
    return out;
}

// The export link of a native document and its listed name (name is a
// copy: the listed name may replace it); empty when none of the table's
// formats is offered.
std::string ChooseExportLink(const Json::Value& links, std::string name, std::string& listedName)
{
    listedName = name;
    if (!links.isObject()) return std::string();
    auto linkOf = [&](const char* mime) -> std::string {
        for (const std::string& member : links.getMemberNames())
            if (strcasecmp(member.c_str(), mime) == 0 && links[member].isString()) return links[member].asString();
        return std::string();
    };
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    auto named = [&](const tagEXPORT_FORMAT& f) {
        return strcasecmp(extension.c_str(), f.extension) == 0 ||
               (f.alternative && strcasecmp(extension.c_str(), f.alternative) == 0);
    };
    const auto known = std::find_if(std::begin(kGoogleExportTable), std::end(kGoogleExportTable), named);
    if (known != std::end(kGoogleExportTable))
        if (std::string link = linkOf(known->mimeType); !link.empty()) return link;
    // No known extension, or its format is not offered: the first offered
    // format in table order names the export.
    for (const tagEXPORT_FORMAT& f : kGoogleExportTable) {
        const std::string link = linkOf(f.mimeType);
        if (link.empty()) continue;
        listedName = (dot == std::string::npos ? name : name.substr(0, dot)) + "." + f.extension;
        return link;
    }
    return std::string();
}

// What a listing and an item's answer read alike: checksum, time and, but
// for a folder, size and the export link of a native document with the
// name it is listed under.
void ReadContentMembers(const Json::Value& element, tagGDRIVE_ITEM& out)
{
    out.md5 = JsonMember(element, "md5Checksum");
    CCloudDriveFrame::ParseServerTime(JsonMember(element, "modifiedTime").c_str(), &out.time);
    if (out.folder) return;
    out.size = SizeMember(element["size"]);
    if (!out.name.empty()) out.exportLink = ChooseExportLink(element["exportLinks"], out.name, out.name);
}

// The tree's form of a remote path: UTF-8 without the leading '/', one
// trailing '/' kept for a folder. False for a control character.
bool TreePath(const WCHAR* path, std::string& out)
{
    std::u16string p = path ? path : u"";
    if (p.size() >= 3 && p.compare(p.size() - 3, 3, u"*.*") == 0) p.resize(p.size() - 3);
    for (WCHAR& c : p) {
        if (c == u'\\') c = u'/';
        if (c < 0x20 || c == 0x7F) return false;
    }
    const size_t first = std::min(p.find_first_not_of(u'/'), p.size());
    size_t last = p.size();
    while (last > first + 1 && p[last - 1] == u'/' && p[last - 2] == u'/') --last;
    out = Utf8FromWide(p.substr(first, last - first));
    return true;
}

std::string TrimSlash(std::string path)
{
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

}   // namespace

bool ReadDriveFile(const Json::Value& element, bool folderListing, tagGDRIVE_LISTED& out)
{
    out = tagGDRIVE_LISTED{};
    if (!element.isObject()) return false;
    out.id = JsonMember(element, "id");
    out.name = JsonMember(element, "name");
    if (out.name.empty()) out.name = JsonMember(element, "originalFilename");
    if (out.id.empty() || out.name.empty()) return false;
    out.name = GoogleNameRule(out.name);
    if (!GoodName(out.name)) return false;
    out.mimeType = JsonMember(element, "mimeType");
    out.parentId = "root";   // what an item without "parents" is in
    if (element.isMember("parents")) {
        const Json::Value& parents = element["parents"];
        if (!parents.isArray() || parents.empty() || !parents[0].isString()) return false;
        out.parentId = parents[0].asString();
    }
    if (folderListing) {
        out.trashed = element["trashed"] == true;
        const Json::Value& details = element["shortcutDetails"];
        if (out.mimeType == kGoogleShortcutMime && details.isObject()) {
            if (details["targetMimeType"].isString()) out.mimeType = details["targetMimeType"].asString();
            if (details["targetId"].isString()) out.targetId = details["targetId"].asString();
        }
    }
    out.folder = out.mimeType == kGoogleFolderMime;
    ReadContentMembers(element, out);
    out.size = std::max<int64_t>(out.size, 0);
    return true;
}

// --- the account record ---

void CGoogleDrive_SharedState::ClearItemTree()
{
    std::lock_guard<std::recursive_mutex> hold(treeLock);
    treeState = 0;
    itemTree.Clear();
}

// --- class, settings and tokens ---

CSyncFileSys_GoogleDrive::CSyncFileSys_GoogleDrive()
{
    apiHost = WideFromUtf8(kGoogleApiHost);
    tokenUrl = WideFromUtf8(kGoogleTokenUrl);
    clientId = WideFromUtf8(kGoogleClientId);
    clientSecret = WideFromUtf8(kGoogleClientSecret);
}

int CSyncFileSys_GoogleDrive::LoadSettings(CVykPropertyBag* settings)
{
    if (!settings) return 0;
    if (!MakeSharedState<CGoogleDrive_SharedState>()) {
        SetErrorText(u"Out of memory.");
        return 0;
    }
    if (!LoadCommonSettings(settings)) return 0;
    if (!LoadHostSetting(settings, "strApiHost", kGoogleApiHost, apiHost, port,
                         u"The Google Drive host setting is not valid."))
        return 0;
    uploadPrefix = TextSetting(settings, "strUploadPrefix", uploadPrefix);
    tokenUrl = TextSetting(settings, "strTokenUrl", tokenUrl);
    clientId = TextSetting(settings, "strOAuthClientId", clientId);
    const std::u16string secret = ReadSecret(settings, "strOAuthClientSecret");
    if (!secret.empty()) clientSecret = secret;
    trustedHosts.clear();
    const std::u16string hosts = TextSetting(settings, "strGoogleHosts", WideFromUtf8(kGoogleHosts));
    for (size_t start = 0, end = 0; end != std::u16string::npos; start = end + 1) {
        end = hosts.find(u';', start);
        const std::u16string entry = hosts.substr(start, end - start);   // the rest after the last ';'
        std::u16string host;
        INTERNET_PORT to = 443;
        if (!entry.empty() && SplitHostSetting(entry, host, to)) trustedHosts.emplace_back(host, to);
    }
    removeDuplicates = settings->GetInt("RemoveDuplicatedFiles");
    allDrives = 1;
    return ConnectRefreshed(true);
}

int CSyncFileSys_GoogleDrive::Connect() { return ConnectRefreshed(false); }

bool CSyncFileSys_GoogleDrive::TokenDue(bool)
{
    // A missing token is due; a lifetime under 600 s renews at half its
    // age, a longer one 300 s early.
    if (shared->accessToken.empty() || shared->tokenTime == 0) return true;
    const int64_t age = int64_t(NowUtcFileTime()) - int64_t(shared->tokenTime);
    const int64_t expiresIn = shared->expiresIn;
    const int64_t life = expiresIn < 600 ? expiresIn * 10000000 / 2 : (expiresIn - 300) * 10000000;
    return age < 0 || age > life;
}

DWORD CSyncFileSys_GoogleDrive::RefreshAccessToken()
{
    std::u16string access;
    DWORD expires = 0;
    if (const DWORD r = AskTokenEndpoint(access, &expires)) return r;
    std::lock_guard<std::mutex> lock(shared->lock);
    shared->accessToken = access;
    shared->tokenTime = NowUtcFileTime();
    if (expires) shared->expiresIn = int32_t(expires);   // the lifetime the answer gave
    if (shared->tokenType.empty()) shared->tokenType = u"Bearer";
    return 0;
}

int CSyncFileSys_GoogleDrive::AddAuthorizationHeader(CHttpRequest& request) { return AddBearerHeader(request); }

DWORD CSyncFileSys_GoogleDrive::SendDrive(const WCHAR* verb, const std::string& path, const std::string* json,
                                          CBuf* response, DWORD* status, bool* gone)
{
    CBuf scratch;
    if (!response) response = &scratch;
    DWORD r = AskApi(verb, path, json ? kJsonHeaders : kPlainHeaders, json ? json->data() : nullptr,
                     json ? DWORD(json->size()) : 0, response, status, gone);
    if (r && !closing) {
        Json::Value answer;
        if (ParseJsonBody(*response, answer) && answer.isMember("error")) r = SetErrorFromJson(answer["error"]);
    }
    return r;
}

DWORD CSyncFileSys_GoogleDrive::SetErrorFromJson(const Json::Value& object)
{
    try {
        const Json::Value& errors = object.isObject() ? object["errors"] : Json::Value::nullSingleton();
        std::string text = JsonMember(errors.isArray() && errors.size() ? errors[0] : errors, "reason");
        if (text.empty()) text = JsonMember(object, "message");
        if (text.empty() && object.isString()) text = object.asString();
        if (text.empty()) text = "Error response data.";
        return SetErrorText(WideFromUtf8(text).c_str());
    } catch (...) {
        return SetSystemError(E_FAIL);
    }
}

DWORD CSyncFileSys_GoogleDrive::SendItem(const WCHAR* verb, const std::string& id, const std::string& query,
                                         const std::string* json, CBuf* response, DWORD* status, bool* gone)
{
    return SendDrive(verb, std::string(kFilesPath) + "/" + Encoded(id) + query, json, response, status, gone);
}

// --- the item tree ---

CGoogleDrive_RscItem* CSyncFileSys_GoogleDrive::FindLocked(int kind, const std::string& path)
{
    CGoogleDrive_RscRoot& tree = State()->itemTree;
    if (path.empty() || path == "/") return &tree.rootItem;
    return tree.FindItemByPath(kind, path.c_str(), nullptr, nullptr);
}

tagGDRIVE_ITEM CSyncFileSys_GoogleDrive::CopyItem(const CGoogleDrive_RscItem* item)
{
    tagGDRIVE_ITEM out;
    if (!item) return out;
    out.found = true;
    out.folder = item->IsFolder() || item == &State()->itemTree.rootItem;
    out.present = item->present;
    out.id = item == &State()->itemTree.rootItem && item->id.empty() ? std::string("root") : item->id;
    out.name = item->name;
    out.mimeType = item->mimeType;
    out.exportLink = item->exportLink;
    out.targetId = item->targetId;
    if (const std::string* parent = item->GetParentId()) out.parentId = parent->empty() ? "root" : *parent;
    out.time = item->modifiedTime;
    out.size = item->size;
    return out;
}

tagGDRIVE_ITEM CSyncFileSys_GoogleDrive::FindCachedItem(int kind, const std::u16string& path)
{
    std::string tree;
    if (!State() || !TreePath(path.c_str(), tree)) return tagGDRIVE_ITEM{};
    if (!tree.empty() && tree.back() == '/') kind = kGDriveFolder;
    std::lock_guard<std::recursive_mutex> hold(State()->treeLock);
    return CopyItem(FindLocked(kind, tree));
}

bool CSyncFileSys_GoogleDrive::ResolvePath(int kind, const std::u16string& path, bool create, std::string& id)
{
    id.clear();
    CGoogleDrive_SharedState* state = State();
    if (!state) return false;
    std::string tree;
    if (!TreePath(path.c_str(), tree)) {
        SetLastErrorCode(ERROR_INVALID_NAME);
        return false;
    }
    if (tree.empty() || tree == "/") {
        id = "root";
        return true;
    }
    if (tree.back() == '/') kind = kGDriveFolder;
    std::lock_guard<std::recursive_mutex> hold(state->treeLock);
    // A drive whose tree did not load whole resolves nothing, so that no
    // folder is made twice.
    if (state->treeState == 0 && LoadItemTree(kind == kGDriveFolder) != 0) return false;
    CGoogleDrive_RscRoot& root = state->itemTree;
    const char* rest = nullptr;
    CGoogleDrive_RscItem* deepest = nullptr;
    CGoogleDrive_RscItem* item = root.FindItemByPath(kind, tree.c_str(), &rest, &deepest);
    if (!item && kind != kGDriveFolder && state->treeState < 2) {
        // Only folders are known yet: the files come with the whole drive, once.
        if (LoadItemTree(false) != 0) return false;
        item = root.FindItemByPath(kind, tree.c_str(), &rest, &deepest);
    }
    if (item) {
        const tagGDRIVE_ITEM found = CopyItem(item);
        if (found.present != 1 && create)
            return CreateItem(found.parentId.empty() ? "root" : found.parentId, found.folder ? kGDriveFolder : kind,
                              found.name, id) == 0;
        id = found.id;
        return !id.empty();
    }
    if (!create || !deepest || !rest) return false;
    std::string parent = deepest == &root.rootItem ? "root" : deepest->id.empty() ? root.GetRootId() : deepest->id;
    // The missing names are made one below the other (empty ones skipped).
    for (std::string below = rest; !below.empty();) {
        const size_t slash = below.find('/');
        const std::string part = CutName(below.substr(0, slash), kNameCut);
        below = slash == std::string::npos ? std::string() : below.substr(slash + 1);
        if (part.empty()) continue;
        const int made = slash != std::string::npos ? kGDriveFolder : kind;
        if (CreateItem(parent, made, part, id) != 0 || id.empty()) return false;
        parent = id;
    }
    return !id.empty();
}

bool CSyncFileSys_GoogleDrive::ResolveParentPath(const std::u16string& path, bool create, std::string& id)
{
    // The folder before the last name, read as given (a last name "*.*"
    // too): nothing before it is the root.
    std::u16string p = path;
    std::replace(p.begin(), p.end(), u'\\', u'/');
    if (!p.empty() && p.back() == u'/') p.pop_back();
    return ResolvePath(kGDriveFolder, ParentOf(p) + u"/", create, id);
}

DWORD CSyncFileSys_GoogleDrive::CreateItem(std::string parentId, int kind, const std::string& name, std::string& id)
{
    id.clear();
    if (name.empty() || !State()) return E_FAIL;
    if (!GoodName(name) || name.find('/') != std::string::npos) return SetErrorText(u"The name is not valid.");
    Json::Value body(Json::objectValue);
    body["kind"] = "drive#file";
    body["name"] = name;
    body["originalFilename"] = name;
    body["mimeType"] = kind == kGDriveFolder ? std::string(kGoogleFolderMime) : MimeTypeOf(name);
    if (!parentId.empty()) body["parents"].append(parentId);
    const std::string text = JsonText(body);
    NotifyLog(2, (u"CreateItem " + WideFromUtf8(name)).c_str());
    CBuf response;
    std::string path = std::string(kFilesPath) + "?alt=json";
    if (allDrives) path += "&supportsAllDrives=true";
    if (const DWORD r = SendDrive(u"POST", path, &text, &response, nullptr)) return r;
    if (ParseItemResponse(parentId, response, id, kind == kGDriveFolder ? kGDriveFolder : kGDriveAny) < 0 || id.empty())
        return GetLastErrorCode() ? GetLastErrorCode() : E_FAIL;
    return 0;
}

int CSyncFileSys_GoogleDrive::ParseItemResponse(std::string& parentId, const CBuf& body, std::string& id, int kind,
                                                tagGDRIVE_ITEM* out)
{
    id.clear();
    CGoogleDrive_SharedState* state = State();
    if (!state || body.Size() == 0) return -1;
    try {
        Json::Value root;
        if (!ParseJsonBody(body, root)) {
            SetErrorText(u"Error response data.");
            return -1;
        }
        if (root.isMember("error")) {
            SetErrorFromJson(root["error"]);
            return -1;
        }
        if (parentId.empty()) {
            const Json::Value& parents = root["parents"];
            if (parents.isArray() && parents.size() && parents[0].isString()) parentId = parents[0].asString();
        }
        tagGDRIVE_ITEM item;
        item.present = root["trashed"] == true ? 0 : 1;
        item.id = id = JsonMember(root, "id");
        item.name = GoogleNameRule(JsonMember(root, "name"));
        item.mimeType = kind == kGDriveFolder ? std::string(kGoogleFolderMime) : JsonMember(root, "mimeType");
        item.folder = item.mimeType == kGoogleFolderMime;
        ReadContentMembers(root, item);
        if (out) *out = item;
        std::lock_guard<std::recursive_mutex> hold(state->treeLock);
        if (parentId.empty()) state->itemTree.SetRootId(id);
        else if (GoodName(item.name) && state->itemTree.InsertByParentId(item.folder, parentId, item.name, id,
                                                                         item.mimeType, item.exportLink, item.md5,
                                                                         &item.time, &item.size, item.present) != 0)
            return -1;
        return kind == kGDriveFolder ? 0 : (item.folder ? 2 : 1);
    } catch (...) {
        return -1;
    }
}

DWORD CSyncFileSys_GoogleDrive::FetchItemById(const std::string& id, std::string& parentId)
{
    parentId.clear();
    CBuf response;
    DWORD status = 0;
    bool gone = false;
    DWORD r = SendItem(u"GET", id, kItemQuery, nullptr, &response, &status, &gone);
    if (r && status == kHttpNoStatus && !closing) r = SendItem(u"GET", id, kItemQuery, nullptr, &response, &status, &gone);
    if (gone) return LastCode(0);
    if (r) return r;
    // The fetched item waits with the others for its own parent.
    Json::Value root;
    if (!ParseJsonBody(response, root) || root.isMember("error")) return SetErrorText(u"Error response data.");
    tagGDRIVE_LISTED listed;
    std::lock_guard<std::recursive_mutex> hold(State()->treeLock);
    if (!root.isMember("parents")) {
        State()->itemTree.SetRootId(JsonMember(root, "id"));
    } else if (ReadDriveFile(root, false, listed)) {
        parentId = listed.parentId;
        State()->itemTree.AddPendingItem(root["trashed"] == true, listed.folder, listed.parentId, listed.name,
                                         listed.id, listed.mimeType, listed.exportLink, listed.md5, &listed.time,
                                         &listed.size, nullptr);
    }
    return 0;
}

DWORD CSyncFileSys_GoogleDrive::SendById(const WCHAR* verb, const std::string& id, const std::string* json)
{
    DWORD status = 0;
    const DWORD r = SendItem(verb, id, allDrives ? "?supportsAllDrives=true" : "", json, nullptr, &status);
    return r && status == 404 ? 0 : r;   // gone already
}

DWORD CSyncFileSys_GoogleDrive::DeleteById(const std::string& id, bool mark)
{
    const DWORD r = SendById(u"DELETE", id, nullptr);
    if (r == 0 && mark && State()) {
        std::lock_guard<std::recursive_mutex> hold(State()->treeLock);
        if (CGoogleDrive_RscItem* item = State()->itemTree.FindById(id)) item->present = 0;
    }
    return LastCode(r);
}

DWORD CSyncFileSys_GoogleDrive::ResolveOrphans(bool removeDups)
{
    CGoogleDrive_SharedState* state = State();
    if (!state) return E_FAIL;
    std::lock_guard<std::recursive_mutex> hold(state->treeLock);
    CGoogleDrive_RscRoot& tree = state->itemTree;
    std::vector<tagGDRIVE_MISSING_PARENT> missing;
    std::vector<CGoogleDrive_RscItem*> duplicates;
    tree.PlacePendingItems(0, &missing, removeDups ? &duplicates : nullptr);
    DWORD result = 0;
    for (const tagGDRIVE_MISSING_PARENT& entry : missing) {
        std::string id = entry.id;
        for (int depth = 0; depth < kAncestorFetches && !closing; ++depth) {
            if (tree.IsRootAlias(id) || tree.FindById(id) || tree.pending.FindById(id)) break;
            std::string parent;
            result = FetchItemById(id, parent);
            if (result || parent.empty() || tree.IsRootAlias(parent)) break;
            id = parent;
        }
    }
    tree.PlacePendingItems(1, nullptr, removeDups ? &duplicates : nullptr);
    static const std::string trashed = "{\"trashed\": true}";
    for (CGoogleDrive_RscItem* duplicate : duplicates) {
        // To the trash: a file of one exact name may still be wanted, and
        // the trash gives it back.
        if (!closing && SendById(u"PATCH", duplicate->id, &trashed) == 0)
            NotifyLog(5, (u"Delete Duplicated File " + tree.BuildPath(duplicate)).c_str());
        delete duplicate;
    }
    tree.pending.RemoveAll();
    return result;
}

int CSyncFileSys_GoogleDrive::MoveItemToFolder(CGoogleDrive_RscItem* item, CGoogleDrive_RscFolder* target)
{
    if (!target->selfItem) return 0;
    const std::string targetId = target->selfItem->id.empty() ? "root" : target->selfItem->id;
    std::string query = "?enforceSingleParent=true";
    if (allDrives) query += "&supportsAllDrives=true";
    query += "&addParents=" + Encoded(targetId);
    if (const std::string* old = item->GetParentId()) query += "&removeParents=" + Encoded(old->empty() ? "root" : *old);
    static const std::string body = "{}";
    CBuf response;
    DWORD status = 0;
    if (SendItem(u"PATCH", item->id, query, &body, &response, &status) == 0) {
        target->InsertOrUpdate(item->IsFolder(), item->name, item->id, item->mimeType, item->exportLink,
                               item->md5Checksum, &item->modifiedTime, &item->size, item->present, nullptr);
        return 1;
    }
    // The target is gone when the first error names it ("File not found:
    // <id>."); an "error" of another form (a text) says nothing of it.
    Json::Value answer;
    if (status != 404 || !ParseJsonBody(response, answer) || !answer["error"].isObject()) return 0;
    const Json::Value& errors = answer["error"]["errors"];
    const Json::Value& first = errors.isArray() && errors.size() ? errors[0] : Json::Value::nullSingleton();
    std::string message = JsonMember(first, "message");
    const size_t colon = message.find(':');
    if (JsonMember(first, "reason") != "notFound" || colon == std::string::npos) return 0;
    message = message.substr(colon + 1);
    if (!message.empty() && message[0] == ' ') message.erase(0, 1);
    if (!message.empty() && message.back() == '.') message.pop_back();
    return message == targetId ? -1 : 0;
}

void CSyncFileSys_GoogleDrive::MergeFolderInto(CGoogleDrive_RscFolder* folder, CGoogleDrive_RscFolder* target)
{
    // Files of a folder being merged move into the kept one.
    for (size_t i = 0; folder != target && i < folder->children.size() && !closing;) {
        CGoogleDrive_RscItem* child = folder->children[i];
        if (child->IsFolder()) break;
        const int moved = child->present == 1 ? MoveItemToFolder(child, target) : 0;
        if (moved < 0) return;
        if (moved == 1) folder->RemoveAt(int(i));
        else ++i;
    }
    // Runs of folders of one exact name are merged among themselves.
    for (size_t i = 0; i < folder->children.size() && !closing; ++i) {
        CGoogleDrive_RscItem* first = folder->children[i];
        if (!first->IsFolder() || first->present != 1) continue;
        std::vector<CGoogleDrive_RscItem*> run{first};
        for (size_t j = i + 1; j < folder->children.size(); ++j) {
            CGoogleDrive_RscItem* other = folder->children[j];
            if (GDriveCompareNoCase(other->name, first->name) != 0) break;
            if (other->name == first->name && other->IsFolder() && other->present == 1) run.push_back(other);
        }
        if (run.size() < 2) {
            MergeFolderInto(first->childFolder, first->childFolder);
            continue;
        }
        CGoogleDrive_RscItem* kept = run[0];
        for (size_t k = 1; k < run.size(); ++k)
            if (run[k]->childFolder->Count() > run[0]->childFolder->Count()) kept = run[k];
        for (CGoogleDrive_RscItem* other : run) {
            if (other == kept) continue;
            MergeFolderInto(other->childFolder, kept->childFolder);
            if (other->childFolder->Count() == 0 && DeleteById(other->id, false) == 0)
                folder->RemoveAt(folder->IndexOfItem(other));
        }
        MergeFolderInto(kept->childFolder, kept->childFolder);
        i = size_t(folder->IndexOfItem(kept));
    }
}

void CSyncFileSys_GoogleDrive::MergeDuplicateFolders()
{
    CGoogleDrive_RscRoot& tree = State()->itemTree;
    MergeFolderInto(&tree, &tree);
}

DWORD CSyncFileSys_GoogleDrive::LoadItemTreePage(bool foldersOnly, std::string& token)
{
    std::vector<tagGDRIVE_LISTED> items;
    if (const DWORD r = ListFolderPage(foldersOnly ? kFoldersOnly : kNotTrashed, kTreeFields, false, token, items))
        return r;
    for (const tagGDRIVE_LISTED& l : items)
        if (!State()->itemTree.AddPendingItem(0, l.folder, l.parentId, l.name, l.id, l.mimeType, l.exportLink, l.md5,
                                              &l.time, &l.size, nullptr))
            return SetSystemError(E_OUTOFMEMORY);
    return 0;
}

DWORD CSyncFileSys_GoogleDrive::LoadItemTree(bool foldersOnly)
{
    CGoogleDrive_SharedState* state = State();
    if (!state) return SetSystemError(E_FAIL);
    std::lock_guard<std::recursive_mutex> hold(state->treeLock);
    if (foldersOnly ? state->treeState >= 1 : state->treeState == 2) return 0;
    CGoogleDrive_RscRoot& tree = state->itemTree;
    tree.pending.RemoveAll();
    std::string token;
    if (const DWORD r = ReadPages(token, [&](std::string& t) { return LoadItemTreePage(foldersOnly, t); })) {
        // Only a whole tree counts: nothing of a partial one is placed,
        // merged or deleted, and no folder is made from it.
        tree.pending.RemoveAll();
        return LastCode(r);
    }
    NotifyLog(3, WcsFormat(u"Get %d files", tree.pending.Count()).c_str());
    state->treeState = foldersOnly ? std::max(state->treeState, 1) : 2;
    ResolveOrphans(removeDuplicates != 0);
    if (!foldersOnly) MergeDuplicateFolders();
    return 0;
}

// --- listings ---

DWORD CSyncFileSys_GoogleDrive::ListFolderPage(const std::string& query, const std::string& fields,
                                               bool folderListing, std::string& token,
                                               std::vector<tagGDRIVE_LISTED>& items)
{
    std::string path = std::string(kFilesPath) + "?pageSize=1000" + (allDrives ? kAllDrives : kOwnDrive) + query;
    if (!token.empty()) path += "&pageToken=" + Encoded(token);
    token.clear();
    CBuf response;
    bool gone = false;
    if (const DWORD r = SendDrive(u"GET", path + fields, nullptr, &response, nullptr, &gone))
        return gone && folderListing ? LastCode(ERROR_PATH_NOT_FOUND) : r;
    Json::Value page;
    if (!ParseJsonBody(response, page)) return SetErrorText(u"Error response data.");
    if (page.isMember("error")) return SetErrorFromJson(page["error"]);
    const Json::Value& files = page["files"];
    if (!files.isNull() && !files.isArray()) return SetErrorText(u"Error response data.");
    for (const Json::Value& element : files) {
        tagGDRIVE_LISTED listed;
        if (ReadDriveFile(element, folderListing, listed)) {
            if (!listed.trashed) items.push_back(std::move(listed));
        } else if (folderListing && element.isObject() && element["name"].isString()) {
            const std::string name = GoogleNameRule(element["name"].asString());
            if (!GoodName(name)) {
                const WCHAR* reason = ListedNameRefusal(WideFromUtf8(name));
                ReportRefusedName(this, WideFromUtf8(element["name"].asString()), u"",
                                  reason ? reason : u"the name is not UTF-8 text");
            }
        }
    }
    token = JsonMember(page, "nextPageToken");
    return 0;
}

DWORD CSyncFileSys_GoogleDrive::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int, int, DWORD flags)
{
    list = nullptr;
    capacity = 0;
    CGoogleDrive_SharedState* state = State();
    if (!state) return SetSystemError(E_FAIL);
    std::string tree;
    if (!TreePath(path, tree)) return LastCode(ERROR_INVALID_NAME);
    std::lock_guard<std::recursive_mutex> hold(state->treeLock);
    if (state->treeState == 0)
        if (const DWORD r = LoadItemTree(true)) return r;
    std::string folderId;
    if (!ResolvePath(kGDriveFolder, path ? path : u"", false, folderId)) return LastCode(ERROR_PATH_NOT_FOUND);
    const std::string folderPath = TrimSlash(tree).empty() ? "" : TrimSlash(tree) + "/";
    const tagGDRIVE_ITEM folderItem = CopyItem(FindLocked(kGDriveFolder, folderPath));
    // A shortcut lists the children of its target.
    const std::string queried = folderItem.targetId.empty() ? folderId : folderItem.targetId;
    const std::string query =
        kFolderFields + "&q=trashed%3Dfalse%20and%20%27" + Encoded(queried) + "%27%20in%20parents";
    const bool foldersOnly = (flags & 1) != 0;
    std::vector<tagGDRIVE_LISTED> items;
    std::string token;
    auto page = [&](std::string& t) { return ListFolderPage(query, "", true, t, items); };
    if (const DWORD r = ReadPages(token, page)) return LastCode(r);
    CGoogleDrive_RscRoot& root = state->itemTree;
    for (const tagGDRIVE_LISTED& l : items)
        if (CGoogleDrive_MidRscItem* record = root.AddPendingItem(0, l.folder, folderId, l.name, l.id, l.mimeType,
                                                                  l.exportLink, l.md5, &l.time, &l.size, nullptr))
            record->targetId = l.targetId;
    ResolveOrphans(false);
    // What the tree keeps of the listing: one entry per exact name.
    CGoogleDrive_RscItem* cached = FindLocked(kGDriveFolder, folderPath);
    CFileListBuilder builder(kListPrecision);
    std::set<std::string> seenFolders;
    for (const tagGDRIVE_LISTED& l : items) {
        if (!cached || !cached->childFolder) break;
        const std::vector<CGoogleDrive_RscItem*> kept =
            cached->childFolder->ExactRun(l.folder ? kGDriveFolder : kGDriveFile, l.name);
        if (std::none_of(kept.begin(), kept.end(), [&](const CGoogleDrive_RscItem* c) { return c->id == l.id; }))
            continue;   // a duplicate the tree did not keep
        const std::u16string name = WideFromUtf8(l.name);
        if (l.folder) {
            if (!seenFolders.insert(l.name).second) continue;
            builder.AddFolder(name, l.time);
        } else if (!foldersOnly) {
            builder.AddFile(name, uint64_t(l.size), l.time);
        }
    }
    return EndListing(builder, list, capacity, false);
}

DWORD CSyncFileSys_GoogleDrive::EnumFolder(const WCHAR* path, DWORD callerFlags, FILESYS_ENUM_CALLBACK callback,
                                           int32_t* record)
{
    return EnumListing(path, callerFlags, callback, record, 1, 5);
}

// --- queries and folders ---

int CSyncFileSys_GoogleDrive::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size,
                                            DWORD* attributes, BYTE* precision)
{
    ClearFileInfo(modified, size, attributes, precision);
    if (!path || !*path) return 0;
    std::string id;   // a path ending in '/' is resolved as a folder
    if (!ResolvePath(kGDriveAny, path, false, id)) return 0;
    if (id == "root") return FolderInfo(attributes);
    CBuf response;
    bool gone = false;
    const DWORD r = SendItem(u"GET", id, kItemQuery, nullptr, &response, nullptr, &gone);
    if (gone) return LastCode(0);
    if (r) return -1;   // the request's code is the last one already
    std::string parent;
    ResolveParentPath(path, false, parent);
    tagGDRIVE_ITEM item;
    const int kind = ParseItemResponse(parent, response, id, kGDriveAny, &item);
    if (kind < 0) return -1;
    if (!item.present) return 0;
    // Size and time come from the answer: transfers and compares use them.
    if (modified) *modified = item.time;
    if (size) *size = item.folder ? 0 : ULONGLONG(item.size);
    if (attributes) *attributes = item.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    if (precision) *precision = BYTE(kListPrecision);
    return kind;
}

DWORD CSyncFileSys_GoogleDrive::MakeFolder(const WCHAR* path)
{
    std::string tree;
    if (!TreePath(path, tree)) return LastCode(ERROR_INVALID_NAME);
    if (tree.empty()) return 0;
    const tagGDRIVE_ITEM cached = FindCachedItem(kGDriveFolder, path);
    if (cached.found && cached.present == 1) return 0;
    std::string id;
    return ResolvePath(kGDriveFolder, path, true, id) ? 0 : E_FAIL;
}

DWORD CSyncFileSys_GoogleDrive::MakeFolderTree(const WCHAR* path, int namesFile, int, int)
{
    std::string tree;
    if (!TreePath(path, tree)) return LastCode(ERROR_INVALID_NAME);
    std::string id;
    if (namesFile) return ResolveParentPath(WideFromUtf8("/" + TrimSlash(tree)), true, id) ? 0 : E_FAIL;
    return ResolvePath(kGDriveFolder, WideFromUtf8("/" + TrimSlash(tree) + "/"), true, id) ? 0 : E_FAIL;
}

// --- the side kind ---

void RegisterGoogleDriveSideKind()
{
    static const tagSIDE_KIND_ENTRY entry{SIDE_GOOGLE_DRIVE, FILESYS_GOOGLEDRIVE, u"GoogleDrive", nullptr, 1,
                                          &NewDriveSide<CSyncFileSys_GoogleDrive>, &PrepareDriveSide, nullptr};
    RegisterSideKind(entry);
}
