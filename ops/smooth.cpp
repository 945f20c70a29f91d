// One or more passes of the 1-2-1 blur, in place with two rows of scratch.
//
// A pass over rows H (horizontal result) and V (vertical result) is
//   V[0] = H[0], V[i] = blur(V[i-1], H[i], H[i+1]) for 1 <= i <= h-2,
// then row 0 takes V[1] and row h-1 keeps its input. Sweeping down, row i-1
// holds V[i-1], the horizontal results of rows i and i+1 sit in the two
// scratch rows, and V[i] overwrites row i; row i+1 is still the input then,
// and row h-1 is never written at all.
#include "ops/smooth.h"

#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ops/image_model.h"

namespace {

inline unsigned char blur(unsigned p, unsigned c, unsigned q) {
    return static_cast<unsigned char>((p + q) / 4 + c / 2);
}

#if defined(__SSE2__)
// blur() on 16 bytes at once without widening: (p + q) / 2 is the rounded-up
// average less the odd bit, and halving a byte is a 16-bit shift with the
// bit from the neighbouring byte masked off. The sum is at most 254.
inline __m128i blur16(__m128i p, __m128i c, __m128i q) {
    const __m128i one = _mm_set1_epi8(1), low7 = _mm_set1_epi8(0x7f);
    __m128i half_sum = _mm_sub_epi8(_mm_avg_epu8(p, q), _mm_and_si128(_mm_xor_si128(p, q), one));
    __m128i quarter = _mm_and_si128(_mm_srli_epi16(half_sum, 1), low7);
    __m128i half_c = _mm_and_si128(_mm_srli_epi16(c, 1), low7);
    return _mm_add_epi8(quarter, half_c);
}
inline __m128i load16(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
#endif

// out[k] = blur(left[k], centre[k], right[k]) for k < n; out may be centre.
void blur_bytes(const unsigned char *left, const unsigned char *centre, const unsigned char *right,
                unsigned char *out, size_t n) {
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) {
        __m128i v = blur16(load16(left + k), load16(centre + k), load16(right + k));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), v);
    }
#endif
    for (; k < n; ++k) out[k] = blur(left[k], centre[k], right[k]);
}

// Horizontal half of a pass from src into dst (distinct rows), w >= 3: the
// first column copies the blurred second, the last keeps its input.
void blur_row(const unsigned char *src, unsigned char *dst, size_t w) {
    size_t last = (w - 1) * 4;
    blur_bytes(src, src + 4, src + 8, dst + 4, last - 4);
    std::memcpy(dst, dst + 4, 4);
    std::memcpy(dst + last, src + last, 4);
}

void smooth_pass(unsigned char *p, size_t w, size_t h, unsigned char *scratch) {
    size_t stride = w * 4;
    if (w < 3) {
        // rows too narrow to blur across keep their values; the vertical
        // half works on the rows themselves
        for (size_t i = 1; i + 1 < h; ++i) {
            unsigned char *row = p + i * stride;
            blur_bytes(row - stride, row, row + stride, row, stride);
        }
    } else if (h < 3) {
        for (size_t i = 0; i < h; ++i) {
            std::memcpy(scratch, p + i * stride, stride);
            blur_row(scratch, p + i * stride, w);
        }
        return;
    } else {
        unsigned char *centre = scratch, *down = scratch + stride;
        blur_row(p, centre, w);
        std::memcpy(p, centre, stride);  // V[0] = H[0]
        blur_row(p + stride, centre, w);
        for (size_t i = 1; i + 1 < h; ++i) {
            unsigned char *row = p + i * stride;
            blur_row(row + stride, down, w);
            blur_bytes(row - stride, centre, down, row, stride);
            std::swap(centre, down);
        }
    }
    if (h >= 3) std::memcpy(p, p + stride, stride);
}

}  // namespace

uint64_t smooth_scratch_bytes(uint32_t w, uint32_t h, int passes) {
    if (passes < 1 || w < 3 || h == 0) return 0;
    return rgba_bytes(w, 2);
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
