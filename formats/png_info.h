// What a PNG header says, for the PNG codec's entry points (png.h) and its
// reader (png_read.h) alike.
#pragma once

#include <cstdint>

// What a PNG header (IHDR) holds.
struct PngInfo {
    uint32_t width = 0, height = 0;
    int bit_depth = 0, color_type = 0;
    bool interlaced = false;
    unsigned channels = 0;  // samples a pixel: 1 to 4
    bool complete = false;  // png_header_info: the end chunk is there
};
