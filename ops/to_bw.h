// The black-and-white dithering kernel on raw RGBA buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ops/kernel_options.h"

// Grey value of a colour with the weights 2/7, 4/7 and 1/7, rounded to the
// nearest whole number; 0..255, white stays 255.
inline unsigned bw_grey(unsigned r, unsigned g, unsigned b) { return (2 * r + 4 * g + b + 3) / 7; }

// bw_grey of each of the w RGBA pixels at src, into grey (w bytes).
void bw_grey_row(const unsigned char *src, unsigned char *grey, size_t w);

// Bytes of the scratch buffer that to_bw_rgba needs for an image w pixels
// wide and h high under options; 0 when it needs none.
uint64_t to_bw_scratch_bytes(uint32_t w, uint32_t h, const KernelOptions &options);

// Dithers the w x h RGBA image src (rows top first) into dst of the same
// size: grey values quantised to white (255, 255, 255, 255) or black
// (0, 0, 0, 0) by serpentine error diffusion, even rows left to right, odd
// rows right to left; edge columns pass their error only to the next row and
// the last row is only thresholded. src is only read and may not overlap
// dst; scratch holds at least to_bw_scratch_bytes(w, h, options) bytes (it may be
// null when that is 0). The caller owns all three buffers. Touches no
// memory when w or h is 0. Each row is split between the options' threads;
// the bytes are the same for any options.
void to_bw_rgba(const unsigned char *src, unsigned char *dst, uint32_t w, uint32_t h,
                unsigned char *scratch, const KernelOptions &options);
