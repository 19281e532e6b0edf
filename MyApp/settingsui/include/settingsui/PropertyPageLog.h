// The Log page of a task: the run log kept for the log view, the export
// to a CSV or HTML file, and the result mail.
#pragma once

#include "settingsui/MyPropertyPage.h"

class CPropertyPageLog : public CMyPropertyPage {
public:
    CPropertyPageLog();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    BOOL OnWizardFinish() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    void Load();
    bool Save();
    void EnableMail(bool on);
    void OnFileEdited();
    int m_updating = 0;
};
