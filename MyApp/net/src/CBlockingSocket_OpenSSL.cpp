/*
 * Runs TLS over a blocking socket with OpenSSL, as client or server, from the connect or later
 * through StartTls. A context is built once per socket or borrowed from another one; an SSL object
 * is then made for the connection, driven through its handshake, and used for reads and writes
 * until Close. The descriptor is non-blocking, so handshakes and transfers retry in loops that
 * poll between tries. m_sslLock covers calls on the SSL object and is released before such a poll;
 * m_sessionLock covers the saved session and is taken after m_sslLock where both are held.
 * Sessions flow back to the socket that lent its context, so that later connections can resume
 * them.
 */
#include "net/BlockingSocketOpenSSL.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <thread>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "foundation/Strings.h"
#include "net/CertThumbprint.h"
#include "platform/wstr.h"

namespace {

constexpr int kHandshakeWaitMs = 30000;   // each want of a client handshake
constexpr int kAcceptWaitMs = 2000;       // each want of a server handshake

// Guards g_caFile, which is shared by every socket in the process.
std::mutex g_caLock;
std::string g_caFile;

// Callers may pass a null code when they don't want the reason.
void SetCode(DWORD* code, DWORD value)
{
    if (code) *code = value;
}

// One slot number serves the whole process. call_once makes the first caller initialise the
// library and reserve the slot while other threads wait, so no thread sees -1 before the attempt
// has finished.
int ExDataIndex()
{
    static int index = -1;
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(0, nullptr);
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
        index = SSL_get_ex_new_index(0, const_cast<char*>("CBlockingSocket_OpenSSL"), nullptr, nullptr, nullptr);
    });
    return index;
}

// Paths cross to the library in the ANSI code page.
std::string Narrow(const std::u16string& path)
{
    CMString text(path.c_str(), 0);
    return text.text ? text.text : "";
}

std::u16string Widen(const char* text)
{
    CWString wide(text, 0);
    std::u16string out;
    // A null result leaves the string empty; assigning a null pointer to a u16string would be
    // undefined.
    if (const WCHAR* p = wide.GetText()) out = p;
    return out;
}

// Kinds after which the connection cannot go on. The WANT kinds are absent because they ask for
// another try once the socket is ready.
bool IsFatalKind(int kind)
{
    return kind == SSL_ERROR_SSL || kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_ZERO_RETURN;
}

// Decides between an address check and a host name check of the certificate. The 16-byte buffer
// fits the longer of the two forms, IPv6; the parsed bytes themselves are not used.
bool IsIpAddress(const std::string& host)
{
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Tells an unreadable file from a readable key that doesn't fit the certificate, so
// SetCertificateFiles can word its message.
bool IsPrivateKeyFile(const std::u16string& path)
{
    FILE* file = std::fopen(Narrow(path).c_str(), "rb");
    if (!file) return false;
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    // Failures of this probe must not stay in the thread's error queue, where a later TLS call
    // would find them.
    ERR_clear_error();
    if (!key) return false;
    EVP_PKEY_free(key);
    return true;
}

} // namespace

// Library callbacks find their socket through the SSL object.
struct CTlsCallbacks {
    // Gives null for a null SSL object or one that CreateSsl has not tagged; callers have to test
    // for it.
    static CBlockingSocket_OpenSSL* Of(SSL* ssl)
    {
        return ssl ? static_cast<CBlockingSocket_OpenSSL*>(SSL_get_ex_data(ssl, ExDataIndex())) : nullptr;
    }

    // The library calls this while it checks the chain, possibly several times per handshake. ok
    // is its own verdict; returning 1 for a failed check lets the handshake go on, returning 0
    // ends it.
    static int Verify(int ok, X509_STORE_CTX* store)
    {
        SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        CBlockingSocket_OpenSSL* self = Of(ssl);
        // This is the peer's own certificate at whatever depth the check stands, so an issuer's
        // thumbprint is never recorded by mistake.
        X509* leaf = X509_STORE_CTX_get0_cert(store);
        if (!self) return ok;
        if (self->m_peerThumbprint.empty()) self->m_peerThumbprint = CertThumbprint(leaf);
        if (ok) return 1;
        // The owner accepted this very certificate (and no other).
        return SameCertThumbprint(self->m_acceptedThumbprint.c_str(), self->m_peerThumbprint.c_str()) ? 1 : 0;
    }

