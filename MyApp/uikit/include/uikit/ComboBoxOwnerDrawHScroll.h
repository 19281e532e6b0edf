// The owner-drawn combo box of the settings pages for long entries such as
// paths: the list scrolls across the widest entry (CB_SETHORIZONTALEXTENT
// follows each added and deleted entry, and a reset forgets them all), an
// entry with a '|' draws the part before it red and the bar blue, and
// Delete with the list open removes the highlighted entry after telling
// the parent (WM_USER + 1, wParam the index, lParam the combo box).
#pragma once

#include <map>
#include <string>

#include "platform/afxcmn.h"

constexpr UINT WM_COMBO_DELETE_ITEM = WM_USER + 1;

class CComboBoxOwnerDrawHScroll : public CComboBox {
public:
    // Subclasses a template's combo box (CBS_OWNERDRAWFIXED | CBS_HASSTRINGS).
    BOOL AttachCombo(HWND combo);
    void DrawItem(DRAWITEMSTRUCT* item) override;
    void MeasureItem(MEASUREITEMSTRUCT* item) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    // The entry's width: its extent plus twice the average character width.
    virtual UINT MeasureText(const std::u16string& text);

private:
    void Added(const std::u16string& text);
    void Deleted(int index);
    bool DeleteHighlighted();

    std::map<UINT, int> m_widths;   // width -> entries of that width
    bool m_dropped = false;
};
