/*
 * Implements a set of WinHTTP calls on top of libcurl and OpenSSL, with handles that are numbers
 * in a table of shared objects. A request keeps its connection and session alive, and reads its
 * settings from both. WinHttpSendRequest has Start build a libcurl transfer, and Drive then pumps
 * it on the calling thread until the state a call waits for is reached. Between calls nothing
 * moves, so the caller sends, writes any remaining body, receives the response and then reads
 * headers and data. The libcurl callbacks and the API functions meet in the fields of Request, and
 * failures are reported through the thread's last error.
 */
#include "platform/winhttp.h"

#include "platform/curllib.h"
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"

namespace {

// Find compares this tag before its static cast, so each derived class has to pass its own value
// to the Object constructor.
enum class Kind { Session, Connect, Request };

// The handle table stores objects through this base, so the destructor is virtual.
struct Object {
    Kind kind;
    // Set by WinHttpSendRequest and handed back unchanged to the status callback.
    DWORD_PTR context = 0;
    // Set by the closing thread while another may be inside a transfer. It is read without the
    // busy lock, so it has to be atomic.
    std::atomic<bool> cancelled{false};
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
};

// Timeouts and the redirect policy are copied into a request when it is opened, so later changes
// miss requests that already exist. The agent, proxy settings and connectTo are read when an
// exchange starts, and the callback at each notification.
struct Session : Object {
    Session() : Object(Kind::Session) {}
    std::string agent;
    DWORD accessType = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    std::string proxy, bypass;
    int connectMs = 60000, sendMs = 30000, receiveMs = 30000;
    DWORD redirectPolicy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WINHTTP_STATUS_CALLBACK callback = nullptr;
    // Mask of the status bits the callback wants; Notify drops the others.
    DWORD callbackFlags = 0;
    std::string connectTo;
};

struct Connection : Object {
    Connection() : Object(Kind::Connect) {}
    // A request's destructor cleans up its easy handle before it lets go of its connection
    // pointer, so no transfer still uses the share here. The mutex is a member and outlives this
    // body, which matters because libcurl may still call the lock functions during the cleanup.
    ~Connection() override
    {
        if (share) Curl().share_cleanup(share);
    }
    std::shared_ptr<Session> session;
    std::string host;
    INTERNET_PORT port = 0;
    // Plain requests of one connection handle keep their TCP connections
    // open for the next one (keep-alive), as WinHTTP does.
    CURLSH* share = nullptr;
    // Taken by libcurl through the two lock callbacks while it works on the shared connections. It
    // does not guard the creation of the share.
    std::mutex shareLock;
    // Creates the share on first use and takes no lock itself: Start calls it with g_handlesLock
    // held, so two requests cannot both create one. If creation fails it returns null, the request
    // runs without sharing, and the next call tries again.
    CURLSH* Share()
    {
        if (share) return share;
        share = Curl().share_init();
        if (!share) return nullptr;
        // The leading plus turns the lambda into a plain function pointer, which a variadic setopt
        // call needs.
        Curl().share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data, curl_lock_access, void* self) {
            static_cast<Connection*>(self)->shareLock.lock();
        });
        Curl().share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data, void* self) {
            static_cast<Connection*>(self)->shareLock.unlock();
        });
        Curl().share_setopt(share, CURLSHOPT_USERDATA, this);
        // Connections are the one kind of data shared here; cookies, for example, stay with each
        // transfer.
        Curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        return share;
    }
};

// A scheme of 0 means that no login is set, and Start then leaves the user and password unused.
struct Credentials {
    DWORD scheme = 0;
    std::string user, password;
};

// The fields up to the timeouts are settings that last from one send to the next. The rest
// describes the current exchange: Start clears the response side, while its callers prepare the
// body and the counters.
struct Request : Object {
    Request() : Object(Kind::Request) {}
    ~Request() override { Reset(); }

    std::shared_ptr<Connection> connection;
    std::shared_ptr<Session> session;
    // The handle's own number, kept because the status callback has to be given it.
    HINTERNET self = nullptr;
    std::string verb, url;
    bool secure = false;
    std::vector<std::string> headers;  // "Name: value"
    Credentials server, proxy;
    DWORD securityFlags = 0;
    std::string acceptedThumbprint, serverThumbprint, clientCertFile, connectTo, caFile;
    DWORD redirectPolicy = 0;
    int connectMs = 0, sendMs = 0, receiveMs = 0;

    // One exchange.
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* slist = nullptr;
    curl_slist* resolve = nullptr;
    std::string body;        // bytes not yet taken by the library
    std::string fullBody;    // whole body when it came with the send (redirects, auth rounds)
    bool fullBodyKnown = false;
    // The announced body length and the bytes already handed to libcurl. The difference, less what
    // still waits in body, is what WinHttpWriteData may accept.
    uint64_t total = 0, sent = 0;
    // Each pause direction has its own flag because curl_easy_pause sets both at once, so resuming
    // one has to restate the other.
    bool uploading = false, headSent = false, readPaused = false, recvPaused = false;
    std::string raw;         // the last response head, CR LF lines
    DWORD status = 0;
    std::string reason;
    std::string recv;
    // Bytes of recv before this index have been read by the caller, so the unread amount is
    // recv.size() - recvPos.
    size_t recvPos = 0;
    bool headersDone = false, done = false;
    CURLcode result = CURLE_OK;
    // First OpenSSL verification error of the exchange, 0 when there was none. MapError uses it to
    // tell certificate failures apart.
    long verifyError = 0;
    bool certRequested = false;
    // Redirects followed since the last send, not since the request was opened.
    int redirects = 0;
    // Held by sending, writing, receiving and reading for their whole run, so one thread at a time
    // drives the transfer. WinHttpCloseHandle merely tries it, so that it can close a handle whose
    // call is blocked.
    std::mutex busy;

    // libcurl wants the easy handle removed from the multi handle before either is cleaned up. The
    // two lists are freed last because the easy handle refers to them without a copy. Clearing the
    // pointers lets this run again, from Start and then from the destructor.
    void Reset()
    {
        if (multi && easy) Curl().multi_remove_handle(multi, easy);
        if (easy) Curl().easy_cleanup(easy);
        if (multi) Curl().multi_cleanup(multi);
        Curl().slist_free_all(slist);
        Curl().slist_free_all(resolve);
        easy = nullptr;
        multi = nullptr;
        slist = nullptr;
        resolve = nullptr;
    }
};

// Guards the handle table and also the creation of a connection's share.
std::mutex g_handlesLock;
// The table owns one reference to each open object. A running call holds another, so closing a
// handle does not free an object in use.
std::unordered_map<HINTERNET, std::shared_ptr<Object>> g_handles;
// Guards the two process-wide strings below.
std::mutex g_caLock;
std::string g_caFile;
std::string g_connectTo;

HINTERNET AddHandle(std::shared_ptr<Object> object)
{
    // Handle values are never reused, so a late second close from the
    // owner of a handle another thread closed cannot hit a newer handle.
    static std::atomic<uintptr_t> next{0x10000};
    // The first handle is 0x10000 and the next 0x10010, so a handle is not null. The atomic add
    // gives each thread its own number before the table is locked.
    HINTERNET h = reinterpret_cast<HINTERNET>(next.fetch_add(16));
    std::lock_guard lock(g_handlesLock);
    g_handles[h] = std::move(object);
    return h;
}

