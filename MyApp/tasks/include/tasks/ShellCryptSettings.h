// The settings of folders encrypted or decrypted from the file manager's
// context menu: whole task records kept per folder (the folder of side 1,
// ignoring case) in "ReZuvav.kns" in the per-user data folder.
// File: u32 format version 0x3B000102, u32 record revision, u32 count (at
// most 129), then the records in the task record's archive form.
#pragma once

#include <string>

#include "platform/wintypes.h"

struct tagSYNC_ITEM;

constexpr const WCHAR* kShellCryptListName = u"ReZuvav.kns";
constexpr int kShellCryptMaxRecords = 129;

// "ReZuvav.kns" in the per-user data folder (made when missing).
std::u16string ShellCryptListPath();

// A new record owned by the caller: the one stored for the folder, or
// defaults with an empty exclusion list when none is stored or the file is
// missing, newer or damaged. Null only without memory.
tagSYNC_ITEM* LoadShellCryptSettings(const WCHAR* folder);
// Stores the record for its side-1 folder, replacing an earlier one. 0
// when the list is full (a new folder beside 129 stored ones), when the
// file is unreadable, damaged or of a newer version (it is never
// overwritten then), or when it cannot be written; the file is replaced
// only by a complete new one.
int SaveShellCryptSettings(const tagSYNC_ITEM* task);
