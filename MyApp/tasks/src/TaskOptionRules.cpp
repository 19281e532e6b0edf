#include "tasks/TaskOptionRules.h"

#include <cstring>
#include <string>

#include "foundation/FileUtils.h"
#include "foundation/NameRules.h"
#include "foundation/OsVersion.h"
#include "foundation/PathUtils.h"
#include "foundation/SafeText.h"
#include "platform/files.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"

namespace {

bool IsSep(WCHAR c) { return c == u'\\' || c == u'/'; }

bool EncryptsInPlace(const tagSYNC_ITEM* task)
{
    const uint32_t mode = task->Encryption.dwEncryptOpt;
    return mode == ENCRYPT_IN_PLACE || mode == DECRYPT_IN_PLACE;
}

bool EitherSide(const tagSYNC_ITEM* task, bool (*test)(DWORD))
{
    return test(task->General.Side1.dwFileSys) || test(task->General.Side2.dwFileSys);
}

bool EitherSideIs(const tagSYNC_ITEM* task, DWORD kind)
{
    return task->General.Side1.dwFileSys == kind || task->General.Side2.dwFileSys == kind;
}

// "Data" or "Data\" becomes "Data.bak" and the separator; 0 when the result
// does not fit a folder text.
bool AppendBakFolder(WCHAR* folder, bool keepShortRoot)
{
    size_t n = WcsLen(folder);
    if (n && IsSep(folder[n - 1]) && (!keepShortRoot || n > 3)) folder[--n] = 0;
    const WCHAR separator = SidePathSeparator(SIDE_LOCAL, folder);
    const WCHAR bak[] = {u'.', u'b', u'a', u'k', separator, 0};
    return SafeCatW(folder, bak, kSideFolderSize) && WcsLen(folder) == n + 5;
}

// The backup beside a local side, as a reset of the Backup page makes it.
void ResetBackup(tagSYNC_ITEM* task)
{
    tagSYNC_BACKUP& backup = task->Backup;
    backup.SetDefaults();
    if (EitherSide(task, IsRemoteSideKindNoRaid)) return;
    const tagSYNC_GENERAL& general = task->General;
    const tagSYNC_SIDE* base = IsLocalOrShareSideKind(general.Side1.dwFileSys)   ? &general.Side1
                               : IsLocalOrShareSideKind(general.Side2.dwFileSys) ? &general.Side2
                                                                                 : nullptr;
    // A zip archive or a mail store never becomes the folder of backups.
    if (!base || !base->szFolder[0]) return;
    tagSYNC_SIDE side = *base;
    if (!AppendBakFolder(side.szFolder, false)) return;
    backup.SideB = side;
    backup.SideB.ResolveRootPath(nullptr);
    backup.bBackup = 1;
    backup.dwSubFolderMode = SUBFOLDER_PER_DAY;
}

bool IsShareForm(const WCHAR* path)
{
    return (path[0] == u'\\' && path[1] == u'\\') || WcsNICmp(path, u"smb:", 4) == 0 ||
           WcsNICmp(path, u"nas:", 4) == 0;
}

bool IsRemovableMedia(const tagSYNC_SIDE& side)
{
    if (!IsLocalOrShareSideKind(side.dwFileSys)) return false;
    WCHAR path[kSideRootSize];
    if (!ResolveFolderSetting(side.szFolder, path, u'/', true, false) || !path[0]) return false;
    // Shares reached by name are not drives that come and go.
    if (IsShareForm(path)) return false;
    UINT type = GetDriveTypeW(path);
    if (type == DRIVE_NO_ROOT_DIR && path[0] == u'/') {
        WCHAR volume[MAX_PATH];
        if (GetVolumePathNameW(path, volume, MAX_PATH)) type = GetDriveTypeW(volume);
    }
    return type == DRIVE_REMOVABLE || type == DRIVE_REMOTE || type == DRIVE_CDROM;
}

} // namespace

bool CanUseShadowCopy(const tagSYNC_ITEM* task)
{
    if (EncryptsInPlace(task) || !IsWindowsXPOrLater()) return false;
    switch (task->General.iDirection) {
    case DIRECTION_1_TO_2: return IsLocalOrShareSideKind(task->General.Side1.dwFileSys);
    case DIRECTION_2_TO_1: return IsLocalOrShareSideKind(task->General.Side2.dwFileSys);
    default: return false;
    }
}

bool IsRealtimeAllowed(const tagSYNC_ITEM* task)
{
    const bool first = IsLocalOrShareSideKind(task->General.Side1.dwFileSys);
    const bool second = IsLocalOrShareSideKind(task->General.Side2.dwFileSys);
    switch (task->General.iDirection) {
    case DIRECTION_1_TO_2: return first;
    case DIRECTION_2_TO_1: return second;
    default: return first || second;
    }
}

bool HasRemovableSide(const tagSYNC_ITEM* task)
{
    return IsRemovableMedia(task->General.Side1) || IsRemovableMedia(task->General.Side2);
}

bool CanUseMultipleThreads(const tagSYNC_ITEM* task) { return !EitherSideIs(task, SIDE_WINDOWS_MAIL); }

