// PNG's row filters undone, and the row conversions of the reader that
// have vector forms. Each vector form gives the bytes of the plain one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace png_detail {

// Undoes filter type (0 to 4) on row (n bytes, in place), prev the
// unfiltered row above (zeros for the first), bpp the bytes of a pixel
// (at least 1).
void unfilter_row(unsigned type, unsigned char *row, const unsigned char *prev, size_t n, unsigned bpp);

// The plain form, for the tests.
void unfilter_row_plain(unsigned type, unsigned char *row, const unsigned char *prev, size_t n, unsigned bpp);

// n grey bytes at s to RGBA (alpha 255) at d.
void grey_to_rgba(const unsigned char *s, unsigned char *d, size_t n);

// n big-endian 16-bit samples at s to 8 bits at d (d may be s), rounded:
// (v * 255 + 32895) >> 16.
void scale16_to_8(const unsigned char *s, unsigned char *d, size_t n);

// n RGBA pixels at d premultiplied in place, as tga_premultiply does (runs
// of opaque pixels skipped sixteen at a time).
void premultiply_rgba(unsigned char *d, size_t n);

// n 8-bit indices at s to the RGBA of table (each entry R | G << 8 |
// B << 16 | A << 24) at d.
void indices_to_rgba(const unsigned char *s, const uint32_t *table, unsigned char *d, size_t n);

// n RGB pixels at s to RGBA (alpha 255) at d.
void rgb_to_rgba(const unsigned char *s, unsigned char *d, size_t n);

}  // namespace png_detail
