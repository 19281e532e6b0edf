// Messaging profiles, kept as per-user settings under
//   HKEY_CURRENT_USER\Software\Quorbel\Tarvenix 2026\MAPI\Profiles\<name>
// with "Default" (DWORD, the profile used when none is named) and
// "PasswordHash" (text: salt and PBKDF2-SHA-256 of the password, in hex;
// absent for a profile without password), and one subkey per message store
// under "Stores\<display name>" with "Path" (the store's folder) and
// "Default" (DWORD, the profile's default store). The password itself is
// never stored.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

struct tagMAPI_PROFILE_STORE {
    std::u16string displayName;
    std::u16string path;
    bool isDefault;
};

// Creates or updates a profile; a null or empty password removes the
// password. Making a profile the default clears the mark of the others.
DWORD MapiSetProfile(const WCHAR* profile, const WCHAR* password, BOOL isDefault);
// Adds or updates a store of the profile; a new default store clears the
// mark of the others.
DWORD MapiSetProfileStore(const WCHAR* profile, const WCHAR* displayName, const WCHAR* path, BOOL isDefault);
DWORD MapiDeleteProfile(const WCHAR* profile);

// Names of the profiles with their default marks.
DWORD MapiListProfiles(std::vector<std::pair<std::u16string, bool>>& out);
DWORD MapiReadProfileStores(const WCHAR* profile, std::vector<tagMAPI_PROFILE_STORE>& out);
// ERROR_SUCCESS when the profile exists and the password is its own (any
// password for a profile without one), ERROR_FILE_NOT_FOUND for no such
// profile, ERROR_INVALID_PASSWORD otherwise.
DWORD MapiCheckProfilePassword(const WCHAR* profile, const WCHAR* password);
