// Kernels of integer scaling on raw RGBA buffers.
#pragma once

#include <cstdint>

// Writes every pixel of the w x h RGBA image src as an n x n block into dst,
// an image of (n * w) x (n * h) pixels. n >= 1; the caller owns both
// buffers, which may not overlap. Touches no memory when w or h is 0.
void replicate_rgba(const unsigned char *src, uint32_t w, uint32_t h, uint32_t n,
                    unsigned char *dst);

// Writes the top-left pixel of every n x n block of the w x h RGBA image src
// into dst, an image of (w / n) x (h / n) pixels; the last w mod n columns and
// h mod n rows are not read. n >= 1; the caller owns both buffers, which may
// not overlap. Touches no memory when w / n or h / n is 0.
void sample_rgba(const unsigned char *src, uint32_t w, uint32_t h, uint32_t n,
                 unsigned char *dst);
