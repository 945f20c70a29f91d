// Red reduction: the reddish pixels of the selected rectangle become a dark
// grey of a quarter of their red.
#include "ops/reduce_red.h"

#include <algorithm>
#include <utility>

#include "ops/image_model.h"

void reduce_red_rgba(const unsigned char *src, unsigned char *dst, uint32_t w, uint32_t h,
                     int32_t x0, int32_t y0, int32_t x1, int32_t y1, float ratio) {
    const int64_t left = std::max<int64_t>(x0, 0), right = std::min<int64_t>(x1, int64_t(w) - 1);
    const int64_t top = std::max<int64_t>(y0, 0), bottom = std::min<int64_t>(y1, int64_t(h) - 1);
    const size_t stride = size_t(w) * 4;
    for (int64_t y = top; y <= bottom; ++y) {
        const unsigned char *s = src + size_t(y) * stride + size_t(left) * 4;
        unsigned char *d = dst + size_t(y) * stride + size_t(left) * 4;
        for (int64_t x = left; x <= right; ++x, s += 4, d += 4) {
            if (!is_reddish(s[0], s[1], s[2], ratio)) continue;
            unsigned char v = static_cast<unsigned char>(s[0] / 4);
            d[0] = d[1] = d[2] = v;
        }
    }
}

bool ImageModel::reduce_red(float ratio) {
    if (!has_box) return false;
    Pixels result = alloc_pixels(width, height);
    if (!result) {
        fail("Not enough memory to reduce red in the image!\n");
        return false;
    }
    drop_selection_box();
    copy_pixels(result.get());
    reduce_red_rgba(pixels.get(), result.get(), width, height, sel_x0, sel_y0, sel_x1, sel_y1,
                    ratio);
    // the clean image itself, not a copy, is the image for Undo
    commit(std::move(result), width, height, std::move(pixels), width, height);
    return true;
}
