// Side kind codes of task sides: the task's own codes, stored in the task
// file as dwFileSys1, dwFileSys2 and dwFileSysB. They are not the type codes
// a file system reports about itself; the engine's factory maps one to the
// other. The masks name the groups the task code tests.
#pragma once

#include "platform/wintypes.h"

enum SYNC_SIDE_KIND : DWORD {
    SIDE_LOCAL = 0,
    SIDE_FTP = 0x1,
    SIDE_OUTLOOK = 0x2,
    SIDE_WINDOWS_MAIL = 0x4,
    SIDE_FTP_LEGACY_8 = 0x8,    // only inside masks; converted tasks use SIDE_FTP
    SIDE_FTP_LEGACY_10 = 0x10,  // with "iUseSSL" instead
    SIDE_ZIP = 0x20,
    SIDE_SFTP = 0x40,
    SIDE_S3 = 0x80,
    SIDE_WEBDAV = 0x100,
    SIDE_GOOGLE_STORAGE = 0x200,
    SIDE_SHARE = 0x400,
    SIDE_ONEDRIVE = 0x800,
    SIDE_GOOGLE_DRIVE = 0x1000,
    SIDE_AZURE = 0x2000,
    SIDE_RACKSPACE = 0x4000,
    SIDE_DROPBOX = 0x8000,
    SIDE_RAID = 0x10000,
    SIDE_ANDROID = 0x20000,
    SIDE_AMAZON_DRIVE = 0x40000,
    SIDE_ONEDRIVE_BUSINESS = 0x80000,
    SIDE_GLACIER = 0x100000,
    SIDE_WEB_DOWNLOAD = 0x200000,
};

// Remote kinds use '/' in their paths.
constexpr DWORD SIDE_MASK_REMOTE = 0x3FFBD9;
constexpr DWORD SIDE_MASK_REMOTE_NO_RAID = 0x3EFBD9;
constexpr DWORD SIDE_MASK_FTP = 0x59;
constexpr DWORD SIDE_MASK_OBJECT_STORE = 0x106280;
constexpr DWORD SIDE_MASK_CLOUD_DRIVE = 0xC9800;
constexpr DWORD SIDE_MASK_MAIL = 0x6;

inline bool IsRemoteSideKind(DWORD kind) { return (kind & SIDE_MASK_REMOTE) != 0; }
inline bool IsRemoteSideKindNoRaid(DWORD kind) { return (kind & SIDE_MASK_REMOTE_NO_RAID) != 0; }
inline bool IsMailStoreSideKind(DWORD kind) { return (kind & SIDE_MASK_MAIL) != 0; }
inline bool IsLocalOrShareSideKind(DWORD kind) { return (kind & ~static_cast<DWORD>(SIDE_SHARE)) == 0; }

// The table of side kinds the target pages offer (18 rows).
struct tagSIDE_KIND_ROW {
    const WCHAR* displayName;
    const WCHAR* shortName;
    UINT descriptionId;   // string resource
    int icon;             // index into the kinds' image strip
    DWORD code;
    const WCHAR* consoleUrl;   // the provider's management console, or null
};

int GetFileSysTypeCount();
const tagSIDE_KIND_ROW* GetFileSysTypeRow(int row);   // null outside the table
// Amazon Drive has a short name without a row; other codes not in the
// table give null.
const WCHAR* GetFileSysTypeShortName(DWORD code);
// Null, empty and "LOCAL" give 0, "NAS" the share, else rows 2-17 by
// short name ignoring case; no match gives 0.
DWORD GetFileSysTypeFromShortName(const WCHAR* name);
int GetFileSysTypeIconIndex(DWORD code);   // -1 outside the table
// The icon's place in the strip (32 x 36 per icon). Outside the table:
// left = right = 32, bottom 36, top untouched, false.
bool GetFileSysTypeIconRect(DWORD code, RECT& rect);
const WCHAR* GetFileSysTypeConsoleUrl(DWORD code);
