// The Rename page and its rule dialog: the task's rename rules in order
// with their "Continue?" flags and the two copy options; the rules are in
// RenamePageRules.h.
#pragma once

#include <vector>

#include "settingsui/MyPropertyPage.h"
#include "settingsui/RenamePageRules.h"
#include "uikit/DataEditor.h"

// "Rename File Rule": an old-name and a new-name pattern, checked on OK.
class CDlgRenameFileSet : public CDialog {
public:
    explicit CDlgRenameFileSet(HWND parent);
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    std::vector<ATTR_CHAR> oldPattern{0}, newPattern{0};   // with the 0 cell

private:
    std::vector<ATTR_CHAR> FieldCells(int field) const;
    void Recheck();
    CDataEditor m_input, m_example;
};

class CPropertyPageRename : public CMyPropertyPage {
public:
    CPropertyPageRename();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    BOOL OnWizardFinish() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    void Load();
    void Save();
    void Fill(const std::vector<int>& selected);
    std::vector<int> Selected() const;
    void UpdateButtons();
    void AddRule();
    void EditRule(int row);
    void DeleteRule();
    void DrawRow(NMLVCUSTOMDRAW* draw);
    std::vector<tagRENAME_ROW> m_rows;
};
