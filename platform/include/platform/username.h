// The name of the user the process runs as.
#pragma once

#include "platform/wintypes.h"

// The login name with its terminating zero; *size: capacity in characters
// on entry, characters written with the zero on return. FALSE with
// ERROR_INSUFFICIENT_BUFFER (and *size the room needed) when it does not fit.
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);
