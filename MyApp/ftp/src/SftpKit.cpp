/*
 * Runs SFTP transfers over libssh: connection, login, folder and attribute calls, and reading and
 * writing files. A session is built in the order Connect, an Authenticate method, InitializeSftp,
 * and the SFTP calls report "Not connected." until the last of these has succeeded. Readers keep
 * many libssh requests in flight, while writers build their own packets and parse the answers
 * themselves. Both take answers from the same channel, so a writer needs that stream to itself
 * until its answers are collected. A failing call generally leaves its text in m_lastError.
 */
#include "ftp/SftpKit.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iconv.h>
#include <iterator>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/systemlib.h"

namespace {

// libssh, opened with the first SFTP session (platform/systemlib.h): other
// runs map neither it nor the Kerberos libraries it pulls in.
#define TVX_SSH_FUNCTIONS(X) \
    X(, sftp_async_read) X(, sftp_async_read_begin) X(, sftp_attributes_free) X(, sftp_canonicalize_path) \
    X(, sftp_chmod) X(, sftp_close) X(, sftp_closedir) X(, sftp_dir_eof) X(, sftp_fstat) X(, sftp_free) X(, sftp_get_error) \
    X(, sftp_init) X(, sftp_lstat) X(, sftp_mkdir) X(, sftp_new) X(, sftp_open) X(, sftp_opendir) X(, sftp_readdir) \
    X(, sftp_rename) X(, sftp_rmdir) X(, sftp_seek64) X(, sftp_setstat) X(, sftp_stat) X(, sftp_unlink) \
    X(, ssh_channel_is_eof) X(, ssh_channel_read_timeout) X(, ssh_channel_write) X(, ssh_clean_pubkey_hash) X(, ssh_connect) X(, ssh_disconnect) X(, ssh_free) \
    X(, ssh_get_error) X(, ssh_get_fingerprint_hash) X(, ssh_get_publickey_hash) X(, ssh_get_server_publickey) \
    X(, ssh_is_connected) X(, ssh_key_free) X(, ssh_new) X(, ssh_options_set) \
    X(, ssh_pki_import_privkey_base64) X(, ssh_string_free_char) X(, ssh_userauth_password) \
    X(, ssh_userauth_publickey) X(, ssh_version)

// A libssh function called below through Ssh() needs its entry in the list above.
TVX_LIBRARY_TABLE(SshLibrary, TVX_SSH_FUNCTIONS)
TVX_LIBRARY_ACCESSOR(SshLibrary, Ssh, "libssh.so.4", TVX_SSH_FUNCTIONS)

}   // namespace

