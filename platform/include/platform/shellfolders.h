// The shell's special folders on Linux, and whether a process runs with
// administrator rights.
//   CSIDL_APPDATA        $XDG_CONFIG_HOME (when absolute), else ~/.config
//   CSIDL_LOCAL_APPDATA  $XDG_DATA_HOME (when absolute), else ~/.local/share
//   CSIDL_PERSONAL       XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents
//   CSIDL_DESKTOP(DIRECTORY) XDG_DESKTOP_DIR, else ~/Desktop
//   CSIDL_PROFILE        the home folder
//   CSIDL_COMMON_APPDATA $TARVENIX_COMMON_APPDATA_DIR, else /var/lib
// The environment is read on every call, so a test can move them.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

// A shell item list here is one path: its UTF-16 text with the
// terminating zero, in a block of CoTaskMemAlloc (freed with CoTaskMemFree).
struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_MYDOCUMENTS = CSIDL_PERSONAL;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_PROFILE = 0x0028;
// XDG_PICTURES_DIR, XDG_MUSIC_DIR, XDG_VIDEOS_DIR, XDG_DOWNLOAD_DIR (else
// ~/Pictures, ...); the Recycle Bin is the XDG trash ($XDG_DATA_HOME/Trash).
constexpr int CSIDL_BITBUCKET = 0x000A;
constexpr int CSIDL_MYMUSIC = 0x000D;
constexpr int CSIDL_MYVIDEO = 0x000E;
constexpr int CSIDL_MYPICTURES = 0x0027;
constexpr int CSIDL_DOWNLOADS = 0x00F0;   // no such folder id on the other system
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr int CSIDL_FLAG_DONT_VERIFY = 0x4000;
constexpr int CSIDL_FLAG_MASK = 0xFF00;

// The folder of csidl (flag bits ignored) without a trailing '/'. Nothing
// is created, and the folder need not exist. 0, or ERROR_INVALID_PARAMETER
// for a folder this system has no place for.
DWORD GetShellFolder(int csidl, std::u16string& path);

// Nonzero when the process runs with effective user id 0 (from
// /proc/<pid>/status); 0 when it does not or cannot be looked at.
BOOL IsProcessIdElevated(DWORD processId);

// A regular file the calling user may run.
BOOL IsExecutableFile(LPCWSTR path);

// Leaves the file readable and writable by its owner only (mode 0600).
BOOL SetOwnerOnlyAccess(LPCWSTR path);

// The mount points of /proc/self/mountinfo that hold files (kernel and
// pseudo file systems, /proc, /sys, /dev and /run left out), in its order;
// $TARVENIX_MOUNTINFO names another table in that format.
std::vector<std::u16string> GetMountPoints();
