/*
 * Wraps WinHTTP session, connection and request handles in objects that close them on destruction.
 * Control runs from a session, which creates connections, to a connection, whose OpenRequest
 * returns a file object for one request; the body is then written and read through that object,
 * with optional buffers. A shared, locked map ties handles to their session, so that the single
 * status callback can find the object to notify. Failures come back either as a false or null
 * result or as a thrown pointer to a CInternetException, which the catcher disposes of with
 * Delete. The functions at the end split a URL into its parts.
 */
#include "net/WinHttpClasses.h"

#include <cstring>
#include <stdexcept>

#include "platform/errors.h"
#include "platform/errortext.h"

namespace VYK_WINHTTP {

// The buffer is emptied before the lookup, so a code without a system text leaves an empty string
// and FALSE, not old contents. A null buffer or a size of 0 is refused, as there is no room even
// for the terminator.
BOOL CInternetException::GetErrorMessage(LPWSTR buffer, UINT size, UINT* helpContext) const
{
    if (helpContext) *helpContext = 0;
    if (!buffer || size == 0) return FALSE;
    buffer[0] = 0;
    WCHAR text[1024];
    // No arguments are passed, so inserts such as %1 in a system text have to be left alone.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, m_dwError,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT), text, 1024, nullptr);
    if (n == 0) return FALSE;
    // One character is kept for the terminator: with size 10 and a text of 40 characters, 9 are
    // copied and buffer[9] becomes 0. A text that is too long is cut, and the result is still
    // TRUE.
    UINT copy = std::min<UINT>(n, size - 1);
    memcpy(buffer, text, copy * sizeof(WCHAR));
    buffer[copy] = 0;
    return TRUE;
}

// A code of 0 means "take the thread's last error", so such a call has to follow the failed API
// call directly, before anything else can change that value.
void ThrowInternetException(DWORD_PTR context, DWORD code)
{
    throw new CInternetException(code ? code : GetLastError(), context);
}

// Setting a handle again replaces its session. The map holds plain pointers and does not own the
// sessions.
void CSessionMapPtrToPtr::Set(HINTERNET handle, CInternetSession* session)
{
    std::lock_guard lock(m_lock);
    m_map[handle] = session;
}

void CSessionMapPtrToPtr::Remove(HINTERNET handle)
{
    std::lock_guard lock(m_lock);
    m_map.erase(handle);
}

CInternetSession* CSessionMapPtrToPtr::Lookup(HINTERNET handle)
{
    std::lock_guard lock(m_lock);
    auto it = m_map.find(handle);
    return it == m_map.end() ? nullptr : it->second;
}

// Built on first use, which C++ makes thread-safe, so it does not depend on the order in which
// globals of different sources are initialised.
CSessionMapPtrToPtr& SessionMap()
{
    static CSessionMapPtrToPtr map;
    return map;
}

void InternetStatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length)
{
    // The lock is not held during the call: the session may open handles.
    if (CInternetSession* session = SessionMap().Lookup(handle))
        session->OnStatusCallback(context, status, info, length);
}

// The object is entered in the map only once the handle exists. If opening fails the constructor
// throws, so no destructor runs and no entry is left behind.
CInternetSession::CInternetSession(LPCWSTR agent, DWORD_PTR context, DWORD accessType, LPCWSTR proxy, LPCWSTR bypass,
                                   DWORD flags)
    : m_dwContext(context)
{
    m_hSession = WinHttpOpen(agent ? agent : u"Tarvenix", accessType, proxy, bypass, flags);
    if (!m_hSession) ThrowInternetException(m_dwContext);
    SessionMap().Set(m_hSession, this);
}

CInternetSession::~CInternetSession() { Close(); }

// The callback is taken off while the handle is still valid, since EnableStatusCallback does
// nothing without one. Clearing the handle at the end makes a second call, such as the
// destructor's after an explicit Close, return at once.
void CInternetSession::Close()
{
    if (!m_hSession) return;
    if (m_bCallbackEnabled) EnableStatusCallback(FALSE);
    WinHttpCloseHandle(m_hSession);
    SessionMap().Remove(m_hSession);
    m_hSession = nullptr;
}

