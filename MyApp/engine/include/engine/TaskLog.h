// The task log database: one compound file per task file (".knl" beside
// it) with a sub-storage per task and, per logged run, a header stream, the
// tree of the items the run acted on and the run's error table.
//
//   "_VYK_Header"        root: "VYK_FDS\0", u32 version, u32 sub-version
//   <task storage>       28 characters, the task's GUID in base 36
//     "_VYK_LogList"     u32 N, N run times (SYSTEMTIME), oldest first,
//                        then "LSUM" and the CRC-32 of the bytes before it
//                        (older readers stop after the N times; a list
//                        without it is read as an older writer's)
//     "YYYYMMDD-hhmmssmmm"        the run's header fields
//     "YYYYMMDD-hhmmssmmm.Tree"   version, marker, the acted-on items
//     "YYYYMMDD-hhmmssmmm.Err"    version, sub-version, marker, error table
//
// Every operation holds the named mutex kTaskStorageMutex for its whole
// length; the desktop program and the service share it, and the scan cache
// and the resume file (engine/ScanCache.h) use it too.
#pragma once

#include <cstdint>

#include "platform/istream.h"
#include "platform/wintypes.h"
#include "tasks/SyncSide.h"

class CErrorMessage;
class CFileTreeItem;
class CFileTreeNode;
struct tagSYNC_ITEM;

constexpr uint32_t kTaskLogVersion = 0x40000101;
constexpr uint32_t kTaskLogSubVersion = 1;
constexpr uint32_t kTaskLogMarker = 0xAA5555AA;
// The mutex of the log database, the scan cache and the resume file.
constexpr const WCHAR* kTaskStorageMutex = u"{9A87FE6C-572E-4a72-BDC6-6E32CABE115C}";
// Mask of the zip passwords that logs of older writers hold (ours store
// none; see CreateTaskLog).
constexpr uint32_t kTaskLogPasswordMask = 0x5A3C96E1;

// One logged run, as the log views, the exports and the mail use it.
struct tagTASK_LOG_HEADER {
    uint32_t dwVersion = 0;
    uint32_t dwDirection = 0;          // 0 1-to-2, 1 2-to-1, 2 both
    tagSYNC_SIDE Sides[3];             // side 1, side 2, backup: kinds and settings of the task, folders of the log
    uint32_t bCopyToSameFolder = 0;
    SYSTEMTIME stRunTime = {};
    uint32_t bBackup = 0;
    uint32_t bZipBackup = 0;
    uint32_t bHasPassword = 0;
    WCHAR szZipPassword[64] = {};
    int32_t iEncryptionMethod = 0;
    WCHAR szBackupFolderName[292] = {};
    uint32_t dwSubFolderMode = 0;
    uint32_t dwNameEncryptMode = 0;
    uint32_t bEncryptedZip = 0;
    uint32_t dwSubVersion = kTaskLogSubVersion;
    uint32_t nSucceeded = 0;
    uint32_t nFailed = 0;
    uint32_t nConflicts = 0;
    uint32_t dwErrorCode = 0;
    uint64_t uCompletedSize = 0;       // ~0: not known
    CFileTreeItem* pRootItem = nullptr;   // owns pTree (its child node)
    CFileTreeNode* pTree = nullptr;
    CErrorMessage* pErrors = nullptr;     // one reference held

    tagTASK_LOG_HEADER() = default;
    ~tagTASK_LOG_HEADER();
    tagTASK_LOG_HEADER(const tagTASK_LOG_HEADER&) = delete;
    tagTASK_LOG_HEADER& operator=(const tagTASK_LOG_HEADER&) = delete;
    // Takes a reference on table (may be null) and drops the old one.
    void SetErrorTable(CErrorMessage* table);
};

tagTASK_LOG_HEADER* NewTaskLogHeader();
// An array of n headers (delete[] through FreeTaskLogHeaders); null for n < 1.
tagTASK_LOG_HEADER* NewTaskLogHeaders(int n);
void FreeTaskLogHeaders(tagTASK_LOG_HEADER* headers);

// The database of the task's task file (desktop program's or service's)
// into out; 1 on success, 0 when it does not fit or no task file is known.
int GetTaskLogDatabasePath(const tagSYNC_ITEM* task, WCHAR* out, int size);

// Writes the run (tree: the items acted on in the run; errors may be null;
// runStart a local FILETIME). 1 when the run was written; 0 when nothing or
// only part could be written (a database another process kept open beyond
// the retries, a failed write). task->bHasLog becomes 1 when the run's tree
// stream was written.
int CreateTaskLog(const WCHAR* database, tagSYNC_ITEM* task, CFileTreeNode* tree, CErrorMessage* errors,
                  const FILETIME* runStart);
// Reads the run at runTime into header (its tree made under root on first
// use, emptied on later reads). 1 when the task's storage could be opened.
int ReadTaskLogRun(const WCHAR* database, tagSYNC_ITEM* task, CFileTreeNode* root, const SYSTEMTIME* runTime,
                   tagTASK_LOG_HEADER* header);
// One header per run with only its run time set (free with
// FreeTaskLogHeaders); null and 0 on failure or without runs.
int ListTaskLogs(const WCHAR* database, tagSYNC_ITEM* task, tagTASK_LOG_HEADER** headers, int* count);
// The run times (malloc'd, free()); with times null only the count.
int ReadTaskLogRunList(const WCHAR* database, tagSYNC_ITEM* task, SYSTEMTIME** times, int* count);
int TaskLogHasRuns(const WCHAR* database, tagSYNC_ITEM* task);
// header null: the task's whole storage; else the run of its time (to the
// second). 1 when something was removed.
int DeleteTaskLog(const WCHAR* database, tagSYNC_ITEM* task, const tagTASK_LOG_HEADER* header);

// "<long date> hh:mm:ss [==> Success:n Failed:n Completed Size:s] <backup folder>"
// (html: arrows as references, a line break first); characters written.
int FormatTaskLogHeaderLine(const tagTASK_LOG_HEADER* header, WCHAR* out, int size, int html);
// Side 0 or 1: the side's display address; 2: the backup's with the run's
// backup folder name (empty without bBackup).
int GetLogSideDisplayPath(const tagTASK_LOG_HEADER* header, int side, WCHAR* out, int size, DWORD flags);

// The task's storage name (28 characters and the terminator).
void TaskGuidToStorageName(const GUID& guid, WCHAR* out);
// 7 base-36 digits, least significant first (no terminator).
void EncodeBase36Word(uint32_t value, WCHAR* out);

// The counted string form: u32 UTF-16 units with the terminator (0 for
// empty), the units. Reading fails on a short read or a text longer than
// size - 1 characters.
int ReadLogString(IStream* stream, WCHAR* out, int size);
int WriteLogString(IStream* stream, const WCHAR* text);

// Test hook: the wait between tries on a file another process holds open
// and the whole time to keep trying (3000 and 15000 ms by default).
void SetTaskStorageRetry(DWORD waitMs, DWORD limitMs);
