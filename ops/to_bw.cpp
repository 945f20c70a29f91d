// Black-and-white dithering: grey conversion and serpentine error diffusion,
// with the working grey values of two rows kept in scratch.
#include "ops/to_bw.h"

#include <cstring>
#include <utility>

#include "ops/image_model.h"

namespace {

inline void add_share(unsigned char &target, int share) {
    int t = int(target) + share;
    target = static_cast<unsigned char>(t > 255 ? 255 : t < 0 ? 0 : t);
}

void grey_row(const unsigned char *src, unsigned char *grey, size_t w) {
    for (size_t j = 0; j < w; ++j, src += 4) grey[j] = static_cast<unsigned char>(bw_grey(src[0], src[1], src[2]));
}

inline void put(unsigned char *dst_row, size_t j, unsigned char value) {
    std::memset(dst_row + j * 4, value, 4);
}

// Quantises row cur into dst_row and passes the errors on to row next.
// Integer division truncates toward zero, so the shares of -e are the
// negatives of the shares of e.
void diffuse_row(unsigned char *cur, unsigned char *next, unsigned char *dst_row, size_t w,
                 bool left_to_right) {
    size_t last = w - 1;
    for (size_t step = 0; step < w; ++step) {
        size_t j = left_to_right ? step : last - step;
        int v = cur[j];
        int e;
        if (v >= 128) {
            put(dst_row, j, 255);
            e = v - 255;
        } else {
            put(dst_row, j, 0);
            e = v;
        }
        if (j == last || j == 0) {
            int down = e * 3 / 8;
            if (j == last) {
                if (j != 0) add_share(next[j - 1], e - down);
            } else {
                add_share(next[j + 1], e - down);
            }
            add_share(next[j], down);
            continue;
        }
        int s7 = e * 7 / 16, s3 = e * 3 / 16, s5 = e * 5 / 16, s1 = e * 1 / 16;
        int along = s7 + (e - (s7 + s3 + s5 + s1));
        size_t ahead = left_to_right ? j + 1 : j - 1;
        size_t behind = left_to_right ? j - 1 : j + 1;
        add_share(cur[ahead], along);
        add_share(next[behind], s3);
        add_share(next[j], s5);
        add_share(next[ahead], s1);
    }
}

}  // namespace

uint64_t to_bw_scratch_bytes(uint32_t w, uint32_t h) {
    if (w == 0 || h == 0) return 0;
    return uint64_t(w) * 2;
}

void to_bw_rgba(const unsigned char *src, unsigned char *dst, uint32_t w, uint32_t h,
                unsigned char *scratch) {
    if (w == 0 || h == 0) return;
    size_t stride = size_t(w) * 4;
    unsigned char *cur = scratch, *next = scratch + w;
    grey_row(src, cur, w);
    for (size_t i = 0; i < h; ++i) {
        unsigned char *dst_row = dst + i * stride;
        if (i + 1 == h) {
            for (size_t j = 0; j < w; ++j) put(dst_row, j, cur[j] >= 128 ? 255 : 0);
            break;
        }
        grey_row(src + (i + 1) * stride, next, w);
        diffuse_row(cur, next, dst_row, w, i % 2 == 0);
        std::swap(cur, next);
    }
}

bool ImageModel::to_black_white() {
    uint64_t scratch_bytes = to_bw_scratch_bytes(width, height);
    Pixels result = alloc_pixels(width, height);
    Pixels scratch;
    if (result && scratch_bytes != 0)
        scratch.reset(static_cast<unsigned char *>(tga_malloc(size_t(scratch_bytes))));
    if (!result || (scratch_bytes != 0 && !scratch)) {
        fail("Not enough memory to convert the image to black and white!\n");
        return false;
    }
    drop_selection_box();
    to_bw_rgba(pixels.get(), result.get(), width, height, scratch.get());
    // the untouched source is the image for Undo
    commit(std::move(result), width, height, std::move(pixels), width, height);
    return true;
}
