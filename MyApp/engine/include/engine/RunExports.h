// What a run leaves besides the log database: the result text file a
// caller asked for, and the CSV or HTML export of the run named by the
// task's Log section, with older exports deleted by age.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

class CErrorMessage;
class CFileTreeNode;
class CLog;
class CLogHtml;
struct tagSYNC_ITEM;
struct tagTASK_LOG_HEADER;

// The end of a run, handed to the export and the mail.
struct tagRUN_LOG_INFO {
    tagSYNC_ITEM* pTask = nullptr;
    CFileTreeNode* pTree = nullptr;
    CErrorMessage* pErrors = nullptr;
    FILETIME ftEnd = {};            // local time
    uint32_t nSucceeded = 0;
    uint32_t nFailed = 0;
    uint64_t uCompletedSize = 0;    // ~0: not known
};

// Export selection modes.
constexpr int EXPORT_FAILED_ONLY = 0;
constexpr int EXPORT_ACTED_ON = 1;
constexpr int EXPORT_ALL = 2;

// "NumbeOfFileSucceeded=..." lines of the task's run state. 1 when the
// file could be created.
int WriteResultFile(const WCHAR* path, tagSYNC_ITEM* task, CErrorMessage* errors);
// The export the task's szLogFile names (HTML for .html/.htm, else CSV),
// dated by the run's end; old ones deleted first by iMaxPreservingDays.
// 1 written (its path into out), 0 not (out empty).
int ExportRunLog(const tagRUN_LOG_INFO* info, WCHAR* out, int size);
int ExportRunLogCsv(const WCHAR* path, const tagTASK_LOG_HEADER* header, CFileTreeNode* tree, int mode);
int ExportRunLogHtml(const WCHAR* path, const tagTASK_LOG_HEADER* header, CFileTreeNode* tree, int mode);
// The rows of node and, recursively, its child nodes; path holds 32767
// characters, the parent's relative path on entry (restored on return).
// 0 when a write failed.
int WriteCsvRows(CLog* writer, const tagTASK_LOG_HEADER* header, CFileTreeNode* node, WCHAR* path, int mode);
int WriteHtmlRows(CLogHtml* writer, const tagTASK_LOG_HEADER* header, CFileTreeNode* node, WCHAR* path, int mode);
// Deletes base + "YYYYMMDD-hhmmss.csv/.html" files older than days before
// now (local FILETIME). ".htm" exports are never deleted by age.
void DeleteOldExports(const WCHAR* base, uint32_t days, const FILETIME* now);
// The header of the finished run (tree and error table referenced, not
// copied: the header must not outlive info's tree).
void FillTaskLogHeader(const tagRUN_LOG_INFO* info, tagTASK_LOG_HEADER* header);
// "YYYYMMDD" 1, "YYYYMMDD-hhmmss" 2, "YYYYMMDD,YYYYMMDD" 3, else 0; end
// points after what was read.
int ParseDateStamp(const WCHAR* text, SYSTEMTIME* first, SYSTEMTIME* second, const WCHAR** end);
