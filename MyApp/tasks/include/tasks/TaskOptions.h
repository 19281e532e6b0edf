// The option sections of a task, one per settings page, in the order of
// the task file. Field names, widths and defaults are those the task file
// stores by name; texts are fixed NUL-terminated UTF-16 buffers.
#pragma once

#include <cstdint>

#include "foundation/Arrays.h"
#include "foundation/BandwidthLimit.h"
#include "platform/wintypes.h"
#include "tasks/SyncSide.h"

// Directions.
constexpr int32_t DIRECTION_1_TO_2 = 0;
constexpr int32_t DIRECTION_2_TO_1 = 1;
constexpr int32_t DIRECTION_BOTH = 2;

struct tagSYNC_GENERAL {
    int32_t iDirection = DIRECTION_1_TO_2;
    uint32_t dwTaskID = 0;
    WCHAR szTaskName[72] = {};
    uint32_t bAutoName = 1;
    uint32_t dwLegacyKind = 0;   // remote kind of a task converted from the legacy record
    tagSYNC_SIDE Side1;          // "Folder1"
    tagSYNC_SIDE Side2;          // "Folder2"

    // Both sides for the current local time; true when both succeeded.
    bool ResolveRootPaths();
};

// dwSubFolderMode: the version sub-folder of a run.
constexpr uint32_t SUBFOLDER_NONE = 0;
constexpr uint32_t SUBFOLDER_PER_DAY = 1;
constexpr uint32_t SUBFOLDER_PER_RUN = 2;
constexpr uint32_t SUBFOLDER_PER_WEEK = 3;
constexpr uint32_t SUBFOLDER_PER_MONTH = 4;
constexpr uint32_t SUBFOLDER_TIME_RANGE = 5;

struct tagSYNC_BACKUP {
    int32_t bBackup = 0;
    uint32_t bBackupNewFile = 0;
    uint32_t bZipBackup = 0;
    int32_t bEncryptBackup = 0;
    tagSYNC_SIDE SideB;   // where backups go
    uint32_t dwSubFolderMode = SUBFOLDER_PER_DAY;
    uint32_t dwFullBackupMinutes = 0;
    uint32_t iMaxPreservingDays = 60;
    uint32_t dwSubFolderModeRun = SUBFOLDER_PER_DAY;

    void SetDefaults();   // the backup side is cleared, its bag kept
    // The kind of file system the backups go to: a zip backup is an
    // archive whatever kind the side record holds (as the restorer reads
    // it), so a version never lands on a folder side at the archive's
    // root "\".
    DWORD FileSysKind() const { return bZipBackup ? static_cast<DWORD>(SIDE_ZIP) : SideB.dwFileSys; }
};

// One exclusion or inclusion item; the text lives in the list's pool.
constexpr uint8_t EXCLUSION_WILDCARD = 0x1;
constexpr uint8_t EXCLUSION_DATE_MACRO = 0x2;

struct tag_EXCLUSION_ITEM {
    uint8_t IsFolder;
    uint8_t flags;
    uint8_t IsInclude;
    uint32_t nameOffset;   // start of the file-name part, after the last '\', '/' or ':'
    tagVAR_DATA varData;   // the text with its terminator

    static int Compare(const tag_EXCLUSION_ITEM* a, const tag_EXCLUSION_ITEM* b);
};

struct tagSYNC_EXCLUDEINCLUDE {
    uint32_t bFirstLevelFolderOnly = 0;
    CVarArray<tag_EXCLUSION_ITEM> ExclusionList{8, 512};   // stored; applied top to bottom
    CVarArray<tag_EXCLUSION_ITEM> WorkingList{8, 512};     // for a run; never saved or copied
    WCHAR szExcludeSub[1024] = {};
    uint32_t bIgnoreReparsePoint = 0;

