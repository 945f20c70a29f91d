// Each screen pixel of a zoomed-out view: the mean of its block of pixels.
#include "view/area_average.h"

#include <algorithm>
#include <cstddef>

// Sums each block's channels in 64 bits and divides by the pixels really inside the image, so
// blocks cut off at the right or bottom edge are not darkened.
void area_average_row(const unsigned char *pixels, uint32_t w, uint32_t h, uint32_t div, int64_t first,
                      int64_t row, int count, unsigned char *out) {
    const uint64_t y0 = uint64_t(row) * div, y1 = std::min<uint64_t>(y0 + div, h);
    for (int i = 0; i < count; ++i, out += 4) {
        const uint64_t x0 = uint64_t(first + i) * div, x1 = std::min<uint64_t>(x0 + div, w);
        uint64_t sum[4] = {0, 0, 0, 0};
        for (uint64_t y = y0; y < y1; ++y) {
            const unsigned char *p = pixels + (size_t(y) * w + size_t(x0)) * 4;
            for (uint64_t x = x0; x < x1; ++x, p += 4)
                for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
        const uint64_t n = (y1 - y0) * (x1 - x0);
        // Doubling keeps the rounding in integers: a sum of 10 over 4 pixels gives (20 + 4) / 8 =
        // 3.
        for (int c = 0; c < 4; ++c) out[c] = (unsigned char)((sum[c] * 2 + n) / (2 * n));
    }
}
