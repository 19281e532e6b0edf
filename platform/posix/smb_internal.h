// The layer's access to network shares: one libsmbclient context for the
// process, used under one lock, with the connections' credentials handed
// to the library by its authentication callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <libsmbclient.h>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/wintypes.h"

namespace tvx_smb {

// The library's functions, loaded on the first use of a share path: a run
// that never reaches a share maps none of the library and what it needs.
#define TVX_SMB_FUNCTIONS(X) \
    X(free_context) \
    X(getFunctionChmod) \
    X(getFunctionClose) \
    X(getFunctionClosedir) \
    X(getFunctionFstat) \
    X(getFunctionFtruncate) \
    X(getFunctionLseek) \
    X(getFunctionMkdir) \
    X(getFunctionNotify) \
    X(getFunctionOpen) \
    X(getFunctionOpendir) \
    X(getFunctionPurgeCachedServers) \
    X(getFunctionRead) \
    X(getFunctionReaddir) \
    X(getFunctionReaddirPlus2) \
    X(getFunctionRename) \
    X(getFunctionRmdir) \
    X(getFunctionStat) \
    X(getFunctionStatVFS) \
    X(getFunctionUnlink) \
    X(getFunctionUtimes) \
    X(getFunctionWrite) \
    X(init_context) \
    X(new_context) \
    X(setDebug) \
    X(setFunctionAuthDataWithContext) \
    X(setLogCallback) \
    X(setOptionFallbackAfterKerberos) \
    X(setOptionNoAutoAnonymousLogin) \
    X(setOptionOpenShareMode) \
    X(setOptionUseKerberos)
struct SmbLibrary {
#define TVX_SMB_POINTER(name) decltype(&::smbc_##name) name = nullptr;
    TVX_SMB_FUNCTIONS(TVX_SMB_POINTER)
#undef TVX_SMB_POINTER
};
// The loaded functions; null when the library cannot be loaded.
const SmbLibrary* LoadSmbLibrary();
// The functions for a caller that holds a context (so they are loaded).
inline const SmbLibrary& Smb() { return *LoadSmbLibrary(); }

// Held around every call into the library: it is not thread-safe, not even
// across contexts (its stack of temporary allocations is one per process).
// A share watch holds it while the library waits for the server's change
// notices and gives it up at the library's regular pauses whenever another
// thread asks for it, until that thread's work is over.
class LibraryLock {
public:
    void lock();
    void unlock();
    // The watch thread, at a pause inside the library while it holds the
    // lock once: lets others have the library while they want it (or
    // until stop is set).
    void Pause(const std::atomic<bool>& stop);
    // Marks the calling thread as a watch: its own use is no demand.
    static void SetWatchThread();

private:
    std::recursive_mutex m_mutex;
    std::atomic<int> m_waiting{0};
    std::atomic<int64_t> m_lastUse{0};   // steady milliseconds of the last use by a non-watch thread
};
using Guard = std::lock_guard<LibraryLock>;
LibraryLock& Lock();
// The context, created on first use; null when the library cannot start.
SMBCCTX* Context();
// A context of its own for a thread that waits inside the library (a share
// watch): the same settings and credentials as Context(). Made and freed
// under Lock(); FreeContext also ends its connections.
SMBCCTX* NewContext();
void FreeContext(SMBCCTX* context);

struct ShareName {
    std::string host;     // lower case, without port
    unsigned port = 0;    // 0: the library's default
    std::string share;    // lower case
};

// Server, share and the rest of a share path; the rest is "/a/b" or empty.
// False for a path that is no share path.
bool SplitShare(std::u16string_view path, ShareName& name, std::u16string& rest);
// "smb://host[:port]/share/rest" with every name percent-encoded. 0,
// ERROR_BAD_NET_NAME (67) or an error of the name mapping.
DWORD UrlFromPath(std::u16string_view path, std::string& url);
// The Win32 error for an errno of the library.
DWORD ErrorFromErrno(int e);

// The file functions of the layer for share paths and handles; each sets
// the last error as its Win32 counterpart does.
bool IsShareHandle(HANDLE h);
bool IsShareFind(HANDLE h);
HANDLE CreateFile(LPCWSTR path, DWORD access, DWORD shareMode, DWORD disposition, DWORD flagsAndAttributes);
BOOL Read(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL Write(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);
BOOL Seek(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method);
BOOL GetSize(HANDLE file, LARGE_INTEGER* size);
BOOL SetEnd(HANDLE file);
BOOL GetTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
// Applied when the handle closes, so that later writes cannot move them.
BOOL SetTime(HANDLE file, const FILETIME* lastAccess, const FILETIME* lastWrite);
DWORD GetAttributes(LPCWSTR path);
BOOL GetAttributesEx(LPCWSTR path, WIN32_FILE_ATTRIBUTE_DATA* data);
// Read-only always; archive, system and hidden as far as the library's
// configuration maps them to mode bits.
BOOL SetAttributes(LPCWSTR path, DWORD attributes);
BOOL CreateDirectory(LPCWSTR path);
BOOL RemoveDirectory(LPCWSTR path);
BOOL DeleteFile(LPCWSTR path);
BOOL MoveFile(LPCWSTR from, LPCWSTR to, DWORD flags);
HANDLE FindFirst(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNext(HANDLE find, WIN32_FIND_DATAW* data);
// The volume of a share path: the share's name as label, a serial made of
// the server and share names (the server tells none), the longest name.
BOOL GetVolume(LPCWSTR path, std::u16string& label, DWORD& serial, DWORD& maxComponentLength);

} // namespace tvx_smb

namespace tvx_smb {

// One change record of a share watch: FILE_ACTION_* and the name relative
// to the watched folder, '\' separated.
struct WatchRecord {
    DWORD action;
    std::u16string name;
};

// The change notices of one share folder (with or without its subtree),
// gathered by a thread of its own over a connection of its own: the
// server's notification request stays outstanding for the whole watch, so
// nothing between two answers is missed.
class ShareWatch {
public:
    ShareWatch() = default;
    ~ShareWatch();   // Stop()
    ShareWatch(const ShareWatch&) = delete;
    ShareWatch& operator=(const ShareWatch&) = delete;

    // 0 once the server holds the request; else the Win32 error:
    // ERROR_PATH_NOT_FOUND, ERROR_LOGON_FAILURE, ERROR_BAD_NETPATH, ...,
    // ERROR_NOT_SUPPORTED when the server gives no change notices or
    // another share watch of the process runs (one at a time: the library
    // keeps one stack of temporary allocations per process, which a second
    // watch waiting inside it would tear).
    DWORD Start(std::u16string_view path, int subtree, DWORD filter);
    // Ends the thread and its connection.
    void Stop();
    // Readable (an eventfd) while records or a state change wait.
    int Descriptor() const { return m_wake; }
    // Moves the records gathered so far to the end of out; lost: changes
    // were lost since the last call (the folder must be compared again);
    // ended: 0 while watching, else why the watch ended
    // (ERROR_FILE_NOT_FOUND: the folder went; ERROR_NETNAME_DELETED: the
    // connection broke; ERROR_NOT_SUPPORTED: the server stopped answering).
    template <class Out>
    void Take(Out& out, int& lost, DWORD& ended)
    {
        ConsumeWake();
        std::lock_guard<std::mutex> guard(m_recordsLock);
        for (WatchRecord& r : m_records) out.push_back({r.action, std::move(r.name)});
        m_records.clear();
        if (m_lost) lost = 1;
        m_lost = false;
        ended = m_ended;
    }

private:
    static int OnNotices(const smbc_notify_callback_action* actions, size_t count, void* self);
    void Run();
    void Signal();
    void ConsumeWake();
    void Started(DWORD result);

    std::string m_url;
    int m_subtree = 0;
    DWORD m_filter = 0;
    int m_wake = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_recordsLock;   // guards the fields below
    std::vector<WatchRecord> m_records;
    bool m_lost = false;
    DWORD m_ended = 0;
    std::condition_variable m_startedChanged;
    bool m_started = false;
    DWORD m_startResult = 0;
    // Of the current request, on the thread only.
    bool m_answered = false;
};

} // namespace tvx_smb
