// The tab name dialog: "Add New Tab" (562) and "Rename Tab" (563). An
// empty name (unless allowed) and the name of another user tab are
// refused and the dialog stays open; a tab may take its own name in other
// letter case.
#pragma once

#include <string>

#include "platform/afxdlgs.h"

class CDlgTabName : public CDialog {
public:
    CDlgTabName(UINT templateId, HWND parent);
    BOOL OnInitDialog() override;
    void OnOK() override;

    int m_allowEmpty = 0;
    std::u16string m_newName;
    std::u16string m_oldName;
};

// The check of OK alone: 0 accepted, else the message id that refuses it.
UINT CheckTabName(const std::u16string& name, const std::u16string& oldName, int allowEmpty);
