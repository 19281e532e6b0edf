// The add-on check reads any file a task names: any bytes must give 0 or 1
// without a crash, an endless loop or a read outside the image.
#include <cstddef>
#include <cstdint>

#include "settingsui/AddOnCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int found = HasAddOnInterfaceExportInImage(data, size);
    if (found != 0 && found != 1) __builtin_trap();
    return 0;
}
