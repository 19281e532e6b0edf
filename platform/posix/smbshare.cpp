#include <dlfcn.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/netshare.h"
#include "platform/wstr.h"
#include "smb_internal.h"

namespace tvx_smb {

namespace {

// The name is in the form SplitShare produces, with host and share in lower case, so that entries
// can be compared with plain ==. An empty domain leaves the workgroup as the library proposed it.
struct Connection {
    ShareName name;
    std::string domain;
    std::string user;
    std::string password;
};

// Guarded by Lock().
std::vector<Connection>& Connections()
{
    static std::vector<Connection> list;
    return list;
}

// The writes go through a volatile pointer because the compiler could otherwise drop them as
// stores nobody reads. It has to run before an entry is erased, since clear() and erase() alone
// leave the characters in memory.
void Wipe(std::string& secret)
{
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Text that does not fit is cut to size - 1 characters and still gets its terminating zero.
void Put(char* out, int size, const std::string& text)
{
    if (out && size > 0) std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
}

// The library asks for the credentials of every server and share it
// connects to; a connection of that share answers, else one of the server.
void Authenticate(SMBCCTX*, const char* server, const char* share, char* workgroup, int workgroupSize,
                  char* user, int userSize, char* password, int passwordSize)
{
    // The stored names are in lower case, so the library's spelling is lowered before comparing. A
    // null name becomes an empty string.
    const std::string host = Lower(server ? server : "");
    const std::string shareName = Lower(share ? share : "");
    const Connection* found = nullptr;
    for (const Connection& c : Connections())
        if (c.name.host == host && c.name.share == shareName) {
            found = &c;
            break;
        }
    // With only \\srv\data connected, a request for "tools" on srv gets the account of "data".
    // With several shares of that server the one added first answers.
    if (!found)
        for (const Connection& c : Connections())
            if (c.name.host == host) {
                found = &c;
                break;
            }
    if (!found) {
        Put(user, userSize, "");
        Put(password, passwordSize, "");
        return;
    }
    if (!found->domain.empty()) Put(workgroup, workgroupSize, found->domain);
    Put(user, userSize, found->user);
    Put(password, passwordSize, found->password);
}

// Installed as the library's log callback, so that its messages are dropped.
void Discard(void*, int, const char*) {}

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

// The library's getter returns a function pointer, which is then called with the same context.
// Callers hold Lock(). After the purge a new open has to log on again and so comes through
// Authenticate.
void PurgeSessions()
{
    SMBCCTX* ctx = Context();
    if (ctx) Smb().getFunctionPurgeCachedServers(ctx)(ctx);
}

// Expects a name made by SplitShare. The port counts as well: "srv" has port 0 and "srv:445" has
// port 445, so they are two connections. The pointer goes into the vector and is valid only until
// an entry is added or erased, so use it under Lock().
Connection* Find(const ShareName& n)
{
    for (Connection& c : Connections())
        if (c.name.host == n.host && c.name.port == n.port && c.name.share == n.share) return &c;
    return nullptr;
}

} // namespace

namespace {
thread_local bool t_watchThread = false;

// The steady clock does not jump when the system time is set, so differences between two readings
// can be trusted as durations.
int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How long a watch stays away after the last use by another thread: a
// transfer's next call comes sooner, so it runs at full speed.
constexpr int64_t kQuietMs = 30;
// The longest a watch stays away at once: while it is away the server
// keeps the notices in a small buffer (the library asks for 1000 bytes),
// and a fuller one comes back as lost notices.
constexpr int64_t kLongestPauseMs = 100;
}   // namespace

void LibraryLock::lock()
{
    // Another watch waiting counts too, so that watches take turns; only
    // other work keeps a watch away after it got the library.
    m_waiting.fetch_add(1);
    // The waiting count goes up before this call blocks, so a watch that holds the mutex can see
    // in Pause that somebody wants it.
    m_mutex.lock();
    m_waiting.fetch_sub(1);
    if (!t_watchThread) m_lastUse.store(SteadyMs());
}

void LibraryLock::unlock()
{
    // The time is noted at the end of a use as well as at its start, so a long call counts as
    // recent when it finishes. It is stored before the mutex is released, so that the next owner
    // already sees it.
    if (!t_watchThread) m_lastUse.store(SteadyMs());
    m_mutex.unlock();
}

// Called by a watch that holds the lock exactly once; it holds it again on return, even when stop
// is set. If another thread used the library 10 ms ago, the watch stays away about 20 ms more; if
// use goes on, it starts queuing again after 100 ms.
void LibraryLock::Pause(const std::atomic<bool>& stop)
{
    if (m_waiting.load() == 0 && SteadyMs() - m_lastUse.load() > kQuietMs) return;
    // Releases the mutex directly and takes it back through lock(), so that the watch is counted
    // as waiting while it queues.
    m_mutex.unlock();
    const int64_t until = SteadyMs() + kLongestPauseMs;
    while (!stop.load() && SteadyMs() < until && (m_waiting.load() > 0 || SteadyMs() - m_lastUse.load() <= kQuietMs))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    lock();
}

void LibraryLock::SetWatchThread() { t_watchThread = true; }

LibraryLock& Lock()
{
    static LibraryLock lock;
    return lock;
}

// The initialiser runs once, even with several threads calling, and its result is kept. A failed
// load is therefore not tried again in this process.
const SmbLibrary* LoadSmbLibrary()
{
    static const SmbLibrary* library = []() -> const SmbLibrary* {
        void* handle = dlopen("libsmbclient.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return nullptr;
        static SmbLibrary loaded;
        bool complete = true;
// Looks up one function under its name with "smbc_" in front. A single missing symbol makes the
// whole library count as absent, so callers need not test the pointers one by one.
#define TVX_SMB_LOAD(name)                                                                     \
    loaded.name = reinterpret_cast<decltype(loaded.name)>(dlsym(handle, "smbc_" #name));   \
    complete = complete && loaded.name;
        TVX_SMB_FUNCTIONS(TVX_SMB_LOAD)
#undef TVX_SMB_LOAD
        // Kept loaded: the context lives as long as the process.
        return complete ? &loaded : nullptr;
    }();
    return library;
}

SMBCCTX* NewContext()
{
    if (!LoadSmbLibrary()) return nullptr;
    // The WNet functions reach this through Context() while they already hold the lock, so the
    // same thread must be able to take it twice.
    Guard guard(Lock());
    SMBCCTX* c = Smb().new_context();
    if (!c) return nullptr;
    Smb().setDebug(c, 0);
    Smb().setLogCallback(c, nullptr, Discard);
    Smb().setFunctionAuthDataWithContext(c, Authenticate);
    // A refused user must stay refused, not become a guest.
    Smb().setOptionNoAutoAnonymousLogin(c, 1);
    // Without Kerberos the logon rests on the user and password that Authenticate hands over.
    Smb().setOptionUseKerberos(c, 0);
    Smb().setOptionFallbackAfterKerberos(c, 1);
    if (!Smb().init_context(c)) {
        // A context that failed to initialise still has to be freed. The 1 asks for a full
        // shutdown, even of files and connections in use.
        Smb().free_context(c, 1);
        return nullptr;
    }
    return c;
}

void FreeContext(SMBCCTX* context)
{
    if (!context) return;
    Guard guard(Lock());
    Smb().free_context(context, 1);
}

// Created on first use and then shared. A null result is remembered too, so callers have to check
// for it.
SMBCCTX* Context()
{
    static SMBCCTX* context = NewContext();
    return context;
}

bool SplitShare(std::u16string_view path, ShareName& name, std::u16string& rest)
{
    std::u16string_view p = path;
    if (p.size() >= 8 && p.substr(0, 4) == u"\\\\?\\" && WcsNICmp(p.data() + 4, u"UNC", 3) == 0 && IsSep(p[7]))
        p.remove_prefix(8);
    else if (p.size() >= 6 && WcsNICmp(p.data(), u"smb://", 6) == 0)
        p.remove_prefix(6);
    else if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1]) && !(p.size() >= 3 && p[2] == u'?'))
        p.remove_prefix(2);
    else
        return false;
    size_t end = 0;
    while (end < p.size() && !IsSep(p[end])) ++end;
    const std::u16string_view server = p.substr(0, end);
    p.remove_prefix(end);
    while (!p.empty() && IsSep(p[0])) p.remove_prefix(1);
    end = 0;
    while (end < p.size() && !IsSep(p[end])) ++end;
    const std::u16string_view share = p.substr(0, end);
    p.remove_prefix(end);
    // A server alone, such as \\srv, is not a share and is refused.
    if (server.empty() || share.empty()) return false;
    std::string host = Lower(Utf8FromWide(server));
    name.port = 0;
    // "host:port", and "[v6]:port" or a bare IPv6 address.
    const size_t colon = host.rfind(':');
    // A port is split off only when the host has a single colon. "fe80::1" has more and stays
    // whole, with port 0 for "none given".
    if (colon != std::string::npos && (host[0] != '[' || host.find(']') < colon) && host.find(':') == colon) {
        const std::string port = host.substr(colon + 1);
        char* stop = nullptr;
        const unsigned long v = std::strtoul(port.c_str(), &stop, 10);
        // Refuses "srv:", "srv:0", "srv:12a" and "srv:70000".
        if (port.empty() || *stop || v == 0 || v > 65535) return false;
        name.port = static_cast<unsigned>(v);
        host.resize(colon);
    }
    name.host = host;
    name.share = Lower(Utf8FromWide(share));
    rest.clear();
    bool lastSep = false;
    // Runs of separators become one slash, so that different spellings of a path lead to the same
    // URL.
    for (char16_t c : p) {
        if (IsSep(c)) {
            if (!lastSep) rest.push_back(u'/');
            lastSep = true;
        } else {
            rest.push_back(c);
            lastSep = false;
        }
    }
    while (!rest.empty() && rest.back() == u'/') rest.pop_back();
    return true;
}

namespace {
// Works on UTF-8 bytes: "é" becomes %C3%A9 and a literal % becomes %25, so a name cannot be
// mistaken for URL syntax. The byte is unsigned because a negative value would index outside kHex.
void AppendEncoded(std::string& out, const std::string& text, bool keepSlash)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || (keepSlash && c == '/');
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
}
} // namespace

DWORD UrlFromPath(std::u16string_view path, std::string& url)
{
    ShareName name;
    std::u16string rest;
    if (!SplitShare(path, name, rest)) return ERROR_BAD_NET_NAME;
    // Half of a surrogate pair has no UTF-8 form, so a high half needs a low one after it and a
    // low half a high one before it.
    for (size_t i = 0; i < rest.size(); ++i)
        if ((rest[i] >= 0xD800 && rest[i] <= 0xDFFF) &&
            !(rest[i] <= 0xDBFF && i + 1 < rest.size() && rest[i + 1] >= 0xDC00 && rest[i + 1] <= 0xDFFF) &&
            !(rest[i] >= 0xDC00 && i > 0 && rest[i - 1] >= 0xD800 && rest[i - 1] <= 0xDBFF))
            return ERROR_INVALID_NAME;
    // A name above 255 bytes fails as on local paths, before the server.
    size_t partStart = 0;
    // Runs one step past the end so that the last name is measured too. The limit is on UTF-8
    // bytes: 128 times "é" is 256 bytes and is refused.
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && !IsSep(rest[i])) continue;
        if (Utf8FromWide(std::u16string_view(rest).substr(partStart, i - partStart)).size() > 255)
            return ERROR_FILENAME_EXCED_RANGE;
        partStart = i + 1;
    }
    url = "smb://";
    // A bare IPv6 address gets brackets, since its colons would otherwise read as the start of a
    // port.
    if (name.host.find(':') != std::string::npos && name.host[0] != '[') url += "[" + name.host + "]";
    else url += name.host;
    if (name.port) url += ":" + std::to_string(name.port);
    url += "/";
    AppendEncoded(url, name.share, false);
    AppendEncoded(url, Utf8FromWide(rest), true);
    return 0;
}

