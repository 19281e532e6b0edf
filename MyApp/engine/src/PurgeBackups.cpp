/*
 * Deletes dated backup folders and zip archives once the date in their name is older than the
 * task's limit. PurgeOldBackups lists the backup folder, has AgingTime and ParseDatedName turn
 * each name into a time, and compares that with the caller's now. Expired folders go to
 * DeleteFolderTree, which empties them through PurgeTreeAt; archives are deleted directly. Age
 * comes from names alone, never from file times, so an entry whose name does not parse is kept.
 * One path buffer serves the whole run, each name being written over the last.
 */
#include "engine/PurgeBackups.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/FileList.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"
#include "tasks/SyncSide.h"

namespace {

constexpr int kPathCapacity = 32767;
// One day in 100-ns units: 86400 seconds times 10000000.
constexpr uint64_t kDay = 864000000000ull;

// Stops at the first character that is no digit, including the terminator, so a short string is
// not read past its end. The value is set only on success.
bool Digits(const WCHAR* s, int n, int* value)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (s[i] < u'0' || s[i] > u'9') return false;
        v = v * 10 + (s[i] - u'0');
    }
    *value = v;
    return true;
}

// Splits eight digits, so 20240315 becomes 2024, 3 and 15, and clears the time of day. Month or
// day 0 passes here and is refused later by ToFileTime.
bool DatePart(const WCHAR* s, SYSTEMTIME* t)
{
    int v = 0;
    if (!Digits(s, 8, &v)) return false;
    *t = {};
    t->wYear = static_cast<WORD>(v / 10000);
    t->wMonth = static_cast<WORD>(v / 100 % 100);
    t->wDay = static_cast<WORD>(v % 100);
    return t->wYear >= 2000 && t->wMonth < 13 && t->wDay < 32;
}

bool ToFileTime(const SYSTEMTIME& t, uint64_t* out)
{
    FILETIME ft;
    if (!SystemTimeToFileTime(&t, &ft)) return false;   // month or day 0, February 30 ...
    *out = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return true;
}

// The time that ages an entry under the sub-folder mode, or false.
bool AgingTime(const WCHAR* name, uint32_t mode, uint64_t* time)
{
    const int kind = ParseDatedName(name, time);
    switch (kind) {
    // A plain day name ages under four modes, and mode 5 accepts both days and ranges. A name of a
    // kind that does not belong to the current mode is kept.
    case DATED_DAY: return mode == 1 || mode == 3 || mode == 4 || mode == 5;
    case DATED_TIME: return mode == 2;
    case DATED_RANGE: return mode == 5;
    default: return false;
    }
}

// Copies into the path buffer at offset.
void PutAt(WCHAR* path, size_t offset, const WCHAR* text)
{
    lstrcpynW(path + offset, text, static_cast<int>(kPathCapacity - offset));
}

// Strictly older than the limit: at 30 days, an entry exactly 30 days old stays. A time in the
// future never expires, and testing that first keeps the subtraction from wrapping.
bool Expired(uint64_t time, uint64_t now, uint64_t limit) { return now > time && now - time > limit; }

// Removes every entry below the open folder dfd: links and files are
// unlinked, folders emptied through their own descriptors and removed.
// Another file system mounted inside is left alone. True when all went.
bool PurgeTreeAt(int dfd, dev_t device, int depth)
{
    if (depth > 256) return false;   // bounds the descriptors held open
    // closedir closes the descriptor it was given, so the listing runs on a duplicate and dfd
    // stays open for the calls below.
    const int listFd = ::dup(dfd);
    if (listFd < 0) return false;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return false;
    }
    bool all = true;
    // All names are read before anything is deleted, so removals cannot disturb the listing, and
    // the listing's descriptor is closed before the descent.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        names.emplace_back(n);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        struct stat st = {};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that has vanished meanwhile counts as removed. Other errors clear the
            // result, but the loop goes on and removes what it can.
            all = all && errno == ENOENT;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(dfd, name.c_str(), 0) != 0 && errno != ENOENT) all = false;
            continue;
        }
        if (st.st_dev != device) {
            all = false;
            continue;
        }
        const int child = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            // Replaced by a link or a file since the stat: unlink that instead.
            if ((errno == ELOOP || errno == ENOTDIR) && ::unlinkat(dfd, name.c_str(), 0) == 0) continue;
            all = false;
            continue;
        }
        const bool emptied = PurgeTreeAt(child, device, depth + 1);
        ::close(child);
        if (!emptied || ::unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0) all = false;
    }
    return all;
}

}  // namespace

// Accepts 20240315 as a day, 20240315-143000 as a time and 20240301,20240307 as a range; any
// trailing text makes it DATED_NONE. The time pointer may be null and is written only on success.
int ParseDatedName(const WCHAR* name, uint64_t* time)
{
    if (!name) return DATED_NONE;
    SYSTEMTIME t;
    if (!DatePart(name, &t)) return DATED_NONE;
    uint64_t value = 0;
    int kind = DATED_NONE;
    if (name[8] == 0) {
        kind = DATED_DAY;
    } else if (name[8] == u'-') {
        int hms = 0;
        if (!Digits(name + 9, 6, &hms) || name[15] != 0) return DATED_NONE;
        t.wHour = static_cast<WORD>(hms / 10000);
        t.wMinute = static_cast<WORD>(hms / 100 % 100);
        t.wSecond = static_cast<WORD>(hms % 100);
        if (t.wHour >= 24 || t.wMinute >= 60 || t.wSecond >= 60) return DATED_NONE;
        kind = DATED_TIME;
    } else if (name[8] == u',') {
        // The second date overwrites the first in t, so a range ages from its end.
        if (!DatePart(name + 9, &t) || name[17] != 0) return DATED_NONE;
        kind = DATED_RANGE;
    } else {
        return DATED_NONE;
    }
    if (!ToFileTime(t, &value)) return DATED_NONE;
    if (time) *time = value;
    return kind;
}

