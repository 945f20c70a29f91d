// Whole-pixel loops of the reader and the writers for 4-byte pixels: the
// exchange of bytes 0 and 2 (blue, green, red, alpha <-> red, green, blue,
// alpha), eight pixels at a time where the processor has SSE2.
#ifndef PIXQUILL_TGA_SWIZZLE_H
#define PIXQUILL_TGA_SWIZZLE_H

#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#define TGA_HAVE_SSE2 1
#endif

namespace tga_detail {

#if TGA_HAVE_SSE2
// Bytes 0 and 2 of every 4-byte lane exchanged.
inline __m128i swap_red_blue(__m128i v) {
    const __m128i green_alpha = _mm_set1_epi32(int(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    return _mm_or_si128(_mm_and_si128(v, green_alpha),
                        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                     _mm_slli_epi32(_mm_and_si128(v, low), 16)));
}

// True when every fourth byte of the 32 bytes is 255.
inline bool all_opaque(__m128i a, __m128i b) {
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    const __m128i both = _mm_and_si128(_mm_or_si128(a, colour), _mm_or_si128(b, colour));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(both, _mm_set1_epi32(-1))) == 0xFFFF;
}

// 8 pixels at s exchanged into d, in order or (reverse) last pixel first
// ending at d + 32; force_alpha sets every alpha byte to 255.
template <bool Reverse, bool ForceAlpha>
inline void swap8(const uint8_t *s, uint8_t *d, __m128i a, __m128i b) {
    (void)s;
    a = swap_red_blue(a);
    b = swap_red_blue(b);
    if (ForceAlpha) {
        const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
        a = _mm_or_si128(a, alpha);
        b = _mm_or_si128(b, alpha);
    }
    if (Reverse) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_shuffle_epi32(b, 0x1B));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 16), _mm_shuffle_epi32(a, 0x1B));
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 16), b);
    }
}

inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
#endif

}  // namespace tga_detail

#endif
