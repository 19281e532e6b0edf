// The target picker's window: the kinds on the left, the page of the
// chosen kind on the right; OK hands back kind, path and settings.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "browseui/BrowsePages.h"
#include "browseui/PickerFavourites.h"
#include "platform/afxcmn.h"
#include "platform/afxdlgs.h"

class CDlgBrowseFolderAllWindow : public CDialog {
public:
    CDlgBrowseFolderAllWindow(HWND owner, DWORD allowedKinds, DWORD kind, const std::u16string& location,
                              const CVykPropertyBag& bag);
    ~CDlgBrowseFolderAllWindow() override;
    // Before the window opens: what the pages decode stored names with.
    void SetNameEncryption(const WCHAR* password, int option, int mode);
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // The result record: the caller's values, then those of the page last
    // left; handed back only on OK.
    DWORD m_kind;
    std::u16string m_location;
    CVykPropertyBag m_bag;
    CDlgBrowse_Base* Page() const { return m_page; }
    DWORD CurrentKind() const { return m_current; }
    CListCtrl& Kinds() { return m_kinds; }
    // Read when the window opens, written when it closes.
    CPickerFavourites& Favourites() { return m_favourites; }
    // 0 when the kind's page could not be made (nothing changes).
    int ShowPage(DWORD kind, std::u16string location, const CVykPropertyBag& bag);

private:
    struct CSettingItem {
        DWORD kind;
        std::u16string location;
        CVykPropertyBag bag;
    };
    void OnKindSelected(DWORD kind);
    void RememberSetting(DWORD kind, const std::u16string& location, const CVykPropertyBag& bag);
    const CSettingItem* Remembered(DWORD kind) const;
    void LayoutPage();
    bool EndLabelEdit(bool cancel);
    void Close(int id);
    DWORD m_allowed;
    DWORD m_current = 0;
    CListCtrl m_kinds;
    CImageList m_kindImages;
    // One page per kind, made on first use, kept until the picker closes.
    std::vector<std::pair<DWORD, std::unique_ptr<CDlgBrowse_Base>>> m_pages;
    CDlgBrowse_Base* m_page = nullptr;
    std::vector<CSettingItem> m_remembered;
    std::u16string m_namePassword;
    int m_nameOption = 0, m_nameMode = 0;
    bool m_filling = false;
    // Closing: the button's id (0 while open), its caption, the countdown.
    int m_closing = 0;
    std::u16string m_closingCaption;
    int m_countdown = 60;
    CPickerFavourites m_favourites;
};

// The mask the picker lists: web download only where the machine-wide
// setting allows it.
DWORD PickerAllowedKinds(DWORD callerMask, bool webDownload);
// Where the local folder page starts without a path: the folder above
// the user's Documents folder.
std::u16string PickerLocalStart();

// The kinds the picker lists for a mask, in table order.
int PickerKindRows(DWORD allowedKinds, DWORD* codes, int max);

class CDlgBrowse_Base;
// The page of a kind; null for a kind whose page is not built.
std::unique_ptr<CDlgBrowse_Base> MakePickerPage(DWORD kind, CWnd* picker);

// Puts the window behind the task pages' picker.
void InstallTargetPicker();