bool AdjustTaskOptions(tagSYNC_ITEM* task, int firstPage, int pageCount, bool reset)
{
    if (!task) return true;
    const int first = firstPage < 0 ? 0 : firstPage;
    const int last = pageCount < 0 || pageCount > TASK_OPTION_PAGE_COUNT - first ? TASK_OPTION_PAGE_COUNT
                                                                                 : first + pageCount;
    const int32_t direction = task->General.iDirection;
    bool result = true;
    for (int page = first; page < last; ++page) {
        // A one-off encryption in place needs none of the later pages' settings.
        const bool pageReset = reset || (page >= PAGE_RENAME && EncryptsInPlace(task));
        switch (page) {
        case PAGE_BACKUP:
            if (pageReset) {
                ResetBackup(task);
            } else if (task->Backup.bBackup && BackupInsideSyncedFolder(task)) {
                task->Backup.bBackup = 0;
                task->Backup.bEncryptBackup = 0;
                result = false;
            }
            break;
        case PAGE_EXCLUDEINCLUDE:
            if (pageReset) task->ExcludeInclude.SetDefaults();
            break;
        case PAGE_FILTER: {
            tagSYNC_FILTER& filter = task->Filter;
            if (pageReset) filter = tagSYNC_FILTER{};
            if (EitherSideIs(task, SIDE_OUTLOOK)) {
                SafeCopyW(filter.szTypes, u"*.msg", 520);
                filter.bExclude = 0;
            } else if (EitherSideIs(task, SIDE_WINDOWS_MAIL)) {
                SafeCopyW(filter.szTypes, u"*.eml", 520);
                filter.bExclude = 0;
            }
            if (direction == DIRECTION_BOTH || !task->Backup.bBackup) filter.bBackupNoChanged = 0;
            break;
        }
        case PAGE_COPYOPTIONS:
            if (pageReset) task->CopyOptions = tagSYNC_COPYOPTIONS{};
            if (EitherSideIs(task, SIDE_WINDOWS_MAIL)) task->CopyOptions.iNumOfThread = 0;
            break;
        case PAGE_VSS:
            if (pageReset || !CanUseShadowCopy(task)) task->VSS.SetDefaults();
            break;
        case PAGE_ENCRYPTION:
            if (pageReset && !EncryptsInPlace(task)) {
                const int32_t once = task->Encryption.iEncryptDecryptOnce;
                task->Encryption = tagSYNC_ENCRYPTION{};
                task->Encryption.iEncryptDecryptOnce = once;
                task->Backup.bEncryptBackup = 0;
            }
            break;
        case PAGE_RENAME:
            if (pageReset || task->bShellTask || direction == DIRECTION_BOTH || EitherSide(task, IsMailStoreSideKind))
                task->Rename.SetDefaults();
            break;
        case PAGE_DELETE: {
            tagSYNC_DELETE& del = task->Delete;
            if (pageReset) del = tagSYNC_DELETE{};
            // Also after a reset: a two-way task never mirrors.
            if (direction == DIRECTION_BOTH) {
                del.DeleteMode2 = 0;
                if (del.DeleteMode == DELETE_MIRROR) del.DeleteMode = DELETE_FROM_OTHER;
            }
            if (task->Rename.bAttachNumber || task->Rename.bCopyToSameDirectory) del.DeleteMode = DELETE_NOTHING;
            break;
        }
        case PAGE_SCHEDULE:
            if (pageReset) {
                task->Schedule = tagSYNC_SCHEDULE{};
            } else {
                if (!IsRealtimeAllowed(task)) task->Schedule.ScheduleMode &= ~SCHEDULE_REALTIME;
                if (!HasRemovableSide(task)) task->Schedule.ScheduleMode &= ~SCHEDULE_ON_DEVICE;
            }
            if (EitherSide(task, IsMailStoreSideKind)) task->bServiceTask = 0;
            break;
        case PAGE_BANDWIDTHLIMIT:
            if (pageReset) InitBandwidthLimits(&task->BandwidthLimit);
            else if (!EitherSide(task, IsRemoteSideKindNoRaid)) task->BandwidthLimit.bLimitSpeed = 0;
            break;
        case PAGE_LOG:
            if (pageReset) task->Log = tagSYNC_LOG{};
            break;
        case PAGE_APPLICATION:
            if (task->bShellTask) task->Log.bLog = 0;
            if (pageReset || task->bShellTask) task->Application = tagSYNC_APPLICATION{};
            break;
        default: break;
        }
    }
    return result;
}

