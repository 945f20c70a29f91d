// The codec's pixel loops: plain forms first, then the vector forms, then
// the dispatch. The vector forms premultiply with integers: for x = c * a
// (at most 65025) the double-precision trunc((c / 255) * (a / 255) * 255) is
// floor(x / 255) = (x + 1 + (x >> 8)) >> 8, except for some x that are
// multiples of 255, where the rounding of the doubles may land just below;
// those pixels (alpha neither 0 nor 255) are looked up in the table instead.
#include "tga/tga_kernels.h"

#include <algorithm>
#include <cstring>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "base/simd.h"
#include "tga/tga_hidden.h"
#include "tga/tga_internal.h"

#if PIXQUILL_SIMD_X86
#define TGA_X86 1
#endif

namespace tga_detail {

namespace {


// ---- plain forms ----

void bgra_plain(const uint8_t *s, uint8_t *d, size_t n) {
    const uint8_t *pm = premultiply_table();
    for (size_t i = 0; i < n; ++i, s += 4, d += 4) {
        const uint8_t b = s[0], g = s[1], r = s[2], a = s[3];
        const uint8_t *t = pm + a * 256;
        d[0] = t[r];
        d[1] = t[g];
        d[2] = t[b];
        d[3] = a;
    }
}

void bgrx_plain(const uint8_t *s, uint8_t *d, size_t n) {
    for (size_t i = 0; i < n; ++i, s += 4, d += 4) {
        const uint8_t b = s[0], g = s[1], r = s[2];
        d[0] = r;
        d[1] = g;
        d[2] = b;
        d[3] = 255;
    }
}

void bgr_plain(const uint8_t *s, uint8_t *d, size_t n) {
    for (size_t i = 0; i < n; ++i, s += 3, d += 4) {
        const uint8_t b = s[0], g = s[1], r = s[2];
        d[0] = r;
        d[1] = g;
        d[2] = b;
        d[3] = 255;
    }
}

// No vector form: gathers (AVX2) measured slower than this loop.
void index_plain(const uint8_t *s, uint8_t *d, size_t n, const uint32_t *lut) {
    for (size_t i = 0; i < n; ++i, d += 4) {
        const uint32_t v = lut[s[i]];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::memcpy(d, &v, 4);
#else
        d[0] = uint8_t(v);
        d[1] = uint8_t(v >> 8);
        d[2] = uint8_t(v >> 16);
        d[3] = uint8_t(v >> 24);
#endif
    }
}

void grey_plain(const uint8_t *s, uint8_t *d, size_t n) {
    for (size_t i = 0; i < n; ++i, d += 4) {
        const uint8_t v = s[i];
        d[0] = d[1] = d[2] = v;
        d[3] = 255;
    }
}

// One pixel of 4 stored bytes, as bgra_to_rgba or bgrx_to_rgba give it.
inline void pixel_4(const uint8_t *s, uint8_t *d, bool opaque) {
    opaque ? bgrx_plain(s, d, 1) : bgra_plain(s, d, 1);
}

// The pixels of the packet at s when it lies whole before s_end with 32
// bytes to spare and they, or 32 if they are fewer, fit into the room left
// after `placed` with 8 to spare (see rle_packets_4); else 0.
inline size_t next_packet(const uint8_t *s, const uint8_t *s_end, size_t placed, size_t room) {
    if (s_end - s < 1 + 128 * 4 + 32) return 0;
    const size_t n = (*s & 0x7Fu) + 1;
    return placed + std::max<size_t>(n, 32) + 8 > room ? 0 : n;
}

size_t rle_plain(const uint8_t **sp, const uint8_t *s_end, uint8_t *d, size_t room, bool opaque, bool stored) {
    const uint8_t *s = *sp;
    size_t placed = 0;
    for (size_t n; (n = next_packet(s, s_end, placed, room)) != 0;) {
        uint8_t *o = d + placed * 4;
        if (stored && !opaque) {
            // as stored
            for (size_t k = 0; k < n; ++k) std::memcpy(o + 4 * k, *s & 0x80u ? s + 1 : s + 1 + 4 * k, 4);
            s += *s & 0x80u ? 5 : 1 + 4 * n;
        } else if (*s & 0x80u) {
            pixel_4(s + 1, o, opaque);
            for (size_t k = 1; k < n; ++k) std::memcpy(o + 4 * k, o, 4);
            s += 5;
        } else {
            opaque ? bgrx_plain(s + 1, o, n) : bgra_plain(s + 1, o, n);
            s += 1 + 4 * n;
        }
        placed += n;
    }
    *sp = s;
    return placed;
}

void rgba_file_plain(const uint8_t *s, uint8_t *d, size_t n) {
    const uint8_t *un = unpremultiply_table();
    const uint8_t *alpha = un + 65536;
    for (size_t i = 0; i < n; ++i, s += 4, d += 4) {
        const uint8_t *t = un + s[3] * 256;
        d[0] = t[s[2]];
        d[1] = t[s[1]];
        d[2] = t[s[0]];
        d[3] = alpha[s[3]];
    }
}

void rgb_file_plain(const uint8_t *s, uint8_t *d, size_t n) {
    for (size_t i = 0; i < n; ++i, s += 3, d += 3) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
    }
}

// Pixels of 3 or 4 bytes compared as whole words.
inline uint32_t pixel_word(const uint8_t *p, unsigned bpp) {
    uint32_t v = 0;
    std::memcpy(&v, p, bpp);
    return v;
}

void equal_plain(const uint8_t *f, size_t from, size_t to, unsigned bpp, uint64_t *bits) {
    for (size_t j = from; j < to; ++j)
        if (pixel_word(f + j * bpp, bpp) == pixel_word(f + (j - 1) * bpp, bpp)) bits[j / 64] |= uint64_t(1) << (j % 64);
}


// The plain forms under the names the vector forms give the rest of a row.
namespace plain {
inline void bgra(const uint8_t *s, uint8_t *d, size_t n) { bgra_plain(s, d, n); }
inline void bgrx(const uint8_t *s, uint8_t *d, size_t n) { bgrx_plain(s, d, n); }
inline void rgba_file(const uint8_t *s, uint8_t *d, size_t n) { rgba_file_plain(s, d, n); }
}  // namespace plain

// For every 8-bit mask the positions of its set bits, lowest first.
struct BitPositions {
    uint8_t at[256][8];
    constexpr BitPositions() : at() {
        for (unsigned m = 0; m < 256; ++m) {
            unsigned k = 0;
            for (unsigned b = 0; b < 8; ++b)
                if (m & (1u << b)) at[m][k++] = uint8_t(b);
        }
    }
};
constexpr BitPositions kBitPositions;

#if TGA_X86
// ---- SSE2 ----

inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }


