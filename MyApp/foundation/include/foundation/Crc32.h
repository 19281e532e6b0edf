// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320).
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

// Folds bytes into *running without pre- or post-inversion (start from
// 0xFFFFFFFF, invert at the end); returns count.
uint32_t Crc32Update(const void* bytes, uint32_t count, uint32_t* running);
uint32_t Crc32(const void* bytes, uint32_t count);
uint32_t Crc32StringA(const char* text);      // bytes without terminator
uint32_t Crc32StringW(const WCHAR* text);     // UTF-16LE bytes without terminator
