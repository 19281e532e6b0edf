// Dropbox file data: downloads in slices with ranged requests, single
// uploads, upload sessions (appends strictly in offset order, one session
// per file), and whole-buffer reads and writes. Every data request goes to
// the content host.
#include "clouddrive/SyncFileSysDropbox.h"

#include <chrono>
#include <thread>

#include "CloudTransfer.h"

using namespace clouddrive;

namespace {

constexpr DWORD kPiece = 0x80000;
constexpr DWORD kSessionMinSlice = 0x3200000;
constexpr DWORD kSessionMaxSlice = 0x9600000;
constexpr DWORD kSessionMaxSlices = 50000;
constexpr int kNextSliceWaits = 600;   // 100 ms each, for a neighbour's slice to come free
// The header lines before the argument of an upload of file data.
constexpr const WCHAR* kUploadHeaders =
    u"Connection: Keep-Alive\r\nCache-Control: no-cache\r\nContent-Type: application/octet-stream\r\n";

// Non-ASCII characters as \u escapes: the text stands in a header line.
std::u16string ArgLine(const Json::Value& arg)
{
    return u"Dropbox-API-Arg: " + WideFromUtf8(JsonText(arg, false)) + u"\r\n";
}

// What an upload commits: the file at path replaced, never renamed, no
// notification; with a time, that time.
Json::Value CommitArg(const std::string& path, const FILETIME* time)
{
    Json::Value arg = DropboxPathArg(path);
    arg["mode"] = "overwrite";
    arg["autorename"] = false;
    arg["mute"] = true;
    if (time && HasTime(*time)) arg["client_modified"] = TimeText(*time, false);
    return arg;
}

}   // namespace

// --- downloads ---

DWORD CSyncFileSys_DropBox::DownloadFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                                         int quiet)
{
    TakeProgressValues(info);
    std::string arg;
    if (!DropboxPathArgument(stored, false, arg) || arg.empty()) return LastCode(ERROR_INVALID_NAME);
    uint64_t size = 0;
    FILETIME time{};
    if (const DWORD r = SourceSizeTime(stored, info, size, time, true)) return r;
    NotifyLog(2, (u"Download " + std::u16string(stored)).c_str());
    if (size == 0) return WriteEmptyDownload(local, time, resume, false);
    CHttpRequest request;
    if (const DWORD r = ConnectContent(request)) return r;
    const Json::Value argument = DropboxPathArg(arg);
    int resumeValue = resume ? *resume : 0;
    return DownloadSlices(
        local, WideFromUtf8(arg).c_str(), info, time, size, resume, quiet, info ? kSessionMinSlice : 0x500000,
        info ? kSessionMaxSlice : 0x3200000, kPiece, resumeValue,
        [&](tagDOWNLOAD_SLICE& s) -> DWORD {
            const std::u16string range =
                s.ranged ? WcsFormat(u"Range: bytes=%I64u-%I64u\r\n", s.position, s.end - 1) : std::u16string();
            NotifyLog(2, WcsFormat(u"Download %s(Range: bytes=%I64u-%I64u)", stored, s.position, s.end - 1).c_str());
            SetStreaming(&request);
            const DWORD r =
                SendContent(request, u"/2/files/download", kPlainHeaders, argument, range, nullptr, 0, 0, s.status);
            if (r == 0) s.answer = &request;
            else if (closing) return ERROR_CANCELLED;
            // 409: the path names no file (any more); its status line is the text.
            return r && s.status == 409 ? DWORD(ERROR_FILE_NOT_FOUND) : r;
        },
        nullptr, true);
}

DWORD CSyncFileSys_DropBox::ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet)
{
    if (out) out->Free();
    std::string arg;
    if (!DropboxPathArgument(path, false, arg) || arg.empty()) return LastCode(ERROR_INVALID_NAME);
    CHttpRequest request;
    if (const DWORD r = ConnectContent(request)) return r;
    DWORD status = 0;
    if (const DWORD r =
            SendContent(request, u"/2/files/download", kPlainHeaders, DropboxPathArg(arg), u"", nullptr, 0, 0, status))
        return LastCode(status == 409 ? DWORD(ERROR_FILE_NOT_FOUND) : r);
    return ReadAnswerInto(request, out, maximum, quiet, kPiece, maximum);
}

