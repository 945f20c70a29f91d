// The codec's pixel loops: plain forms first, then the vector forms, then
// the dispatch. The vector forms premultiply with integers: for x = c * a
// (at most 65025) the double-precision trunc((c / 255) * (a / 255) * 255) is
// floor(x / 255) = (x + 1 + (x >> 8)) >> 8, except for some x that are
// multiples of 255, where the rounding of the doubles may land just below;
// those pixels (alpha neither 0 nor 255) are looked up in the table instead.
#include "tga/tga_kernels.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "tga/tga_hidden.h"
#include "tga/tga_internal.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define TGA_X86 1
#endif

namespace tga_detail {

namespace {

std::atomic<int> vector_limit{VEC_AVX2};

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

size_t rle_plain(const uint8_t **sp, const uint8_t *s_end, uint8_t *d, size_t room, bool opaque) {
    const uint8_t *s = *sp;
    size_t placed = 0;
    while (s_end - s >= 1 + 128 * 4 + 32) {
        const unsigned header = *s;
        const size_t n = (header & 0x7Fu) + 1;
        if (placed + std::max<size_t>(n, 32) + 8 > room) break;
        uint8_t *o = d + placed * 4;
        if (header & 0x80u) {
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

#if TGA_X86
// ---- SSE2 ----

inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Bytes 0 and 2 of every pixel exchanged.
inline __m128i swap_rb_sse2(__m128i v) {
    const __m128i green_alpha = _mm_set1_epi32(int(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    return _mm_or_si128(_mm_and_si128(v, green_alpha),
                        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low), _mm_slli_epi32(_mm_and_si128(v, low), 16)));
}

inline bool opaque_sse2(__m128i v) {
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, colour), _mm_set1_epi32(-1))) == 0xFFFF;
}

// Premultiplies the colour words of 8 16-bit lanes (two pixels, alpha in
// lanes 3 and 7); need gets the lanes whose product is a nonzero multiple of
// 255 under an alpha below 255.
inline __m128i premultiply_words_sse2(__m128i v, __m128i &need) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i colours = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
    const __m128i x = _mm_mullo_epi16(v, a);
    const __m128i q = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
    const __m128i multiple = _mm_cmpeq_epi16(_mm_sub_epi16(_mm_slli_epi16(q, 8), q), x);
    const __m128i trivial = _mm_or_si128(_mm_cmpeq_epi16(x, zero), _mm_cmpeq_epi16(a, _mm_set1_epi16(255)));
    need = _mm_and_si128(_mm_andnot_si128(trivial, multiple), colours);
    return _mm_or_si128(_mm_and_si128(q, colours), _mm_andnot_si128(colours, v));
}

// The pixels of mask (bit k: pixel k) converted again through the table
// from their stored bytes at s into d.
inline void patch(const uint8_t *s, uint8_t *d, unsigned mask) {
    static const uint8_t *const pm = premultiply_table();
    while (mask != 0) {
        const unsigned k = unsigned(__builtin_ctz(mask));
        mask &= mask - 1;
        const uint8_t *p = s + 4 * k, *t = pm + p[3] * 256;
        uint8_t *q = d + 4 * k;
        q[0] = t[p[2]];
        q[1] = t[p[1]];
        q[2] = t[p[0]];
    }
}

// 4 stored pixels (BGRA) into premultiplied RGBA; mask gets the pixels the
// table must redo. Only the first `valid` pixels count (in the opaque test
// and the mask); the others get some bytes.
inline __m128i bgra4_sse2(__m128i v, unsigned &mask, unsigned valid = 4) {
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    const unsigned lanes = (1u << (4 * valid)) - 1;
    if ((unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, colour), _mm_set1_epi32(-1)))) & lanes) == lanes) {
        mask = 0;
        return swap_rb_sse2(v);
    }
    const __m128i zero = _mm_setzero_si128();
    __m128i need_lo, need_hi;
    const __m128i lo = premultiply_words_sse2(_mm_unpacklo_epi8(v, zero), need_lo);
    const __m128i hi = premultiply_words_sse2(_mm_unpackhi_epi8(v, zero), need_hi);
    const __m128i need = _mm_packs_epi16(need_lo, need_hi);
    mask = ~unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(need, zero)))) & ((1u << valid) - 1);
    return swap_rb_sse2(_mm_packus_epi16(lo, hi));
}

