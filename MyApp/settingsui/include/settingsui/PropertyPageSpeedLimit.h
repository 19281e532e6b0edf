// The Speed Control page: the task's upload and download limits and their
// weekly table; the rules are in SpeedPageRules.h.
#pragma once

#include "settingsui/MyPropertyPage.h"
#include "uikit/CtrlBandWidthSetting.h"

class CPropertyPageSpeedLimit : public CMyPropertyPage {
public:
    CPropertyPageSpeedLimit();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    BOOL OnWizardFinish() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    void EnableLimits(bool on);
    bool Save();
    CCtrlBandWidthSetting m_table;
    bool m_loading = false;
};
