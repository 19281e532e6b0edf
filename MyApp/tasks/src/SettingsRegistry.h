// Reading the values of the settings keys. Each returns false when the
// value is missing or holds more than the bytes allowed (a value too long
// for its field is not read, as the registry refuses a short buffer).
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"

bool QuerySettingDword(HKEY key, const WCHAR* name, DWORD* value);
// A text value up to its first NUL.
bool QuerySettingText(HKEY key, const WCHAR* name, DWORD maxBytes, std::u16string* text);
bool QuerySettingBytes(HKEY key, const WCHAR* name, DWORD maxBytes, std::vector<BYTE>* data);

// Copies text into a fixed buffer of size units, cut to fit; true when it
// fitted whole.
bool CopyCut(WCHAR* buffer, size_t size, std::u16string_view text);
bool CopyCutNarrow(char* buffer, size_t size, std::string_view text);
