/*
 * Resolves the folder text of a sync side into a root path and compares the places two sides point
 * to. ResolveRootPath strips share prefixes, expands environment variables and date macros, and
 * closes the path with a separator. CompareLocation first compares the settings that identify a
 * server or account, then the root paths. BackupInsideSyncedFolder builds on that result. Path
 * buffers passed between these functions hold kSideRootSize units.
 */
#include "tasks/SyncSide.h"

#include <cstring>

#include "foundation/DateMacros.h"
#include "foundation/PathUtils.h"
#include "foundation/SafeText.h"
#include "objectstore/S3Regions.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"

namespace {

bool IsSep(WCHAR c) { return c == u'\\' || c == u'/'; }


// Removes every leading "nas:" of a share folder text, in place.
void StripNasPrefixes(WCHAR* folder)
{
    // Counts all prefixes before moving once: "nas:NAS:\\srv\x" skips 8 units. Case does not
    // matter.
    size_t skip = 0;
    while (WcsNICmp(folder + skip, u"nas:", 4) == 0) skip += 4;
    // The ranges overlap, which needs memmove, and the extra unit carries the terminator along.
    if (skip) std::memmove(folder, folder + skip, (WcsLen(folder + skip) + 1) * sizeof(WCHAR));
}

// Strictly inside: folder is a proper prefix followed by a separator and
// something more than separators.
bool LiesInside(const WCHAR* folder, const WCHAR* path)
{
    if (!IsPathUnderFolder(folder, path)) return false;
    // Trailing separators of folder are left out, so "C:\a\" and "C:\a" behave alike: for the path
    // "C:\a\b" the rest is "\b" and counts as inside, for "C:\a\\" only separators remain and it
    // does not.
    size_t body = WcsLen(folder);
    while (body && IsSep(folder[body - 1])) --body;
    for (const WCHAR* p = path + body; *p; ++p)
        if (!IsSep(*p)) return true;
    return false;
}

// The root a location comparison takes: the bag's "strRootDir"; a bag
// without one (local folders) stands for the side's own resolved root.
void ComparisonRoot(const tagSYNC_SIDE& side, WCHAR* root)
{
    bool found = false;
    const WCHAR* text = side.Property.GetString("strRootDir", &found);
    if (found) {
        SafeCopyW(root, text, kSideRootSize);
        return;
    }
    if (side.szRootPath[0]) {
        SafeCopyW(root, side.szRootPath, kSideRootSize);
        return;
    }
    // Resolving rewrites the folder and root of the side it runs on, so it is done on a copy and
    // the const side stays unchanged.
    tagSYNC_SIDE copy;
    copy.dwFileSys = side.dwFileSys;
    std::memcpy(copy.szFolder, side.szFolder, sizeof copy.szFolder);
    copy.ResolveRootPath(nullptr);
    std::memcpy(root, copy.szRootPath, sizeof copy.szRootPath);
}

// The volume of a local root: its mount for POSIX paths (the drive letter
// of this system), else the first character as the Windows program had it.
bool SameLocalVolume(const WCHAR* a, const WCHAR* b)
{
    if (a[0] == u'/' && b[0] == u'/') {
        WCHAR va[MAX_PATH], vb[MAX_PATH];
        // When a volume can not be found, the two count as the same and the path comparison
        // decides.
        if (!GetVolumePathNameW(a, va, MAX_PATH) || !GetVolumePathNameW(b, vb, MAX_PATH)) return true;
        return WcsCmp(va, vb) == 0;
    }
    return WcsToUpperChar(a[0]) == WcsToUpperChar(b[0]);
}

// The "Region" code takes precedence over the older "iRegion" number. Both end as an index, so a
// side stored one way can equal a side stored the other way.
int S3RegionOf(const tagSYNC_SIDE& side)
{
    bool found = false;
    const WCHAR* code = side.Property.GetString("Region", &found);
    if (found) {
        // Region codes are ASCII; anything else names no region of the table.
        char narrow[64] = {};
        for (size_t i = 0; code && code[i]; ++i) {
            // The last of the 64 places stays zero as terminator, so a code of 63 characters still
            // fits and a longer one gives -1.
            if (code[i] > 0x7F || i + 1 >= sizeof narrow) return -1;
            narrow[i] = static_cast<char>(code[i]);
        }
        return S3Region_FindByCode(narrow);
    }
    return S3Region_FindByLegacyIndex(side.Property.GetInt("iRegion"));
}

bool SettingsDiffer(const tagSYNC_SIDE& a, const tagSYNC_SIDE& b, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (a.CompareSetting(b, name) != 0) return true;
    return false;
}

} // namespace

