// OneDrive file data: downloads in slices (the content request's redirect
// followed by hand, so that the download host gets a range and never the
// token), single uploads of small files, upload sessions whose slices go
// up in offset order, and whole-buffer reads and writes.
#include "clouddrive/SyncFileSysOneDrive.h"

#include "platform/files.h"
#include "platform/handles.h"
#include "CloudTransfer.h"

using namespace clouddrive;

namespace {

constexpr DWORD kReadPiece = 0x50000;       // 327,680 bytes per read of a download
constexpr DWORD kWritePiece = 0x80000;      // 524,288 bytes per write of an upload
// Both session bounds are whole multiples of 327,680 bytes (20 and 30 times: 6,553,600 and
// 9,830,400), the unit Graph wants the fragments of an upload session in. Keep that property when
// changing them.
constexpr DWORD kSessionMinSlice = 0x640000;
constexpr DWORD kSessionMaxSlice = 0x960000;
// 3,932,160 bytes, 12 times 327,680. StoreFile uses it to work out the number of slices; the size
// of the slices themselves is bounded by the two session constants above.
constexpr DWORD kStoreSlice = 0x3C0000;
constexpr DWORD kStoreMaxSlices = 1000000;
constexpr int kRangeQueries = 3;                 // re-queries of a session after 416 answers

std::mutex g_sessionLock;   // one worker at a time finds or makes its file's session

// A remote path as the tree holds it, percent-encoded per name.
std::string EncodedTreePath(const WCHAR* path)
{
    std::string tree, out;
    OneDriveTreePath(path, tree);
    UrlEncodeAppendA(tree.c_str(), out, 0, 1);
    return out;
}

// Each slice that meets [from, to) opened again where the range starts in
// it (at its start for a range that begins before it).
void ReopenSlices(CSharedReadWriteFileMngr* manager, SHARED_RW_HANDLE* handle, uint64_t from, uint64_t to)
{
    for (int i = 0; i < manager->GetSliceCount(handle); ++i) {
        SHARED_RW_SLICE* s = manager->GetSlice(handle, i);
        // Slice and range are both half-open, so a slice that merely touches the range is left as
        // it is: for a range from 150 to 200, slice 0-100 is skipped, while slice 100-200 is
        // marked done up to 150 and gets done = 50. The upper bound does not cut a slice: one that
        // is met stays open to its own end.
        if (!s || s->start >= to || s->end <= from) continue;
        const uint64_t at = std::max<uint64_t>(s->start, from);
        manager->MarkRangeDone(handle, s->start, at);
        s->done = at - s->start;
    }
}

}   // namespace

// Turns one entry of the server's list, whose last byte is inclusive, into a half-open range
// clipped to the file. With fileEnd 1000, "0-99" gives 0 to 100, "26-" gives 26 to 1000 and
// "500-2000" gives 500 to 1000, while "1000-" is refused as empty. start and end may have been
// written even when the result is false.
bool ParseExpectedRange(const std::string& text, uint64_t fileEnd, uint64_t& start, uint64_t& end)
{
    const size_t dash = text.find('-');
    char* stop = nullptr;
    start = std::strtoull(text.c_str(), &stop, 10);
    // The number must run right up to the dash: this refuses "-5", "12x-" and text without a dash.
    if (dash == std::string::npos || dash == 0 || stop != text.c_str() + dash) return false;
    const bool open = dash + 1 == text.size();   // "start-": up to the file's end
    end = open ? fileEnd : std::strtoull(text.c_str() + dash + 1, &stop, 10) + 1;
    if (!open && *stop) return false;
    // Clipping also settles the largest possible last byte: adding 1 wraps it to 0, and the
    // comparison below then refuses the range.
    end = std::min(end, fileEnd);
    return start < end;
}

// --- requests of URLs from Graph answers ---

