// Whether a task's add-on library exports AddOnInterface, found by reading
// the ELF file's dynamic symbol table: the library is never loaded, so
// none of its code (its constructors) runs while a page checks it.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

// 1 when the file is an ELF shared object or executable whose dynamic
// symbols define AddOnInterface as a function; 0 for anything else (no
// such file, not ELF, damaged, truncated, no such export).
int HasAddOnInterfaceExport(const WCHAR* path);
// The same over the file's bytes.
int HasAddOnInterfaceExportInImage(const void* bytes, size_t size);