// Copies the resolved root along with the folder, so the target need not be resolved again.
tagSYNC_SIDE& tagSYNC_SIDE::operator=(const tagSYNC_SIDE& other)
{
    if (this == &other) return *this;
    dwFileSys = other.dwFileSys;
    std::memcpy(szFolder, other.szFolder, sizeof szFolder);
    std::memcpy(szDevice, other.szDevice, sizeof szDevice);
    std::memcpy(szRootPath, other.szRootPath, sizeof szRootPath);
    iRootLength = other.iRootLength;
    Property = other.Property;
    return *this;
}

// Resets the kind and the paths; the settings in Property keep their values.
void tagSYNC_SIDE::Clear()
{
    dwFileSys = SIDE_LOCAL;
    szFolder[0] = 0;
    szDevice[0] = 0;
    szRootPath[0] = 0;
    iRootLength = 0;
}

// A path that starts with "/" or contains "://" takes "/" even for a kind that is not remote. A
// null path is allowed.
WCHAR SidePathSeparator(DWORD kind, const WCHAR* path)
{
    if (IsRemoteSideKind(kind)) return u'/';
    if (path && (path[0] == u'/' || WcsStr(path, u"://"))) return u'/';
    return u'\\';
}

bool ResolveFolderSetting(const WCHAR* folderText, WCHAR* out, WCHAR separator, bool expandEnvironment,
                          bool addSeparator)
{
    WCHAR path[kSideRootSize];
    SplitLabeledPath(folderText, nullptr, path);
    out[0] = 0;
    if (expandEnvironment && WcsChr(path, u'%')) {
        const DWORD n = ExpandEnvironmentStringsW(path, out, kSideRootSize);
        // The returned count includes the terminator, and it is the size needed when the buffer is
        // too small; hence a count above the buffer size means failure.
        if (n == 0 || n > static_cast<DWORD>(kSideRootSize)) {
            out[0] = 0;
            return false;
        }
    } else {
        SafeCopyW(out, path, kSideRootSize);
    }
    const size_t n = WcsLen(out);
    // Two units stay free for a separator and the terminator. The limit holds even when no
    // separator is wanted.
    if (n > static_cast<size_t>(kSideRootSize - 2)) {
        out[0] = 0;
        return false;
    }
    if (addSeparator && n && !IsSep(out[n - 1])) {
        out[n] = separator;
        out[n + 1] = 0;
    }
    return true;
}

// An empty folder succeeds with an empty root. For a share the folder text itself is changed,
// losing its prefixes. On an early failure the root is empty and its length 0.
bool tagSYNC_SIDE::ResolveRootPath(const SYSTEMTIME* time)
{
    if (dwFileSys == SIDE_SHARE) StripNasPrefixes(szFolder);
    szRootPath[0] = 0;
    iRootLength = 0;
    if (!szFolder[0]) return true;

    const bool remote = IsRemoteSideKind(dwFileSys);
    const bool zip = dwFileSys == SIDE_ZIP;
    // The separator follows the path as resolved ("%HOME%/x" is a POSIX path).
    if (!ResolveFolderSetting(szFolder, szRootPath, u'/', !IsMailStoreSideKind(dwFileSys), false)) return false;
    const WCHAR separator = SidePathSeparator(dwFileSys, szRootPath);

    bool ok = true;
    if (remote) {
        for (WCHAR* p = szRootPath; *p; ++p)
            if (*p == u'\\') *p = u'/';
        // Remote paths become absolute unless they start with a dot: "pub\x" turns into "/pub/x",
        // and "/pub/x/" once closed below, with a length of 7.
        if (szRootPath[0] != u'.' && szRootPath[0] != u'/') {
            const size_t n = WcsLen(szRootPath);
            if (n + 1 >= static_cast<size_t>(kSideRootSize)) {
                szRootPath[0] = 0;
                return false;
            }
            std::memmove(szRootPath + 1, szRootPath, (n + 1) * sizeof(WCHAR));
            szRootPath[0] = u'/';
        }
    }
    if (WcsChr(szRootPath, u'<') || WcsChr(szRootPath, u'>')) {
        WCHAR expanded[kSideRootSize];
        int length = kSideRootSize;
        const int rc = ExpandDateMacros(szRootPath, expanded, &length, time);
        // Expanded text that would not fit a folder field is refused. The path then keeps its
        // macros and is still closed with a separator, but the result is false.
        if (rc == 1 && length < kSideFolderSize) SafeCopyW(szRootPath, expanded, kSideRootSize);
        else if (rc != 0) ok = false;
    }
    size_t n = WcsLen(szRootPath);
    // A ZIP path gets no separator. This comes after the macros, because their expansion may
    // change how the path ends.
    if (n && !IsSep(szRootPath[n - 1]) && !zip && n + 1 < static_cast<size_t>(kSideRootSize)) {
        szRootPath[n++] = remote ? u'/' : separator;
        szRootPath[n] = 0;
    }
    iRootLength = static_cast<int32_t>(n);
    return ok;
}

