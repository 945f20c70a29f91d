// Red reduction on raw RGBA buffers.
#pragma once

#include <cstdint>

// Whether a pixel counts as red at the given ratio: ((G + B) / 2) / R in
// single precision is strictly below ratio. Never true for R = 0.
inline bool is_reddish(unsigned r, unsigned g, unsigned b, float ratio) {
    if (r == 0) return false;
    float half_sum = float(g + b) / 2.0f;  // exact: a whole number or a half
    float q = half_sum / float(r);
    return q < ratio;
}

// For every pixel of columns x0..x1 and rows y0..y1 (ends included) of src
// (w x h RGBA, rows top first) that counts as red at ratio, writes R / 4 into
// R, G and B of the same pixel of dst, keeping dst's alpha; every other pixel
// of dst is left alone. The rectangle is taken as given: when x0 > x1 or
// y0 > y1 it is empty, and the part of it outside the image is skipped. src
// is only read; dst is normally a copy of it. The caller owns both buffers.
void reduce_red_rgba(const unsigned char *src, unsigned char *dst, uint32_t w, uint32_t h,
                     int32_t x0, int32_t y0, int32_t x1, int32_t y1, float ratio);
