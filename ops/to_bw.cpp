// Black-and-white dithering: grey conversion and serpentine error diffusion,
// with the working grey values of two rows kept in scratch.
//
// The diffusion is one chain through the whole image (each row starts where
// the row before ended), so it runs on one core and is kept short: the value
// a pixel quantises, the working value plus the share along the row, indexes
// one table that gives the output pixel and all the shares of its error, and
// the three targets in the next row that are still receiving shares stay in
// registers until their last share has come.
#include "ops/to_bw.h"

#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ops/image_model.h"

namespace {

// What quantising a pixel gives, by the value it quantises.
struct Quantised {
    int32_t along;                     // e * 7 / 16 plus the remainder, for the next pixel in the row
    int16_t below_behind, below, below_ahead;  // e * 3/16, 5/16, 1/16
    int16_t edge_diagonal, edge_down;  // e - e * 3/8 and e * 3/8, for the edge columns
    uint32_t pixel;                    // white (255, 255, 255, 255) or black (0, 0, 0, 0)
};

// A working value plus the share along the row lies in -128..383; the table
// saturates it to 0..255 as it quantises.
constexpr int kOffset = 128;
constexpr int kEntries = 512;

struct QuantiseTable {
    Quantised at[kEntries];

    QuantiseTable() {
        for (int k = 0; k < kEntries; ++k) {
            int v = k - kOffset;
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            int e = v >= 128 ? v - 255 : v;
            // integer division truncates toward zero, so the shares of -e are
            // the negatives of the shares of e
            int s7 = e * 7 / 16, s3 = e * 3 / 16, s5 = e * 5 / 16, s1 = e * 1 / 16;
            Quantised &q = at[k];
            q.along = s7 + (e - (s7 + s3 + s5 + s1));
            q.below_behind = int16_t(s3);
            q.below = int16_t(s5);
            q.below_ahead = int16_t(s1);
            q.edge_down = int16_t(e * 3 / 8);
            q.edge_diagonal = int16_t(e - e * 3 / 8);
            q.pixel = v >= 128 ? 0xffffffffu : 0u;
        }
    }
    const Quantised &operator()(int value) const { return at[value + kOffset]; }
};

const QuantiseTable kQuantise;

// Adds a share to a working grey value, saturating at 0 and 255; what is cut
// off is lost.
inline int add_share(int value, int share) {
    int t = value + share;
    t = t < 0 ? 0 : t;
    return t > 255 ? 255 : t;
}

}  // namespace

// x / 7 equals (x * 9363) >> 16 for every x up to 1785 + 3.
void bw_grey_row(const unsigned char *src, unsigned char *grey, size_t w) {
    size_t j = 0;
#if defined(__SSE2__)
    const __m128i weights = _mm_setr_epi16(2, 4, 1, 0, 2, 4, 1, 0);
    const __m128i ones = _mm_set1_epi16(1), three = _mm_set1_epi16(3), seventh = _mm_set1_epi16(9363);
    const __m128i zero = _mm_setzero_si128();
    for (; j + 8 <= w; j += 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + j * 4));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + j * 4 + 16));
        __m128i m0 = _mm_madd_epi16(_mm_unpacklo_epi8(a, zero), weights);
        __m128i m1 = _mm_madd_epi16(_mm_unpackhi_epi8(a, zero), weights);
        __m128i m2 = _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), weights);
        __m128i m3 = _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), weights);
        __m128i s0 = _mm_madd_epi16(_mm_packs_epi32(m0, m1), ones);
        __m128i s1 = _mm_madd_epi16(_mm_packs_epi32(m2, m3), ones);
        __m128i g = _mm_mulhi_epu16(_mm_add_epi16(_mm_packs_epi32(s0, s1), three), seventh);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(grey + j), _mm_packus_epi16(g, g));
    }
#endif
    for (; j < w; ++j)
        grey[j] = static_cast<unsigned char>(bw_grey(src[j * 4], src[j * 4 + 1], src[j * 4 + 2]));
}

namespace {

// Quantises row cur (w >= 2) into out in scan order and passes the errors
// on along cur and into row next. The first and the last pixel in scan order
// are edge columns: their error goes only to the next row, five eighths to
// the diagonal neighbour on the inner side and three eighths straight down.
// Every target in next gets its shares in scan order, as from the row above
// one at a time: behind, at and ahead of the pixel are held in registers.
template <bool left_to_right>
void diffuse_row(const unsigned char *cur, unsigned char *next, uint32_t *out, size_t w) {
    const ptrdiff_t step = left_to_right ? 1 : -1;
    const ptrdiff_t first = left_to_right ? 0 : ptrdiff_t(w) - 1;
    const ptrdiff_t last = left_to_right ? ptrdiff_t(w) - 1 : 0;
    const Quantised *q = &kQuantise(cur[first]);
    out[first] = q->pixel;
    int behind = add_share(next[first], q->edge_down);
    int at = add_share(next[first + step], q->edge_diagonal);
    int along = 0;  // the first pixel in scan order passes nothing along
    ptrdiff_t j = first + step;
    for (; j != last; j += step) {
        q = &kQuantise(cur[j] + along);
        along = q->along;
        out[j] = q->pixel;
        next[j - step] = static_cast<unsigned char>(add_share(behind, q->below_behind));
        behind = add_share(at, q->below);
        at = add_share(next[j + step], q->below_ahead);
    }
    q = &kQuantise(cur[last] + along);
    out[last] = q->pixel;
    next[last - step] = static_cast<unsigned char>(add_share(behind, q->edge_diagonal));
    next[last] = static_cast<unsigned char>(add_share(at, q->edge_down));
}

// The last row, and every row of an image one row high: only thresholded.
void threshold_row(const unsigned char *cur, uint32_t *out, size_t w) {
    for (size_t j = 0; j < w; ++j) out[j] = cur[j] >= 128 ? 0xffffffffu : 0u;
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
    bw_grey_row(src, cur, w);
    for (size_t i = 0; i < h; ++i) {
        uint32_t *out = reinterpret_cast<uint32_t *>(dst + i * stride);
        if (i + 1 == h) {
            threshold_row(cur, out, w);
            break;
        }
        bw_grey_row(src + (i + 1) * stride, next, w);
        if (w == 1) {
            // the last-column rule: the diagonal target does not exist
            const Quantised &q = kQuantise(cur[0]);
            out[0] = q.pixel;
            next[0] = static_cast<unsigned char>(add_share(next[0], q.edge_down));
        } else if (i % 2 == 0) {
            diffuse_row<true>(cur, next, out, w);
        } else {
            diffuse_row<false>(cur, next, out, w);
        }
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
