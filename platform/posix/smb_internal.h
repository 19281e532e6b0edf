// The layer's access to network shares: one libsmbclient context for the
// process, used under one lock, with the connections' credentials handed
// to the library by its authentication callback.
#pragma once

#include <libsmbclient.h>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/wintypes.h"

namespace tvx_smb {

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

} // namespace tvx_smb