DWORD CSyncFileSys_OneDrive::ConnectForeign(CHttpRequest& request, const std::string& url, std::u16string& path)
{
    // Such URLs carry their own authorisation: https only, no token, and
    // their path and query never go to the log.
    if (strncasecmp(url.c_str(), "https://", 8) != 0)
        return SetErrorText(u"The server handed out a URL that is not https.");
    std::u16string host;
    INTERNET_PORT to = 443;
    std::string rest;
    if (!SplitHttpsUrl(url, host, to, rest)) return SetErrorText(u"Error response data.");
    path = WideFromUtf8(rest);
    // The trace level and the retries are set after PrepareRequest, so they override whatever it
    // chose, and before Connect. On success the request is connected but nothing has been sent;
    // the caller sends it with the path handed back here.
    PrepareRequest(request);
    request.traceLevel = 0;
    request.retries = 0;
    const DWORD r = request.Connect(host.c_str(), to, 2);
    return r ? TakeRequestError(request, r) : 0;
}

// Leaves answer pointing at whichever request holds the body: first when the API answered
// directly, data when it redirected, null on failure. Both requests belong to the caller and must
// outlive the reading of answer. A result of 0 only means that an HTTP status arrived; callers
// still have to check it for 2xx.
DWORD CSyncFileSys_OneDrive::OpenContent(const std::string& address, bool ranged, uint64_t from, uint64_t last,
                                         CHttpRequest& first, CHttpRequest& data, CHttpRequest*& answer,
                                         DWORD* status)
{
    answer = nullptr;
    *status = kHttpNoStatus;
    PrepareRequest(first);
    first.retries = raidMember ? 1 : 3;
    if (const DWORD r = first.Connect(apiHost.c_str(), port, 2)) return TakeRequestError(first, r);
    first.ParseHeaders(kPlainHeaders);
    AddAuthorizationHeader(first);
    const std::u16string path = WideFromUtf8("/v1.0" + address + "/content");
    DWORD r = first.Request(u"GET", path.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, status, 0, 0);
    if (r) return TakeRequestError(first, r);
    std::u16string location;
    if (*status < 300 || *status > 399 || !first.QueryResponseHeader(WINHTTP_QUERY_LOCATION, location) ||
        location.empty()) {
        // Error statuses come this way too, as does a redirect without a usable Location, so the
        // caller sees the status the API itself gave.
        answer = &first;
        return 0;
    }
    first.CloseRequest();
    std::u16string dataPath;
    if (const DWORD c = ConnectForeign(data, Utf8FromWide(location), dataPath)) return c;
    // HTTP ranges include their last byte, so callers pass the end of a slice minus one: the slice
    // from 0 to 0x500000 asks for bytes=0-5242879.
    std::u16string headers = kPlainHeaders;
    if (ranged) headers += WcsFormat(u"Range: bytes=%I64u-%I64u\r\n", from, last);
    r = data.Request(u"GET", dataPath.c_str(), headers.c_str(), nullptr, 0, 0, nullptr, nullptr, status, 0, 0);
    if (r) return TakeRequestError(data, r);
    answer = &data;
    return 0;
}

// --- downloads ---

