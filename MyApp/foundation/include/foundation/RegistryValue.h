// Reading one registry value of any type into a heap block.
#pragma once

#include "platform/registry.h"

// Frees *block (malloc'ed), then reads the value's bytes into a new block
// of exactly their size (at least one byte; free it with free()). Returns
// the registry's Win32 error (the block is then null), or
// ERROR_NOT_ENOUGH_MEMORY (8).
DWORD ReadRegistryValue(HKEY key, const WCHAR* valueName, BYTE** block, DWORD* size = nullptr);
