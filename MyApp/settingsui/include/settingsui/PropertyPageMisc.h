// The Misc page: the ransomware threshold, the meta file of remote sides
// and the real-time monitor's options; the rules are in MiscPageRules.h.
#pragma once

#include "settingsui/MiscPageRules.h"
#include "settingsui/MyPropertyPage.h"

class CPropertyPageMisc : public CMyPropertyPage {
public:
    CPropertyPageMisc();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    BOOL OnWizardFinish() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    tagMISC_FORM ReadForm() const;
    void ShowForm(const tagMISC_FORM& form);
    bool Save();
};