void grey_sse2(const uint8_t *s, uint8_t *d, size_t n) {
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = load16(s + i);
        const __m128i lo = _mm_unpacklo_epi8(v, v), hi = _mm_unpackhi_epi8(v, v);
        store16(d + 4 * i, _mm_or_si128(_mm_unpacklo_epi16(lo, lo), alpha));
        store16(d + 4 * i + 16, _mm_or_si128(_mm_unpackhi_epi16(lo, lo), alpha));
        store16(d + 4 * i + 32, _mm_or_si128(_mm_unpacklo_epi16(hi, hi), alpha));
        store16(d + 4 * i + 48, _mm_or_si128(_mm_unpackhi_epi16(hi, hi), alpha));
    }
    grey_plain(s + i, d + 4 * i, n - i);
}

// Bits 0, 3, 6, 9 and 12 of a byte mask of 15 bytes: the pixels of 3 bytes
// whose three bytes are all set.
inline unsigned whole_pixels_3(unsigned bytes) { return bytes & (bytes >> 1) & (bytes >> 2) & 0x1249u; }

void equal_3_sse2(const uint8_t *f, size_t from, size_t to, unsigned bpp, uint64_t *bits) {
    size_t j = from;
    if (bpp == 4) {
        for (; j + 4 <= to; j += 4) {
            const __m128i e = _mm_cmpeq_epi32(load16(f + 4 * j), load16(f + 4 * j - 4));
            const uint64_t m = unsigned(_mm_movemask_ps(_mm_castsi128_ps(e)));
            bits[j / 64] |= m << (j % 64);
            if (j % 64 > 60) bits[j / 64 + 1] |= m >> (64 - j % 64);
        }
    } else {
        for (; j + 6 <= to; j += 5) {
            const unsigned e = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(f + 3 * j), load16(f + 3 * j - 3))));
            const unsigned whole = whole_pixels_3(e);
            // bits 0, 3, 6, 9, 12 down to bits 0..4
            const uint64_t m = (whole & 1u) | (whole >> 2 & 2u) | (whole >> 4 & 4u) | (whole >> 6 & 8u) | (whole >> 8 & 16u);
            bits[j / 64] |= m << (j % 64);
            if (j % 64 > 59) bits[j / 64 + 1] |= m >> (64 - j % 64);
        }
    }
    equal_plain(f, j, to, bpp, bits);
}

// What the 16-byte forms leave: 3-byte pixels compared 5 at a time, the
// rest plain.
namespace sse2_rest {
using plain::bgra;
using plain::bgrx;
using plain::rgba_file;
inline void equal(const uint8_t *f, size_t from, size_t to, unsigned bpp, uint64_t *bits) {
    equal_3_sse2(f, from, to, bpp, bits);
}
}  // namespace sse2_rest

#define PIXQUILL_WIDTH w16
#define PIXQUILL_NARROWER sse2_rest
#include "tga/tga_kernels_width.h"

// ---- SSSE3 ----

