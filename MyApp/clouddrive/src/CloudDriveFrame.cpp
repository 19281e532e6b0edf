/*
 * Carries what the cloud sides have in common: settings and tokens, a kept API connection with
 * retries, content requests, sliced downloads, streamed uploads and listings. A JSON call goes
 * from AskApi to SendApi, which builds the headers afresh for each attempt; a download goes
 * through DownloadSlices, which calls back to have each slice opened. Threads meet in a few flags:
 * busy is up while data moves, and the loops poll stopTransfer and closing between pieces. Tokens
 * lie in the shared record under its lock, with exchangeLock held around a refresh.
 * LoadCommonSettings makes that record, so it has to come before token use.
 */
#include "clouddrive/CloudDriveFrame.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <typeinfo>

#include "engine/Kestranehroniser.h"
#include "engine/SideFactory.h"
#include "filesys/StoredFileHeader.h"
#include "foundation/CErrorMessage.h"
#include "foundation/PathUtils.h"
#include "foundation/PropertyBag.h"
#include "net/HttpText.h"
#include "net/OAuth.h"
#include "platform/files.h"
#include "platform/handles.h"

#include "CloudTransfer.h"

namespace {

constexpr int kRetryLimit = 3;        // four attempts in all
constexpr int kRaidRetryLimit = 1;    // members of a cloud RAID: one resend

// A 404, or a 4xx whose status text is "Not Found", of the request's last answer.
bool WasNotFound(CHttpRequest& request, DWORD status)
{
    if (status == 404) return true;
    if (status < 400 || status > 499) return false;
    std::u16string text;
    request.QueryResponseHeader(WINHTTP_QUERY_STATUS_TEXT, text);
    return WcsICmp(text.c_str(), u"Not Found") == 0;
}

}   // namespace

// The cut is at the last colon. Without one, port is left as the caller set it, so a default
// survives: "host" keeps it, "host:8443" gives 8443, while "host:", "host:0" and "host:70000"
// fail. host is written even when the result is false.
bool SplitHostSetting(const std::u16string& text, std::u16string& host, INTERNET_PORT& port)
{
    const size_t colon = text.rfind(u':');
    host = text.substr(0, colon);
    if (colon == std::u16string::npos) return !host.empty();
    const std::u16string digits = text.substr(colon + 1);
    // The limit of five digits keeps the number at 99999 or less, so stoul cannot throw for
    // overflow and the range test below decides.
    if (host.empty() || digits.empty() || digits.size() > 5 || digits.find_first_not_of(u"0123456789") != digits.npos)
        return false;
    const unsigned long value = std::stoul(Utf8FromWide(digits));
    if (value == 0 || value > 65535) return false;
    port = INTERNET_PORT(value);
    return true;
}

// A side that is not a cloud side passes through unchanged. The rate limiter is set only when the
// arguments name an engine.
void PrepareDriveSide(CSyncFileSys* fileSys, const tagSIDE_FACTORY_ARGS& args, CVykPropertyBag*)
{
    auto* side = dynamic_cast<CCloudDriveFrame*>(fileSys);
    if (!side) return;
    side->SetProxyInfo(GetHttpProxyInfo());
    if (args.engine) side->SetRateLimiter(args.engine->GetRateLimiter());
}

// closing goes up first so that the polling loops give up, then a running transfer gets up to five
// seconds to end. The session is closed before the error table is released, because PrepareRequest
// handed that table to api.
CCloudDriveFrame::~CCloudDriveFrame()
{
    closing = true;
    if (busy) WaitTransferStop();
    CloseSession();
    if (shared) shared->Release();
    if (m_ownTable) m_ownTable->Release();
}

std::u16string CCloudDriveFrame::ReadSecret(CVykPropertyBag* settings, const char* name)
{
    const CVykProperty* property = settings->Find(name);
    if (!property || !property->GetText()) return std::u16string();
    // Kept as a protected text (UTF-16 with its terminator), or plain.
    std::u16string text(2048, u'\0');
    uint32_t size = static_cast<uint32_t>(text.size() * sizeof(WCHAR));
    // size goes in as the buffer's bytes and is read back as the bytes filled: a five-character
    // token with its terminator is 12 bytes, cut to 6 units, and c_str() then drops the
    // terminator. When this fails, the property's plain text is used.
    if (settings->GetProtectedData(name, text.data(), &size) && size >= sizeof(WCHAR)) {
        text.resize(size / sizeof(WCHAR));
        return text.c_str();   // up to its terminator
    }
    return property->GetText();
}

// A setting that is present but empty counts as unset and yields the fallback.
std::u16string CCloudDriveFrame::TextSetting(CVykPropertyBag* settings, const char* name, const std::u16string& fallback)
{
    const WCHAR* v = settings->GetString(name);
    return v && *v ? std::u16string(v) : fallback;
}

// The fallback takes the same way through SplitHostSetting as a configured text, so it may name a
// port too. If neither does, port keeps the value the caller put there.
bool CCloudDriveFrame::LoadHostSetting(CVykPropertyBag* settings, const char* name, const char* fallback,
                                       std::u16string& host, INTERNET_PORT& port, const WCHAR* invalidText)
{
    if (SplitHostSetting(TextSetting(settings, name, WideFromUtf8(fallback)), host, port)) return true;
    SetErrorText(invalidText);
    return false;
}

