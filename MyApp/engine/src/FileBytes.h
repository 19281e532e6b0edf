// Positioned reads and writes on an open file of the layer, shared by the
// logs that keep their files below a byte limit.
#pragma once

#include "platform/wintypes.h"

bool ReadFileAt(HANDLE file, LONGLONG offset, void* data, DWORD n);
bool WriteFileAt(HANDLE file, LONGLONG offset, const void* data, DWORD n);
// Sets the end of the file at offset.
bool EndFileAt(HANDLE file, LONGLONG offset);