    tagSYNC_EXCLUDEINCLUDE() = default;
    // Copies go through CopySettingsFrom: the working list is never copied.
    tagSYNC_EXCLUDEINCLUDE(const tagSYNC_EXCLUDEINCLUDE&) = delete;
    tagSYNC_EXCLUDEINCLUDE& operator=(const tagSYNC_EXCLUDEINCLUDE&) = delete;

    // The index of the item, or -1 (no text, or out of memory). A text
    // already listed (ignoring case) keeps its place and takes the new
    // flags, unless toTop moves it first.
    int AddItem(const WCHAR* text, int isFolder, int isInclude, int toTop);
    bool RemoveExclusionItem(const WCHAR* text);
    bool GetItem(int i, WCHAR* buffer, int size, int& isFolder, int& flags, int& isInclude, int& nameOffset) const;
    int GetItemCount() const { return ExclusionList.GetCount(); }
    // The stored list with date macros expanded for now. False when an
    // item could not be expanded (it is left out).
    bool BuildWorkingList();
    // Flags and text cleared, the stored list emptied.
    void SetDefaults();
    // Everything but the working list.
    void CopySettingsFrom(const tagSYNC_EXCLUDEINCLUDE& other);
};

// What the sections own, released one section at a time: both sides' bags,
// the backup side's bag, the working and the stored exclusion list.
void DestroyTaskGeneralOptions(tagSYNC_GENERAL* section);
void DestroyTaskBackupOptions(tagSYNC_BACKUP* section);
void DestroyTaskExclusionOptions(tagSYNC_EXCLUDEINCLUDE* section);

// iTimeType
constexpr uint32_t TIMEFILTER_SINCE_LAST_SYNC = 0;
constexpr uint32_t TIMEFILTER_PAST = 1;
constexpr uint32_t TIMEFILTER_ASK = 2;
constexpr uint32_t TIMEFILTER_ONE_DAY = 3;
constexpr uint32_t TIMEFILTER_RANGE = 4;

struct tagSYNC_FILTER {
    WCHAR szTypes[520] = u"*.*";   // ';' list, optionally "label|list"
    uint32_t bIncludeDir = 1;
    uint32_t bExclude = 0;
    uint32_t bDesignatedTimeRange = 0;
    uint32_t iTimeType = TIMEFILTER_SINCE_LAST_SYNC;
    uint32_t bBackupNoChanged = 0;
    FILETIME ftFrom = {};
    FILETIME ftTo = {};
    uint16_t wPastDays = 7;
    uint16_t wPastMins = 0;
    uint32_t bFilterFolder = 0;
    uint32_t bIgnoreDstDifference = 0;
    uint32_t bOnlyScanSourceFolder = 0;
    int32_t iIgnoreChangedInSeconds = 0;
    uint32_t bNoCopyLargeFileAtDaytime = 0;   // 0 off, 1 from 8:00 to 18:00, 2 always
    uint32_t dwLargeFileSizeMB = 20;
    uint32_t iTimeType2 = 0;                   // in force for the current run
    uint32_t bBackupNoChanged2 = 0;
};

struct tagSYNC_COPYOPTIONS {
    uint32_t bCopyEmptyFolder = 1;
    uint32_t bProtectReadOnly = 0;
    int32_t bUseTempFile = 1;
    uint32_t bNotUseSegments = 0;
    uint32_t iPriority = 0;   // 0 normal, 1 above normal, 2 idle, 3 below normal
    int32_t bResumeFromBreakPoint = 1;
    uint32_t iVerification = 0;
    uint32_t bCopyNtfsPermissions = 0;
    int32_t bCopyFolderTimestamp = 0;
    uint32_t iRetryCount = 3;
    uint32_t iNumOfThread = 0;
};

struct tagSYNC_VSS {
    uint32_t bUseVolumeShadowCopy = 0;
    uint32_t bVSSCheckOpen = 0;
    WCHAR* pszWriters = nullptr;   // owned, malloc'ed