bool CCloudDriveFrame::LoadCommonSettings(CVykPropertyBag* settings)
{
    if (!settings) return false;
    if (!GetErrorTable()) {
        // Texts need a table; a creator that set none gets one of ours.
        m_ownTable = new (std::nothrow) CErrorMessage;
        SetErrorTable(m_ownTable);
    }
    rootDir = settings->GetString("strRootDir") ? settings->GetString("strRootDir") : u"";
    useHttpProxy = settings->GetInt("bUseHttpProxy");
    caFile = settings->GetString("strCaFile") ? settings->GetString("strCaFile") : u"";
    if (!MakeSharedState<CCloudDriveSharedState>()) return false;
    // Other sides may hold the same record after CopyStateFrom, so even loading writes it under
    // the lock. expiresIn keeps its earlier value when the setting is absent.
    std::lock_guard<std::mutex> lock(shared->lock);
    shared->authCode = ReadSecret(settings, "OAuth2_AuthCode");
    shared->refreshToken = ReadSecret(settings, "OAuth2_RefreshToken");
    shared->tokenType = ReadSecret(settings, "OAuth2_TokenType");
    if (settings->Find("OAuth2_uExpiresIn")) shared->expiresIn = settings->GetInt("OAuth2_uExpiresIn");
    return true;
}

DWORD CCloudDriveFrame::OpenHttpSession()
{
    PrepareRequest(api);
    // PrepareRequest has just capped the trace level at 1, so the API connection's full level must
    // be set after it.
    api.traceLevel = traceLevel;
    return api.Connect(apiHost.c_str(), port, scheme) ? TakeRequestError(api, E_OUTOFMEMORY) : 0;
}

void CCloudDriveFrame::SetEventSink(IFileSysNotify* sink, uint64_t cookie)
{
    CSyncFileSys::SetEventSink(sink, cookie);
    api.SetEventSink(sink, cookie);
}

// Clears the flags that Abort and CloseSession leave up, without which SendApi would not reopen
// the session and the transfer loops would end at once. The qualified call bypasses a side's own
// Connect, which could otherwise come back here through ConnectRefreshed and never end.
int CCloudDriveFrame::Reconnect()
{
    closing = false;
    aborted = false;
    return CCloudDriveFrame::Connect();
}

int CCloudDriveFrame::Connect()
{
    const DWORD r = OpenHttpSession();
    SetLastErrorCode(r);
    return r == 0;
}

// closing goes up before the handles fall, so a SendApi that finds the connection gone does not
// open it again.
void CCloudDriveFrame::CloseSession()
{
    closing = true;
    api.Close();
}

int CCloudDriveFrame::Disconnect()
{
    CloseSession();
    return 1;
}

int CCloudDriveFrame::IsConnected() { return api.IsConnected() ? 1 : 0; }

// A running transfer first gets the chance to stop at the border of a piece, with its progress in
// order; only then are the handles cancelled, which makes a blocked read or write fail. The wait
// comes before the aborted test, so a repeated call can go through it too.
void CCloudDriveFrame::Abort()
{
    if (busy) WaitTransferStop();
    if (aborted.exchange(true)) return;   // a second Abort closes nothing twice
    closing = true;
    // Only the handles: the owner's thread frees the objects.
    api.Cancel();
    if (CHttpRequest* r = streaming.load()) r->Cancel();
}

