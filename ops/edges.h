// The edge painter on raw RGBA buffers.
#pragma once

#include <cstdint>

#include "ops/kernel_options.h"

// Grey level of a pixel for edge painting: 2R/7 + 4G/7 + B/7, each term
// truncated on its own; 0 to 253.
inline int edge_grey(int r, int g, int b) { return 2 * r / 7 + 4 * g / 7 + b / 7; }

// Bytes of the scratch buffer that paint_edges_rgba needs for a w x h image
// under the given options.
uint64_t edge_scratch_bytes(uint32_t w, uint32_t h, const KernelOptions &options);

// Writes the edge map of src (w x h RGBA, rows top first) into dst (same
// size, distinct): (255, 255, 255, 255) where a pixel's grey level exceeds
// that of at least one of its eight neighbours by more than threshold, else
// (0, 0, 0, 0); the outermost rows and columns are (0, 0, 0, 0). src is not
// written. scratch holds edge_scratch_bytes(w, h, options) bytes (null when
// 0). The caller owns all three buffers; the rows run on the options'
// threads. Touches no memory when w or h is 0.
void paint_edges_rgba(const unsigned char *src, unsigned char *dst, uint32_t w, uint32_t h,
                      int threshold, unsigned char *scratch, const KernelOptions &options);
