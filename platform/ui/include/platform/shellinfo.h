// What the shell tells of a file: its type name from the shared MIME
// database (shared-mime-info), its display name, and its icons from the
// desktop's icon theme, one by one or as indexes into the system image
// lists. Icons are had on the GUI thread only.
#pragma once

#include "platform/commctrl.h"
#include "platform/shellfolders.h"
#include "platform/winuser.h"

struct SHFILEINFOW {
    HICON hIcon;              // SHGFI_ICON: the caller's to destroy
    int iIcon;                // SHGFI_SYSICONINDEX
    DWORD dwAttributes;
    WCHAR szDisplayName[MAX_PATH];
    WCHAR szTypeName[80];
};

constexpr UINT SHGFI_LARGEICON = 0x0;
constexpr UINT SHGFI_SMALLICON = 0x1;
constexpr UINT SHGFI_OPENICON = 0x2;
constexpr UINT SHGFI_PIDL = 0x8;                 // path is an LPCITEMIDLIST
constexpr UINT SHGFI_USEFILEATTRIBUTES = 0x10;   // by name and attributes; the file need not exist
constexpr UINT SHGFI_ICON = 0x100;
constexpr UINT SHGFI_DISPLAYNAME = 0x200;
constexpr UINT SHGFI_TYPENAME = 0x400;
constexpr UINT SHGFI_SYSICONINDEX = 0x4000;

// With SHGFI_SYSICONINDEX the system image list of the size asked for
// (small or large); otherwise nonzero on success. 0 when the file does not
// exist (without SHGFI_USEFILEATTRIBUTES), info is too small, or icons are
// asked for off the GUI thread. Names with one extension in any case are
// one type; a type the theme has no icon for gets its generic icon, else
// the generic file (or folder) icon. An index, once given, stays the same
// image in both lists for the life of the process; the lists are shared
// and ImageList_Destroy leaves them.
DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT infoSize, UINT flags);

// Icons of a file: an .ico file holds one icon (index 0) in its sizes; a
// resource module (loaded as with LOAD_LIBRARY_AS_DATAFILE) holds one per
// icon group, index >= 0 the n-th in resource order, index < 0 the group
// of id -index. Fills count handles from the index on in each array given
// (large SM_CXICON, small SM_CXSMICON pixels; the caller destroys them, the
// rest null) and returns how many icons were had. Index -1 with both
// arrays null returns the number of icons of the file. A missing, damaged
// or foreign file gives 0.
UINT ExtractIconExW(LPCWSTR file, int index, HICON* large, HICON* small, UINT count);
