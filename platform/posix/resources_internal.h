// Shared by the layer's readers that already hold a file's bytes: a
// resource module made from them, as LoadLibraryExW makes one from a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/resources.h"

namespace tvx_resources {

// Null with ERROR_BAD_EXE_FORMAT when the bytes are not a well-formed .res
// file or are larger than 64 MiB. Freed with FreeLibrary.
HMODULE ModuleFromBytes(std::vector<uint8_t> bytes);
// The file a module was loaded from by LoadLibraryExW; false for the
// program and modules made from bytes.
bool LoadedModulePath(HMODULE module, std::u16string& path);

} // namespace tvx_resources
