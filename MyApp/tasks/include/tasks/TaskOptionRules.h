// Keeping a task's options in line with the kinds of its sides, the
// default backup folder, and the decisions taken on the options alone.
#pragma once

#include "platform/wintypes.h"

struct tagSYNC_ITEM;

// Settings pages in the order AdjustTaskOptions handles them.
enum TASK_OPTION_PAGE : int {
    PAGE_BACKUP = 0,
    PAGE_EXCLUDEINCLUDE,
    PAGE_FILTER,
    PAGE_COPYOPTIONS,
    PAGE_VSS,
    PAGE_ENCRYPTION,
    PAGE_RENAME,
    PAGE_DELETE,
    PAGE_SCHEDULE,
    PAGE_BANDWIDTHLIMIT,
    PAGE_LOG,
    PAGE_APPLICATION,
    TASK_OPTION_PAGE_COUNT
};

// Pages firstPage .. firstPage + pageCount - 1 (a negative or too large
// count: to the last page), each reset to its defaults first with reset.
// False only when the backup was switched off because it lies inside a
// synchronised folder.
bool AdjustTaskOptions(tagSYNC_ITEM* task, int firstPage, int pageCount, bool reset);
// Turns the backup on with a folder next to a local side: "Data" becomes
// "Data.bak" (with zip also "backup.zip" in it). False when there is no
// folder to derive it from or the result would not fit.
bool SetDefaultBackupFolder(tagSYNC_ITEM* task, bool zip);
bool CanUseShadowCopy(const tagSYNC_ITEM* task);
bool IsRealtimeAllowed(const tagSYNC_ITEM* task);
// A local side on removable media, a CD or a network mount.
bool HasRemovableSide(const tagSYNC_ITEM* task);
bool CanUseMultipleThreads(const tagSYNC_ITEM* task);
// The first picture folder under DCIM of the folder's volume ("100CANON")
// into out (260 characters) with a trailing separator: 1; 0 when there is
// none, -1 when the volume cannot be queried.
int FindCameraFolder(const WCHAR* folder, WCHAR* out);
// What a task record gets when its task sheet closes with OK or Finish
// (the rules that tie the pages' sections together).
void NormaliseClosedTaskSheet(tagSYNC_ITEM* task);
