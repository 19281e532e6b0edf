// Google Drive uploads and changes: files below 5,138,022 bytes (and
// buffers) in one multipart request, larger ones through a resumable
// session whose URL is kept for a later attempt; an existing file is
// updated in place, so it keeps its id, revisions and sharing. Rename and
// move, times and removal keep the item tree in step with the answers.
#include "clouddrive/SyncFileSysGoogleDrive.h"

#include "platform/files.h"
#include "platform/handles.h"
#include "CloudTransfer.h"

using namespace clouddrive;

namespace {

constexpr const char* kBoundary = "Quorbel_Multi_Part";
constexpr DWORD kBodyPiece = 16384;               // multipart bodies go out in 16 KiB pieces
constexpr DWORD kReadPiece = 0x80000;             // 512 KiB per read of a session upload
constexpr uint64_t kSessionChunk = 32 * 0x40000;  // 8 MiB per PUT, a multiple of 256 KiB
constexpr int kSessionRetries = 3;                // status queries after a 5xx on a chunk
constexpr const char* kSharedDrives = "?supportsAllDrives=true";

std::string Quoted(const std::string& text) { return JsonText(Json::Value(text)); }

// The tree path's last name (UTF-8), and false for a path that can name
// no item.
bool NameOf(const WCHAR* path, std::string& name)
{
    std::u16string p = path ? path : u"";
    for (WCHAR& c : p) {
        if (c == u'\\') c = u'/';
        if (c < 0x20 || c == 0x7F) return false;
    }
    while (!p.empty() && p.back() == u'/') p.pop_back();
    name = Utf8FromWide(LastName(p));
    return !name.empty() && name != "." && name != "..";
}

// The text of a refused upload: the status line and the server's own
// message, then for a 400 the hint that the folder may take no uploads.
std::u16string RefusedUploadText(DWORD status, const std::u16string& statusText, const CBuf& answer)
{
    std::u16string text = WcsFormat(u"%03u ", status) + (statusText.empty() ? u"Unknown Error" : statusText);
    Json::Value root;
    if (ParseJsonBody(answer, root) && root.isObject() && root["error"].isObject()) {
        const Json::Value& message = root["error"]["message"];
        if (message.isString() && !message.asString().empty()) text += u": " + WideFromUtf8(message.asString());
    }
    if (status == 400) text += u" (May be you can not upload files to this folder.)";
    return text;
}

}   // namespace

// --- uploads ---

DWORD CSyncFileSys_GoogleDrive::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info,
                                          int* resume, int quiet)
{
    std::string name;
    if (!NameOf(stored, name)) {
        if (resume) *resume = 0;
        return LastCode(ERROR_INVALID_NAME);
    }
    tagTRANSFER_INFO copy;
    if (!PrepareUploadInfo(copy, info, local)) return SetSystemError(0);
    // One worker sends a file: a session takes its bytes in order.
    copy.slicesWanted = 1;
    if (info) info->slicesWanted = 1;
    const DWORD r = copy.size < kGoogleMultipartLimit ? UploadSmallFile(local, stored, &copy, resume, quiet)
                                                      : UploadResumable(local, stored, &copy, resume, quiet);
    FreeTransferInfo(&copy);
    return r;
}

DWORD CSyncFileSys_GoogleDrive::UploadSmallFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info,
                                                int* resume, int quiet)
{
    TakeProgressValues(info);
    CBuf data;
    SetLastError(0);
    if (!ReadWholeFileToBuf(local, data)) return SetSystemError(GetLastError() ? GetLastError() : ERROR_READ_FAULT);
    if (data.Size() >= kGoogleMultipartLimit) return SetSystemError(ERROR_FILE_INVALID);
    return UploadMultipart(stored, data.Data(), data.Size(), &info->modified, quiet, resume);
}

DWORD CSyncFileSys_GoogleDrive::WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet)
{
    return UploadMultipart(path, data, length, nullptr, quiet, nullptr);
}

