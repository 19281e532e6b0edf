// The credentials of a network share, and the local account the service
// runs a task as. OK tries the share at once; credentials that fail are
// kept only when the user says so.
#pragma once

#include <string>

#include "platform/afxdlgs.h"

class CDlgResourceLogon : public CDialog {
public:
    explicit CDlgResourceLogon(UINT templateId = 0, HWND parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(CDataExchange* dx) override;

    std::u16string resource;       // "\\server\share"
    std::u16string netUser, netPassword;
    std::u16string groupCaption;   // shown in the group when not empty
    bool networkResource = true;
    std::u16string localUser, localPassword;

    // The text shown for a failed connection (tests).
    std::u16string lastError;
};

// The connection's failure as the user reads it.
std::u16string ResourceLogonErrorText(DWORD error);

// Layout helper of the dialogs.
void RemoveDlgItemStyle(HWND dialog, int id, DWORD bits);
