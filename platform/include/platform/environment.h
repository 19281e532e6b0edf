// Environment variables in the Win32 shape.
#pragma once

#include "platform/wintypes.h"

// Replaces each %NAME% by the variable's value (looked up as written, then
// in upper case); unknown names stay as they are. Returns the size with
// the terminator; when the buffer is too small, that size with the buffer
// emptied and the last error 206 (the text is never cut).
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
