// One side of a task ("Folder1", "Folder2" or the backup side): the kind
// code, the folder text as entered, and the back-end's settings by name.
#pragma once

#include <cstdint>

#include "foundation/PropertyBag.h"
#include "platform/wintypes.h"
#include "tasks/SideKinds.h"

struct tagSYNC_ITEM;

constexpr int kSideFolderSize = 260;
constexpr int kSideDeviceSize = 128;
constexpr int kSideRootSize = 520;

struct tagSYNC_SIDE {
    DWORD dwFileSys = SIDE_LOCAL;
    // A path, optionally "label|path"; may hold date macros and, for shares,
    // environment variables and leading "nas:" prefixes.
    WCHAR szFolder[kSideFolderSize] = {};
    WCHAR szDevice[kSideDeviceSize] = {};
    WCHAR szRootPath[kSideRootSize] = {};   // resolved; never saved
    int32_t iRootLength = 0;
    CVykPropertyBag Property;               // the back-end's settings

    tagSYNC_SIDE() = default;
    tagSYNC_SIDE(const tagSYNC_SIDE& other) { *this = other; }
    tagSYNC_SIDE& operator=(const tagSYNC_SIDE& other);
    ~tagSYNC_SIDE() = default;

    // Kind 0 and empty texts; the bag is kept.
    void Clear();
    // szRootPath and iRootLength for the time given (null: now). False when
    // the root would not fit or its date macros could not be expanded (the
    // unexpanded root is kept then).
    bool ResolveRootPath(const SYSTEMTIME* time = nullptr);
    // Case-insensitive comparison of one text setting, missing = empty.
    int CompareSetting(const tagSYNC_SIDE& other, const char* name) const;
    // -2 different accounts or devices, -1 the other root lies inside this
    // one, 1 this root lies inside the other, 0 otherwise.
    int CompareLocation(const tagSYNC_SIDE& other) const;
};

// The path part of a folder text ("label|path" or a path) into out (520
// characters); environment variables expanded when asked and the text has
// a '%'; a separator appended when asked and missing. False when the
// result does not fit with room for a separator (out is then emptied).
bool ResolveFolderSetting(const WCHAR* folderText, WCHAR* out, WCHAR separator, bool expandEnvironment,
                          bool addSeparator);

// The separator a side's paths take: '/' for remote kinds and for local
// paths written the POSIX way, '\' for the others.
WCHAR SidePathSeparator(DWORD kind, const WCHAR* path);

// The position just after the share name of "\\server\share..." (at the
// next '\' or the end); null for anything else.
const WCHAR* ParseShareRoot(const WCHAR* path);

// True when the backup side lies inside side 1 or side 2.
bool BackupInsideSyncedFolder(const tagSYNC_ITEM* task);

// Display address flags.
constexpr DWORD SIDE_ADDRESS_USER = 0x1;
constexpr DWORD SIDE_ADDRESS_FOLDER = 0x4;
constexpr DWORD SIDE_ADDRESS_NO_STORE_SERVER = 0x80000000u;

// "ftpes://user@host:2121/dir/" and the like, cut to size characters with
// the terminator; sizes below 12 give an empty text. Returns the length.
int FormatSideAddress(const tagSYNC_SIDE* side, WCHAR* out, int size, DWORD flags);
// Side 1 (index 0), side 2 (1) or the backup side (2); other indexes 0.
int FormatTaskSideAddress(const tagSYNC_ITEM* task, int index, WCHAR* out, int size, DWORD flags);