DWORD CSyncFileSys_GoogleDrive::SendBody(const WCHAR* verb, const std::string& path, const std::u16string& headers,
                                         bool session, CRateLimiterObject* limiter, uint64_t size, DWORD pieceSize,
                                         const BodyReader& read, const std::function<void(uint64_t)>& sent,
                                         DWORD& status, CBuf& answer)
{
    DWORD r = session ? SendSession(verb, path, headers, size, &status)
                      : SendApi(verb, WideFromUtf8(path).c_str(), headers.c_str(), nullptr, 0, size, nullptr, &status,
                                u"application/json");
    if (r == 0) {
        uint64_t done = 0;
        busy = true;
        SetStreaming(&api);
        r = StreamPieces(
            api, limiter, stopTransfer, closing, pieceSize, [&]() -> uint64_t { return size - done; },
            [&](DWORD want, const BYTE*& data, DWORD& got) { return read(done, want, data, got); },
            [&](DWORD) { return SetErrorText(u"Error write file."); }, [&](DWORD got) { sent(done += got); });
        SetStreaming(nullptr);
        busy = false;
    }
    if (r == 0) {
        // A refused status is told by the status itself.
        const DWORD received = api.ReceiveStatus(&status);
        if (status == 0 || status == kHttpNoStatus) r = received ? received : E_FAIL;
    }
    answer.Free();
    if (r != ERROR_CANCELLED) api.ReadResponseBody(&answer, 0);
    return r;
}

DWORD CSyncFileSys_GoogleDrive::UploadMultipart(const WCHAR* remote, const void* data, size_t length,
                                                const FILETIME* time, int quiet, int* resume)
{
    std::string name;
    if (!State()) return SetSystemError(E_FAIL);
    // A resume flag comes only from StoreFile, which refused such a name already.
    if (!NameOf(remote, name)) return LastCode(ERROR_INVALID_NAME);
    const std::string mime = MimeTypeOf(name);
    std::string parentId;
    if (!ResolveParentPath(remote, true, parentId) || parentId.empty())
        return SetErrorText(u"Upload file failed, can not find the parent id.");
    // A file there is updated in place: it keeps its id, and a failed
    // upload leaves its content as it was. A folder (a path ending in '/')
    // is never updated.
    const tagGDRIVE_ITEM existing = LookUpFile(remote);
    const bool update = existing.found && existing.present == 1 && !existing.id.empty() && !existing.folder;
    std::string body;
    try {
        std::string members = "\"name\":" + Quoted(name) + ",\"originalFilename\": " + Quoted(name) +
                              ",\"mimeType\": " + Quoted(mime);
        if (!update) members += ",\"parents\": [" + Quoted(parentId) + "]";
        if (time) members += ",\"modifiedTime\":" + Quoted(TimeText(*time));
        body = std::string("--") + kBoundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + "{\r\n" +
               members + "}\r\n\r\n" + "--" + kBoundary + "\r\nContent-Type: " + mime + "\r\n\r\n";
        body.append(static_cast<const char*>(data), length);
        // One CRLF before the closing delimiter belongs to it (RFC 2046):
        // the stored file is exactly the data.
        body += std::string("\r\n--") + kBoundary + "--\r\n";
    } catch (...) {
        if (resume) *resume = 0;
        return SetErrorText(u"Error process data.");
    }
    std::string path = Utf8FromWide(uploadPrefix) + "/drive/v3/files";
    if (update) path += "/" + Encoded(existing.id);
    path += "?uploadType=multipart&supportsAllDrives=true";
    const std::u16string headers = std::u16string(kPlainHeaders) + u"Content-Type: multipart/related; boundary=" +
                                   WideFromUtf8(kBoundary) + u"\r\n";
    if (!quiet) Progress(0, 0, length, 0);
    NotifyLog(2, (u"Upload " + std::u16string(remote)).c_str());
    stopTransfer = false;
    DWORD status = 0;
    DWORD r = 0;
    CBuf answer;
    std::chrono::steady_clock::duration waited{};
    std::unique_ptr<CRateLimiterObject> limiter(rateLimiter ? new CRateLimiterObject(rateLimiter) : nullptr);
    for (int attempt = 0;; ++attempt) {
        const auto sentAt = std::chrono::steady_clock::now();
        // Progress counts the data's bytes, not the body's.
        uint64_t reported = 0;
        r = SendBody(
            update ? u"PATCH" : u"POST", path, headers, false, limiter.get(), body.size(), kBodyPiece,
            [&](uint64_t at, DWORD want, const BYTE*& piece, DWORD& got) -> DWORD {
                piece = reinterpret_cast<const BYTE*>(body.data()) + at;
                got = want;
                return 0;
            },
            [&](uint64_t sent) {
                const uint64_t at = std::min<uint64_t>(sent, length);
                if (!quiet && at > reported && (at - reported >= kBodyPiece || sent == body.size())) {
                    Progress(0, at, length, at - reported);
                    reported = at;
                }
            },
            status, answer);
        if (r == ERROR_CANCELLED) {
            api.CloseRequest();
            return EndUnfinishedUpload(r, nullptr, 0);
        }
        waited += std::chrono::steady_clock::now() - sentAt;
        if (!SendsAgain(attempt, raidMember ? 1 : 3, IsRetryStatus(status), waited)) break;
        api.CloseRequest();
        if (!PauseToRetry(attempt)) return EndUnfinishedUpload(ERROR_CANCELLED, nullptr, 0);
    }
    if (r) {
        // A connection that broke off is opened again for the next request.
        api.CloseRequest();
        const DWORD code = TakeRequestError(api, r);
        OpenHttpSession();
        return code;
    }
    if (!Is2xx(status)) {
        std::u16string text;
        api.QueryResponseHeader(WINHTTP_QUERY_STATUS_TEXT, text);
        api.CloseRequest();
        if (status == 400 && resume) *resume = 0;
        return SetErrorText(RefusedUploadText(status, text, answer).c_str());
    }
    api.CloseRequest();
    if (resume) *resume = 0;
    return EndUpload(parentId, answer, time, length, quiet);
}

