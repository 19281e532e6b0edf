// The OneDrive for Business admin-consent dialog: the organisation's
// tenant id typed, the consent URL for the program's registration built,
// opened in the browser or copied for the administrator. It changes no
// settings.
#pragma once

#include <string>

#include "platform/afxdlgs.h"

// The URL for a tenant as typed; a tenant shorter than 9 characters, or
// holding anything but letters, digits, '-' and '.', gets the placeholder
// "{YourTenantID}" (usable false).
std::u16string AdminConsentUrl(const std::u16string& origin, const std::u16string& tenant,
                               const std::u16string& clientId, const std::u16string& redirectUri,
                               const std::u16string& state, bool* usable);

class CDlgOnedriveBZ_Consent : public CDialog {
public:
    explicit CDlgOnedriveBZ_Consent(CWnd* parent);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void OnTenantIdChange();
    void OnOpenUrl();

private:
    void Layout();
    std::u16string m_state;
};