// --- uploads ---

DWORD CSyncFileSys_DropBox::SendContent(CHttpRequest& request, const WCHAR* endpoint, const std::u16string& before,
                                        const Json::Value& arg, const std::u16string& after, const void* body,
                                        DWORD length, uint64_t total, DWORD& status)
{
    const std::u16string headers = before + ArgLine(arg) + after + AuthorizationLine();
    request.RemoveAll();
    request.ParseHeaders(headers.c_str());
    const DWORD r = request.Send(u"POST", endpoint, body, length, total, nullptr, nullptr, &status, 0, 0);
    return r == 0 && Is2xx(status) ? 0 : TakeRequestError(request, r);
}

DWORD CSyncFileSys_DropBox::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                      int quiet)
{
    TakeProgressValues(info);
    const int resumeIn = resume ? *resume : 0;
    if (resume) *resume = 0;
    std::string arg;
    if (!DropboxPathArgument(stored, false, arg) || arg.empty()) return LastCode(ERROR_INVALID_NAME);
    FILETIME time{};
    ULONGLONG size = 0;
    DWORD attributes = 0;
    if (!QueryLocalFileInfo64(local, &time, &size, &attributes)) return SetSystemError(0);
    if (info && HasTime(info->modified)) time = info->modified;
    // The caller's size chooses the road, the file's own goes up.
    const bool single = (info ? info->size : size) <= kDropboxSingleUploadLimit;
    DWORD count = 1;
    if (!single)
        CalcSliceCount(info && info->slicesWanted > 0 ? DWORD(info->slicesWanted) : 1, size, kSessionMaxSlices,
                       kSessionMinSlice, kSessionMaxSlice, &count);
    std::unique_ptr<CSharedReadWriteFileMngr> own;
    CSharedReadWriteFileMngr* manager = SliceManager(own);
    const std::u16string remote = WideFromUtf8(arg);
    SHARED_RW_OPEN record = UploadRecord(local, remote.c_str(), info ? DWORD(info->taskId) : 1, attributes, time, size,
                                         count, kSessionMinSlice, kSessionMaxSlice, 0x41);
    if (single) return UploadSingle(stored, arg, manager, record, quiet);
    return UploadSession(stored, arg, manager, record, resume, resumeIn, quiet);
}

DWORD CSyncFileSys_DropBox::UploadSingle(const WCHAR* stored, const std::string& arg, CSharedReadWriteFileMngr* manager,
                                         SHARED_RW_OPEN& record, int quiet)
{
    const uint64_t size = record.size;
    const FILETIME time = FileTimeFromU64(record.lastWrite);
    const Json::Value argument = CommitArg(arg, &time);
    if (!quiet) Progress(0, 0, size, 0);
    CHttpRequest request;
    if (const DWORD r = ConnectContent(request)) return r;
    stopTransfer = false;
    NotifyLog(2, WcsFormat(u"Upload %s(Range: bytes=%I64u-%I64u)", stored, 0ull, size ? size - 1 : 0ull).c_str());
    DWORD status = 0;
    if (size == 0) {
        // Declared with Content-Length 0 by the layer.
        if (const DWORD r = SendContent(request, u"/2/files/upload", kUploadHeaders, argument,
                                        u"Content-MD5: 1B2M2Y8AsgTpgAmY7PhCfg==\r\n", "", 0, 0, status))
            return r;
        if (!quiet) Progress(0, 0, 0, 0);
        return LastCode(0);
    }
    // The endpoint keeps exactly the body it gets: always from the first byte.
    record.mode = 0x49;
    SliceHandle slice(manager, record);
    if (!slice.handle)
        return slice.error == ERROR_NO_MORE_FILES || slice.error == 0 ? ERROR_PARTIAL_COPY : SetSystemError(slice.error);
    BYTE digest[16] = {};
    manager->GetRangeHash(slice.handle, SHARED_RW_MD5, digest, 0, size);
    DWORD r = SendContent(request, u"/2/files/upload", kUploadHeaders, argument,
                          u"Content-MD5: " + Md5Base64(digest) + u"\r\n", nullptr, 0, size, status);
    if (r || (r = StreamWhole(request, manager, slice.handle, size, quiet, kPiece)) != 0) return r;
    r = request.ReceiveStatus(&status);
    if (r || !Is2xx(status)) {
        request.ReadResponseBody(nullptr, 1);   // its error text
        return TakeRequestError(request, r);
    }
    request.CloseRequest();
    const int closed = slice.Close();
    if (closed == 2) return ERROR_PARTIAL_COPY;
    if (closed != 1) return SetSystemError(E_FAIL);
    return LastCode(0);
}