DWORD CSyncFileSys_GoogleDrive::EndUpload(std::string parentId, const CBuf& answer, const FILETIME* time, uint64_t size,
                                          int quiet)
{
    std::string id;
    if (ParseItemResponse(parentId, answer, id, kGDriveAny) >= 0 && !id.empty()) {
        std::lock_guard<std::recursive_mutex> hold(State()->treeLock);
        if (CGoogleDrive_RscItem* item = State()->itemTree.FindById(id)) {
            if (time) item->modifiedTime = *time;
            item->size = int64_t(size);
        }
    }
    if (!quiet) Progress(0, size, size, 0);   // the closing record
    return LastCode(0);
}

DWORD CSyncFileSys_GoogleDrive::SendSession(const WCHAR* verb, const std::string& path, const std::u16string& headers,
                                            uint64_t total, DWORD* status)
{
    // The session's query is its key: the request line is logged masked.
    const size_t query = path.find('?');
    const std::string masked = query == std::string::npos ? path : path.substr(0, query) + "?***";
    NotifyLog(2, (std::u16string(verb) + u" " + WideFromUtf8(masked)).c_str());
    const int level = api.traceLevel;
    api.traceLevel = 0;
    const DWORD r = SendApi(verb, WideFromUtf8(path).c_str(), headers.c_str(), total ? nullptr : "", 0, total, nullptr,
                            status, u"application/json");
    api.traceLevel = level;
    return r;
}