    // Runs inside a handshake or read step, with m_sslLock already held by this thread. It takes
    // the socket from the SSL object because one context may serve several sockets.
    static int NewSession(SSL* ssl, SSL_SESSION* session)
    {
        if (CBlockingSocket_OpenSSL* self = Of(ssl)) self->StoreSession(session, true);
        return 0;   // the library keeps its own reference
    }
};

// A socket is its own session owner until ShareContext names another, so StoreSession has nobody
// to pass sessions on to.
CBlockingSocket_OpenSSL::CBlockingSocket_OpenSSL() : m_sessionOwner(this) {}

CBlockingSocket_OpenSSL::~CBlockingSocket_OpenSSL()
{
    Close();
    std::lock_guard<std::mutex> lock(m_sessionLock);
    if (m_savedSession) SSL_SESSION_free(m_savedSession);
    m_savedSession = nullptr;
    // Contexts are reference counted: this drops our share, and a socket that borrowed the context
    // can go on using it.
    if (m_context) SSL_CTX_free(m_context);
    m_context = nullptr;
}

// Applies to client contexts built afterwards; one that exists keeps what it loaded. A null or
// empty path removes the extra file.
void CBlockingSocket_OpenSSL::SetTrustedCaFile(const WCHAR* path)
{
    std::lock_guard<std::mutex> lock(g_caLock);
    g_caFile = path && *path ? Narrow(path) : std::string();
}

// 0 means no connection, 1 a connection without finished TLS, 2 one with TLS established.
int CBlockingSocket_OpenSSL::IsConnected()
{
    if (CBlockingSocket::IsConnected() == 0) return 0;
    return m_established ? 2 : 1;
}

// May be called repeatedly: without an SSL object it just resets the flag.
void CBlockingSocket_OpenSSL::FreeSsl()
{
    std::lock_guard<std::recursive_mutex> lock(m_sslLock);
    if (m_ssl) {
        ERR_clear_error();
        // Sends close_notify without waiting for the peer's answer. The queue is cleared before
        // and after, so neither old errors nor those of the goodbye reach a later report.
        SSL_shutdown(m_ssl);
        SSL_free(m_ssl);
        ERR_clear_error();
        m_ssl = nullptr;
    }
    m_established = 0;
}

void CBlockingSocket_OpenSSL::Close()
{
    // Must come before the base class closes the descriptor, because the TLS goodbye is still
    // written to it.
    FreeSsl();
    CBlockingSocket::Close();
}

// --- context ---------------------------------------------------------------