// T has to be the class that belongs to kind. The returned pointer keeps the object alive after
// the lock is released, even if another thread closes the handle. Null comes with one of two
// errors: handle not open, or handle of another type.
template <class T>
std::shared_ptr<T> Find(HINTERNET h, Kind kind)
{
    std::lock_guard lock(g_handlesLock);
    auto it = g_handles.find(h);
    if (it == g_handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (it->second->kind != kind) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(it->second);
}

// A handle of any kind; ERROR_INVALID_HANDLE when it is not open.
std::shared_ptr<Object> FindAny(HINTERNET h)
{
    std::lock_guard lock(g_handlesLock);
    auto it = g_handles.find(h);
    if (it == g_handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

// Null text gives an empty string. A length of DWORD(-1) counts up to the terminator; any other
// length is taken as it is, so that text needs no terminator.
std::string Utf8(LPCWSTR text, DWORD length = DWORD(-1))
{
    if (!text) return {};
    size_t n = 0;
    if (length == DWORD(-1) || length == 0xFFFFFFFF)
        while (text[n]) ++n;
    else
        n = length;
    return Utf8FromWide(std::u16string_view(text, n));
}

bool IEquals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    // tolower is undefined for negative values, so bytes of 0x80 and above go through unsigned
    // char first.
    for (size_t i = 0; i < a.size(); ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool IStarts(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && IEquals(text.substr(0, prefix.size()), prefix);
}

// Blanks before the colon are dropped, so "Accept : x" gives "Accept". A line without a colon is
// returned whole.
std::string HeaderName(const std::string& line)
{
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon == std::string::npos ? line.size() : colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    return name;
}

// The callback runs at once on the calling thread. Start and WinHttpReceiveResponse get here with
// the request's busy lock held, so the callback must not call a function that takes the same lock.
void Notify(Request& r, DWORD status)
{
    auto& s = *r.session;
    if (s.callback && (s.callbackFlags & status)) s.callback(r.self, r.context, status, nullptr, 0);
}

// ---- TLS: thumbprints and the pinned certificate ----------------------

int g_exIndex = -1;
std::once_flag g_exOnce;

// SHA-256 of the encoded certificate as 64 lower-case hex digits, high half of each byte first, so
// 0xAF becomes "af". A missing certificate or a failed digest gives an empty string, which cannot
// match a pinned value because VerifyCallback skips empty pins.
std::string Thumbprint(X509* cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!cert || !X509_digest(cert, EVP_sha256(), md, &n)) return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// OpenSSL calls this during the chain check with its own verdict in ok. Returning 1 lets the
// handshake go on and 0 ends it.
int VerifyCallback(int ok, X509_STORE_CTX* store)
{
    // OpenSSL passes no user pointer here, so the request is found by going from the store to the
    // SSL object and on to its context.
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* r = ssl ? static_cast<Request*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), g_exIndex)) : nullptr;
    if (!r) return ok;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    // Recorded before the verdict is looked at, so the thumbprint can also be queried after a
    // refused handshake. The leaf is used, not the certificate being checked, because the callback
    // may be reporting on an issuer.
    if (leaf) r->serverThumbprint = Thumbprint(leaf);
    if (ok) return 1;
    // The one certificate the user accepted passes; any other stays refused.
    if (!r->acceptedThumbprint.empty() && IEquals(r->acceptedThumbprint, r->serverThumbprint)) {
        // Returning 1 alone would leave the old error as the final verify result, and the
        // connection could still be refused.
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    // Keeps the first failure of the exchange, the one MapError translates.
    if (!r->verifyError) r->verifyError = X509_STORE_CTX_get_error(store);
    return 0;
}

// OpenSSL calls this when the server asks for a client certificate. Returning 0 continues without
// one, and the flag lets MapError explain a later failure as a missing certificate.
int ClientCertCallback(SSL* ssl, X509**, EVP_PKEY**)
{
    auto* r = static_cast<Request*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), g_exIndex));
    if (r) r->certRequested = true;
    return 0;
}

// libcurl calls this for a new TLS context before the handshake. It attaches the request, installs
// VerifyCallback and sets the name or address that the certificate has to match.
CURLcode SslCtxFunction(CURL*, void* sslctx, void* user)
{
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    auto* r = static_cast<Request*>(user);
    SSL_CTX_set_ex_data(ctx, g_exIndex, r);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyCallback);
    // With a client certificate file libcurl supplies the certificate, so there is no unanswered
    // demand to record.
    if (r->clientCertFile.empty()) SSL_CTX_set_client_cert_cb(ctx, ClientCertCallback);
    // The host is checked by OpenSSL inside the verification, so that a
    // pinned certificate with another name is decided in one place.
    CURLU* u = Curl().url();
    char* host = nullptr;
    if (Curl().url_set(u, CURLUPART_URL, r->url.c_str(), 0) == CURLUE_OK &&
        Curl().url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        std::string h = host;
        // OpenSSL takes a bare address, so "[::1]" becomes "::1": of 5 characters, the 3 from
        // index 1 are kept.
        if (h.size() > 2 && h.front() == '[') h = h.substr(1, h.size() - 2);
        X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
        // The first call fails when the text is not an IP address, and the text is then set as a
        // host name. A length of 0 makes OpenSSL measure the string itself.
        if (!X509_VERIFY_PARAM_set1_ip_asc(param, h.c_str())) X509_VERIFY_PARAM_set1_host(param, h.c_str(), 0);
    }
    Curl().free(host);
    Curl().url_cleanup(u);
    return CURLE_OK;
}

// ---- transfer callbacks ----------------------------------------------

size_t ReadCallback(char* buffer, size_t size, size_t count, void* user)
{
    auto* r = static_cast<Request*>(user);
    // The abort ends the transfer with an error, which MapError reports as cancelled because the
    // flag is checked first there.
    if (r->cancelled) return CURL_READFUNC_ABORT;
    // Set even if no body bytes are waiting, so that WinHttpSendRequest can return and let the
    // caller supply them.
    r->headSent = true;
    if (r->body.empty()) {
        // Returning 0 means the end of the body. With total 100 and sent 40 more has to come, so
        // the upload pauses until WinHttpWriteData appends data and resumes it.
        if (r->sent >= r->total) return 0;
        r->readPaused = true;
        return CURL_READFUNC_PAUSE;
    }
    size_t n = std::min(size * count, r->body.size());
    memcpy(buffer, r->body.data(), n);
    r->body.erase(0, n);
    r->sent += n;
    return n;
}

// libcurl asks for this when it has to send the body again, for example in another login round. It
// works if the whole body came with the send. An offset equal to the size is allowed and leaves
// nothing to send.
int SeekCallback(void* user, curl_off_t offset, int origin)
{
    auto* r = static_cast<Request*>(user);
    if (origin != SEEK_SET || !r->fullBodyKnown || offset < 0 || size_t(offset) > r->fullBody.size())
        return CURL_SEEKFUNC_CANTSEEK;
    r->body = r->fullBody.substr(size_t(offset));
    // Has to follow body, or ReadCallback would misjudge how much is still to come.
    r->sent = uint64_t(offset);
    return CURL_SEEKFUNC_OK;
}

// Receives the head one line at a time. A status line starts a new head and drops the previous
// one, so after an interim answer, a proxy's tunnel reply or a login round the last head remains.
// Returning fewer bytes than were given makes libcurl fail the transfer.
size_t HeaderCallback(char* data, size_t size, size_t count, void* user)
{
    auto* r = static_cast<Request*>(user);
    if (r->cancelled) return 0;
    std::string_view line(data, size * count);
    if (IStarts(line, "HTTP/")) {
        r->raw.clear();
        r->status = 0;
        r->reason.clear();
        size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            // In "HTTP/1.1 404 Not Found" the first space is at 8, so the three characters from 9
            // give 404. The second space is at 12 and the reason starts after it. Without a second
            // space the reason stays empty.
            r->status = DWORD(strtoul(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10));
            size_t sp2 = line.find(' ', sp + 1);
            if (sp2 != std::string_view::npos) {
                std::string_view rest = line.substr(sp2 + 1);
                while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
                r->reason = rest;
            }
        }
    }
    // The status line and the closing blank line are stored too, because the raw header queries
    // return them.
    r->raw.append(line);
    return size * count;
}

// Unread bytes at which receiving pauses, 262144. Without a limit a slow reader would have the
// whole response held in memory.
constexpr size_t kRecvHigh = 256 * 1024;