DWORD CSyncFileSys_GoogleDrive::UploadResumable(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info,
                                                int* resume, int quiet)
{
    TakeProgressValues(info);
    const int resumeIn = resume ? *resume : 0;
    if (resume) *resume = 0;
    CGoogleDrive_SharedState* state = State();
    if (!state) return SetSystemError(E_FAIL);
    std::string name;
    if (!NameOf(stored, name)) return LastCode(ERROR_INVALID_NAME);
    std::string parentId;
    if (!ResolveParentPath(stored, true, parentId) || parentId.empty())
        return SetErrorText(u"Upload file failed, can not find the parent id.");
    const tagGDRIVE_ITEM existing = LookUpFile(stored);
    const uint64_t size = info->size;
    const FILETIME time = info->modified;
    const CScopedHandle file(
        CreateFileW(local, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return SetSystemError(0);
    const std::u16string key = stored;
    auto setUrl = [&](const std::string& url) {
        std::lock_guard<std::recursive_mutex> hold(state->treeLock);
        if (url.empty()) state->uploadSessionUrls.erase(key);
        else state->uploadSessionUrls[key] = url;
    };
    std::string url;
    if (resumeIn) {
        std::lock_guard<std::recursive_mutex> hold(state->treeLock);
        auto at = state->uploadSessionUrls.find(key);
        if (at != state->uploadSessionUrls.end()) url = at->second;
    }
    stopTransfer = false;
    uint64_t offset = 0;
    DWORD status = 0;
    std::string path;
    bool finished = false;
    CBuf answer;
    // Where the server's Range ("bytes=0-n") says the upload goes on.
    auto heldUpTo = [&](const std::u16string& range) -> uint64_t {
        unsigned long long first = 0, last = 0;
        if (range.empty() || std::sscanf(Utf8FromWide(range).c_str(), "bytes=%llu-%llu", &first, &last) != 2) return 0;
        return first == 0 && last < size ? last + 1 : 0;
    };
    // What the server holds decides where the upload goes on.
    auto query = [&]() -> DWORD {
        DWORD r = SendSession(u"PUT", path, std::u16string(kPlainHeaders) + u"Content-Range: bytes */*\r\n", 0, &status);
        answer.Free();
        api.ReadResponseBody(&answer, 0);
        const std::u16string range = ResponseHeader(api, u"Range");
        api.CloseRequest();
        finished = Is2xx(status);
        if (status == 308) offset = heldUpTo(range);
        if (status == 308 || finished) return 0;
        return r ? r : SetErrorText(WcsFormat(u"%03u", status).c_str());
    };
    if (url.empty() || !PathOnHttpsHost(url, apiHost, port, path)) {
        url.clear();
    } else if (const DWORD r = query(); r && (status == 404 || status == 410)) {
        url.clear();   // the session is gone: a new one
        setUrl(url);
    } else if (r) {
        return EndUnfinishedUpload(r, resume, 1);   // the session stays for a later attempt
    }
    if (url.empty()) {
        const bool update = existing.found && existing.present == 1 && !existing.id.empty() && !existing.folder;
        Json::Value meta(Json::objectValue);
        if (!update) {
            meta["name"] = name;
            meta["originalFilename"] = name;
            meta["mimeType"] = MimeTypeOf(name);
            meta["parents"].append(parentId);
        }
        if (HasTime(time)) meta["modifiedTime"] = TimeText(time);
        const std::string text = JsonText(meta);
        std::string open = Utf8FromWide(uploadPrefix) + "/drive/v3/files";
        if (update) open += "/" + Encoded(existing.id);
        open += "?uploadType=resumable&supportsAllDrives=true";
        const std::u16string headers = std::u16string(kJsonHeaders) + u"X-Upload-Content-Type: " +
                                       WideFromUtf8(MimeTypeOf(name)) + u"\r\n" +
                                       WcsFormat(u"X-Upload-Content-Length: %I64u\r\n", size);
        NotifyLog(2, (u"ResumeUpload, Create Session:" + key).c_str());
        const DWORD r = SendApi(update ? u"PATCH" : u"POST", WideFromUtf8(open).c_str(), headers.c_str(), text.data(),
                                DWORD(text.size()), text.size(), &answer, &status, u"application/json");
        std::u16string location;
        if (r == 0) api.QueryResponseHeader(WINHTTP_QUERY_LOCATION, location);
        api.CloseRequest();
        if (r) return r;
        // A session URL is a capability: only over https to the API host.
        url = Utf8FromWide(location);
        if (!PathOnHttpsHost(url, apiHost, port, path))
            return SetErrorText(u"Upload file error, failed to get session uri.");
        setUrl(url);
    }
    if (!quiet) Progress(0, offset, size, 0);
    std::unique_ptr<CRateLimiterObject> limiter(rateLimiter ? new CRateLimiterObject(rateLimiter) : nullptr);
    std::vector<BYTE> piece(kReadPiece);
    const uint64_t step = ProgressStep(size);
    uint64_t reported = offset;
    int retries = 0;
    std::chrono::steady_clock::duration waited{};   // by the chunks answered 5xx in a row
    while (!finished) {
        if (stopTransfer || closing) {
            api.CloseRequest();
            return EndUnfinishedUpload(ERROR_CANCELLED, resume, 1);
        }
        const uint64_t chunk = std::min<uint64_t>(kSessionChunk, size - offset);
        const std::u16string headers =
            std::u16string(kPlainHeaders) +
            WcsFormat(u"Content-Range: bytes %I64u-%I64u/%I64u\r\n", offset, offset + chunk - 1, size);
        const auto sentAt = std::chrono::steady_clock::now();
        LARGE_INTEGER at{};
        at.QuadPart = int64_t(offset);
        if (!SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN))
            return EndUnfinishedUpload(SetSystemError(0), resume, 1);
        const DWORD r = SendBody(
            u"PUT", path, headers, true, limiter.get(), chunk, DWORD(piece.size()),
            [&](uint64_t, DWORD want, const BYTE*& data, DWORD& got) -> DWORD {
                data = piece.data();
                if (ReadFile(file.Get(), piece.data(), want, &got, nullptr) && got) return 0;
                return SetSystemError(GetLastError() ? GetLastError() : ERROR_READ_FAULT);
            },
            [&](uint64_t sent) {
                if (!quiet && (offset + sent >= reported + step || offset + sent >= size)) {
                    Progress(0, offset + sent, size, offset + sent - reported);
                    reported = offset + sent;
                }
            },
            status, answer);
        if (r == ERROR_CANCELLED) continue;   // told at the top of the loop
        waited += std::chrono::steady_clock::now() - sentAt;
        std::u16string range = r == 0 ? ResponseHeader(api, u"Range") : std::u16string();
        std::u16string statusText;
        if (r == 0 && status != 308 && !Is2xx(status)) api.QueryResponseHeader(WINHTTP_QUERY_STATUS_TEXT, statusText);
        api.CloseRequest();
        if (r) {
            // The connection ended: the session and what it holds stay,
            // and the connection is opened again for the next attempt.
            OpenHttpSession();
            return EndUnfinishedUpload(r, resume, 1);
        }
        if (status == 308) {
            // The server says what it holds; the upload goes on from there.
            offset = heldUpTo(range);
            if (reported > offset) reported = offset;
            retries = 0;
            waited = {};
            continue;
        }
        if (Is2xx(status)) break;
        if (SendsAgain(retries, kSessionRetries, IsRetryStatus(status), waited)) {
            if (!PauseToRetry(retries++)) continue;   // the stop is told at the top of the loop
            if (const DWORD q = query()) return EndUnfinishedUpload(q, resume, 1);
            continue;
        }
        if (status == 404 || status == 410) {
            setUrl(std::string());   // the next attempt opens a new session
            return SetErrorText(WcsFormat(u"%03u Not Found", status).c_str());
        }
        if (resume) *resume = status == 400 || status == 403 || status == 409 ? 0 : 1;
        return SetErrorText(RefusedUploadText(status, statusText, answer).c_str());
    }
    setUrl(std::string());
    return EndUpload(parentId, answer, HasTime(time) ? &time : nullptr, size, quiet);
}

// --- rename, move, times and removal ---

DWORD CSyncFileSys_GoogleDrive::RenameFile(const WCHAR* oldPath, const WCHAR* newPath)
{
    if (!oldPath || !*oldPath || !newPath || !*newPath || !State()) return E_INVALIDARG;
    std::string newName, oldName;
    if (!NameOf(oldPath, oldName) || !NameOf(newPath, newName)) return LastCode(ERROR_INVALID_NAME);
    const tagGDRIVE_ITEM item = FindCachedItem(kGDriveAny, oldPath);
    if (!item.found || item.id.empty() || item.present != 1 || item.id == "root") return LastCode(ERROR_FILE_NOT_FOUND);
    std::string newParent;
    if (!ResolveParentPath(newPath, true, newParent) || newParent.empty()) return E_FAIL;
    std::string query = kSharedDrives;
    // Both name the root "root" (CopyItem, ResolvePath).
    if (item.parentId != newParent)
        query += "&addParents=" + Encoded(newParent) + "&removeParents=" + Encoded(item.parentId);
    FILETIME when = item.time;
    if (!HasTime(when)) GetSystemTimeAsFileTime(&when);
    const std::string body = "{\"name\": " + Quoted(newName) + ",\"originalFilename\": " + Quoted(newName) +
                             ",\"modifiedTime\":" + Quoted(TimeText(when)) + "}";
    NotifyLog(2, (u"Rename " + std::u16string(oldPath) + u" to " + newPath).c_str());
    // A file under the new name is replaced: set aside first, removed once
    // the rename is done, put back when it fails.
    const tagGDRIVE_ITEM target = item.folder ? tagGDRIVE_ITEM{} : FindCachedItem(kGDriveFile, newPath);
    const bool replaces = target.found && target.present == 1 && !target.id.empty() && target.id != item.id;
    if (replaces) {
        const std::string aside = "{\"name\": " + Quoted("~tvx~old-" + newName) + "}";
        if (const DWORD r = SendItem(u"PATCH", target.id, kSharedDrives, &aside)) return r;
    }
    const DWORD r = SendItem(u"PATCH", item.id, query, &body);
    if (replaces) {
        const std::string restored = "{\"name\": " + Quoted(newName) + "}";
        if (r == 0) DeleteById(target.id, true);
        else SendItem(u"PATCH", target.id, kSharedDrives, &restored);
    }
    if (r) return LastCode(r);
    // The entry moves with its subtree, under its new name.
    std::lock_guard<std::recursive_mutex> hold(State()->treeLock);
    CGoogleDrive_RscRoot& tree = State()->itemTree;
    if (replaces)
        if (CGoogleDrive_RscItem* gone = tree.FindById(target.id))
            if (gone->owner) gone->owner->RemoveAt(gone->owner->IndexOfItem(gone));
    CGoogleDrive_RscItem* entry = tree.FindById(item.id);
    CGoogleDrive_RscFolder* folder = nullptr;
    if (entry && entry->owner && tree.FindFolderById(newParent, &folder) == 0 && folder) {
        entry->owner->RemoveAt(entry->owner->IndexOfItem(entry), false);
        entry->name = newName;
        folder->Adopt(entry);
    }
    return LastCode(0);
}

int CSyncFileSys_GoogleDrive::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    if (!path || !*path || !modified || (modified->dwHighDateTime == 0 && modified->dwLowDateTime == 0)) return 0;
    const tagGDRIVE_ITEM item = FindCachedItem(kGDriveAny, path);
    if (!item.found || item.id.empty() || item.id == "root") return 0;
    const std::string body = "{\"modifiedTime\": " + Quoted(TimeText(*modified)) + "}";
    const std::string query = std::string(kSharedDrives) + "&newRevision=false&setmodifiedTime=true";
    if (SendItem(u"PATCH", item.id, query, &body) != 0) return 0;   // not answered 2xx
    std::lock_guard<std::recursive_mutex> hold(State()->treeLock);
    if (CGoogleDrive_RscItem* entry = State()->itemTree.FindById(item.id)) entry->modifiedTime = *modified;
    return 1;
}

