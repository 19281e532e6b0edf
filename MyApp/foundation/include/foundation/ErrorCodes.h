// The 32-bit error codes of the system. Bits 16-28 decide where a code's
// text comes from: 0x04D3 a text registered in a CErrorMessage table
// (0x84D30000 | n, n from 1001), 0x04D4 a string resource (0x84D40000 | id),
// anything else a Win32 error or HRESULT with the system's text. 0 is
// success everywhere.
#pragma once

#include "platform/wintypes.h"

constexpr DWORD kErrorKindMask = 0x1FFF0000u;
constexpr DWORD kRegisteredTextKind = 0x04D30000u;
constexpr DWORD kStringResourceKind = 0x04D40000u;
constexpr DWORD kRegisteredTextBase = 0x84D30000u;   // carried by no record: formats as "Unknown"
constexpr DWORD kStringResourceBase = 0x84D40000u;
constexpr DWORD kFirstRegisteredText = 0x84D303E9u;  // number 1001

constexpr bool IsRegisteredTextCode(DWORD code) { return (code & kErrorKindMask) == kRegisteredTextKind; }
constexpr bool IsStringResourceCode(DWORD code) { return (code & kErrorKindMask) == kStringResourceKind; }
constexpr DWORD MakeStringResourceCode(UINT id) { return kStringResourceBase | (id & 0xFFFFu); }
