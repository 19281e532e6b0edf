// The Copy options page: how files are copied, the task's priority and the
// recovery from failures; the rules are in CopyPageRules.h.
#pragma once

#include "settingsui/CopyPageRules.h"
#include "settingsui/MyPropertyPage.h"

class CPropertyPageCopy : public CMyPropertyPage {
public:
    CPropertyPageCopy();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    BOOL OnWizardFinish() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    DWORD HelpContext() const override { return 131346; }
    void Show(const tagCOPY_FORM& form);
    tagCOPY_FORM Read() const;
    bool Save();
};