DWORD CSyncFileSys_GoogleDrive::RemoveFile(const WCHAR* path, int, int)
{
    if (!path || !*path) return E_INVALIDARG;
    // A path ending in '/' (the root too) finds a folder, which the service
    // would delete with all it holds: that is RemoveFolder's to refuse. A
    // file the tree does not hold yet (it may know only the folders) is
    // looked up as a download looks it up.
    const tagGDRIVE_ITEM item = LookUpFile(path);
    if (item.found && item.folder) return LastCode(ERROR_ACCESS_DENIED);
    if (!item.found || item.id.empty() || item.present != 1) return LastCode(ERROR_FILE_NOT_FOUND);
    NotifyLog(2, (u"Delete " + std::u16string(path)).c_str());
    return DeleteById(item.id, true);
}

DWORD CSyncFileSys_GoogleDrive::RemoveFolder(const WCHAR* path)
{
    if (!path || !*path || !State()) return 0;
    const std::u16string folder = std::u16string(path) + u"/";   // a folder named "*.*" too
    const tagGDRIVE_ITEM item = FindCachedItem(kGDriveFolder, folder);
    if (!item.found || item.id.empty() || item.present != 1 || item.id == "root") return 0;
    // The service deletes a folder with everything in it: one that still
    // holds items is refused, as other sides refuse it.
    BYTE* list = nullptr;
    int32_t capacity = 0;
    const DWORD listed = ListFolder(folder.c_str(), list, capacity, 1, 0, 0);
    const bool empty = listed == 0 && (!list || *reinterpret_cast<const int32_t*>(list) == 0);
    std::free(list);
    if (listed == ERROR_PATH_NOT_FOUND) return 0;
    if (listed) return listed;
    if (!empty) return LastCode(ERROR_DIR_NOT_EMPTY);
    NotifyLog(2, (u"RemoveDir " + std::u16string(path)).c_str());
    return DeleteById(item.id, true);
}
