// The path model of the system on Linux.
//
// Inside the system a path is UTF-16 text in which both '\' and '/'
// separate parts. Kinds:
//   - local absolute: a POSIX path ("/home/ann/Documents"), also written
//     with '\' after the leading '/' ("/home/ann\Docs\a.txt"), or with the
//     long-path prefix in front ("\\?\/home/ann");
//   - share: "\\server\share\...", "\\?\UNC\server\share\..." and
//     "smb://server/share/...";
//   - drive: "X:..." and "\\?\X:..." (written by the Windows program; no
//     such volume exists here);
//   - relative: anything else that is not empty (resolved against the
//     current folder by the kernel).
//
// Native names may hold characters Windows forbids (\ : * ? " < > | and the
// controls 1-31) and bytes that are not UTF-8. Inside the system such a
// character or byte c is shown as U+F000 + c, and mapped back on the way to
// the kernel, so every native name survives a round trip and no name holds
// a separator.
#pragma once

#include <string>
#include <string_view>

#include "platform/wintypes.h"

enum class PathType { Empty, Local, Share, Drive, Relative };

PathType GetPathType(std::u16string_view path);
inline bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// The length of the path's root: 1 for a local "/", 5 for "\\?\/", the
// text up to (not including) the separator after the share name for share
// paths, 2 for "X:" and 6 for "\\?\X:", 0 for relative paths. A share path
// without a share name gives its whole length.
size_t GetPathRootLength(std::u16string_view path);

// Server, share and the rest after the share (with its leading separator,
// or empty) of a share path. False for other paths and for a share path
// without server or share name.
bool SplitSharePath(std::u16string_view path, std::u16string* server, std::u16string* share,
                    std::u16string* rest);

// A name inside the system (one path part) from a native name, and back.
std::u16string WideNameFromNative(std::string_view name);
// The same into out, which has room for name.size() units (never more are
// needed); the units written.
size_t WideNameFromNative(std::string_view name, char16_t* out);
// 0, ERROR_INVALID_NAME (123) for a character that cannot go to the kernel
// (a separator, a lone surrogate, a raw * ? " < > | or a control), or
// ERROR_FILENAME_EXCED_RANGE (206) when the name is longer than 255 bytes.
DWORD NativeNameFromWide(std::u16string_view name, std::string& out);

// The kernel path of a local or relative path: '/' separators, names
// mapped back, repeated separators folded. Fails with ERROR_BAD_NETPATH
// (53) for share paths (not reachable through the local layer),
// ERROR_PATH_NOT_FOUND (3) for drive paths and empty text,
// ERROR_INVALID_NAME (123) and ERROR_FILENAME_EXCED_RANGE (206) as
// NativeNameFromWide, and 206 when the whole path is 4096 bytes or more.
// A ':' is refused (123) except in the drive of drive paths.
DWORD NativePathFromWide(std::u16string_view path, std::string& out);
// The system's text for a kernel path (names mapped).
std::u16string WidePathFromNative(std::string_view path);

// Copies text with its terminator into a buffer of size units. 0 when it
// fits; ERROR_FILENAME_EXCED_RANGE (206) and an empty buffer (size > 0)
// when it does not: a path is never cut.
DWORD CopyPathToBuffer(std::u16string_view text, LPWSTR buffer, size_t size);