size_t WriteCallback(char* data, size_t size, size_t count, void* user)
{
    auto* r = static_cast<Request*>(user);
    if (r->cancelled) return 0;
    // Body bytes prove that the head is complete. An answer without a body does not come through
    // here, so Drive sets the flag when the transfer ends.
    r->headersDone = true;
    // Tested before the append, so 262143 unread bytes still accept one more block and the buffer
    // can pass the mark by that block. libcurl keeps a block refused with a pause and delivers it
    // again after the resume.
    if (r->recv.size() - r->recvPos >= kRecvHigh) {
        r->recvPaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Storage is reclaimed when everything has been read; until then the index must keep pointing
    // at the same byte.
    if (r->recvPos > 0 && r->recvPos == r->recv.size()) {
        r->recv.clear();
        r->recvPos = 0;
    }
    r->recv.append(data, size * count);
    return size * count;
}

// Turns the libcurl result into a WinHTTP error. The order of the tests matters: a cancelled call
// can end with several result codes, and a demand for a client certificate can look like a plain
// connection loss.
DWORD MapError(const Request& r)
{
    if (r.cancelled) return ERROR_WINHTTP_OPERATION_CANCELLED;
    // With TLS 1.3 a server that insists on a client certificate drops the
    // connection after the handshake, when the request is already out.
    if (r.certRequested && r.clientCertFile.empty() &&
        (r.result == CURLE_RECV_ERROR || r.result == CURLE_SEND_ERROR || r.result == CURLE_GOT_NOTHING))
        return ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED;
    switch (r.result) {
    case CURLE_OK: return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT: return ERROR_WINHTTP_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_WINHTTP_TIMEOUT;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR: return r.cancelled ? ERROR_WINHTTP_OPERATION_CANCELLED : ERROR_WINHTTP_INTERNAL_ERROR;
    case CURLE_TOO_MANY_REDIRECTS: return ERROR_WINHTTP_REDIRECT_FAILED;
    case CURLE_LOGIN_DENIED: return ERROR_WINHTTP_LOGIN_FAILURE;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        if (r.certRequested && r.clientCertFile.empty()) return ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED;
        // A value of 0 means that no certificate check failed, so the handshake broke for some
        // other reason and gets the general error.
        switch (r.verifyError) {
        case 0: return ERROR_WINHTTP_SECURE_FAILURE;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: return ERROR_WINHTTP_SECURE_CERT_CN_INVALID;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID: return ERROR_WINHTTP_SECURE_CERT_DATE_INVALID;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return ERROR_WINHTTP_SECURE_INVALID_CA;
        case X509_V_ERR_UNABLE_TO_GET_CRL:
        case X509_V_ERR_CERT_REVOKED: return ERROR_WINHTTP_SECURE_CERT_REV_FAILED;
        default: return ERROR_WINHTTP_SECURE_FAILURE;
        }
    default: return ERROR_WINHTTP_CONNECTION_ERROR;
    }
}

// Runs the transfer until pred() holds or it ends. Returns false with the
// thread error set when the transfer failed before pred() held.
template <class Pred>
bool Drive(Request& r, int idleMs, Pred pred)
{
    // The limit is on idle time, not on the whole transfer: progress restarts the clock, so a slow
    // but steady download does not run out.
    auto last = std::chrono::steady_clock::now();
    // Adds up the buffered response, the sent body and the head. Any change in the sum counts as
    // progress, also a drop when a buffer is cleared.
    size_t seen = r.recv.size() + r.sent + r.raw.size();
    for (;;) {
        // Tested before any network work, so a call whose data is already buffered returns at
        // once.
        if (pred()) return true;
        if (r.cancelled) {
            SetLastError(ERROR_WINHTTP_OPERATION_CANCELLED);
            return false;
        }
        if (r.done) {
            if (r.result == CURLE_OK && pred()) return true;
            if (r.result == CURLE_OK && r.headersDone) return true;
            SetLastError(r.result == CURLE_OK && r.status ? ERROR_WINHTTP_INCORRECT_HANDLE_STATE : MapError(r));
            return false;
        }
        int running = 0;
        // The read, write and header callbacks run inside this call, on this thread and under the
        // caller's busy lock.
        Curl().multi_perform(r.multi, &running);
        int left = 0;
        while (CURLMsg* m = Curl().multi_info_read(r.multi, &left))
            if (m->msg == CURLMSG_DONE) {
                r.done = true;
                r.result = m->data.result;
                if (r.result != CURLE_OK && r.status == 407) {
                    // A proxy that refused the tunnel: its 407 is the answer,
                    // as WinHTTP reports it, so that the caller can log on.
                    long connect = 0;
                    // The connect code tells the tunnel's own 407 apart from one that came as an
                    // ordinary response.
                    Curl().easy_getinfo(r.easy, CURLINFO_HTTP_CONNECTCODE, &connect);
                    if (connect == 407) r.result = CURLE_OK;
                }
                // An answer without a body ends without calling WriteCallback, so a successful end
                // also counts as a complete head.
                r.headersDone = r.headersDone || r.result == CURLE_OK;
            }
        // Goes back to the tests at the top without waiting in the poll below.
        if (r.done || pred()) continue;
        size_t now = r.recv.size() + r.sent + r.raw.size();
        if (now != seen) {
            seen = now;
            last = std::chrono::steady_clock::now();
        } else if (idleMs > 0 && std::chrono::steady_clock::now() - last > std::chrono::milliseconds(idleMs)) {
            // The transfer is left as it is and not marked done, so a later call can go on driving
            // it.
            SetLastError(ERROR_WINHTTP_TIMEOUT);
            return false;
        }
        // Waits at most 200 ms, so cancellation and the idle limit are noticed within about that
        // time. WinHttpCloseHandle cuts the wait short with a wakeup.
        Curl().multi_poll(r.multi, nullptr, 0, 200, nullptr);
    }
}

std::string ProxyUrl(const std::string& setting, bool secure)
{
    // "host:port", or per scheme "http=host:port;https=host:port".
    std::string pick, fallback;
    size_t start = 0;
    while (start <= setting.size()) {
        size_t end = setting.find_first_of("; ", start);
        if (end == std::string::npos) end = setting.size();
        std::string item = setting.substr(start, end - start);
        // When the last item ends at the end of the text this moves start past it, which is what
        // ends the loop.
        start = end + 1;
        if (item.empty()) continue;
        size_t eq = item.find('=');
        if (eq == std::string::npos) {
            if (fallback.empty()) fallback = item;
        } else if (IEquals(item.substr(0, eq), secure ? "https" : "http")) {
            pick = item.substr(eq + 1);
        }
    }
    std::string p = pick.empty() ? fallback : pick;
    if (!p.empty() && p.find("://") == std::string::npos) p = "http://" + p;
    return p;
}

// Rewrites a WinHTTP bypass list in the comma-separated form libcurl reads. "*.corp;other" becomes
// ".corp,other", and "<local>" becomes three loopback names.
std::string NoProxyList(const std::string& bypass)
{
    std::string out;
    size_t start = 0;
    while (start <= bypass.size()) {
        size_t end = bypass.find_first_of("; ,", start);
        if (end == std::string::npos) end = bypass.size();
        std::string item = bypass.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        if (item == "<local>") item = "localhost,127.0.0.1,::1";
        if (item.rfind("*.", 0) == 0) item = item.substr(1);
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

// CURLAUTH_NONE also marks an unknown scheme, and WinHttpSetCredentials refuses a scheme on that
// result.
long CurlAuth(DWORD scheme)
{
    switch (scheme) {
    case WINHTTP_AUTH_SCHEME_BASIC: return CURLAUTH_BASIC;
    case WINHTTP_AUTH_SCHEME_DIGEST: return CURLAUTH_DIGEST;
    case WINHTTP_AUTH_SCHEME_NTLM: return CURLAUTH_NTLM;
    case WINHTTP_AUTH_SCHEME_NEGOTIATE: return CURLAUTH_NEGOTIATE;
    default: return CURLAUTH_NONE;
    }
}

// Sets up one exchange of r (its url, verb, headers and body) and starts it.
bool Start(Request& r)
{
    // Ends any earlier exchange, so a request can be sent again for a login or a redirect. The
    // body, total and sent are not touched here: the caller has to set them first.
    r.Reset();
    // One slot serves the whole process and has to exist before SslCtxFunction can run.
    std::call_once(g_exOnce, [] { g_exIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    r.easy = Curl().easy_init();
    r.multi = Curl().multi_init();
    // If just one of the two was created it stays in the request, and the next Reset frees it.
    if (!r.easy || !r.multi) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    r.raw.clear();
    r.status = 0;
    r.reason.clear();
    r.recv.clear();
    r.recvPos = 0;
    r.headersDone = r.done = r.headSent = r.readPaused = r.recvPaused = false;
    r.result = CURLE_OK;
    r.verifyError = 0;
    r.certRequested = false;
    r.serverThumbprint.clear();

    CURL* e = r.easy;
    Curl().easy_setopt(e, CURLOPT_URL, r.url.c_str());
    Curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, which do not suit a program with several
    // threads.
    Curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // FollowRedirects does this work, because it also applies the policy and removes credentials
    // when the host changes.
    Curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    if (!r.session->agent.empty()) Curl().easy_setopt(e, CURLOPT_USERAGENT, r.session->agent.c_str());
    // Zero selects libcurl's built-in connect limit, not an endless wait.
    Curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(r.connectMs > 0 ? r.connectMs : 0));
    Curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, HeaderCallback);
    Curl().easy_setopt(e, CURLOPT_HEADERDATA, &r);
    Curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteCallback);
    Curl().easy_setopt(e, CURLOPT_WRITEDATA, &r);
    Curl().easy_setopt(e, CURLOPT_READFUNCTION, ReadCallback);
    Curl().easy_setopt(e, CURLOPT_READDATA, &r);
    Curl().easy_setopt(e, CURLOPT_SEEKFUNCTION, SeekCallback);
    Curl().easy_setopt(e, CURLOPT_SEEKDATA, &r);
    // Compressed bodies are passed on as received, so the byte count agrees with the
    // Content-Length the caller can query.
    Curl().easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);

    // TLS: the system store plus the test CA; peer always verified.
    Curl().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    Curl().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);  // checked in SslCtxFunction
    Curl().easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, SslCtxFunction);
    Curl().easy_setopt(e, CURLOPT_SSL_CTX_DATA, &r);
    // A resumed TLS session skips the certificate check, so VerifyCallback would not run and there
    // would be no thumbprint.
    Curl().easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    {
        // libcurl copies string options, so the lock is needed no longer than the call itself. A
        // file set on the request wins over the process-wide one.
        std::lock_guard lock(g_caLock);
        if (!r.caFile.empty())
            Curl().easy_setopt(e, CURLOPT_CAINFO, r.caFile.c_str());
        else if (!g_caFile.empty())
            Curl().easy_setopt(e, CURLOPT_CAINFO, g_caFile.c_str());
    }
    // The same file is given for both, so it has to hold the certificate and its private key.
    if (!r.clientCertFile.empty()) {
        Curl().easy_setopt(e, CURLOPT_SSLCERT, r.clientCertFile.c_str());
        Curl().easy_setopt(e, CURLOPT_SSLKEY, r.clientCertFile.c_str());
    }

    // Proxy.
    const Session& s = *r.session;
    // Any access type other than the two handled here leaves the choice to libcurl, which then
    // reads its proxy environment variables.
    if (s.accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        Curl().easy_setopt(e, CURLOPT_PROXY, ProxyUrl(s.proxy, r.secure).c_str());
        std::string noProxy = NoProxyList(s.bypass);
        Curl().easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());
    } else if (s.accessType == WINHTTP_ACCESS_TYPE_NO_PROXY) {
        Curl().easy_setopt(e, CURLOPT_PROXY, "");
    }
    if (r.proxy.scheme) {
        Curl().easy_setopt(e, CURLOPT_PROXYAUTH, CurlAuth(r.proxy.scheme));
        Curl().easy_setopt(e, CURLOPT_PROXYUSERNAME, r.proxy.user.c_str());
        Curl().easy_setopt(e, CURLOPT_PROXYPASSWORD, r.proxy.password.c_str());
    }
    if (r.server.scheme) {
        Curl().easy_setopt(e, CURLOPT_HTTPAUTH, CurlAuth(r.server.scheme));
        Curl().easy_setopt(e, CURLOPT_USERNAME, r.server.user.c_str());
        Curl().easy_setopt(e, CURLOPT_PASSWORD, r.server.password.c_str());
    }

    // Test hook: chosen host:port pairs go to the loopback address.
    std::string map = !r.connectTo.empty() ? r.connectTo : s.connectTo;
    if (map.empty()) {
        std::lock_guard lock(g_caLock);
        map = g_connectTo;
    }
    size_t start = 0;
    while (start < map.size()) {
        size_t end = map.find(',', start);
        if (end == std::string::npos) end = map.size();
        std::string item = map.substr(start, end - start);
        start = end + 1;
        // "host:port", or "host:port:toport" when the loopback server
        // listens elsewhere (a real service's 443 on a test port).
        size_t colon = item.find(':');
        if (colon == std::string::npos) continue;
        std::string port = item.substr(colon + 1), to = port;
        // The target port has to be copied out before the string is cut. "h:443:8443" gives port
        // 443 and target 8443; "h:443" uses 443 for both.
        if (size_t second = port.find(':'); second != std::string::npos) {
            to = port.substr(second + 1);
            port.resize(second);
        }
        std::string entry = item.substr(0, colon) + ":" + port + ":127.0.0.1:" + to;
        // This changes just where the TCP connection goes; the URL, the Host header and the
        // certificate check keep the original name.
        r.resolve = Curl().slist_append(r.resolve, entry.c_str());
    }
    // libcurl keeps a pointer to this list, so it stays with the request until Reset.
    if (r.resolve) Curl().easy_setopt(e, CURLOPT_CONNECT_TO, r.resolve);
    // Only plain requests without a proxy or a login share connections: a
    // TLS peer's check and connection-bound logins stay per request.
    if (!r.secure && s.accessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY && !r.proxy.scheme && !r.server.scheme) {
        // Share creates its object without a lock of its own, and two requests of one connection
        // can get here together.
        std::lock_guard lock(g_handlesLock);
        if (CURLSH* shared = r.connection->Share()) Curl().easy_setopt(e, CURLOPT_SHARE, shared);
    }

    // Method and body. A Content-Length of the caller declares a streamed
    // body that WinHTTP's 32-bit total cannot carry.
    std::vector<std::string> lines;
    uint64_t declared = 0;
    bool hasDeclared = false;
    for (const auto& h : r.headers) {
        // Taken out of the list because libcurl writes this header itself from the size set below;
        // leaving it in would send it twice.
        if (IEquals(HeaderName(h), "Content-Length")) {
            declared = strtoull(h.substr(h.find(':') + 1).c_str(), nullptr, 10);
            hasDeclared = true;
            continue;
        }
        lines.push_back(h);
    }
    // With a total of 0 and a header of 5000000000, the total becomes 5000000000, which is above
    // the 32-bit limit of 4294967295.
    if (r.total == 0 && hasDeclared) r.total = declared;
    // PUT and POST count as uploads even with an empty body, so that a length of 0 is announced.
    r.uploading = r.total > 0 || IEquals(r.verb, "PUT") || IEquals(r.verb, "POST");
    // Tells libcurl to expect no body in the answer; a custom verb alone would leave it waiting
    // for one.
    if (IEquals(r.verb, "HEAD")) {
        Curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
        r.uploading = false;
    } else if (IEquals(r.verb, "GET") && r.total == 0) {
        Curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
        r.uploading = false;
    } else if (r.uploading) {
        Curl().easy_setopt(e, CURLOPT_UPLOAD, 1L);
        Curl().easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(r.total));
        // Upload mode would send PUT, so the caller's verb is put back.
        Curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.verb.c_str());
    } else {
        Curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.verb.c_str());
    }
    // A name with nothing after the colon removes libcurl's own Expect header, and with it the
    // wait for an interim answer before a larger body.
    lines.push_back("Expect:");
    for (const auto& h : lines) r.slist = Curl().slist_append(r.slist, h.c_str());
    Curl().easy_setopt(e, CURLOPT_HTTPHEADER, r.slist);

    Notify(r, WINHTTP_CALLBACK_STATUS_SENDING_REQUEST);
    // This registers the transfer; bytes begin to move when Drive calls multi_perform.
    Curl().multi_add_handle(r.multi, e);
    return true;
}