DWORD ErrorFromErrno(int e)
{
    switch (e) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ETIMEDOUT:
    case EHOSTDOWN:
    // The library's answer for a server name it cannot resolve.
    case EINVAL: return ERROR_BAD_NETPATH;
    default: return Win32FromErrno(e);
    }
}

} // namespace tvx_smb

using namespace tvx_smb;

// Stores the account first, then tests it by opening the share, and puts the list back as it was
// when the open fails.
DWORD WNetAddConnection2W(NETRESOURCEW* resource, LPCWSTR password, LPCWSTR user, DWORD)
{
    if (!resource || !resource->lpRemoteName) return ERROR_INVALID_PARAMETER;
    // Connections here have no drive letter or other local name; an empty string counts as none.
    if (resource->lpLocalName && *resource->lpLocalName) return ERROR_ALREADY_ASSIGNED;
    if (resource->dwType != RESOURCETYPE_DISK && resource->dwType != RESOURCETYPE_ANY) return ERROR_BAD_DEVICE;
    ShareName name;
    std::u16string rest;
    if (!SplitShare(resource->lpRemoteName, name, rest) || !rest.empty()) return ERROR_BAD_NET_NAME;

    Connection candidate;
    candidate.name = name;
    std::string account = user ? Utf8FromWide(user) : std::string();
    // "DOMAIN\user" names the workgroup; "user@domain" goes as it is.
    const size_t slash = account.find('\\');
    // "CORP\ann" gives domain "CORP" and user "ann".
    if (slash != std::string::npos) {
        candidate.domain = account.substr(0, slash);
        account.erase(0, slash + 1);
    }
    candidate.user = account;
    candidate.password = password ? Utf8FromWide(password) : std::string();

    Guard guard(Lock());
    SMBCCTX* ctx = Context();
    if (!ctx) {
        Wipe(candidate.password);
        return ERROR_NO_NETWORK;
    }
    Connection previous;
    bool hadPrevious = false;
    if (Connection* existing = Find(name)) {
        // A connected share keeps its account. The same user may come again, for instance with a
        // new password, but a different one has to cancel the connection first.
        if (Lower(existing->user) != Lower(candidate.user) || existing->domain != candidate.domain) {
            Wipe(candidate.password);
            return ERROR_SESSION_CREDENTIAL_CONFLICT;
        }
        // Kept for the way back, in case the new password is refused.
        previous = *existing;
        hadPrevious = true;
        *existing = candidate;
    } else {
        Connections().push_back(candidate);
    }
    Wipe(candidate.password);

    // Sessions the library keeps would answer for the old credentials.
    PurgeSessions();
    std::string url;
    // The result needs no check: the same path was split above and has an empty rest, so no error
    // return can be reached.
    UrlFromPath(resource->lpRemoteName, url);
    errno = 0;
    SMBCFILE* dir = Smb().getFunctionOpendir(ctx)(ctx, url.c_str());
    // Saved at once, because later calls may change errno. It was set to 0 before the open, so a
    // failure that sets nothing shows as 0 and is reported as EIO.
    const int e = errno;
    DWORD result = 0;
    if (dir) {
        Smb().getFunctionClosedir(ctx)(ctx, dir);
    } else {
        switch (e) {
        case EACCES:
        case EPERM: result = ERROR_LOGON_FAILURE; break;
        case ENOENT:
        case ENODEV:
        case ENOTDIR: result = ERROR_BAD_NET_NAME; break;
        default: result = ErrorFromErrno(e ? e : EIO); break;
        }
    }
    if (result) {
        // Looked up again, because adding the entry may have moved the vector's storage.
        Connection* c = Find(name);
        if (hadPrevious) {
            Wipe(c->password);
            *c = previous;
        } else {
            for (auto it = Connections().begin(); it != Connections().end(); ++it)
                if (&*it == c) {
                    Wipe(it->password);
                    Connections().erase(it);
                    break;
                }
        }
        // The failed attempt must not leave a session behind that answers for the restored
        // account.
        PurgeSessions();
    }
    if (hadPrevious) Wipe(previous.password);
    return result;
}