DWORD CSyncFileSys_DropBox::UploadSession(const WCHAR* stored, const std::string& arg, CSharedReadWriteFileMngr* manager,
                                          SHARED_RW_OPEN& record, int* resume, int resumeIn, int quiet)
{
    const uint64_t size = record.size;
    const FILETIME time = FileTimeFromU64(record.lastWrite);
    // A fresh upload starts over, unless another worker already uploads
    // this file: then it joins that upload.
    if (!resumeIn && !manager->IsSameOpenFile(&record)) record.mode = 0x49;
    SliceHandle slice(manager, record);
    // The file committed; its session is then forgotten.
    auto finish = [&]() {
        const bool ok = FinishUploadSession(arg, SessionIdOf(manager, record), &time, size) != 0;
        if (ok) KeepSessionId(manager, record, std::string());
        return ok;
    };
    if (!slice.handle) {
        if (slice.error == ERROR_NO_MORE_FILES) return LastCode(ERROR_NO_MORE_FILES);
        // Every slice is up: only the finish is missing.
        if (slice.error == 0 && !SessionIdOf(manager, record).empty()) return finish() ? 0 : ERROR_NO_MORE_FILES;
        return SetSystemError(slice.error ? slice.error : E_FAIL);
    }
    if (record.mode == 0x49) KeepSessionId(manager, record, std::string());
    if (!quiet) Progress(0, 0, size, 0);

    CHttpRequest request;
    if (const DWORD r = ConnectContent(request)) return r;
    std::unique_ptr<CRateLimiterObject> limiter(rateLimiter ? new CRateLimiterObject(rateLimiter) : nullptr);
    std::vector<BYTE> piece(kPiece);
    stopTransfer = false;
    DWORD result = 0;
    bool sent = false;
    bool repeated = false;
    for (;;) {
        if (closing || stopTransfer) {
            result = ERROR_CANCELLED;
            break;
        }
        ULONGLONG start = 0, position = 0, end = 0, done = 0;
        manager->GetSliceRange(slice.handle, &start, &position, &end, &done);
        const int index = manager->GetSliceIndex(slice.handle);
        const std::string session = SessionIdOf(manager, record);
        const bool append = start > 0;   // only the first slice starts at 0
        // Appends go in offset order: this slice waits for the ones before
        // it. A worker that took a later slice gives it back.
        bool before = !append || !session.empty();
        for (int i = 0; before && i < index; ++i) {
            SHARED_RW_SLICE* s = manager->GetSlice(slice.handle, i);
            if (!s || s->position < s->end) before = false;
        }
        if (!before) {
            slice.Close();
            return LastCode(ERROR_NO_MORE_FILES);
        }
        manager->Seek(slice.handle, start);   // a slice is always sent whole
        BYTE digest[16] = {};
        manager->GetRangeHash(slice.handle, SHARED_RW_MD5, digest, start, end);
        NotifyLog(2, WcsFormat(u"Upload %s, partnumber=%d", stored, index + 1).c_str());
        Json::Value argument(Json::objectValue);
        if (append) {
            argument["cursor"]["session_id"] = session;
            argument["cursor"]["offset"] = Json::UInt64(start);
        }
        argument["close"] = false;
        const std::u16string headers = u"Content-MD5: " + Md5Base64(digest) + u"\r\n" + ArgLine(argument) +
                                       u"Content-Type: application/octet-stream\r\n" + AuthorizationLine();
        DWORD status = 0;
        DWORD r = SendSlice(request, u"POST", append ? u"/2/files/upload_session/append_v2" : u"/2/files/upload_session/start",
                            headers, nullptr, manager, slice.handle, limiter.get(), piece, start, end, size, quiet,
                            &sent, &status);
        CBuf body;
        if (r == 0) request.ReadResponseBody(&body, Is2xx(status) ? 0 : 1);
        if (r == 0 && !Is2xx(status)) r = TakeRequestError(request, 0);
        Json::Value answer;
        if (r == 0) {
            const std::u16string etag = ResponseHeader(request, u"ETag");
            if (!etag.empty()) manager->SetSliceTag(slice.handle, index, etag.c_str());
            if (!append && ParseJsonBody(body, answer) && answer["session_id"].isString())
                KeepSessionId(manager, record, answer["session_id"].asString());
            else if (!append)
                r = SetErrorText(u"Failed to parse the response data.");
        }
        request.CloseRequest();
        if (r) {
            // A stop that cut the body (ERROR_CANCELLED) is never repeated.
            if (!repeated && !closing && !stopTransfer) {
                repeated = true;   // one repetition for the whole upload
                continue;
            }
            result = r;
            break;
        }
        // The next slice in order, when its neighbour gives it back.
        bool next = false;
        for (int wait = 0; wait < kNextSliceWaits && !closing && !stopTransfer; ++wait) {
            if (SHARED_RW_HANDLE* h = manager->NextSlice(slice.handle, 1)) {
                manager->CloseFile(slice.handle);
                slice.handle = h;
                next = true;
                break;
            }
            if (manager->IsFileComplete(slice.handle) || manager->IsLastSlice(slice.handle)) break;
            // A neighbour that sends its slice carries on in order itself.
            const SHARED_RW_SLICE* neighbour = manager->GetSlice(slice.handle, index + 1);
            if (neighbour && neighbour->position > neighbour->start) {
                slice.Close();
                return LastCode(ERROR_PARTIAL_COPY);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!next) break;
    }
    request.CloseRequest();
    if (result) return EndUnfinishedUpload(result, resume, sent && !SessionIdOf(manager, record).empty() ? 1 : 0);
    const bool finished = !manager->IsFileComplete(slice.handle) || finish();
    const int closed = slice.Close();
    if (closed == 2) return ERROR_PARTIAL_COPY;
    if (closed != 1 || !finished) return GetLastErrorCode() ? GetLastErrorCode() : SetSystemError(E_FAIL);
    if (!quiet) Progress(0, size, size, 0);
    return LastCode(0);
}

int CSyncFileSys_DropBox::FinishUploadSession(const std::string& path, const std::string& sessionId,
                                              const FILETIME* localTime, uint64_t size)
{
    if (sessionId.empty()) return 0;
    Json::Value argument(Json::objectValue);
    argument["cursor"]["session_id"] = sessionId;
    argument["cursor"]["offset"] = Json::UInt64(size);
    argument["commit"] = CommitArg(path, localTime);
    // Three attempts while the answers are 429 and come within the send
    // time-out together.
    std::chrono::steady_clock::duration waited{};
    for (int attempt = 0; !closing; ++attempt) {
        CHttpRequest request;
        if (ConnectContent(request)) return 0;
        DWORD status = 0;
        const auto sentAt = std::chrono::steady_clock::now();
        const DWORD r = SendContent(request, u"/2/files/upload_session/finish",
                                    u"Cache-Control: no-cache\r\nContent-Type: application/octet-stream\r\n", argument,
                                    u"", "", 0, 0, status);
        waited += std::chrono::steady_clock::now() - sentAt;
        request.ReadResponseBody(nullptr, 0);
        if (r == 0) return 1;
        if (!SendsAgain(attempt, 2, status == 429, waited) || !PauseToRetry(attempt)) return 0;
    }
    return 0;
}

DWORD CSyncFileSys_DropBox::WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet)
{
    if (!quiet) Progress(0, 0, length, 0);
    std::string arg;
    if (!DropboxPathArgument(path, false, arg) || arg.empty()) return LastCode(ERROR_INVALID_NAME);
    CHttpRequest request;
    if (const DWORD r = ConnectContent(request)) return r;
    DWORD status = 0;
    const DWORD r = SendContent(request, u"/2/files/upload", kUploadHeaders, CommitArg(arg, nullptr), u"",
                                length ? data : "", length, length, status);
    busy = false;
    if (r) return r;
    request.CloseRequest();
    if (!quiet) Progress(0, length, length, length);
    return LastCode(0);
}