DWORD CSyncFileSys_OneDrive::DownloadFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info,
                                          int* resume, int quiet)
{
    TakeProgressValues(info);
    int resumeValue = resume ? *resume : 0;
    if (!State()) return SetSystemError(E_FAIL);
    const tagONEDRIVE_ITEM item = FindItem(kOneDriveFile, stored ? stored : u"", false);
    if (!item.found || item.id.empty()) {
        // Told in the log; the caller learns the item is missing.
        NotifyLog(4, item.found ? u"Can not find the file ID." : u"Can not find the resurce ID.");
        return LastCode(ERROR_FILE_NOT_FOUND);
    }
    uint64_t size = 0;
    FILETIME time{};
    if (const DWORD r = SourceSizeTime(stored, info, size, time, false)) return r;
    if (size == 0) return WriteEmptyDownload(local, time, resume, true);   // nothing to ask the server for
    // They live outside the lambda because the answer pointer it stores in the slice refers to one
    // of them and is read after the lambda has returned. The next call replaces both, so an answer
    // is valid until then.
    std::unique_ptr<CHttpRequest> first, second;
    return DownloadSlices(
        local, stored, info, time, size, resume, quiet, 0x500000, 0x3200000, kReadPiece, resumeValue,
        [&](tagDOWNLOAD_SLICE& s) -> DWORD {
            // The end is checked for 0 first, since the subtraction is unsigned and would log a
            // huge number.
            NotifyLog(2, WcsFormat(u"Download %s(Range: bytes=%I64u-%I64u)", stored, s.position, s.end ? s.end - 1 : 0)
                             .c_str());
            second.reset();
            first = std::make_unique<CHttpRequest>();
            second = std::make_unique<CHttpRequest>();
            // SetStreaming gets the first request before anything is sent, then whichever request
            // ended up with the body. After a failed OpenContent that is null, so no request
            // without an answer stays registered.
            SetStreaming(first.get());
            DWORD r = OpenContent(item.address, s.ranged, s.position, s.end - 1, *first, *second, s.answer, &s.status);
            SetStreaming(s.answer);
            if (r == 0 && !Is2xx(s.status)) r = SetErrorText(WcsFormat(u"%03u", s.status).c_str());
            if (r == 0) return 0;
            // The body of a refused request must not be taken for file data, so the pointer is
            // withdrawn. An HTTP error of 400 to 599 also drops the resume value, provided the
            // caller passed a resume flag, and a shutdown in progress is reported as a cancel
            // whatever the request said.
            s.answer = nullptr;
            if (s.status >= 400 && s.status <= 599 && resume) resumeValue = 0;
            return closing ? DWORD(ERROR_CANCELLED) : r;
        });
}

DWORD CSyncFileSys_OneDrive::ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet)
{
    // Emptied before the first check, so a failed lookup or request does not leave the caller with
    // data from an earlier read.
    if (out) out->Free();
    const tagONEDRIVE_ITEM item = FindItem(kOneDriveFile, path ? path : u"", false);
    if (!item.found || item.id.empty()) return LastCode(ERROR_FILE_NOT_FOUND);
    CHttpRequest first, second;
    CHttpRequest* answer = nullptr;
    DWORD status = 0;
    // An unranged request: the two zeros are not used. Both request objects sit on this stack
    // frame, which keeps the answer alive until ReadAnswerInto is done.
    DWORD r = OpenContent(item.address, false, 0, 0, first, second, answer, &status);
    if (r == 0 && !Is2xx(status)) r = status == 404 ? ERROR_FILE_NOT_FOUND : SetErrorText(WcsFormat(u"%03u", status).c_str());
    if (r) return LastCode(r);
    return ReadAnswerInto(*answer, out, maximum, quiet, kWritePiece);
}

// --- uploads ---

DWORD CSyncFileSys_OneDrive::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                       int quiet)
{
    // The converted path is not used further; the conversion serves to refuse an invalid name
    // before the local file is looked at.
    std::string tree;
    if (!OneDriveTreePath(stored, tree)) return LastCode(ERROR_INVALID_NAME);
    tagTRANSFER_INFO copy;
    if (!PrepareUploadInfo(copy, info, local)) return SetSystemError(0);
    // A file up to the single-upload limit keeps a count of 1 and goes up in one PUT. A larger one
    // gets its count from CalcSliceCount, and two or more slices lead to an upload session.
    DWORD count = 1;
    if (copy.size > kOneDriveSingleUploadLimit)
        CalcSliceCount(copy.slicesWanted > 0 ? DWORD(copy.slicesWanted) : 1, copy.size, kStoreMaxSlices, kStoreSlice,
                       kStoreSlice, &count);
    // The count goes into the copy, from which UploadSession builds its slice record, and back to
    // the caller's structure. The copy must be released by FreeTransferInfo, so do not return
    // between here and there.
    copy.slicesWanted = int32_t(count);
    if (info) info->slicesWanted = int32_t(count);
    TakeProgressValues(&copy);
    const DWORD r = count < 2 ? UploadSingle(local, stored, &copy, resume, quiet)
                              : UploadSession(local, stored, &copy, resume, quiet);
    FreeTransferInfo(&copy);
    return r;
}