// Puts the account in the list for the length of the query only. If the IPC share is already
// connected, the stored account answers and the entry stays.
DWORD WNetEnumServerShares(LPCWSTR server, LPCWSTR user, LPCWSTR password, std::vector<std::u16string>& shares)
{
    shares.clear();
    if (!server) return ERROR_INVALID_PARAMETER;
    // The server's share list is asked for through its IPC share.
    ShareName name;
    std::u16string rest;
    // Added so that SplitShare can do the parsing: "\\srv" gives host "srv" and share "ipc$". A
    // server given with a share, such as "\\srv\data", leaves "/IPC$" as the rest and is refused.
    const std::u16string ipc = std::u16string(server) + u"\\IPC$";
    if (!SplitShare(ipc, name, rest) || !rest.empty()) return ERROR_BAD_NETPATH;
    Guard guard(Lock());
    SMBCCTX* ctx = Context();
    if (!ctx) return ERROR_NO_NETWORK;
    Connection asked;
    asked.name = name;
    std::string account = user ? Utf8FromWide(user) : std::string();
    const size_t slash = account.find('\\');
    if (slash != std::string::npos) {
        asked.domain = account.substr(0, slash);
        account.erase(0, slash + 1);
    }
    asked.user = account;
    asked.password = password ? Utf8FromWide(password) : std::string();
    const bool known = Find(name) != nullptr;
    if (!known) Connections().push_back(asked);
    Wipe(asked.password);
    // A URL with no share makes the library list the server's shares as directory entries.
    std::string url = "smb://";
    if (name.host.find(':') != std::string::npos && name.host[0] != '[') url += "[" + name.host + "]";
    else url += name.host;
    if (name.port) url += ":" + std::to_string(name.port);
    url += "/";
    // A session kept from another account would answer instead.
    if (!known) PurgeSessions();
    errno = 0;
    SMBCFILE* dir = Smb().getFunctionOpendir(ctx)(ctx, url.c_str());
    const int e = errno;
    DWORD result = 0;
    if (dir) {
        // The entry belongs to the library and lasts only until the next read, so its name is
        // converted at once. Printers and other kinds of share are passed over.
        while (const smbc_dirent* entry = Smb().getFunctionReaddir(ctx)(ctx, dir))
            if (entry->smbc_type == SMBC_FILE_SHARE) shares.push_back(WideFromUtf8(entry->name));
        Smb().getFunctionClosedir(ctx)(ctx, dir);
    } else {
        result = e == EACCES || e == EPERM ? ERROR_LOGON_FAILURE : ErrorFromErrno(e ? e : EIO);
    }
    // Runs after success and failure alike, so that the temporary account does not answer for
    // later opens.
    if (!known)
        for (auto it = Connections().begin(); it != Connections().end(); ++it)
            if (it->name.host == name.host && it->name.port == name.port && it->name.share == name.share) {
                Wipe(it->password);
                Connections().erase(it);
                break;
            }
    return result;
}

