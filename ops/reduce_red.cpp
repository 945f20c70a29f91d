// Red reduction: the reddish pixels of the selected rectangle become a dark
// grey of a quarter of their red.
#include "ops/reduce_red.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ops/image_model.h"
#include "ops/parallel.h"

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
    if (!has_selection()) return false;
    OpPlan plan;
    plan.line = "Not enough memory to reduce red in the image!\n";
    plan.result_w = width_;
    plan.result_h = height_;
    // the clean image itself, not a copy, is the image for Undo
    return run_operation(plan, [&](OpBuffers &b) {
        // the copy and the rectangle's pixels in blocks of rows on every core,
        // each block copied just before its pixels are tested
        const size_t stride = size_t(width_) * 4, rows_per_task = 64;
        const unsigned char *src = pixels_.get();
        unsigned char *dst = b.result.get();
        size_t tasks = (size_t(height_) + rows_per_task - 1) / rows_per_task;
        parallel_for(tasks, kernels.thread_count(), [&](size_t task, unsigned) {
            size_t first = task * rows_per_task, end = std::min<size_t>(height_, first + rows_per_task);
            std::memcpy(dst + first * stride, src + first * stride, (end - first) * stride);
            int32_t top = std::max<int64_t>(sel_.y0, int64_t(first)), bottom = std::min<int64_t>(sel_.y1, int64_t(end) - 1);
            reduce_red_rgba(src, dst, width_, height_, sel_.x0, top, sel_.x1, bottom, ratio);
        });
    });
}