void bgra_sse2(const uint8_t *s, uint8_t *d, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = load16(s + 4 * i);
        unsigned mask;
        const __m128i r = bgra4_sse2(v, mask);
        if (mask == 0) {
            store16(d + 4 * i, r);
        } else {
            uint8_t stored[16];
            store16(stored, v);
            store16(d + 4 * i, r);
            patch(stored, d + 4 * i, mask);
        }
    }
    bgra_plain(s + 4 * i, d + 4 * i, n - i);
}

void bgrx_sse2(const uint8_t *s, uint8_t *d, size_t n) {
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    size_t i = 0;
    for (; i + 4 <= n; i += 4) store16(d + 4 * i, _mm_or_si128(swap_rb_sse2(load16(s + 4 * i)), alpha));
    bgrx_plain(s + 4 * i, d + 4 * i, n - i);
}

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

size_t rle_sse2(const uint8_t **sp, const uint8_t *s_end, uint8_t *d, size_t room, bool opaque) {
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    const uint8_t *s = *sp;
    size_t placed = 0;
    while (s_end - s >= 1 + 128 * 4 + 32) {
        const unsigned header = *s;
        const size_t n = (header & 0x7Fu) + 1;
        if (placed + std::max<size_t>(n, 32) + 8 > room) break;
        uint8_t *o = d + placed * 4;
        if (header & 0x80u) {
            uint32_t px;
            pixel_4(s + 1, reinterpret_cast<uint8_t *>(&px), opaque);
            const __m128i v = _mm_set1_epi32(int(px));
            for (size_t k = 0; k < n; k += 4) store16(o + 4 * k, v);
            s += 5;
        } else {
            ++s;
            for (size_t k = 0; k < n; k += 4) {
                const __m128i v = load16(s + 4 * k);
                if (opaque) {
                    store16(o + 4 * k, _mm_or_si128(swap_rb_sse2(v), alpha));
                } else {
                    unsigned mask;
                    store16(o + 4 * k, bgra4_sse2(v, mask, unsigned(std::min<size_t>(n - k, 4))));
                    if (mask != 0) patch(s + 4 * k, o + 4 * k, mask);
                }
            }
            s += 4 * n;
        }
        placed += n;
    }
    *sp = s;
    return placed;
}

void rgba_file_sse2(const uint8_t *s, uint8_t *d, size_t n) {
    size_t i = 0;
    if (opaque_is_identity()) {
        for (; i + 4 <= n; i += 4) {
            const __m128i v = load16(s + 4 * i);
            if (opaque_sse2(v))
                store16(d + 4 * i, swap_rb_sse2(v));
            else
                rgba_file_plain(s + 4 * i, d + 4 * i, 4);
        }
    }
    rgba_file_plain(s + 4 * i, d + 4 * i, n - i);
}

// Bits 0, 3, 6, 9 and 12 of a byte mask of 15 bytes: the pixels of 3 bytes
// whose three bytes are all set.
inline unsigned whole_pixels_3(unsigned bytes) { return bytes & (bytes >> 1) & (bytes >> 2) & 0x1249u; }

void equal_sse2(const uint8_t *f, size_t from, size_t to, unsigned bpp, uint64_t *bits) {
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

// ---- AVX2 ----

#define TGA_AVX2 __attribute__((target("avx2")))

TGA_AVX2 inline __m256i load32(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
TGA_AVX2 inline void store32(uint8_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

TGA_AVX2 inline __m256i swap_rb_avx2(__m256i v) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                           10, 9, 8, 11, 14, 13, 12, 15);
    return _mm256_shuffle_epi8(v, order);
}

TGA_AVX2 inline bool opaque_avx2(__m256i v) {
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    return _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(v, colour), _mm256_set1_epi32(-1))) == -1;
}

TGA_AVX2 inline __m256i premultiply_words_avx2(__m256i v, __m256i &need) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i colours = _mm256_set_epi16(0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1);
    const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xFF), 0xFF);
    const __m256i x = _mm256_mullo_epi16(v, a);
    const __m256i q =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(1)), _mm256_srli_epi16(x, 8)), 8);
    const __m256i multiple = _mm256_cmpeq_epi16(_mm256_sub_epi16(_mm256_slli_epi16(q, 8), q), x);
    const __m256i trivial =
        _mm256_or_si256(_mm256_cmpeq_epi16(x, zero), _mm256_cmpeq_epi16(a, _mm256_set1_epi16(255)));
    need = _mm256_and_si256(_mm256_andnot_si256(trivial, multiple), colours);
    return _mm256_or_si256(_mm256_and_si256(q, colours), _mm256_andnot_si256(colours, v));
}

