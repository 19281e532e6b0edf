// The target picker's window: the kinds on the left, the page of the
// chosen kind on the right; OK hands back kind, path and settings.
#pragma once

#include <memory>
#include <string>

#include "browseui/BrowsePages.h"
#include "browseui/PickerFavourites.h"
#include "platform/afxcmn.h"
#include "platform/afxdlgs.h"

class CDlgBrowseFolderAllWindow : public CDialog {
public:
    CDlgBrowseFolderAllWindow(HWND owner, DWORD allowedKinds, DWORD kind, const std::u16string& location,
                              const CVykPropertyBag& bag);
    ~CDlgBrowseFolderAllWindow() override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    DWORD m_kind;
    std::u16string m_location;
    CVykPropertyBag m_bag;
    CDlgBrowse_Base* Page() const { return m_page.get(); }
    // Read when the window opens, written when it closes.
    CPickerFavourites& Favourites() { return m_favourites; }

private:
    void ShowKind(DWORD kind);
    void LayoutPage();
    void Close(int id);
    DWORD m_allowed;
    CListCtrl m_kinds;
    std::unique_ptr<CDlgBrowse_Base> m_page;
    bool m_filling = false;
    CPickerFavourites m_favourites;
};

// The kinds the picker lists for a mask, in table order.
int PickerKindRows(DWORD allowedKinds, DWORD* codes, int max);

// Puts the window behind the task pages' picker.
void InstallTargetPicker();
