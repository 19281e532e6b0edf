// The picker's page of a cloud RAID side: the member targets (each chosen
// through the picker itself), the RAID's password and its parity member,
// saved into the side's settings with a digest of the member list; the
// RAID's folders browsed through the RAID file system.
#pragma once

#include <string>

#include "browseui/BrowsePages.h"
#include "filesys/CloudRaid.h"
#include "platform/afxcmn.h"

class CDlgBrowse_RAID : public CDlgBrowse_NET {
public:
    explicit CDlgBrowse_RAID(CWnd* picker);
    int LoadSettings(const std::u16string& rootPath, const CVykPropertyBag& bag) override;
    int SaveSettings(std::u16string& rootPath, CVykPropertyBag& bag, int validate) override;
    // 0 refused (told), 1 written into the page's settings.
    int ReadSettings(int validate);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // Add (row -1) or Modify a member through the picker.
    void EditMember(int row);
    void DeleteMember();
    void UndeleteMember();
    // A click on a row; in its "Parity" cell it makes the member the parity.
    void ClickMember(int row, bool parityCell);

    const CRaidMemberList& Members() const { return m_members; }
    CListCtrl& MemberList() { return m_list; }
    int SelectedRow() const { return m_selected; }
    CVykPropertyBag SettingsCopy() const;

protected:
    CSyncFileSys* NewFileSys() override;
    bool HasConnectionSettings() const override;
    void ShowSettings(int shown) override;
    int LayoutSettings(int left, int right, int top, int rowHeight) override;
    void FillMemberList();
    void ShowMemberRow(int row);
    void FollowSelection();
    bool Saved(const CSetting_RAID* member) const;
    CSetting_RAID* MemberAt(int row) const;
    int RowOf(const CSetting_RAID* member) const;

    CListCtrl m_list;
    CRaidMemberList m_saved;     // as last loaded: tells new members from saved ones
    CRaidMemberList m_members;   // as edited
    int m_selected = -1;
};