// A known file is addressed by its own item, so its content is replaced in place; a new one is
// addressed by name below its parent. For a new "docs/a.txt" that is the address of docs followed
// by ":/a.txt:/content". The parent has to be found in both cases.
DWORD CSyncFileSys_OneDrive::ContentAddress(const WCHAR* stored, std::string& address)
{
    const tagONEDRIVE_ITEM parent = FindParentFolder(stored, true);
    if (!parent.found || parent.id.empty()) return SetErrorText(u"Upload file failed, can not find the parent id.");
    const tagONEDRIVE_ITEM target = FindItem(kOneDriveFile, stored, false);
    address = target.found ? target.address + "/content"
                           : parent.address + ":/" + LastName(EncodedTreePath(stored)) + ":/content";
    return 0;
}

// Sends the whole file in one PUT. An empty file goes through AskApi with no slice opened;
// otherwise the headers, the streamed body and the status are separate steps on the same api
// request and must stay in that order.
DWORD CSyncFileSys_OneDrive::UploadSingle(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                          int quiet)
{
    if (resume) *resume = 0;
    std::string address;
    if (const DWORD r = ContentAddress(stored, address)) return r;
    const FILETIME time = info->modified;
    const uint64_t size = info->size;
    std::unique_ptr<CSharedReadWriteFileMngr> own;
    CSharedReadWriteFileMngr* manager = SliceManager(own);
    stopTransfer = false;
    if (!quiet) Progress(0, 0, size, 0);
    NotifyLog(2, WcsFormat(u"Upload %s(Range: bytes=%I64u-%I64u)", stored, 0ull, size ? size - 1 : 0ull).c_str());
    DWORD status = 0;
    CBuf answer;
    DWORD r = 0;
    if (size == 0) {
        r = AskApi(u"PUT", "/v1.0" + address, kPlainHeaders, "", 0, &answer, nullptr);
    } else {
        // The whole file always goes again.
        SHARED_RW_OPEN record = UploadRecord(local, stored, DWORD(info->taskId), info->attributes, time, size, 1,
                                             DWORD(kOneDriveSingleUploadLimit), DWORD(kOneDriveSingleUploadLimit), 0x49);
        SliceHandle slice(manager, record);
        // No slice left to take is reported as a partial copy rather than as a failure, as in
        // UploadSession.
        if (!slice.handle)
            return slice.error == ERROR_NO_MORE_FILES ? ERROR_PARTIAL_COPY : SetSystemError(slice.error ? slice.error : E_FAIL);
        // The digest travels in a header, ahead of the body, so the file is read through once for
        // the hash before the first byte is sent.
        BYTE digest[16] = {};
        manager->GetRangeHash(slice.handle, SHARED_RW_MD5, digest, 0, size);
        const std::u16string headers = std::u16string(kPlainHeaders) + u"Content-MD5: " + Md5Base64(digest) + u"\r\n";
        // The body pointer is null but the full size is announced; StreamWhole then has to supply
        // exactly that many bytes.
        r = SendApi(u"PUT", WideFromUtf8("/v1.0" + address).c_str(), headers.c_str(), nullptr, 0, size, nullptr, &status,
                    u"application/json");
        if (r) return r;   // the resume flag stays 0
        // The announced body is incomplete, so the request cannot go on and is closed. This is the
        // one exit of the method that sets the resume flag.
        if ((r = StreamWhole(api, manager, slice.handle, size, quiet, kWritePiece)) != 0) {
            api.CloseRequest();
            if (resume) *resume = 1;
            return r;
        }
        r = api.ReceiveStatus(&status);
        api.ReadResponseBody(&answer, r ? 1 : 0);
        if (r) r = TakeRequestError(api, r);
        // A failed close counts as an error in its own right, but does not replace one that came
        // earlier.
        if (slice.Close() != 1 && r == 0) r = SetSystemError(E_FAIL);
    }
    api.CloseRequest();
    if (r) return LastCode(r);
    // The upload request itself has succeeded by now; -7 tells the caller that LearnStored failed.
    if (!LearnStored(stored, answer, time, size)) return DWORD(-7);
    return LastCode(0);
}