BOOL CBlockingSocket_OpenSSL::InitContext()
{
    // Later calls keep the context, so files and limits are applied when it is first built.
    if (m_contextReady && m_context) return TRUE;
    ExDataIndex();
    if (m_role == TLS_ROLE_CLIENT) {
        m_context = SSL_CTX_new(TLS_client_method());
        if (!m_context) return FALSE;
        // The library hands new client sessions to NewSession and stores none itself;
        // m_savedSession is the one place they are kept.
        SSL_CTX_set_session_cache_mode(m_context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        // Both limits are the same, so TLS 1.2 is the sole version offered. StartTls relies on it,
        // as renegotiation doesn't exist in 1.3, and so does saving the session right after the
        // handshake: 1.3 delivers its tickets later.
        SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(m_context, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(m_context);
        {
            std::lock_guard<std::mutex> lock(g_caLock);
            // Adds to the default verify paths and doesn't replace them.
            if (!g_caFile.empty()) SSL_CTX_load_verify_locations(m_context, g_caFile.c_str(), nullptr);
        }
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, &CTlsCallbacks::Verify);
        SSL_CTX_sess_set_new_cb(m_context, &CTlsCallbacks::NewSession);
        m_contextReady = true;
        return TRUE;
    }
    m_context = SSL_CTX_new(TLS_server_method());
    if (!m_context) return FALSE;
    m_contextReady = true;
    // m_context is set by now, so SetCertificateFiles goes straight to loading and doesn't call
    // back into this method.
    return SetCertificateFiles(m_certificateFile.c_str(), m_privateKeyFile.c_str()) && m_certificateLoaded;
}

// Just remembers the path, whichever kind is given; the file is opened when the certificate is
// loaded. The result tells whether a path was given, not whether it can be read.
BOOL CBlockingSocket_OpenSSL::SetCertificateFile(int kind, const WCHAR* path)
{
    (void)kind;
    m_certificateFile = path ? path : u"";
    return !m_certificateFile.empty();
}

BOOL CBlockingSocket_OpenSSL::SetCertificateFiles(const WCHAR* certificatePath, const WCHAR* privateKeyPath)
{
    // A borrowed context already carries its owner's setup, and loading files into it would change
    // the owner too.
    if (m_shared) return TRUE;
    // Copies first: InitContext passes our own fields back in.
    const std::u16string certificate = certificatePath ? certificatePath : u"";
    const std::u16string key = privateKeyPath ? privateKeyPath : u"";
    m_certificateFile = certificate;
    m_privateKeyFile = key;
    BOOL result = !certificate.empty();
    if (!m_context) {
        InitContext();
        return result;   // InitContext has loaded the files
    }
    if (!certificate.empty()) {
        ERR_clear_error();
        m_certificateLoaded = SSL_CTX_use_certificate_file(m_context, Narrow(certificate).c_str(), SSL_FILETYPE_PEM) == 1;
        if (!m_certificateLoaded) {
            NotifyStatus(u"Error: Load Certificate File");
            result = FALSE;
        }
    }
    // A key problem is reported through NotifyStatus; the return value follows the certificate
    // alone.
    if (!key.empty()) {
        ERR_clear_error();
        m_privateKeyLoaded = SSL_CTX_use_PrivateKey_file(m_context, Narrow(key).c_str(), SSL_FILETYPE_PEM) == 1;
        // The library refuses a key that does not match the certificate
        // while loading it: a key that reads as a key is such a mismatch.
        if (!m_privateKeyLoaded) NotifyStatus(IsPrivateKeyFile(key) ? u"Error: Verify Private Key File" : u"Error: Load Private Key File");
        else if (SSL_CTX_check_private_key(m_context) != 1) NotifyStatus(u"Error: Verify Private Key File");
    }
    ERR_clear_error();
    return result;
}

// Does nothing for a null source, for itself or for a source without a context. The source is kept
// as a plain pointer that StoreSession calls through, so it has to outlive the TLS use of this
// socket.
void CBlockingSocket_OpenSSL::ShareContext(CBlockingSocket_OpenSSL* source)
{
    if (!source || source == this || !source->m_context) return;
    // Dropping our reference first is fine even when both already share one context, since the
    // source still holds its own.
    if (m_context) SSL_CTX_free(m_context);
    SSL_CTX_up_ref(source->m_context);
    m_context = source->m_context;
    m_shared = true;
    m_contextReady = true;
    m_sessionOwner = source;
    // A data connection goes to the address the server named; its
    // certificate is checked against the host the control connection
    // checked, and a certificate accepted there is accepted here.
    m_verifyName = source->m_verifyName.empty() ? source->m_host : source->m_verifyName;
    // A thumbprint set on this socket beforehand wins over the source's.
    if (m_acceptedThumbprint.empty()) m_acceptedThumbprint = source->m_acceptedThumbprint;
    // Prefers the source's saved session and falls back to that of its live connection. Either way
    // we hold one reference of our own, released below. The two locks are taken one after the
    // other, never nested, which keeps the order m_sslLock before m_sessionLock intact.
    SSL_SESSION* session = nullptr;
    {
        std::lock_guard<std::mutex> lock(source->m_sessionLock);
        if (source->m_savedSession) {
            session = source->m_savedSession;
            SSL_SESSION_up_ref(session);
        }
    }
    if (!session) {
        std::lock_guard<std::recursive_mutex> lock(source->m_sslLock);
        if (source->m_ssl) session = SSL_get1_session(source->m_ssl);
    }
    if (session) {
        // Passing on gives the source its session too when it came from the live connection and
        // was not saved yet.
        StoreSession(session, true);
        SSL_SESSION_free(session);
    }
}

// Keeps the latest resumable session; others are ignored and leave the saved one in place. The
// caller keeps its own reference.
void CBlockingSocket_OpenSSL::StoreSession(SSL_SESSION* session, bool passOn)
{
    if (!session || !SSL_SESSION_is_resumable(session)) return;
    {
        std::lock_guard<std::mutex> lock(m_sessionLock);
        if (session != m_savedSession) {
            // The new reference is taken before the old session is released, and storing the same
            // session twice changes no count.
            SSL_SESSION_up_ref(session);
            if (m_savedSession) SSL_SESSION_free(m_savedSession);
            m_savedSession = session;
        }
    }
    // Called after m_sessionLock is released, so two sockets' session locks are never held
    // together. The false stops the hand-over after one step: a data connection updates its
    // control connection, and it ends there.
    if (passOn && m_sessionOwner && m_sessionOwner != this) m_sessionOwner->StoreSession(session, false);
}

BOOL CBlockingSocket_OpenSSL::IsSessionReused()
{
    std::lock_guard<std::recursive_mutex> lock(m_sslLock);
    return m_ssl && m_established && SSL_session_reused(m_ssl) ? TRUE : FALSE;
}

// --- handshakes --------------------------------------------------------------

bool CBlockingSocket_OpenSSL::CreateSsl()
{
    CUse use(*this);
    if (use.Handle() == INVALID_SOCKET) return false;
    std::lock_guard<std::recursive_mutex> lock(m_sslLock);
    // A leftover object is dropped without a TLS goodbye; FreeSsl is the path that sends one.
    if (m_ssl) SSL_free(m_ssl);
    m_ssl = SSL_new(m_context);
    if (!m_ssl) return false;
    // Has to precede the handshake, because Verify and NewSession find this socket through the
    // tag.
    SSL_set_ex_data(m_ssl, ExDataIndex(), this);
    // A write reports what went out, so that a send that runs out of time
    // part-way counts the bytes already sent.
    SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Every wait of TLS is a bounded poll; the library itself never blocks.
    const int flags = fcntl(use.Handle(), F_GETFL);
    if (flags >= 0) fcntl(use.Handle(), F_SETFL, flags | O_NONBLOCK);
    SSL_set_fd(m_ssl, use.Handle());
    return true;
}

// Repeats step until it completes. Returns 1 when done, 0 when a wait ran out and -1 on failure,
// with the reason in kind for the last two. waitMs bounds one wait, not the handshake: at 2000 ms,
// three waits may take almost 6 seconds.
int CBlockingSocket_OpenSSL::RunHandshake(int (*step)(SSL*), int waitMs, int* kind)
{
    CUse use(*this);
    for (;;) {
        int k;
        {
            // Held for one step and not during the wait, so another thread can close the socket
            // meanwhile. That is why m_ssl is tested again in each round.
            std::lock_guard<std::recursive_mutex> lock(m_sslLock);
            if (!m_ssl || use.Handle() == INVALID_SOCKET) {
                *kind = SSL_ERROR_SYSCALL;
                return -1;
            }
            // SSL_get_error also looks at the thread's error queue; a stale entry would turn a
            // plain WANT into a fatal kind.
            ERR_clear_error();
            const int rc = step(m_ssl);
            if (rc == 1) return 1;
            k = SSL_get_error(m_ssl, rc);
        }
        if (k != SSL_ERROR_WANT_READ && k != SSL_ERROR_WANT_WRITE) {
            *kind = k;
            return -1;
        }
        int error = 0;
        const int ready = SlicedWait(k == SSL_ERROR_WANT_READ ? WSA_POLL_READ : WSA_POLL_WRITE, waitMs, 1, false, &error);
        if (ready <= 0) {
            *kind = k;
            return ready < 0 ? -1 : 0;
        }
    }
}

// Empties the error queue into one message, oldest error first, one per line. With an empty queue
// the text goes out alone.
void CBlockingSocket_OpenSSL::ReportQueue(const WCHAR* text)
{
    std::u16string report = text;
    unsigned long e;
    char line[256];
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, line, sizeof line);
        report += u"\n";
        report += Widen(line);
    }
    NotifyStatus(report.c_str());
}