// Returns right after the erase, which makes the iterator invalid. The purge keeps the library
// from going on with a session of the removed account.
DWORD WNetCancelConnection2W(LPCWSTR remote, DWORD, BOOL)
{
    if (!remote) return ERROR_INVALID_PARAMETER;
    ShareName name;
    std::u16string rest;
    if (!SplitShare(remote, name, rest) || !rest.empty()) return ERROR_NOT_CONNECTED;
    Guard guard(Lock());
    for (auto it = Connections().begin(); it != Connections().end(); ++it)
        if (it->name.host == name.host && it->name.port == name.port && it->name.share == name.share) {
            Wipe(it->password);
            Connections().erase(it);
            PurgeSessions();
            return 0;
        }
    return ERROR_NOT_CONNECTED;
}

// Tells only whether the share is in the list; the server is not contacted and the figures are all
// zero.
DWORD MultinetGetConnectionPerformanceW(NETRESOURCEW* resource, NETCONNECTINFOSTRUCT* info)
{
    if (!resource || !resource->lpRemoteName || !info) return ERROR_INVALID_PARAMETER;
    ShareName name;
    std::u16string rest;
    if (!SplitShare(resource->lpRemoteName, name, rest) || !rest.empty()) return ERROR_NOT_CONNECTED;
    Guard guard(Lock());
    if (!Find(name)) return ERROR_NOT_CONNECTED;
    // Read before the structure is cleared. A size of 0 is accepted as "not filled in", while one
    // too small for the structure is refused before anything is written.
    const DWORD size = info->cbStructure;
    if (size && size < sizeof *info) return ERROR_INVALID_PARAMETER;
    std::memset(info, 0, sizeof *info);
    info->cbStructure = sizeof *info;
    return 0;
}
