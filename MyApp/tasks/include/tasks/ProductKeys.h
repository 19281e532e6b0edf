// The product's registry keys: the current one and those of earlier
// editions, newest first, with the per-user value name of the task-file
// path that each edition used.
#pragma once

#include "platform/registry.h"
#include "platform/wintypes.h"

inline constexpr const WCHAR* kProductKey = u"SOFTWARE\\Quorbel\\Tarvenix 2026";
inline constexpr int kProductKeyCount = 20;

// Both return 20 and point list at a fixed table of that many texts.
int GetProductKeyList(int& count, const WCHAR* const*& list);
int GetDataFileValueNames(int& count, const WCHAR* const*& list);

// The position of a key in the list (ignoring case), or -1.
int FindProductKey(const WCHAR* key);

// Opens root\subKey with the 64-bit registry view first and, when that
// fails, without it. Returns the registry's error.
LSTATUS OpenProductKey(HKEY root, const WCHAR* subKey, REGSAM access, HKEY* key);