void CBlockingSocket_OpenSSL::ReportTlsError(const WCHAR* text, int kind)
{
    // Peeks at the oldest error, usually the closest to the cause. A kind of 0 skips the queue.
    const unsigned long e = kind ? ERR_peek_error() : 0;
    if (!e) {
        NotifyStatus(text);
        return;
    }
    char line[256];
    ERR_error_string_n(e, line, sizeof line);
    NotifyStatus(WcsFormat(u"%s (%S)", text, line).c_str());
    ERR_clear_error();
}

BOOL CBlockingSocket_OpenSSL::TlsConnect()
{
    if (!m_shared && !InitContext()) {
        NotifyStatus(u"Error: Initialize SSL.");
        return FALSE;
    }
    if (!CreateSsl()) {
        NotifyStatus(u"Error: Could not allocate SSL.");
        return FALSE;
    }
    // Verify records a thumbprint only into an empty field, so one from an earlier connection
    // would otherwise stand for this peer.
    m_peerThumbprint.clear();
    {
        std::lock_guard<std::recursive_mutex> lock(m_sslLock);
        const std::string& name = m_verifyName.empty() ? m_host : m_verifyName;
        if (name.empty()) {
            // An accepted connection in the client role without a shared
            // context has no name to check: the chain is checked alone.
        } else if (IsIpAddress(name)) {
            // Matches the certificate's IP entries. No server name is sent, as that extension
            // carries host names only.
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), name.c_str());
        } else {
            SSL_set1_host(m_ssl, name.c_str());
            // The line before sets the name the certificate must match; this one tells the server
            // which name is wanted, so it can choose its certificate.
            SSL_set_tlsext_host_name(m_ssl, name.c_str());
        }
        std::lock_guard<std::mutex> sessionLock(m_sessionLock);
        // Offers the saved session for a shorter handshake. If it can't be set, the connection
        // goes on with a full handshake.
        if (m_savedSession && SSL_set_session(m_ssl, m_savedSession) != 1) {
            ERR_clear_error();
            NotifyStatus(u"Failed to resume TLS session");
        }
    }
    int kind = 0;
    if (RunHandshake(&SSL_connect, kHandshakeWaitMs, &kind) == 1) {
        std::lock_guard<std::recursive_mutex> lock(m_sslLock);
        m_established = 1;
        // A resumed handshake sends no certificate, so Verify doesn't run and the field is still
        // empty; the certificate then comes from the session.
        if (m_peerThumbprint.empty()) m_peerThumbprint = CertThumbprint(SSL_get0_peer_certificate(m_ssl));
        StoreSession(SSL_get_session(m_ssl), true);
        return TRUE;
    }
    ReportQueue(u"Error: Could not build a SSL session.");
    return FALSE;
}