// Passes the notification on to the callback that was installed before ours, if there was one.
// That callback receives the session's handle, also when a connection or request raised the event.
void CInternetSession::OnStatusCallback(DWORD_PTR context, DWORD status, LPVOID info, DWORD length)
{
    if (m_pOldCallback && m_pOldCallback != WINHTTP_INVALID_STATUS_CALLBACK)
        m_pOldCallback(m_hSession, context, status, info, length);
}

BOOL CInternetSession::EnableStatusCallback(BOOL enable, DWORD flags)
{
    if (!m_hSession) return FALSE;
    if (enable) {
        // Installing twice would return our own InternetStatusCallback as the old one, and
        // OnStatusCallback would then call itself without end. A repeated enable therefore changes
        // nothing, and the flags of the first call stay in force.
        if (m_bCallbackEnabled) return TRUE;
        WINHTTP_STATUS_CALLBACK old = WinHttpSetStatusCallback(m_hSession, InternetStatusCallback, flags, 0);
        if (old == WINHTTP_INVALID_STATUS_CALLBACK) ThrowInternetException(m_dwContext);
        m_pOldCallback = old;
        m_bCallbackEnabled = true;
    } else if (m_bCallbackEnabled) {
        WinHttpSetStatusCallback(m_hSession, nullptr, 0, 0);
        m_bCallbackEnabled = false;
    }
    return TRUE;
}

BOOL CInternetSession::SetOption(DWORD option, LPVOID buffer, DWORD length)
{
    return WinHttpSetOption(m_hSession, option, buffer, length);
}

// Null is returned only when memory for the object cannot be had. A failed connect still throws
// from the constructor.
CHttpConnection* CInternetSession::GetHttpConnection(LPCWSTR server, INTERNET_PORT port)
{
    return new (std::nothrow) CHttpConnection(this, server, port);
}

CInternetConnection::CInternetConnection(CInternetSession* session, LPCWSTR server, INTERNET_PORT port,
                                         DWORD_PTR context)
    : m_dwContext(context == 1 && session ? session->GetContext() : context),
      m_pSession(session),
      m_strServerName(server ? server : u""),
      m_nPort(port)
{
}

// The call is qualified because a derived part is already gone when a base destructor runs.
CInternetConnection::~CInternetConnection()
{
    if (m_hConnection) CInternetConnection::Close();
}

void CInternetConnection::Close()
{
    if (!m_hConnection) return;
    WinHttpCloseHandle(m_hConnection);
    SessionMap().Remove(m_hConnection);
    m_hConnection = nullptr;
}

// Only the connection handle is made here. If that fails, the base destructor finds a null handle
// and has nothing to close.
CHttpConnection::CHttpConnection(CInternetSession* session, LPCWSTR server, INTERNET_PORT port)
    : CInternetConnection(session, server, port), m_server(server ? server : u""), m_port(port)
{
    m_hConnection = WinHttpConnect(session->GetHandle(), m_server.c_str(), m_port, 0);
    if (!m_hConnection) ThrowInternetException(m_dwContext);
    SessionMap().Set(m_hConnection, session);
}

// Reopens the connection handle when Close has dropped it, using the server and port kept by the
// constructor. A failed reopening gives null, while a failed request throws, so callers have to
// deal with both. The caller owns the returned file, which takes over the request handle.
CHttpFile* CHttpConnection::OpenRequest(LPCWSTR verb, LPCWSTR object, LPCWSTR referrer, LPCWSTR* acceptTypes,
                                        LPCWSTR version, DWORD flags)
{
    if (!m_hConnection) {
        m_hConnection = WinHttpConnect(m_pSession->GetHandle(), m_server.c_str(), m_port, 0);
        if (!m_hConnection) return nullptr;
        SessionMap().Set(m_hConnection, m_pSession);
    }
    HINTERNET request = WinHttpOpenRequest(m_hConnection, verb, object, version, referrer, acceptTypes, flags);
    if (!request) ThrowInternetException(m_dwContext);
    return new CHttpFile(request, verb, object, this, (flags & WINHTTP_FLAG_SECURE) != 0);
}