// Ignores case and treats a missing setting as equal to an empty one.
int tagSYNC_SIDE::CompareSetting(const tagSYNC_SIDE& other, const char* name) const
{
    const WCHAR* a = Property.GetString(name);
    const WCHAR* b = other.Property.GetString(name);
    return WcsICmp(a ? a : u"", b ? b : u"");
}

// Gives -2 for different places, -1 when the other side lies strictly inside this one, 1 for the
// reverse, and 0 otherwise. So 0 is no proof of equality: "C:\a" and "C:\b" also give 0.
int tagSYNC_SIDE::CompareLocation(const tagSYNC_SIDE& other) const
{
    if (dwFileSys != other.dwFileSys) return -2;
    const DWORD kind = dwFileSys;
    if (kind & SIDE_MASK_FTP) {
        if (SettingsDiffer(*this, other, {"szServer", "szUser"})) return -2;
    } else if (kind == SIDE_WEBDAV || kind == SIDE_WEB_DOWNLOAD) {
        if (SettingsDiffer(*this, other, {"szServer", "iPort"})) return -2;
    } else if (kind == SIDE_ANDROID) {
        if (SettingsDiffer(*this, other, {"DnsName"})) return -2;
    } else if (kind == SIDE_S3) {
        if (SettingsDiffer(*this, other, {"strAccessKeyID"})) return -2;
        if (S3RegionOf(*this) != S3RegionOf(other)) return -2;
    } else if (kind == SIDE_GLACIER) {
        if (SettingsDiffer(*this, other, {"Server", "strAccessKeyID", "Region"})) return -2;
    } else if (kind == SIDE_GOOGLE_STORAGE) {
        if (SettingsDiffer(*this, other, {"strAccessKeyID"})) return -2;
    } else if (kind == SIDE_AZURE) {
        if (SettingsDiffer(*this, other, {"strAccount"})) return -2;
    } else if (kind == SIDE_RACKSPACE) {
        if (SettingsDiffer(*this, other, {"strAccessKeyID", "iRegion"})) return -2;
    } else if (kind & SIDE_MASK_CLOUD_DRIVE) {
        if (SettingsDiffer(*this, other, {"strAccessKeyID"})) return -2;
    } else if (kind & SIDE_MASK_MAIL) {
        // Mail kinds have no paths to compare; two sides of the same mail kind give 0.
        return 0;
    } else if (kind == SIDE_ZIP) {
        return SettingsDiffer(*this, other, {"szZipFile"}) ? -2 : 0;
    } else if (kind == SIDE_SHARE) {
        if (SettingsDiffer(*this, other, {"szNetResource"})) return -2;
    }

    WCHAR mine[kSideRootSize], theirs[kSideRootSize];
    ComparisonRoot(*this, mine);
    ComparisonRoot(other, theirs);
    // Only local roots need this; the other kinds were told apart by their settings above.
    if (kind == SIDE_LOCAL && !SameLocalVolume(mine, theirs)) return -2;
    if (LiesInside(mine, theirs)) return -1;
    if (LiesInside(theirs, mine)) return 1;
    return 0;
}

// Returns a pointer into path just behind the share name: for "\\srv\share\dir" it points at
// "\dir", for "\\srv\share" at the terminator. Null means no server and share were found, as in
// "\\srv\".
const WCHAR* ParseShareRoot(const WCHAR* path)
{
    if (!path || path[0] != u'\\' || path[1] != u'\\' || path[2] == u'\\' || !path[2]) return nullptr;
    const WCHAR* p = path + 2;
    while (*p && *p != u'\\') ++p;
    if (*p != u'\\' || p[1] == 0 || p[1] == u'\\') return nullptr;
    ++p;
    while (*p && *p != u'\\') ++p;
    return p;
}

// True only when the backup lies strictly below one of the two sides; a backup folder equal to a
// side gives 0 and does not count.
bool BackupInsideSyncedFolder(const tagSYNC_ITEM* task)
{
    const tagSYNC_SIDE& backup = task->Backup.SideB;
    return task->General.Side1.CompareLocation(backup) == -1 || task->General.Side2.CompareLocation(backup) == -1;
}