BOOL CBlockingSocket_OpenSSL::TlsAccept()
{
    if (!InitContext()) {
        NotifyStatus(u"Error: Initialize SSL.");
        return FALSE;
    }
    if (!CreateSsl()) {
        NotifyStatus(u"Error: Could not allocate SSL.");
        return FALSE;
    }
    int kind = 0;
    const int rc = RunHandshake(&SSL_accept, kAcceptWaitMs, &kind);
    if (rc == 1) {
        std::lock_guard<std::recursive_mutex> lock(m_sslLock);
        m_established = 1;
        StoreSession(SSL_get_session(m_ssl), true);
        return TRUE;
    }
    // A WANT kind here means that the wait ended while the library still needed the peer; other
    // kinds are failures of the handshake itself.
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) NotifyStatus(u"Error: SSL Accept. (Peer timeout or failure)");
    else ReportTlsError(u"Error: SSL Accept.", kind);
    return FALSE;
}

// Without an SSL object this starts TLS on the open connection, as the role demands. With one it
// renegotiates on the existing object.
BOOL CBlockingSocket_OpenSSL::StartTls()
{
    if (!m_shared && !InitContext()) {
        NotifyStatus(u"Error: Initialize SSL.");
        return FALSE;
    }
    bool haveSsl;
    {
        std::lock_guard<std::recursive_mutex> lock(m_sslLock);
        haveSsl = m_ssl != nullptr;
    }
    if (!haveSsl) return m_role == TLS_ROLE_CLIENT ? TlsConnect() : TlsAccept();
    int kind = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_sslLock);
        // Only marks the renegotiation as due; the handshake below puts it on the wire.
        if (!m_ssl || SSL_renegotiate(m_ssl) != 1) {
            NotifyStatus(u"Error: Negotiate failed.");
            if (m_role == TLS_ROLE_CLIENT) m_established = 0;
            return FALSE;
        }
    }
    if (RunHandshake(&SSL_do_handshake, kHandshakeWaitMs, &kind) != 1) {
        NotifyStatus(u"Error: Do handshake failed.");
        if (m_role == TLS_ROLE_CLIENT) m_established = 0;
        return FALSE;
    }
    // On the server the first handshake merely sends the request to renegotiate. Accept state and
    // a second run then carry out the exchange with the client's answer.
    if (m_role != TLS_ROLE_CLIENT) {
        {
            std::lock_guard<std::recursive_mutex> lock(m_sslLock);
            if (m_ssl) SSL_set_accept_state(m_ssl);
        }
        if (RunHandshake(&SSL_do_handshake, kHandshakeWaitMs, &kind) != 1) {
            NotifyStatus(u"Error: Do handshake2 failed.");
            return FALSE;
        }
    }
    m_established = 1;
    return TRUE;
}

