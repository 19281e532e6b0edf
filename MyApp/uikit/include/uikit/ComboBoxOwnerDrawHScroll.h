// The owner-drawn combo box of the settings pages for long entries such as
// paths: the list scrolls across the widest entry (CB_SETHORIZONTALEXTENT
// follows each added and deleted entry, and a reset forgets them all), an
// entry with a '|' draws the part before it red and the bar blue, and
// Delete in the edit line with the list open removes the highlighted
// entry after telling the parent (WM_USER + 1, wParam the index, lParam
// the combo box); an entry wider than the open list shows whole in the
// shared tool tip while the pointer is on it.
#pragma once

#include <map>
#include <string>

#include "platform/afxcmn.h"

constexpr UINT WM_COMBO_DELETE_ITEM = WM_USER + 1;

class CComboBoxOwnerDrawHScroll;

// The edit line: Delete with the list open.
class CComboBoxEdit : public CEdit {
public:
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    CComboBoxOwnerDrawHScroll* m_combo = nullptr;
};

// The drop-down list: the tool tip of the entry under the pointer.
class CComboBoxList : public CListBox {
public:
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    CComboBoxOwnerDrawHScroll* m_combo = nullptr;
};

class CComboBoxOwnerDrawHScroll : public CComboBox {
public:
    CComboBoxOwnerDrawHScroll();
    ~CComboBoxOwnerDrawHScroll() override;
    // Subclasses a template's combo box (CBS_OWNERDRAWFIXED | CBS_HASSTRINGS)
    // and, when it has them, its edit line and list, which join the shared
    // tool tip.
    BOOL AttachCombo(HWND combo);
    HWND GetEditWindow() const { return m_edit.m_hWnd; }
    HWND GetListWindow() const { return m_list.m_hWnd; }
    void DrawItem(DRAWITEMSTRUCT* item) override;
    void MeasureItem(MEASUREITEMSTRUCT* item) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    // The entry's width: its extent plus twice the average character width.
    virtual UINT MeasureText(const std::u16string& text);

private:
    friend class CComboBoxEdit;
    friend class CComboBoxList;
    void Added(const std::u16string& text);
    void Deleted(int index);
    bool DeleteHighlighted();
    // The highlighted entry whole in the tool tip when the list is narrower.
    void ShowEntryTip();
    void HideEntryTip();

    CComboBoxEdit m_edit;
    CComboBoxList m_list;
    std::map<UINT, int> m_widths;   // width -> entries of that width
    bool m_dropped = false;
    int m_lastShown = -1;   // the entry last shown in the tool tip
};
