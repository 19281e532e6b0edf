// The Rename page's and rule dialog's rules without a window: the fields'
// cells as the editor gives them, the pair check, the rows' moves and the
// section's load and save.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "filesys/RenamePatterns.h"

struct tagSYNC_ITEM;

// A field's text as the editor's cells: the old-name field numbers its
// wildcards itself, in the new-name field the digits typed right after a
// wildcard are its reference number.
std::vector<ATTR_CHAR> RenameFieldCells(std::u16string_view text, bool newNameField);

// The dialog's OK: -1 accepted; else the cell of the new pattern for the
// caret (the first fault, an unknown token included), or -2 when the pair
// is well formed but cannot be split. The new pattern's styles are set.
int CheckRenameRulePair(const ATTR_CHAR* oldPattern, ATTR_CHAR* newPattern);

struct tagRENAME_ROW {
    std::vector<ATTR_CHAR> oldPattern, newPattern;   // with the 0 cell
    uint32_t bContinue = 0;
};
// Rows from the section; false when the list and options are disabled
// (two-way: bAttachNumber is cleared).
bool LoadRenameSection(tagSYNC_ITEM& task, std::vector<tagRENAME_ROW>& rows);
// Where Add puts a new rule: after the selected row, at the top with none.
int RenameInsertIndex(int selectedRow);
enum RENAME_MOVE : int { RENAME_TOP, RENAME_UP, RENAME_DOWN, RENAME_BOTTOM };
// Whether the move buttons are enabled for the selection (sorted rows).
bool CanMoveRenameRows(int rowCount, const std::vector<int>& selected, int move);
// The selected rows moved; selected becomes their new indices.
void MoveRenameRows(std::vector<tagRENAME_ROW>& rows, std::vector<int>& selected, int move);
// The rows in order (an old pattern given again in other case replaces the
// earlier rule, placed last) and both options; leaving with an option
// set clears the Delete section's DeleteMode.
void SaveRenameSection(tagSYNC_ITEM& task, const std::vector<tagRENAME_ROW>& rows, bool attachNumber, bool singleFolder);
