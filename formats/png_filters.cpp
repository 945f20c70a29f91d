// PNG's row filters undone: a plain form written for reading, and SSE2
// forms of the filters that run a pixel at a time (Sub, Average, Paeth) for
// pixels of 3, 4, 6 and 8 bytes, which carry each pixel's bytes side by
// side in one register; Up is a vector add of whole rows, Sub of one byte a
// pixel a running sum 16 bytes at a time. x86-64 always has SSE2.
#include "formats/png_filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tga/tga.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace png_detail {

namespace {

// Picks whichever of a (left), b (above) and c (above left) lies nearest to a + b - c. With a =
// 10, b = 20, c = 12 the estimate is 18, the distances 8, 2 and 6, so b is taken. The order of the
// tests settles ties, and the encoder counted on the same order.
inline unsigned char paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<unsigned char>(a);
    return static_cast<unsigned char>(pb <= pc ? b : c);
}

}  // namespace

// Works in place from left to right, because row[i - bpp] must already be the restored byte, not
// the filtered one. Sums wrap at 256, as PNG's filters need. prev must hold n restored bytes for
// types 2 to 4, zeros for the first row of an image or pass. Type 0 and unknown types leave the
// row as it is.
void unfilter_row_plain(unsigned type, unsigned char *row, const unsigned char *prev, size_t n, unsigned bpp) {
    switch (type) {
    case 1:
        // The first pixel has no left neighbour, which counts as zero, so its bytes are already
        // right.
        for (size_t i = bpp; i < n; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - bpp]);
        break;
    case 2:
        for (size_t i = 0; i < n; ++i) row[i] = static_cast<unsigned char>(row[i] + prev[i]);
        break;
    case 3:
        for (size_t i = 0; i < n; ++i) {
            const unsigned a = i >= bpp ? row[i - bpp] : 0;
            // The sum is made in unsigned, not in a byte, so its ninth bit survives until the
            // shift: 255 and 254 give 254.
            row[i] = static_cast<unsigned char>(row[i] + ((a + prev[i]) >> 1));
        }
        break;
    case 4:
        for (size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, c = i >= bpp ? prev[i - bpp] : 0;
            row[i] = static_cast<unsigned char>(row[i] + paeth(a, prev[i], c));
        }
        break;
    default: break;
    }
}

#if defined(__SSE2__)

namespace {

// A pixel of bpp (3, 4, 6 or 8) bytes to and from the low lanes of a
// register.
template <unsigned bpp>
inline __m128i load(const unsigned char *p) {
    // Copying just bpp bytes keeps the last pixel's load inside the row; the lanes above stay
    // zero.
    uint64_t v = 0;
    std::memcpy(&v, p, bpp);
    return _mm_cvtsi64_si128(static_cast<long long>(v));
}

template <unsigned bpp>
inline void store(unsigned char *p, __m128i x) {
    const uint64_t v = static_cast<uint64_t>(_mm_cvtsi128_si64(x));
    // Writes bpp bytes and no more, since the bytes that follow are the next pixel, still filtered
    // and not yet loaded.
    std::memcpy(p, &v, bpp);
}

// Takes the larger of x and -x, as SSE2 has no 16-bit absolute value. Only -32768 would fail, and
// the differences in paeth_row stay within 510 either way.
inline __m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// Each lane of mask must be all ones or all zeros, as the compare instructions leave it; anything
// else would mix the bits of both values.
inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// a carries the pixel just restored, so each step depends on the one before and the loop can't
// take several pixels at once. It starts at zero, the left neighbour of the first pixel. Bytes
// past the last whole pixel would stay filtered, so n must be a multiple of bpp.
template <unsigned bpp>
void sub(unsigned char *row, size_t n) {
    __m128i a = _mm_setzero_si128();
    for (size_t i = 0; i + bpp <= n; i += bpp) {
        a = _mm_add_epi8(load<bpp>(row + i), a);
        store<bpp>(row + i, a);
    }
}

template <unsigned bpp>
void average(unsigned char *row, const unsigned char *prev, size_t n) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (size_t i = 0; i + bpp <= n; i += bpp) {
        const __m128i b = load<bpp>(prev + i);
        // (a + b) >> 1 without overflow: the rounded-up mean less the odd bit
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(load<bpp>(row + i), mean);
        store<bpp>(row + i, a);
    }
}

