// Black-and-white dithering: grey conversion and serpentine error diffusion,
// with the working grey values of two rows kept in scratch.
//
// The diffusion is one chain through the whole image (each row starts where
// the row before ended), so it runs on one core and is kept short: along a
// row only the share passed to the next pixel depends on the pixel before,
// and one table lookup by the working value plus that share gives both the
// quantised value and the next share. The output pixels and the shares for
// the next row then follow from the quantised values with vector steps.
#include "ops/to_bw.h"

#include <cstring>
#include <utility>

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ops/image_model.h"

namespace {

// What the chain along a row needs of a pixel, by the working value plus the
// share along the row (-128..383): the value it quantises, saturated to
// 0..255, and where the next pixel looks itself up: the table shifted by the
// share passed along, e * 7 / 16 plus the remainder. The chain is then one
// load per pixel.
struct ChainStep {
    const ChainStep *next;  // index it by the next pixel's working value
    int32_t value;
};

// A working value plus the share along the row lies in -128..383; the table
// saturates it to 0..255 as it quantises.
constexpr int kOffset = 128;
constexpr int kEntries = 512;

// The error of a quantised value: v - 255 for white, v for black.
inline int error_of(int v) { return v >= 128 ? v - 255 : v; }

struct ChainTable {
    ChainStep at[kEntries];

    ChainTable() {
        for (int k = 0; k < kEntries; ++k) {
            int v = k - kOffset;
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            int e = error_of(v);
            // integer division truncates toward zero, so the shares of -e are
            // the negatives of the shares of e
            int s7 = e * 7 / 16, s3 = e * 3 / 16, s5 = e * 5 / 16, s1 = e * 1 / 16;
            at[k].next = at + kOffset + s7 + (e - (s7 + s3 + s5 + s1));
            at[k].value = v;
        }
    }
    // Where a pixel with no share from the pixel before looks itself up.
    const ChainStep *start() const { return at + kOffset; }
};

const ChainTable kChain;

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

// The scratch of one row: the quantised values, and the shares each pixel
// passes to the next row, to the column before it (left), its own (down) and
// the column after it (right), each array padded by a zero share at both ends.
struct RowShares {
    unsigned char *value;
    int8_t *left, *down, *right;  // index j + 1 for column j
};

// The chain of a row in scan order (w >= 2): each pixel quantises its
// working value plus the share along the row from the pixel before it. The
// first pixel in scan order is an edge column and passes nothing along.
template <bool left_to_right>
void quantise_chain(const unsigned char *cur, unsigned char *value, size_t w) {
    const ptrdiff_t step = left_to_right ? 1 : -1;
    const ptrdiff_t first = left_to_right ? 0 : ptrdiff_t(w) - 1;
    const ptrdiff_t last = left_to_right ? ptrdiff_t(w) - 1 : 0;
    value[first] = cur[first];
    const ChainStep *table = kChain.start();
    for (ptrdiff_t j = first + step; j != last; j += step) {
        const ChainStep &c = table[cur[j]];
        table = c.next;
        value[j] = static_cast<unsigned char>(c.value);
    }
    value[last] = static_cast<unsigned char>(table[cur[last]].value);
}

// Output pixels and next-row shares of quantised values [j0, j1) of an
// interior pixel: e * 3/16 behind, e * 5/16 down, e * 1/16 ahead in scan
// order.
template <bool left_to_right>
void interior_shares(const RowShares &s, uint32_t *out, size_t j0, size_t j1) {
    int8_t *behind = left_to_right ? s.left : s.right, *ahead = left_to_right ? s.right : s.left;
    size_t j = j0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), low4 = _mm_set1_epi8(0x0f);
    for (; j + 16 <= j1; j += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.value + j));
        __m128i white = _mm_cmplt_epi8(v, zero);  // v >= 128
        __m128i lo = _mm_unpacklo_epi8(white, white), hi = _mm_unpackhi_epi8(white, white);
        __m128i *o = reinterpret_cast<__m128i *>(out + j);
        _mm_storeu_si128(o, _mm_unpacklo_epi16(lo, lo));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(lo, lo));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(hi, hi));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(hi, hi));
        // |e| is v for black and 255 - v for white, at most 127; the shares
        // have the sign of e
        __m128i a = _mm_xor_si128(v, white);
        __m128i a_lo = _mm_unpacklo_epi8(a, zero), a_hi = _mm_unpackhi_epi8(a, zero);
        __m128i m1 = _mm_and_si128(_mm_srli_epi16(a, 4), low4);
        __m128i m3 = _mm_packus_epi16(_mm_srli_epi16(_mm_mullo_epi16(a_lo, _mm_set1_epi16(3)), 4),
                                      _mm_srli_epi16(_mm_mullo_epi16(a_hi, _mm_set1_epi16(3)), 4));
        __m128i m5 = _mm_packus_epi16(_mm_srli_epi16(_mm_mullo_epi16(a_lo, _mm_set1_epi16(5)), 4),
                                      _mm_srli_epi16(_mm_mullo_epi16(a_hi, _mm_set1_epi16(5)), 4));
        auto sign = [&](__m128i m) { return _mm_sub_epi8(_mm_xor_si128(m, white), white); };
        _mm_storeu_si128(reinterpret_cast<__m128i *>(behind + j + 1), sign(m3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(s.down + j + 1), sign(m5));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(ahead + j + 1), sign(m1));
    }
