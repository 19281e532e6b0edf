// The Exclusion page's rules without its window: the rows of the rule
// list and how each source adds to them (the add menu, the browser, a
// paste, a drop), moves, label edits, the new-task defaults and the checks
// of the save that may keep the page open once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/wintypes.h"

struct tagSYNC_ITEM;

constexpr int kExclImageFile = 0, kExclImageFolder = 1;
constexpr int kExclRowTextMax = 260;
constexpr int kExclSubMax = 1023;

// One row of the list as the user sees it; data -1 marks the all-other
// row, whose text is the shown one ("All other files and folders" or
// "*:" followed by it).
struct tagEXCL_ROW {
    std::u16string text;
    bool include = false;
    int image = kExclImageFile;
    int data = 0;
    bool selected = false;

    // The path the row stands for ("*" for the all-other row).
    std::u16string Path() const { return data == -1 ? std::u16string(u"*") : text; }
};

class CExclusionRows {
public:
    // The shown text of the all-other row (string 2132).
    explicit CExclusionRows(std::u16string allOtherText) : m_allOther(std::move(allOtherText)) {}

    // The one way rows are added: the row's index, or -1.
    int AddListItem(int index, bool include, int image, const std::u16string& text, bool unique);
    int Count() const { return static_cast<int>(m_rows.size()); }
    const tagEXCL_ROW& Row(int i) const { return m_rows[static_cast<size_t>(i)]; }
    tagEXCL_ROW& Row(int i) { return m_rows[static_cast<size_t>(i)]; }
    std::vector<tagEXCL_ROW>& Rows() { return m_rows; }
    void ClearSelection();
    void Select(int i, bool on = true) { Row(i).selected = on; }

    // Button states of delete, up/top and down/bottom.
    bool CanDelete() const;
    bool CanMoveUp() const;
    bool CanMoveDown() const;
    enum MOVE { MOVE_TOP, MOVE_UP, MOVE_DOWN, MOVE_BOTTOM };
    // False when nothing moved; the moved rows stay selected.
    bool Move(MOVE how);
    // The index to select afterwards (the last deleted index), or -1.
    int DeleteSelected();
    // The all-other row cannot be edited.
    bool CanEdit(int i) const { return i >= 0 && i < Count() && Row(i).data != -1; }
    // Not empty, not "*", no other row with that text (ignoring case);
    // true when the row took the text.
    bool AcceptEdit(int i, const std::u16string& text);

private:
    std::u16string m_allOther;
    std::vector<tagEXCL_ROW> m_rows;
};

// The new-task defaults written into the record (the reparse-point flag
// for a side under the user's documents; documents may be empty), then
// the rows of the stored list.
void LoadExclusionRows(tagSYNC_ITEM& task, bool newTask, const std::u16string& documents, CExclusionRows& rows);

struct tagEXCL_FORM {
    bool firstLevelOnly = false;
    std::u16string excludeSub;
    bool ignoreReparse = false;
};
tagEXCL_FORM LoadExclusionForm(const tagSYNC_ITEM& task);

// Rewrites the section from the rows and the form; 0 when rows were added
// or changed for the user to see first (the page stays), else 1.
int SaveExclusionRows(CExclusionRows& rows, const tagEXCL_FORM& form, tagSYNC_ITEM& task);

// A pasted text (an ftp/http(s) URL matched against a side's server and
// root, or a path under a side's root) as a ticked file row at the top;
// the row's index, or -1 when no side takes it.
int PasteExclusionText(CExclusionRows& rows, const tagSYNC_ITEM& task, const std::u16string& text);
// Pastes only matter when a side is reached by URL.
bool ExclusionPasteApplies(const tagSYNC_ITEM& task);
// The href values of every "a" element (not empty, not "#..."), in order,
// from clipboard HTML with or without the "Version:...StartHTML:" header.
std::vector<std::u16string> ClipboardHtmlLinks(const void* bytes, size_t length);

// A dropped path under a side's resolved root (ignoring case), the root
// cut off, as a ticked row at the top; -1 for a path under neither root.
int DropExclusionPath(CExclusionRows& rows, const tagSYNC_ITEM& task, const std::u16string& path, bool folder);

// The side browser's result: each item (state 1 include, 2 exclude) at the
// top with one trailing separator dropped; true when a row was added.
struct tagSELECT_ITEM {
    int folder = 0;
    int state = 0;   // 1 include, 2 exclude
    std::u16string path;
};
bool AddSelectedItems(CExclusionRows& rows, const std::vector<tagSELECT_ITEM>& selection);

// The selection dialog's list: state 0 removes, 1 or 2 adds or changes;
// true when the list changed.
bool UpdateSelection(std::vector<tagSELECT_ITEM>& selection, const std::u16string& path, int folder, int state);
// "a ;[X]b": no item is added once the text holds 1024 characters.
std::u16string SelectionLabel(const std::vector<tagSELECT_ITEM>& selection);