// 8 stored pixels (BGRA) into premultiplied RGBA; mask: pixels for the
// table. Only the first `valid` pixels count, as in bgra4_sse2.
TGA_AVX2 inline __m256i bgra8_avx2(__m256i v, unsigned &mask, unsigned valid = 8) {
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    const uint32_t lanes = valid >= 8 ? 0xFFFFFFFFu : (1u << (4 * valid)) - 1;
    const uint32_t opaque_lanes =
        uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(v, colour), _mm256_set1_epi32(-1))));
    if ((opaque_lanes & lanes) == lanes) {
        mask = 0;
        return swap_rb_avx2(v);
    }
    const __m256i zero = _mm256_setzero_si256();
    __m256i need_lo, need_hi;
    // in each 128-bit lane: lo holds its pixels 0 and 1, hi 2 and 3, and the
    // packs put them back in order
    const __m256i lo = premultiply_words_avx2(_mm256_unpacklo_epi8(v, zero), need_lo);
    const __m256i hi = premultiply_words_avx2(_mm256_unpackhi_epi8(v, zero), need_hi);
    const __m256i need = _mm256_packs_epi16(need_lo, need_hi);
    mask = ~unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(need, zero)))) & ((1u << valid) - 1);
    return swap_rb_avx2(_mm256_packus_epi16(lo, hi));
}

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

// Blocks of up to 256 pixels: the pixels that need the table are listed
// without a branch and looked up after the block, so their number does not
// make the vector loop guess.
TGA_AVX2 void bgra_avx2(const uint8_t *s, uint8_t *d, size_t n) {
    static const uint8_t *const pm = premultiply_table();
    uint8_t copy[256 * 4];
    uint8_t list[256 + 8];
    size_t i = 0;
    while (i + 8 <= n) {
        const size_t len = std::min<size_t>(256, (n - i) & ~size_t(7));
        const uint8_t *src = s + 4 * i;
        uint8_t *dst = d + 4 * i;
        if (src == dst) {
            // in place: the stored bytes are still needed for the table
            std::memcpy(copy, src, 4 * len);
            src = copy;
        }
        size_t count = 0;
        for (size_t k = 0; k < len; k += 8) {
            unsigned mask;
            store32(dst + 4 * k, bgra8_avx2(load32(src + 4 * k), mask));
            uint64_t at;
            std::memcpy(&at, kBitPositions.at[mask], 8);
            at += 0x0101010101010101ull * k;
            std::memcpy(list + count, &at, 8);
            count += unsigned(__builtin_popcount(mask));
        }
        for (size_t j = 0; j < count; ++j) {
            const uint8_t *p = src + 4 * list[j], *t = pm + p[3] * 256;
            uint8_t *q = dst + 4 * list[j];
            q[0] = t[p[2]];
            q[1] = t[p[1]];
            q[2] = t[p[0]];
        }
        i += len;
    }
    bgra_sse2(s + 4 * i, d + 4 * i, n - i);
}

TGA_AVX2 void bgrx_avx2(const uint8_t *s, uint8_t *d, size_t n) {
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) store32(d + 4 * i, _mm256_or_si256(swap_rb_avx2(load32(s + 4 * i)), alpha));
    bgrx_sse2(s + 4 * i, d + 4 * i, n - i);
}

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

// The pixels of v whose index (plus first) is below count: all opaque?
TGA_AVX2 inline bool opaque_below(__m256i v, int first, __m256i count) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i inside = _mm256_cmpgt_epi32(count, _mm256_add_epi32(lane, _mm256_set1_epi32(first)));
    const __m256i solid = _mm256_cmpeq_epi32(_mm256_or_si256(v, _mm256_set1_epi32(0x00FFFFFF)), _mm256_set1_epi32(-1));
    const __m256i bad = _mm256_andnot_si256(solid, inside);
    return _mm256_testz_si256(bad, bad) != 0;
}

// Bit k set when pixel k of v is opaque.
TGA_AVX2 inline uint32_t solid_bits(__m256i v) {
    const __m256i solid = _mm256_cmpeq_epi32(_mm256_or_si256(v, _mm256_set1_epi32(0x00FFFFFF)), _mm256_set1_epi32(-1));
    return uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(solid)));
}

