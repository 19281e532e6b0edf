// Clips of animation controls: RIFF AVI files with one video stream of
// uncompressed (8-bit with palette, 24- or 32-bit) or RLE8 frames, read
// into top-down 0xAARRGGBB pixels. Every size and count is checked against
// the data, so a damaged clip is refused with a reason and never read past
// its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tvx_ui {

struct CAviClip {
    int width = 0;
    int height = 0;
    uint32_t usPerFrame = 0;
    std::vector<std::vector<uint32_t>> frames;
};

bool ReadAviClip(const uint8_t* data, size_t size, CAviClip& clip, std::string& error);

} // namespace tvx_ui
