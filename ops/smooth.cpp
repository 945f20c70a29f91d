// One or more passes of the 1-2-1 blur, in place with one row of scratch.
//
// A pass over rows H (horizontal result) and V (vertical result) is
//   V[0] = H[0], V[i] = blur(V[i-1], H[i], H[i+1]) for 1 <= i <= h-2,
// then row 0 takes V[1] and row h-1 keeps its input. Sweeping down, row i-1
// already holds V[i-1] and row i holds H[i]; row i+1 is blurred horizontally
// in place just before it is needed, except the bottom row, whose horizontal
// result goes to the scratch row so that the row itself stays untouched.
#include "ops/smooth.h"

#include <cstring>

#include "ops/image_model.h"

namespace {

inline unsigned char blur(unsigned p, unsigned c, unsigned q) {
    return static_cast<unsigned char>((p + q) / 4 + c / 2);
}

// Horizontal half of a pass from src into dst (which may be src itself),
// w >= 3 pixels.
void blur_row(const unsigned char *src, unsigned char *dst, size_t w) {
    size_t last = (w - 1) * 4;
    unsigned char left[4], right[4];
    std::memcpy(left, src, 4);           // the input of column j-1
    std::memcpy(right, src + last, 4);   // the last column keeps its input
    for (size_t k = 4; k < last; k += 4) {
        for (size_t c = 0; c < 4; ++c) {
            unsigned char centre = src[k + c];
            dst[k + c] = blur(left[c], centre, src[k + 4 + c]);
            left[c] = centre;
        }
    }
    std::memcpy(dst, dst + 4, 4);
    std::memcpy(dst + last, right, 4);
}

// Vertical half for one row: row = blur(up, row, down), byte by byte.
void blur_column_step(const unsigned char *up, unsigned char *row, const unsigned char *down,
                      size_t bytes) {
    for (size_t k = 0; k < bytes; ++k) row[k] = blur(up[k], row[k], down[k]);
}

void smooth_pass(unsigned char *p, size_t w, size_t h, unsigned char *last_row) {
    size_t stride = w * 4;
    bool across = w >= 3;
    if (h < 3) {
        if (across)
            for (size_t i = 0; i < h; ++i) blur_row(p + i * stride, p + i * stride, w);
        return;
    }
    if (across) {
        blur_row(p, p, w);
        blur_row(p + stride, p + stride, w);
    }
    for (size_t i = 1; i + 1 < h; ++i) {
        unsigned char *row = p + i * stride;
        const unsigned char *down = row + stride;
        if (across) {
            if (i + 2 < h) {
                blur_row(row + stride, row + stride, w);
            } else {
                blur_row(down, last_row, w);
                down = last_row;
            }
        }
        blur_column_step(row - stride, row, down, stride);
    }
    std::memcpy(p, p + stride, stride);
}

}  // namespace

uint64_t smooth_scratch_bytes(uint32_t w, uint32_t h, int passes) {
    if (passes < 1 || w < 3 || h < 3) return 0;
    return rgba_bytes(w, 1);
}

void smooth_rgba(unsigned char *pixels, uint32_t w, uint32_t h, int passes,
                 unsigned char *scratch) {
    if (w == 0 || h == 0) return;
    for (int pass = 0; pass < passes; ++pass) smooth_pass(pixels, w, h, scratch);
}

bool ImageModel::smooth() {
    uint64_t bytes = smooth_scratch_bytes(width, height, 1);
    Pixels scratch;
    if (bytes != 0) {
        scratch.reset(static_cast<unsigned char *>(tga_malloc(size_t(bytes))));
        if (!scratch) {
            fail("Not enough memory to smooth the image!\n");
            return false;
        }
    }
    smooth_rgba(pixels.get(), width, height, 1, scratch.get());
    return true;
}