// The first 32 pixels of every packet, runs and raw alike, go through one
// branch-free step: 32 pixels are converted and stored, those past the
// packet being overwritten later. Longer packets go on 8 pixels a step.
// Keep: opaque, the fourth bytes left in the alpha bytes (for
// hidden_keep_opaque to gather and set).
template <bool Keep>
TGA_AVX2 size_t rle_avx2(const uint8_t **sp, const uint8_t *s_end, uint8_t *d, size_t room, bool opaque_arg) {
    const bool opaque = Keep || opaque_arg;
    const __m256i alpha = _mm256_set1_epi32(Keep ? 0 : int(0xFF000000u));
    const uint8_t *s = *sp;
    size_t placed = 0;
    while (s_end - s >= 1 + 128 * 4 + 32) {
        const unsigned header = *s;
        const size_t n = (header & 0x7Fu) + 1;
        if (placed + std::max<size_t>(n, 32) + 8 > room) break;
        uint8_t *o = d + placed * 4;
        const bool is_run = (header & 0x80u) != 0;
        uint32_t first;
        std::memcpy(&first, s + 1, 4);
        const __m256i run = _mm256_set1_epi32(-int(header >> 7));
        const __m256i px = _mm256_set1_epi32(int(first));
        const __m256i v0 = _mm256_blendv_epi8(load32(s + 1), px, run);
        const __m256i v1 = _mm256_blendv_epi8(load32(s + 33), px, run);
        const __m256i v2 = _mm256_blendv_epi8(load32(s + 65), px, run);
        const __m256i v3 = _mm256_blendv_epi8(load32(s + 97), px, run);
        const __m256i count = _mm256_set1_epi32(int(n));
        bool solid = opaque;
        if (!solid) {
            // the alpha of every pixel of the packet 255 (those past it do not count)
            const uint32_t m = solid_bits(v0) | solid_bits(v1) << 8 | solid_bits(v2) << 16 | solid_bits(v3) << 24;
            const uint32_t inside = n >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << n) - 1;
            solid = (m & inside) == inside;
        }
        if (solid) {
            store32(o, _mm256_or_si256(swap_rb_avx2(v0), alpha));
            store32(o + 32, _mm256_or_si256(swap_rb_avx2(v1), alpha));
            store32(o + 64, _mm256_or_si256(swap_rb_avx2(v2), alpha));
            store32(o + 96, _mm256_or_si256(swap_rb_avx2(v3), alpha));
            if (n > 32) {
                if (is_run) {
                    const __m256i p = _mm256_or_si256(swap_rb_avx2(px), alpha);
                    for (size_t k = 32; k < n; k += 8) store32(o + 4 * k, p);
                } else {
                    for (size_t k = 32; k < n; k += 8) {
                        const __m256i v = load32(s + 1 + 4 * k);
                        if (opaque || opaque_below(v, int(k), count)) {
                            store32(o + 4 * k, _mm256_or_si256(swap_rb_avx2(v), alpha));
                        } else {
                            unsigned mask;
                            store32(o + 4 * k, bgra8_avx2(v, mask, unsigned(std::min<size_t>(n - k, 8))));
                            if (mask != 0) patch(s + 1 + 4 * k, o + 4 * k, mask);
                        }
                    }
                }
            }
            s += is_run ? 5 : 1 + 4 * n;
            placed += n;
            continue;
        }
        // not opaque: through the premultiplication
        if (is_run) {
            uint32_t p;
            pixel_4(s + 1, reinterpret_cast<uint8_t *>(&p), false);
            const __m256i v = _mm256_set1_epi32(int(p));
            for (size_t k = 0; k < n; k += 8) store32(o + 4 * k, v);
            s += 5;
        } else {
            ++s;
            for (size_t k = 0; k < n; k += 8) {
                unsigned mask;
                store32(o + 4 * k, bgra8_avx2(load32(s + 4 * k), mask, unsigned(std::min<size_t>(n - k, 8))));
                if (mask != 0) patch(s + 4 * k, o + 4 * k, mask);
            }
            s += 4 * n;
        }
        placed += n;
    }
    *sp = s;
    return placed;
}

TGA_AVX2 void rgba_file_avx2(const uint8_t *s, uint8_t *d, size_t n) {
    size_t i = 0;
    if (opaque_is_identity()) {
        for (; i + 8 <= n; i += 8) {
            const __m256i v = load32(s + 4 * i);
            if (opaque_avx2(v))
                store32(d + 4 * i, swap_rb_avx2(v));
            else
                rgba_file_plain(s + 4 * i, d + 4 * i, 8);
        }
    }
    rgba_file_sse2(s + 4 * i, d + 4 * i, n - i);
}

TGA_AVX2 void equal_avx2(const uint8_t *f, size_t from, size_t to, unsigned bpp, uint64_t *bits) {
    size_t j = from;
    if (bpp == 4) {
        for (; j + 8 <= to; j += 8) {
            const __m256i e = _mm256_cmpeq_epi32(load32(f + 4 * j), load32(f + 4 * j - 4));
            const uint64_t m = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(e)));
            bits[j / 64] |= m << (j % 64);
            if (j % 64 > 56) bits[j / 64 + 1] |= m >> (64 - j % 64);
        }
    }
    equal_sse2(f, j, to, bpp, bits);
}

