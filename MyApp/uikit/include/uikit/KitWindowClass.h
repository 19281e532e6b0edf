// The window class of the kit's self-painted controls: redrawn whole on
// resizing, the arrow cursor, no background brush (they paint every
// pixel), the object taking the messages from the first one on.
#pragma once

#include "platform/winuser.h"

// Registers the class once; false when that failed.
bool RegisterKitWindowClass(const char16_t* name);
