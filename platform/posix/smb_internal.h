// The layer's access to network shares: one libsmbclient context for the
// process, used under one lock, with the connections' credentials handed
// to the library by its authentication callback.
#pragma once

#include <libsmbclient.h>
#include <mutex>
#include <string>
#include <string_view>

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
    X(getFunctionOpen) \
    X(getFunctionOpendir) \
    X(getFunctionPurgeCachedServers) \
    X(getFunctionRead) \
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

// Held around every call into the library (it is not thread-safe).
std::recursive_mutex& Lock();
// The context, created on first use; null when the library cannot start.
SMBCCTX* Context();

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
