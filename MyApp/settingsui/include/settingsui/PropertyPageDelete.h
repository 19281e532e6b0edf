// The Delete page: what a run does with files that exist on one side only,
// moved files, and the space-saving deletions; the rules are in
// DeletePageRules.h.
#pragma once

#include "settingsui/MyPropertyPage.h"
#include "uikit/StaticTransBmp.h"

class CPropertyPageDelete : public CMyPropertyPage {
public:
    CPropertyPageDelete();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    BOOL OnWizardFinish() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    DWORD HelpContext() const override { return 131330; }
    void ShowState();
    bool Save();
    CStaticTransBmp m_picture;
};
