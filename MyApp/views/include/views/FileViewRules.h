// The rules of the task file view that hold without a window: which items
// a show mode lists, how a requested action lands on an item (and on its
// folder's contents and parent), how the exclusion commands edit a task's
// type filter and sub-folder list, and the texts of the status fields.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/wintypes.h"

class CFileTreeItem;
class CFileTreeNode;
struct tagSYNC_FILTER;
struct tagSYNC_EXCLUDEINCLUDE;

// Show modes.
constexpr int VIEW_SHOW_CHECKED = 0;
constexpr int VIEW_SHOW_CHANGED = 1;
constexpr int VIEW_SHOW_ALL = 2;
constexpr int VIEW_SHOW_FULL_BACKUP = 3;

// The item's check (taking part in the run), the check the compare gave
// it, and whether its sides differ.
bool IsViewItemChecked(const CFileTreeItem* item);
bool IsViewItemComparedChecked(const CFileTreeItem* item);
bool IsViewItemChanged(const CFileTreeItem* item);
void SetViewItemChecked(CFileTreeItem* item, bool checked);
bool ViewItemOnSide(const CFileTreeItem* item, int side);

// Whether the show mode lists the item (hasEntry: it is listed already).
bool IsViewItemAdmitted(const CFileTreeItem* item, int mode, bool hasEntry = false);

// SetItemAction's options: the show mode (for a folder's contents),
// whether the run keeps backups, Ctrl+Shift (no backup marks), and the
// parent's links (the folder's own action follows a copy into it).
struct tagVIEW_ACTION_OPTIONS {
    int showMode = VIEW_SHOW_CHECKED;
    bool keepsBackups = false;
    bool withoutBackup = false;
    bool updateLinks = true;
};
// request: an action (1, 2, 4, 8, 12, 0x4000, 0x8000) or 0 to restore
// the compared action. A request the item's sides do not allow leaves it
// without action. True when the item's action or check changed.
bool SetViewItemAction(CFileTreeItem* item, uint32_t request, const tagVIEW_ACTION_OPTIONS& options);

// The type filter after excluding (undo: taking back) a pattern such as
// "*.txt": the include-all list "*.*" becomes an exclusion list of the
// pattern; an exclusion list gains (loses) it; an inclusion list of other
// types loses (regains) it. The label before '|' is kept. False when the
// list would not fit.
bool ExcludeTypeInFilter(tagSYNC_FILTER& filter, const WCHAR* pattern, bool undo);
// The sub-folder list after adding (removing) "\name". False when refused.
bool ExcludeFolderName(tagSYNC_EXCLUDEINCLUDE& lists, const WCHAR* name, bool undo);

// Hides (undo: shows again) every item below node that matches: its check
// and filter flags are kept in saved and it is excluded by type. Returns
// how many changed. match(item) decides.
using VIEW_ITEM_MATCH = bool (*)(const CFileTreeItem* item, const void* context);
int HideViewItems(CFileTreeNode* node, VIEW_ITEM_MATCH match, const void* context, bool undo,
                  std::unordered_map<const CFileTreeItem*, uint32_t>& saved);

// "1024.000 KB/S" up to 1 MiB a second, "1.000 MB/S" above.
std::u16string FormatViewSpeed(uint64_t bytesPerSecond, const std::u16string& kbText, const std::u16string& mbText);
// "62:05" (minutes not limited), "" for 0xFFFFFFFF (not known).
std::u16string FormatViewRemaining(uint32_t seconds);
// A typed backup comment cleaned for use as a folder suffix: each of
// | " * / : ? \ and space separates; runs become one space, none at the
// ends; at most 126 characters.
std::u16string CleanBackupComment(const std::u16string& typed);
// The extension of a path's name part with its dot (".txt"), or "".
std::u16string ViewPathExtension(const std::u16string& path);