BOOL CBlockingSocket_OpenSSL::Connect(const char* host, UINT port, int family, const char* localAddress)
{
    // The old SSL object belongs to the previous descriptor and must go before the base class
    // opens a new one.
    FreeSsl();
    if (!CBlockingSocket::Connect(host, port, family, localAddress)) return FALSE;
    return m_tlsOnConnect == 1 ? TlsConnect() : TRUE;
}

BOOL CBlockingSocket_OpenSSL::Accept(SOCKET listener)
{
    FreeSsl();
    if (!CBlockingSocket::Accept(listener)) return FALSE;
    if (m_tlsOnConnect != 1) return TRUE;
    // The TLS role doesn't depend on who opened the connection: an accepted data connection can
    // still act as the TLS client.
    return m_role == TLS_ROLE_CLIENT ? TlsConnect() : TlsAccept();
}

// --- data --------------------------------------------------------------------

int CBlockingSocket_OpenSSL::TransferTls(bool write, void* buffer, int size, int wholeMs, DWORD* code, int* stuck)
{
    *stuck = 0;
    // One deadline covers all retries. With 30000 ms, a first wait of 12000 ms leaves 18000 ms for
    // the next.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wholeMs);
    for (;;) {
        int n, kind;
        {
            std::lock_guard<std::recursive_mutex> lock(m_sslLock);
            if (!m_ssl) {
                SetCode(code, WSAENOTCONN);
                return write ? -1 : 0;
            }
            ERR_clear_error();
            n = write ? SSL_write(m_ssl, buffer, size) : SSL_read(m_ssl, buffer, size);
            // Asked under the same lock and on the same thread as the transfer, since the answer
            // depends on that call's result and error queue.
            kind = n > 0 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, n);
            // A peer that closes without close_notify: the system-call kind,
            // as owners tell it from an orderly close (ZERO_RETURN).
            if (kind == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
                kind = SSL_ERROR_SYSCALL;
        }
        if (kind == SSL_ERROR_NONE) {
            SetCode(code, 0);
            return n;
        }
        if (IsFatalKind(kind)) {
            // Closes before reporting, so the caller sees the code with the connection already
            // gone. An orderly close by the peer also comes this way, as the base plus the
            // ZERO_RETURN kind.
            Close();
            SetCode(code, TLS_ERROR_BASE + kind);
            return n;
        }
        // Part of a record so far, or a full send buffer: wait for what the
        // library wants within the time left.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        int error = 0;
        // The direction follows the library, not the call: a write may have to read first during a
        // renegotiation, and a read may have to write.
        if ((kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) && left > 0 &&
            SlicedWait(kind == SSL_ERROR_WANT_READ ? WSA_POLL_READ : WSA_POLL_WRITE, static_cast<int>(left), 1, false, &error) == 1)
            continue;
        // error stays 0 when no wait was made, so this branch is for an interrupted wait, which
        // ends the connection.
        if (error == WSAEINTR) {
            Close();
            SetCode(code, WSAEINTR);
            return -1;
        }
        *stuck = kind;
        // Time is up but the connection stays open. stuck tells the caller to report it, and the
        // code is the base plus the WANT kind.
        SetCode(code, TLS_ERROR_BASE + kind);
        return n;
    }
}