namespace nsFTP {

// The SFTP handle runs on a channel of the SSH one, so it is created after it and freed before it.
// Null means that this layer is not up, and the methods test for that.
struct SftpKitSession {
    ssh_session ssh = nullptr;
    sftp_session sftp = nullptr;
};

namespace {

// Requests in flight ahead of a sequential reader and their size: 32 KiB
// as OpenSSH's own client asks (larger requests measured slower with
// libssh), 256 of them (8 MiB) where that client keeps 64: with 64 a 1 GiB
// download took 1.4 x scp on a loaded machine, with 256 1.0 x.
constexpr uint32_t kReadRequest = 0x8000;
constexpr size_t kReadDepth = 256;
// Bytes per write request: as large as OpenSSH's server takes (256 KiB a
// message), and the requests a writer keeps in flight before it reads
// their answers.
constexpr size_t kWriteChunk = 0x3F000;
// A chunk is 258048 bytes, 4096 short of 256 KiB, which leaves room for the request's header and a
// handle of up to kMaxHandle bytes. Sixteen such requests come to about 3.9 MiB on the way.
constexpr size_t kWriteDepth = 16;
// The longest answer taken (OpenSSH's own limit of a message).
constexpr uint32_t kMaxAnswer = 0x40000;
// ParseSftpKitReply refuses a handle longer than this, so the headroom of a write request holds.
constexpr size_t kMaxHandle = 256;

// SFTP numbers travel with the highest byte first: 0x3F000 is appended as 00 03 F0 00, whatever
// the byte order of the machine.
void PutU32(std::string& out, uint32_t v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}
void PutU64(std::string& out, uint64_t v)
{
    PutU32(out, static_cast<uint32_t>(v >> 32));
    PutU32(out, static_cast<uint32_t>(v));
}
// The length counts bytes, not characters, so a text must already be in the server's charset when
// it gets here.
void PutString(std::string& out, const std::string& s)
{
    PutU32(out, static_cast<uint32_t>(s.size()));
    out += s;
}

// Needs four readable bytes at p; FieldReader checks that before the call. Each byte is widened
// before its shift, as a byte of 0x80 or more moved up 24 places would not fit a signed int.
uint32_t GetU32(const BYTE* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Reads a packet's fields in turn; every field is checked against the bytes left.
struct FieldReader {
    // The bytes belong to the caller and must outlive the reader. The two fields move together: p
    // is the next unread byte and left the number from there to the end.
    const BYTE* p;
    size_t left;
    bool U8(uint8_t& v)
    {
        if (left < 1) return false;
        v = *p++;
        --left;
        return true;
    }
    bool U32(uint32_t& v)
    {
        if (left < 4) return false;
        v = GetU32(p);
        p += 4;
        left -= 4;
        return true;
    }
    // The length is taken first and then compared with what remains: with 10 bytes left and a
    // length of 7, only 6 remain and the call fails. Its four length bytes are used up by then, so
    // parsing cannot go on after a false.
    bool String(std::string& v)
    {
        uint32_t n = 0;
        if (!U32(n) || n > left) return false;
        v.assign(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return true;
    }
};

const char* StatusText(int code)
{
    switch (code) {
    case SSH_FX_OK: return "Success";
    case SSH_FX_EOF: return "End of file";
    case SSH_FX_NO_SUCH_FILE: return "No such file";
    case SSH_FX_PERMISSION_DENIED: return "Permission denied";
    case SSH_FX_FAILURE: return "Failure";
    case SSH_FX_BAD_MESSAGE: return "Bad message";
    case SSH_FX_NO_CONNECTION: return "No connection";
    case SSH_FX_CONNECTION_LOST: return "Connection lost";
    case SSH_FX_OP_UNSUPPORTED: return "Operation unsupported";
    case SSH_FX_INVALID_HANDLE: return "Invalid handle";
    case SSH_FX_NO_SUCH_PATH: return "No such path";
    case SSH_FX_FILE_ALREADY_EXISTS: return "File already exists";
    case SSH_FX_WRITE_PROTECT: return "Write protect";
    case SSH_FX_NO_MEDIA: return "No media";
    default: return "Unknown status";
    }
}

// Converts in a single iconv call, so the output buffer has to be large enough from the start:
// four bytes for each input byte and 16 more, or 28 for an input of 3. Since an empty input gives
// an empty result too, only ok tells success from failure.
std::string ConvertBytes(const std::string& from, const char* toCode, const char* fromCode, bool* ok)
{
    *ok = false;
    iconv_t cd = iconv_open(toCode, fromCode);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    // The input is copied because iconv takes a pointer to non-const characters and moves it
    // along.
    std::string in = from, out(from.size() * 4 + 16, '\0');
    char* ip = in.data();
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // Bytes that are invalid, cut off in the middle of a character or without a counterpart in the
    // target charset end up here, and the part already converted is dropped.
    if (r == static_cast<size_t>(-1)) return std::string();
    // ol is now the unused rest of the buffer: of 28 bytes with 23 unused, 5 are kept.
    out.resize(out.size() - ol);
    *ok = true;
    return out;
}

// A TCP connection to host:port within the time, or -1 with errno.
int ConnectTcp(const std::string& host, int port, int timeoutMs)
{
    // The address family stays unspecified, so both IPv4 and IPv6 addresses are returned and tried
    // in the resolver's order.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        // getaddrinfo reports failures by its own codes, not reliably in errno. The caller prints
        // strerror(errno), so a fitting value is put there.
        errno = EHOSTUNREACH;
        return -1;
    }
    int fd = -1;
    for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        // Non-blocking, so that connect returns at once with EINPROGRESS and the wait can be
        // limited by poll.
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            int error = errno;
            if (error == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                socklen_t len = sizeof error;
                // The socket becomes writable when the attempt ends, whether it worked or not;
                // SO_ERROR holds the result. The wait applies to each address separately.
                if (poll(&p, 1, timeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 &&
                    error == 0)
                    break;
                // Still EINPROGRESS means that poll returned without a result, which is reported
                // as a timeout. A refusal has already replaced the value through getsockopt.
                if (error == EINPROGRESS) error = ETIMEDOUT;
            }
            close(fd);
            fd = -1;
            // Set after close, which may change errno itself. When every address fails, the caller
            // sees the error of the last one tried.
            errno = error;
        }
    }
    freeaddrinfo(found);
    // Back to blocking mode for the session that takes the socket over.
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}   // namespace

// --- key ---

CSftpKitKey::CSftpKitKey() = default;
CSftpKitKey::~CSftpKitKey()
{
    // A key object that never held a key makes no call into libssh here.
    if (m_key) Ssh().ssh_key_free(static_cast<ssh_key>(m_key));
    std::fill(m_password.begin(), m_password.end(), u'\0');
}

// Binary mode hands the key text on with its line ends unchanged. An empty file counts as loaded
// and fails only when the key is parsed.
bool CSftpKitKey::LoadText(const std::u16string& path, std::string& text)
{
    std::ifstream in(Utf8FromWide(path), std::ios::binary);
    if (!in) {
        m_lastError = u"Language: libssh\r\nError: LoadText failed.\r\nStatusMessage: Failed to open key file " + path +
                      u"\r\n";
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// The former key is released before the new text is parsed, so after a failure the object holds no
// key and the key logins answer "No key." instead of using the old one. m_password has to be set
// before this call if the key is encrypted.
int CSftpKitKey::FromOpenSshPrivateKey(const std::string& text)
{
    if (m_key) Ssh().ssh_key_free(static_cast<ssh_key>(m_key));
    m_key = nullptr;
    std::string pass = Utf8FromWide(m_password);
    ssh_key key = nullptr;
    // An empty pass phrase is passed as null, meaning none was given. With no callback to ask for
    // one either, an encrypted key then fails to load.
    const int rc = Ssh().ssh_pki_import_privkey_base64(text.c_str(), pass.empty() ? nullptr : pass.c_str(), nullptr,
                                                 nullptr, &key);
    std::fill(pass.begin(), pass.end(), '\0');
    if (rc != SSH_OK || !key) {
        m_lastError = u"Language: libssh\r\nError: FromOpenSshPrivateKey failed.\r\nStatusMessage: The private key "
                      u"could not be read (wrong pass phrase or not an OpenSSH private key).\r\n";
        return 0;
    }
    m_key = key;
    return 1;
}

// --- session ---

CSftpKit::CSftpKit() : m_session(new SftpKitSession) {}

// Disconnect closes the socket of the session. m_fd is a different one: a socket handed in by
// UseSocket, or opened by Connect, that no session has taken over yet.
CSftpKit::~CSftpKit()
{
    Disconnect();
    if (m_fd >= 0) close(m_fd);
}

// Text that the server's charset cannot express is sent as UTF-8 rather than refused, so the
// caller gets no sign of it. An empty m_charset means UTF-8.
std::string CSftpKit::Encode(const std::u16string& text) const
{
    const std::string utf8 = Utf8FromWide(text);
    if (m_charset.empty() || strcasecmp(m_charset.c_str(), "utf-8") == 0) return utf8;
    bool ok = false;
    std::string out = ConvertBytes(utf8, m_charset.c_str(), "UTF-8", &ok);
    return ok ? out : utf8;
}

// The reverse of Encode, for names from the server. Bytes that are not valid in m_charset are read
// as UTF-8 instead, and null gives an empty text.
std::u16string CSftpKit::Decode(const char* bytes) const
{
    if (!bytes) return std::u16string();
    if (m_charset.empty() || strcasecmp(m_charset.c_str(), "utf-8") == 0) return WideFromUtf8(bytes);
    bool ok = false;
    std::string out = ConvertBytes(bytes, "UTF-8", m_charset.c_str(), &ok);
    return WideFromUtf8(ok ? out : std::string(bytes));
}

// Builds the one layout that the kit's errors share: a line with the libssh version, a line with
// the operation and a colon, then an indented "Error:" and "StatusMessage:" line for each part
// that is not empty. CreateDir puts a fixed word in the error part.
void CSftpKit::SetErrorText(const char* operation, const std::string& error, const std::string& status)
{
    std::string text = "Language: libssh " + std::string(Ssh().ssh_version(0)) + "\r\n" + operation + ":\r\n";
    if (!error.empty()) text += "  Error: " + error + "\r\n";
    if (!status.empty()) text += "  StatusMessage: " + status + "\r\n";
    m_lastError = WideFromUtf8(text);
}

// Tests and reports at once: after a false the error text is already set, so callers just return.
bool CSftpKit::SftpReady(const char* operation)
{
    if (m_session->sftp) return true;
    SetErrorText(operation, "", "Not connected.");
    return false;
}

// The text is read from the live session, so this has to run before Disconnect frees it.
void CSftpKit::SetSshError(const char* operation)
{
    const char* e = m_session->ssh ? Ssh().ssh_get_error(m_session->ssh) : "Not connected.";
    SetErrorText(operation, "", e && *e ? e : "Not connected.");
}

// Chooses the layer that failed. If the last SFTP status is OK although the call failed, or the
// connection is down, the cause lies below SFTP and the SSH error is reported; otherwise the
// server's status is.
void CSftpKit::SetSftpError(const char* operation)
{
    if (!SftpReady(operation)) return;
    const int code = Ssh().sftp_get_error(m_session->sftp);
    if (code == SSH_FX_OK || !IsConnected()) {
        SetSshError(operation);
        return;
    }
    SetErrorText(operation, "", StatusText(code));
}

// Takes ownership of fd, an already connected socket that the next Connect uses instead of opening
// one. A socket still waiting here is closed first, and -1 only drops it.
void CSftpKit::UseSocket(int fd)
{
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

// Ends with the key exchange done and the server's key fingerprint in m_fingerprint. No host key
// is compared with anything here; that is left to the caller, and its place is before an
// Authenticate method sends a password.
bool CSftpKit::Connect(const std::u16string& host, int port)
{
    // Closes the socket of the previous session but leaves m_fd alone, so a socket given by
    // UseSocket survives this call.
    Disconnect();
    m_fingerprint.clear();
    const std::string hostText = Utf8FromWide(host);
    if (m_fd < 0) {
        m_fd = ConnectTcp(hostText, port, m_connectMs > 0 ? m_connectMs : 30000);
        if (m_fd < 0) {
            SetErrorText("Connect", "", std::string("Failed to connect to ") + hostText + ":" + std::to_string(port) +
                                            " (" + strerror(errno) + ")");
            return false;
        }
    }
    ssh_session s = Ssh().ssh_new();
    if (!s) {
        SetErrorText("Connect", "", "Out of memory.");
        return false;
    }
    m_session->ssh = s;
    // Only what is set here counts: no user configuration files, no agent.
    int no = 0;
    Ssh().ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    Ssh().ssh_options_set(s, SSH_OPTIONS_HOST, hostText.c_str());
    unsigned int p = static_cast<unsigned int>(port);
    Ssh().ssh_options_set(s, SSH_OPTIONS_PORT, &p);
    long seconds = (m_idleMs > 0 ? m_idleMs : 30000) / 1000;
    // The option counts whole seconds: 1500 ms becomes 1, while 500 ms would become 0 and is
    // raised to 1.
    if (seconds < 1) seconds = 1;
    Ssh().ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &seconds);
    // AES-GCM first: with the processor's AES instructions it moves about
    // half again as many bytes a second as ChaCha20, libssh's first choice.
    const char* ciphers = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
                          "aes256-ctr,aes192-ctr,aes128-ctr";
    Ssh().ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, ciphers);
    Ssh().ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, ciphers);
    // Requests go out as they are made: small ones held back for the
    // acknowledgement of the one before would wait the peer's delayed ACK.
    int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    socket_t fd = m_fd;
    Ssh().ssh_options_set(s, SSH_OPTIONS_FD, &fd);
    // Set before the handshake, so that ShutdownSocket can already break off a blocked
    // ssh_connect.
    m_shutdownFd = m_fd;
    struct stat st {};
    // The inode identifies this very socket. Disconnect compares it later, since by then the same
    // number may stand for another open file.
    m_sessionFd = ::fstat(m_fd, &st) == 0 ? m_fd : -1;
    m_sessionInode = static_cast<unsigned long>(st.st_ino);
    m_fd = -1;   // Disconnect closes it
    if (Ssh().ssh_connect(s) != SSH_OK) {
        // The error text comes out of the session, so it is fetched before Disconnect frees that
        // session. The same order holds in the next failure branch.
        SetSshError("Connect");
        Disconnect();
        return false;
    }
    ssh_key key = nullptr;
    unsigned char* hash = nullptr;
    size_t length = 0;
    // The hash is asked for only once a key has arrived. If hashing fails the key still exists,
    // hence the test before it is freed.
    if (Ssh().ssh_get_server_publickey(s, &key) != SSH_OK ||
        Ssh().ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0) {
        if (key) Ssh().ssh_key_free(key);
        SetSshError("Connect");
        Disconnect();
        return false;
    }
    char* text = Ssh().ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    m_fingerprint = WideFromUtf8(text ? text : "");
    // Text, hash and key were each allocated by libssh and each goes back through its own release
    // function.
    Ssh().ssh_string_free_char(text);
    Ssh().ssh_clean_pubkey_hash(&hash);
    Ssh().ssh_key_free(key);
    return !m_fingerprint.empty();
}

// Needs a finished Connect. The user name goes out in the server's charset, the password always as
// UTF-8. The name is set as a session option, which is why the login call gets null for it.
bool CSftpKit::AuthenticatePw(const std::u16string& user, const std::u16string& password)
{
    if (!m_session->ssh) {
        SetErrorText("AuthenticatePw", "", "Not connected.");
        return false;
    }
    const std::string u = Encode(user);
    Ssh().ssh_options_set(m_session->ssh, SSH_OPTIONS_USER, u.c_str());
    std::string pw = Utf8FromWide(password);
    const int rc = Ssh().ssh_userauth_password(m_session->ssh, nullptr, pw.c_str());
    std::fill(pw.begin(), pw.end(), '\0');
    if (rc == SSH_AUTH_SUCCESS) return true;
    // Only SSH_AUTH_ERROR has a cause in the session worth quoting. A partial success means that
    // the password was accepted but the server wants another method as well, which counts as a
    // failure here.
    if (rc == SSH_AUTH_ERROR) SetSshError("AuthenticatePw");
    else SetErrorText("AuthenticatePw", "", rc == SSH_AUTH_PARTIAL ? "Further authentication required." : "Access denied.");
    return false;
}

// Returns 1 or 0. The key stays the property of the key object and can be used for further logins.
int CSftpKit::AuthenticatePk(const std::u16string& user, const CSftpKitKey& key)
{
    if (!m_session->ssh || !key.Handle()) {
        SetErrorText("AuthenticatePk", "", m_session->ssh ? "No key." : "Not connected.");
        return 0;
    }
    const std::string u = Encode(user);
    Ssh().ssh_options_set(m_session->ssh, SSH_OPTIONS_USER, u.c_str());
    const int rc = Ssh().ssh_userauth_publickey(m_session->ssh, nullptr, static_cast<ssh_key>(key.Handle()));
    if (rc == SSH_AUTH_SUCCESS) return 1;
    if (rc == SSH_AUTH_ERROR) SetSshError("AuthenticatePk");
    else SetErrorText("AuthenticatePk", "", rc == SSH_AUTH_PARTIAL ? "Further authentication required." : "Access denied.");
    return 0;
}

// For servers that want both proofs, in whichever order. Key partial, then password: done. Key
// denied, password partial, key again: done. If the key alone is enough, the password is not sent.
int CSftpKit::AuthenticatePwPk(const std::u16string& user, const std::u16string& password, const CSftpKitKey& key)
{
    if (!m_session->ssh || !key.Handle()) {
        SetErrorText("AuthenticatePwPk", "", m_session->ssh ? "No key." : "Not connected.");
        return 0;
    }
    const std::string u = Encode(user);
    Ssh().ssh_options_set(m_session->ssh, SSH_OPTIONS_USER, u.c_str());
    std::string pw = Utf8FromWide(password);
    int rc = Ssh().ssh_userauth_publickey(m_session->ssh, nullptr, static_cast<ssh_key>(key.Handle()));
    if (rc == SSH_AUTH_PARTIAL || rc == SSH_AUTH_DENIED) {
        // The key alone did not do: the password, and the key once more
        // when the server wanted the password first.
        const int first = rc;
        rc = Ssh().ssh_userauth_password(m_session->ssh, nullptr, pw.c_str());
        // The key is repeated only if it was denied at first. Had it been accepted in part, it has
        // already counted, and a password that is again partial means that the server wants a
        // third method.
        if (rc == SSH_AUTH_PARTIAL && first == SSH_AUTH_DENIED)
            rc = Ssh().ssh_userauth_publickey(m_session->ssh, nullptr, static_cast<ssh_key>(key.Handle()));
    }
    std::fill(pw.begin(), pw.end(), '\0');
    if (rc == SSH_AUTH_SUCCESS) return 1;
    if (rc == SSH_AUTH_ERROR) SetSshError("AuthenticatePwPk");
    else SetErrorText("AuthenticatePwPk", "", rc == SSH_AUTH_PARTIAL ? "Further authentication required." : "Access denied.");
    return 0;
}

// Needs a successful login, as it opens a channel on the session.
bool CSftpKit::InitializeSftp()
{
    if (!m_session->ssh) {
        SetErrorText("InitializeSftp", "", "Not connected.");
        return false;
    }
    sftp_session f = Ssh().sftp_new(m_session->ssh);
    if (!f) {
        SetSshError("InitializeSftp");
        return false;
    }
    if (Ssh().sftp_init(f) != SSH_OK) {
        SetSshError("InitializeSftp");
        Ssh().sftp_free(f);
        return false;
    }
    // Stored only after sftp_init has succeeded, so a non-null pointer, which SftpReady tests,
    // means that the version exchange is done.
    m_session->sftp = f;
    return true;
}

bool CSftpKit::IsConnected() const { return m_session->ssh && Ssh().ssh_is_connected(m_session->ssh); }

// May be called at any time and repeatedly; what is already gone is skipped. It leaves m_lastError
// and a socket waiting in m_fd as they are.
void CSftpKit::Disconnect()
{
    // First of all, so that ShutdownSocket does not pick up a number that is about to be closed.
    m_shutdownFd = -1;
    // The SFTP session refers to the SSH session and its channel, so it goes first.
    if (m_session->sftp) Ssh().sftp_free(m_session->sftp);
    m_session->sftp = nullptr;
    if (m_session->ssh) {
        Ssh().ssh_disconnect(m_session->ssh);
        Ssh().ssh_free(m_session->ssh);
    }
    m_session->ssh = nullptr;
    // Every run's connections would otherwise stay open until the process ends.
    struct stat st {};
    // libssh may have closed the socket already and the system may have given the number to
    // something else. It is closed only if it is still a socket with the inode noted in Connect.
    if (m_sessionFd >= 0 && ::fstat(m_sessionFd, &st) == 0 && S_ISSOCK(st.st_mode) &&
        static_cast<unsigned long>(st.st_ino) == m_sessionInode)
        ::close(m_sessionFd);
    m_sessionFd = -1;
}

void CSftpKit::ShutdownSocket()
{
    // Loaded once, so the number tested is the number used. The socket is shut down but not
    // closed: calls waiting on it return, and Disconnect closes it afterwards.
    const int fd = m_shutdownFd.load();
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

// --- folders and attributes ---

bool CSftpKit::ListDir(const std::u16string& path, std::vector<SftpKitEntry>& entries)
{
    // On a false return the vector may hold the entries read before the failure.
    entries.clear();
    if (!SftpReady("OpenDir")) return false;
    sftp_dir dir = Ssh().sftp_opendir(m_session->sftp, Encode(path).c_str());
    if (!dir) {
        SetSftpError("OpenDir");
        return false;
    }
    // Null ends the loop both at the end of the folder and on an error; sftp_dir_eof below tells
    // the two apart. Entries such as "." and ".." are passed on if the server lists them.
    while (sftp_attributes a = Ssh().sftp_readdir(m_session->sftp, dir)) {
        SftpKitEntry e;
        e.name = Decode(a->name);
        // An entry has a single type, so a link listed as a link is not marked as a folder, even
        // if it points to one.
        e.isFolder = a->type == SSH_FILEXFER_TYPE_DIRECTORY;
        e.isLink = a->type == SSH_FILEXFER_TYPE_SYMLINK;
        e.size = a->size;
        e.modified = a->mtime;
        e.permissions = a->permissions;
        entries.push_back(std::move(e));
        Ssh().sftp_attributes_free(a);
    }
    const bool complete = Ssh().sftp_dir_eof(dir);
    // The status is read before the folder is closed, because the close is a request of its own
    // whose answer could replace it.
    if (!complete) SetSftpError("ReadDir");
    Ssh().sftp_closedir(dir);
    return complete;
}

// Asks by opening the folder, so a folder that exists but may not be opened also gives false, with
// the server's reason in the error text.
bool CSftpKit::IsFolder(const std::u16string& path)
{
    if (!SftpReady("OpenDir")) return false;
    sftp_dir dir = Ssh().sftp_opendir(m_session->sftp, Encode(path).c_str());
    if (!dir) {
        SetSftpError("OpenDir");
        return false;
    }
    Ssh().sftp_closedir(dir);
    return true;
}

bool CSftpKit::CreateDir(const std::u16string& path)
{
    if (!SftpReady("CreateDir")) return false;
    if (Ssh().sftp_mkdir(m_session->sftp, Encode(path).c_str(), 0755) == 0) return true;
    // A missing parent gets the word ParentPathNotFound in the error text, so that it can be told
    // from other failures. The connection is tested too, since after a loss the status may be that
    // of an earlier request.
    if (Ssh().sftp_get_error(m_session->sftp) == SSH_FX_NO_SUCH_FILE && IsConnected()) {
        SetErrorText("CreateDir", "ParentPathNotFound", "No such file");
        return false;
    }
    SetSftpError("CreateDir");
    return false;
}

// Forms the whole rest of a function body: each path through it returns, so nothing after it runs.
// The call is evaluated once and only after the session test, as its arguments use
// m_session->sftp. The last return takes its semicolon from the place of use.
#define TVX_SFTP_CALL(name, call)                                                                                \
    if (!m_session->sftp) {                                                                                      \
        SetErrorText(name, "", "Not connected.");                                                                \
        return false;                                                                                            \
    }                                                                                                            \
    if ((call) == 0) return true;                                                                                \
    SetSftpError(name);                                                                                          \
    return false

bool CSftpKit::RemoveDir(const std::u16string& path)
{
    TVX_SFTP_CALL("RemoveDir", Ssh().sftp_rmdir(m_session->sftp, Encode(path).c_str()));
}

bool CSftpKit::RemoveFile(const std::u16string& path)
{
    TVX_SFTP_CALL("RemoveFile", Ssh().sftp_unlink(m_session->sftp, Encode(path).c_str()));
}

bool CSftpKit::RenameFileOrDir(const std::u16string& from, const std::u16string& to)
{
    // Both encoded paths are temporaries that live until the call has returned, so the pointers
    // stay valid for it.
    TVX_SFTP_CALL("RenameFileOrDir", Ssh().sftp_rename(m_session->sftp, Encode(from).c_str(), Encode(to).c_str()));
}

bool CSftpKit::SetLastModifiedTime(const std::u16string& path, int64_t seconds)
{
    // The protocol field is an unsigned 32-bit number of seconds. Without this test the casts
    // below would wrap: 4294967296 would be stored as 0.
    if (seconds < 0 || seconds > 0xFFFFFFFFll) {
        SetErrorText("SetLastModifiedTime", "", "The time cannot be stored on the server.");
        return false;
    }
    sftp_attributes_struct attr{};
    // This flag covers both times at once, so the access time has to be filled in too and is set
    // to the same value.
    attr.flags = SSH_FILEXFER_ATTR_ACMODTIME;
    attr.atime = static_cast<uint32_t>(seconds);
    attr.mtime = static_cast<uint32_t>(seconds);
    TVX_SFTP_CALL("SetLastModifiedTime", Ssh().sftp_setstat(m_session->sftp, Encode(path).c_str(), &attr));
}

bool CSftpKit::SetPermissions(const std::u16string& path, uint32_t mode)
{
    TVX_SFTP_CALL("SetPermissions", Ssh().sftp_chmod(m_session->sftp, Encode(path).c_str(), mode));
}

#undef TVX_SFTP_CALL

// On failure *seconds is left as it was.
bool CSftpKit::GetFileLastModified(const std::u16string& path, int64_t* seconds)
{
    if (!SftpReady("GetFileLastModified")) return false;
    sftp_attributes a = Ssh().sftp_stat(m_session->sftp, Encode(path).c_str());
    if (!a) {
        SetSftpError("GetFileLastModified");
        return false;
    }
    *seconds = a->mtime;
    Ssh().sftp_attributes_free(a);
    return true;
}

// Returns 1 for a link, 0 for anything else and -1 on failure. It uses lstat because stat
// describes what the link points to.
int CSftpKit::LinkState(const std::u16string& path)
{
    if (!SftpReady("LinkState")) return -1;
    sftp_attributes a = Ssh().sftp_lstat(m_session->sftp, Encode(path).c_str());
    if (!a) {
        SetSftpError("LinkState");
        return -1;
    }
    const int link = a->type == SSH_FILEXFER_TYPE_SYMLINK ? 1 : 0;
    Ssh().sftp_attributes_free(a);
    return link;
}

// Returns -1 both when the request fails and when the server sends no permissions; only the first
// case sets an error text. The mode is passed on as received.
int64_t CSftpKit::GetFilePermissions(const std::u16string& path)
{
    if (!SftpReady("GetFilePermissions")) return -1;
    sftp_attributes a = Ssh().sftp_stat(m_session->sftp, Encode(path).c_str());
    if (!a) {
        SetSftpError("GetFilePermissions");
        return -1;
    }
    const int64_t mode = (a->flags & SSH_FILEXFER_ATTR_PERMISSIONS) ? a->permissions : -1;
    Ssh().sftp_attributes_free(a);
    return mode;
}

// A folder, or an answer without a size, gives -1 like a failure does, though without an error
// text. An empty file gives 0, so callers must test for a negative value.
int64_t CSftpKit::GetFileSize64(const std::u16string& path)
{
    if (!SftpReady("GetFileSize64")) return -1;
    sftp_attributes a = Ssh().sftp_stat(m_session->sftp, Encode(path).c_str());
    if (!a) {
        SetSftpError("GetFileSize64");
        return -1;
    }
    const int64_t size =
        (a->flags & SSH_FILEXFER_ATTR_SIZE) && a->type != SSH_FILEXFER_TYPE_DIRECTORY ? static_cast<int64_t>(a->size) : -1;
    Ssh().sftp_attributes_free(a);
    return size;
}

bool CSftpKit::RealPath(const std::u16string& path, std::u16string& out)
{
    if (!SftpReady("RealPath")) return false;
    char* p = Ssh().sftp_canonicalize_path(m_session->sftp, Encode(path).c_str());
    if (!p) {
        SetSftpError("RealPath");
        return false;
    }
    out = Decode(p);
    Ssh().ssh_string_free_char(p);
    return true;
}

// Any access other than "writeOnly" opens for reading. The disposition is compared by its first 14
// characters, the length of "createTruncate", so longer words that begin with it count as well;
// with others the file must already exist. The returned file keeps a pointer to this kit, which
// has to outlive it.
std::unique_ptr<CSftpKitFile> CSftpKit::OpenFile(const std::u16string& path, const char* access,
                                                  const char* disposition)
{
    if (!SftpReady("OpenFile")) return nullptr;
    int flags = std::strcmp(access, "writeOnly") == 0 ? O_WRONLY : O_RDONLY;
    if (std::strncmp(disposition, "createTruncate", 14) == 0) flags |= O_CREAT | O_TRUNC;
    sftp_file f = Ssh().sftp_open(m_session->sftp, Encode(path).c_str(), flags, 0644);
    if (!f) {
        SetSftpError("OpenFile");
        return nullptr;
    }
    std::unique_ptr<CSftpKitFile> file(new CSftpKitFile(this, f));
    if (!(flags & (O_WRONLY | O_RDWR))) {
        // Reads ask for no more than the file holds.
        if (sftp_attributes a = Ssh().sftp_fstat(f)) {
            // Without a size m_size keeps its initial value; a negative one means unknown to
            // ReadFileBytes, which then reads ahead without that bound. A failed fstat does not
            // fail the open.
            if (a->flags & SSH_FILEXFER_ATTR_SIZE) file->m_size = static_cast<int64_t>(a->size);
            Ssh().sftp_attributes_free(a);
        }
    }
    return file;
}

// --- files ---

CSftpKitFile::~CSftpKitFile() { Close(); }

// Gives up everything read or asked for ahead, including bytes in m_spare not yet handed out. The
// requests have already moved libssh's file offset on, so a caller that wants to read further must
// seek afterwards. On a lost connection there is nothing left to collect and the list is just
// emptied.
void CSftpKitFile::DropReadAhead()
{
    // Every answer is taken in, or libssh keeps it.
    std::vector<BYTE> scratch(kReadRequest);
    for (const auto& [id, length] : m_pending)
        if (m_kit->IsConnected()) Ssh().sftp_async_read(static_cast<sftp_file>(m_file), scratch.data(), length, id);
    m_pending.clear();
    m_spare.clear();
    m_ended = false;
}

// Can be called twice, as the destructor does after an explicit close. The answers still due are
// collected before the handle they belong to is closed.
void CSftpKitFile::Close()
{
    if (!m_file) return;
    DropReadAhead();
    Ssh().sftp_close(static_cast<sftp_file>(m_file));
    m_file = nullptr;
}

// Reads at any offset by starting over: the read-ahead is thrown away, which can mean waiting for
// up to 256 answers. For consecutive blocks ReadFileBytes keeps it instead.
bool CSftpKitFile::ReadFileBytes64(uint64_t offset, uint32_t count, std::vector<BYTE>& out)
{
    if (!m_file) return false;
    DropReadAhead();
    if (Ssh().sftp_seek64(static_cast<sftp_file>(m_file), offset) != 0) {
        m_kit->SetSftpError("ReadFileBytes64");
        return false;
    }
    m_position = m_requested = offset;
    m_eof = false;
    return ReadFileBytes(count, out);
}

// Reads on from m_position; fewer bytes than count with a true return means the end was reached.
// m_spare holds bytes that arrived beyond the last count: asked for 40000, it takes two answers of
// 32768, hands out 7232 bytes of the second and keeps 25536 for the next call.
bool CSftpKitFile::ReadFileBytes(uint32_t count, std::vector<BYTE>& out)
{
    out.clear();
    if (!m_file) return false;
    sftp_file f = static_cast<sftp_file>(m_file);
    size_t take = std::min<size_t>(count, m_spare.size());
    out.insert(out.end(), m_spare.begin(), m_spare.begin() + static_cast<ptrdiff_t>(take));
    m_spare.erase(m_spare.begin(), m_spare.begin() + static_cast<ptrdiff_t>(take));
    std::vector<BYTE> chunk(kReadRequest);
    while (out.size() < count) {
        while (!m_ended && m_pending.size() < kReadDepth) {
            // Up to the size the file had at the open (and the reader's
            // limit); past it a single request at a time finds the end.
            uint64_t upTo = UINT64_MAX;
            if (m_size >= 0) upTo = static_cast<uint64_t>(m_size);
            if (m_limit < upTo) upTo = m_limit;
            uint32_t length = kReadRequest;
            if (m_requested >= upTo) {
                // A file of 70000 bytes is asked for in pieces of 32768, 32768 and 4464. Only
                // after all three are answered does one more request of 32768 go out, whose empty
                // answer marks the end; if the file has grown, it brings the new bytes.
                if (!m_pending.empty()) break;
            } else if (upTo - m_requested < length) {
                length = static_cast<uint32_t>(upTo - m_requested);
            }
            // libssh moves the file's offset on by the length with each call, so successive
            // requests cover successive ranges. m_requested follows the same count.
            const int id = Ssh().sftp_async_read_begin(f, length);
            if (id < 0) {
                m_kit->SetSftpError("ReadFileBytes");
                return false;
            }
            m_pending.emplace_back(id, length);
            m_requested += length;
        }
        if (m_pending.empty()) break;
        // Answers are taken in the order of the requests, which puts the bytes in file order
        // without sorting.
        const auto [id, length] = m_pending.front();
        m_pending.erase(m_pending.begin());
        const int n = Ssh().sftp_async_read(f, chunk.data(), length, static_cast<uint32_t>(id));
        if (n < 0) {
            m_kit->SetSftpError("ReadFileBytes");
            m_pending.clear();   // the session is gone or broken
            return false;
        }
        if (n == 0) {
            // End of file: the later answers say the same.
            m_ended = true;
            std::vector<std::pair<int, uint32_t>> rest;
            rest.swap(m_pending);
            for (const auto& [later, len] : rest) Ssh().sftp_async_read(f, chunk.data(), len, static_cast<uint32_t>(later));
            break;
        }
        const size_t want = count - out.size();
        const size_t use = std::min<size_t>(want, static_cast<size_t>(n));
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(use));
        m_spare.insert(m_spare.end(), chunk.begin() + static_cast<ptrdiff_t>(use), chunk.begin() + n);
        if (static_cast<uint32_t>(n) < length) {
            // A short answer before the end: what was asked after it lies
            // past a gap, so ask again from here.
            const uint64_t next = m_position + out.size() + m_spare.size();
            std::vector<BYTE> keep;
            // DropReadAhead empties m_spare, but these bytes lie before the gap and are good, so
            // they are set aside meanwhile.
            keep.swap(m_spare);
            DropReadAhead();
            m_spare.swap(keep);
            Ssh().sftp_seek64(f, next);
            m_requested = next;
        }
    }
    // Moves only on success, by what was handed out; bytes in m_spare do not count yet.
    m_position += out.size();
    // True only once the empty answer has been seen. Reading exactly 70000 bytes of a 70000-byte
    // file leaves it false; the next call returns no bytes and sets it.
    m_eof = m_ended && m_spare.empty() && m_pending.empty();
    return true;
}

// --- replies to the kit's own requests ---

bool ParseSftpKitReply(const BYTE* body, size_t length, SftpKitReply& reply, std::string& why)
{
    // Accepts just a status or a handle, the two answers that the kit's own requests can get, and
    // demands that the fields fill the body exactly. On false, why holds the reason as part of a
    // sentence that ReadReply completes.
    FieldReader r{body, length};
    reply = SftpKitReply{};
    if (!r.U8(reply.type) || !r.U32(reply.id)) {
        why = "an answer shorter than its type and request number";
        return false;
    }
    if (reply.type == SSH_FXP_STATUS) {
        if (!r.U32(reply.status)) {
            why = "a status without its code";
            return false;
        }
        // Servers of the first versions end a status after its code.
        std::string language;
        // Three forms pass: nothing after the code, a message alone, or a message with a language
        // tag. The tag is read only to account for its bytes.
        if (r.left && (!r.String(reply.text) || (r.left && !r.String(language)))) {
            why = "a status whose message runs past its end";
            return false;
        }
    } else if (reply.type == SSH_FXP_HANDLE) {
        // For a handle, text holds the raw handle bytes, which may include zeros and must be sent
        // back unchanged.
        if (!r.String(reply.text)) {
            why = "a handle that runs past the answer's end";
            return false;
        }
        if (reply.text.empty() || reply.text.size() > kMaxHandle) {
            why = "a handle of " + std::to_string(reply.text.size()) + " bytes";
            return false;
        }
    } else {
        why = "an answer of type " + std::to_string(reply.type) + " where a status or a handle was expected";
        return false;
    }
    // Bytes left over mean that the fields were not what they seemed, so the answer is refused
    // rather than cut short.
    if (r.left) {
        why = "an answer with " + std::to_string(r.left) + " bytes past its fields";
        return false;
    }
    return true;
}

// Draws from libssh's own counter, so the kit's requests and those that libssh makes on the same
// channel do not share numbers.
uint32_t CSftpKit::NextRequestId() { return ++m_session->sftp->id_counter; }

// Writes finished packets straight to the channel. One call may accept only part of them, so it
// goes on until all is sent; a piece is capped at 1 GiB to fit both the 32-bit length and the int
// result.
bool CSftpKit::SendRequests(const char* operation, const BYTE* data, size_t count)
{
    ssh_channel channel = m_session->sftp->channel;
    while (count) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(count, 0x40000000));
        const int w = Ssh().ssh_channel_write(channel, data, n);
        if (w <= 0) {
            SetSshError(operation);
            return false;
        }
        data += w;
        count -= static_cast<size_t>(w);
    }
    return true;
}