namespace {
// Folds ASCII letters only, so the result does not depend on the locale: 'p' (112) minus 32 is 'P'
// (80), and "post" equals "POST".
bool IEqualsW(const std::u16string& a, const char* b)
{
    size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t c = a[i];
        if (c >= 'a' && c <= 'z') c -= 32;
        char d = b[i];
        if (d >= 'a' && d <= 'z') d -= 32;
        if (c != char16_t(d)) return false;
    }
    return true;
}
}  // namespace

CInternetFile::CInternetFile(HINTERNET request, LPCWSTR object, CInternetConnection* connection, int access)
    : m_strFileName(object ? object : u""),
      m_hFile(request),
      m_access(access),
      m_dwContext(connection ? connection->GetContext() : 0),
      m_bHandleMarker(connection != nullptr),
      m_strServerName(connection ? connection->GetServerName() : u""),
      m_pSession(connection ? connection->GetSession() : nullptr)
{
}

// Close can throw when the last buffered bytes cannot be sent. An exception leaving a destructor
// would end the program, so it is caught and disposed of here.
CInternetFile::~CInternetFile()
{
    try {
        CInternetFile::Close();
    } catch (CInternetException* e) {
        e->Delete();
    }
}

// Returns the number of bytes delivered, which can be less than count; 0 for a non-zero count
// means the response has ended. An access value of 0 forbids reading, while both 1 and -1 allow
// it.
UINT CInternetFile::Read(void* buffer, UINT count)
{
    if (!m_hFile || m_access == 0) ThrowInternetException(m_dwContext, ERROR_INVALID_HANDLE);
    auto readRaw = [&](void* into, UINT n) -> UINT {
        DWORD got = 0;
        if (n && !WinHttpReadData(m_hFile, into, n, &got)) ThrowInternetException(m_dwContext);
        return got;
    };
    if (!m_pbReadBuffer) return readRaw(buffer, count);
    BYTE* out = static_cast<BYTE*>(buffer);
    UINT buffered = m_nReadBufferPos < m_nReadBufferBytes ? m_nReadBufferBytes - m_nReadBufferPos : 0;
    // A request at least as large as the buffer takes what is left there and reads the rest
    // straight into the caller's memory. With size 8, position 6 and 8 bytes filled, a count of 20
    // copies 2 and asks WinHTTP for 18. Moving the position to the end marks the buffer as used
    // up.
    if (count >= m_nReadBufferSize) {
        memcpy(out, m_pbReadBuffer + m_nReadBufferPos, buffered);
        m_nReadBufferPos = m_nReadBufferSize;
        return buffered + readRaw(out + buffered, count - buffered);
    }
    if (m_nReadBufferPos + count < m_nReadBufferBytes) {
        memcpy(out, m_pbReadBuffer + m_nReadBufferPos, count);
        m_nReadBufferPos += count;
        return count;
    }
    // The request reaches the end of the buffered bytes, so they are handed over and the buffer is
    // filled again. With size 8, position 6, 8 bytes filled and a count of 5, 2 bytes are copied,
    // a full refill supplies 3 more, and the position becomes 3.
    memcpy(out, m_pbReadBuffer + m_nReadBufferPos, buffered);
    m_nReadBufferBytes = readRaw(m_pbReadBuffer, m_nReadBufferSize);
    UINT more = std::min(count - buffered, m_nReadBufferBytes);
    memcpy(out + buffered, m_pbReadBuffer, more);
    m_nReadBufferPos = more;
    return buffered + more;
}

