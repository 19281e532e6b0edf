// Animation clips come from resource modules and files: reading one must
// fail cleanly on any bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../src/AviClip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact copy, so reading one byte past the end is caught.
    std::vector<uint8_t> copy(data, data + size);
    tvx_ui::CAviClip clip;
    std::string error;
    if (tvx_ui::ReadAviClip(copy.data(), copy.size(), clip, error)) {
        size_t pixels = 0;
        for (const auto& f : clip.frames) pixels += f.size();
        (void)pixels;
    }
    return 0;
}
