// Passwords in registry settings: the plain bytes (the text with its
// terminator) encrypted with CCryptData keyed from the protection pass
// phrase setting, strong provider, default key length. Unlike protected
// secrets in task files, the cipher text is stored as it is (no whitening).
#pragma once

#include <vector>

#include "platform/wintypes.h"

// The cipher text of n plain bytes in a buffer of capacity bytes; empty
// when encryption fails or the result does not fit.
std::vector<BYTE> EncryptSettingPassword(const void* plain, DWORD n, DWORD capacity);
// The plain bytes; false (and nothing in *plain) when decryption fails.
bool DecryptSettingPassword(const BYTE* data, DWORD n, std::vector<BYTE>* plain);
