// How much image a file may declare for the data it holds.
#include "base/data_limit.h"

#include "base/error.h"

extern "C" {

uint64_t data_most_pixels(uint64_t bytes, unsigned bytes_per_pixel, int rle) {
    if (bytes_per_pixel == 0) bytes_per_pixel = 1;
    if (!rle) return bytes / bytes_per_pixel;
    const uint64_t packet = uint64_t(bytes_per_pixel) + 1;
    const uint64_t packets = bytes / packet + (bytes % packet != 0);
    return packets > UINT64_MAX / 128 ? UINT64_MAX : packets * 128;
}

int data_enough(uint64_t width, uint64_t height, unsigned pixel_bits, uint64_t most_pixels,
                    uint64_t present) {
    // in 128 bits: two sides of 2^32 and pixels of 64 bits pass 2^64
    const unsigned __int128 declared = (unsigned __int128)width * height;
    if (declared <= most_pixels) return 1;
    // each lacking pixel at the 4 bytes a reader makes of it, or at the
    // file's own size of a pixel when that is larger
    const unsigned __int128 lacking_bits = (declared - most_pixels) * (pixel_bits > 32 ? pixel_bits : 32);
    const uint64_t allowance = present > DATA_ALLOWANCE_BYTES ? present : DATA_ALLOWANCE_BYTES;
    return lacking_bits <= (unsigned __int128)allowance * 8;
}

int data_check(uint64_t width, uint64_t height, unsigned pixel_bits, uint64_t most_pixels,
                   uint64_t present) {
    if (data_enough(width, height, pixel_bits, most_pixels, present)) return 1;
    set_error_detail("declares %llu x %llu but holds at most %llu of its pixels", (unsigned long long)width,
                         (unsigned long long)height, (unsigned long long)most_pixels);
    tga_last_error = TGA_ERR_EOF;
    return 0;
}

}  // extern "C"
