// The codec's whole-row pixel loops: the conversions between the file's
// pixel forms and the buffers' RGBA, and the run detection of the run-length
// writer. Each has a plain form, written for clarity, and vector forms (SSE2,
// SSSE3, AVX2) picked at run time by what the processor has; every form
// gives the same bytes.
#ifndef PIXQUILL_TGA_KERNELS_H
#define PIXQUILL_TGA_KERNELS_H

#include <stddef.h>
#include <stdint.h>

#include "tga/tga_options.h"

namespace tga_detail {

// Reader. n stored pixels at s become n RGBA pixels at d, colours
// premultiplied by alpha exactly as tga_decode_color does.
//   bgra_to_rgba: blue, green, red, alpha (d may be s);
//   bgrx_to_rgba: blue, green, red and a byte that is not alpha: opaque
//                 (d may be s);
//   bgr_to_rgba:  blue, green, red (s may be d + n: the row read into the
//                 last three quarters of its own buffer);
//   index_to_rgba: one byte a pixel, the output value lut[byte] (s may be
//                 d + 3 * n).
// Otherwise the two do not overlap.
void bgra_to_rgba(const uint8_t *s, uint8_t *d, size_t n);
void bgrx_to_rgba(const uint8_t *s, uint8_t *d, size_t n);
void bgr_to_rgba(const uint8_t *s, uint8_t *d, size_t n);
void index_to_rgba(const uint8_t *s, uint8_t *d, size_t n, const uint32_t *lut);
// index_to_rgba with the grey table of TGA_RGBA32: byte v becomes v, v, v, 255.
void grey_to_rgba(const uint8_t *s, uint8_t *d, size_t n);

// Run-length packets of 4-byte stored pixels (bgra_to_rgba's, or with
// opaque set bgrx_to_rgba's) from *s into d, as long as each next packet
// lies whole before s_end with 32 bytes to spare and its pixels, or 32 if
// they are fewer, fit into room (the pixels left in the row) with 8 to
// spare: past the last pixel of a packet up to 31 more may be written, which
// the next packets (or the rest of the row) overwrite. Returns the pixels placed and moves *s past
// the packets read.
// With seen (opaque only), the fourth bytes of the packets' pixels are
// gathered into it as hidden_bytes_4 gathers them (tga/tga_hidden.h).
struct HiddenSeen;
size_t rle_packets_4(const uint8_t **s, const uint8_t *s_end, uint8_t *d, size_t room, bool opaque,
                     HiddenSeen *seen = nullptr);

// Writers. n buffer pixels at s in file form at d (no overlap):
//   rgba_to_file: red, green, blue (premultiplied), alpha -> blue, green,
//                 red, alpha, each colour the straight one of the writers'
//                 table (unpremultiply_table: it reads back the same);
//   rgb_to_file:  red, green, blue -> blue, green, red.
void rgba_to_file(const uint8_t *s, uint8_t *d, size_t n);
void rgb_to_file(const uint8_t *s, uint8_t *d, size_t n);

// Run detection over a row of n pixels of bpp (3 or 4) bytes in file form,
// whole pixels compared as words: bit j % 64 of bits[j / 64] is set when
// pixel j equals pixel j - 1 (never for pixel 0); (n + 63) / 64 words.
void equal_pixels(const uint8_t *f, size_t n, unsigned bpp, uint64_t *bits);

}  // namespace tga_detail

#endif
