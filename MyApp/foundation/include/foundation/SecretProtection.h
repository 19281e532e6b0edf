// Protection of passwords and keys kept in task files and settings: RC2
// (CryptoAPI-style key from MD5 of the protection pass phrase, 128 bits),
// then whitened. The output is 1 to 8 bytes longer than the input.
#pragma once

#include <string>

#include "platform/wintypes.h"

// XORs 32-bit word i (little-endian) with table word i mod 34, then the
// last length mod 4 bytes with the low bytes of the next table word. Its
// own inverse.
void WhitenBuffer(BYTE* buffer, DWORD length);

// The protection pass phrase: a process-wide setting whose default is the
// shipped phrase. Empty restores the default.
void SetSecretProtectionPassPhrase(const std::string& phrase);
std::string GetSecretProtectionPassPhrase();

// *size: capacity on entry (at least n + 8), protected length on return;
// 0 with *size 0 and nothing of the plain bytes left on failure.
int ProtectSecret(const BYTE* plain, DWORD n, BYTE* output, DWORD* size);
// *size: capacity on entry, bytes delivered on return (a longer secret is
// cut to the capacity and still succeeds; the rest of the capacity is
// zeroed). A null output or 0 capacity reports the plain length. On
// failure *size is 0.
int UnprotectSecret(const BYTE* data, DWORD n, BYTE* output, DWORD* size);
// The UTF-16LE text with its terminator.
int ProtectSecretString(LPCWSTR text, BYTE* output, DWORD* size);
