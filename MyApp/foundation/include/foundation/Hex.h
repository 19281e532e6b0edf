// Hexadecimal text of bytes and numbers (digits 0-9, then A-F or a-f).
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

char* ByteToHexA(uint8_t byte, char* output, bool lower);
WCHAR* ByteToHexW(uint8_t byte, WCHAR* output, bool lower);
// output holds 2 * count + 1 characters.
void BytesToHexA(const void* bytes, uint32_t count, char* output, bool lower);
void BytesToHexW(const void* bytes, uint32_t count, WCHAR* output, bool lower);
// A character that is not a hexadecimal digit counts as 0.
void HexPairToByteA(const char* digits, uint8_t* output);
void HexPairToByteW(const WCHAR* digits, uint8_t* output);
// Leading spaces and 0x are skipped; ten or more digits give 0xFFFFFFFF.
uint32_t HexToUInt32A(const char* text);
uint32_t HexToUInt32W(const WCHAR* text);
