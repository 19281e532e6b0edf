// The frame every HTTP back-end of the cloud drives builds on: the
// session to the API host through the request engine (proxy choice of the
// side, CA bundle of the side), JSON requests under the retry rule, error
// texts, the abort protocol, the account record shared by the objects of
// one side, and the queries that are answered through QueryFileInfo.
//
// Abort comes from another thread: it only sets the atomic flags below and
// cancels the request handles (the layer checks the cancel flag while it
// waits), it never frees an object another thread uses.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "filesys/SharedReadWriteFile.h"
#include "filesys/SyncFileSys.h"
#include "foundation/FileList.h"
#include "net/HttpRequest.h"
#include "tasks/HttpProxyInfo.h"

class CBuf;
class CErrorMessage;
class CRateLimiter;
class CRateLimiterObject;
class CTransferFileSlicely;
class CVykPropertyBag;
struct tagSIDE_FACTORY_ARGS;

// The OAuth 2 state of one signed-in side; every file-system object of the
// side holds it (joined through CopyStateFrom). Token fields only under lock.
class CCloudDriveSharedState {
public:
    virtual ~CCloudDriveSharedState() = default;   // kinds add their own members
    virtual void ClearItemTree() {}                 // drives that keep an item tree drop it
    void AddRef() { ++refCount; }
    void Release()
    {
        if (--refCount < 1) delete this;
    }

    std::atomic<int> refCount{1};
    std::mutex lock;
    std::u16string authCode;
    std::u16string accessToken;
    std::u16string refreshToken;
    std::u16string tokenType;
    uint64_t tokenTime = 0;   // local time, 100-ns units, of the last refresh
    int32_t expiresIn = 3920;
    bool exchangeTried = false;   // the refresh token was offered to the token endpoint
    std::mutex exchangeLock;      // one exchange at a time; the others wait for its token
};

// One slice of a sliced download as the frame's loop hands it to a drive:
// the range wanted, and what the drive's opener answers.
struct tagDOWNLOAD_SLICE {
    uint64_t start = 0, position = 0, end = 0;
    bool ranged = false;                // position is not 0 or end is below the file size
    CHttpRequest* answer = nullptr;     // the open answer whose body is read
    DWORD status = 0;
    bool rangeChecked = false;          // the drive checks the answer's range itself
    DWORD failure = 0;                  // a reader's error code (result -3)
};

// The engine's factory of a drive side: the object, then the machine's
// proxy settings and the running task's limiter.
template <class Side>
CSyncFileSys* NewDriveSide(const tagSIDE_FACTORY_ARGS&)
{
    return new (std::nothrow) Side();
}
void PrepareDriveSide(CSyncFileSys* fileSys, const tagSIDE_FACTORY_ARGS& args, CVykPropertyBag* settings);

// A "host" or "host:port" setting; false when the port is no number.
bool SplitHostSetting(const std::u16string& text, std::u16string& host, INTERNET_PORT& port);

// The file operations each drive answers in its own way, declared alike in
// every drive class.
#define CLOUDDRIVE_FILE_OPERATIONS                                                                             \
    int LoadSettings(CVykPropertyBag* settings) override;                                                      \
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved, DWORD flags)  \
        override;                                                                                              \
    DWORD EnumFolder(const WCHAR* path, DWORD callerFlags, FILESYS_ENUM_CALLBACK callback, int32_t* record)    \
        override;                                                                                              \
    int QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,               \
                      BYTE* precision) override;                                                               \
    DWORD MakeFolder(const WCHAR* path) override;                                                              \
    DWORD RemoveFolder(const WCHAR* path) override;                                                            \
    DWORD MakeFolderTree(const WCHAR* path, int namesFile, int reserved, int notify) override;                 \
    DWORD StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet)   \
        override;                                                                                              \
    DWORD WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet) override;                 \
    DWORD ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet) override;                       \
    DWORD RemoveFile(const WCHAR* path, int reserved1, int reserved2) override;                                \
    DWORD RenameFile(const WCHAR* oldPath, const WCHAR* newPath) override;