// The path must end with a separator: its last character is cut off for the conversion and then
// put back. Returns 1 only when the whole tree is gone; after a 0, part of it may already have
// been deleted.
int DeleteFolderTree(WCHAR* path)
{
    const size_t base = WcsLen(path);
    if (base == 0 || base + 4 >= kPathCapacity) return 0;
    const WCHAR separator = path[base - 1];
    std::string native;
    path[base - 1] = 0;
    const DWORD converted = NativePathFromWide(std::u16string_view(path, base - 1), native);
    path[base - 1] = separator;
    // An empty path or the file system root is refused before anything is opened.
    if (converted != 0 || native.empty() || native == "/") return 0;
    // The folder itself is opened without following a link; below it every
    // step is relative to an open descriptor, so a name swapped for a link
    // during the walk is unlinked and never entered.
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat top = {};
    // The device is read from the open descriptor and becomes the one PurgeTreeAt must not leave.
    if (::fstat(fd, &top) != 0) {
        ::close(fd);
        return 0;
    }
    const bool emptied = PurgeTreeAt(fd, top.st_dev, 0);
    ::close(fd);
    return emptied && ::rmdir(native.c_str()) == 0 ? 1 : 0;
}

// Returns how many folders and archives were removed. Zero preserving days or sub-folder mode 0
// turns the purge off.
int PurgeOldBackups(const tagSYNC_ITEM* task, uint64_t now)
{
    const auto& backup = task->Backup;
    const uint32_t mode = backup.dwSubFolderModeRun;
    if (!backup.bBackup || backup.iMaxPreservingDays == 0 || !backup.SideB.szFolder[0] || mode == 0) return 0;
    const bool zip = backup.bZipBackup != 0;
    const WCHAR separator = SidePathSeparator(0, backup.SideB.szFolder);
    WCHAR resolved[520];
    if (!ResolveFolderSetting(backup.SideB.szFolder, resolved, separator, true, !zip)) return 0;

    auto* path = static_cast<WCHAR*>(std::calloc(kPathCapacity, sizeof(WCHAR)));
    if (!path) return 0;
    WCHAR baseName[261] = {};
    PutAt(path, 0, resolved);
    // The setting names an archive here, so it is split: bk/docs.zip gives the base name docs and
    // leaves bk/ as the folder to list.
    if (zip) {
        WCHAR* slash = WcsRChr(path, separator);
        WCHAR* name = slash ? slash + 1 : path;
        if (WCHAR* dot = WcsRChr(name, u'.')) *dot = 0;
        size_t i = 0;
        for (; name[i] && i < 260; ++i) baseName[i] = name[i];
        baseName[i] = 0;
        *name = 0;
    }
    // folderLength marks where each entry name is written, so the folder prefix survives from one
    // round to the next.
    size_t folderLength = WcsLen(path);
    if (folderLength == 0 || path[folderLength - 1] != separator) {
        path[folderLength++] = separator;
        path[folderLength] = 0;
    }
    PutAt(path, folderLength, u"*.*");
    BYTE* list = nullptr;
    int32_t capacity = 0;
    int deleted = 0;
    if (ListLocalFolder(path, list, capacity, FILE_ATTRIBUTE_REPARSE_POINT, 0) == 0 && list) {
        const uint64_t limit = static_cast<uint64_t>(backup.iMaxPreservingDays) * kDay;
        const size_t baseLength = WcsLen(baseName);
        CFileListWalk walk(list, capacity);
        while (FILE_LIST_ITEM* item = walk.Next()) {
            const WCHAR* name = item->Name();
            const size_t n = WcsLen(name);
            // Leaves room for the added separator and the margin DeleteFolderTree demands.
            if (folderLength + n + 5 >= kPathCapacity) continue;
            uint64_t time = 0;
            if (item->folder) {
                if (!AgingTime(name, mode, &time) || !Expired(time, now, limit)) continue;
                PutAt(path, folderLength, name);
                path[folderLength + n] = separator;
                path[folderLength + n + 1] = 0;
                deleted += DeleteFolderTree(path);
            } else if (zip) {
                // The length test comes first: it keeps the suffix pointer inside the name and
                // restLength from wrapping.
                if (n < 4 + baseLength || WcsICmp(name + n - 4, u".zip") != 0) continue;
                if (baseLength && WcsNICmp(name, baseName, baseLength) != 0) continue;
                WCHAR rest[261];
                // With base docs, docs20240315.zip has 16 characters, leaving 16 - 4 - 4 = 8 for
                // the date. An archive named docs.zip leaves an empty rest, which does not parse,
                // and is kept.
                const size_t restLength = n - 4 - baseLength;
                if (restLength > 260) continue;
                for (size_t i = 0; i < restLength; ++i) rest[i] = name[baseLength + i];
                rest[restLength] = 0;
                if (!AgingTime(rest, mode, &time) || !Expired(time, now, limit)) continue;
                PutAt(path, folderLength, name);
                if (DeleteFileW(path)) ++deleted;
            }
        }
        std::free(list);
    }
    std::free(path);
    return deleted;
}