// The same choice as paeth, for all bytes of a pixel at once. The bytes are widened to 16 bits
// because the differences can be negative or exceed 255. For the first pixel a and c are zero, so
// the prediction comes out as b, as in the plain form.
template <unsigned bpp>
void paeth_row(unsigned char *row, const unsigned char *prev, size_t n) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;  // 16-bit lanes
    for (size_t i = 0; i + bpp <= n; i += bpp) {
        const __m128i b = _mm_unpacklo_epi8(load<bpp>(prev + i), zero);
        const __m128i x = _mm_unpacklo_epi8(load<bpp>(row + i), zero);
        // pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|; ties go to a, then b
        const __m128i pa_s = _mm_sub_epi16(b, c), pb_s = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(pa_s), pb = abs16(pb_s), pc = abs16(_mm_add_epi16(pa_s, pb_s));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        // pa is tested first and pb second, so equal distances resolve as in paeth; swapping them
        // would restore some pixels wrongly.
        const __m128i nearest =
            select(_mm_cmpeq_epi16(smallest, pa), a, select(_mm_cmpeq_epi16(smallest, pb), b, c));
        // The mask makes the sum wrap at 256. The pack below saturates instead: 200 + 100 must
        // become 44, and unmasked it would come out as 255.
        const __m128i out = _mm_and_si128(_mm_add_epi16(x, nearest), _mm_set1_epi16(0xFF));
        store<bpp>(row + i, _mm_packus_epi16(out, out));
        a = out;
        // This pixel's upper neighbour is the next one's upper left, which saves loading it again.
        c = b;
    }
}

// Sub of one byte a pixel: a running sum of the row, 16 bytes at a time
// (the sums within the vector in four shifted adds, then what the bytes
// before it added up to).
void sub1(unsigned char *row, size_t n) {
    __m128i carry = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        // Each shift doubles how many bytes a lane has summed: 2, 4, 8, then 16. Sixteen bytes of
        // 1 become 1, 2, 3 and so on to 16.
        x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi8(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), x);
        // The last byte is the sum of the whole row so far, and every byte of the next block needs
        // it added.
        carry = _mm_set1_epi8(static_cast<char>(row[i + 15]));
    }
    // In a row shorter than 16 bytes i is still 0, and byte 0 has no left neighbour to read;
    // otherwise the sum goes on from the last block's final byte.
    for (i = std::max<size_t>(i, 1); i < n; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - 1]);
}

// No byte depends on another of the same row, so whole blocks can be added without a carry.
void up(unsigned char *row, const unsigned char *prev, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(prev + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), _mm_add_epi8(x, b));
    }
    for (; i < n; ++i) row[i] = static_cast<unsigned char>(row[i] + prev[i]);
}

}  // namespace

// Sends each filter to its fastest form; whatever has none falls through to the plain one, which
// gives the same bytes. That covers Average and Paeth at 1 or 2 bytes a pixel, and unknown types,
// which change nothing.
void unfilter_row(unsigned type, unsigned char *row, const unsigned char *prev, size_t n, unsigned bpp) {
    if (type == 0) return;
    if (type == 2) {
        up(row, prev, n);
        return;
    }
    if (type == 1 && bpp == 1) {
        sub1(row, n);
        return;
    }
    // The pixel loops stop at the last whole pixel, so a length that is no multiple of bpp goes to
    // the plain form, which handles every byte.
    if ((bpp == 3 || bpp == 4 || bpp == 6 || bpp == 8) && n % bpp == 0) {
        // Type and pixel size share one number: Paeth at 3 bytes is 4 * 16 + 3 = 67. bpp is below
        // 16, so no two pairs meet.
        switch (type * 16 + bpp) {
        case 1 * 16 + 3: sub<3>(row, n); return;
        case 1 * 16 + 4: sub<4>(row, n); return;
        case 1 * 16 + 6: sub<6>(row, n); return;
        case 1 * 16 + 8: sub<8>(row, n); return;
        case 3 * 16 + 3: average<3>(row, prev, n); return;
        case 3 * 16 + 4: average<4>(row, prev, n); return;
        case 3 * 16 + 6: average<6>(row, prev, n); return;
        case 3 * 16 + 8: average<8>(row, prev, n); return;
        case 4 * 16 + 3: paeth_row<3>(row, prev, n); return;
        case 4 * 16 + 4: paeth_row<4>(row, prev, n); return;
        case 4 * 16 + 6: paeth_row<6>(row, prev, n); return;
        case 4 * 16 + 8: paeth_row<8>(row, prev, n); return;
        }
    }
    unfilter_row_plain(type, row, prev, n, bpp);
}

