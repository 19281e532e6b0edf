// Short lists of labelled items for the task settings' pickers: recent
// folders (with the system's special folders) and named file-type
// patterns, kept in "Tarvenix.ini" in the per-user data folder.
// An item's text is "label|path" (no '|': a path without label). Values are
// written as UTF-8 and read as UTF-8 or, failing that, the ANSI code page;
// texts are kept whole up to kItemTextMax characters (a longer one is cut
// there, never inside a surrogate pair). A value holding a NUL is left out.
#pragma once

#include <array>
#include <string>

#include "platform/wintypes.h"

class CItemMngr {
public:
    static constexpr int kMaxItems = 32;
    static constexpr int kItemTextMax = 8192;
    // Kinds of system items (0 is a user item, the only kind saved; a
    // special folder's kind is its CSIDL value).
    static constexpr int kKindUser = 0;

    struct Entry {
        std::u16string text;
        int kind = 0;
    };

    virtual ~CItemMngr() = default;

    // Adds or refreshes an item; 1.
    int AddItem(const WCHAR* text, int kind, BOOL toFront);
    // 0 for an index outside the list.
    int UpdateItem(int index, const Entry& entry, BOOL toFront);
    // Exact mode: same label (both not empty) or same path, ignoring case.
    // Prefix mode: the path itself or a direct child of it by separator.
    int FindItem(const WCHAR* text, int kind, BOOL exact, WCHAR separator) const;
    int FindByLabel(const WCHAR* label) const;
    const WCHAR* GetItem(int index) const;
    int GetKind(int index) const;
    int GetCount() const { return m_count; }
    BOOL IsModified() const { return m_modified != 0; }
    int RemoveAt(int index);
    int RemoveItem(const WCHAR* text);
    // Inserts the entries (all, or only user items) into the dialog's
    // combo box; FALSE when it has no such control.
    BOOL FillComboBox(HWND dialog, int controlId, BOOL all);
    // "display name|path" of the special folder at the front; 0 when the
    // system has no such folder.
    int AddSpecialFolder(int csidl);
    void AddSystemItems();
    // One section of "Tarvenix.ini" in the data folder.
    int Load(const char* section);
    // 0 when nothing changed or the file cannot be had.
    int Save(const char* section);

private:
    int m_modified = 0;
    int m_count = 0;
    std::array<Entry, kMaxItems> m_entries;
};

// The two process-wide lists.
CItemMngr& FolderItemList();
CItemMngr& TypeItemList();
// Shell mode uses the sections "FoldersSH" and "TypesSH" instead of
// "Folders" and "Types".
void LoadItemLists(BOOL shellMode);
void SaveItemLists(BOOL shellMode);
