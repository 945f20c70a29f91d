// The byte primitives of the blur sweeps and their choice of vector unit.
#include "ops/blur_bytes.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

inline unsigned char blur(unsigned p, unsigned c, unsigned q) {
    return static_cast<unsigned char>((p + q) / 4 + c / 2);
}

// The blur of complemented bytes, 16 or 32 at once. For x = 255 - v the
// rounded-up average avg(X, Y) is the complement of (x + y) / 2 rounded
// down, so with T = avg(P, Q), the complement of t = (p + q) / 2, the result
// t / 2 + c / 2 is the complement of avg(T, C) plus 1 when T and C are both
// even: five byte operations, no widening, no shifts.
#if defined(__SSE2__)
inline __m128i blur16(__m128i p, __m128i c, __m128i q) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i t = _mm_avg_epu8(p, q);
    return _mm_add_epi8(_mm_avg_epu8(t, c), _mm_andnot_si128(_mm_or_si128(t, c), one));
}
inline __m128i load16(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store16(unsigned char *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
#endif

inline unsigned char blur_complement(unsigned p, unsigned c, unsigned q) {
    return static_cast<unsigned char>(255 - blur(255 - p, 255 - c, 255 - q));
}

void invert_16(const unsigned char *src, unsigned char *dst, size_t n) {
    size_t k = 0;
#if defined(__SSE2__)
    const __m128i ones = _mm_set1_epi8(-1);
    for (; k + 16 <= n; k += 16) store16(dst + k, _mm_xor_si128(load16(src + k), ones));
#endif
    for (; k < n; ++k) dst[k] = static_cast<unsigned char>(~src[k]);
}

void blur_bytes_16(const unsigned char *left, const unsigned char *centre, const unsigned char *right,
                   unsigned char *out, size_t n) {
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) store16(out + k, blur16(load16(left + k), load16(centre + k), load16(right + k)));
#endif
    for (; k < n; ++k) out[k] = blur_complement(left[k], centre[k], right[k]);
}

// Both halves of a pass over one stretch of a row, in one loop:
// hnext = blur(in - 4, in, in + 4), then hcur = blur(vprev, hcur, hnext).
void blur_pass_16(const unsigned char *in, const unsigned char *vprev, unsigned char *hcur,
                  unsigned char *hnext, size_t n) {
    // the neighbours one pixel away; an index k - 4 would wrap for k == 0
    const unsigned char *left = in - 4, *right = in + 4;
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) {
        __m128i h = blur16(load16(left + k), load16(in + k), load16(right + k));
        store16(hnext + k, h);
        store16(hcur + k, blur16(load16(vprev + k), load16(hcur + k), h));
    }
#endif
    for (; k < n; ++k) {
        hnext[k] = blur_complement(left[k], in[k], right[k]);
        hcur[k] = blur_complement(vprev[k], hcur[k], hnext[k]);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define PIXQUILL_HAVE_AVX2 1
__attribute__((target("avx2"))) inline __m256i blur32(__m256i p, __m256i c, __m256i q) {
    const __m256i one = _mm256_set1_epi8(1);
    __m256i t = _mm256_avg_epu8(p, q);
    return _mm256_add_epi8(_mm256_avg_epu8(t, c), _mm256_andnot_si256(_mm256_or_si256(t, c), one));
}
__attribute__((target("avx2"))) inline __m256i load32(const unsigned char *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
__attribute__((target("avx2"))) inline void store32(unsigned char *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

__attribute__((target("avx2"))) void blur_bytes_32(const unsigned char *left, const unsigned char *centre,
                                                   const unsigned char *right, unsigned char *out,
                                                   size_t n) {
    size_t k = 0;
    for (; k + 32 <= n; k += 32) store32(out + k, blur32(load32(left + k), load32(centre + k), load32(right + k)));
    blur_bytes_16(left + k, centre + k, right + k, out + k, n - k);
}

__attribute__((target("avx2"))) void blur_pass_32(const unsigned char *in, const unsigned char *vprev,
                                                  unsigned char *hcur, unsigned char *hnext, size_t n) {
    size_t k = 0;
    for (; k + 32 <= n; k += 32) {
        __m256i h = blur32(load32(in - 4 + k), load32(in + k), load32(in + 4 + k));
        store32(hnext + k, h);
        store32(hcur + k, blur32(load32(vprev + k), load32(hcur + k), h));
    }
    blur_pass_16(in + k, vprev + k, hcur + k, hnext + k, n - k);
}

__attribute__((target("avx2"))) void invert_32(const unsigned char *src, unsigned char *dst, size_t n) {
    const __m256i ones = _mm256_set1_epi8(-1);
    size_t k = 0;
    for (; k + 32 <= n; k += 32) store32(dst + k, _mm256_xor_si256(load32(src + k), ones));
    invert_16(src + k, dst + k, n - k);
}

// invert_32 with streaming stores: the bytes go to memory without the
// cache lines of dst being read first.
__attribute__((target("avx2"))) void invert_stream_32(const unsigned char *src, unsigned char *dst, size_t n) {
    const __m256i ones = _mm256_set1_epi8(-1);
    size_t k = 0;
    const size_t head = (32 - reinterpret_cast<uintptr_t>(dst) % 32) % 32;
    if (n < head + 64) return invert_32(src, dst, n);
    invert_16(src, dst, head);
    for (k = head; k + 32 <= n; k += 32)
        _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + k), _mm256_xor_si256(load32(src + k), ones));
    invert_16(src + k, dst + k, n - k);
    _mm_sfence();  // ordered before whatever tells others the row is done
}

// 64 bytes at once where the processor has AVX-512 (BW): the same five byte
// operations, half the instructions of AVX2 (a fifth faster measured on a
// processor that splits them into two 32-byte halves).
__attribute__((target("avx512bw"))) inline __m512i blur64(__m512i p, __m512i c, __m512i q) {
    const __m512i one = _mm512_set1_epi32(0x01010101);
    __m512i t = _mm512_avg_epu8(p, q);
    return _mm512_add_epi8(_mm512_avg_epu8(t, c), _mm512_and_si512(~_mm512_or_si512(t, c), one));
}
__attribute__((target("avx512bw"))) inline __m512i load64(const unsigned char *p) {
    return _mm512_loadu_si512(p);
}

__attribute__((target("avx512bw"))) void blur_bytes_64(const unsigned char *left, const unsigned char *centre,
                                                       const unsigned char *right, unsigned char *out, size_t n) {
    size_t k = 0;
    for (; k + 64 <= n; k += 64) _mm512_storeu_si512(out + k, blur64(load64(left + k), load64(centre + k), load64(right + k)));
    blur_bytes_32(left + k, centre + k, right + k, out + k, n - k);
}

__attribute__((target("avx512bw"))) void blur_pass_64(const unsigned char *in, const unsigned char *vprev,
                                                      unsigned char *hcur, unsigned char *hnext, size_t n) {
    size_t k = 0;
    for (; k + 64 <= n; k += 64) {
        __m512i h = blur64(load64(in + k - 4), load64(in + k), load64(in + k + 4));
        _mm512_storeu_si512(hnext + k, h);
        _mm512_storeu_si512(hcur + k, blur64(load64(vprev + k), load64(hcur + k), h));
    }
    blur_pass_32(in + k, vprev + k, hcur + k, hnext + k, n - k);
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

bool has_avx512() {
    static const bool yes = __builtin_cpu_supports("avx512bw");
    return yes;
}
#endif

const BytePrimitives k16{blur_bytes_16, blur_pass_16, invert_16, invert_16};
#ifdef PIXQUILL_HAVE_AVX2
const BytePrimitives k32{blur_bytes_32, blur_pass_32, invert_32, invert_stream_32};
const BytePrimitives k64{blur_bytes_64, blur_pass_64, invert_32, invert_stream_32};
#endif

}  // namespace

const BytePrimitives &byte_primitives(unsigned vector_bytes) {
#ifdef PIXQUILL_HAVE_AVX2
    const unsigned cap = vector_bytes;
    if (has_avx512() && (cap == 0 || cap >= 64)) return k64;
    if (has_avx2() && (cap == 0 || cap >= 32)) return k32;
#endif
    (void)vector_bytes;
    return k16;
}