// Only an access value of -1 permits writing. A write that WinHTTP accepts only in part is treated
// as a connection error, so a normal return means the whole count was sent or buffered.
void CInternetFile::Write(const void* buffer, UINT count)
{
    if (!m_hFile || m_access != -1) ThrowInternetException(m_dwContext, ERROR_INVALID_HANDLE);
    auto writeRaw = [&](const void* from, UINT n) {
        DWORD done = 0;
        if (!WinHttpWriteData(m_hFile, from, n, &done)) ThrowInternetException(m_dwContext);
        if (done != n) ThrowInternetException(m_dwContext, ERROR_WINHTTP_CONNECTION_ERROR);
    };
    if (!m_pbWriteBuffer) {
        writeRaw(buffer, count);
        return;
    }
    // Pending bytes go out before the new ones, which keeps the order of the body. With size 8 and
    // 5 bytes pending, a count of 3 reaches 8, so the 5 are sent and the 3 then start the buffer
    // afresh. A block that fills the whole buffer bypasses it.
    if (m_nWriteBufferPos + count >= m_nWriteBufferSize && m_nWriteBufferPos) {
        writeRaw(m_pbWriteBuffer, m_nWriteBufferPos);
        m_nWriteBufferPos = 0;
    }
    if (count >= m_nWriteBufferSize) {
        writeRaw(buffer, count);
    } else {
        memcpy(m_pbWriteBuffer + m_nWriteBufferPos, buffer, count);
        m_nWriteBufferPos += count;
    }
}

// Sends the text as UTF-16, two bytes a character, without the terminator: "ab" gives 4 bytes.
void CInternetFile::WriteString(LPCWSTR text)
{
    size_t n = 0;
    while (text && text[n]) ++n;
    Write(text, UINT(n * sizeof(WCHAR)));
}

// The position is reset only after the full amount was accepted, so after a failure the bytes
// still count as pending.
void CInternetFile::Flush()
{
    if (!m_pbWriteBuffer || !m_nWriteBufferPos || !m_hFile) return;
    DWORD done = 0;
    if (!WinHttpWriteData(m_hFile, m_pbWriteBuffer, m_nWriteBufferPos, &done) || done != m_nWriteBufferPos)
        ThrowInternetException(m_dwContext);
    m_nWriteBufferPos = 0;
}

void CInternetFile::Close()
{
    if (!m_hFile) return;
    // Flushing needs the open handle and so comes first. If it throws, the handle is still closed
    // and cleared before the exception goes on, so a later Close does not try the same bytes
    // again.
    try {
        Flush();
    } catch (...) {
        WinHttpCloseHandle(m_hFile);
        SessionMap().Remove(m_hFile);
        m_hFile = nullptr;
        throw;
    }
    WinHttpCloseHandle(m_hFile);
    SessionMap().Remove(m_hFile);
    m_hFile = nullptr;
    delete[] m_pbWriteBuffer;
    delete[] m_pbReadBuffer;
    m_pbWriteBuffer = m_pbReadBuffer = nullptr;
    m_nWriteBufferSize = m_nWriteBufferPos = m_nReadBufferSize = m_nReadBufferPos = m_nReadBufferBytes = 0;
}

// Closes without letting a CInternetException reach the caller, and forgets the file name.
void CInternetFile::Abort()
{
    try {
        Close();
    } catch (CInternetException* e) {
        e->Delete();
    }
    m_strFileName.clear();
}

// Counts the bytes ready for the next read, not the length of the whole body. A 0 may also mean a
// closed file or a failed query.
uint64_t CInternetFile::GetLength() const
{
    DWORD available = 0;
    if (!m_hFile || !WinHttpQueryDataAvailable(m_hFile, &available)) return 0;
    return available;
}

uint64_t CInternetFile::Seek(int64_t, UINT) { ThrowInternetException(m_dwContext); }
void CInternetFile::SetLength(uint64_t) { throw new CNotSupportedException; }
void CInternetFile::LockRange(uint64_t, uint64_t) { throw new CNotSupportedException; }
void CInternetFile::UnlockRange(uint64_t, uint64_t) { throw new CNotSupportedException; }
CInternetFile* CInternetFile::Duplicate() const { throw new CNotSupportedException; }