DWORD CSyncFileSys_OneDrive::CreateUploadSession(const std::u16string& stored, std::string& uploadUrl)
{
    const std::string encoded = EncodedTreePath(stored.c_str());
    NotifyLog(2, (u"ResumeUpload, Create Session:/" + WideFromUtf8(encoded)).c_str());
    const tagONEDRIVE_ITEM parent = FindParentFolder(stored, true);
    if (!parent.found || parent.id.empty()) return LastCode(ERROR_PATH_NOT_FOUND);
    // On the drive the parent lies on: a folder shared from another drive
    // takes the session there, addressed from the parent's id.
    const std::string path = parent.driveId.empty()
                                 ? "/v1.0/me/drive/items/root:/" + encoded + ":/createUploadSession"
                                 : "/v1.0" + parent.address + ":/" + LastName(encoded) + ":/createUploadSession";
    // With "replace", a file of the same name at the target is overwritten instead of making the
    // session fail or the new file take another name.
    static const std::string body = "{\"item\":{\"@microsoft.graph.conflictBehavior\": \"replace\"}}";
    CBuf response;
    const DWORD r = AskApi(u"POST", path, u"Content-Type: application/json\r\n", body.data(), DWORD(body.size()),
                           &response, nullptr);
    if (r) return r;
    Json::Value answer;
    if (const DWORD e = ReadGraphAnswer(response, answer)) return e;
    uploadUrl = JsonMember(answer, "uploadUrl");
    return uploadUrl.empty() ? SetErrorText(u"Error response data.") : 0;
}

// Asks the session what it still expects and sets the slices accordingly. A 404 comes back as
// ERROR_FILE_NOT_FOUND, which UploadSession takes as the sign that the session is gone and a new
// one is needed.
DWORD CSyncFileSys_OneDrive::QueryUploadSession(const std::string& uploadUrl, CSharedReadWriteFileMngr* manager,
                                                SHARED_RW_HANDLE* handle)
{
    CHttpRequest request;
    std::u16string path;
    if (const DWORD r = ConnectForeign(request, uploadUrl, path)) return r;
    CBuf response;
    DWORD status = 0;
    const DWORD r = request.SendWithRetry(u"GET", path.c_str(), nullptr, 0, 0, &response, u"application/json", &status,
                                          0, 0);
    request.CloseRequest();
    if (r) return status == 404 ? ERROR_FILE_NOT_FOUND : TakeRequestError(request, r);
    Json::Value answer;
    if (!ParseJsonBody(response, answer)) return SetErrorText(u"Error response data.");
    return ApplyExpectedRanges(answer, manager, handle);
}

// Brings the slices into line with the server's list. With a file of 300 bytes in slices of 100,
// the list "100-199", "250-" leaves the first slice done, opens the second from its start and the
// third with done = 50. An empty list leaves the whole file done.
DWORD CSyncFileSys_OneDrive::ApplyExpectedRanges(const Json::Value& answer, CSharedReadWriteFileMngr* manager,
                                                 SHARED_RW_HANDLE* handle)
{
    if (answer.isMember("error")) return SetErrorFromJson(answer);
    const Json::Value& ranges = answer["nextExpectedRanges"];
    // An answer without a list but with the fields of a stored item describes a finished file:
    // that is success, and the slices are left untouched.
    if (!ranges.isArray()) return answer.isMember("createdBy") || answer.isMember("id") ? 0 : SetErrorText(u"Error response data.");
    ULONGLONG fileEnd = 0;
    manager->GetFileSize(handle, &fileEnd);
    // Everything is taken as done, then exactly what the server still
    // expects is opened again.
    manager->MarkRangeDone(handle, 0, fileEnd);
    for (const Json::Value& range : ranges) {
        uint64_t from = 0, to = 0;
        if (range.isString() && ParseExpectedRange(range.asString(), fileEnd, from, to))
            ReopenSlices(manager, handle, from, to);
    }
    return 0;
}