int CCloudDriveFrame::WaitTransferStop()
{
    if (rateLimiter) rateLimiter->SetLimitSwitch(0);   // nobody waits for quota any more
    if (!busy) {
        // A stop asked for earlier is withdrawn once nothing runs, so that it does not hit the
        // next transfer.
        stopTransfer = false;
        return 1;
    }
    // A second request does not wait again: 1 here means that the stop has been asked for, not
    // that the transfer has ended. Only the first caller waits, up to five seconds, and gets 0 if
    // busy is still up.
    if (stopTransfer) return 1;
    stopTransfer = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    while (busy) {
        if (std::chrono::steady_clock::now() >= until) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 1;
}

// attempt counts from 0, so a limit of 3 allows attempts 0 to 3. waited sums the time spent inside
// Send, without the pauses; once it reaches the request's own timeout, slow failures are not
// repeated even if attempts are left.
bool CCloudDriveFrame::SendsAgain(int attempt, int limit, bool retryStatus,
                                  std::chrono::steady_clock::duration waited) const
{
    return retryStatus && attempt < limit && !closing && waited < std::chrono::milliseconds(api.timeoutsMs[2]);
}

// The pause doubles with each attempt and gets up to 999 ms of random extra: 1000 to 1999 ms after
// attempt 0, 2000 to 2999 after 1, 4000 to 4999 after 2. It sleeps in steps of 20 ms so that
// closing ends it early; false then means do not resend.
bool CCloudDriveFrame::PauseToRetry(int attempt)
{
    const unsigned ms = unsigned(rand() % 1000) + (1000u << attempt);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!closing && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !closing;
}

// With a context the text is trimmed and wrapped, because system messages end in a line break:
// "Access is denied." and CR LF with context "/a" become "/a(Access is denied.)". While closing,
// the text is still recorded but not logged. Callers pass the result on as their failure code.
DWORD CCloudDriveFrame::SetErrorText(const WCHAR* text, const WCHAR* context)
{
    std::u16string full = text ? text : u"";
    if (context && *context) {
        while (!full.empty() && (full.back() == u' ' || full.back() == u'\r' || full.back() == u'\n')) full.pop_back();
        full = std::u16string(context) + u"(" + full + u")";
    }
    if (!closing) NotifyLog(4, full.c_str());
    return SetLastErrorText(full.c_str());
}

// Code 0 stands for the thread's last error, so no other system call may come between the failure
// and this one. ERROR_FILE_NOT_FOUND is passed on as a bare code, with no text and no log line.
DWORD CCloudDriveFrame::SetSystemError(DWORD code, const WCHAR* context)
{
    if (code == 0) code = GetLastError();
    if (code == 0 || code == ERROR_FILE_NOT_FOUND) return LastCode(code);
    WCHAR text[512];
    if (FormatErrorMessage(code, text, 512) <= 0) return LastCode(code);
    return SetErrorText(text, context);
}

// The code given wins over the request's own last error, and E_FAIL fills in when both are 0, so a
// failed request cannot end as success.
DWORD CCloudDriveFrame::TakeRequestError(CHttpRequest& request, DWORD code)
{
    const DWORD last = request.GetLastErrorCode();
    return LastCode(code ? code : (last ? last : E_FAIL));
}

DWORD CCloudDriveFrame::AskTokenEndpoint(std::u16string& access, DWORD* expires)
{
    if (!shared) return E_FAIL;
    std::u16string refresh;
    {
        // The refresh token is copied out and the lock let go before the network call; otherwise
        // every header built on the shared record would wait for the token server.
        std::lock_guard<std::mutex> lock(shared->lock);
        refresh = shared->refreshToken;
    }
    // The refresh token and the client secret go only over https.
    if (tokenUrl.compare(0, 8, u"https://") != 0) return SetErrorText(u"The token endpoint must use https.");
    uint64_t cookie = m_sinkCookie;
    DWORD r = 0;
    // An exception from the exchange is turned into code 1, so callers see only a result code. The
    // new token is handed out in access and not stored here.
    try {
        r = OAuthRefreshToken(tokenUrl.c_str(), clientId.c_str(), clientSecret.c_str(),
                              useHttpProxy ? &proxyInfo : nullptr, GetErrorTable(), GetEventSink(), &cookie,
                              refresh.c_str(), access, caFile.empty() ? nullptr : caFile.c_str(), expires);
    } catch (...) {
        r = 1;
    }
    return r ? LastCode(r) : 0;
}

DWORD CCloudDriveFrame::RefreshIfNeeded()
{
    if (!shared) return E_FAIL;
    // One exchange at a time: a second caller waits here, asks TokenDue again and leaves with 0 if
    // the first has renewed the token. The inner lock must be free again before
    // RefreshAccessToken, since AskTokenEndpoint takes it and the mutex is not recursive. For the
    // same reason no caller may hold shared->lock.
    std::lock_guard<std::mutex> once(shared->exchangeLock);
    {
        std::lock_guard<std::mutex> lock(shared->lock);
        if (!shared->tokenType.empty() && !TokenDue(false)) return 0;
    }
    return RefreshAccessToken();
}

// A token that cannot be refreshed prevents the connection. With reconnect the closing and aborted
// flags are cleared first; without it they stay as they are.
int CCloudDriveFrame::ConnectRefreshed(bool reconnect)
{
    if (const DWORD r = RefreshIfNeeded()) {
        SetLastErrorCode(r);
        return 0;
    }
    return reconnect ? Reconnect() : CCloudDriveFrame::Connect();
}

void CCloudDriveFrame::ClearFileInfo(FILETIME* modified, ULONGLONG* size, DWORD* attributes, BYTE* precision)
{
    if (modified) *modified = FILETIME{};
    if (size) *size = 0;
    if (attributes) *attributes = 0;
    if (precision) *precision = 0;
}

// 2 is the answer for a folder, as SourceSizeTime reads it from QueryFileInfo; 1 is a file and 0
// is a failure.
int CCloudDriveFrame::FolderInfo(DWORD* attributes)
{
    if (attributes) *attributes = FILE_ATTRIBUTE_DIRECTORY;
    return 2;
}

// The lock is taken twice with a gap between, because RefreshIfNeeded locks the same mutex. The
// token is read only in the second part, so a token renewed in the gap is the one sent. Without a
// token type no header is set and the result is 0.
int CCloudDriveFrame::AddBearerHeader(CHttpRequest& request)
{
    if (!shared) return 0;
    bool due;
    {
        std::lock_guard<std::mutex> lock(shared->lock);
        due = TokenDue(true);
    }
    // A failed refresh is not reported here: the old token goes out and
    // the server's answer tells.
    if (due) RefreshIfNeeded();
    std::lock_guard<std::mutex> lock(shared->lock);
    if (shared->tokenType.empty()) return 0;
    const std::u16string value = shared->tokenType + u" " + shared->accessToken;
    request.RemoveHeader(0, u"Authorization");
    request.SetHeader(0, u"Authorization", value.c_str());
    return 1;
}

DWORD CCloudDriveFrame::SendApi(const WCHAR* verb, const WCHAR* path, const WCHAR* headers, const void* body,
                                DWORD length, uint64_t total, CBuf* response, DWORD* status, const WCHAR* accept)
{
    *status = kHttpNoStatus;
    // A lost session is reopened here, but not once closing is up: a call made after Abort fails
    // instead of connecting again.
    if (!api.IsConnected() && !closing && OpenHttpSession() != 0) return GetLastErrorCode();
    if (!api.IsConnected()) return SetSystemError(E_FAIL);
    const int limit = raidMember ? kRaidRetryLimit : kRetryLimit;
    DWORD result = 0;
    std::chrono::steady_clock::duration waited{};
    for (int attempt = 0;; ++attempt) {
        // Headers are cleared and built again for each attempt, so a token renewed during the
        // pause goes out with the resend. The response is emptied too, or the body of a failed
        // attempt would stand before the good one.
        api.RemoveAll();
        if (headers) api.ParseHeaders(headers);
        AddAuthorizationHeader(api);
        if (response) response->Free();
        *status = kHttpNoStatus;
        const auto sent = std::chrono::steady_clock::now();
        result = api.Send(verb, path, body, length, total, response, accept, status, 0, 0);
        waited += std::chrono::steady_clock::now() - sent;
        // The pause is taken only when another attempt is due. On leaving, the last request is
        // still open, which AskApi relies on to read its status text.
        if (!SendsAgain(attempt, limit, IsRetryStatus(*status), waited) || !PauseToRetry(attempt)) break;
    }
    if (result) return TakeRequestError(api, result);
    return LastCode(0);
}

DWORD CCloudDriveFrame::AskApi(const WCHAR* verb, const std::string& path, const WCHAR* headers, const void* body,
                               DWORD length, CBuf* response, DWORD* status, bool* gone)
{
    CBuf scratch;
    DWORD answered = 0;
    const DWORD r = SendApi(verb, WideFromUtf8(path).c_str(), headers, body, length, length,
                            response ? response : &scratch, &answered, u"application/json");
    if (status) *status = answered;
    // This has to come before CloseRequest, since WasNotFound may ask the open request for its
    // status text. gone is set only for a failed call.
    if (gone) *gone = r && WasNotFound(api, answered);
    api.CloseRequest();
    return r;
}

void CCloudDriveFrame::PrepareRequest(CHttpRequest& request)
{
    request.SetErrorTable(GetErrorTable());
    request.SetEventSink(GetEventSink(), m_sinkCookie);
    request.useProxySettings = useHttpProxy;
    request.proxyInfo = proxyInfo;
    request.caFile = caFile;
    // Header blocks of content requests carry session ids: never dumped.
    request.traceLevel = traceLevel > 0 ? 1 : 0;
}

DWORD CCloudDriveFrame::ConnectContent(CHttpRequest& request)
{
    PrepareRequest(request);
    const DWORD r = request.Connect(contentHost.c_str(), contentPort, 2);
    return r ? TakeRequestError(request, r) : 0;
}

DWORD CCloudDriveFrame::FinishSlicedDownload(CTransferFileSlicely& data, const WCHAR* local, const FILETIME& time,
                                             int* resume)
{
    // The trim needs the file still open, and it is done only when the slices of all workers are
    // complete, as another worker may still write near the end.
    if (data.IsFileComplete()) data.TrimFileEnd();
    const int closed = data.Close();
    const DWORD closeError = GetLastError();
    if (resume) *resume = 0;
    // This is the code DownloadSlices also gives when other workers hold the rest. The final time
    // is not set here, so the unfinished file does not take on the source's date.
    if (closed == 2) return ERROR_PARTIAL_COPY;
    // A file that lacks bytes of its slices (a failed write) is a failure.
    if (closed != 1) return SetSystemError(closeError == ERROR_WRITE_FAULT ? closeError : DWORD(E_FAIL));
    // The time is set after the close, as later writes through the handle would move it again.
    if (HasTime(time)) SetAllFileTimes(local, &time);
    return LastCode(0);
}

// FILETIME counts units of 100 ns, so 1,200,000,000 of them are 120 seconds: a source of 12:00:00
// leaves a partial file dated 11:58:00, which a comparison of times does not take for the finished
// copy. For a zero time the subtraction wraps, but its result is not used.
void CCloudDriveFrame::DatePartialBack(const WCHAR* local, const FILETIME& time)
{
    const FILETIME older = FileTimeFromU64(FileTimeToU64(time) - 1200000000ull);
    if (HasTime(time)) SetAllFileTimes(local, &older);
}

// CREATE_ALWAYS cuts an existing file to nothing, so old content does not outlive an empty source.
// The handle is closed before the time is set.
DWORD CCloudDriveFrame::WriteEmptyDownload(const WCHAR* local, const FILETIME& time, int* resume, bool clearError)
{
    HANDLE h = CreateFileW(local, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return SetSystemError(0);
    CloseHandle(h);
    if (HasTime(time)) SetAllFileTimes(local, &time);
    if (resume) *resume = 0;
    if (clearError) SetLastErrorCode(0);
    return 0;
}

// The shared manager comes first, because workers on one file must see each other's slices. One
// made here belongs to own, so the returned pointer is good only as long as the caller keeps that.
CSharedReadWriteFileMngr* CCloudDriveFrame::SliceManager(std::unique_ptr<CSharedReadWriteFileMngr>& own)
{
    if (m_sharedFileMngr) return m_sharedFileMngr;
    own = std::make_unique<CSharedReadWriteFileMngr>();
    return own.get();
}

DWORD CCloudDriveFrame::SourceSizeTime(const WCHAR* stored, const tagTRANSFER_INFO* info, uint64_t& size,
                                       FILETIME& time, bool abortCode)
{
    size = info ? info->size : 0;
    time = info ? info->modified : FILETIME{};
    // Size and time from info count only together with a time; without it both are asked from the
    // server. A folder at that path then gives ERROR_ACCESS_DENIED. With abortCode, an error
    // recorded during closing is kept, so a stop does not look like a missing file.
    if (info && HasTime(time)) return 0;
    ULONGLONG s = 0;
    const int found = QueryFileInfo(stored, &time, &s, nullptr, nullptr);
    size = s;
    if (found == 1) return 0;
    if (found == 2) return LastCode(ERROR_ACCESS_DENIED);
    return LastCode(abortCode && GetLastErrorCode() && closing ? GetLastErrorCode() : DWORD(ERROR_FILE_NOT_FOUND));
}

DWORD CCloudDriveFrame::DownloadSlices(const WCHAR* local, const WCHAR* source, const tagTRANSFER_INFO* info,
                                       const FILETIME& time, uint64_t size, int* resume, int quiet, DWORD minSlice,
                                       DWORD maxSlice, DWORD pieceSize, int& resumeValue, const SliceOpener& open,
                                       const SliceReader& reader, bool dropNewOnMissing, bool* complete)
{
    // Asked before Open, which may create the file: only a file that this call brought into being
    // may be deleted when the source proves missing.
    const bool existed = GetFileAttributesW(local) != INVALID_FILE_ATTRIBUTES;
    std::unique_ptr<CSharedReadWriteFileMngr> own;
    CSharedReadWriteFileMngr* manager = SliceManager(own);
    SHARED_RW_OPEN record =
        UploadRecord(local, source, info ? DWORD(info->taskId) : 0,
                     info && info->attributes ? info->attributes : FILE_ATTRIBUTE_NORMAL, time, size,
                     info && info->slicesWanted > 0 ? DWORD(info->slicesWanted) : 1, minSlice, maxSlice,
                     resume && *resume ? 0x63 : 0x6B);
    if (manager->IsSameOpenFile(&record)) record.mode = 0x63;   // another worker's file: join it
    CTransferFileSlicely data(manager);
    // Clears a leftover error, because a failed Open with code 0 is read below as every slice
    // being complete.
    SetLastError(0);
    if (!data.Open(&record, nullptr)) {
        const DWORD e = GetLastError();
        if (e == ERROR_NO_MORE_FILES) return ERROR_PARTIAL_COPY;   // other workers hold the rest
        if (e) return SetSystemError(e);
        // Every slice is complete already.
        if (HasTime(time)) SetAllFileTimes(local, &time);
        if (resume) *resume = 0;
        return 0;
    }
    stopTransfer = false;
    std::unique_ptr<CRateLimiterObject> limiter(rateLimiter ? new CRateLimiterObject(rateLimiter) : nullptr);
    std::vector<BYTE> piece(pieceSize);
    const uint64_t step = ProgressStep(size);
    DWORD result = 0;
    bool ended = false, aborted = false;
    while (!closing && !stopTransfer) {
        tagDOWNLOAD_SLICE s;
        uint64_t done = 0;
        data.GetProgress(&s.start, &s.position, &s.end, &done);
        // Only a whole file read from its start goes without a range: of 1000 bytes, position 0
        // with end 1000 is plain, while position 400 or end 500 needs one.
        s.ranged = s.position != 0 || s.end < size;
        result = open(s);
        if (result == 0 && !s.answer) result = SetSystemError(E_FAIL);
        if (result) {
            aborted = result == ERROR_CANCELLED;
            break;
        }
        SetStreaming(s.answer);
        if (s.ranged && !s.rangeChecked) {
            // A whole file sent for a range would land at this slice's place.
            const std::u16string contentRange = ResponseHeader(*s.answer, u"Content-Range");
            // The slice's end is exclusive and the header's inclusive: position 500 and end 1000
            // expect "bytes 500-999/". The slash is part of the comparison, so that "500-9990/"
            // does not match.
            const std::u16string expected = WcsFormat(u"bytes %I64u-%I64u/", s.position, s.end - 1);
            if (s.status != 206 || contentRange.compare(0, expected.size(), expected) != 0) {
                result = SetErrorText(u"The server did not answer the range request with that range.");
                break;
            }
        }
        busy = true;
        if (!quiet) Progress(s.start, s.position, size, 0);
        uint64_t reported = s.position;
        const std::function<void(uint64_t)> report = [&](uint64_t at) {
            // Progress goes out once per step and at the slice's end, each time with the bytes
            // since the last report, so the amounts add up to what was received.
            if (!quiet && (at >= reported + step || at >= s.end)) {
                Progress(s.start, at, size, at - reported);
                reported = at;
            }
        };
        const int got = reader ? reader(s, data, limiter.get(), piece, report)
                               : clouddrive::ReceiveSlice(*s.answer, data, limiter.get(), stopTransfer, closing, piece,
                                                          s.position, s.end, report);
        busy = false;
        SetStreaming(nullptr);
        // Results of both readers: 1 is a finished slice, -1 a system error, -2 a failed read, -3
        // a code left in s.failure. Anything else is a stop if one was asked for, otherwise a read
        // error.
        if (got == -1) {
            result = SetSystemError(GetLastError());
        } else if (got == -2) {
            result = SetErrorText(u"Error read file.");
        } else if (got == -3) {
            result = s.failure;
        } else if (got != 1) {
            aborted = stopTransfer || closing;
            result = aborted ? DWORD(ERROR_CANCELLED) : SetErrorText(u"Error read file.");
        }
        if (result) break;
        s.answer->CloseRequest();
        // False means that this worker has no further slice, not that the file is complete; others
        // may still be writing. FinishSlicedDownload tells the two apart.
        if (!data.NextSlice(0)) {
            ended = true;
            break;
        }
    }
    SetStreaming(nullptr);
    if (!ended && result == 0) {   // stopped between slices: a stop, never a success
        aborted = true;
        result = ERROR_CANCELLED;
    }
    // Has to be asked before the file is closed below.
    if (complete) *complete = ended && data.IsFileComplete();
    if (ended) return FinishSlicedDownload(data, local, time, resume);
    // The file is closed before it is deleted or dated: an open handle can block the deletion, and
    // a late write would change the time.
    data.Close();
    if (dropNewOnMissing && result == ERROR_FILE_NOT_FOUND && !existed) {
        // Nothing of a missing source stays behind.
        DeleteFileW(local);
        if (resume) *resume = 0;
        return LastCode(result);
    }
    if (aborted) SetErrorText(u"Aborted download.");
    // A stop leaves 1. Other failures leave resumeValue, read only now because it is a reference
    // the opener or reader may have changed during the slices.
    if (resume) *resume = aborted ? 1 : resumeValue;
    DatePartialBack(local, time);
    return LastCode(result);
}

DWORD CCloudDriveFrame::StreamUpload(CHttpRequest& request, CSharedReadWriteFileMngr* manager, SHARED_RW_HANDLE* handle,
                                     CRateLimiterObject* limiter, std::vector<BYTE>& piece, uint64_t start,
                                     uint64_t end, uint64_t size, int quiet, bool fromZero, const WCHAR* failText,
                                     bool* sent)
{
    const uint64_t step = ProgressStep(size);
    uint64_t reported = start;
    ULONGLONG sliceStart = 0, position = 0, sliceEnd = 0, done = 0;
    SetStreaming(&request);
    busy = true;
    const DWORD r = clouddrive::StreamPieces(
        request, limiter, stopTransfer, closing, DWORD(piece.size()),
        [&]() -> uint64_t {
            // The range is asked again before each piece, so the remaining length follows
            // AdvancePosition and any change the manager makes to the slice.
            manager->GetSliceRange(handle, &sliceStart, &position, &sliceEnd, &done);
            return position < sliceEnd ? sliceEnd - position : 0;
        },
        [&](DWORD want, const BYTE*& data, DWORD& got) -> DWORD {
            SetLastError(0);
            data = piece.data();
            if (manager->Read(handle, piece.data(), want, &got)) return 0;
            return SetSystemError(GetLastError() ? GetLastError() : ERROR_READ_FAULT);
        },
        [&](DWORD) { return SetErrorText(failText); },
        [&](DWORD got) {
            // The position moves only after the piece has gone out, so a broken slice resumes
            // behind the last piece sent. The local position still holds the value from before the
            // move, hence position + got below.
            manager->AdvancePosition(handle, piece.data(), got);
            if (sent) *sent = true;
            const uint64_t p = position + got;
            if (!quiet && (p >= reported + step || p >= end)) {
                Progress(fromZero ? 0 : sliceStart, p, size, p - reported);
                reported = p;
            }
        });
    busy = false;
    SetStreaming(nullptr);
    return r;
}

DWORD CCloudDriveFrame::SendSlice(CHttpRequest& request, const WCHAR* verb, const WCHAR* path,
                                  const std::u16string& headers, const WCHAR* accept, CSharedReadWriteFileMngr* manager,
                                  SHARED_RW_HANDLE* handle, CRateLimiterObject* limiter, std::vector<BYTE>& piece,
                                  uint64_t start, uint64_t end, uint64_t size, int quiet, bool* sent, DWORD* status)
{
    // This clears every header, so headers must hold all the request needs, authorization
    // included; none is added here.
    request.RemoveAll();
    request.ParseHeaders(headers.c_str());
    // Only the header goes out now, announcing end - start bytes: 400 for a slice from 100 to 500.
    // StreamUpload then has to deliver exactly these before the status can be read.
    DWORD r = request.Send(verb, path, nullptr, 0, end - start, nullptr, accept, status, 0, 0);
    if (r) return r;
    r = StreamUpload(request, manager, handle, limiter, piece, start, end, size, quiet, false, u"Error transfer file.",
                     sent);
    return r ? r : request.ReceiveStatus(status);
}

// Downloads fill their record here as well, with the local file as path and the remote one as
// source.
SHARED_RW_OPEN CCloudDriveFrame::UploadRecord(const WCHAR* local, const WCHAR* source, DWORD id, DWORD attributes,
                                              const FILETIME& time, uint64_t size, DWORD count, DWORD minSlice,
                                              DWORD maxSlice, DWORD mode)
{
    SHARED_RW_OPEN record{};
    record.path = local;
    record.mode = mode;
    record.sourcePath = source;
    record.id = id;
    record.attributes = attributes;
    record.lastWrite = FileTimeToU64(time);
    record.size = size;
    record.sliceCount = count;
    record.minSliceSize = minSlice;
    record.maxSliceSize = maxSlice;
    record.keep = 1;
    return record;
}

DWORD CCloudDriveFrame::StreamWhole(CHttpRequest& request, CSharedReadWriteFileMngr* manager, SHARED_RW_HANDLE* handle,
                                    uint64_t size, int quiet, DWORD pieceSize)
{
    std::unique_ptr<CRateLimiterObject> limiter(rateLimiter ? new CRateLimiterObject(rateLimiter) : nullptr);
    std::vector<BYTE> piece(pieceSize);
    const DWORD r = StreamUpload(request, manager, handle, limiter.get(), piece, 0, size, size, quiet, true,
                                 u"Error write file.", nullptr);
    // Only a stop is finished here, with the request closed and its text set. Any other code goes
    // back with the request still open.
    if (r != ERROR_CANCELLED) return r;
    request.CloseRequest();
    return EndUnfinishedUpload(r, nullptr, 0);
}

DWORD CCloudDriveFrame::EndUnfinishedUpload(DWORD result, int* resume, int resumeValue)
{
    if (result == ERROR_CANCELLED) SetErrorText(u"Aborted upload.");
    if (resume) *resume = resumeValue;
    return LastCode(result);
}

DWORD CCloudDriveFrame::ReadAnswerInto(CHttpRequest& answer, CBuf* out, DWORD maximum, int quiet, DWORD pieceLimit,
                                       uint64_t total)
{
    // A piece is as large as maximum, but at least 1 byte and at most pieceLimit. maximum is
    // tested between pieces, so out can pass it: with 100 and pieces of 64, two full reads give
    // 128. The count is out's size, so bytes already in it count too. Without out the answer is
    // read to its end and dropped.
    return ReadAnswerTo(answer, std::min<DWORD>(std::max<DWORD>(maximum, 1), pieceLimit), out ? maximum : ~uint64_t(0),
                        quiet, total, [&](const BYTE* data, UINT n, uint64_t& at) -> DWORD {
                            if (!out) return 0;
                            if (out->Append(data, n) != n) return SetSystemError(E_OUTOFMEMORY);
                            at = out->Size();
                            return 0;
                        });
}

DWORD CCloudDriveFrame::ReadAnswerTo(CHttpRequest& answer, DWORD pieceSize, uint64_t limit, int quiet, uint64_t total,
                                     const AnswerSink& sink)
{
    std::vector<BYTE> piece(pieceSize);
    stopTransfer = false;
    busy = true;
    SetStreaming(&answer);
    DWORD result = 0;
    bool failed = false;
    uint64_t got = 0;
    try {
        while (got < limit && !stopTransfer && !closing) {
            const UINT n = answer.GetCurrentRequest()->Read(piece.data(), UINT(piece.size()));
            if (n == 0) break;
            // The sink moves got itself; the loop's limit and the progress depend on it doing so.
            if ((result = sink(piece.data(), n, got)) != 0) break;
            if (!quiet) Progress(0, got, total, n);
        }
    } catch (VYK_WINHTTP::CInternetException* e) {
        e->Delete();
        failed = true;
    }
    busy = false;
    SetStreaming(nullptr);
    // A stop is tested before the read failure, because cancelling the handle makes the read throw
    // and that must count as a stop. An error from the sink outranks both.
    if (result == 0 && (stopTransfer || closing)) {
        SetErrorText(u"Aborted download.");
        result = ERROR_CANCELLED;
    } else if (failed) {
        result = SetErrorText(u"Error read file.");
    }
    if (result) return LastCode(result);
    // A file shorter than the total asked for ends the progress there.
    if (!quiet && total && got < total) Progress(0, got, got, 0);
    answer.CloseRequest();
    return LastCode(0);
}

DWORD CCloudDriveFrame::ReadPages(std::string& token, const std::function<DWORD(std::string&)>& page, int tries,
                                  const std::function<bool(DWORD)>& again)
{
    DWORD r = 0;
    do {
        const std::string before = token;
        r = page(token);
        for (int n = 1; n < tries && r && r != ERROR_PATH_NOT_FOUND && !closing && (!again || again(r)); ++n) {
            // A failed page may have changed the token already, so the retry starts from the copy.
            // tries counts per page, first call included: 3 means at most two repeats.
            // ERROR_PATH_NOT_FOUND is final at once.
            token = before;
            r = page(token);
        }
    } while (!r && !token.empty() && !closing);
    // A pass ended by closing may lack pages, so it is reported as cancelled even though the last
    // page read went well.
    return !r && closing ? DWORD(ERROR_CANCELLED) : r;
}

DWORD CCloudDriveFrame::EndListing(CFileListBuilder& builder, BYTE*& list, int32_t& capacity, bool foldersOnly)
{
    if (const DWORD r = builder.Take(list, capacity)) return SetSystemError(r);
    NotifyLog(3, foldersOnly ? WcsFormat(u"Get %d folders.", builder.folders).c_str()
                             : WcsFormat(u"Get %d folders, %d files.", builder.folders, builder.files).c_str());
    return LastCode(0);
}

DWORD CCloudDriveFrame::EnumListing(const WCHAR* path, DWORD callerFlags, FILESYS_ENUM_CALLBACK callback,
                                    int32_t* record, int depth, int tries)
{
    if (!callback) return 0;
    const DWORD flags = record ? static_cast<DWORD>(record[0]) : 0;
    BYTE* list = nullptr;
    int32_t capacity = 0;
    DWORD result = 0;
    for (int attempt = 0; attempt < tries; ++attempt) {
        // The list of a failed attempt is dropped before the next one, which starts from nothing.
        // The last list is freed after the callback returns, so the callback must copy what it
        // wants to keep.
        std::free(list);
        list = nullptr;
        result = ListFolder(path, list, capacity, depth, 0, flags);
        if (result == 0 || result == ERROR_PATH_NOT_FOUND || closing) break;
    }
    // One call with the whole listing: a page that fails later must not
    // leave the caller with a part that looks complete.
    callback(path, callerFlags, list, capacity, result, record);
    std::free(list);
    return result;
}

const WCHAR* CCloudDriveFrame::FindNamePart(const WCHAR* path) { return GetFileNamePart(path); }

const WCHAR* CCloudDriveFrame::FindLastSeparator(const WCHAR* path) { return FindLastPathSeparator(path); }

int CCloudDriveFrame::QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision)
{
    // Folders (2) and files (1) both become 1 here and in QueryFileSize, so callers cannot tell
    // them apart by the result.
    return QueryFileInfo(path, modified, nullptr, nullptr, precision) != 0 ? 1 : 0;
}

int CCloudDriveFrame::QueryFileSize(const WCHAR* path, ULONGLONG* size)
{
    return QueryFileInfo(path, nullptr, size, nullptr, nullptr) != 0 ? 1 : 0;
}

// The first 256 bytes are read and parsed as a stored file's header. Kind 1 or 2 is returned with
// the size the header names; otherwise the result is 0 and size receives the stored size. If the
// read fails or the file is empty, size is not touched.
int CCloudDriveFrame::GetLogicalSize(const WCHAR* path, ULONGLONG* size)
{
    CBuf buffer;
    // An empty file has no header and tells nothing either.
    if (ReadFileData(path, &buffer, 256, 1) != 0 || buffer.Size() == 0) return 0;
    uint64_t logical = 0;
    const int kind = ParseStoredFileHeader(buffer.Data(), buffer.Size(), &logical, nullptr, nullptr);
    if (kind == 1 || kind == 2) {
        if (size) *size = logical;
        return kind;
    }
    QueryFileSize(path, size);
    return 0;
}

// The root "/" is written when there is room for it and its terminator, yet the result is
// E_NOTIMPL either way.
DWORD CCloudDriveFrame::QueryCurrentFolder(WCHAR* buffer, DWORD length)
{
    if (buffer && length >= 2) {
        buffer[0] = u'/';
        buffer[1] = 0;
    }
    return E_NOTIMPL;
}

void CCloudDriveFrame::CopyStateFrom(CSyncFileSys* other)
{
    auto* same = dynamic_cast<CCloudDriveFrame*>(other);
    // The exact type must match, not just a common base, because sides cast shared to their own
    // record class. OneDrive and its Business kind therefore do not share.
    if (!same || same == this || typeid(*same) != typeid(*this) || !same->shared) return;
    // The new reference is taken before the old one is released: if both sides already hold the
    // same record, the other order could free it in between.
    same->shared->AddRef();
    if (shared) shared->Release();
    shared = same->shared;
}

bool CCloudDriveFrame::ParseServerTime(const char* text, FILETIME* out)
{
    SYSTEMTIME t{};
    if (!text || !ParseIso8601A(text, &t)) return false;
    return SystemTimeToFileTime(&t, out) != 0;
}
