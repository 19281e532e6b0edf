// Retention of old backup copies: dated version folders and dated zip
// files older than the task's limit are deleted once per run.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

struct tagSYNC_ITEM;

constexpr int DATED_NONE = 0;
constexpr int DATED_DAY = 1;     // YYYYMMDD
constexpr int DATED_TIME = 2;    // YYYYMMDD-HHMMSS
constexpr int DATED_RANGE = 3;   // YYYYMMDD,YYYYMMDD (the end date is *time)

// The kind of a dated name (the whole name; anything after the date makes
// it undated) and its date as a local FILETIME value.
int ParseDatedName(const WCHAR* name, uint64_t* time);

// Deletes the expired dated copies of the task's backup folder; now is the
// local time as a 100-ns file time. The number deleted.
int PurgeOldBackups(const tagSYNC_ITEM* task, uint64_t now);

// Deletes everything below the folder and the folder itself. path is a
// buffer of at least 32767 characters holding the folder with a trailing
// separator; it holds that again on return. 1 when the folder is gone.
// The walk goes by descriptors: links inside are unlinked, never followed;
// a folder that is itself a link, "/" and other mounted file systems inside
// are not touched.
int DeleteFolderTree(WCHAR* path);
