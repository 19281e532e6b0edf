// The one object through which every HTTP back-end talks to a web server:
// a session, one connection and the request in progress, with the proxy
// choice, time-outs, server and proxy authentication with a remembered
// scheme, client certificates from the user's store, bounded redirects,
// retries of server errors and readable error texts (WinHTTP messages,
// status lines and the error documents of cloud services).
//
// Statuses come back through an output argument; 505 means no status was
// received. A request stays open after a send so that the caller can read
// the body, query headers or stream an upload.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "foundation/CLastError.h"
#include "net/HttpHeaders.h"
#include "net/WinHttpClasses.h"
#include "tasks/HttpProxyInfo.h"

class CBuf;
class IFileSysNotify;
struct tagFILESYS_PROGRESS;

constexpr DWORD kHttpNoStatus = 505;
constexpr uint64_t kHttpUnknownLength = ~uint64_t(0);

// What an error document of a server says (JSON with "error", "message" or
// "error_summary"; XML whose root is "error" with a "Message"; otherwise
// the whole text after an XML declaration). body ends at size or at a NUL.
// code: the server's own error code when the document names one (XML
// "Code"; JSON "error" object's "status", string "code" or first reason).
enum class ErrorDocumentResult { None, Text, Generic };
ErrorDocumentResult ReadErrorDocument(const char* body, size_t size, std::string& textUtf8,
                                      std::string* code = nullptr);

inline bool Is2xx(DWORD status) { return status >= 200 && status < 300; }

class CHttpRequest : public CLastError, public CHttpExtHeaders {
public:
    // providerKind: the header prefix kept apart in the request's own set
    // (CHttpExtHeaders), 0 none.
    explicit CHttpRequest(int providerKind = 0);
    ~CHttpRequest() override;
    CHttpRequest(const CHttpRequest&) = delete;
    CHttpRequest& operator=(const CHttpRequest&) = delete;

    virtual void SetEventSink(IFileSysNotify* sink, uint64_t cookie);
    virtual IFileSysNotify* GetEventSink();
    virtual void NotifyProgress(const tagFILESYS_PROGRESS* record);
    virtual void NotifyLog(int level, const WCHAR* text);

    // scheme 1 http, 2 https. 0, or E_OUTOFMEMORY without session or
    // connection.
    DWORD Connect(const WCHAR* host, INTERNET_PORT port, int scheme);
    bool IsConnected() const;
    // url: a full http(s) URL (reconnects) or a path on the connected
    // server. total: kHttpUnknownLength when unknown. A PUT, POST or PATCH with a
    // total and no body streams: 0 and status 200 once the head is out;
    // the caller writes the body into GetCurrentRequest() and then calls
    // ReceiveStatus.
    DWORD Request(const WCHAR* method, const WCHAR* url, const WCHAR* headers, const void* body, DWORD length,
                  uint64_t total, CBuf* response, const WCHAR* accept, DWORD* status, int followRedirects,
                  int errorDocument);
    // Up to four attempts while the server answers 500-504 (501 only while
    // retryNotImplemented).
    DWORD SendWithRetry(const WCHAR* method, const WCHAR* path, const void* body, DWORD length, uint64_t total,
                        CBuf* response, const WCHAR* accept, DWORD* status, int redirectDepth, int errorDocument);
    DWORD Send(const WCHAR* method, const WCHAR* path, const void* body, DWORD length, uint64_t total, CBuf* response,
               const WCHAR* accept, DWORD* status, int redirectDepth, int errorDocument);
    DWORD SendForStatus(const WCHAR* method, const WCHAR* path, DWORD* status, int errorDocument);
    DWORD ReceiveStatus(DWORD* status);
    // 0 success (an accepted 3xx becomes 200), 1 no status, else the error.
    DWORD CheckStatus(DWORD* status);
    // 0, 1 without a request, or the error; four zero bytes end the body.
    // errorDocument 1: the message of an error document becomes the error
    // text (the server's code is logged beside it); 2: the status line followed
    // by the server's code and message becomes the text (a body that is no
    // error document is only logged, level 3).
    DWORD ReadResponseBody(CBuf* response, int errorDocument);
    // The start of the last body read as an error document, for callers
    // that tell service-specific refusals apart.
    std::string errorBody;
    int GetResponseHeaders(CHttpExtHeaders* target);
    int QueryResponseHeader(DWORD query, std::u16string& out);
    static DWORD PickAuthScheme(DWORD supported);
    DWORD SetErrorText(const WCHAR* text, const WCHAR* context);
    // code 0: the thread's last error.
    DWORD SetWinHttpError(DWORD code, const WCHAR* context);
    void CloseRequest();
    void Close();   // never throws; may be called from another thread
    // From another thread: ends the call or body transfer in progress by
    // closing the open request's handle; frees nothing. Connect clears it.
    void Cancel();

