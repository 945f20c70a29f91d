// Internal parts of the codec: the pixel conversions shared by the reader and
// the writers, and entry points that the unit tests reach directly.
#ifndef PIXQUILL_TGA_INTERNAL_H
#define PIXQUILL_TGA_INTERNAL_H

#include <stdint.h>
#include <stdio.h>

#include "tga/tga.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Conversions between the file's little-endian byte order and the host's. */
uint16_t tga_le16(uint16_t v);
uint32_t tga_le32(uint32_t v);
uint32_t tga_to_le32(uint32_t v);

/* Converts one stored pixel value (stored byte k in bits 8k..8k+7) into the
 * output value: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31, colours
 * premultiplied by alpha; the alpha byte is 0 for TGA_RGB24. bits is the
 * colour map entry size when there is a map, else the pixel depth; grey is
 * nonzero for the grey image types (3 and 11). */
uint32_t tga_decode_color(uint32_t value, unsigned bits, unsigned alpha_bits,
                          unsigned format, int grey);



#ifdef __cplusplus
}

namespace tga_detail {

// Stores code in tga_last_error and returns null, for one-line failures.
inline unsigned char *fail(int code) {
    tga_last_error = code;
    return nullptr;
}

// trunc((c / 255) * (a / 255) * 255) in double precision, at [a * 256 + c].
const uint8_t *premultiply_table();

// The un-premultiplication of the writers: at [a * 256 + c] the file byte
// of premultiplied colour c under alpha a, the middle (rounding down) of the
// straight colours that the reader premultiplies to c; at [65536 + a] the
// file byte of alpha a (a itself).
const uint8_t *unpremultiply_table();

// True when the un-premultiplication leaves every opaque pixel as it is.
bool opaque_is_identity();

}  // namespace tga_detail
#endif

#endif