bool SetDefaultBackupFolder(tagSYNC_ITEM* task, bool zip)
{
    tagSYNC_BACKUP& backup = task->Backup;
    if (backup.bBackup && backup.SideB.szFolder[0]) return true;
    const tagSYNC_GENERAL& general = task->General;
    const tagSYNC_SIDE* base = IsLocalOrShareSideKind(general.Side1.dwFileSys)  ? &general.Side1
                               : general.Side2.dwFileSys == backup.SideB.dwFileSys ? &general.Side2
                                                                                   : nullptr;
    tagSYNC_SIDE side = base ? *base : backup.SideB;
    if (!side.szFolder[0]) return false;

    if (base && base->dwFileSys == SIDE_ZIP) {
        if (zip) {
            // name.zip becomes namebak.zip; the archive setting follows, so
            // backups never go into the synchronised archive itself.
            if (!ReplaceExtension(side.szFolder, kSideFolderSize, u"bak.zip")) return false;
            side.Property.SetString("szZipFile", side.szFolder);
        } else {
            // A folder beside the archive: a local folder, not the archive.
            WCHAR* name = GetFileNamePart(side.szFolder);
            *name = 0;
            const WCHAR separator = SidePathSeparator(SIDE_LOCAL, side.szFolder);
            const WCHAR bak[] = {u'.', u'b', u'a', u'k', separator, 0};
            if (!SafeCopyCheckedW(side.szFolder + WcsLen(side.szFolder),
                                  kSideFolderSize - static_cast<int>(WcsLen(side.szFolder)), bak))
                return false;
            side.dwFileSys = SIDE_LOCAL;
            side.Property.RemoveAll();
        }
    } else {
        if (!AppendBakFolder(side.szFolder, true)) return false;
        if (zip && !SafeCopyCheckedW(side.szFolder + WcsLen(side.szFolder),
                                     kSideFolderSize - static_cast<int>(WcsLen(side.szFolder)), u"backup.zip"))
            return false;
    }
    backup.SideB = side;
    backup.bBackup = 1;
    backup.SideB.ResolveRootPath(nullptr);
    return true;
}

int FindCameraFolder(const WCHAR* folder, WCHAR* out)
{
    if (out) out[0] = 0;
    if (!folder || !out || IsShareForm(folder)) return 0;
    WCHAR identity[MAX_PATH], root[MAX_PATH];
    if (!GetVolumeIdentity(folder, identity, MAX_PATH, root, nullptr)) return -1;
    const WCHAR separator = root[0] && root[WcsLen(root) - 1] == u'/' ? u'/' : u'\\';
    std::u16string dcim = std::u16string(root) + u"DCIM";
    if (PathKind(dcim.c_str()) != 2) return 0;

    // The folders of a camera card are numbered; the lowest name is the first.
    std::u16string first;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dcim + separator + u"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        if (WcsCmp(data.cFileName, u".") == 0 || WcsCmp(data.cFileName, u"..") == 0) continue;
        if (first.empty() || WcsICmp(data.cFileName, first.c_str()) < 0) first = data.cFileName;
    } while (FindNextFileW(find, &data));
    FindClose(find);
    if (first.empty() || !IsWildcardMatch(u"###?????", first.c_str())) return 0;
    const std::u16string path = dcim + separator + first + separator;
    if (!SafeCopyCheckedW(out, kSideFolderSize, path.c_str())) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

static bool ClosedSheetSourceIsLocalOrShare(const tagSYNC_ITEM& t)
{
    const tagSYNC_GENERAL& g = t.General;
    if (g.iDirection == DIRECTION_1_TO_2) return IsLocalOrShareSideKind(g.Side1.dwFileSys);
    if (g.iDirection == DIRECTION_2_TO_1) return IsLocalOrShareSideKind(g.Side2.dwFileSys);
    return false;
}

// What the record gets when its sheet closes with OK or Finish.
void NormaliseClosedTaskSheet(tagSYNC_ITEM* task)
{
    tagSYNC_ITEM& t = *task;
    if (t.Encryption.bEncryptName) t.CopyOptions.bCopyEmptyFolder = 0;
    if (t.General.iDirection == DIRECTION_BOTH) {
        t.Rename.SetDefaults();
        t.Filter.bOnlyScanSourceFolder = 0;
        if (t.Delete.DeleteMode == DELETE_MIRROR) t.Delete.DeleteMode = DELETE_FROM_OTHER;
        t.Delete.DeleteMode2 = 0;
    }
    if (!ClosedSheetSourceIsLocalOrShare(t)) t.VSS.SetDefaults();
    if (t.Delete.bDeleteOldFiles) {
        if (!(t.Filter.bDesignatedTimeRange && t.Filter.iTimeType == TIMEFILTER_ASK)) {
            t.Filter.bDesignatedTimeRange = 1;
            t.Filter.iTimeType = TIMEFILTER_PAST;
        }
        if (t.Filter.wPastDays > t.Delete.iOldDays) t.Filter.wPastDays = static_cast<uint16_t>(t.Delete.iOldDays);
        if (t.Delete.iOldDays == 0 && t.Filter.wPastMins == 0) t.Filter.wPastDays = 1;
    }
    if ((t.Schedule.ScheduleMode & SCHEDULE_REALTIME) && t.Delete.DeleteMode2 == 2) t.Delete.DeleteMode2 = 0;
    if ((t.General.Side1.dwFileSys & SIDE_ZIP) || (t.General.Side2.dwFileSys & SIDE_ZIP))
        t.Encryption.dwEncryptOpt = ENCRYPT_NONE;
    if (t.Backup.bZipBackup) t.Backup.bEncryptBackup = 0;
    if (t.Schedule.ScheduleMode) t.bActive = 1;
}