    tagSYNC_VSS() = default;
    tagSYNC_VSS(const tagSYNC_VSS&) = delete;
    ~tagSYNC_VSS();
    // The writer text is duplicated. False when it could not be (the text
    // is then null).
    bool CopyFrom(const tagSYNC_VSS& other);
    tagSYNC_VSS& operator=(const tagSYNC_VSS&) = delete;
    void SetDefaults();   // flags 0, writer text freed
};

// One rename rule: the old and then the new pattern, each a terminated
// string of 32-bit pattern characters, in the list's pool.
struct tag_RENAME_ITEM {
    int32_t nOldSize;   // bytes of the old pattern with its terminator
    uint32_t bContinue;
    tagVAR_DATA varData;

    static int Compare(const tag_RENAME_ITEM* a, const tag_RENAME_ITEM* b);
};

// The entry of one rule: *item gets the sizes and the flag, and the result
// is the data block (both patterns) to free() once the entry is stored;
// null when out of memory.
void* NewRenameRule(const uint32_t* oldPattern, const uint32_t* newPattern, uint32_t bContinue,
                    tag_RENAME_ITEM* item);

struct tagSYNC_RENAME {
    CVarArray<tag_RENAME_ITEM> RenameList{8, 512};
    uint32_t bAttachNumber = 0;
    uint32_t bCopyToSameDirectory = 0;

    // A rule given again (equal old pattern ignoring case) moves to the end.
    // False when out of memory (nothing added).
    bool AddRenameRule(const uint32_t* oldPattern, const uint32_t* newPattern, uint32_t bContinue);
    // Either output may be null; each holds at least the pattern's cells
    // (oldSize / newSize cells, terminator included). Out of range: outputs
    // emptied, flag 0, false.
    bool GetRenameRule(int i, uint32_t* oldOut, int oldSize, uint32_t* newOut, int newSize, uint32_t& bContinue) const;
    int GetRuleCount() const { return RenameList.GetCount(); }
    // True when a rule moves files into sub-folders.
    bool HasSubfolderRename() const;
    void SetDefaults();   // rules emptied, both flags 0
};

// dwEncryptOpt
constexpr uint32_t ENCRYPT_NONE = 0;
constexpr uint32_t ENCRYPT_FOLDER1 = 1;
constexpr uint32_t ENCRYPT_FOLDER2 = 2;
constexpr uint32_t ENCRYPT_IN_PLACE = 3;
constexpr uint32_t DECRYPT_IN_PLACE = 4;

struct tagSYNC_ENCRYPTION {
    uint32_t dwEncryptOpt = ENCRYPT_NONE;
    uint32_t bRememberPassword = 1;
    int32_t bAsVYK = 0;
    uint32_t bAsZIP = 0;
    WCHAR szCryptDes[64] = {};          // password hint
    WCHAR szCryptPassword[64] = {};     // kept in the task file only in protected form
    WCHAR szNoCompressTypes[520] = {};
    uint32_t bEncryptName = 0;
    int32_t iEncryptDecryptOnce = 0;
};

const WCHAR* GetDefaultNoCompressTypes();

// DeleteMode
constexpr uint32_t DELETE_NOTHING = 0;
constexpr uint32_t DELETE_FROM_OTHER = 1;
constexpr uint32_t DELETE_COPY_BACK = 2;
constexpr uint32_t DELETE_MIRROR = 3;

struct tagSYNC_DELETE {
    uint32_t DeleteMode = DELETE_MIRROR;
    uint32_t DeleteMode2 = 0;   // 0 nothing, 1 move (delete the source), 2 delete unchanged target files
    uint32_t iOldDays = 90;
    int32_t bDetectMoveFile = 1;
    int32_t bDeleteEmptyFolder = 1;
    uint32_t bDeleteTargetOnly = 1;
    uint32_t bDeleteOldFiles = 0;
};

