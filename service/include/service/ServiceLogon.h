// The service's logon account: "LogonUser" (text) and "LogonPass" (the
// password encrypted under the settings' protection pass phrase) in the
// product key of the machine-wide registry ("LogonPass" lives in the
// root-only secrets file of the registry layer). Found only under an
// earlier product year's key, the values are copied to the current key.
#pragma once

#include <string>

// 1 when the values were found (or were loaded before), else 0. A password
// that does not decrypt stays empty beside the user.
int LoadServiceLogonAccount();
// Writes both values under the current product key; 1 on success.
int SaveServiceLogonAccount(const std::u16string& user, const std::u16string& password);
// The loaded values (empty before a successful load).
std::u16string GetServiceLogonUser();
std::u16string GetServiceLogonPassword();
// Forgets the loaded values (tests).
void ResetServiceLogonAccount();
