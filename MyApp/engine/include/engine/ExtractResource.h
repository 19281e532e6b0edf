// Writes an embedded resource into a file: the report pages place their
// images beside the HTML they generate.
#pragma once

#include "platform/wintypes.h"

// type and name as FindResourceW takes them. The file is created anew (a
// read-only file made writable and tried once more). 1 when all bytes were
// written; 0 for a missing resource, a file that cannot be created or a
// failed write (the last error set).
int ExtractResourceToFile(HMODULE module, LPCWSTR type, LPCWSTR name, LPCWSTR file);
