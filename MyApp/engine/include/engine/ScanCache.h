// The two state files a task keeps between runs beside its task file, one
// sub-storage per task (named as in the log database):
//   scan cache ".knn"   "_VYK_ScanHeader" (magic, version, flag, the task
//                       statistics) and per task "_VYK_ScanData": the
//                       comparison tree of the last completed run, and
//                       "_VYK_ScanDataSum": its length (64 bits) and CRC-32;
//   resume file ".rsm"  "_VYK_ResumeHeader" and per task the slice-file
//                       manager's resume streams.
// Access holds the log database's mutex; a file another process holds open
// is tried again every 3 s for 15 s.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"

class CFileTreeNode;
class CSharedReadWriteFileMngr;
struct tagSYNC_ITEM;

constexpr uint32_t kScanCacheVersion = 0x3B000102;
constexpr uint32_t kScanCacheFlag = 1;
// Statistics are stored in headers above this version.
constexpr uint32_t kScanStatisticsSince = 0x3A000011;

// ".knn" or ".rsm" of the task's task file into out; 1 on success.
int GetTaskStateFilePath(const tagSYNC_ITEM* task, const WCHAR* extension, WCHAR* out, int size);

// Reads the task's last snapshot into root (an empty tree before the
// listing): its records become the items' previous-run states. 1 when read.
// A damaged file (its checksum, a count, a header) gives no snapshot, is
// copied aside as "<file>.damaged", logged, and its text goes to damage.
int LoadScanCache(tagSYNC_ITEM* task, CFileTreeNode* root, int onlyScanSource, std::u16string* damage = nullptr);
// Writes the header with the statistics and the task's snapshot (new
// stream first, renamed over the old one when complete). A run whose
// engine keeps the previous snapshot (a listing failed) writes the header
// only and leaves the snapshot as it was. 1 when the snapshot was saved.
int SaveScanCache(tagSYNC_ITEM* task, CFileTreeNode* root, int onlyScanSource);
// Only the statistics of the desktop program's (0) or the service's (1)
// task file into the program's task statistics. 1 when read.
int LoadScanStatistics(int service);
// 1 when the task's sub-storage was removed.
int DeleteTaskScanCache(tagSYNC_ITEM* task);
int DeleteTaskResumeData(tagSYNC_ITEM* task);
// The task's resume state through the slice-file manager; 1 on success.
int LoadResumeData(tagSYNC_ITEM* task, CSharedReadWriteFileMngr* manager);
int SaveResumeData(tagSYNC_ITEM* task, CSharedReadWriteFileMngr* manager);
// The listing memory (platform/listingmemory.h) beside the task file as
// "<task file>.klm": read once per process before a run's first listing,
// written after each run. 1 on success.
int LoadTaskListingMemory(const tagSYNC_ITEM* task);
int SaveTaskListingMemory(const tagSYNC_ITEM* task);

class CTaskStatistics;
// The statistics the scan cache's header carries: the program's one
// record (made on first use).
CTaskStatistics* GetProgramTaskStatistics();

// Test hook: called after the new snapshot was written and before it
// replaces the old one; a non-zero answer stops the save there (as a crash
// would).
void SetScanCacheFaultHook(int (*hook)());
