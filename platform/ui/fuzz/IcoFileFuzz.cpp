// Icons come from any .ico file the user points at: reading its directory
// and decoding its PNG and DIB entries must fail cleanly on any bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../src/IconFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact copy, so reading one byte past the end is caught.
    const std::vector<uint8_t> file(data, data + size);
    if (!tvx_ui::IsIcoFile(file)) return 0;
    for (int want : {16, 32, 48, 256}) {   // the sizes reach different entries
        const uint8_t* entry;
        size_t bytes;
        QImage image;
        if (tvx_ui::IcoFileEntry(file, want, entry, bytes) && tvx_ui::DecodeIconEntry(entry, bytes, image))
            (void)image.convertToFormat(QImage::Format_ARGB32);
    }
    return 0;
}
