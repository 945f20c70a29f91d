// Edge painting: a white-on-black map of the pixels brighter than one of
// their eight neighbours by more than a threshold.
#include "ops/edges.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ops/image_model.h"

namespace {

void grey_row(const unsigned char *src, unsigned char *grey, size_t w) {
    for (size_t j = 0; j < w; ++j, src += 4)
        grey[j] = static_cast<unsigned char>(edge_grey(src[0], src[1], src[2]));
}

}  // namespace

uint64_t edge_scratch_bytes(uint32_t w, uint32_t h) {
    if (w < 3 || h < 3) return 0;
    return uint64_t(w) * 3;
}

void paint_edges_rgba(const unsigned char *src, unsigned char *dst, uint32_t w, uint32_t h,
                      int threshold, unsigned char *scratch) {
    if (w == 0 || h == 0) return;
    const size_t stride = size_t(w) * 4;
    if (w < 3 || h < 3) {
        std::memset(dst, 0, stride * h);
        return;
    }
    std::memset(dst, 0, stride);
    std::memset(dst + (h - 1) * stride, 0, stride);
    // grey levels of the rows above, at and below the row being tested
    unsigned char *up = scratch, *mid = scratch + w, *down = scratch + 2 * size_t(w);
    grey_row(src, up, w);
    grey_row(src + stride, mid, w);
    static const unsigned char edge[4] = {255, 255, 255, 255}, none[4] = {0, 0, 0, 0};
    for (size_t i = 1; i + 1 < h; ++i) {
        grey_row(src + (i + 1) * stride, down, w);
        unsigned char *out = dst + i * stride;
        std::memcpy(out, none, 4);
        std::memcpy(out + stride - 4, none, 4);
        for (size_t j = 1; j + 1 < w; ++j) {
            // some difference exceeds the threshold exactly when the one
            // from the darkest neighbour does
            int darkest = std::min({up[j - 1], up[j], up[j + 1], mid[j - 1], mid[j + 1],
                                    down[j - 1], down[j], down[j + 1]});
            std::memcpy(out + j * 4, int(mid[j]) - darkest > threshold ? edge : none, 4);
        }
        unsigned char *first = up;
        up = mid;
        mid = down;
        down = first;
    }
}

bool ImageModel::paint_edges(int threshold) {
    uint64_t scratch_bytes = edge_scratch_bytes(width, height);
    Pixels result = alloc_pixels(width, height);
    Pixels scratch;
    if (result && scratch_bytes != 0)
        scratch.reset(static_cast<unsigned char *>(tga_malloc(size_t(scratch_bytes))));
    if (!result || (scratch_bytes != 0 && !scratch)) {
        fail("Not enough memory to paint the edges of the image!\n");
        return false;
    }
    drop_selection_box();
    paint_edges_rgba(pixels.get(), result.get(), width, height, threshold, scratch.get());
    // the untouched colour image is the image for Undo
    commit(std::move(result), width, height, std::move(pixels), width, height);
    return true;
}