BOOL CInternetFile::SetReadBufferSize(UINT size)
{
    if (size == UINT(-1) || size == m_nReadBufferSize) return TRUE;
    // Refuses a size smaller than the present read position.
    if (size < m_nReadBufferPos && m_pbReadBuffer) return FALSE;
    if (size == 0) {
        delete[] m_pbReadBuffer;
        m_pbReadBuffer = nullptr;
        m_nReadBufferSize = m_nReadBufferPos = m_nReadBufferBytes = 0;
        return TRUE;
    }
    BYTE* fresh = new BYTE[size];
    UINT keep = m_pbReadBuffer && m_nReadBufferPos < m_nReadBufferBytes ? m_nReadBufferBytes - m_nReadBufferPos : 0;
    // Unread bytes that fit move to the front of the new buffer. Otherwise the position is set to
    // the end with no bytes filled, which Read takes as empty.
    if (keep && keep <= size) {
        memcpy(fresh, m_pbReadBuffer + m_nReadBufferPos, keep);
        m_nReadBufferPos = 0;
        m_nReadBufferBytes = keep;
    } else {
        m_nReadBufferPos = size;
        m_nReadBufferBytes = 0;
    }
    delete[] m_pbReadBuffer;
    m_pbReadBuffer = fresh;
    m_nReadBufferSize = size;
    return TRUE;
}

BOOL CInternetFile::SetWriteBufferSize(UINT size)
{
    // Bytes waiting in the old buffer have to be sent before it is deleted. A size of 0 leaves no
    // buffer, and Write then sends directly.
    Flush();
    delete[] m_pbWriteBuffer;
    m_pbWriteBuffer = size ? new BYTE[size] : nullptr;
    m_nWriteBufferSize = size;
    m_nWriteBufferPos = 0;
    return TRUE;
}

BOOL CInternetFile::ReadString(std::u16string& line)
{
    // Lines are read as bytes (one byte one character) up to a line feed.
    line.clear();
    // Bytes are fetched one at a time below, so without a buffer each would cost a WinHTTP call.
    if (!m_pbReadBuffer) SetReadBufferSize(4096);
    bool any = false;
    for (;;) {
        char c;
        // At the end of the data a last line without a line feed still counts as read; FALSE comes
        // only when not a single byte was left. An empty line gives TRUE with an empty string.
        if (Read(&c, 1) != 1) return any;
        any = true;
        if (c == '\r') continue;
        if (c == '\n') return TRUE;
        line += char16_t(static_cast<unsigned char>(c));
    }
}

LPWSTR CInternetFile::ReadStringBuf(LPWSTR buffer, UINT maxChars)
{
    if (!buffer || maxChars == 0) return nullptr;
    SetReadBufferSize(4096);
    // At most 2 * maxChars - 2 bytes, kept as bytes in the caller's buffer.
    BYTE* out = reinterpret_cast<BYTE*>(buffer);
    // Two bytes stay free for the terminator: with maxChars 4 the buffer has 8 bytes and at most 6
    // are filled. Unlike ReadString, the line feed is kept, so "ab\r\n" is stored as the bytes of
    // "ab\n".
    UINT limit = maxChars * 2 - 2, n = 0;
    while (n < limit) {
        char c;
        if (Read(&c, 1) != 1) break;
        if (c == '\r') continue;
        out[n++] = BYTE(c);
        if (c == '\n') break;
    }
    if (n == 0) {
        buffer[0] = 0;
        return nullptr;
    }
    out[n] = 0;
    if (n + 1 < maxChars * 2) out[n + 1] = 0;
    return buffer;
}

CHttpFile::CHttpFile(HINTERNET request, LPCWSTR verb, LPCWSTR object, CHttpConnection* connection, bool secure)
    : CInternetFile(request, object, connection, 1),
      m_strObject(object ? object : u""),
      m_strVerb(verb ? verb : u""),
      m_secure(secure)
{
    // The verb decides the access: "PUT", "POST" and "PATCH" in any case give -1, which Write
    // demands, and others such as "GET" give 1.
    m_access = IEqualsW(m_strVerb, "PUT") || IEqualsW(m_strVerb, "POST") || IEqualsW(m_strVerb, "PATCH") ? -1 : 1;
    if (m_pSession) SessionMap().Set(request, m_pSession);
}

