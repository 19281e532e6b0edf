// The Application page: programs before and after a run, tasks to start
// after it, the add-on library; the save is in AppPageRules.h. Programs
// are only stored here, never started.
#pragma once

#include "settingsui/MyPropertyPage.h"

class CPropertyPageApp : public CMyPropertyPage {
public:
    CPropertyPageApp();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    BOOL OnWizardFinish() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    DWORD HelpContext() const override { return 131344; }
    void ShowAfterKind(bool taskIds);
    bool Save();
};