// ScheduleMode bits
constexpr uint32_t SCHEDULE_AT_PROGRAM_START = 0x1;
constexpr uint32_t SCHEDULE_ON_DEVICE = 0x4;
constexpr uint32_t SCHEDULE_TIMED = 0x8;
constexpr uint32_t SCHEDULE_REALTIME = 0x20;

// wType of a timed schedule
constexpr uint16_t SCHEDULE_ONCE = 1;
constexpr uint16_t SCHEDULE_HOURLY = 2;
constexpr uint16_t SCHEDULE_WEEKLY = 3;
constexpr uint16_t SCHEDULE_MONTHLY = 4;
constexpr uint16_t SCHEDULE_EVERY_MINUTES = 5;

struct tagSYNC_SCHEDULE {
    uint32_t ScheduleMode = 0;
    uint16_t wType = 0;
    uint8_t wMinB = 0;
    uint8_t wHourB = 0;
    uint16_t wMinInterval = 15;
    // The day word, read by wType.
    union {
        uint32_t dwDayWord = 0;
        struct {
            uint8_t wDay;     // day of month
            uint8_t wMonth;   // 0-11
            uint16_t wYear;
        } Once;
        struct {
            uint32_t dwHour;   // bit h: hour h
        } EveryHour;
        struct {
            uint8_t wDay;   // bit 0 Sunday .. bit 6 Saturday
        } EveryDay;
        struct {
            uint8_t wDay;
            uint8_t wType;
        } EveryMonth;
        struct {
            uint16_t wMinutes;   // 1..1440
        } EveryMinutes;
    };
    double dNextStartTime = 0;   // OLE dates
    double dLastStartTime = 0;
    double dMaxLap = 0;
    uint8_t wRunCount = 0;
    uint8_t bStarted = 0;        // set by the run queue when a run starts
    uint16_t wStartDelay = 0;    // seconds, for SCHEDULE_AT_PROGRAM_START
};
static_assert(sizeof(tagSYNC_SCHEDULE) == 48);

constexpr uint16_t PERCENT_NO_LIMIT = 0xFFFF;

// tagSYNC_BANDWIDTHLIMIT and InitBandwidthLimits: foundation/BandwidthLimit.h,
// where the rate limiter reads the section.

struct tagSYNC_LOG {
    int32_t bLog = 1;
    int32_t iMaxLogDays = 60;
    int32_t bSaveLogFile = 0;
    WCHAR szLogFile[260] = {};
    uint32_t iMaxPreservingDays = 60;
    uint32_t bOnlyExportFailedItems = 0;
    uint32_t bSendMail = 0;
    uint32_t iMailLogCondition = 0;   // 0 failures, 1 changes, 2 every start
    WCHAR szSubject[128] = {};
    WCHAR szAddress[256] = {};        // ';' list
    uint32_t DonotAttachLog = 0;
};

struct tagSYNC_APPLICATION {
    WCHAR szApp1[260] = {};
    WCHAR szArg1[260] = {};
    uint32_t bWaitForAppEnd = 0;
    uint32_t bRunWhenHaveFile = 0;
    uint32_t bRunWhenExitCodeIs0 = 0;
    int32_t iRunTaskIDs = 0;   // 1: szArg2 lists task ids to start afterwards
    WCHAR szApp2[260] = {};
    WCHAR szArg2[260] = {};
    WCHAR szAddonDLL[260] = {};
};

struct tagSYNC_MISC {
    uint32_t CreateMetaFile;
    uint32_t DoFullSyncAtBegin;
    uint32_t bPercentThreshhold;
    uint32_t iPercentCompare;      // 0 ">=", 1 "<"
    uint32_t uPercentThreshhold;
    uint32_t MonitorSyncCycle;     // seconds
    uint32_t MonitorSyncIdle;
    uint32_t MonitorMail;
    uint32_t MonitorIgnoreSubChange;
    uint32_t MonitorDetailedLog;

    // The monitor periods start from the program-wide settings.
    tagSYNC_MISC();
};