// Fills exactly count bytes or fails. The wait starts anew with each piece that arrives, so it
// limits silence, not the total time.
bool CSftpKit::ReadChannel(const char* operation, BYTE* out, size_t count)
{
    ssh_channel channel = m_session->sftp->channel;
    const int wait = m_idleMs > 0 ? m_idleMs : 30000;
    while (count) {
        const int n = Ssh().ssh_channel_read_timeout(channel, out, static_cast<uint32_t>(count), 0, wait);
        if (n < 0) {
            SetSshError(operation);
            return false;
        }
        // Zero stands for both a closed channel and a timeout, so the channel is asked which it
        // was.
        if (n == 0) {
            SetErrorText(operation, "",
                         Ssh().ssh_channel_is_eof(channel) ? "The server ended the SFTP channel in the middle of an answer."
                                                           : "The server did not answer in time.");
            return false;
        }
        out += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Takes the next answer on the channel, whichever request it belongs to; the caller compares the
// number. After a false the stream may stand in the middle of an answer, so the caller has to drop
// the session, as OpenForWrite and Break do.
bool CSftpKit::ReadReply(const char* operation, SftpKitReply& reply)
{
    BYTE head[4];
    if (!ReadChannel(operation, head, sizeof head)) return false;
    const uint32_t length = GetU32(head);
    // Checked before the buffer is allocated, so a damaged length cannot ask for up to 4 GiB.
    if (length == 0 || length > kMaxAnswer) {
        SetErrorText(operation, "", "The server's answer is damaged: a length of " + std::to_string(length) + " bytes.");
        return false;
    }
    std::vector<BYTE> body(length);
    if (!ReadChannel(operation, body.data(), length)) return false;
    std::string why;
    if (!ParseSftpKitReply(body.data(), length, reply, why)) {
        SetErrorText(operation, "", "The server's answer is damaged: " + why + ".");
        return false;
    }
    return true;
}

// Sends the open request itself because the writer needs the raw handle. Truncate creates or
// empties the file, fresh creates it and fails if it exists, and with neither the file must exist
// and keeps its content. No other answers may be outstanding on the session, since the next one is
// taken as this one's.
std::unique_ptr<CSftpKitWriter> CSftpKit::OpenForWrite(const std::u16string& path, bool truncate, bool fresh)
{
    if (!SftpReady("OpenFile")) return nullptr;
    const uint32_t id = NextRequestId();
    std::string packet, fields;
    fields.push_back(char(SSH_FXP_OPEN));
    PutU32(fields, id);
    PutString(fields, Encode(path));
    PutU32(fields, SSH_FXF_WRITE | (truncate ? SSH_FXF_CREAT | SSH_FXF_TRUNC : 0) | (fresh ? SSH_FXF_CREAT | SSH_FXF_EXCL : 0));
    PutU32(fields, SSH_FILEXFER_ATTR_PERMISSIONS);
    PutU32(fields, 0644);
    // The length stands ahead of the fields and does not count its own four bytes, so the fields
    // are put together first.
    PutU32(packet, static_cast<uint32_t>(fields.size()));
    packet += fields;
    SftpKitReply reply;
    bool ok = SendRequests("OpenFile", reinterpret_cast<const BYTE*>(packet.data()), packet.size()) &&
              ReadReply("OpenFile", reply);
    if (ok && reply.id != id) {
        SetErrorText("OpenFile", "", "The server's answer is damaged: it answers request " + std::to_string(reply.id) +
                                         " instead of " + std::to_string(id) + ".");
        ok = false;
    }
    if (!ok) {
        // Where the next answer starts is unknown now.
        const std::u16string why = m_lastError;
        Disconnect();
        m_lastError = why;
        return nullptr;
    }
    // A well-formed refusal leaves the stream in step, so unlike the branch above the session
    // stays usable.
    if (reply.type == SSH_FXP_STATUS) {
        SetErrorText("OpenFile", "",
                     reply.status == SSH_FX_OK ? "The server's answer is damaged: success without a handle."
                                               : StatusText(static_cast<int>(reply.status)));
        return nullptr;
    }
    return std::unique_ptr<CSftpKitWriter>(new CSftpKitWriter(this, reply.text));
}

// --- writes ---

CSftpKitWriter::~CSftpKitWriter()
{
    // Only closes the handle, without setting a time, and drops the result. A caller who needs to
    // know whether the data arrived has to call Finish.
    if (m_open) Finish(-1, nullptr);
}

// Appends a packet to m_out without sending it, yet lists it as in flight at once; so Send must
// come before Collect, or Collect would wait for answers to requests never sent. The data is
// copied, so the caller's buffer is free again after the return.
uint32_t CSftpKitWriter::Queue(uint8_t type, const std::string& fields, const BYTE* data, size_t count)
{
    const uint32_t id = m_kit->NextRequestId();
    std::string head;
    // Type, request number, handle length, handle, fields and, for data, its own length and bytes.
    // A full chunk with a 4-byte handle and an 8-byte offset gives 1 + 4 + 4 + 4 + 8 + 4 + 258048
    // = 258073.
    PutU32(head, static_cast<uint32_t>(1 + 4 + 4 + m_handle.size() + fields.size() + (data ? 4 + count : 0)));
    head.push_back(char(type));
    PutU32(head, id);
    PutString(head, m_handle);
    head += fields;
    if (data) PutU32(head, static_cast<uint32_t>(count));
    m_out.insert(m_out.end(), head.begin(), head.end());
    if (data) m_out.insert(m_out.end(), data, data + count);
    m_inFlight.push_back(Request{id, type});
    return id;
}

bool CSftpKitWriter::Send()
{
    if (m_out.empty()) return true;
    const bool ok = m_kit->SendRequests("WriteFileBytes", m_out.data(), m_out.size());
    m_out.clear();
    if (!ok) Break();
    return ok;
}

// Ends the kit's whole session, not just this file. Clearing m_open keeps the destructor from
// sending a close on the dead connection, and the error that led here is kept.
void CSftpKitWriter::Break()
{
    // Where the next answer starts is unknown now.
    m_broken = true;
    const std::u16string why = m_kit->LastErrorText();
    m_kit->Disconnect();
    m_kit->m_lastError = why;
    m_inFlight.clear();
    m_open = false;
}

// Reads answers until at most keep requests are unanswered. A refusal by the server is noted in
// the flags and reading goes on, so that the stream stays in step; false means only that the
// session is broken.
bool CSftpKitWriter::Collect(size_t keep)
{
    while (!m_broken && m_inFlight.size() > keep) {
        // Before the answer is read, the oldest request is the best guess for naming an error.
        // Once the answer names its request, the real type is used below.
        const char* operation = m_inFlight.front().type == SSH_FXP_WRITE      ? "WriteFileBytes"
                                : m_inFlight.front().type == SSH_FXP_FSETSTAT ? "SetLastModifiedTime"
                                                                              : "CloseHandle";
        SftpKitReply reply;
        if (!m_kit->ReadReply(operation, reply)) {
            Break();
            return false;
        }
        // A server may answer requests of different files out of order;
        // each answer names its request.
        auto it = std::find_if(m_inFlight.begin(), m_inFlight.end(), [&](const Request& r) { return r.id == reply.id; });
        if (it == m_inFlight.end() || reply.type != SSH_FXP_STATUS) {
            m_kit->SetErrorText(operation, "",
                                it == m_inFlight.end()
                                    ? "The server's answer is damaged: it answers request " + std::to_string(reply.id) +
                                          ", which was not asked."
                                    : std::string("The server's answer is damaged: a handle where a status was expected."));
            Break();
            return false;
        }
        const uint8_t type = it->type;
        m_inFlight.erase(it);
        if (reply.status == SSH_FX_OK) continue;
        const char* what = type == SSH_FXP_WRITE ? "WriteFileBytes" : type == SSH_FXP_FSETSTAT ? "SetLastModifiedTime" : "CloseHandle";
        m_kit->SetErrorText(what, "", StatusText(static_cast<int>(reply.status)));
        // Kept apart from the other failures: the file's content is complete even if its time
        // could not be set.
        if (type == SSH_FXP_FSETSTAT) {
            m_timeFailed = true;
            m_timeError = m_kit->LastErrorText();
        } else {
            // Later refusals do not replace the first error, which is the one that Write and
            // Finish report.
            if (!m_writeFailed && !m_closeFailed) m_firstError = m_kit->LastErrorText();
            (type == SSH_FXP_WRITE ? m_writeFailed : m_closeFailed) = true;
        }
    }
    return !m_broken;
}

// True means queued, not stored: a refusal shows up in a later Write or in Finish. For 600000
// bytes the pieces are 258048, 258048 and 83904; the first two are sent at once, and the last
// waits in m_out for the next Write or Finish.
bool CSftpKitWriter::Write(uint64_t offset, const BYTE* data, size_t count)
{
    if (!m_open) return false;
    while (count && !m_writeFailed) {
        const size_t n = std::min(count, kWriteChunk);
        std::string fields;
        PutU64(fields, offset);
        Queue(SSH_FXP_WRITE, fields, data, n);
        offset += n;
        data += n;
        count -= n;
        // Small files go out with their close in one piece.
        if (m_out.size() >= kWriteChunk && (!Send() || !Collect(kWriteDepth))) return false;
    }
    // Put back on each call, as the kit's last error may have been overwritten in the meantime.
    if (m_writeFailed) m_kit->m_lastError = m_firstError;
    return !m_writeFailed;
}

// Sends what is still buffered, sets the time, closes the handle and waits for every answer, so
// only its result tells whether the file was written. Negative seconds leave the time alone. A
// time that could not be set still returns true; timeSet is then false and the error text gives
// the reason.
bool CSftpKitWriter::Finish(int64_t seconds, bool* timeSet)
{
    if (timeSet) *timeSet = false;
    if (!m_open) return false;
    // No time for a copy known to lack bytes.
    if (seconds >= 0 && !m_writeFailed) {
        if (seconds > 0xFFFFFFFFll) {
            m_kit->SetErrorText("SetLastModifiedTime", "", "The time cannot be stored on the server.");
            m_timeFailed = true;
            m_timeError = m_kit->LastErrorText();
        } else {
            std::string fields;
            PutU32(fields, SSH_FILEXFER_ATTR_ACMODTIME);
            // The same value twice: access time first, then modification time.
            PutU32(fields, static_cast<uint32_t>(seconds));
            PutU32(fields, static_cast<uint32_t>(seconds));
            Queue(SSH_FXP_FSETSTAT, fields, nullptr, 0);
        }
    }
    // Queued after the time, which needs the handle still open. The close is sent even after a
    // failed write, to release the handle on the server.
    Queue(SSH_FXP_CLOSE, std::string(), nullptr, 0);
    // On false, Break has already ended the session and cleared m_open, and its error text stands.
    if (!Send() || !Collect(0)) return false;
    // Cleared before the results are judged: the close has been answered, so the destructor must
    // not send a second one, whatever the answer was.
    m_open = false;
    if (m_writeFailed || m_closeFailed) {
        m_kit->m_lastError = m_firstError;
        return false;
    }
    if (seconds >= 0) {
        if (m_timeFailed) m_kit->m_lastError = m_timeError;
        else if (timeSet) *timeSet = true;
    }
    return true;
}

}   // namespace nsFTP
