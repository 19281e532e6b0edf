// The blocking socket with TLS through OpenSSL, as client (FTPS control and
// data connections; data connections reuse the control connection's
// context and session) or as server (the OAuth redirect listener, with a
// PEM certificate file and a PEM private-key file).
//
// A client checks the server: the chain up to a trusted root (the system's
// store, plus the file SetTrustedCaFile names) and the host name given to
// Connect. A certificate that fails these checks is still taken when its
// thumbprint (CertThumbprint.h) equals the accepted one; otherwise the
// handshake fails and GetPeerThumbprint offers the presented certificate
// to the owner.
//
// A TLS failure comes back in the code out-parameter as 0xFF000000 plus
// OpenSSL's error kind, so it cannot be taken for a Winsock code. Once TLS
// is up the descriptor is non-blocking and every wait is a bounded poll,
// so no receive, send or handshake waits past its time-out, and Cancel
// from another thread ends it at once.
#pragma once

#include <mutex>
#include <string>

#include "net/BlockingSocket.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;
typedef struct x509_store_ctx_st X509_STORE_CTX;

constexpr DWORD TLS_ERROR_BASE = 0xFF000000u;

constexpr int TLS_ROLE_SERVER = 0;
constexpr int TLS_ROLE_CLIENT = 1;

class CBlockingSocket_OpenSSL : public CBlockingSocket {
public:
    CBlockingSocket_OpenSSL();
    ~CBlockingSocket_OpenSSL() override;

    // 0 when the base says 0, else 2 with TLS established, else 1.
    int IsConnected() override;
    void Close() override;
    BOOL Connect(const char* host, UINT port, int family, const char* localAddress) override;
    BOOL Accept(SOCKET listener) override;
    int SendAll(const void* data, int length, int timeoutMs, DWORD* code) override;
    int Receive(void* buffer, int size, int timeoutMs, DWORD* code) override;

    // Set by the owner before the handshake.
    void SetRole(int role) { m_role = role; }
    int GetRole() const { return m_role; }
    // 1: Connect and Accept run the handshake at once; otherwise the owner
    // calls StartTls.
    void SetTlsOnConnect(int on) { m_tlsOnConnect = on; }

    // Starts TLS on the connected socket, or renegotiates once it is up.
    BOOL StartTls();
    // Uses the source's context and session (a data connection before it
    // connects); the source must outlive this socket. The server's
    // certificate is then checked against the source's host name (and the
    // source's accepted thumbprint, unless this socket has its own).
    void ShareContext(CBlockingSocket_OpenSSL* source);
    // The kind is ignored. A client stores the path only. Returns whether a
    // path is now set; null or empty clears it.
    BOOL SetCertificateFile(int kind, const WCHAR* path);
    // Stores both paths and loads them into the context (server role).
    // True unless the certificate path is empty or its certificate does not
    // load; a key that fails to load or does not match is only reported.
    // On a shared context nothing changes (true).
    BOOL SetCertificateFiles(const WCHAR* certificatePath, const WCHAR* privateKeyPath);
    // The thumbprint of the certificate the server presented in the last
    // client handshake; empty when there was none.
    void GetPeerThumbprint(std::u16string& text) const { text = m_peerThumbprint; }
    void SetAcceptedThumbprint(const WCHAR* text) { m_acceptedThumbprint = text ? text : u""; }
    // Whether the established connection resumed a saved session.
    BOOL IsSessionReused();

    // A further file of trusted root certificates (PEM) for the client
    // contexts made from now on, besides the system's store; null or empty
    // for none.
    static void SetTrustedCaFile(const WCHAR* path);

protected:
    BOOL TlsConnect();
    BOOL TlsAccept();
    BOOL InitContext();
    int ReceiveTls(void* buffer, int size, int timeoutMs, DWORD* code);
    int SendTls(const void* data, int length, int timeoutMs, DWORD* code);
    // "%s (%S)" with OpenSSL's text for the first queued error when kind is
    // nonzero and the queue holds one; the text alone otherwise.
    void ReportTlsError(const WCHAR* text, int kind);
    void StoreSession(SSL_SESSION* session, bool passOn);
    int SendPiece(const void* data, int length, int timeoutMs, DWORD* code) override;

private:
    friend struct CTlsCallbacks;
    bool CreateSsl();
    // Runs one handshake step until it completes, waiting up to waitMs for
    // each want; 1 done, 0 a wait ran out, -1 the library's error kind in
    // *kind.
    int RunHandshake(int (*step)(SSL*), int waitMs, int* kind);
    void ReportQueue(const WCHAR* text);
    // One SSL_read (or SSL_write), waiting for what the library wants
    // within wholeMs. Its result; *stuck is the error kind when the library
    // still wanted something at the end (to be reported), else 0.
    int TransferTls(bool write, void* buffer, int size, int wholeMs, DWORD* code, int* stuck);
    void FreeSsl();

    int m_role = TLS_ROLE_CLIENT;
    bool m_contextReady = false;
    bool m_certificateLoaded = false;
    bool m_privateKeyLoaded = false;
    SSL* m_ssl = nullptr;
    std::atomic<int> m_established{0};
    int m_tlsOnConnect = 0;
    std::u16string m_certificateFile;
    std::u16string m_privateKeyFile;
    SSL_CTX* m_context = nullptr;
    bool m_shared = false;
    SSL_SESSION* m_savedSession = nullptr;
    CBlockingSocket_OpenSSL* m_sessionOwner;
    std::u16string m_acceptedThumbprint;
    std::u16string m_peerThumbprint;
    std::string m_verifyName;   // the name to check, when not the host connected to
    // Guards the SSL object against a Close from another thread; held only
    // for library calls, which never block on the non-blocking descriptor.
    std::recursive_mutex m_sslLock;
    std::mutex m_sessionLock;
};

// Whether the file holds an X.509 certificate in PEM form.
BOOL IsPemCertificateFile(const WCHAR* path);
