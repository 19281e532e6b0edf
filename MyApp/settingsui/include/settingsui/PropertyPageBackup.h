// The Backup page: whether replaced and deleted files are kept, where (any
// target but a mail store or a cloud RAID, a zip archive too), the dated
// sub-folders, the full-backup period and how long versions stay; the
// rules are in BackupPageRules.h.
#pragma once

#include "settingsui/MyPropertyPage.h"
#include "uikit/DataEditor.h"
#include "uikit/StaticTransBmp.h"

class CPropertyPageBackup : public CMyPropertyPage {
public:
    CPropertyPageBackup();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    BOOL OnWizardFinish() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    DWORD HelpContext() const override { return 131334; }
    void FillModes();
    void Load(const tagSYNC_BACKUP& backup);
    void ShowTarget(const tagSYNC_SIDE* side, uint32_t mode);
    void EnableControls(bool on);
    int SelectedMode() const;
    // strict: the messages of a refusal are shown.
    bool Save(tagSYNC_BACKUP& backup);
    bool SaveSection();
    void Browse();
    void OnDrop(HDROP drop, LRESULT* result);

    CDataEditor m_editor;
    CStaticTransBmp m_icon;
    bool m_zip = false;
    uint32_t m_lastMode = 0;
    bool m_newTask = false;
};