// Asks twice, first for the size in bytes and then for the text. A size of 10 bytes gives a buffer
// of 6 characters. FALSE with an empty result means the header could not be read.
BOOL CHttpFile::QueryInfo(DWORD level, std::u16string& out, LPDWORD index)
{
    out.clear();
    DWORD size = 0;
    DWORD first = index ? *index : 0;
    if (WinHttpQueryHeaders(m_hFile, level, nullptr, nullptr, &size, index)) return TRUE;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return FALSE;
    if (int(size) < 0) throw std::invalid_argument("header size");
    std::u16string text(size / 2 + 1, u'\0');
    // The index is put back so that the second query reads the same occurrence of the header that
    // was measured.
    if (index) *index = first;
    BOOL ok = WinHttpQueryHeaders(m_hFile, level, nullptr, text.data(), &size, index);
    if (ok) out.assign(text.c_str(), size / 2);
    return ok;
}

BOOL CHttpFile::QueryInfoNumber(DWORD level, DWORD* number, LPDWORD index)
{
    DWORD size = sizeof(DWORD);
    return WinHttpQueryHeaders(m_hFile, level | WINHTTP_QUERY_FLAG_NUMBER, nullptr, number, &size, index);
}

BOOL CHttpFile::QueryInfoRaw(DWORD level, LPVOID buffer, LPDWORD length, LPDWORD index, LPCWSTR name)
{
    return WinHttpQueryHeaders(m_hFile, name ? WINHTTP_QUERY_CUSTOM : level, name, buffer, length, index);
}

// Waits a second time after a time-out, so the longest wait is twice the configured one. Other
// errors are returned at once.
BOOL CHttpFile::ReceiveResponse()
{
    if (WinHttpReceiveResponse(m_hFile, nullptr)) return TRUE;
    if (GetLastError() != ERROR_WINHTTP_TIMEOUT) return FALSE;
    return WinHttpReceiveResponse(m_hFile, nullptr);
}

std::u16string CHttpFile::GetFileURL() const
{
    std::u16string url = m_secure ? u"https://" : u"http://";
    if (m_bHandleMarker) url += m_strServerName;
    if (!m_strObject.empty()) {
        if (m_strObject[0] != '/' && m_strObject[0] != '\\') url += u'/';
        url += m_strObject;
    }
    return url;
}

// The outputs are cleared first, so after a failure the strings are empty and scheme holds 0x1000,
// while port keeps its old value. A part too long for its local array makes the call fail. The
// returned lengths are used for the copies, and percent escapes are decoded by ICU_DECODE.
BOOL ParseUrlEx(LPCWSTR url, DWORD* scheme, std::u16string& server, std::u16string& object, INTERNET_PORT* port,
                std::u16string& user, std::u16string& password)
{
    if (scheme) *scheme = 0x1000;
    server.clear(), object.clear(), user.clear(), password.clear();
    if (!url) return FALSE;
    WCHAR host[256], path[4096], name[128], pass[128];
    URL_COMPONENTS c{};
    c.dwStructSize = sizeof c;
    c.lpszHostName = host, c.dwHostNameLength = 256;
    c.lpszUrlPath = path, c.dwUrlPathLength = 4096;
    c.lpszUserName = name, c.dwUserNameLength = 128;
    c.lpszPassword = pass, c.dwPasswordLength = 128;
    BOOL ok = WinHttpCrackUrl(url, 0, ICU_DECODE, &c);
    if (!ok) return FALSE;
    if (scheme) *scheme = DWORD(c.nScheme);
    if (port) *port = c.nPort;
    server.assign(host, c.dwHostNameLength);
    object.assign(path, c.dwUrlPathLength);
    user.assign(name, c.dwUserNameLength);
    password.assign(pass, c.dwPasswordLength);
    return TRUE;
}

BOOL ParseUrl(LPCWSTR url, DWORD* scheme, std::u16string& server, std::u16string& object, INTERNET_PORT* port)
{
    std::u16string user, password;
    return ParseUrlEx(url, scheme, server, object, port, user, password);
}

}  // namespace VYK_WINHTTP