int CBlockingSocket_OpenSSL::ReceiveTls(void* buffer, int size, int timeoutMs, DWORD* code)
{
    CUse use(*this);
    if (use.Handle() == INVALID_SOCKET) {
        SetCode(code, WSAENOTCONN);
        return 0;
    }
    // T = -1 is 30 s as for plain receives: a silent server never holds
    // the caller for ever.
    const int whole = WholeWait(timeoutMs);
    // Decrypted bytes may already sit in the library while the socket has nothing to read, and
    // polling then would wait in vain. A 16384-byte record read with a 4096-byte buffer leaves
    // 12288 bytes pending.
    bool pending;
    {
        std::lock_guard<std::recursive_mutex> lock(m_sslLock);
        if (!m_ssl) {
            SetCode(code, WSAENOTCONN);
            return 0;
        }
        pending = SSL_pending(m_ssl) > 0;
    }
    if (!pending) {
        int error = 0;
        const int ready = SlicedWait(WSA_POLL_READ, whole, 3, false, &error);
        if (ready < 0) {
            if (error == WSAEINTR) Close();
            SetCode(code, static_cast<DWORD>(error));
            return -1;
        }
        if (ready == 0) {
            if (!m_dataReceived) ReportFirewallHint();
            else NotifyStatus(u"Error: RecvData. (Timeout)");
            SetCode(code, WSAEWOULDBLOCK);
            return -1;
        }
    }
    int stuck = 0;
    // The deadline starts afresh here: the wait above was for the first bytes, this one is for the
    // rest of the record.
    const int n = TransferTls(false, buffer, size, whole, code, &stuck);
    if (n > 0) m_dataReceived = 1;
    if (stuck) {
        if (stuck == SSL_ERROR_WANT_READ) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ReportTlsError(u"Error: Receive data.", stuck);
        if (stuck == SSL_ERROR_WANT_READ) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return n;
}

int CBlockingSocket_OpenSSL::SendTls(const void* data, int length, int timeoutMs, DWORD* code)
{
    CUse use(*this);
    {
        std::lock_guard<std::recursive_mutex> lock(m_sslLock);
        if (!m_ssl || use.Handle() == INVALID_SOCKET) return -1;
    }
    const int whole = WholeWait(timeoutMs);
    // A separate wait for room to write, made when the caller gave a time and no send timeout is
    // set. It allows twice the whole time.
    if (!m_sendTimeoutSet && timeoutMs != -1) {
        int error = 0;
        const int ready = SlicedWait(WSA_POLL_WRITE, 2 * whole, 6, false, &error);
        if (ready == 0) {
            ReportError("Error: Send data. (Select Timeout)", WSAETIMEDOUT);
            SetCode(code, WSAETIMEDOUT);
            return -1;
        }
        // WSAEINVAL falls through to the write, which then finds out for itself whether the socket
        // works.
        if (ready < 0 && error != WSAEINVAL) {
            if (error == WSAEINTR) Close();
            SetCode(code, static_cast<DWORD>(error));
            return -1;
        }
    }
    int stuck = 0;
    // The cast is harmless, as SSL_write only reads the buffer. With partial writes enabled, the
    // count returned can be smaller than length.
    const int n = TransferTls(true, const_cast<void*>(data), length, whole, code, &stuck);
    if (stuck) ReportTlsError(u"Error: Send data.", stuck);
    return n;
}

// The path is chosen at each call, so one socket can begin with plain receives and move to TLS
// after StartTls.
int CBlockingSocket_OpenSSL::Receive(void* buffer, int size, int timeoutMs, DWORD* code)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_sslLock);
        if (!m_ssl) return CBlockingSocket::Receive(buffer, size, timeoutMs, code);
    }
    if (GetHandle() == INVALID_SOCKET) return 0;
    // TLS connections keep the bandwidth limit like plain ones.
    const int n = ReceiveTls(buffer, LimitChunk(1, size), timeoutMs, code);
    Charge(1, n);
    return n;
}

int CBlockingSocket_OpenSSL::SendAll(const void* data, int length, int timeoutMs, DWORD* code)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_sslLock);
        if (!m_ssl) return CBlockingSocket::SendAll(data, length, timeoutMs, code);
    }
    if (GetHandle() == INVALID_SOCKET) {
        SetCode(code, WSAECONNRESET);
        return -1;
    }
    return SendPieces(data, length, timeoutMs, code);
}

int CBlockingSocket_OpenSSL::SendPiece(const void* data, int length, int timeoutMs, DWORD* code)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_sslLock);
        if (!m_ssl) return CBlockingSocket::SendPiece(data, length, timeoutMs, code);
    }
    return SendTls(data, length, timeoutMs, code);
}

// True if a certificate can be parsed from the file. The PEM reader skips blocks of other types,
// so a key placed before the certificate does no harm. Dates, issuer and a matching key are not
// looked at.
BOOL IsPemCertificateFile(const WCHAR* path)
{
    if (!path || !*path) return FALSE;
    FILE* file = std::fopen(Narrow(path).c_str(), "rb");
    if (!file) return FALSE;
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    ERR_clear_error();
    if (!certificate) return FALSE;
    X509_free(certificate);
    return TRUE;
}
