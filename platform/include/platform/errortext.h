// The system's message texts for Win32 error numbers and the common
// HRESULTs, in the shape of FormatMessageW. Texts end with CR LF, as the
// system's do; callers that show them in one line strip the line end.
#pragma once

#include <cstdarg>

#include "platform/wintypes.h"

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x2000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0xFF;

constexpr DWORD LANG_NEUTRAL = 0x00;
constexpr DWORD LANG_ENGLISH = 0x09;
constexpr DWORD SUBLANG_DEFAULT = 0x01;
constexpr DWORD SUBLANG_SYS_DEFAULT = 0x02;
constexpr DWORD LANG_USER_DEFAULT = 0x0400;
constexpr DWORD MAKELANGID(DWORD primary, DWORD sub) { return (sub << 10) | primary; }

// Only the system's table is served (FORMAT_MESSAGE_FROM_SYSTEM; a module
// given with FORMAT_MESSAGE_FROM_HMODULE is not searched). Inserts are
// never expanded: the texts have none. Every language answers in English.
// An HRESULT of the Win32 facility (0x8007xxxx) gives the text of its Win32
// number. Returns the characters written without the terminator, or 0 with
// the last error ERROR_MR_MID_NOT_FOUND (317) for a number without a text,
// ERROR_INSUFFICIENT_BUFFER (122) when the text and its terminator do not
// fit, or ERROR_INVALID_PARAMETER (87) without FORMAT_MESSAGE_FROM_SYSTEM,
// with FORMAT_MESSAGE_FROM_STRING or FORMAT_MESSAGE_ALLOCATE_BUFFER, or for
// a null buffer.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments);
