// The content type an upload declares for a file, from its extension.
#pragma once

#include "platform/wintypes.h"

void InitMimeTable();
// With or without a leading '.'; "application/octet-stream" for null or unknown.
const WCHAR* GetMimeTypeW(const WCHAR* extension);
// The type of the name's extension, looking past the encrypted-name marker.
const WCHAR* GetFileMimeType(const WCHAR* name);
