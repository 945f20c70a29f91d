/* How much image a file may declare for the data it holds. A reader fills
 * the pixels that a short file lacks with the value-0 pixel; that is for a
 * file whose tail is missing, not for a header of gigabytes over a few
 * bytes. Every reader (TGA here, PNG and netpbm in formats/) computes the
 * most pixels the rest of its input can produce and asks data_check
 * before it allocates anything of the image's size. */
#ifndef PIXQUILL_BASE_DATA_LIMIT_H
#define PIXQUILL_BASE_DATA_LIMIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The pixels that an image may lack at least, in bytes: each lacking pixel
 * counted at the 4 bytes of the RGBA pixel a reader makes of it, or at the
 * file's own size of a pixel (uncompressed) when that is larger. The
 * allowance is the larger of this and the bytes of data present. */
#define DATA_ALLOWANCE_BYTES (UINT64_C(64) << 20)

/* The most pixels that bytes of TGA pixel data can produce at
 * bytes_per_pixel bytes a stored pixel: bytes / bytes_per_pixel
 * uncompressed; run-length (rle nonzero), 128 for every packet of
 * 1 + bytes_per_pixel bytes begun. */
uint64_t data_most_pixels(uint64_t bytes, unsigned bytes_per_pixel, int rle);

/* Whether an image of width x height, pixel_bits bits a stored pixel, may be
 * read from present bytes of data that can produce at most most_pixels of
 * its pixels: yes when the pixels it lacks beyond those come to no more
 * than the larger of DATA_ALLOWANCE_BYTES and present bytes (counted as
 * there). data_enough answers only; data_check returns 1, or 0
 * with TGA_ERR_EOF in tga_last_error and the detail "declares W x H but
 * holds at most N of its pixels". */
int data_enough(uint64_t width, uint64_t height, unsigned pixel_bits, uint64_t most_pixels,
                    uint64_t present);
int data_check(uint64_t width, uint64_t height, unsigned pixel_bits, uint64_t most_pixels,
                   uint64_t present);

#ifdef __cplusplus
}
#endif

#endif