// Other 3xx codes, such as 304, go to the caller as ordinary answers.
bool IsRedirect(DWORD status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Finds the header with this name at the given position, counted from 0, and trims blanks around
// its value. The found flag tells a missing header from an empty value.
std::string RawHeader(const std::string& raw, std::string_view name, DWORD index, bool* found)
{
    *found = false;
    DWORD n = 0;
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t end = raw.find('\n', pos);
        if (end == std::string::npos) end = raw.size();
        std::string line = raw.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(':');
        // The status line is skipped because its reason text could contain a colon.
        if (colon == std::string::npos || IStarts(line, "HTTP/")) continue;
        if (!IEquals(HeaderName(line), name)) continue;
        // With index 1 the first match is passed over as 0 < 1, and the second is returned because
        // 1 < 1 is false.
        if (n++ < index) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        *found = true;
        return value;
    }
    return {};
}

// Without a colon find returns npos, so the whole text comes back and callers have to compare the
// result with known schemes.
std::string SchemeOf(const std::string& url) { return url.substr(0, url.find(':')); }

std::string HostOf(const std::string& url)
{
    CURLU* u = Curl().url();
    char* host = nullptr;
    char* port = nullptr;
    std::string out;
    if (Curl().url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        Curl().url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        out = host;
        if (Curl().url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) out += std::string(":") + port;
    }
    Curl().free(host);
    Curl().free(port);
    Curl().url_cleanup(u);
    for (auto& c : out) c = char(tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Headers that carry a credential or a signature and never go to another host.
bool WinHttpIsCredentialHeader(std::string_view name)
{
    static const char* const kNames[] = {"authorization", "proxy-authorization", "cookie", "x-auth-token",
                                         "x-storage-token", "x-amz-security-token", "x-amz-content-sha256",
                                         "x-amz-date"};
    for (const char* n : kNames)
        if (IEquals(name, n)) return true;
    // The prefixes cover whole families of signed storage headers, including names not listed
    // above.
    return IStarts(name, "x-amz-") || IStarts(name, "x-goog-") || IStarts(name, "x-ms-");
}

namespace {

// Follows the answer's Location as the redirect policy allows. False with
// the thread error set when the redirect is refused or fails.
bool FollowRedirects(Request& r)
{
    // Each turn runs one full exchange, so the status tested here is that of the newest answer.
    while (r.redirectPolicy != WINHTTP_OPTION_REDIRECT_POLICY_NEVER && IsRedirect(r.status)) {
        bool found = false;
        std::string location = RawHeader(r.raw, "Location", 0, &found);
        // A redirect without a target is handed to the caller as the final answer, not as an
        // error.
        if (!found || location.empty()) return true;
        // A body streamed by the caller cannot be sent again.
        if (!r.fullBodyKnown && r.total > 0 && r.status != 303) return true;
        // Counts before it compares, so ten redirects are followed and the eleventh fails.
        if (++r.redirects > 10) {
            SetLastError(ERROR_WINHTTP_REDIRECT_FAILED);
            return false;
        }
        CURLU* u = Curl().url();
        char* next = nullptr;
        bool ok = Curl().url_set(u, CURLUPART_URL, r.url.c_str(), 0) == CURLUE_OK &&
                  Curl().url_set(u, CURLUPART_URL, location.c_str(), CURLU_GUESS_SCHEME) == CURLUE_OK &&
                  Curl().url_get(u, CURLUPART_URL, &next, 0) == CURLUE_OK;
        std::string target = ok ? next : "";
        Curl().free(next);
        Curl().url_cleanup(u);
        std::string scheme = SchemeOf(target);
        // Never from https to http, and only to web schemes.
        if (!ok || !(IEquals(scheme, "http") || IEquals(scheme, "https")) ||
            (r.secure && !IEquals(scheme, "https"))) {
            SetLastError(ERROR_WINHTTP_REDIRECT_FAILED);
            return false;
        }
        // The port is part of the comparison, so a move to another port also drops the
        // credentials. The proxy login stays, because the proxy does not change with the target.
        if (HostOf(target) != HostOf(r.url)) {
            std::vector<std::string> kept;
            for (const auto& h : r.headers)
                if (!WinHttpIsCredentialHeader(HeaderName(h))) kept.push_back(h);
            r.headers = kept;
            r.server = Credentials{};
        }
        // A 303 turns any verb into GET, while 301 and 302 do so for POST. Status 307 and 308 keep
        // the verb and send the body again.
        if (r.status == 303 || ((r.status == 301 || r.status == 302) && IEquals(r.verb, "POST"))) {
            r.verb = "GET";
            r.total = 0;
            r.fullBody.clear();
            // An empty body can be repeated, so a further redirect is not stopped by the test for
            // streamed bodies.
            r.fullBodyKnown = true;
        }
        r.secure = IEquals(scheme, "https");
        r.url = target;
        // ReadCallback used up the previous copy, so body and sent have to be restored before
        // Start.
        r.body = r.fullBody;
        r.sent = 0;
        if (!Start(r)) return false;
        if (!Drive(r, r.receiveMs, [&] { return r.headersDone; })) return false;
    }
    return true;
}

}  // namespace

HINTERNET WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR bypass, DWORD flags)
{
    static std::once_flag once;
    // libcurl's global setup has to come before its other use, and a session is the first handle a
    // caller needs.
    std::call_once(once, [] { Curl().global_init(CURL_GLOBAL_DEFAULT); });
    auto s = std::make_shared<Session>();
    s->agent = Utf8(agent);
    s->accessType = accessType;
    s->proxy = Utf8(proxy);
    s->bypass = Utf8(bypass);
    return AddHandle(s);
}

// Nothing goes over the network here; the host and port are stored for later requests. Port 0
// means the scheme's default, which WinHttpOpenRequest fills in once it knows whether the request
// is secure.
HINTERNET WinHttpConnect(HINTERNET session, LPCWSTR server, INTERNET_PORT port, DWORD)
{
    auto s = Find<Session>(session, Kind::Session);
    if (!s) return nullptr;
    if (!server || !*server) {
        SetLastError(ERROR_WINHTTP_INVALID_URL);
        return nullptr;
    }
    auto c = std::make_shared<Connection>();
    c->session = s;
    c->host = Utf8(server);
    c->port = port;
    return AddHandle(c);
}

// Builds the full URL and copies the session's timeouts and redirect policy, so the request has
// its own values from here on.
HINTERNET WinHttpOpenRequest(HINTERNET connect, LPCWSTR verb, LPCWSTR object, LPCWSTR, LPCWSTR referrer,
                             LPCWSTR* acceptTypes, DWORD flags)
{
    auto c = Find<Connection>(connect, Kind::Connect);
    if (!c) return nullptr;
    auto r = std::make_shared<Request>();
    r->connection = c;
    r->session = c->session;
    r->verb = verb && *verb ? Utf8(verb) : "GET";
    r->secure = (flags & WINHTTP_FLAG_SECURE) != 0;
    std::string path = object && *object ? Utf8(object) : "/";
    if (path[0] != '/') path = "/" + path;
    std::string host = c->host;
    // A bare IPv6 address needs brackets before a port can follow, so "::1" becomes "[::1]".
    if (host.find(':') != std::string::npos && host[0] != '[') host = "[" + host + "]";
    INTERNET_PORT port = c->port ? c->port : (r->secure ? 443 : 80);
    r->url = std::string(r->secure ? "https://" : "http://") + host + ":" + std::to_string(port) + path;
    r->redirectPolicy = c->session->redirectPolicy;
    r->connectMs = c->session->connectMs;
    r->sendMs = c->session->sendMs;
    r->receiveMs = c->session->receiveMs;
    if (referrer && *referrer) r->headers.push_back("Referer: " + Utf8(referrer));
    if (acceptTypes && acceptTypes[0]) {
        std::string accept;
        for (LPCWSTR* a = acceptTypes; *a; ++a) accept += (accept.empty() ? "" : ", ") + Utf8(*a);
        r->headers.push_back("Accept: " + accept);
    }
    HINTERNET h = AddHandle(r);
    // The number exists only after the object is in the table, so it is stored afterwards.
    r->self = h;
    return h;
}

// Removes the handle under the lock and does the rest outside it. Closing a session or connection
// does not cancel its open requests, which hold their own references to it.
BOOL WinHttpCloseHandle(HINTERNET handle)
{
    std::shared_ptr<Object> object;
    {
        std::lock_guard lock(g_handlesLock);
        auto it = g_handles.find(handle);
        if (it == g_handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = it->second;
        g_handles.erase(it);
    }
    object->cancelled = true;
    if (object->kind == Kind::Request) {
        auto r = std::static_pointer_cast<Request>(object);
        // The handle has already left the table, so a lookup with it inside this callback fails
        // with ERROR_INVALID_HANDLE.
        Notify(*r, WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING);
        // A call blocked on another thread holds busy; wake its poll. The
        // object is freed when the last holder lets go of it.
        if (r->busy.try_lock()) {
            r->busy.unlock();
        } else if (CURLM* m = r->multi) {
            Curl().multi_wakeup(m);
        }
    }
    return TRUE;
}

// Requests read the callback through their session, so a change also reaches those already open.
// Null can be a valid previous value, which is why failure has a special return value.
WINHTTP_STATUS_CALLBACK WinHttpSetStatusCallback(HINTERNET handle, WINHTTP_STATUS_CALLBACK callback, DWORD flags,
                                                 DWORD_PTR)
{
    auto s = Find<Session>(handle, Kind::Session);
    if (!s) return WINHTTP_INVALID_STATUS_CALLBACK;
    WINHTTP_STATUS_CALLBACK previous = s->callback;
    s->callback = callback;
    s->callbackFlags = callback ? flags : 0;
    return previous;
}

BOOL WinHttpSetTimeouts(HINTERNET handle, int resolve, int connect, int send, int receive)
{
    std::shared_ptr<Object> o = FindAny(handle);
    if (!o) return FALSE;
    // libcurl has one limit for name lookup and connecting together, so the two are added: 5000
    // and 60000 give 65000. If either is zero or negative the result is 0.
    int c = (resolve > 0 && connect > 0) ? resolve + connect : 0;
    if (o->kind == Kind::Session) {
        auto s = std::static_pointer_cast<Session>(o);
        s->connectMs = c, s->sendMs = send, s->receiveMs = receive;
    } else if (o->kind == Kind::Request) {
        auto r = std::static_pointer_cast<Request>(o);
        r->connectMs = c, r->sendMs = send, r->receiveMs = receive;
    }
    return TRUE;
}

BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length)
{
    std::shared_ptr<Object> o = FindAny(handle);
    if (!o) return FALSE;
    auto dword = [&]() -> DWORD { return buffer && length >= 4 ? *static_cast<DWORD*>(buffer) : 0; };
    // Takes exactly length bytes, so the caller must not count a terminator or it becomes part of
    // the string.
    auto text = [&]() { return buffer ? std::string(static_cast<const char*>(buffer), length) : std::string(); };
    // At most one of these two is set; both are null for a connection handle.
    Session* s = o->kind == Kind::Session ? static_cast<Session*>(o.get()) : nullptr;
    Request* r = o->kind == Kind::Request ? static_cast<Request*>(o.get()) : nullptr;
    switch (option) {
    case WINHTTP_OPTION_REDIRECT_POLICY:
        if (s) s->redirectPolicy = dword();
        if (r) r->redirectPolicy = dword();
        return TRUE;
    case WINHTTP_OPTION_PROXY: {
        auto* info = static_cast<WINHTTP_PROXY_INFO*>(buffer);
        if (!s || !info) break;
        s->accessType = info->dwAccessType;
        s->proxy = Utf8(info->lpszProxy);
        s->bypass = Utf8(info->lpszProxyBypass);
        return TRUE;
    }
    case WINHTTP_OPTION_SECURITY_FLAGS:
        // Ignore flags never turn verification off here: only a pinned
        // thumbprint lets a failed certificate through.
        if (r) r->securityFlags = dword();
        return r != nullptr;
    case WINHTTP_OPTION_CLIENT_CERT_CONTEXT:
        // A null buffer means no client certificate, so a stored file name is dropped.
        if (r && !buffer) r->clientCertFile.clear();
        return r != nullptr;
    // Lets a user accept a refused certificate: the caller reads the server's thumbprint, stores
    // it here and sends the request again.
    case WINHTTP_OPTION_TVX_ACCEPTED_THUMBPRINT:
        if (r) r->acceptedThumbprint = text();
        return r != nullptr;
    case WINHTTP_OPTION_TVX_CLIENT_CERT_FILE:
        if (r) r->clientCertFile = text();
        return r != nullptr;
    case WINHTTP_OPTION_TVX_CA_FILE:
        if (r) r->caFile = text();
        return r != nullptr;
    case WINHTTP_OPTION_TVX_CONNECT_TO:
        if (s) s->connectTo = text();
        if (r) r->connectTo = text();
        return TRUE;
    default: break;
    }
    SetLastError(ERROR_WINHTTP_INVALID_OPTION);
    return FALSE;
}

// The length is capacity on entry and size on return. If the buffer is missing or too small, the
// needed size is stored and the call fails, so a caller can ask twice.
BOOL WinHttpQueryOption(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length)
{
    auto r = Find<Request>(handle, Kind::Request);
    if (!r || !length) return FALSE;
    std::string value;
    if (option == WINHTTP_OPTION_SECURITY_FLAGS) {
        if (!buffer || *length < 4) {
            *length = 4;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        *static_cast<DWORD*>(buffer) = r->securityFlags;
        *length = 4;
        return TRUE;
    }
    if (option != WINHTTP_OPTION_TVX_SERVER_THUMBPRINT) {
        SetLastError(ERROR_WINHTTP_INVALID_OPTION);
        return FALSE;
    }
    value = r->serverThumbprint;
    // The text is in single-byte characters. A thumbprint of 64 digits needs 65 bytes, but the
    // length reported on success is 64.
    if (!buffer || *length < value.size() + 1) {
        *length = DWORD(value.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(buffer, value.c_str(), value.size() + 1);
    *length = DWORD(value.size());
    return TRUE;
}

// Splits the text into lines and stores each one that has a colon. It does not take the busy lock,
// because WinHttpSendRequest calls it while holding that lock.
BOOL WinHttpAddRequestHeaders(HINTERNET request, LPCWSTR headers, DWORD length, DWORD modifiers)
{
    auto r = Find<Request>(request, Kind::Request);
    if (!r) return FALSE;
    std::string text = Utf8(headers, length);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find(':') == std::string::npos) continue;
        std::string name = HeaderName(line);
        // Also removes lines added earlier in this same call, so "X-A: 1" followed by "X-A: 2"
        // leaves the second. Without the flag duplicates are kept.
        if (modifiers & WINHTTP_ADDREQ_FLAG_REPLACE)
            std::erase_if(r->headers, [&](const std::string& h) { return IEquals(HeaderName(h), name); });
        r->headers.push_back(line);
    }
    return TRUE;
}

// Stores the login for the next Start, so after a 401 or 407 the caller sets it and sends again.
// An unknown scheme is refused here and leaves the earlier login unchanged.
BOOL WinHttpSetCredentials(HINTERNET request, DWORD target, DWORD scheme, LPCWSTR user, LPCWSTR password, LPVOID)
{
    auto r = Find<Request>(request, Kind::Request);
    if (!r) return FALSE;
    if (CurlAuth(scheme) == CURLAUTH_NONE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Credentials& c = target == WINHTTP_AUTH_TARGET_PROXY ? r->proxy : r->server;
    c.scheme = scheme;
    c.user = Utf8(user);
    c.password = Utf8(password);
    return TRUE;
}

BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID body, DWORD bodyLength,
                        DWORD totalLength, DWORD_PTR context)
{
    auto r = Find<Request>(request, Kind::Request);
    if (!r) return FALSE;
    std::lock_guard busy(r->busy);
    // With this flag a header passed again on a repeated send takes the place of the old one.
    if (headers && !WinHttpAddRequestHeaders(request, headers, headersLength, WINHTTP_ADDREQ_FLAG_REPLACE))
        return FALSE;
    r->context = context;
    r->body.assign(static_cast<const char*>(body ? body : ""), body ? bodyLength : 0);
    // With 10 body bytes given and a total of 100, the other 90 have to come through
    // WinHttpWriteData. A total smaller than the given body is raised to its size.
    r->total = std::max<uint64_t>(totalLength, r->body.size());
    r->fullBodyKnown = r->total == r->body.size();
    // A second copy is kept because ReadCallback consumes the first, and a redirect or login round
    // may need the whole body again.
    r->fullBody = r->fullBodyKnown ? r->body : std::string();
    r->sent = 0;
    r->redirects = 0;
    if (!Start(*r)) return FALSE;
    // With a body the call returns once the head is out (the library asks
    // for the first body bytes); the caller then writes the rest.
    if (r->uploading && r->total > 0)
        return Drive(*r, r->sendMs, [&] { return r->headSent || r->headersDone; }) ? TRUE : FALSE;
    // Without a body nothing has gone out yet; WinHttpReceiveResponse drives the transfer.
    return TRUE;
}

// Returns when libcurl has taken the data or the server has answered, so unsent data does not pile
// up from one call to the next.
BOOL WinHttpWriteData(HINTERNET request, LPCVOID buffer, DWORD count, LPDWORD written)
{
    auto r = Find<Request>(request, Kind::Request);
    if (written) *written = 0;
    if (!r) return FALSE;
    std::lock_guard busy(r->busy);
    if (!r->easy || !r->uploading) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    // With total 100, sent 40 and 10 bytes still waiting there is room for 50, so a write of 80 is
    // cut to 50.
    uint64_t room = r->total - r->sent - r->body.size();
    DWORD n = DWORD(std::min<uint64_t>(count, room));
    r->body.append(static_cast<const char*>(buffer), n);
    if (r->readPaused) {
        // The data is appended and the flag cleared before the resume, because libcurl may call
        // ReadCallback right there. It would pause again on an empty buffer.
        r->readPaused = false;
        Curl().easy_pause(r->easy, r->recvPaused ? CURLPAUSE_RECV : CURLPAUSE_CONT);
    }
    if (!Drive(*r, r->sendMs, [&] { return r->body.empty() || r->headersDone; })) return FALSE;
    // If 20 of 50 bytes were left, 30 are reported as written. The rest is dropped, as the answer
    // is already here.
    if (!r->body.empty()) {
        // The server answered before taking the whole body.
        n -= DWORD(std::min<size_t>(n, r->body.size()));
        r->body.clear();
    }
    if (written) *written = n;
    return TRUE;
}

BOOL WinHttpReceiveResponse(HINTERNET request, LPVOID)
{
    auto r = Find<Request>(request, Kind::Request);
    if (!r) return FALSE;
    std::lock_guard busy(r->busy);
    if (!r->easy) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    if (!Drive(*r, r->receiveMs, [&] { return r->headersDone; })) return FALSE;
    // The transfer ended without a status line that could be read, so there is no answer to
    // report.
    if (!r->status) {
        SetLastError(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
        return FALSE;
    }
    if (!FollowRedirects(*r)) return FALSE;
    Notify(*r, WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED);
    return TRUE;
}

BOOL WinHttpQueryHeaders(HINTERNET request, DWORD level, LPCWSTR name, LPVOID buffer, LPDWORD bufferLength,
                         LPDWORD index)
{
    auto r = Find<Request>(request, Kind::Request);
    if (!r) return FALSE;
    if (!bufferLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard busy(r->busy);
    if (!r->status) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    bool number = (level & WINHTTP_QUERY_FLAG_NUMBER) != 0;
    // The low 16 bits name the header and the bits above carry flags such as the one for a number.
    DWORD which = level & 0xFFFF;
    std::string value;
    bool found = true;
    DWORD idx = index ? *index : 0;
    switch (which) {
    case WINHTTP_QUERY_STATUS_CODE: value = std::to_string(r->status); break;
    case WINHTTP_QUERY_STATUS_TEXT: value = r->reason; break;
    case WINHTTP_QUERY_RAW_HEADERS_CRLF: value = r->raw; break;
    case WINHTTP_QUERY_RAW_HEADERS: {
        // Each line end becomes one NUL, so the blank line that closes the head adds a second one
        // to end the list.
        for (char c : r->raw)
            if (c != '\r') value += c == '\n' ? '\0' : c;
        break;
    }
    case WINHTTP_QUERY_CONTENT_TYPE: value = RawHeader(r->raw, "Content-Type", idx, &found); break;
    case WINHTTP_QUERY_CONTENT_LENGTH: value = RawHeader(r->raw, "Content-Length", idx, &found); break;
    case WINHTTP_QUERY_LOCATION: value = RawHeader(r->raw, "Location", idx, &found); break;
    case WINHTTP_QUERY_WWW_AUTHENTICATE: value = RawHeader(r->raw, "WWW-Authenticate", idx, &found); break;
    case WINHTTP_QUERY_PROXY_AUTHENTICATE: value = RawHeader(r->raw, "Proxy-Authenticate", idx, &found); break;
    case WINHTTP_QUERY_CUSTOM: value = RawHeader(r->raw, Utf8(name), idx, &found); break;
    default: SetLastError(ERROR_WINHTTP_INVALID_OPTION); return FALSE;
    }
    if (!found) {
        SetLastError(ERROR_WINHTTP_HEADER_NOT_FOUND);
        return FALSE;
    }
    if (number) {
        if (!buffer || *bufferLength < 4) {
            *bufferLength = 4;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        *static_cast<DWORD*>(buffer) = DWORD(strtoul(value.c_str(), nullptr, 10));
        *bufferLength = 4;
    } else {
        std::u16string wide = WideFromUtf8(value);
        // Sizes are in bytes: "abc" needs 8 with its terminator, and 6 is reported on success.
        DWORD need = DWORD((wide.size() + 1) * 2);
        if (!buffer || *bufferLength < need) {
            *bufferLength = need;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        memcpy(buffer, wide.c_str(), need);
        *bufferLength = need - 2;
    }
    // Moves on after a success only, so a caller can repeat the call to walk headers of one name
    // until it fails with not found.
    if (index) ++*index;
    return TRUE;
}

BOOL WinHttpQueryAuthSchemes(HINTERNET request, LPDWORD supported, LPDWORD first, LPDWORD target)
{
    auto r = Find<Request>(request, Kind::Request);
    if (!r) return FALSE;
    if (!supported || !first || !target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A 407 comes from the proxy and has its own header name; any other status is read as the
    // server's.
    bool proxy = r->status == 407;
    DWORD set = 0, firstScheme = 0;
    bool found = true;
    for (DWORD i = 0; found; ++i) {
        std::string v = RawHeader(r->raw, proxy ? "Proxy-Authenticate" : "WWW-Authenticate", i, &found);
        if (!found) break;
        // Looks at the start of each header's value, so each header line counts for one scheme.
        DWORD s = IStarts(v, "Basic")       ? WINHTTP_AUTH_SCHEME_BASIC
                  : IStarts(v, "Digest")    ? WINHTTP_AUTH_SCHEME_DIGEST
                  : IStarts(v, "NTLM")      ? WINHTTP_AUTH_SCHEME_NTLM
                  : IStarts(v, "Negotiate") ? WINHTTP_AUTH_SCHEME_NEGOTIATE
                                            : 0;
        // Keeps the order in which the answer lists the schemes, while the set collects them as
        // bits.
        if (s && !firstScheme) firstScheme = s;
        set |= s;
    }
    if (!set) {
        SetLastError(ERROR_WINHTTP_HEADER_NOT_FOUND);
        return FALSE;
    }
    *supported = set;
    *first = firstScheme;
    *target = proxy ? WINHTTP_AUTH_TARGET_PROXY : WINHTTP_AUTH_TARGET_SERVER;
    return TRUE;
}

// Waits until something is unread or the transfer has ended. Success with 0 bytes means the end of
// the body.
BOOL WinHttpQueryDataAvailable(HINTERNET request, LPDWORD available)
{
    auto r = Find<Request>(request, Kind::Request);
    if (available) *available = 0;
    if (!r) return FALSE;
    std::lock_guard busy(r->busy);
    if (!r->easy) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    if (!Drive(*r, r->receiveMs, [&] { return r->recv.size() > r->recvPos || r->done; })) return FALSE;
    // The wait also counts as fulfilled when a transfer ended in failure, so the result is tested
    // here. Data that arrived before the failure is offered first.
    if (r->done && r->result != CURLE_OK && r->recv.size() == r->recvPos) {
        SetLastError(MapError(*r));
        return FALSE;
    }
    if (available) *available = DWORD(r->recv.size() - r->recvPos);
    return TRUE;
}

BOOL WinHttpReadData(HINTERNET request, LPVOID buffer, DWORD count, LPDWORD read)
{
    auto r = Find<Request>(request, Kind::Request);
    if (read) *read = 0;
    if (!r) return FALSE;
    std::lock_guard busy(r->busy);
    if (!r->easy) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    if (!Drive(*r, r->receiveMs, [&] { return r->recv.size() > r->recvPos || r->done; })) return FALSE;
    // Hands out what is buffered, up to count, without waiting to fill the caller's buffer.
    // Success with 0 bytes marks the end of the body, provided count was not 0.
    size_t n = std::min<size_t>(count, r->recv.size() - r->recvPos);
    if (n == 0 && r->done && r->result != CURLE_OK) {
        SetLastError(MapError(*r));
        return FALSE;
    }
    memcpy(buffer, r->recv.data() + r->recvPos, n);
    r->recvPos += n;
    // The copy and the new index come before this resume, because libcurl may deliver the held
    // block at once and WriteCallback then changes recv. The flag is cleared first for the same
    // reason: that callback may set it again.
    if (r->recvPaused && r->recv.size() - r->recvPos < kRecvHigh) {
        r->recvPaused = false;
        Curl().easy_pause(r->easy, r->readPaused ? CURLPAUSE_SEND : CURLPAUSE_CONT);
    }
    if (read) *read = DWORD(n);
    return TRUE;
}

BOOL WinHttpCrackUrl(LPCWSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTS* c)
{
    if (!url || !c) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A length of 0 means that the text runs to its terminator.
    std::string text = Utf8(url, urlLength ? urlLength : DWORD(-1));
    std::string scheme = SchemeOf(text);
    if (text.find("://") == std::string::npos) {
        SetLastError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        return FALSE;
    }
    INTERNET_SCHEME n = IEquals(scheme, "http") ? INTERNET_SCHEME_HTTP
                        : IEquals(scheme, "https") ? INTERNET_SCHEME_HTTPS
                                                   : 0;
    if (!n) {
        SetLastError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        return FALSE;
    }
    CURLU* u = Curl().url();
    // These flags keep dot segments in the path as written and accept spaces, so the parts come
    // back as the caller gave them.
    if (Curl().url_set(u, CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE) != CURLUE_OK) {
        Curl().url_cleanup(u);
        SetLastError(ERROR_WINHTTP_INVALID_URL);
        return FALSE;
    }
    unsigned decode = (flags & ICU_DECODE) ? CURLU_URLDECODE : 0;
    // A part that is absent from the URL gives an empty string, not an error.
    auto part = [&](CURLUPart p, unsigned f) {
        char* v = nullptr;
        std::string out;
        if (Curl().url_get(u, p, &v, f) == CURLUE_OK && v) out = v;
        Curl().free(v);
        return out;
    };
    std::string host = part(CURLUPART_HOST, 0);
    std::string user = part(CURLUPART_USER, decode);
    std::string password = part(CURLUPART_PASSWORD, decode);
    std::string path = part(CURLUPART_PATH, decode);
    std::string query = part(CURLUPART_QUERY, 0);
    std::string fragment = part(CURLUPART_FRAGMENT, 0);
    std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    Curl().url_cleanup(u);
    std::string extra = (query.empty() ? "" : "?" + query) + (fragment.empty() ? "" : "#" + fragment);
    // Without a pointer for the extra part, "/a?b=1#c" is returned whole as the path. With one the
    // path is "/a" and the extra part "?b=1#c".
    if (!c->lpszExtraInfo) path += extra;

    bool fits = true;
    // Lengths are in characters and need room for the terminator: "abc" does not fit in 3 and the
    // length becomes 4; in 4 it fits and the length becomes 3. A part without a buffer or length
    // is skipped. A misfit does not stop the others, so one call reports all the sizes needed.
    auto put = [&](LPWSTR buf, DWORD* len, const std::string& value) {
        if (!buf || !len) return;
        std::u16string w = WideFromUtf8(value);
        if (w.size() + 1 > *len) {
            fits = false;
            *len = DWORD(w.size() + 1);
            return;
        }
        memcpy(buf, w.c_str(), (w.size() + 1) * 2);
        *len = DWORD(w.size());
    };
    put(c->lpszScheme, &c->dwSchemeLength, scheme);
    put(c->lpszHostName, &c->dwHostNameLength, host);
    put(c->lpszUserName, &c->dwUserNameLength, user);
    put(c->lpszPassword, &c->dwPasswordLength, password);
    put(c->lpszUrlPath, &c->dwUrlPathLength, path);
    put(c->lpszExtraInfo, &c->dwExtraInfoLength, extra);
    c->nScheme = n;
    c->nPort = INTERNET_PORT(strtoul(port.c_str(), nullptr, 10));
    if (!fits) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    return TRUE;
}

namespace {
// Sunday comes first because DayOfWeek returns 0 for it; the months below are indexed by month
// minus one.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Gives 0 for Sunday to 6 for Saturday. For 6 November 1994 the sum is 1994 + 498 - 19 + 4 + 2 + 6
// = 2485, which 7 divides evenly, so the day is Sunday. The month has to be 1 to 12, as it indexes
// the table.
int DayOfWeek(int y, int m, int d)
{
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, so a leap day affects only the dates after
    // it.
    if (m < 3) y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}
}  // namespace

BOOL WinHttpTimeFromSystemTime(const SYSTEMTIME* t, LPWSTR buffer)
{
    // Month and day are checked before use because the month indexes two tables.
    if (!t || !buffer || t->wMonth < 1 || t->wMonth > 12 || t->wDay < 1 || t->wDay > 31) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    char text[64];
    // The weekday is computed from the date, so the caller's wDayOfWeek is not used. With a
    // four-digit year and two-digit times the text is 29 characters plus a terminator, and the
    // caller has to provide that room because no size is passed.
    snprintf(text, sizeof text, "%s, %02u %s %04u %02u:%02u:%02u GMT", kDays[DayOfWeek(t->wYear, t->wMonth, t->wDay)],
             t->wDay, kMonths[t->wMonth - 1], t->wYear, t->wHour, t->wMinute, t->wSecond);
    size_t i = 0;
    for (; text[i]; ++i) buffer[i] = char16_t(text[i]);
    buffer[i] = 0;
    return TRUE;
}

BOOL WinHttpTimeToSystemTime(LPCWSTR text, SYSTEMTIME* t)
{
    if (!text || !t) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string s = Utf8(text);
    // RFC 1123 "Sun, 06 Nov 1994 08:49:37 GMT", RFC 850
    // "Sunday, 06-Nov-94 08:49:37 GMT" and asctime "Sun Nov  6 08:49:37 1994".
    for (char& ch : s)
        if (ch == '-' || ch == ',') ch = ' ';
    // The width 15 in the formats below leaves one byte of each array for the terminator.
    char a[16] = {}, b[16] = {};
    unsigned d = 0, y = 0, h = 0, mi = 0, se = 0;
    int month = -1;
    auto monthOf = [&](const char* name) {
        for (int i = 0; i < 12; ++i)
            if (IEquals(name, kMonths[i])) return i;
        return -1;
    };
    // With dashes and commas turned into blanks, the first two forms have the same seven fields.
    // In the asctime form the month stands where a day number is expected, so this match fails and
    // the second format is tried.
    if (sscanf(s.c_str(), "%15s %u %15s %u %u:%u:%u", a, &d, b, &y, &h, &mi, &se) == 7) {
        month = monthOf(b);
        // Two-digit years split at 70: 94 becomes 1994 and 24 becomes 2024. A full year such as
        // 1994 matches neither test.
        if (y < 70) y += 2000;
        else if (y < 100) y += 1900;
    } else if (sscanf(s.c_str(), "%15s %15s %u %u:%u:%u %u", a, b, &d, &h, &mi, &se, &y) == 7) {
        month = monthOf(b);
    }
    // If neither format matched, or the month name is unknown, month is still -1 and the call
    // fails here. A second of 60 is allowed for leap seconds.
    if (month < 0 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *t = SYSTEMTIME{};
    t->wYear = WORD(y);
    t->wMonth = WORD(month + 1);
    t->wDay = WORD(d);
    t->wHour = WORD(h);
    t->wMinute = WORD(mi);
    t->wSecond = WORD(se);
    // Taken from the date, so a wrong weekday name in the text has no effect.
    t->wDayOfWeek = WORD(DayOfWeek(int(y), month + 1, int(d)));
    return TRUE;
}

// Applies to exchanges started afterwards, in any session, unless the request names its own file.
void WinHttpSetTrustedCaFile(const std::string& path)
{
    std::lock_guard lock(g_caLock);
    g_caFile = path;
}

// Used by requests when neither they nor their session have a map. Exchanges already started keep
// the targets they were set up with.
void WinHttpSetTestConnectTo(const std::string& map)
{
    std::lock_guard lock(g_caLock);
    g_connectTo = map;
}