class CCloudDriveFrame : public virtual CSyncFileSys {
public:
    ~CCloudDriveFrame() override;

    // Set by the creator before LoadSettings.
    void SetProxyInfo(const CHttpProxyInfo& proxy) { proxyInfo = proxy; }
    void SetRateLimiter(CRateLimiter* limiter) { rateLimiter = limiter; }

    void SetEventSink(IFileSysNotify* sink, uint64_t cookie) override;
    int Connect() override;
    int Disconnect() override;
    void Abort() override;
    int IsConnected() override;
    WCHAR GetPathSeparator() override { return u'/'; }
    const WCHAR* FindNamePart(const WCHAR* path) override;
    const WCHAR* FindLastSeparator(const WCHAR* path) override;
    int IsLocalPath(CSyncFileSys*, const WCHAR*, const WCHAR*) override { return 0; }
    int IsLocalStorage() override { return 0; }
    int HasVtiCnfFiles() override { return 0; }
    int CanOpenInPlace() override { return 0; }
    int QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision) override;
    int QueryFileSize(const WCHAR* path, ULONGLONG* size) override;
    int GetLogicalSize(const WCHAR* path, ULONGLONG* size) override;
    DWORD QueryCurrentFolder(WCHAR* buffer, DWORD length) override;
    int ChangeAttributes(const WCHAR*, DWORD) override { return 0; }
    // Every drive asks times, lists exact times and resumes; none verifies.
    int CanQueryFileTime() override { return 1; }
    int ListHasExactTimes() override { return 1; }
    int CanResume() override { return 1; }
    DWORD VerifyFile(const WCHAR*, const WCHAR*, tagTRANSFER_INFO*, int*, int) override { return E_NOTIMPL; }
    void CopyStateFrom(CSyncFileSys* other) override;
    CCloudDriveSharedState* SharedState() const { return shared; }
    // A drive's FetchFile is its DownloadFile; the WebDAV sides answer
    // FetchFile themselves.
    DWORD FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume, int quiet) override
    {
        return DownloadFile(stored, local, info, resume, quiet);
    }
    void ClearCache() override
    {
        if (shared) shared->ClearItemTree();
    }

    // The stored time of a listing or metadata text ("2021-03-04T05:06:07Z").
    static bool ParseServerTime(const char* text, FILETIME* out);

    int traceLevel = 1;   // 1 request lines; 2 also scrubbed header blocks
    // Set by the cloud RAID on its members: a failed request is sent only
    // once more.
    int raidMember = 0;