    // The header text of the request about to be sent, from the request's
    // own header set; signing back-ends add their signature here.
    virtual void FormatRequestHeaders(const WCHAR* method, const WCHAR* path, const void* body, DWORD length,
                                      std::u16string& out);

    // A call of the owner's thread in progress: a caller that moves a body
    // through GetCurrentRequest() itself holds one, so that Close from
    // another thread only ends the transfer and frees nothing under it.
    struct Busy {
        explicit Busy(CHttpRequest& r);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
        CHttpRequest& r;
    };

    VYK_WINHTTP::CHttpFile* GetCurrentRequest() const { return m_request.get(); }
    const std::u16string& GetRequestUrl() const { return m_requestUrl; }

    std::u16string serverUser;         // server authentication (401)
    std::u16string serverPassword;
    std::u16string clientCertSubject;  // searched in the user's certificate store
    int followRedirects = 1;
    int traceLevel = 1;       // 1: request line and error documents; 2: header block too
    int useProxySettings = 1;
    int retries = 3;            // further attempts after a 500-504 answer
    // false: a 501 answer ends the attempts, for a call a server may lack
    // (it says so at once and would say it again after every pause).
    bool retryNotImplemented = true;
    // 1: a redirect status without a usable Location is sent again, four
    // times at most, then fails with status 550.
    int resendRedirects = 0;
    // Above 0: that many time-outs in a row fail with their text; the next
    // ones give -15 without text. An answer resets the count.
    int timeoutLimit = 0;
    DWORD timeoutsMs[4] = {180000, 270000, 180000, 270000};   // resolve, connect, send, receive
    // Time-outs since the last answer (counted while timeoutLimit is above 0).
    int TimeoutsInARow() const { return m_timeouts; }
    CHttpProxyInfo proxyInfo;
    // Set by the owner only after the user accepted this server's
    // certificate; the acceptance holds for that one certificate only.
    bool acceptCertErrors = false;
    // The CA bundle trusted in place of the system's (empty: the system's).
    std::u16string caFile;
    std::u16string acceptedThumbprint;
    // Basic credentials go only over TLS: a plain-HTTP server that offers
    // nothing else gets none, and the answer stays its 401.
    bool basicOnlyOverTls = false;
    bool basicRefused = false;   // the last request ended so
    // The WinHTTP error of the last send that got no answer, else 0.
    DWORD lastSendError = 0;

private:
    struct Target {
        std::u16string host;
        INTERNET_PORT port = 80;
        int scheme = 1;
    };
    DWORD SendTo(const Target& target, bool foreign, const WCHAR* method, const WCHAR* path, const void* body,
                 DWORD length, uint64_t total, CBuf* response, const WCHAR* accept, DWORD* status, int redirectDepth,
                 int errorDocument);
    DWORD FollowLocation(const Target& from, bool foreign, const std::u16string& location, const WCHAR* method,
                         const void* body, DWORD length, uint64_t total, CBuf* response, DWORD* status,
                         int redirectDepth, int errorDocument);
    bool OpenConnection(const Target& target);
    void ChooseProxy();
    void ApplyRedirectPolicy();
    void Log(int level, const std::u16string& text);
    bool UseClientCertificate();

    std::unique_ptr<VYK_WINHTTP::CInternetSession> m_session;
    std::unique_ptr<VYK_WINHTTP::CHttpConnection> m_connection;
    std::unique_ptr<VYK_WINHTTP::CHttpFile> m_request;
    Target m_connected;   // where m_connection goes
    std::u16string m_requestUrl;
    std::u16string m_statusLine;   // of the last answer, for error texts
    DWORD m_documentError = 0;     // the text an error document gave (errorDocument 2)
    Target m_home;        // the server Connect named
    DWORD m_proxyScheme = 0;
    DWORD m_serverScheme = 0;
    std::atomic<bool> m_cancelled{false};
    // The owner's call in progress, so that Close from another thread only
    // ends it (the objects are freed by the owner).
    std::atomic<int> m_busy{0};
    int m_timeouts = 0;
    std::atomic<std::thread::id> m_owner{};
    std::atomic<HINTERNET> m_activeHandle{nullptr};
    IFileSysNotify* m_sink = nullptr;
    uint64_t m_cookie = 0;
};

// A header of the answer the request holds ("" when it has none).
std::u16string ResponseHeader(CHttpRequest& request, const WCHAR* name);
