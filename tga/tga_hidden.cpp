// The loops of tga/tga_hidden.h: plain forms first, then SSE2 and AVX2,
// then the dispatch.
#include "tga/tga_hidden.h"

#include <cstring>

#include "tga/tga.h"
#include "tga/tga_kernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define TGA_HIDDEN_X86 1
#endif

namespace {
// The finding of the last read of this thread.
thread_local TgaHiddenAlpha last_finding;
thread_local bool last_found = false;
}  // namespace

extern "C" int tga_hidden_alpha(TgaHiddenAlpha *info) {
    if (last_found && info) *info = last_finding;
    return last_found ? 1 : 0;
}

namespace tga_detail {

void set_hidden_finding(uint64_t below, uint64_t pixels, unsigned bits) {
    last_finding = TgaHiddenAlpha{below, pixels, bits};
    last_found = true;
}

void clear_hidden_finding() { last_found = false; }

namespace {

// ---- plain forms ----

void bytes4_plain(const uint8_t *s, size_t n, HiddenSeen &seen) {
    if (n == 0) return;
    unsigned any = 0, all = 0xFF;
    uint64_t below = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned v = s[4 * i + 3];
        any |= v;
        all &= v;
        below += v != 255;
    }
    seen.any |= any;
    seen.all &= all;
    seen.seen += n;
    seen.below += below;
}

// set: how many of n pixels have their top bit set.
void add_bits(HiddenSeen &seen, size_t n, uint64_t set) {
    if (n == 0) return;
    if (set != 0) seen.any |= 0xFF;
    if (set != n) seen.all = 0;
    seen.seen += n;
    seen.below += n - set;
}

void bits16_plain(const uint8_t *s, size_t n, HiddenSeen &seen) {
    uint64_t set = 0;
    for (size_t i = 0; i < n; ++i) set += s[2 * i + 1] >> 7;
    add_bits(seen, n, set);
}

void gather_plain(const uint8_t *s, uint8_t *d, size_t n, HiddenSeen &seen) {
    bytes4_plain(s, n, seen);
    for (size_t i = 0; i < n; ++i, s += 4, d += 4) {
        const uint8_t b = s[0], g = s[1], r = s[2];
        d[0] = r;
        d[1] = g;
        d[2] = b;
        d[3] = 255;
    }
}

void straight_plain(const uint8_t *s, uint8_t *d, size_t n) {
    for (size_t i = 0; i < n; ++i, s += 4, d += 4) {
        const uint8_t b = s[0], g = s[1], r = s[2], a = s[3];
        d[0] = r;
        d[1] = g;
        d[2] = b;
        d[3] = a;
    }
}

#if TGA_HIDDEN_X86
// ---- SSE2 ----

inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// The OR and AND of the fourth bytes and the count of those that are 255, of
// the whole vectors; the rest goes to the plain form.
void bytes4_sse2(const uint8_t *s, size_t n, HiddenSeen &seen) {
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF), ones = _mm_set1_epi32(-1);
    __m128i any = _mm_setzero_si128(), all = ones, opaque = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = load16(s + 4 * i);
        any = _mm_or_si128(any, v);
        all = _mm_and_si128(all, v);
        opaque = _mm_sub_epi32(opaque, _mm_cmpeq_epi32(_mm_or_si128(v, colour), ones));
    }
    if (i != 0) {
        uint32_t a[4], b[4], c[4];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(a), any);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b), all);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(c), opaque);
        unsigned x = 0, y = 0xFF;
        uint64_t count = 0;
        for (int k = 0; k < 4; ++k) {
            x |= a[k] >> 24;
            y &= b[k] >> 24;
            count += c[k];
        }
        seen.any |= x;
        seen.all &= y;
        seen.seen += i;
        seen.below += i - count;
    }
    bytes4_plain(s + 4 * i, n - i, seen);
}

// Adds the vector accumulators of the fourth bytes of i pixels to seen.
template <int Lanes>
void add_lanes(HiddenSeen &seen, const uint32_t *any, const uint32_t *all, const uint32_t *opaque, size_t i) {
    unsigned x = 0, y = 0xFF;
    uint64_t count = 0;
    for (int k = 0; k < Lanes; ++k) {
        x |= any[k] >> 24;
        y &= all[k] >> 24;
        count += opaque[k];
    }
    seen.any |= x;
    seen.all &= y;
    seen.seen += i;
    seen.below += i - count;
}

void gather_sse2(const uint8_t *s, uint8_t *d, size_t n, HiddenSeen &seen) {
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF), ones = _mm_set1_epi32(-1);
    const __m128i green = _mm_set1_epi32(0x0000FF00), low = _mm_set1_epi32(0xFF), alpha = _mm_set1_epi32(int(0xFF000000u));
    __m128i any = _mm_setzero_si128(), all = ones, opaque = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = load16(s + 4 * i);
        any = _mm_or_si128(any, v);
        all = _mm_and_si128(all, v);
        opaque = _mm_sub_epi32(opaque, _mm_cmpeq_epi32(_mm_or_si128(v, colour), ones));
        const __m128i r = _mm_or_si128(_mm_or_si128(_mm_and_si128(v, green), alpha),
                                       _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                                    _mm_slli_epi32(_mm_and_si128(v, low), 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * i), r);
    }
    if (i != 0) {
        uint32_t a[4], b[4], c[4];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(a), any);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b), all);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(c), opaque);
        add_lanes<4>(seen, a, b, c, i);
    }
    gather_plain(s + 4 * i, d + 4 * i, n - i, seen);
}

