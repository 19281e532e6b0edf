// The index of a local mail store: the file ".tvxstore" at the store's
// root. UTF-8 lines:
//   TVXSTORE 1 <store id: 32 hex digits>
//   N <next object number>
//   S <special slot> <folder number>
//   F <number> <parent number> <creation FILETIME> <display name>
//   M <number> <folder number>
// Folder 1 is the root (the tree of mail folders); every other folder is
// the directory of its display name inside its parent's, every message the
// file "<number as 8 hex digits>.msg" in its folder's directory.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/wintypes.h"

namespace tvxmapi {

enum SpecialSlot {
    kSlotInbox, kSlotOutbox, kSlotSent, kSlotDeleted, kSlotDrafts, kSlotContacts, kSlotAppointments,
    kSlotJournal, kSlotNotes, kSlotTasks, kSlotCount
};

struct FolderRecord {
    uint32_t parent = 0;
    uint64_t created = 0;
    std::u16string name;
};

struct StoreIndex {
    BYTE uid[16] = {};
    uint32_t next = 2;
    uint32_t special[kSlotCount] = {};
    std::map<uint32_t, FolderRecord> folders;   // 1 is the root
    std::map<uint32_t, uint32_t> messages;      // number -> folder
};

constexpr uint32_t kRootFolder = 1;
constexpr size_t kMaxIndexBytes = 64u << 20;
constexpr size_t kMaxFolderDepth = 64;

// False for text that is no index: a bad first line, a bad or unknown
// line, a number used twice, a parent or folder that does not exist, a
// cycle or a tree deeper than kMaxFolderDepth, or a name that is not a
// safe file name (see IsValidFolderName).
bool ParseStoreIndex(const std::string& text, StoreIndex& out);
std::string FormatStoreIndex(const StoreIndex& index);
// 1 to 255 UTF-8 bytes, not "." or "..", no '/', '\\' or control
// character.
bool IsValidFolderName(const std::u16string& name);

} // namespace tvxmapi