protected:
    virtual DWORD DownloadFile(const WCHAR*, const WCHAR*, tagTRANSFER_INFO*, int*, int) { return E_NOTIMPL; }
    // The account record made when the object has none yet; false without
    // memory.
    template <class State>
    bool MakeSharedState()
    {
        if (!shared) shared = new (std::nothrow) State;
        return shared != nullptr;
    }
    // The common settings ("strRootDir", "bUseHttpProxy", the OAuth2_*
    // keys, plain or protected, and the hosts and CA bundle); the caller
    // adds its own keys and ends with Reconnect.
    bool LoadCommonSettings(CVykPropertyBag* settings);
    // EnumFolder of a drive: the listing of depth (tries times while it
    // fails other than as missing), handed whole to the callback.
    DWORD EnumListing(const WCHAR* path, DWORD callerFlags, FILESYS_ENUM_CALLBACK callback, int32_t* record, int depth,
                      int tries);
    // Pages while the last one names a next (token): a failed page (not a
    // missing folder, not after a stop, not one again refuses) is asked
    // again until tries asks were made; ERROR_CANCELLED when closing ends it.
    DWORD ReadPages(std::string& token, const std::function<DWORD(std::string&)>& page, int tries = 2,
                    const std::function<bool(DWORD)>& again = nullptr);
    // A finished listing handed to the caller with the line "Get %d
    // folders, %d files." (only folders with foldersOnly); 0 or the error.
    DWORD EndListing(CFileListBuilder& builder, BYTE*& list, int32_t& capacity, bool foldersOnly);
    // The outputs of QueryFileInfo cleared.
    static void ClearFileInfo(FILETIME* modified, ULONGLONG* size, DWORD* attributes, BYTE* precision);
    // QueryFileInfo's answer for a folder: 2, the attributes set.
    static int FolderInfo(DWORD* attributes);
    // Reads a text setting stored plain or protected.
    static std::u16string ReadSecret(CVykPropertyBag* settings, const char* name);
    // A text setting; fallback when it is absent or empty.
    static std::u16string TextSetting(CVykPropertyBag* settings, const char* name, const std::u16string& fallback);
    // A "host" or "host:port" setting (fallback when absent) into host and
    // port; false with invalidText as the error when it is not valid.
    bool LoadHostSetting(CVykPropertyBag* settings, const char* name, const char* fallback, std::u16string& host,
                         INTERNET_PORT& port, const WCHAR* invalidText);

    DWORD OpenHttpSession();
    int Reconnect();
    void CloseSession();

    // Puts "Authorization" into the request's header set; 0 without token.
    virtual int AddAuthorizationHeader(CHttpRequest& request) = 0;
    // Drives whose tokens expire: whether the token is due (under the
    // record's lock; forHeader: asked as a request is made) and the refresh.
    virtual bool TokenDue(bool) { return false; }
    virtual DWORD RefreshAccessToken() { return 0; }
    // The refresh token of the record offered to tokenUrl (https only) with
    // clientId and clientSecret for an access token; 0, or the code set.
    DWORD AskTokenEndpoint(std::u16string& access, DWORD* expires);
    // Refreshes when the token type is empty or the token due, one refresh
    // at a time (whoever waited finds the fresh token); 0 or the code.
    DWORD RefreshIfNeeded();
    // The ends of LoadSettings (reconnect) and Connect of those drives: the
    // token refreshed when due (a failure is the result, its code the last
    // one), then Reconnect or Connect.
    int ConnectRefreshed(bool reconnect);
    // AddAuthorizationHeader of those drives: refreshed first when due, then
    // "Authorization" of the token type and token; 0 without a token type.
    int AddBearerHeader(CHttpRequest& request);
    // Statuses that the retry rule sends again.
    virtual bool IsRetryStatus(DWORD status) const { return status >= 500 && status <= 504; }

    // Any request of the API host under the retry rule: the header lines
    // (CR LF ended) and the Authorization header on each attempt; the
    // answer body (with four zero bytes) in response, its status in status
    // (never null). 0 for a 2xx answer, else the code of the error text (the
    // status line, or the send error).
    // A body that is streamed (total without body) answers 200 at once;
    // with no response buffer a successful body is left to the caller.
    DWORD SendApi(const WCHAR* verb, const WCHAR* path, const WCHAR* headers, const void* body, DWORD length,
                  uint64_t total, CBuf* response, DWORD* status, const WCHAR* accept);
    // SendApi of a request answered in JSON, the whole body sent: the answer
    // (with four zero bytes) in response, or dropped without one; the request
    // closed after it. gone: the failure was a Not Found (a 404, or a 4xx
    // whose status text is "Not Found").
    DWORD AskApi(const WCHAR* verb, const std::string& path, const WCHAR* headers, const void* body, DWORD length,
                 CBuf* response, DWORD* status, bool* gone = nullptr);
    // Prepares a request of the content host with the side's proxy and CA.
    DWORD ConnectContent(CHttpRequest& request);
    // The side's error table, sink, proxy choice and CA bundle on a request
    // object of its own; header blocks are never dumped.
    void PrepareRequest(CHttpRequest& request);

    // Texts: registered in the table and logged at level 4 (not after an
    // abort); the result is the text's code.
    DWORD SetErrorText(const WCHAR* text, const WCHAR* context = nullptr);
    DWORD SetSystemError(DWORD code, const WCHAR* context = nullptr);
    // Takes the request's last code (its text is already in the table).
    DWORD TakeRequestError(CHttpRequest& request, DWORD code);
    // The code made the last one, and returned.
    DWORD LastCode(DWORD code)
    {
        SetLastErrorCode(code);
        return code;
    }

    // The end of a sliced download whose slices are all taken: the file
    // cut after its data, closed, given the source time when it is done;
    // 0, 299 while other workers still hold slices, or the error.
    DWORD FinishSlicedDownload(CTransferFileSlicely& data, const WCHAR* local, const FILETIME& time, int* resume);
    // A partial download dated 120 s before the source, so that a later
    // compare never takes it for the finished file.
    static void DatePartialBack(const WCHAR* local, const FILETIME& time);
    // A download of nothing: the empty local file with the source time;
    // 0 or the system error. clearError: the last code is cleared too.
    DWORD WriteEmptyDownload(const WCHAR* local, const FILETIME& time, int* resume, bool clearError);
    // The size and time of a download's source: info's, or asked when info
    // has none. 0, or the code set: ERROR_ACCESS_DENIED for a folder, else
    // ERROR_FILE_NOT_FOUND (after an abort with abortCode, what the query
    // left).
    DWORD SourceSizeTime(const WCHAR* stored, const tagTRANSFER_INFO* info, uint64_t& size, FILETIME& time,
                         bool abortCode);
    // The task's shared-file manager, or own made for this transfer.
    CSharedReadWriteFileMngr* SliceManager(std::unique_ptr<CSharedReadWriteFileMngr>& own);
    // A sliced download of source into local: the shared-file record resumed
    // or new, as many slices as info wants within the bounds, the file another
    // worker has open joined (ERROR_PARTIAL_COPY while other workers hold the
    // rest, 0 when every slice is done already). For each slice taken the
    // drive's opener sends the request (0, ERROR_CANCELLED for a stop, or the
    // error); a ranged answer must be 206 with the slice's Content-Range
    // unless the opener checks it; the body goes into data through reader
    // (ReceiveSlice's results, -3 with failure set) or the plain ranged read;
    // busy, progress each step, the limiter and stops as every transfer. Then
    // the file is finished (complete: all its bytes are there), or ended with
    // "Aborted download.", the resume flag (1 after a stop, else resumeValue
    // as the opener left it) and the partial file dated back (removed when it
    // did not exist before and the source is missing, with dropNewOnMissing).
    using SliceOpener = std::function<DWORD(tagDOWNLOAD_SLICE&)>;
    using SliceReader = std::function<int(tagDOWNLOAD_SLICE&, CTransferFileSlicely&, CRateLimiterObject*,
                                          std::vector<BYTE>&, const std::function<void(uint64_t)>&)>;
    DWORD DownloadSlices(const WCHAR* local, const WCHAR* source, const tagTRANSFER_INFO* info, const FILETIME& time,
                         uint64_t size, int* resume, int quiet, DWORD minSlice, DWORD maxSlice, DWORD pieceSize,
                         int& resumeValue, const SliceOpener& open, const SliceReader& reader = nullptr,
                         bool dropNewOnMissing = false, bool* complete = nullptr);
    // The shared-file record of an upload of local (stored as source) in
    // count slices; mode 0x49 starts over, 0x41 resumes.
    static SHARED_RW_OPEN UploadRecord(const WCHAR* local, const WCHAR* source, DWORD id, DWORD attributes,
                                       const FILETIME& time, uint64_t size, DWORD count, DWORD minSlice, DWORD maxSlice,
                                       DWORD mode);
    // A whole file as the body of the request just sent (busy, progress from
    // 0, limiter and stop as StreamUpload): 0, or after a stop the request
    // closed and "Aborted upload." (ERROR_CANCELLED), or the error.
    DWORD StreamWhole(CHttpRequest& request, CSharedReadWriteFileMngr* manager, SHARED_RW_HANDLE* handle,
                      uint64_t size, int quiet, DWORD pieceSize);
    // An upload that ends unfinished: "Aborted upload." after a stop, the
    // resume flag (when asked) and the last code; returns result.
    DWORD EndUnfinishedUpload(DWORD result, int* resume, int resumeValue);
    // The bytes of the slice's [position, end) streamed into the open request
    // (a stop cancels it, busy set meanwhile): 0, ERROR_CANCELLED after a
    // stop, or the error (failText for a network failure). Progress within
    // size, from the slice's start or, with fromZero, from 0; *sent set once
    // a byte went.
    DWORD StreamUpload(CHttpRequest& request, CSharedReadWriteFileMngr* manager, SHARED_RW_HANDLE* handle,
                       CRateLimiterObject* limiter, std::vector<BYTE>& piece, uint64_t start, uint64_t end,
                       uint64_t size, int quiet, bool fromZero, const WCHAR* failText, bool* sent);
    // One slice of a session as the body of a request (headers CR LF
    // ended), then its answer's status: 0, ERROR_CANCELLED when a stop ended
    // the body, or the error ("Error transfer file." for the network).
    DWORD SendSlice(CHttpRequest& request, const WCHAR* verb, const WCHAR* path, const std::u16string& headers,
                    const WCHAR* accept, CSharedReadWriteFileMngr* manager, SHARED_RW_HANDLE* handle,
                    CRateLimiterObject* limiter, std::vector<BYTE>& piece, uint64_t start, uint64_t end, uint64_t size,
                    int quiet, bool* sent, DWORD* status);
    // ReadFileData's body: the open answer's bytes into out (null: read and
    // dropped) up to maximum, in pieces of at most pieceLimit, progress
    // against total (0: unknown) after each; busy and streaming meanwhile, a
    // stop ends it with "Aborted download.". 0 (the answer closed) or the
    // error's code, the last code set either way.
    DWORD ReadAnswerInto(CHttpRequest& answer, CBuf* out, DWORD maximum, int quiet, DWORD pieceLimit,
                         uint64_t total = 0);
    // The same with the bytes handed to sink (0 or its error's code; at the
    // position progress reports) while at is below limit.
    using AnswerSink = std::function<DWORD(const BYTE* data, UINT n, uint64_t& at)>;
    DWORD ReadAnswerTo(CHttpRequest& answer, DWORD pieceSize, uint64_t limit, int quiet, uint64_t total,
                       const AnswerSink& sink);

    // 1 stopped (or nothing ran), 0 after 5 s.
    int WaitTransferStop();
    // Whether the retry rule sends attempt n's request again: its answer
    // asks for it (retryStatus), fewer than limit attempts followed the
    // first, the side is not closing, and the attempts so far waited less
    // for their answers than the send time-out together (answers that slow
    // are final: asking again would only multiply the wait of a task).
    bool SendsAgain(int attempt, int limit, bool retryStatus, std::chrono::steady_clock::duration waited) const;
    // The retry rule's pause after attempt n (rand() % 1000 + 1000 * 2^n
    // ms, ended early when the side is closing); false when it closed.
    bool PauseToRetry(int attempt);
    // The content request being streamed, so that Abort can cancel it.
    void SetStreaming(CHttpRequest* request) { streaming.store(request); }

    std::atomic<bool> busy{false};
    std::atomic<bool> stopTransfer{false};
    std::atomic<bool> closing{false};
    std::u16string apiHost;
    INTERNET_PORT port = 443;
    int scheme = 2;   // of the API host: 1 http, 2 https
    std::u16string contentHost;
    INTERNET_PORT contentPort = 443;
    std::u16string tokenUrl;
    std::u16string clientId;       // "strOAuthClientId"
    std::u16string clientSecret;   // "strOAuthClientSecret"; empty where none is sent
    std::u16string caFile;
    std::u16string rootDir;
    int useHttpProxy = 0;
    CHttpProxyInfo proxyInfo;
    CRateLimiter* rateLimiter = nullptr;
    CCloudDriveSharedState* shared = nullptr;
    CHttpRequest api;   // JSON requests to the API host

private:
    std::atomic<CHttpRequest*> streaming{nullptr};
    std::atomic<bool> aborted{false};
    CErrorMessage* m_ownTable = nullptr;
};
