// The Backup page's rules without its window: the full-backup period shown
// in days and stored in minutes, the sub-folder modes and their example
// names, the preserving days' corrections and the checks of the target.
#pragma once

#include <string>

#include "platform/wintypes.h"

struct tagSYNC_ITEM;
struct tagSYNC_BACKUP;
struct tagSYNC_FILTER;

// "1.50000" for 2160 minutes, "2" for 2880.
std::u16string FullBackupDaysText(uint32_t minutes);
// The days typed (a decimal number) in whole minutes; 0 for no number.
uint32_t FullBackupMinutes(const std::u16string& days);
// Mode 5 (the Filter's time range) is offered only with such a range.
bool OffersTimeRangeMode(const tagSYNC_FILTER& filter);
// The example name of the version sub-folder at the time given: "/20261230"
// for a folder target, "20261230.zip" for an archive; empty for mode 0.
std::u16string BackupExampleName(uint32_t mode, bool zip, const SYSTEMTIME& now, const tagSYNC_FILTER& filter);
// The preserving days after the mode changed from one to the other.
uint32_t PreservingDaysAfterModeChange(uint32_t from, uint32_t to, uint32_t days);

// The schedule part of the save: mode (-1 without a selection), the full
// backup days and the preserving days as typed; 1 valid, 0 refused with
// preserving corrected (written back into its edit).
int SaveBackupSchedule(tagSYNC_BACKUP& backup, int mode, const std::u16string& fullDays, std::u16string& preserving);

// The target's checks once its folder is in the backup side: 0 valid;
// otherwise the refusal: 5302 inside Folder1 or Folder2, 1 no folder,
// 2 no valid path, 3 a file.
int CheckBackupTarget(tagSYNC_ITEM& task);
constexpr int kBackupInsideSides = 5302;