int detect_level() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return VEC_AVX2;
    if (__builtin_cpu_supports("ssse3")) return VEC_SSSE3;
    return VEC_SSE2;
}
#else
int detect_level() { return VEC_PLAIN; }
#endif

}  // namespace

int cpu_vector_level() {
    static const int level = detect_level();
    return level;
}

int vector_level() { return std::min(cpu_vector_level(), vector_limit.load(std::memory_order_relaxed)); }

void set_vector_limit(int level) { vector_limit.store(level, std::memory_order_relaxed); }

#if TGA_X86
#define TGA_DISPATCH(avx2, ssse3, sse2, plain) \
    switch (vector_level()) {                  \
    case VEC_AVX2:                             \
        return avx2;                           \
    case VEC_SSSE3:                            \
        return ssse3;                          \
    case VEC_SSE2:                             \
        return sse2;                           \
    default:                                   \
        return plain;                          \
    }
#else
#define TGA_DISPATCH(avx2, ssse3, sse2, plain) return plain;
#endif

void bgra_to_rgba(const uint8_t *s, uint8_t *d, size_t n) {
    TGA_DISPATCH(bgra_avx2(s, d, n), bgra_sse2(s, d, n), bgra_sse2(s, d, n), bgra_plain(s, d, n))
}

void bgrx_to_rgba(const uint8_t *s, uint8_t *d, size_t n) {
    TGA_DISPATCH(bgrx_avx2(s, d, n), bgrx_sse2(s, d, n), bgrx_sse2(s, d, n), bgrx_plain(s, d, n))
}

void bgr_to_rgba(const uint8_t *s, uint8_t *d, size_t n) {
    TGA_DISPATCH(bgr_avx2(s, d, n), bgr_ssse3(s, d, n), bgr_plain(s, d, n), bgr_plain(s, d, n))
}

void index_to_rgba(const uint8_t *s, uint8_t *d, size_t n, const uint32_t *lut) {
    index_plain(s, d, n, lut);
}

void grey_to_rgba(const uint8_t *s, uint8_t *d, size_t n) {
    TGA_DISPATCH(grey_avx2(s, d, n), grey_sse2(s, d, n), grey_sse2(s, d, n), grey_plain(s, d, n))
}

size_t rle_packets_4(const uint8_t **s, const uint8_t *s_end, uint8_t *d, size_t room, bool opaque,
                     HiddenSeen *seen) {
#if TGA_X86
    if (vector_level() == VEC_AVX2) {
        if (!seen || !opaque) return rle_avx2<false>(s, s_end, d, room, opaque);
        // the placed pixels, still in cache, gathered and made opaque
        const size_t placed = rle_avx2<true>(s, s_end, d, room, true);
        hidden_keep_opaque(d, placed, *seen);
        return placed;
    }
#endif
    // the narrower forms, then the packets they took gathered over again
    const uint8_t *from = *s;
    size_t placed;
#if TGA_X86
    if (vector_level() >= VEC_SSE2)
        placed = rle_sse2(s, s_end, d, room, opaque);
    else
#endif
        placed = rle_plain(s, s_end, d, room, opaque);
    if (seen) hidden_packets_4(from, *s, *seen);
    return placed;
}

void rgba_to_file(const uint8_t *s, uint8_t *d, size_t n) {
    TGA_DISPATCH(rgba_file_avx2(s, d, n), rgba_file_sse2(s, d, n), rgba_file_sse2(s, d, n),
                 rgba_file_plain(s, d, n))
}

void rgb_to_file(const uint8_t *s, uint8_t *d, size_t n) {
    TGA_DISPATCH(rgb_file_ssse3(s, d, n), rgb_file_ssse3(s, d, n), rgb_file_plain(s, d, n), rgb_file_plain(s, d, n))
}

void equal_pixels(const uint8_t *f, size_t n, unsigned bpp, uint64_t *bits) {
    if (n == 0) return;
    std::memset(bits, 0, (n + 63) / 64 * 8);
    if (n < 2) return;
    TGA_DISPATCH(equal_avx2(f, 1, n, bpp, bits), equal_sse2(f, 1, n, bpp, bits), equal_sse2(f, 1, n, bpp, bits),
                 equal_plain(f, 1, n, bpp, bits))
}

}  // namespace tga_detail