__attribute__((target("ssse3"))) void bgr_ssse3(const uint8_t *s, uint8_t *d, size_t n) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    size_t i = 0;
    for (; i + 6 <= n; i += 4) store16(d + 4 * i, _mm_or_si128(_mm_shuffle_epi8(load16(s + 3 * i), order), alpha));
    bgr_plain(s + 3 * i, d + 4 * i, n - i);
}

__attribute__((target("ssse3"))) void rgb_file_ssse3(const uint8_t *s, uint8_t *d, size_t n) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t i = 0;
    for (; i + 6 <= n; i += 5) store16(d + 3 * i, _mm_shuffle_epi8(load16(s + 3 * i), order));
    rgb_file_plain(s + 3 * i, d + 3 * i, n - i);
}

#endif

#if PIXQUILL_SIMD_WIDE
PIXQUILL_SIMD_W32_BEGIN
#define PIXQUILL_WIDTH w32
#define PIXQUILL_NARROWER w16
#include "tga/tga_kernels_width.h"
PIXQUILL_SIMD_W32_END

// ---- AVX2 ----

#define TGA_AVX2 __attribute__((target("avx2")))

TGA_AVX2 inline void store32(uint8_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

TGA_AVX2 void bgr_avx2(const uint8_t *s, uint8_t *d, size_t n) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5, 4, 3,
                                           -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
    size_t i = 0;
    for (; i + 10 <= n; i += 8) {
        const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(s + 3 * i)), load16(s + 3 * i + 12), 1);
        store32(d + 4 * i, _mm256_or_si256(_mm256_shuffle_epi8(v, order), alpha));
    }
    bgr_ssse3(s + 3 * i, d + 4 * i, n - i);
}

TGA_AVX2 void grey_avx2(const uint8_t *s, uint8_t *d, size_t n) {
    const __m256i order = _mm256_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1, 0, 0, 0, -1, 1, 1, 1, -1,
                                           2, 2, 2, -1, 3, 3, 3, -1);
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // bytes 0..3 at the start of the low lane, 4..7 of the high one
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + i));
        const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(v), _mm_srli_si128(v, 4), 1);
        store32(d + 4 * i, _mm256_or_si256(_mm256_shuffle_epi8(both, order), alpha));
    }
    grey_sse2(s + i, d + 4 * i, n - i);
}

#endif

}  // namespace

// The forms of a loop by level (see simd::pick); the AVX-512 level runs the
// AVX2 forms.
#define TGA_FORMS(plain, sse2, ssse3, avx2) \
    simd::pick(vector_level(), plain, PIXQUILL_SIMD_16(sse2), PIXQUILL_SIMD_16(ssse3), PIXQUILL_SIMD_32(avx2))

void bgra_to_rgba(const uint8_t *s, uint8_t *d, size_t n) {
    TGA_FORMS(bgra_plain, w16::bgra, nullptr, w32::bgra)(s, d, n);
}

void bgrx_to_rgba(const uint8_t *s, uint8_t *d, size_t n) {
    TGA_FORMS(bgrx_plain, w16::bgrx, nullptr, w32::bgrx)(s, d, n);
}

void bgr_to_rgba(const uint8_t *s, uint8_t *d, size_t n) { TGA_FORMS(bgr_plain, nullptr, bgr_ssse3, bgr_avx2)(s, d, n); }

void index_to_rgba(const uint8_t *s, uint8_t *d, size_t n, const uint32_t *lut) { index_plain(s, d, n, lut); }

void grey_to_rgba(const uint8_t *s, uint8_t *d, size_t n) {
    TGA_FORMS(grey_plain, grey_sse2, nullptr, grey_avx2)(s, d, n);
}

size_t rle_packets_4(const uint8_t **s, const uint8_t *s_end, uint8_t *d, size_t room, bool opaque,
                     HiddenSeen *seen) {
    const auto form = TGA_FORMS(rle_plain, w16::rle, nullptr, w32::rle);
    if (!seen || !opaque) return form(s, s_end, d, room, opaque, false);
    // placed as stored, then converted and gathered in one pass over them
    // while they are in cache
    const size_t placed = form(s, s_end, d, room, false, true);
    bgrx_to_rgba_gather(d, d, placed, *seen);
    return placed;
}

void rgba_to_file(const uint8_t *s, uint8_t *d, size_t n) {
    TGA_FORMS(rgba_file_plain, w16::rgba_file, nullptr, w32::rgba_file)(s, d, n);
}

void rgb_to_file(const uint8_t *s, uint8_t *d, size_t n) {
    TGA_FORMS(rgb_file_plain, nullptr, rgb_file_ssse3, nullptr)(s, d, n);
}

void equal_pixels(const uint8_t *f, size_t n, unsigned bpp, uint64_t *bits) {
    if (n == 0) return;
    std::memset(bits, 0, (n + 63) / 64 * 8);
    if (n < 2) return;
    TGA_FORMS(equal_plain, w16::equal, nullptr, w32::equal)(f, 1, n, bpp, bits);
}

}  // namespace tga_detail