DWORD CSyncFileSys_OneDrive::CancelUploadSession(const std::string& uploadUrl)
{
    CHttpRequest request;
    std::u16string path;
    if (const DWORD r = ConnectForeign(request, uploadUrl, path)) return r;
    DWORD status = 0;
    const DWORD r = request.SendForStatus(u"DELETE", path.c_str(), &status, 0);
    // A 404 means the session no longer exists, which is what the caller wanted, so it counts as
    // success.
    return r && status != 404 ? TakeRequestError(request, r) : 0;
}

// Several workers may run this for the same file at once. They share the slices through the
// manager and the session through the URL kept with the shared file. The worker that gets the
// final 200 or 201 finishes the upload; one that runs out of slices it may send returns
// ERROR_PARTIAL_COPY.
DWORD CSyncFileSys_OneDrive::UploadSession(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info,
                                           int* resume, int quiet)
{
    // Read before the flag is cleared: the incoming value decides below whether a kept session is
    // continued or cancelled.
    const int resumeIn = resume ? *resume : 0;
    if (resume) *resume = 0;
    const tagONEDRIVE_ITEM parent = FindParentFolder(stored, true);
    if (!parent.found || parent.id.empty()) return SetErrorText(u"Error: Can not find the parent.");
    const uint64_t size = info->size;
    // Declared ahead of the slice handle, so a manager owned by this call is destroyed after the
    // handle that was taken from it.
    std::unique_ptr<CSharedReadWriteFileMngr> own;
    CSharedReadWriteFileMngr* manager = SliceManager(own);
    SHARED_RW_OPEN record = UploadRecord(local, stored, DWORD(info->taskId), info->attributes, info->modified, size,
                                         DWORD(std::max(info->slicesWanted, 1)), kSessionMinSlice, kSessionMaxSlice, 0x41);
    // Unless resumed or joining another worker's upload of the file, it starts over.
    if (!resumeIn && !manager->IsSameOpenFile(&record)) record.mode = 0x49;
    // Held from taking a slice until the URL is stored. Without it a second worker could look for
    // the URL before the first has stored it, or two workers could each prepare a session.
    std::unique_lock<std::mutex> hold(g_sessionLock);
    SliceHandle slice(manager, record);
    if (!slice.handle) {
        if (slice.error == ERROR_NO_MORE_FILES) return ERROR_PARTIAL_COPY;
        if (slice.error == 0 || slice.error == 4306) return 0;   // nothing left to send
        return SetSystemError(slice.error);
    }
    // The URL kept with the shared file (none: empty) for every worker and
    // later run.
    std::string url = SessionIdOf(manager, record);
    // The first worker of the file prepares the session; later ones take
    // its URL.
    bool alone = true;
    // This worker's own slice is open too, so it is left out of the search; an open file on
    // another slice means that another worker is already active.
    const int mine = manager->GetSliceIndex(slice.handle);
    for (int i = 0; i < manager->GetSliceCount(slice.handle); ++i) {
        const SHARED_RW_SLICE* s = manager->GetSlice(slice.handle, i);
        if (i != mine && s && s->file != INVALID_HANDLE_VALUE) alone = false;
    }
    if (alone) {
        if (!resumeIn && !url.empty()) {
            CancelUploadSession(url);
            url.clear();
        }
        // Exactly what the server still expects is sent again.
        if (!url.empty() && QueryUploadSession(url, manager, slice.handle) == ERROR_FILE_NOT_FOUND) {
            // A new session has received nothing, so whatever was marked done under the old one
            // must be sent again. The range from 0 to the largest value meets each slice at its
            // start and sets its done count to 0.
            url.clear();
            ReopenSlices(manager, slice.handle, 0, ~uint64_t(0));
        }
        if (url.empty()) {
            // A new session's URL, or none when it cannot be made.
            const DWORD r = CreateUploadSession(stored, url);
            KeepSessionId(manager, record, url);
            if (r) return r;
        }
    }
    // Released before the transfer, which can take long; other workers can now join and find the
    // URL.
    hold.unlock();
    if (url.empty()) return SetErrorText(u"Error: Can not find the parent.");
    if (!quiet) Progress(0, 0, size, 0);

    CHttpRequest request;
    std::u16string path;
    if (const DWORD r = ConnectForeign(request, url, path)) return r;
    std::unique_ptr<CRateLimiterObject> limiter(rateLimiter ? new CRateLimiterObject(rateLimiter) : nullptr);
    std::vector<BYTE> piece(kWritePiece);
    stopTransfer = false;
    DWORD result = 0;
    DWORD finalStatus = 0;
    CBuf finalAnswer;
    // Neither repeated nor queries is reset when a slice succeeds, so the one retry and the three
    // re-queries are limits for this whole call, not for a slice.
    bool sent = false, repeated = false;
    int queries = 0;
    // A pass picks the slice to send, sends it whole and lets the server's answer update the
    // slices; the next pass then decides from their new state. The loop does not advance the
    // position itself.
    for (;;) {
        if (closing || stopTransfer) {
            result = ERROR_CANCELLED;
            break;
        }
        ULONGLONG start = 0, position = 0, end = 0, done = 0;
        manager->GetSliceRange(slice.handle, &start, &position, &end, &done);
        // The service takes a session's fragments in order: a slice waits
        // for the ones before it, and a worker that took a later slice
        // gives it back.
        const int index = manager->GetSliceIndex(slice.handle);
        // earlier says that a slice before this one is unfinished, held that some worker has such
        // a slice open. If slice 0 is unfinished and nobody holds it while this worker has slice
        // 2, the code below closes slice 2 and continues with slice 0.
        bool earlier = false, held = false;
        for (int i = 0; i < index; ++i) {
            const SHARED_RW_SLICE* s = manager->GetSlice(slice.handle, i);
            if (s && s->position < s->end) {
                earlier = true;
                held = held || s->file != INVALID_HANDLE_VALUE;
            }
        }
        if (position >= end || (earlier && !held)) {
            // On to the next slice the server expects: once this one is done
            // (its ranges may mark it so), or first an earlier one it wants
            // again that no worker holds.
            SHARED_RW_HANDLE* next = manager->NextSlice(slice.handle, 0);
            if (next && (position >= end || manager->GetSliceIndex(next) < index)) {
                // The old handle is closed before the new one takes its place, since slice can
                // keep track of just one.
                manager->CloseFile(slice.handle);
                slice.handle = next;
                continue;
            }
            // This slice is done and there is none to follow. If no final answer was received, the
            // call ends below as a partial copy.
            if (position >= end) break;
            // The slice offered lies behind this one and is no help while an earlier one is
            // missing, so it is given back.
            if (next) manager->CloseFile(next);
        }
        if (earlier) return ERROR_PARTIAL_COPY;   // held by another worker
        manager->Seek(slice.handle, start);   // a slice is always sent whole
        NotifyLog(2, WcsFormat(u"Upload %s, %I64u-%I64u", stored, start, end).c_str());
        DWORD status = 0;
        // Content-Range also includes its last byte: the slice from 0 to 6553600 of a file of
        // 20000000 bytes is announced as bytes 0-6553599/20000000.
        DWORD r = SendSlice(request, u"PUT", path.c_str(),
                            WcsFormat(u"Content-Range: bytes %I64u-%I64u/%I64u\r\n", start, end - 1, size),
                            u"application/json", manager, slice.handle, limiter.get(), piece, start, end, size, quiet,
                            &sent, &status);
        if (r == ERROR_CANCELLED) {
            result = ERROR_CANCELLED;
            break;
        }
        CBuf body;
        // Read on failure as well as on success, and before the status is judged: the body holds
        // either the finished item or the ranges still expected.
        request.ReadResponseBody(&body, 0);
        request.CloseRequest();
        if (status == 416 && queries < kRangeQueries) {
            // The server holds other ranges than the slices say: ask it.
            ++queries;
            // On success the slices have changed, so the loop starts over and chooses again. On
            // failure the error stays in r and goes through the ordinary retry below.
            r = QueryUploadSession(url, manager, slice.handle);
            if (r == 0) continue;
        }
        // The session has vanished. The kept URL is cleared so that a later run makes a new
        // session, and sent is reset because the data sent so far is of no use for resuming.
        if (status == 404) {
            CancelUploadSession(url);
            KeepSessionId(manager, record, std::string());
            result = r ? r : ERROR_FILE_NOT_FOUND;
            sent = false;
            break;
        }
        if (r || !Is2xx(status)) {
            if (r == 0) r = SetErrorText(WcsFormat(u"%03u", status).c_str());
            if (!repeated && !closing && !stopTransfer) {
                repeated = true;   // one more try of that slice
                manager->Seek(slice.handle, start);
                continue;
            }
            result = r;
            break;
        }
        // These statuses end the session: the server has the complete file, and the body describes
        // the stored item. It is kept for LearnStored after the loop.
        if (status == 200 || status == 201) {
            finalStatus = status;
            finalAnswer.Append(body.Data(), body.Size());
            manager->MarkRangeDone(slice.handle, start, end);
            break;
        }
        // Any other 2xx means that more is expected. Applying the ranges is also what marks the
        // slice just sent as done, so without a readable list the loop could not move on and gives
        // up.
        Json::Value answer;
        if (!ParseJsonBody(body, answer) || ApplyExpectedRanges(answer, manager, slice.handle) != 0) {
            result = SetErrorText(u"Error response data.");
            break;
        }
    }
    request.CloseRequest();
    // A cancelled upload passes 1 as its last argument, as does one for which SendSlice had set
    // sent; other failures pass 0.
    if (result) return EndUnfinishedUpload(result, resume, result == ERROR_CANCELLED || sent ? 1 : 0);
    if (finalStatus == 0) return ERROR_PARTIAL_COPY;   // other workers still hold ranges of the session
    // The session is complete, so its URL must not be found by a later upload of the same file.
    KeepSessionId(manager, record, std::string());
    slice.Close();
    LearnStored(stored, finalAnswer, info->modified, size);
    if (!quiet) Progress(0, size, size, 0);
    return LastCode(0);
}

DWORD CSyncFileSys_OneDrive::WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet)
{
    std::string tree;
    if (!path || !*path || !OneDriveTreePath(path, tree)) return LastCode(ERROR_INVALID_NAME);
    std::string address;
    if (const DWORD r = ContentAddress(path, address)) return r;
    // Set after the checks that can return early, and cleared as soon as the request is back,
    // before its result is looked at, so no exit leaves it set.
    busy = true;
    stopTransfer = false;
    if (!quiet) Progress(0, 0, length, 0);
    CBuf answer;
    // An empty write passes an empty string in place of data, so the caller may give a null
    // pointer when length is 0.
    const DWORD r = AskApi(u"PUT", "/v1.0" + address, kPlainHeaders, length ? data : "", length, &answer, nullptr);
    busy = false;
    if (r) return LastCode(r);
    if (!quiet) Progress(0, length, length, length);
    // The written file is learnt at once: the folder need not be listed again.
    ParseItemResponse(path, kOneDriveFile, answer, nullptr);
    return LastCode(0);
}
