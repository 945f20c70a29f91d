// Black-and-white dithering: grey conversion and serpentine error diffusion,
// with the working grey values of two rows kept in scratch.
#include "ops/to_bw.h"

#include <cstring>
#include <utility>

#include "ops/image_model.h"

namespace {

// Adds a share to a working grey value, saturating at 0 and 255; what is cut
// off is lost.
inline void add_share(unsigned char &target, int share) {
    int t = int(target) + share;
    t = t < 0 ? 0 : t;
    target = static_cast<unsigned char>(t > 255 ? 255 : t);
}

void grey_row(const unsigned char *src, unsigned char *grey, size_t w) {
    for (size_t j = 0; j < w; ++j, src += 4)
        grey[j] = static_cast<unsigned char>(bw_grey(src[0], src[1], src[2]));
}

inline void put(unsigned char *dst_row, size_t j, unsigned char value) {
    std::memset(dst_row + j * 4, value, 4);
}

// Quantises pixel j of row cur into dst_row; returns the error.
inline int quantise(const unsigned char *cur, unsigned char *dst_row, size_t j) {
    int v = cur[j];
    int level = v >= 128 ? 255 : 0;
    put(dst_row, j, static_cast<unsigned char>(level));
    return v - level;
}

// An edge column passes its error only to the next row: five eighths to the
// diagonal neighbour on the inner side, three eighths straight down.
inline void pass_down(unsigned char *next, size_t j, size_t inner, int e) {
    int down = e * 3 / 8;
    add_share(next[inner], e - down);
    add_share(next[j], down);
}

// Quantises row cur (w >= 2) into dst_row in scan order and passes the errors
// on to cur and row next. Integer division truncates toward zero, so the
// shares of -e are the negatives of the shares of e.
template <bool left_to_right>
void diffuse_row(unsigned char *cur, unsigned char *next, unsigned char *dst_row, size_t w) {
    size_t last = w - 1;
    size_t first_j = left_to_right ? 0 : last, last_j = left_to_right ? last : 0;
    pass_down(next, first_j, left_to_right ? 1 : last - 1, quantise(cur, dst_row, first_j));
    int along = 0;  // the share for the pixel ahead, added when it is reached
    for (size_t step = 1; step < last; ++step) {
        size_t j = left_to_right ? step : last - step;
        size_t ahead = left_to_right ? j + 1 : j - 1;
        size_t behind = left_to_right ? j - 1 : j + 1;
        add_share(cur[j], along);
        int e = quantise(cur, dst_row, j);
        int s7 = e * 7 / 16, s3 = e * 3 / 16, s5 = e * 5 / 16, s1 = e * 1 / 16;
        along = s7 + (e - (s7 + s3 + s5 + s1));
        add_share(next[behind], s3);
        add_share(next[j], s5);
        add_share(next[ahead], s1);
    }
    add_share(cur[last_j], along);
    pass_down(next, last_j, left_to_right ? last - 1 : 1, quantise(cur, dst_row, last_j));
}

void diffuse_row(unsigned char *cur, unsigned char *next, unsigned char *dst_row, size_t w,
                 bool left_to_right) {
    if (w == 1) {
        // the last-column rule: the diagonal target does not exist
        add_share(next[0], quantise(cur, dst_row, 0) * 3 / 8);
    } else if (left_to_right) {
        diffuse_row<true>(cur, next, dst_row, w);
    } else {
        diffuse_row<false>(cur, next, dst_row, w);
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