#endif
    for (; j < j1; ++j) {
        int e = error_of(s.value[j]);
        out[j] = s.value[j] >= 128 ? 0xffffffffu : 0u;
        behind[j + 1] = int8_t(e * 3 / 16);
        s.down[j + 1] = int8_t(e * 5 / 16);
        ahead[j + 1] = int8_t(e * 1 / 16);
    }
}

// An edge column passes its error only to the next row: e - e * 3/8 to the
// diagonal neighbour on the inner side, e * 3/8 straight down.
void edge_shares(const RowShares &s, uint32_t *out, size_t j, bool inner_is_right) {
    int e = error_of(s.value[j]);
    out[j] = s.value[j] >= 128 ? 0xffffffffu : 0u;
    s.down[j + 1] = int8_t(e * 3 / 8);
    (inner_is_right ? s.right : s.left)[j + 1] = int8_t(e - e * 3 / 8);
    (inner_is_right ? s.left : s.right)[j + 1] = 0;
}

// Adds a signed share to unsigned bytes, saturating at 0 and 255.
#if defined(__SSE2__)
inline __m128i add_shares(__m128i x, __m128i share) {
    const __m128i zero = _mm_setzero_si128();
    __m128i negative = _mm_cmpgt_epi8(zero, share);
    __m128i up = _mm_andnot_si128(negative, share), down = _mm_and_si128(negative, _mm_sub_epi8(zero, share));
    return _mm_subs_epu8(_mm_adds_epu8(x, up), down);
}
#endif

// Adds the shares of a row to the next row, each target taking them in scan
// order: left to right from the column before, its own, then the column
// after; right to left the other way round. Each addition saturates.
template <bool left_to_right>
void add_to_next_row(const RowShares &s, unsigned char *next, size_t w) {
    // for column j: first[j], down[j + 1], then[j + 2]
    const int8_t *first = left_to_right ? s.right : s.left + 2;
    const int8_t *then = left_to_right ? s.left + 2 : s.right;
    size_t j = 0;
#if defined(__SSE2__)
    for (; j + 16 <= w; j += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(next + j));
        x = add_shares(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(first + j)));
        x = add_shares(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.down + j + 1)));
        x = add_shares(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(then + j)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(next + j), x);
    }
#endif
    for (; j < w; ++j)
        next[j] = static_cast<unsigned char>(add_share(add_share(add_share(next[j], first[j]), s.down[j + 1]), then[j]));
}

// Quantises row cur (w >= 2) into out in scan order and passes the errors
// on along cur and into row next. Only the chain along the row is serial;
// the output pixels and the shares for the next row follow from the
// quantised values, sixteen at a time.
template <bool left_to_right>
void diffuse_row(const unsigned char *cur, unsigned char *next, uint32_t *out, size_t w, const RowShares &s) {
    quantise_chain<left_to_right>(cur, s.value, w);
    interior_shares<left_to_right>(s, out, 1, w - 1);
    edge_shares(s, out, 0, true);
    edge_shares(s, out, w - 1, false);
    add_to_next_row<left_to_right>(s, next, w);
}

// The last row, and every row of an image one row high: only thresholded.
void threshold_row(const unsigned char *cur, uint32_t *out, size_t w) {
    for (size_t j = 0; j < w; ++j) out[j] = cur[j] >= 128 ? 0xffffffffu : 0u;
}

}  // namespace

uint64_t to_bw_scratch_bytes(uint32_t w, uint32_t h) {
    if (w == 0 || h == 0) return 0;
    return uint64_t(w) * 3 + (uint64_t(w) + 2) * 3;
}

void to_bw_rgba(const unsigned char *src, unsigned char *dst, uint32_t w, uint32_t h,
                unsigned char *scratch) {
    if (w == 0 || h == 0) return;
    size_t stride = size_t(w) * 4;
    unsigned char *cur = scratch, *next = scratch + w;
    int8_t *shares = reinterpret_cast<int8_t *>(scratch + 3 * size_t(w));
    RowShares row{scratch + 2 * size_t(w), shares, shares + (w + 2), shares + 2 * (size_t(w) + 2)};
    // the padding at both ends stays a zero share
    std::memset(shares, 0, 3 * (size_t(w) + 2));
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
            out[0] = cur[0] >= 128 ? 0xffffffffu : 0u;
            next[0] = static_cast<unsigned char>(add_share(next[0], error_of(cur[0]) * 3 / 8));
        } else if (i % 2 == 0) {
            diffuse_row<true>(cur, next, out, w, row);
        } else {
            diffuse_row<false>(cur, next, out, w, row);
        }
        std::swap(cur, next);
    }
}

bool ImageModel::to_black_white() {
    OpPlan plan;
    plan.line = "Not enough memory to convert the image to black and white!\n";
    plan.result_w = width_;
    plan.result_h = height_;
    plan.scratch_bytes = to_bw_scratch_bytes(width_, height_);
    // the untouched source is the image for Undo
    return run_operation(plan, [&](OpBuffers &b) {
        to_bw_rgba(pixels_.get(), b.result.get(), width_, height_, b.scratch.get());
    });
}