// Reads n bytes and writes 4n. d must not overlap s, as the first store of 64 bytes would
// overwrite grey values not yet read.
void grey_to_rgba(const unsigned char *s, unsigned char *d, size_t n) {
    size_t i = 0;
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    for (; i + 16 <= n; i += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        // Doubling bytes and then pairs turns each g into g g g g in pixel order; the OR then sets
        // the fourth byte to 255.
        const __m128i gg_lo = _mm_unpacklo_epi8(g, g), gg_hi = _mm_unpackhi_epi8(g, g);
        const __m128i q[4] = {_mm_unpacklo_epi16(gg_lo, gg_lo), _mm_unpackhi_epi16(gg_lo, gg_lo),
                              _mm_unpacklo_epi16(gg_hi, gg_hi), _mm_unpackhi_epi16(gg_hi, gg_hi)};
        for (int k = 0; k < 4; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * i + 16 * k), _mm_or_si128(q[k], opaque));
    }
    for (; i < n; ++i) {
        d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = s[i];
        d[4 * i + 3] = 255;
    }
}

// Reads 2n bytes and writes n. Writing never overtakes reading, so d may be s itself.
void scale16_to_8(const unsigned char *s, unsigned char *d, size_t n) {
    size_t i = 0;
    // (v * 255 + 32895) >> 16 of each big-endian sample: the high half of
    // the product, plus the carry of its low half + 32895
    const __m128i k255 = _mm_set1_epi16(255);
    // SSE2 compares 16-bit lanes only as signed numbers; flipping the top bit of both sides makes
    // the order unsigned.
    const __m128i flip = _mm_set1_epi16(int16_t(0x8000)), limit = _mm_set1_epi16(int16_t(32640 ^ 0x8000));
    for (; i + 16 <= n; i += 16) {
        __m128i out[2];
        for (int k = 0; k < 2; ++k) {
            const __m128i be = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * i + 16 * k));
            // Swaps the two bytes of each sample, since PNG stores the high byte first and x86 the
            // low one.
            const __m128i v = _mm_or_si128(_mm_slli_epi16(be, 8), _mm_srli_epi16(be, 8));
            const __m128i lo = _mm_mullo_epi16(v, k255), hi = _mm_mulhi_epu16(v, k255);
            const __m128i carry = _mm_cmpgt_epi16(_mm_xor_si128(lo, flip), limit);  // lo > 32640
            // A true compare is -1, so subtracting it adds the carry. For v = 32768 the product
            // has high half 127 and low half 32768, above 32640, so the result is 128, as in the
            // scalar line below.
            out[k] = _mm_sub_epi16(hi, carry);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_packus_epi16(out[0], out[1]));
    }
    for (; i < n; ++i) {
        const unsigned v = unsigned(s[2 * i]) << 8 | s[2 * i + 1];
        d[i] = static_cast<unsigned char>((v * 255 + 32895) >> 16);
    }
}

