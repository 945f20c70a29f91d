// Kernels of integer scaling on raw RGBA buffers.
#pragma once

#include <cstdint>

// Writes the top-left pixel of every n x n block of the w x h RGBA image src
// into dst, an image of (w / n) x (h / n) pixels; the last w mod n columns and
// h mod n rows are not read. n >= 1; the caller owns both buffers, which may
// not overlap. Touches no memory when w / n or h / n is 0.
void sample_rgba(const unsigned char *src, uint32_t w, uint32_t h, uint32_t n,
                 unsigned char *dst);
