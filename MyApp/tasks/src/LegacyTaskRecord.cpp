// The task record of older task archives. Almost every version added or
// moved fields; each condition below is the version that changed a field.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/MsgLog.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "tasks/GlobalSettings.h"
#include "tasks/LegacyFields.h"
#include "tasks/LegacyLists.h"
#include "tasks/LegacyTask.h"
#include "tasks/LegacyTasks.h"

namespace {

// Older records kept the change delay in minutes; its seconds saturate at
// the field's limits.
int32_t MinutesToSeconds(int32_t minutes)
{
    const int64_t seconds = int64_t{minutes} * 60;
    if (seconds > INT32_MAX) return INT32_MAX;
    if (seconds < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(seconds);
}

// FTP family and SFTP
constexpr uint32_t kFtpKinds = LEGACY_FTP | LEGACY_FTPS_IMPLICIT | LEGACY_FTPS_EXPLICIT | LEGACY_SFTP;

template <size_t N>
void ReadText(CLegacyArchive& ar, WCHAR (&field)[N], size_t units = N)
{
    ar.ReadString(field, units < N ? units : N);
}

// A string stored wider than its field.
template <size_t N>
void ReadTextCut(CLegacyArchive& ar, WCHAR (&field)[N], size_t stored)
{
    WCHAR wide[1024];
    ar.ReadString(wide, stored < 1024 ? stored : 1024);
    lstrcpynW(field, wide, static_cast<int>(N));
}

// A password field of the given size in bytes, into a field of at least
// as many units.
template <size_t N>
void ReadPassword(CLegacyArchive& ar, WCHAR (&field)[N], uint32_t version, uint32_t bytes = 64)
{
    static_assert(N >= 64);
    ReadLegacyPasswordField(ar, field, bytes, version);
}

FILETIME ReadFileTime(CLegacyArchive& ar)
{
    FILETIME t;
    t.dwLowDateTime = ar.ReadU32();
    t.dwHighDateTime = ar.ReadU32();
    return t;
}

FILETIME FileTimeOf(WORD year, bool localToUtc)
{
    SYSTEMTIME st = {};
    st.wYear = year;
    st.wMonth = 1;
    st.wDay = 1;
    FILETIME t = {}, utc = {};
    SystemTimeToFileTime(&st, &t);
    if (localToUtc && LocalFileTimeToFileTime(&t, &utc)) return utc;
    return t;
}

uint64_t LocalNow()
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    FILETIME t = {};
    SystemTimeToFileTime(&st, &t);
    return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

struct Reader {
    CLegacyArchive& ar;
    tagSYNC_ITEM* t;
    uint32_t v;
    tagLEGACY_SYNC_ITEM& legacy;
    uint32_t kind = 0;

    void ResolveRoots();
    void Header();
    void Filter();
    void General();
    void Remote();
    void FtpSettings(int remember);
    void Accounts();
    void DeleteAndSchedule();
    void BackupAndLog();
    void Lists();
    bool Application();
    void LogBlock();
    void LogDefaults();
    void Tail();
    void Bandwidth();
};

// Side 2 is resolved as the kind it becomes, so a zip file gets no
// separator and a server path its leading slash. A WebDAV text is a URL,
// split only afterwards: it is resolved as a path with '/' separators.
void Reader::ResolveRoots()
{
    if (kind != LEGACY_WEBDAV) legacy.General.Side2.dwFileSys = LegacySide2Kind(kind);
    legacy.General.ResolveRootPaths();
}

void Reader::Header()
{
    ar.Read(&t->guid, sizeof t->guid);
    t->bActive = ar.ReadI32();
    t->ftLast = ReadFileTime(ar);
    SetTaskLastRunTime(t, &t->ftLast);
    ar.Skip(1);
    if (ar.ReadU16() != LEGACY_ARCHIVE_MARKER && v > 0x3005FFFF) {
        AppLogWrite(u"Invalid Data format.");
        throw CLegacyArchiveError("Invalid Data format.");
    }
    t->Delete.bDetectMoveFile = ar.ReadU8();
    if (v < 0x35040105) t->Delete.bDetectMoveFile = 0;
    t->Delete.bDeleteTargetOnly = ar.ReadU8();
    if (v <= 0x35000208) t->Delete.bDeleteTargetOnly = 1;
    const uint8_t checkOpen = ar.ReadU8();
    legacy.Ftp.bUseFirewall = ar.ReadU8();
    t->VSS.bUseVolumeShadowCopy = ar.ReadU8();
    t->VSS.bVSSCheckOpen = checkOpen;
    if (v < 0x36010006) t->VSS.bVSSCheckOpen = t->VSS.bUseVolumeShadowCopy && !GlobalSettings().bForceCreateVSS;
}

void Reader::Filter()
{
    tagSYNC_FILTER& f = t->Filter;
    f.bDesignatedTimeRange = ar.ReadU32();
    f.iTimeType = ar.ReadU32();
    f.ftFrom = ReadFileTime(ar);
    if (v < 0x30060100) {
        f.ftFrom = FileTimeOf(2000, false);
        f.ftTo = {};
        f.iTimeType = f.iTimeType == 0 ? 1 : 0;
        f.bBackupNoChanged = 0;
    } else {
        f.ftTo = ReadFileTime(ar);
        if (v < 0x34020005 && f.iTimeType == TIMEFILTER_PAST) f.ftTo = FileTimeOf(8888, true);
    }
    f.bBackupNoChanged = v >= 0x30060104 ? ar.ReadU32() : 0;
    f.bExclude = ar.ReadU32();
    f.bIncludeDir = ar.ReadU32();
}

void Reader::General()
{
    tagSYNC_GENERAL& g = legacy.General;
    g.iDirection = ar.ReadI32();
    t->iRunDirection = g.iDirection;
    t->CopyOptions.bProtectReadOnly = ar.ReadU32();
    if (v > 0x10001071) t->CopyOptions.bCopyEmptyFolder = ar.ReadU32();
    if (v > 0x10001072) t->Delete.bDeleteEmptyFolder = ar.ReadI32();
    t->Rename.bCopyToSameDirectory = ar.ReadU32();
    ReadTextCut(ar, g.Side1.szDevice, 260);
    ReadTextCut(ar, g.Side2.szDevice, 260);
    ReadText(ar, g.Side1.szFolder);
    ReadText(ar, g.Side2.szFolder);
    if (v > 0x30060101) ReadText(ar, g.szTaskName, 70);
    if (v > 0x30060102) g.bAutoName = ar.ReadU32();
    if (v >= 0x30060106) g.dwTaskID = ar.ReadU32();
    ReadText(ar, t->Filter.szTypes);
    g.dwLegacyKind = v >= 0x10001060 ? ar.ReadU32() : 0;
    kind = g.dwLegacyKind;
}

void Reader::FtpSettings(int remember)
{
    tagLEGACY_FTP_SETTINGS& f = legacy.Ftp;
    ReadText(ar, f.szServer);
    ReadText(ar, f.szUser);
    const bool skipped = v >= 0x10001079 && v <= 0x20006002 && !remember;
    if (!skipped) {
        ReadPassword(ar, f.szPassword, v);
        if (v < 0x10001079 && !remember) f.szPassword[0] = 0;
    }
    if (v > 0x10001060) f.iTimeOut = ar.ReadI32();
    f.iPort = ar.ReadI32();
    f.iTransferType = ar.ReadI32();
    f.bPassive = v >= 0x10001062 ? ar.ReadI32() : 0;
    f.bSupportFrontPage = v >= 0x10009006 ? ar.ReadI32() : 0;
    f.bProtectDataChannel = v > 0x35020000 ? ar.ReadI32() : 0;
    if (v > 0x30060108) {
        f.uCodePage = ar.ReadU32();
        f.iCaseConvert = ar.ReadI32();
        f.bGetAccurateTime = ar.ReadI32();
    } else {
        f.uCodePage = 0;
        f.iCaseConvert = 0;
        f.bGetAccurateTime = 0;
    }
    if (v >= 0x35020003) f.bCallCwdFirst = ar.ReadI32();
    if (v >= 0x35000100) ReadText(ar, f.szAsciiTypes);
    else f.szAsciiTypes[0] = 0;
}

void Reader::Remote()
{
    tagSYNC_ENCRYPTION& e = t->Encryption;
    bool encryptionPart = true;
    bool fromOldShape = false;
    if (v <= 0x30000FFF) {
        if (kind == LEGACY_LOCAL) {
            e.dwEncryptOpt = 0;
            if (v >= 0x10001071) ar.Skip(4);
            ResolveRoots();
            return;
        }
        if (kind != LEGACY_FTP) {
            // These versions used the other kind values for encryption.
            e.dwEncryptOpt = 0xFFFFFFFFu;
            kind = legacy.General.dwLegacyKind = LEGACY_LOCAL;
            fromOldShape = true;
        } else {
            encryptionPart = false;
        }
    }
    if (!fromOldShape) {
        if ((kind & kFtpKinds) || v <= 0x30000FFF) FtpSettings(v >= 0x10001071 ? ar.ReadI32() : 1);
        ResolveRoots();
        if (!encryptionPart) return;
        e.dwEncryptOpt = ar.ReadU32();
        if (e.dwEncryptOpt || t->Backup.bEncryptBackup) e.bRememberPassword = ar.ReadU32();
    } else {
        e.bRememberPassword = v >= 0x10001071 ? ar.ReadU32() : 1;
        // Resolved here too, so every task leaves with resolved roots.
        ResolveRoots();
    }
    if (!e.dwEncryptOpt && !t->Backup.bEncryptBackup) return;
    if (v > 0x10001066) ReadText(ar, e.szCryptDes);
    else if (v < 0x10001066) return;
    ReadText(ar, e.szNoCompressTypes);
    if (v < 0x10001079 || e.bRememberPassword) {
        ReadPassword(ar, e.szCryptPassword, v);
        e.bRememberPassword = 1;
    } else {
        e.szCryptPassword[0] = 0;
    }
}

void Reader::Accounts()
{
    if (v >= 0x20006006) {
        ReadLegacyLogonTriple(ar, &legacy.pNetLogon1, &legacy.nNetLogon1);
        ReadLegacyLogonTriple(ar, &legacy.pNetLogon2, &legacy.nNetLogon2);
    }
    const uint32_t serviceLogon = v >= 0x35000102 ? ar.ReadU32() : uint32_t(t->bServiceTask);
    // Older versions kept the account in the program's service settings,
    // which this system does not have: such tasks get no service account.
    if (serviceLogon && v >= 0x35000101) {
        ReadPassword(ar, legacy.szSvcUser, v);
        ReadPassword(ar, legacy.szSvcPassword, v);
    }
}

void Reader::DeleteAndSchedule()
{
    tagSYNC_DELETE& d = t->Delete;
    d.DeleteMode2 = ar.ReadU32();
    if (d.DeleteMode2 == 3) {
        d.DeleteMode2 = 0;
        d.bDeleteOldFiles = 1;
    }
    d.DeleteMode = ar.ReadU32();
    if (v > 0x30010000) {
        if (d.DeleteMode == 4) d.DeleteMode = 0;
        d.iOldDays = v >= 0x34000003 ? ar.ReadU32() : 90;
    } else {
        if (d.DeleteMode == 3) d.DeleteMode = 0;
        d.iOldDays = 90;
    }
    tagSYNC_SCHEDULE& s = t->Schedule;
    s.ScheduleMode = ar.ReadU32();
    s.wType = ar.ReadU16();
    s.wMinB = ar.ReadU8();
    s.wHourB = ar.ReadU8();
    s.wMinInterval = ar.ReadU16();
    s.dNextStartTime = ar.ReadDouble();
    s.wRunCount = ar.ReadU8();
    ar.Skip(1);
    s.wStartDelay = ar.ReadU16();
    if (v < 0x35040104) s.wStartDelay = 0;
    s.dwDayWord = ar.ReadU32();
}

void Reader::BackupAndLog()
{
    tagSYNC_BACKUP& b = t->Backup;
    b.bBackup = ar.ReadI32();
    if (v > 0x30010001) b.bEncryptBackup = ar.ReadI32();
    else b.bEncryptBackup = b.bBackup && t->Encryption.dwEncryptOpt ? 1 : 0;
    b.dwSubFolderMode = ar.ReadU32();
    if (v < 0x03060100 && b.dwSubFolderMode == SUBFOLDER_PER_WEEK) b.dwSubFolderMode = SUBFOLDER_PER_RUN;
    t->CopyOptions.iRetryCount = ar.ReadU32();
    ReadText(ar, b.SideB.szFolder);
    t->Log.bLog = ar.ReadI32();
    int32_t days = ar.ReadI32();
    if (v < 0x30000000) days = days <= 7 ? 7 : days <= 15 ? 14 : 60;
    t->Log.iMaxLogDays = days;
    t->Statistics.nOK = ar.ReadI32();
    t->Statistics.nFail = ar.ReadI32();
    if (v > 0x1000106F) t->dwLastError = ar.ReadU32();
}

void Reader::Lists()
{
    tagSYNC_EXCLUDEINCLUDE& x = t->ExcludeInclude;
    uint32_t include = 0;
    if (v > 0x1000106F && v > 0x35040004) {
        x.bFirstLevelFolderOnly = ar.ReadU32();
        ReadText(ar, x.szExcludeSub);
        ReadExclusionList(ar, x.ExclusionList, v);
    } else {
        include = ar.ReadU32();
        x.bFirstLevelFolderOnly = 0;
        if (v <= 0x30040011) {
            x.szExcludeSub[0] = 0;
        } else {
            ReadText(ar, x.szExcludeSub);
        }
        ReadExclusionList(ar, x.ExclusionList, v);
    }
    if (v < 0x35040005) {
        for (int i = 0; i < x.ExclusionList.GetCount(); ++i) x.ExclusionList.GetAt(i)->IsInclude = include ? 1 : 0;
        // Include mode: the listed items and nothing else.
        if (include) x.AddItem(u"*", 1, 0, 0);
    }
    x.bIgnoreReparsePoint = v >= 0x34000005 ? ar.ReadU32() : 1;

    tagSYNC_RENAME& r = t->Rename;
    r.bAttachNumber = ar.ReadU32();
    ReadRenameList(ar, r.RenameList, v <= 0x37000108);
    if (legacy.General.iDirection == DIRECTION_BOTH) {
        r.RenameList.RemoveAll();
        r.bAttachNumber = 0;
        r.bCopyToSameDirectory = 0;
        t->Delete.DeleteMode2 = 0;
    }
    if ((r.bAttachNumber || r.bCopyToSameDirectory || r.GetRuleCount()) && t->Delete.DeleteMode == DELETE_COPY_BACK)
        t->Delete.DeleteMode = DELETE_NOTHING;
}

// False when the log block that would follow is absent.
bool Reader::Application()
{
    tagSYNC_APPLICATION& a = t->Application;
    if (v <= 0x207FFFFF) return false;
    a.bWaitForAppEnd = ar.ReadU32();
    a.bRunWhenExitCodeIs0 = a.bWaitForAppEnd && v > 0x3600FFFF ? ar.ReadU8() : 0;
    ReadText(ar, a.szApp1);
    ReadText(ar, a.szArg1);
    ReadText(ar, a.szApp2);
    ReadText(ar, a.szArg2);
    if (v < 0x35010003) {
        if (WcsICmp(a.szApp2, u"Tarvenix 2026") == 0) a.iRunTaskIDs = 1;
        if (v >= 0x3001000A) ReadText(ar, a.szAddonDLL);
        else a.szAddonDLL[0] = 0;
        return v > 0x30000000;
    }
    if (a.szApp2[0] || a.szArg2[0]) a.iRunTaskIDs = ar.ReadI32();
    ReadText(ar, a.szAddonDLL);
    return true;
}

void Reader::LogBlock()
{
    tagSYNC_LOG& l = t->Log;
    l.bSaveLogFile = ar.ReadI32();
    l.iMaxPreservingDays = ar.ReadU32();
    l.bSendMail = ar.ReadU32();
    if (v > 0x30030000) l.iMailLogCondition = ar.ReadU32();
    // Older versions coded the condition differently; the stored default
    // of versions without the field converts the same way.
    if (v < 0x37030101)
        l.iMailLogCondition = l.iMailLogCondition == 1 ? 0 : GlobalSettings().bSendMailWhenFilesDone ? 2 : 1;
    ReadText(ar, l.szLogFile);
    ReadText(ar, l.szSubject);
    ReadText(ar, l.szAddress);
    t->Backup.dwFullBackupMinutes = v >= 0x30040000 ? ar.ReadU32() / 720 * 720 : 0;
    t->Backup.iMaxPreservingDays = ar.ReadU32();
    t->CopyOptions.bUseTempFile = ar.ReadI32();
    t->CopyOptions.bResumeFromBreakPoint = ar.ReadI32();
    if (v >= 0x30040001) {
        const FILETIME full = ReadFileTime(ar);
        t->ftLastFullBack = uint64_t(full.dwHighDateTime) << 32 | full.dwLowDateTime;
    } else {
        t->ftLastFullBack = LocalNow();
    }
}

void Reader::LogDefaults()
{
    t->CopyOptions.bUseTempFile = 1;
    t->CopyOptions.bNotUseSegments = 0;
    t->CopyOptions.bResumeFromBreakPoint = 1;
    t->ftLastFullBack = LocalNow();
}

void Reader::Bandwidth()
{
    tagSYNC_BANDWIDTHLIMIT& b = t->BandwidthLimit;
    if (v < 0x35000006) {
        b.bLimitSpeed = 0;
        return;
    }
    b.bLimitSpeed = ar.ReadU32();
    if (!b.bLimitSpeed) return;
    b.lMaxKbLimit1 = ar.ReadI32();
    b.lMaxKbLimit0 = ar.ReadI32();
    b.dwNoLimitDays = ar.ReadU32();
    for (uint16_t& w : b.wPercentLimits1) w = ar.ReadU16();
    for (uint16_t& w : b.wPercentLimits0) w = ar.ReadU16();
}

void Reader::Tail()
{
    tagLEGACY_FTP_SETTINGS& ftp = legacy.Ftp;
    tagSYNC_FILTER& f = t->Filter;
    t->Application.bRunWhenHaveFile = 0;
    t->Log.bOnlyExportFailedItems = 0;
    f.bFilterFolder = 0;
    f.bIgnoreDstDifference = 0;
    t->CopyOptions.iNumOfThread = 0;
    f.wPastDays = 7;
    ftp.bPreserveTimestamp = 1;
    if (v > 0x3005FFFF) {
        t->Log.bOnlyExportFailedItems = ar.ReadU32();
        t->Application.bRunWhenHaveFile = ar.ReadU8();
        if (v < 0x34020005) ar.Skip(2);
        else f.wPastDays = ar.ReadU16();
        t->CopyOptions.iNumOfThread = ar.ReadU8();
        ar.Skip(1);
        const uint8_t dst = ar.ReadU8();
        if (v > 0x34020009) f.bIgnoreDstDifference = dst;
    }
    if (v >= 0x34000000 && (kind & LEGACY_OUTLOOK)) {
        ReadText(ar, legacy.szMailUser);
        ReadPassword(ar, legacy.szMailPassword, v);
    }
    if (v > 0x34000006 && (kind & kFtpKinds)) {
        ReadText(ar, ftp.szTimeZoneKey);
        ftp.Bias = ar.ReadI32();
        ftp.StandardBias = ar.ReadI32();
        ftp.DaylightBias = ar.ReadI32();
        ar.Read(&ftp.StandardDate, sizeof ftp.StandardDate);
        ar.Read(&ftp.DaylightDate, sizeof ftp.DaylightDate);
        ftp.bDaylightAdjust = ar.ReadI32();
    } else {
        ftp.szTimeZoneKey[0] = 0;
        ftp.Bias = ftp.StandardBias = ftp.DaylightBias = 0;
        ftp.StandardDate = ftp.DaylightDate = SYSTEMTIME{};
        ftp.bDaylightAdjust = 0;
    }
    if (v > 0x35000408 && (kind & kFtpKinds)) {
        ftp.bModifyAttribute = ar.ReadI32();
        ftp.wAttributes = ar.ReadU16();
        ReadText(ar, ftp.szAttributeTypes);
        if (v >= 0x36010000) ReadText(ar, ftp.szAttributeFolders);
        else ftp.szAttributeFolders[0] = 0;
    }
    if (v > 0x35000500) {
        std::free(t->VSS.pszWriters);
        t->VSS.pszWriters = nullptr;
        t->VSS.pszWriters = ar.ReadAllocatedString();
    }

    bool recent = true;
    if ((kind & LEGACY_ZIP) && v > 0x36000001) {
        legacy.Zip.bProtect = ar.ReadI32();
        ReadPassword(ar, legacy.Zip.szPassword, v);
        legacy.Zip.iEncryptionAlgorithm = ar.ReadI32();
    } else {
        legacy.Zip.bProtect = 0;
        if (v < 0x36000002) {
            t->Backup.bZipBackup = 0;
            f.bOnlyScanSourceFolder = 0;
            f.iIgnoreChangedInSeconds = 0;
            recent = false;
        }
    }
    if (recent) {
        t->Backup.bZipBackup = ar.ReadU32();
        if (v >= 0x36000102) {
            f.bOnlyScanSourceFolder = ar.ReadU32();
            f.iIgnoreChangedInSeconds = ar.ReadI32();
            if (v < 0x37000201) f.iIgnoreChangedInSeconds = MinutesToSeconds(f.iIgnoreChangedInSeconds);
        } else {
            f.bOnlyScanSourceFolder = 0;
            f.iIgnoreChangedInSeconds = 0;
        }
    }
    if (recent && v > 0x36010008) {
        f.bNoCopyLargeFileAtDaytime = ar.ReadU32();
        f.dwLargeFileSizeMB = ar.ReadU32();
        Bandwidth();
        if (v > 0x36020201 && (kind & kFtpKinds)) {
            ftp.iPublicKey = ar.ReadI32();
            ReadText(ar, ftp.szKeyFile);
        } else {
            ftp.iPublicKey = 0;
            ftp.szKeyFile[0] = 0;
        }
        f.wPastMins = v > 0x36020206 ? ar.ReadU16() : 0;
    } else {
        f.bNoCopyLargeFileAtDaytime = 0;
        f.dwLargeFileSizeMB = 20;
        Bandwidth();
        ftp.iPublicKey = 0;
        ftp.szKeyFile[0] = 0;
        f.wPastMins = 0;
    }
    t->Encryption.bEncryptName = v > 0x36FFFFFF && ar.ReadU32() ? 12 : 0;

    if (v > 0x37000002) {
        if (kind & LEGACY_S3) {
            ReadPassword(ar, legacy.S3.szAccessKey, v);
            ReadPassword(ar, legacy.S3.szSecretKey, v, 128);
            legacy.S3.iStorageClass = ar.ReadU32() ? 2 : 0;
            legacy.S3.iRegion = ar.ReadI32();
            if (v > 0x37000103) legacy.S3.bUseHttpProxy = ar.ReadI32();
        }
        if (kind & LEGACY_GOOGLE_STORAGE) {
            ReadPassword(ar, legacy.S3.szAccessKey, v);
            ReadPassword(ar, legacy.S3.szSecretKey, v, 128);
            legacy.S3.bUseHttpProxy = ar.ReadI32();
        }
    }
    if (v > 0x37000102 && (kind & LEGACY_WEBDAV)) {
        ReadPassword(ar, legacy.Dav.szUser, v);
        ReadPassword(ar, legacy.Dav.szPassword, v);
        legacy.Dav.iPort = ar.ReadI32();
        if (v > 0x37000103) legacy.Dav.bUseHttpProxy = ar.ReadI32();
    }
    if ((v > 0x37020106 && (kind & LEGACY_S3)) || (v > 0x3702FFFF && (kind & LEGACY_GOOGLE_STORAGE))) {
        const uint32_t n = ar.ReadU32();
        if (n > ar.Remaining() / 2) throw CLegacyArchiveError("metadata past the end of archive");
        auto* text = static_cast<WCHAR*>(std::calloc(size_t(n) + 1, sizeof(WCHAR)));
        if (!text) throw CLegacyArchiveError("out of memory");
        for (uint32_t i = 0; i < n; ++i) text[i] = ar.ReadU16();
        std::free(legacy.pszMetadata);
        legacy.pszMetadata = text;
    }
    t->CopyOptions.iVerification = v >= 0x37020109 ? ar.ReadU32() : 0;
    t->CopyOptions.iPriority = v >= 0x37030003 ? ar.ReadU32() : 0;
    t->Backup.bBackupNewFile = v >= 0x37030101 ? ar.ReadU32() : 0;
}

}  // namespace

void ReadLegacyTaskRecord(CLegacyArchive& ar, tagSYNC_ITEM* task, uint32_t version)
{
    tagLEGACY_SYNC_ITEM legacy;
    legacy.General = task->General;
    Reader r{ar, task, version, legacy};
    r.Header();
    r.Filter();
    r.General();
    r.Remote();
    r.Accounts();
    r.DeleteAndSchedule();
    r.BackupAndLog();
    r.Lists();
    if (r.Application()) r.LogBlock();
    else r.LogDefaults();
    r.Tail();
    ConvertLegacyTask(&legacy);
    task->General = legacy.General;
}