void premultiply_rgba(unsigned char *d, size_t n) {
    // sixteen pixels at a time, when all are opaque (they stay); other
    // pixels through the codec's own premultiplication
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i *p = reinterpret_cast<const __m128i *>(d + 4 * i);
        // An AND of all sixteen pixels keeps an alpha byte at 255 only if it is 255 in every one
        // of them; a single 254 sends the group to tga_premultiply.
        const __m128i all = _mm_and_si128(_mm_and_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                          _mm_and_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, alpha), alpha)) == 0xFFFF) continue;
        tga_premultiply(d + 4 * i, 16);
    }
    if (i < n) tga_premultiply(d + 4 * i, n - i);
}

// Indices are not checked, so table needs an entry for every value that s can hold. An entry's
// lowest byte is red and its highest alpha.
void indices_to_rgba(const unsigned char *s, const uint32_t *table, unsigned char *d, size_t n) {
    size_t i = 0;
    // four entries to one store, from the indices of one load
    for (; i + 4 <= n; i += 4) {
        uint32_t k;
        std::memcpy(&k, s + i, 4);
        // The lowest byte of k is the first index, and _mm_set_epi32 takes its highest lane first,
        // so the entries are listed backwards to land in pixel order.
        const __m128i v = _mm_set_epi32(int(table[k >> 24]), int(table[(k >> 16) & 0xFF]), int(table[(k >> 8) & 0xFF]),
                                        int(table[k & 0xFF]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * i), v);
    }
    for (; i < n; ++i) std::memcpy(d + 4 * i, &table[s[i]], 4);
}

void rgb_to_rgba(const unsigned char *s, unsigned char *d, size_t n) {
    size_t i = 0;
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    // four pixels at a time from 16 bytes read (12 used), while 16 remain
    for (; i + 6 <= n; i += 4) {
        // Each load takes one pixel and the first byte of the next, which the mask clears before
        // alpha goes in. The fourth load ends at byte 13 of the group, within the 18 bytes that
        // the loop condition ensures.
        uint32_t p[4];
        std::memcpy(&p[0], s + 3 * i, 4);
        std::memcpy(&p[1], s + 3 * i + 3, 4);
        std::memcpy(&p[2], s + 3 * i + 6, 4);
        std::memcpy(&p[3], s + 3 * i + 9, 4);
        const __m128i v = _mm_set_epi32(int(p[3]), int(p[2]), int(p[1]), int(p[0]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * i),
                         _mm_or_si128(_mm_and_si128(v, _mm_set1_epi32(0x00FFFFFF)), opaque));
    }
    for (; i < n; ++i) {
        d[4 * i] = s[3 * i];
        d[4 * i + 1] = s[3 * i + 1];
        d[4 * i + 2] = s[3 * i + 2];
        d[4 * i + 3] = 255;
    }
}

#else

void premultiply_rgba(unsigned char *d, size_t n) { tga_premultiply(d, n); }

void indices_to_rgba(const unsigned char *s, const uint32_t *table, unsigned char *d, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = table[s[i]];
        // Taking the bytes by shifts puts red first whatever the machine's byte order, which a
        // plain copy of the entry would not.
        for (unsigned k = 0; k < 4; ++k) d[4 * i + k] = uint8_t(v >> (8 * k));
    }
}

void grey_to_rgba(const unsigned char *s, unsigned char *d, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = s[i];
        d[4 * i + 3] = 255;
    }
}

void scale16_to_8(const unsigned char *s, unsigned char *d, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned v = unsigned(s[2 * i]) << 8 | s[2 * i + 1];
        // The added 32895 does the rounding: 128 gives 65535 >> 16 = 0, 129 gives 65790 >> 16 = 1,
        // and 65535 gives 255.
        d[i] = static_cast<unsigned char>((v * 255 + 32895) >> 16);
    }
}

void unfilter_row(unsigned type, unsigned char *row, const unsigned char *prev, size_t n, unsigned bpp) {
    unfilter_row_plain(type, row, prev, n, bpp);
}

void rgb_to_rgba(const unsigned char *s, unsigned char *d, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        d[4 * i] = s[3 * i];
        d[4 * i + 1] = s[3 * i + 1];
        d[4 * i + 2] = s[3 * i + 2];
        d[4 * i + 3] = 255;
    }
}

#endif

}  // namespace png_detail
