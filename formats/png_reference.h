// The PNG reader of earlier versions, through libpng, as an oracle for the
// tests and the fuzz targets: the same contract as png_read_memory.
#pragma once

#include "formats/png.h"

Pixels png_reference_read_memory(const unsigned char *data, size_t size, uint32_t &w, uint32_t &h,
                                 std::string &error, PngInfo *info = nullptr);