void bits16_sse2(const uint8_t *s, size_t n, HiddenSeen &seen) {
    uint64_t set = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        set += unsigned(__builtin_popcount(unsigned(_mm_movemask_epi8(load16(s + 2 * i))) & 0xAAAAu));
    add_bits(seen, i, set);
    bits16_plain(s + 2 * i, n - i, seen);
}

void straight_sse2(const uint8_t *s, uint8_t *d, size_t n) {
    const __m128i green_alpha = _mm_set1_epi32(int(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = load16(s + 4 * i);
        const __m128i r = _mm_or_si128(_mm_and_si128(v, green_alpha),
                                       _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                                    _mm_slli_epi32(_mm_and_si128(v, low), 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * i), r);
    }
    straight_plain(s + 4 * i, d + 4 * i, n - i);
}

// ---- AVX2 ----

#define TGA_HIDDEN_AVX2 __attribute__((target("avx2")))

TGA_HIDDEN_AVX2 inline __m256i load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

TGA_HIDDEN_AVX2 void bytes4_avx2(const uint8_t *s, size_t n, HiddenSeen &seen) {
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF), ones = _mm256_set1_epi32(-1);
    __m256i any = _mm256_setzero_si256(), all = ones, opaque = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v = load32(s + 4 * i);
        any = _mm256_or_si256(any, v);
        all = _mm256_and_si256(all, v);
        opaque = _mm256_sub_epi32(opaque, _mm256_cmpeq_epi32(_mm256_or_si256(v, colour), ones));
    }
    if (i != 0) {
        uint32_t a[8], b[8], c[8];
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(a), any);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(b), all);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(c), opaque);
        unsigned x = 0, y = 0xFF;
        uint64_t count = 0;
        for (int k = 0; k < 8; ++k) {
            x |= a[k] >> 24;
            y &= b[k] >> 24;
            count += c[k];
        }
        seen.any |= x;
        seen.all &= y;
        seen.seen += i;
        seen.below += i - count;
    }
    bytes4_sse2(s + 4 * i, n - i, seen);
}

TGA_HIDDEN_AVX2 void gather_avx2(const uint8_t *s, uint8_t *d, size_t n, HiddenSeen &seen) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4,
                                           7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF), ones = _mm256_set1_epi32(-1);
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
    __m256i any = _mm256_setzero_si256(), all = ones, opaque = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v = load32(s + 4 * i);
        any = _mm256_or_si256(any, v);
        all = _mm256_and_si256(all, v);
        opaque = _mm256_sub_epi32(opaque, _mm256_cmpeq_epi32(_mm256_or_si256(v, colour), ones));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 4 * i),
                            _mm256_or_si256(_mm256_shuffle_epi8(v, order), alpha));
    }
    if (i != 0) {
        uint32_t a[8], b[8], c[8];
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(a), any);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(b), all);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(c), opaque);
        add_lanes<8>(seen, a, b, c, i);
    }
    gather_sse2(s + 4 * i, d + 4 * i, n - i, seen);
}

TGA_HIDDEN_AVX2 void bits16_avx2(const uint8_t *s, size_t n, HiddenSeen &seen) {
    uint64_t set = 0;
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        set += unsigned(__builtin_popcount(uint32_t(_mm256_movemask_epi8(load32(s + 2 * i))) & 0xAAAAAAAAu));
    add_bits(seen, i, set);
    bits16_sse2(s + 2 * i, n - i, seen);
}

TGA_HIDDEN_AVX2 void straight_avx2(const uint8_t *s, uint8_t *d, size_t n) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4,
                                           7, 10, 9, 8, 11, 14, 13, 12, 15);
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 4 * i), _mm256_shuffle_epi8(load32(s + 4 * i), order));
    straight_sse2(s + 4 * i, d + 4 * i, n - i);
}
#endif

using Bytes4 = void (*)(const uint8_t *, size_t, HiddenSeen &);

Bytes4 bytes4_form() {
#if TGA_HIDDEN_X86
    switch (vector_level()) {
    case VEC_AVX2: return bytes4_avx2;
    case VEC_SSSE3:
    case VEC_SSE2: return bytes4_sse2;
    default: break;
    }
#endif
    return bytes4_plain;
}

}  // namespace

void hidden_bytes_4(const uint8_t *s, size_t n, HiddenSeen &seen) { bytes4_form()(s, n, seen); }

void hidden_bits_16(const uint8_t *s, size_t n, HiddenSeen &seen) {
#if TGA_HIDDEN_X86
    switch (vector_level()) {
    case VEC_AVX2: return bits16_avx2(s, n, seen);
    case VEC_SSSE3:
    case VEC_SSE2: return bits16_sse2(s, n, seen);
    default: break;
    }
#endif
    bits16_plain(s, n, seen);
}

void bgrx_to_rgba_gather(const uint8_t *s, uint8_t *d, size_t n, HiddenSeen &seen) {
#if TGA_HIDDEN_X86
    switch (vector_level()) {
    case VEC_AVX2: return gather_avx2(s, d, n, seen);
    case VEC_SSSE3:
    case VEC_SSE2: return gather_sse2(s, d, n, seen);
    default: break;
    }
#endif
    gather_plain(s, d, n, seen);
}

void bgra_straight_to_rgba(const uint8_t *s, uint8_t *d, size_t n) {
#if TGA_HIDDEN_X86
    switch (vector_level()) {
    case VEC_AVX2: return straight_avx2(s, d, n);
    case VEC_SSSE3:
    case VEC_SSE2: return straight_sse2(s, d, n);
    default: break;
    }
#endif
    straight_plain(s, d, n);
}

}  // namespace tga_detail
